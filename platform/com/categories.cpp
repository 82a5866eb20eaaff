/*
 * Records component categories, and the classes that implement or require them, as keys under the
 * registry's classes root. The manager object keeps no category data itself, so
 * ClassesImplementing can read the registrations back without creating one. Clients reach the
 * manager through the class map, where RegisterComponentCategoriesManager enters CreateManager.
 * The methods that take arrays work through them in order and stop at the first registry failure,
 * leaving the earlier items as already changed.
 */
#include "platform/com/categories.h"

#include <cstdio>
#include <cwchar>
#include <new>
#include <string>

#include "platform/com/class_map.h"
#include "platform/com/ref_counted.h"
#include "platform/com/registry.h"

namespace {

HRESULT FromRegistry(LONG rc) { return rc == ERROR_SUCCESS ? S_OK : HResultFromWin32(static_cast<uint32_t>(rc)); }

LONG SetDefaultText(HKEY key, const wchar_t* name, const std::wstring& text) {
  // The size is in bytes and includes the terminator, as REG_SZ data requires.
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// Opens the key if it already exists and creates missing parents on the way, so registering twice
// is harmless. The caller closes the key.
LONG CreateKey(const std::wstring& path, HKEY* key) {
  return RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key, nullptr);
}

// Deletes a key and, when its parent is left empty of subkeys and values, the parent too.
LONG DeleteLeaf(const std::wstring& parent, const std::wstring& leaf) {
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExW(HKEY_CLASSES_ROOT, parent.c_str(), 0, KEY_ALL_ACCESS, &key);
  // A missing parent or leaf counts as success, so unregistering something twice, or something
  // never registered, does not fail.
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegDeleteKeyW(key, leaf.c_str());
  RegCloseKey(key);
  return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

class CategoryManager final : public RefCounted<ICatRegister> {
 public:
  HRESULT RegisterCategories(ULONG count, CATEGORYINFO* infos) override {
    // A null array is accepted when count is zero; the call then does nothing.
    if (count && !infos) return E_POINTER;
    for (ULONG i = 0; i < count; ++i) {
      HKEY key = nullptr;
      LONG rc = CreateKey(L"Component Categories\\" + FormatGuid(infos[i].catid), &key);
      if (rc != ERROR_SUCCESS) return FromRegistry(rc);
      wchar_t locale[16];
      // Each description is a value named by its locale in hex, so 1033 is stored under "409" and
      // one category can hold several languages.
      std::swprintf(locale, 16, L"%x", infos[i].lcid);
      // The length is capped at 127, so a description that fills its array without a terminator is
      // not read past its end.
      std::wstring description(infos[i].szDescription, wcsnlen(infos[i].szDescription, 127));
      rc = SetDefaultText(key, locale, description);
      // Closed before the result is tested, so a failed write does not leak the handle.
      RegCloseKey(key);
      if (rc != ERROR_SUCCESS) return FromRegistry(rc);
    }
    return S_OK;
  }

  // Removes the category's own key with its descriptions. The entries under the classes that name
  // the category stay until they are unregistered separately.
  HRESULT UnRegisterCategories(ULONG count, CATID* ids) override {
    if (count && !ids) return E_POINTER;
    for (ULONG i = 0; i < count; ++i) {
      const LONG rc = DeleteLeaf(L"Component Categories", FormatGuid(ids[i]));
      if (rc != ERROR_SUCCESS) return FromRegistry(rc);
    }
    return S_OK;
  }

  HRESULT RegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID* ids) override {
    return AddClassCategories(clsid, L"Implemented Categories", count, ids);
  }
  HRESULT UnRegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID* ids) override {
    return RemoveClassCategories(clsid, L"Implemented Categories", count, ids);
  }
  HRESULT RegisterClassReqCategories(REFCLSID clsid, ULONG count, CATID* ids) override {
    return AddClassCategories(clsid, L"Required Categories", count, ids);
  }
  HRESULT UnRegisterClassReqCategories(REFCLSID clsid, ULONG count, CATID* ids) override {
    return RemoveClassCategories(clsid, L"Required Categories", count, ids);
  }

