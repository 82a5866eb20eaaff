/*
 * Provides Windows-style process services on top of dlopen, dladdr and the C environment. A module
 * handle is a pointer to a ModuleRecord, made when an address is looked up, a library is loaded or
 * a virtual module is created. One process-wide state holds the records and the replaceable hooks
 * for language, loading and debug output. Hooks and string tables are copied under the mutex and
 * called after it is released, so a slow or re-entrant one does not hold up other threads.
 */
#include "platform/com/module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <mutex>
#include <vector>

#include "platform/com/bstr.h"

struct ModuleRecord {
  std::wstring path;
  void* handle = nullptr;  // dlopen handle of a loaded library; null for the main modules
  StringTable strings = nullptr;
  // LoadLibraryW calls not yet matched by FreeLibrary; it stays 0 for a module known only by
  // address.
  int loads = 0;
};

namespace {

struct ModuleState {
  std::recursive_mutex mutex;
  std::map<const void*, ModuleRecord*> byBase;  // modules found by address
  std::vector<ModuleRecord*> all;
  std::function<LANGID()> language;
  LibraryLoader loader;
  std::function<void(std::wstring_view)> debugSink;
};

ModuleState& State() {
  static ModuleState* s = new ModuleState();  // process lifetime: detach steps still use it
  return *s;
}

ModuleRecord* NewRecord(std::wstring path) {
  auto* r = new ModuleRecord{std::move(path)};
  State().all.push_back(r);
  return r;
}

std::wstring DirectoryOf(const std::wstring& path) {
  const auto slash = path.find_last_of(L'/');
  return slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
}

HMODULE DefaultLoad(const wchar_t* name) {
  std::wstring file = name;
  // "plugin.dll" becomes "plugin.so"; the size test leaves a bare ".dll" as it is.
  if (file.size() > 4 && (file.ends_with(L".dll") || file.ends_with(L".DLL")))
    file = file.substr(0, file.size() - 4) + L".so";
  if (file.find(L'/') == std::wstring::npos) {
    // A name without a folder is looked for beside the module that contains this very function,
    // not along the system's search path.
    const HMODULE self = ModuleFromAddress(reinterpret_cast<const void*>(&DefaultLoad));
    if (self) file = DirectoryOf(self->path) + file;
  }
  // RTLD_NOW makes unresolved symbols fail here and not at a later call. RTLD_LOCAL keeps each
  // library's exports to itself, so several can export a string table under the same name.
  void* handle = dlopen(WideToUtf8(file).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  ModuleRecord* r = NewRecord(file);
  r->handle = handle;
  // The export is optional: without it the table stays null and string lookups in this module find
  // nothing.
  if (void* table = dlsym(handle, "KxStringTable")) r->strings = reinterpret_cast<StringTable>(table);
  return r;
}

}  // namespace

HMODULE ModuleFromAddress(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fbase) return nullptr;
  std::lock_guard lock(State().mutex);
  // The reference stays good while NewRecord runs, since that adds to the vector and not to this
  // map. Later lookups in the same module find the slot filled and return the same handle.
  auto& slot = State().byBase[info.dli_fbase];
  if (!slot) {
    std::string path = info.dli_fname ? info.dli_fname : "";
    if (path.find('/') == std::string::npos) {  // the main program: resolve through /proc
      char buffer[4096];
      const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
      // readlink writes no terminator, so the length it returns sets the end of the path. If it
      // fails, the name from dladdr is kept.
      if (n > 0) path.assign(buffer, static_cast<size_t>(n));
    }
    slot = NewRecord(Utf8ToWide(path));
  }
  return slot;
}

DWORD GetModuleFileNameW(HMODULE module, wchar_t* buffer, DWORD size) {
  if (!module || !buffer || size == 0) return 0;
  const std::wstring& path = module->path;
  // One place is kept for the terminator: a path of 10 characters and a size of 5 give 4
  // characters and a return of 4.
  const DWORD n = static_cast<DWORD>(std::min<size_t>(path.size(), size - 1));
  std::wmemcpy(buffer, path.c_str(), n);
  buffer[n] = 0;
  return n;
}

LANGID GetUserDefaultLangID() {
  std::function<LANGID()> source;
  {
    std::lock_guard lock(State().mutex);
    source = State().language;
  }
  return source ? source() : LANGID{0x0409};
}

void SetUserLanguageSource(std::function<LANGID()> source) {
  std::lock_guard lock(State().mutex);
  State().language = std::move(source);
}

