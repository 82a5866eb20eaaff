// Module identity, user language, environment variables, library loading, resource strings and
// debug output: the process services the module start-up calls.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/com/types.h"

struct ModuleRecord;
using HMODULE = ModuleRecord*;
using HINSTANCE = HMODULE;
using FARPROC = void (*)();

constexpr DWORD MAX_PATH = 260;

// The module whose code contains the address (dladdr on the shared object or executable).
HMODULE ModuleFromAddress(const void* address);
// Full path of the module's file; the characters written without terminator, 0 on failure.
DWORD GetModuleFileNameW(HMODULE module, wchar_t* buffer, DWORD size);

// The user's default UI language; set by the host's locale or, for tests, by an injected source.
LANGID GetUserDefaultLangID();
void SetUserLanguageSource(std::function<LANGID()> source);  // null restores the default

// Like the platform's call: the value's length without terminator, or the needed size with
// terminator when the buffer is too small; 0 when unset.
DWORD GetEnvironmentVariableW(const wchar_t* name, wchar_t* buffer, DWORD size);
BOOL SetEnvironmentVariableW(const wchar_t* name, const wchar_t* value);  // null value unsets

// Library loading. The default loader opens a shared object beside the calling module
// (a name ending ".dll" is looked up as the same name ending ".so"). Tests inject their own.
using LibraryLoader = std::function<HMODULE(const wchar_t* name)>;
HMODULE LoadLibraryW(const wchar_t* name);
BOOL FreeLibrary(HMODULE module);
FARPROC GetProcAddress(HMODULE module, const char* name);
void SetLibraryLoader(LibraryLoader loader);  // null restores the default
// A module record with no file behind it, for injected loaders and string tables.
HMODULE CreateVirtualModule(const std::wstring& name);

// Resource strings. A module's table is a lookup from string id to text; the library registers the
// English table for itself, and a translated library exports "KxStringTable" with the same shape.
using StringTable = const wchar_t* (*)(UINT id);
void SetModuleStringTable(HMODULE module, StringTable table);
// The text's length, copied with terminator (cut to fit); 0 when the id is not in the table.
INT LoadStringW(HMODULE module, UINT id, wchar_t* buffer, INT size);
std::wstring LoadResourceString(HMODULE module, UINT id);

// Debug output goes to the installed sink; by default to standard error when KX_DEBUG_OUTPUT is set.
void OutputDebugStringW(const wchar_t* text);
void SetDebugOutputSink(std::function<void(std::wstring_view)> sink);  // null restores the default

// Folder for temporary files (TMPDIR or /tmp), with a trailing separator.
std::wstring GetTempFolder();
