// The two workspace factories: GeoPackage spatial databases and shapefile folders.
#include <filesystem>

#include "platform/com/class_map.h"
#include "platform/gis/driver.h"
#include "platform/gis/name_rules.h"
#include "platform/com/ref_counted.h"

namespace kxgis {
namespace {

// Serves two kinds of workspace from one class, with a flag fixed at construction choosing between
// a GeoPackage file and a shapefile folder. Creating and opening both end in OpenPath, which gets
// the matching driver and wraps it in a workspace object. The class map makes factories by class
// id, and the two functions at the end make them directly.
class WorkspaceFactory final : public RefCounted<IWorkspaceFactory, IWorkspaceNameRules> {
 public:
  explicit WorkspaceFactory(bool gpkg) : gpkg_(gpkg) {}

  HRESULT Create(BSTR parentFolder, BSTR name, IWorkspace** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::wstring leaf(BstrView(name));
    // The name is checked before it is joined to the folder, so one holding a path separator or
    // ".." is refused.
    HRESULT hr = CheckName(leaf);
    if (FAILED(hr)) return hr;
    // The length test keeps the substr start from wrapping below zero. "roads" becomes
    // "roads.gpkg", while "City.GPKG" already ends in the extension, whatever its case, and stays
    // as it is.
    if (gpkg_ && (leaf.size() < 5 || Lower(leaf.substr(leaf.size() - 5)) != L".gpkg")) leaf += L".gpkg";
    const std::filesystem::path path =
        std::filesystem::path(WideToUtf8(BstrView(parentFolder))) / std::filesystem::path(WideToUtf8(leaf));
    return OpenPath(Utf8ToWide(path.string()), true, out);
  }
  HRESULT OpenFromFile(BSTR path, IWorkspace** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // SysStringLen gives 0 for a null BSTR too, so null and empty paths are both refused.
    if (SysStringLen(path) == 0) return E_INVALIDARG;
    return OpenPath(std::wstring(BstrView(path)), false, out);
  }
  HRESULT IsWorkspace(BSTR path, VARIANT_BOOL* out) override {
    if (!out) return E_POINTER;
    // With an error code passed in, the file tests answer false instead of throwing when the path
    // cannot be examined.
    std::error_code ec;
    const std::filesystem::path p(WideToUtf8(BstrView(path)));
    // Judged by the path alone, without opening it: a regular file ending in .gpkg, or for
    // shapefiles any directory, even an empty one.
    const bool yes = gpkg_ ? std::filesystem::is_regular_file(p, ec) && Lower(Utf8ToWide(p.extension().string())) == L".gpkg"
                           : std::filesystem::is_directory(p, ec);
    *out = yes ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT GetClassID(IUID** out) override {
    return NewFactoryClassId(gpkg_ ? CLSID_GisGpkgWorkspaceFactory : CLSID_GisShapefileWorkspaceFactory, out);
  }
  HRESULT get_WorkspaceDescription(VARIANT_BOOL plural, BSTR* out) override {
    if (!out) return E_POINTER;
    const wchar_t* text = gpkg_ ? (plural ? L"Spatial Databases" : L"Spatial Database") : (plural ? L"Shapefiles" : L"Shapefile");
    *out = SysAllocString(text);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT get_WorkspaceType(LONG* out) override {
    return out ? (*out = gpkg_ ? kGisWorkspaceLocalDatabase : kGisWorkspaceFileSystem, S_OK) : E_POINTER;
  }
  HRESULT CheckDatasetName(BSTR name) override {
    // The namespace is spelled out because inside the class the plain name finds this method
    // instead of the function.
    return kxgis::CheckDatasetName(gpkg_ ? NameRules::kGeoPackage : NameRules::kShapefileFolder, BstrView(name));
  }

 private:
  HRESULT OpenPath(const std::wstring& path, bool create, IWorkspace** out) {
    std::shared_ptr<WorkspaceDriver> driver;
    const HRESULT hr = gpkg_ ? OpenGpkgDriver(path, create, &driver) : OpenShapefileDriver(path, create, &driver);
    if (FAILED(hr)) return hr;
    return NewWorkspace(driver, out);
  }

  bool gpkg_;
};

// The flag is a template argument because the class map is given a plain function address, which
// has no room for captured state.
template <bool Gpkg>
HRESULT CreateFactory(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  ComPtr<IWorkspaceFactory> made;
  const HRESULT hr = MakeRefCounted<WorkspaceFactory>(&made, Gpkg);
  return SUCCEEDED(hr) ? made->QueryInterface(riid, ppv) : hr;
}

const bool registered = [] {
  classmap::AddClass(CLSID_GisGpkgWorkspaceFactory, &CreateFactory<true>);
  classmap::AddClass(CLSID_GisShapefileWorkspaceFactory, &CreateFactory<false>);
  return true;
}();

}  // namespace

// Makes the UID object through its registered class, so that class must be in place before
// GetClassID is called.
HRESULT NewFactoryClassId(const GUID& value, IUID** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IUIDGuid> uid;
  HRESULT hr = CreateByClsid(CLSID_UID, &uid);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = uid->SetGuid(&value, 0))) return hr;
  // Gives the caller a reference of its own on the IUID face; the local one is released on return.
  return uid->QueryInterface(iid_of<IUID>(), reinterpret_cast<void**>(out));
}

HRESULT NewGpkgWorkspaceFactory(IWorkspaceFactory** out) { return MakeRefCounted<WorkspaceFactory>(out, true); }
HRESULT NewShapefileWorkspaceFactory(IWorkspaceFactory** out) { return MakeRefCounted<WorkspaceFactory>(out, false); }

}  // namespace kxgis
