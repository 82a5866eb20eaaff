// The turn feature source: its identity, its XML type, its validation and its name-only equality.
#include "definition/turn_feature_source.h"

#include "platform/core/constants.h"
#include "platform/xml/xml_document.h"

namespace kalvex {

namespace {

const NetworkSourceKind kKind{L"TurnFeatureSource", &CLSID_TurnFeatureSource, ulvoNETTurn,
                               VARIANT_FALSE, ulvoNSTTurnFeature};
// Elements of this type are read back as objects of this class.
[[maybe_unused]] const bool kXmlTypeRegistered =
    (xmltypes::Register(c_bstr_xml_ns_ulvo, L"TurnFeatureSource", CLSID_TurnFeatureSource), true);
}  // namespace

TurnFeatureSource::TurnFeatureSource(IUnknown* outer) : NetworkSource(outer, kKind) {}

HRESULT TurnFeatureSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  // ITurnFeatureSource is a second base beside NetworkSource, so its pointer is handed out here.
  // Any other interface, and a null ppv, goes on to the base.
  if (ppv && riid == IID_ITurnFeatureSource) return ReturnInterfaceAddRef(static_cast<ITurnFeatureSource*>(this), ppv);
  return NetworkSource::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT TurnFeatureSource::QueryEdgeSubtypePolicy(LONG, LONG*, LONG*) { return E_NOTIMPL; }

HRESULT TurnFeatureSource::QueryJunctionSubtypePolicy(LONG, LONG*, LONG*) { return E_NOTIMPL; }

// The return value tells whether the check could run, and code carries the verdict. A definition
// without turn support therefore gives S_OK with KX_E_TURNS_NOT_SUPPORTED in code, leaves text
// untouched and skips the base checks.
HRESULT TurnFeatureSource::Validate(IUnknown* container, IDEKalvex* definition, BSTR* text, LONG* code) {
  if (!definition) return E_INVALIDARG;
  if (!code) return E_POINTER;
  *code = 0;
  VARIANT_BOOL supportsTurns = VARIANT_FALSE;
  const HRESULT hr = definition->get_SupportsTurns(&supportsTurns);
  if (FAILED(hr)) return hr;
  if (!supportsTurns) {
    *code = KX_E_TURNS_NOT_SUPPORTED;
    return S_OK;
  }
  return NetworkSource::Validate(container, definition, text, code);
}

// A difference is reported as S_FALSE with equal at VARIANT_FALSE, and a name that cannot be read
// counts as a difference. The other object only has to be an INetworkSource, so "Turns" equals
// "TURNS" whatever kind of source carries the name.
HRESULT TurnFeatureSource::IsEqual(IClone* other, VARIANT_BOOL* equal) {
  if (!other || !equal) return E_POINTER;
  *equal = VARIANT_FALSE;
  ComPtr<INetworkSource> source = QueryAs<INetworkSource>(other);
  if (!source) return S_FALSE;
  BString name;
  if (FAILED(source->get_Name(&name)) || base_.name.CompareNoCase(name ? name.Get() : L"") != 0) return S_FALSE;
  *equal = VARIANT_TRUE;
  return S_OK;
}

HRESULT TurnFeatureSource::Serialize(IXMLSerializeData* data) {
  if (!data) return E_POINTER;
  // This name and namespace are the pair registered at the top of the file. They must stay the
  // same in both places, or written elements are no longer read back as this class.
  data->put_TypeName(L"TurnFeatureSource");
  data->put_TypeNamespaceURI(c_bstr_xml_ns_ulvo);
  return NetworkSource::Serialize(data);
}

}  // namespace kalvex
