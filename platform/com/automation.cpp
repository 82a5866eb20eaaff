// Type libraries served from dispatch tables. A type-information object describes one table, either
// as the dual interface's dispatch description or as its interface description; both answer names
// and calls from the table.
#include "platform/com/automation.h"

#include <atomic>
#include <cwchar>
#include <cwctype>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "platform/com/registry.h"

namespace {

// TypeInfo's constructor and destructor adjust this, so it counts type-information objects but not
// TypeLibrary objects. It is atomic because objects may be created and released on different
// threads.
std::atomic<int> g_liveTypeInfos{0};

// The map borrows its images, so an image must outlive its entry. SetModuleTypeLibrary and
// FindImage both take the mutex before touching byModule.
struct ModuleLibraries {
  std::mutex mutex;
  std::map<HMODULE, const TypeLibraryImage*> byModule;
};

// Constructed on first call, so a module can register its library during static initialisation,
// whatever the order of the source files.
ModuleLibraries& Libraries() {
  static ModuleLibraries libraries;
  return libraries;
}

bool EqualsNoCase(const wchar_t* a, const wchar_t* b) {
  for (; *a && *b; ++a, ++b)
    if (std::towlower(*a) != std::towlower(*b)) return false;
  // The loop stops at the shorter text's end, so this is true only when both ended together: "Add"
  // does not match "AddItem".
  return *a == *b;
}

// A plain reference count for the two object kinds of this layer.
class Counted {
 protected:
  virtual ~Counted() = default;
  ULONG CountUp() { return ++refs_; }
  ULONG CountDown() {
    // The new count is kept in a local because refs_ no longer exists after the delete. The
    // virtual destructor lets the delete run the derived class's cleanup.
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 private:
  // Starts at one for the creator, which is why NewTypeInfo and NewTypeLibrary hand out a fresh
  // object without calling AddRef.
  std::atomic<ULONG> refs_{1};
};

class TypeLibrary final : public ITypeLib, private Counted {
 public:
  explicit TypeLibrary(const TypeLibraryImage* image) : image_(image) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != iid_of<ITypeLib>()) return E_NOINTERFACE;
    *ppv = static_cast<ITypeLib*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return CountUp(); }
  ULONG Release() override { return CountDown(); }

  HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** out) override;
  HRESULT NewTypeInfo(UINT tableIndex, bool interfaceKind, ITypeInfo** out);

  const TypeLibraryImage* Image() const { return image_; }

 private:
  const TypeLibraryImage* image_;
};

class TypeInfo final : public ITypeInfo, private Counted {
 public:
  TypeInfo(TypeLibrary* library, const DispatchTable* table, UINT tableIndex, bool interfaceKind)
      : library_(library), table_(table), tableIndex_(tableIndex), interfaceKind_(interfaceKind) {
    // GetRefTypeInfo calls back into the library, so each type info keeps it alive even after the
    // client has released its own ITypeLib pointer.
    library_->AddRef();
    ++g_liveTypeInfos;
  }
  ~TypeInfo() override {
    --g_liveTypeInfos;
    library_->Release();
  }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != iid_of<ITypeInfo>()) return E_NOINTERFACE;
    *ppv = static_cast<ITypeInfo*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return CountUp(); }
  ULONG Release() override { return CountDown(); }

  HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* out) override {
    if (!out) return E_POINTER;
    // Only a dispatch description has a partner to name. The handle packs table index and kind:
    // table 3 gives 3 * 2 + 1 = 7, which GetRefTypeInfo splits back into table 3 and a set low
    // bit, meaning the interface description.
    if (interfaceKind_ || index != 0xFFFFFFFFu) return TYPE_E_ELEMENTNOTFOUND;
    *out = tableIndex_ * 2 + 1;
    return S_OK;
  }

  HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // An even handle yields a dispatch description. A handle whose index lies past the last table
    // fails in NewTypeInfo, and *out stays null.
    return library_->NewTypeInfo(ref / 2, (ref & 1) != 0, out);
  }

  HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override {
    if (!names || !ids || count == 0) return E_INVALIDARG;
    // Every id is preset, so on failure the caller can tell which names were not resolved.
    for (UINT i = 0; i < count; ++i) ids[i] = MEMBERID_NIL;
    const DispatchMember* member = names[0] ? FindByName(names[0]) : nullptr;
    if (!member) return DISP_E_UNKNOWNNAME;
    ids[0] = member->id;
    // Further names would be parameter names, which never resolve. With three names and a known
    // member, ids becomes {id, MEMBERID_NIL, MEMBERID_NIL} and the call still reports an unknown
    // name.
    return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
  }

  HRESULT Invoke(void* instance, MEMBERID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                 UINT* argError) override {
    if (!instance || !params) return E_INVALIDARG;
    const DispatchMember* member = FindById(id);
    // A member with a null invoker can be found by name but not called.
    if (!member || !member->invoke) return DISP_E_MEMBERNOTFOUND;
    // The instance is passed on untyped, so it must be the interface pointer this table was
    // written for. The optional outputs go through as given, nulls included.
    return member->invoke(instance, flags, params, result, exception, argError);
  }

 private:
  // Scans in table order, so the first of several members whose names differ only in case wins.
  const DispatchMember* FindByName(const wchar_t* name) const {
    for (UINT i = 0; i < table_->memberCount; ++i)
      if (EqualsNoCase(table_->members[i].name, name)) return &table_->members[i];
    return nullptr;
  }
  const DispatchMember* FindById(MEMBERID id) const {
    for (UINT i = 0; i < table_->memberCount; ++i)
      if (table_->members[i].id == id) return &table_->members[i];
    return nullptr;
  }

  // Counted reference, taken in the constructor and released in the destructor; table_ is only
  // borrowed.
  TypeLibrary* library_;
  const DispatchTable* table_;
  UINT tableIndex_;
  bool interfaceKind_;
};

