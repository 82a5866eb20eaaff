// The registry: an in-memory tree for the classes root and the current user, with the calls the
// library makes. It can be seeded from a text file (so a user can set the build settings) and can be
// told to fail chosen operations, for tests.
#pragma once

#include <functional>
#include <string>

#include "platform/com/guid.h"
#include "platform/com/types.h"

struct RegistryKey;
using HKEY = RegistryKey*;
using REGSAM = DWORD;

HKEY RegistryRootClasses();
HKEY RegistryRootCurrentUser();
#define HKEY_CLASSES_ROOT (RegistryRootClasses())
#define HKEY_CURRENT_USER (RegistryRootCurrentUser())

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Key and value names ignore letter case; a null or empty value name is the key's default value.
LONG RegCreateKeyExW(HKEY key, const wchar_t* subKey, DWORD reserved, wchar_t* keyClass, DWORD options,
                     REGSAM sam, void* security, HKEY* result, DWORD* disposition);
LONG RegOpenKeyExW(HKEY key, const wchar_t* subKey, DWORD options, REGSAM sam, HKEY* result);
LONG RegSetValueExW(HKEY key, const wchar_t* name, DWORD reserved, DWORD type, const BYTE* data, DWORD bytes);
// data null: only the size and type are reported. Too small a buffer: ERROR_MORE_DATA with the size.
LONG RegQueryValueExW(HKEY key, const wchar_t* name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* bytes);
// nameLength: in, the buffer's size in characters; out, the name's length without terminator.
LONG RegEnumKeyExW(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength, DWORD* reserved, wchar_t* keyClass,
                   DWORD* classLength, void* lastWrite);
// Refuses a key that still has subkeys (ERROR_ACCESS_DENIED).
LONG RegDeleteKeyW(HKEY key, const wchar_t* subKey);
LONG RegDeleteValueW(HKEY key, const wchar_t* name);
LONG RegFlushKey(HKEY key);
LONG RegCloseKey(HKEY key);

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId);  // task memory: CoTaskMemFree
HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid);

// Test and set-up helpers, not part of the platform's registry calls.
namespace registry {
enum class Operation { Create, Open, SetValue, QueryValue, Delete, Flush, Close };
// A predicate over (operation, full key path) that decides which calls fail with ERROR_ACCESS_DENIED.
void InjectFailure(std::function<bool(Operation, const std::wstring&)> fails);
void ClearFailures();
// Empties both roots.
void Reset();
// Loads "[HKCU\path]" sections with '"Name"=dword:0000000c' (hex), '"Name"="text"' and '@="default"' lines.
bool LoadFile(const std::string& path);
// Every key and value under a root path, one line each, sorted: for display and tests.
std::wstring Dump(HKEY root, const std::wstring& path = L"");
// Counts the open handles (leak checks in tests).
int OpenHandleCount();
// Reads a DWORD, or the fallback when absent or of another type.
DWORD ReadDword(HKEY root, const std::wstring& path, const std::wstring& name, DWORD fallback);
}  // namespace registry