DWORD GetEnvironmentVariableW(const wchar_t* name, wchar_t* buffer, DWORD size) {
  if (!name) return 0;
  const char* value = std::getenv(WideToUtf8(name).c_str());
  if (!value) return 0;
  const std::wstring wide = Utf8ToWide(value);
  // For the value "abc", a size of 4 copies it and returns 3, while a size of 3 copies nothing and
  // returns 4. A variable set to empty text also returns 0 when the buffer has room, the same as
  // an unset one.
  if (!buffer || size < wide.size() + 1) return static_cast<DWORD>(wide.size() + 1);
  std::wmemcpy(buffer, wide.c_str(), wide.size() + 1);
  return static_cast<DWORD>(wide.size());
}

BOOL SetEnvironmentVariableW(const wchar_t* name, const wchar_t* value) {
  if (!name) return FALSE;
  const std::string key = WideToUtf8(name);
  const int rc = value ? setenv(key.c_str(), WideToUtf8(value).c_str(), 1) : unsetenv(key.c_str());
  return rc == 0 ? TRUE : FALSE;
}

HMODULE LoadLibraryW(const wchar_t* name) {
  if (!name) return nullptr;
  LibraryLoader loader;
  {
    std::lock_guard lock(State().mutex);
    loader = State().loader;
  }
  // The loader runs without the lock, because loading a library runs its initialisers, which may
  // call back into these functions.
  HMODULE module = loader ? loader(name) : DefaultLoad(name);
  if (module) {
    std::lock_guard lock(State().mutex);
    ++module->loads;
  }
  return module;
}

BOOL FreeLibrary(HMODULE module) {
  if (!module) return FALSE;
  std::lock_guard lock(State().mutex);
  // A module that was never loaded through LoadLibraryW, or was already fully released, is
  // refused.
  if (module->loads <= 0) return FALSE;
  if (--module->loads == 0 && module->handle) {
    dlclose(module->handle);
    // The record itself stays, so the handle still points to something. Clearing both fields makes
    // GetProcAddress and the string lookups return nothing instead of reaching into unloaded code.
    module->handle = nullptr;
    module->strings = nullptr;
  }
  return TRUE;
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
  if (!module || !module->handle || !name) return nullptr;
  return reinterpret_cast<FARPROC>(dlsym(module->handle, name));
}

void SetLibraryLoader(LibraryLoader loader) {
  std::lock_guard lock(State().mutex);
  State().loader = std::move(loader);
}

HMODULE CreateVirtualModule(const std::wstring& name) {
  std::lock_guard lock(State().mutex);
  return NewRecord(name);
}

void SetModuleStringTable(HMODULE module, StringTable table) {
  if (!module) return;
  std::lock_guard lock(State().mutex);
  module->strings = table;
}

INT LoadStringW(HMODULE module, UINT id, wchar_t* buffer, INT size) {
  if (!module || !buffer || size <= 0) return 0;
  StringTable table;
  {
    std::lock_guard lock(State().mutex);
    table = module->strings;
  }
  const wchar_t* text = table ? table(id) : nullptr;
  if (!text) {
    buffer[0] = 0;
    return 0;
  }
  // Text of 5 characters with a size of 4 is cut to 3 plus the terminator, and 3 is returned.
  const auto n = static_cast<INT>(std::min<size_t>(std::wcslen(text), static_cast<size_t>(size - 1)));
  std::wmemcpy(buffer, text, static_cast<size_t>(n));
  buffer[n] = 0;
  return n;
}

std::wstring LoadResourceString(HMODULE module, UINT id) {
  if (!module) return L"";
  StringTable table;
  {
    std::lock_guard lock(State().mutex);
    table = module->strings;
  }
  // Unlike LoadStringW this returns the text uncut; a missing table or id gives an empty string.
  const wchar_t* text = table ? table(id) : nullptr;
  return text ? text : L"";
}

void OutputDebugStringW(const wchar_t* text) {
  if (!text) return;
  std::function<void(std::wstring_view)> sink;
  {
    std::lock_guard lock(State().mutex);
    sink = State().debugSink;
  }
  if (sink) {
    sink(text);
  } else if (std::getenv("KX_DEBUG_OUTPUT")) {
    std::fputs(WideToUtf8(text).c_str(), stderr);
  }
}

void SetDebugOutputSink(std::function<void(std::wstring_view)> sink) {
  std::lock_guard lock(State().mutex);
  State().debugSink = std::move(sink);
}

std::wstring GetTempFolder() {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, because back() below needs at least one character to look at.
  std::wstring path = Utf8ToWide(dir && *dir ? dir : "/tmp");
  if (path.back() != L'/') path += L'/';
  return path;
}
