// The class-name converter: a name as a workspace qualifies it, or the bare name.
#include "platform/com/class_map.h"
#include "platform/com/ref_counted.h"
#include "platform/core/text.h"
#include "platform/gis/catalog_services.h"

namespace kxgis {
namespace {

// Converts class names in two ways and registers itself under its class identifier when the
// library loads. With a workspace that can qualify names, that workspace decides the result;
// otherwise the name is copied whole, qualifiers included. ConvertName keeps only the part after
// the last dot.
class ClassNameConverter final : public RefCounted<IClassNameConverter> {
 public:
  HRESULT ConvertNameForWorkspace(IWorkspace* workspace, BSTR name, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (auto qualifier = QueryAs<IWorkspaceNameQualifier>(workspace)) return qualifier->QualifyDatasetName(name, out);
    // A null name gives a null result with S_OK; only a failed copy of a real name is an error.
    return (*out = SysAllocStringView(BstrView(name))) || !name ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT ConvertName(BSTR name, BSTR* out) override {
    if (!out) return E_POINTER;
    const std::wstring_view text = BstrView(name);
    // "db.owner.roads" gives "roads"; a name without a dot is copied whole.
    const size_t dot = text.rfind(L'.');
    *out = SysAllocStringView(dot == std::wstring_view::npos ? text : text.substr(dot + 1));
    return *out ? S_OK : E_OUTOFMEMORY;
  }
};

HRESULT CreateConverter(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  ComPtr<IClassNameConverter> made;
  const HRESULT hr = MakeRefCounted<ClassNameConverter>(&made);
  // The query takes the caller's own reference; made drops the first one, which destroys the
  // object if riid is not supported.
  return SUCCEEDED(hr) ? made->QueryInterface(riid, ppv) : hr;
}

const bool registered = [] {
  classmap::AddClass(CLSID_ClassNameConverter, &CreateConverter);
  return true;
}();

}  // namespace
}  // namespace kxgis
