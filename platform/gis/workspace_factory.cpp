// The shapefile folder workspace factory, and the class id every workspace factory answers with.
#include <filesystem>

#include "platform/com/class_map.h"
#include "platform/gis/driver.h"
#include "platform/gis/name_rules.h"
#include "platform/com/ref_counted.h"
#include "platform/core/host_object.h"

namespace kxgis {
namespace {

class WorkspaceFactory final : public RefCounted<IWorkspaceFactory, IWorkspaceNameRules> {
 public:
  HRESULT Create(BSTR parentFolder, BSTR name, IWorkspace** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::wstring leaf(BstrView(name));
    HRESULT hr = CheckName(leaf);
    if (FAILED(hr)) return hr;
    const std::filesystem::path path =
        std::filesystem::path(WideToUtf8(BstrView(parentFolder))) / std::filesystem::path(WideToUtf8(leaf));
    return OpenPath(Utf8ToWide(path.string()), true, out);
  }
  HRESULT OpenFromFile(BSTR path, IWorkspace** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (SysStringLen(path) == 0) return E_INVALIDARG;
    return OpenPath(std::wstring(BstrView(path)), false, out);
  }
  HRESULT IsWorkspace(BSTR path, VARIANT_BOOL* out) override {
    if (!out) return E_POINTER;
    std::error_code ec;
    const std::filesystem::path p(WideToUtf8(BstrView(path)));
    const bool yes = std::filesystem::is_directory(p, ec);
    *out = yes ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT GetClassID(IUID** out) override {
    return NewFactoryClassId(CLSID_GisShapefileWorkspaceFactory, out);
  }
  HRESULT get_WorkspaceDescription(VARIANT_BOOL plural, BSTR* out) override {
    if (!out) return E_POINTER;
    const wchar_t* text = plural ? L"Shapefiles" : L"Shapefile";
    *out = SysAllocString(text);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT get_WorkspaceType(LONG* out) override {
    return out ? (*out = kGisWorkspaceFileSystem, S_OK) : E_POINTER;
  }
  HRESULT CheckDatasetName(BSTR name) override {
    return kxgis::CheckDatasetName(NameRules::kShapefileFolder, BstrView(name));
  }

 private:
  HRESULT OpenPath(const std::wstring& path, bool create, IWorkspace** out) {
    std::shared_ptr<WorkspaceDriver> driver;
    const HRESULT hr = OpenShapefileDriver(path, create, &driver);
    if (FAILED(hr)) return hr;
    return NewWorkspace(driver, out);
  }
};

const bool registered = [] {
  classmap::AddClass(CLSID_GisShapefileWorkspaceFactory, &kbcore::CreateHostObject<WorkspaceFactory>);
  return true;
}();

}  // namespace

HRESULT NewFactoryClassId(const GUID& value, IUID** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IUIDGuid> uid;
  HRESULT hr = CreateByClsid(CLSID_UID, &uid);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = uid->SetGuid(&value, 0))) return hr;
  return uid->QueryInterface(iid_of<IUID>(), reinterpret_cast<void**>(out));
}

HRESULT NewShapefileWorkspaceFactory(IWorkspaceFactory** out) { return MakeRefCounted<WorkspaceFactory>(out); }

}  // namespace kxgis
