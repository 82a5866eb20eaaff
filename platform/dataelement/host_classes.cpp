// The host classes the data-element library serves by class identifier: the data-type name object
// and the catalog's filter of Kalvex datasets (a marker object the browse dialogs are handed).
#include "platform/com/class_map.h"
#include "platform/com/com_ptr.h"
#include "platform/com/ref_counted.h"
#include "platform/core/host_object.h"
#include "platform/core/text.h"
#include "platform/dataelement/data_element_interfaces.h"

namespace {

class GPDataTypeName final : public RefCounted<IGPDataTypeName> {
 public:
  HRESULT get_Name(BSTR* name) override { return Out(name_, name); }
  HRESULT put_Name(BSTR name) override { return In(name, &name_); }
  HRESULT get_DisplayName(BSTR* name) override { return Out(displayName_, name); }
  HRESULT put_DisplayName(BSTR name) override { return In(name, &displayName_); }
  HRESULT get_Category(BSTR* category) override { return Out(category_, category); }
  HRESULT put_Category(BSTR category) override { return In(category, &category_); }
  HRESULT get_Description(BSTR* description) override { return Out(description_, description); }
  HRESULT put_Description(BSTR description) override { return In(description, &description_); }
  HRESULT get_Factory(IGPDataTypeFactory** factory) override {
    if (!factory) return E_POINTER;
    *factory = factory_.CopyOut();
    return S_OK;
  }
  HRESULT putref_Factory(IGPDataTypeFactory* factory) override {
    factory_ = ComPtr<IGPDataTypeFactory>(factory);
    return S_OK;
  }

 private:
  static HRESULT Out(const String& text, BSTR* out) {
    if (!out) return E_POINTER;
    *out = text.MakeBSTR();
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT In(BSTR text, String* field) {
    *field = String(text);
    return S_OK;
  }

  String name_, displayName_, category_, description_;
  ComPtr<IGPDataTypeFactory> factory_;
};

// Answers IUnknown only: the dialogs recognise it by its class.
class CatalogFilter final : public RefCounted<IUnknown> {};

const bool g_registered = [] {
  classmap::AddClass(CLSID_GPDataTypeName, &kbcore::CreateHostObject<GPDataTypeName>);
  classmap::AddClass(ulvoForwardDeclare::CLSID_CqFilterKalvexs, &kbcore::CreateHostObject<CatalogFilter>);
  return true;
}();

}  // namespace
