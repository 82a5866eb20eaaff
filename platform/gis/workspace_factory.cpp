// The workspace factories' shared faces, and the class id every workspace factory answers with.
#include "platform/gis/workspace_factory.h"

#include "platform/com/class_map.h"

namespace kxgis {

HRESULT FileWorkspaceFactory::Create(BSTR parentFolder, BSTR name, IWorkspace** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::wstring leaf(BstrView(name));
  // The name is checked as the caller gave it, before a suffix is added, so a refused name never
  // reaches the driver.
  HRESULT hr = CheckName(leaf);
  if (FAILED(hr)) return hr;
  const std::wstring suffix(file_.suffix);
  // Only the tail is lowered for the comparison, since the kind's suffix is already lower case.
  // With ".gpkg", "Roads" becomes "Roads.gpkg", while "Roads.GPKG" keeps its own spelling. An
  // empty suffix leaves every name alone.
  if (!suffix.empty() && (leaf.size() < suffix.size() || Lower(leaf.substr(leaf.size() - suffix.size())) != suffix))
    leaf += suffix;
  const std::filesystem::path path =
      std::filesystem::path(WideToUtf8(BstrView(parentFolder))) / std::filesystem::path(WideToUtf8(leaf));
  return OpenPath(Utf8ToWide(path.string()), true, out);
}

HRESULT FileWorkspaceFactory::OpenFromFile(BSTR path, IWorkspace** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // A null BSTR has length zero too, so null and empty paths are both refused here.
  if (SysStringLen(path) == 0) return E_INVALIDARG;
  return OpenPath(std::wstring(BstrView(path)), false, out);
}

HRESULT FileWorkspaceFactory::IsWorkspace(BSTR path, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = file_.isWorkspace(std::filesystem::path(WideToUtf8(BstrView(path)))) ? VARIANT_TRUE : VARIANT_FALSE;
  // A path that is no workspace is still a successful call; the answer is in the out value alone.
  return S_OK;
}

HRESULT FileWorkspaceFactory::OpenPath(const std::wstring& path, bool create, IWorkspace** out) {
  std::shared_ptr<WorkspaceDriver> driver;
  const HRESULT hr = file_.open(path, create, &driver);
  if (FAILED(hr)) return hr;
  return NewWorkspace(driver, out);
}

HRESULT NewFactoryClassId(const GUID& value, IUID** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IUIDGuid> uid;
  HRESULT hr = CreateByClsid(CLSID_UID, &uid);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = uid->SetGuid(&value, 0))) return hr;
  // The query takes the caller's own reference; the one held by uid is dropped on return.
  return uid->QueryInterface(iid_of<IUID>(), reinterpret_cast<void**>(out));
}

}  // namespace kxgis