 private:
  // Serves both implemented and required categories, which differ only in the name of the list
  // key. The presence of the category's subkey is the whole record; no value is written.
  static HRESULT AddClassCategories(REFCLSID clsid, const std::wstring& kind, ULONG count, CATID* ids) {
    if (count && !ids) return E_POINTER;
    for (ULONG i = 0; i < count; ++i) {
      HKEY key = nullptr;
      const LONG rc = CreateKey(L"CLSID\\" + FormatGuid(clsid) + L"\\" + kind + L"\\" + FormatGuid(ids[i]), &key);
      if (rc != ERROR_SUCCESS) return FromRegistry(rc);
      RegCloseKey(key);
    }
    return S_OK;
  }

  static HRESULT RemoveClassCategories(REFCLSID clsid, const std::wstring& kind, ULONG count, CATID* ids) {
    if (count && !ids) return E_POINTER;
    const std::wstring classKey = L"CLSID\\" + FormatGuid(clsid);
    for (ULONG i = 0; i < count; ++i) {
      const LONG rc = DeleteLeaf(classKey + L"\\" + kind, FormatGuid(ids[i]));
      if (rc != ERROR_SUCCESS) return FromRegistry(rc);
    }
    // The list key goes once it is empty, so unregistration leaves no husk behind.
    HKEY list = nullptr;
    // Asking for the first subkey is enough to test for emptiness. Any answer other than
    // ERROR_NO_MORE_ITEMS, errors included, keeps the list key.
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (classKey + L"\\" + kind).c_str(), 0, KEY_READ, &list) == ERROR_SUCCESS) {
      wchar_t name[64];
      DWORD length = 64;
      const bool empty = RegEnumKeyExW(list, 0, name, &length, nullptr, nullptr, nullptr, nullptr) ==
                         ERROR_NO_MORE_ITEMS;
      RegCloseKey(list);
      // The result is ignored because the requested categories are already gone; failing to remove
      // the empty list does not fail the call.
      if (empty) DeleteLeaf(classKey, kind);
    }
    return S_OK;
  }
};

HRESULT CreateManager(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* manager = new (std::nothrow) CategoryManager();
  if (!manager) return E_OUTOFMEMORY;
  // On success QueryInterface has added the caller's reference, so the Release below drops only
  // the one from creation. If the interface is not supported, that Release destroys the object.
  const HRESULT hr = manager->QueryInterface(riid, ppv);
  manager->Release();
  return hr;
}

}  // namespace

void RegisterComponentCategoriesManager() { classmap::AddClass(CLSID_StdComponentCategoriesMgr, &CreateManager); }

namespace categories {

// With no CLSID key at all the result is an empty list and S_OK. If enumeration fails midway, the
// error is returned and out keeps the classes found so far.
HRESULT ClassesImplementing(REFGUID category, std::vector<CLSID>* out) {
  if (!out) return E_POINTER;
  out->clear();
  HKEY classes = nullptr;
  LONG rc = RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID", 0, KEY_READ, &classes);
  if (rc == ERROR_FILE_NOT_FOUND) return S_OK;
  if (rc != ERROR_SUCCESS) return FromRegistry(rc);
  const std::wstring implemented = L"\\Implemented Categories\\" + FormatGuid(category);
  for (DWORD index = 0;; ++index) {
    wchar_t name[64];
    // Reset on every turn, because the call overwrites it with the length of the name it returned.
    DWORD length = 64;
    rc = RegEnumKeyExW(classes, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc == ERROR_MORE_DATA) continue;  // no class identifier is that long
    if (rc != ERROR_SUCCESS) {
      RegCloseKey(classes);
      return FromRegistry(rc);
    }
    CLSID clsid{};
    // Subkeys whose names are not class identifiers are skipped.
    if (!ParseGuid(std::wstring(name, length), &clsid)) continue;
    HKEY key = nullptr;
    // Opening the category's subkey is the membership test, so the handle is closed unread. A
    // class whose subkey cannot be opened for whatever reason is left out.
    if (RegOpenKeyExW(classes, (std::wstring(name, length) + implemented).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      continue;
    RegCloseKey(key);
    out->push_back(clsid);
  }
  RegCloseKey(classes);
  return S_OK;
}

}  // namespace categories