// Hands out the dispatch description. The interface description is reached from it through
// GetRefTypeOfImplType and then GetRefTypeInfo.
HRESULT TypeLibrary::GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  for (UINT i = 0; i < image_->TableCount(); ++i)
    if (image_->Table(i)->iid == guid) return NewTypeInfo(i, false, out);
  return TYPE_E_ELEMENTNOTFOUND;
}

// Does not check or clear out; both callers have already done so.
HRESULT TypeLibrary::NewTypeInfo(UINT tableIndex, bool interfaceKind, ITypeInfo** out) {
  const DispatchTable* table = image_->Table(tableIndex);
  if (!table) return TYPE_E_ELEMENTNOTFOUND;
  TypeInfo* info = new (std::nothrow) TypeInfo(this, table, tableIndex, interfaceKind);
  if (!info) return E_OUTOFMEMORY;
  *out = info;
  return S_OK;
}

std::wstring ModulePath(HMODULE module) {
  std::wstring path(32768, L'\0');
  // The call returns the number of characters written, so the buffer shrinks to the path itself,
  // or to an empty text when the call fails.
  path.resize(GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

// Asks for each module's path again on every search, under the lock. The text must match exactly,
// including case. The image is used after the lock is released, which relies on images staying
// alive.
const TypeLibraryImage* FindImage(const wchar_t* file) {
  ModuleLibraries& libraries = Libraries();
  std::lock_guard lock(libraries.mutex);
  for (const auto& [module, image] : libraries.byModule)
    if (ModulePath(module) == file) return image;
  return nullptr;
}

HRESULT NewTypeLibrary(const TypeLibraryImage* image, ITypeLib** out) {
  TypeLibrary* library = new (std::nothrow) TypeLibrary(image);
  if (!library) return E_OUTOFMEMORY;
  *out = library;
  return S_OK;
}

// Lower-case without leading zeros, as the registry key names need: 1033 becomes "409".
std::wstring Hex(DWORD value) {
  wchar_t text[16];
  std::swprintf(text, 16, L"%x", value);
  return text;
}

bool ReadDefaultText(const std::wstring& path, std::wstring* out) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0, bytes = 0;
  // The first query fetches only type and size; a value that is not REG_SZ counts as absent.
  bool found = RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS && type == REG_SZ;
  if (found) {
    // The extra zeroed character guarantees a terminator even if the stored value has none.
    // Assigning through c_str() then drops everything from the first NUL on.
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    found = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes) ==
            ERROR_SUCCESS;
    if (found) *out = text.c_str();
  }
  RegCloseKey(key);
  return found;
}

}  // namespace

TypeLibraryImage::TypeLibraryImage(REFGUID libid, WORD major, WORD minor) : libid_(libid), major_(major), minor_(minor) {}

void TypeLibraryImage::Add(const DispatchTable* table) {
  // Tables are only appended, because type infos and their reference handles identify a table by
  // its index.
  if (table) tables_.push_back(table);
}

// A second call for the same module replaces its image, and a null image removes the entry.
void SetModuleTypeLibrary(HMODULE module, const TypeLibraryImage* image) {
  if (!module) return;
  ModuleLibraries& libraries = Libraries();
  std::lock_guard lock(libraries.mutex);
  if (image)
    libraries.byModule[module] = image;
  else
    libraries.byModule.erase(module);
}

HRESULT LoadTypeLib(LPCOLESTR file, ITypeLib** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!file || !*file) return E_INVALIDARG;
  const TypeLibraryImage* image = FindImage(file);
  if (!image) return TYPE_E_CANTLOADLIBRARY;
  return NewTypeLibrary(image, out);
}

HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Version parts are hexadecimal too: version 1.10 with lcid 1033 reads
  // TypeLib\{libid}\1.a\409\win32.
  const std::wstring version = L"TypeLib\\" + FormatGuid(libid) + L"\\" + Hex(major) + L"." + Hex(minor) + L"\\";
  std::wstring file;
  // The neutral locale is tried only for a nonzero lcid, since for 0 it would be the same key
  // again.
  if (!ReadDefaultText(version + Hex(lcid) + L"\\win32", &file) &&
      (lcid == 0 || !ReadDefaultText(version + L"0\\win32", &file)))
    return TYPE_E_LIBNOTREGISTERED;
  const TypeLibraryImage* image = FindImage(file.c_str());
  if (!image) return TYPE_E_CANTLOADLIBRARY;
  // The registered path may lead to a module that carries a different library, so the id is
  // checked before anything is handed out.
  if (image->LibraryId() != libid) return TYPE_E_LIBNOTREGISTERED;
  return NewTypeLibrary(image, out);
}

namespace automation {
int LiveTypeInfoCount() { return g_liveTypeInfos.load(); }
}  // namespace automation
