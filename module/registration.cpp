// Registration: writes and removes, for each class of the table, its ProgID pair, its CLSID key with
// the in-process server path and threading model, the type library id and its component categories.
#include <cwchar>
#include <string>

#include "module/class_table.h"
#include "framework/guids.h"
#include "framework/module_texts.h"
#include "platform/com/bstr.h"
#include "platform/com/categories.h"
#include "platform/com/class_map.h"
#include "platform/com/com_ptr.h"
#include "platform/com/module.h"
#include "platform/com/registry.h"

namespace kalvex {
namespace {

constexpr wchar_t kProgIdPrefix[] = L"ulvoVantrel";
constexpr wchar_t kMakerCategoryDescription[] = L"Tovarin Objects";
constexpr LCID kCategoryLocale = 1033;
// Gives the ".1" at the end of the versioned ProgID. Removal uses the same number, so keys written
// under another version would not be found.
constexpr LONG kClassVersion = 1;
// Indexed by ThreadingModel, so the order must follow its values: 0 is Apartment, 1 Free, 2 Both.
const wchar_t* const kThreadingModelTexts[] = {L"Apartment", L"Free", L"Both"};

// Keys opened on the way are closed whatever happens.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  // A copy would close the same handle twice.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // Opens the key if it already exists. Call it once per object, since a second call would
  // overwrite the handle without closing it.
  bool Create(HKEY parent, const std::wstring& path) {
    return RegCreateKeyExW(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr,
                           &key_, nullptr) == ERROR_SUCCESS;
  }
  // A null name sets the key's default value. The size is in bytes and includes the terminator:
  // "Both" counts as 5 characters.
  bool SetText(const wchar_t* name, const std::wstring& text) {
    return RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  // A subkey whose default value is the text.
  bool SetSubkeyText(const std::wstring& subkey, const std::wstring& text) {
    Key child;
    return child.Create(key_, subkey) && child.SetText(nullptr, text);
  }
  HKEY Get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

using ClassCategoryCall = HRESULT (ICatRegister::*)(REFCLSID, ULONG, CATID*);

HRESULT CallCategoryManager(ClassCategoryCall call, const CLSID& clsid, const CATID& category) {
  ComPtr<ICatRegister> manager;
  const HRESULT hr = CreateByClsid(CLSID_StdComponentCategoriesMgr, &manager);
  if (FAILED(hr)) return hr;
  // The category manager takes a pointer to non-const ids, hence the local copy.
  CATID id = category;
  return (manager.Get()->*call)(clsid, 1, &id);
}

HRESULT RegisterClassImplCategory(const CLSID& clsid, const CATID& category) {
  return CallCategoryManager(&ICatRegister::RegisterClassImplCategories, clsid, category);
}

HRESULT UnRegisterClassImplCategory(const CLSID& clsid, const CATID& category) {
  return CallCategoryManager(&ICatRegister::UnRegisterClassImplCategories, clsid, category);
}

HRESULT RegisterComponentCategory(const CATID& category, const wchar_t* description) {
  ComPtr<ICatRegister> manager;
  const HRESULT hr = CreateByClsid(CLSID_StdComponentCategoriesMgr, &manager);
  if (FAILED(hr)) return hr;
  CATEGORYINFO info{};
  info.catid = category;
  info.lcid = kCategoryLocale;
  // The field has 128 characters and was zeroed above, so copying at most 127 leaves a terminator
  // even for a longer description.
  std::wcsncpy(info.szDescription, description, 127);
  return manager->RegisterCategories(1, &info);
}

// Deletes depth first, because RegDeleteKeyW refuses a key that still has subkeys. A key that
// can't be opened, such as a missing one, gives false.
bool DeleteRegistryKeyTree(HKEY parent, const std::wstring& subkey) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(parent, subkey.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return false;
  for (;;) {
    wchar_t child[MAX_PATH];
    // Reset on each pass, since the call replaces it with the length of the name found.
    DWORD length = MAX_PATH;
    // Index 0 every time: deleting a child moves the next one into its place, and counting up
    // would skip children.
    if (RegEnumKeyExW(key, 0, child, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    // Without this stop, a child that can't be deleted would be found at index 0 forever. The
    // final delete then fails and reports it.
    if (!DeleteRegistryKeyTree(key, child)) break;
  }
  RegCloseKey(key);
  return RegDeleteKeyW(parent, subkey.c_str()) == ERROR_SUCCESS;
}

bool DeleteClsidKey(const CLSID& clsid) {
  HKEY classes = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID", 0, KEY_ALL_ACCESS, &classes) != ERROR_SUCCESS) return false;
  const bool ok = DeleteRegistryKeyTree(classes, FormatGuid(clsid));
  RegCloseKey(classes);
  return ok;
}

std::wstring ProgId(const std::wstring& prefix, const std::wstring& name) { return prefix + L"." + name; }
std::wstring VersionedProgId(const std::wstring& prefix, const std::wstring& name, LONG version) {
  return ProgId(prefix, name) + L"." + std::to_wstring(version);
}

// Stops at the first failure, so the ProgID keys are touched only once the CLSID tree is gone.
bool DeleteProgIdKeys(const std::wstring& prefix, const std::wstring& name, LONG version, const CLSID& clsid) {
  return DeleteClsidKey(clsid) && DeleteRegistryKeyTree(HKEY_CLASSES_ROOT, ProgId(prefix, name)) &&
         DeleteRegistryKeyTree(HKEY_CLASSES_ROOT, VersionedProgId(prefix, name, version));
}

// Removes an earlier registration of the class, under whatever prefix it was made.
bool RemoveRegisteredProgIds(const std::wstring& text, const CLSID& clsid) {
  LPOLESTR registered = nullptr;
  // No registered ProgID means there is nothing to remove, which counts as success.
  if (FAILED(ProgIDFromCLSID(clsid, &registered))) return true;
  std::wstring registeredPrefix = registered;
  CoTaskMemFree(registered);
  // Keeps what precedes the first dot: "Old.NetworkEdge.1" gives "Old".
  registeredPrefix = registeredPrefix.substr(0, registeredPrefix.find(L'.'));
  const auto dot = text.find(L'.');
  // Takes either form: registration passes "prefix.NetworkEdge", unregistration just
  // "NetworkEdge", and both give "NetworkEdge".
  const std::wstring namePart = dot == std::wstring::npos ? text : text.substr(dot + 1);
  return DeleteProgIdKeys(registeredPrefix, namePart, kClassVersion, clsid);
}

bool RegisterClsidKey(const std::wstring& progId, const CLSID& clsid, int32_t threadingModel) {
  // The result is ignored, so an incomplete removal doesn't prevent the new registration.
  RemoveRegisteredProgIds(progId, clsid);
  Key classKey;
  if (!classKey.Create(HKEY_CLASSES_ROOT, L"CLSID\\" + FormatGuid(clsid)) || !classKey.SetText(nullptr, progId))
    return false;
  Key server;
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(ModuleInstance(), path, MAX_PATH);
  if (!server.Create(classKey.Get(), L"InprocServer32") ||
      !server.SetText(nullptr, std::wstring(path, length)) ||
      !server.SetText(L"ThreadingModel", kThreadingModelTexts[threadingModel]))
    return false;
  // Repeated for each class, with the result ignored; only the class's own membership below
  // decides success.
  RegisterComponentCategory(CATID_MakerObjects, kMakerCategoryDescription);
  return SUCCEEDED(RegisterClassImplCategory(clsid, CATID_MakerObjects));
}

bool RegisterProgIdKeys(const std::wstring& prefix, const std::wstring& name, LONG version, const GUID& libraryId,
                        const CLSID& clsid, int32_t threadingModel) {
  const std::wstring progId = ProgId(prefix, name);
  const std::wstring versioned = VersionedProgId(prefix, name, version);
  const std::wstring clsidText = FormatGuid(clsid);
  // Has to come first: it removes the earlier registration, which may use these same ProgIDs and
  // would take freshly written keys with it.
  if (!RegisterClsidKey(progId, clsid, threadingModel)) return false;

  Key independent;
  if (!independent.Create(HKEY_CLASSES_ROOT, progId) || !independent.SetText(nullptr, progId) ||
      !independent.SetSubkeyText(L"CLSID", clsidText) || !independent.SetSubkeyText(L"CurVer", versioned))
    return false;
  Key versionedKey;
  if (!versionedKey.Create(HKEY_CLASSES_ROOT, versioned) || !versionedKey.SetText(nullptr, progId) ||
      !versionedKey.SetSubkeyText(L"CLSID", clsidText))
    return false;
  Key classKey;
  // Reopens the key RegisterClsidKey made, to add the values that depend on the ProgIDs and the
  // type library.
  if (!classKey.Create(HKEY_CLASSES_ROOT, L"CLSID\\" + clsidText) ||
      !classKey.SetSubkeyText(L"VersionIndependentProgID", progId) || !classKey.SetSubkeyText(L"ProgID", versioned) ||
      !classKey.SetSubkeyText(L"TypeLib", FormatGuid(libraryId)))
    return false;
  return SUCCEEDED(RegisterClassImplCategory(clsid, CATID_Programmable));
}

bool RegisterClass(const std::wstring& prefix, const GUID& libraryId, const std::wstring& name, const CLSID& clsid,
                   int32_t threadingModel) {
  return RegisterProgIdKeys(prefix, name, kClassVersion, libraryId, clsid, threadingModel);
}

// Stops at the first failure and leaves the classes already done registered. The error tells the
// stage: SELFREG_E_CLASS for a class's keys, E_FAIL for a category from the table.
HRESULT RegisterModuleClasses(const GUID& libraryId, const std::wstring& prefix) {
  for (ClassTableEntry* entry = ClassTable(); entry->name; ++entry) {
    if (!RegisterClass(prefix, libraryId, entry->name, *entry->clsid, entry->threadingModel)) return SELFREG_E_CLASS;
    for (const GUID* category : entry->categories) {
      if (category && FAILED(RegisterClassImplCategory(*entry->clsid, *category))) return E_FAIL;
    }
  }
  return S_OK;
}

// Withdraws the table's categories while the CLSID key still exists, then deletes the keys. A
// failure ends the walk, leaving later classes registered.
HRESULT UnregisterModuleClasses() {
  for (ClassTableEntry* entry = ClassTable(); entry->name; ++entry) {
    for (const GUID* category : entry->categories) {
      if (category && FAILED(UnRegisterClassImplCategory(*entry->clsid, *category))) return E_FAIL;
    }
    if (!RemoveRegisteredProgIds(entry->name, *entry->clsid)) return SELFREG_E_CLASS;
  }
  return S_OK;
}

}  // namespace
}  // namespace kalvex

extern "C" HRESULT DllRegisterServer() {
  // Comes before the walk because registering each class creates the category manager by its class
  // id.
  RegisterComponentCategoriesManager();
  return kalvex::RegisterModuleClasses(kalvex::LIBID_Kalvex, kalvex::kProgIdPrefix);
}

extern "C" HRESULT DllUnregisterServer() {
  RegisterComponentCategoriesManager();
  return kalvex::UnregisterModuleClasses();
}
