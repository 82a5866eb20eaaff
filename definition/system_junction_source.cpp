// The system junction source: its identity, elevation field, stream and XML forms, copy and its
// comparison by name and elevation field.
#include "definition/system_junction_source.h"

#include "platform/core/constants.h"
#include "platform/xml/xml_document.h"

namespace kalvex {

namespace {

// Elements of this type are read back as objects of this class.
[[maybe_unused]] const bool kXmlTypeRegistered =
    (xmltypes::Register(c_bstr_xml_ns_ulvo, L"SystemJunctionSource", CLSID_SystemJunctionSource), true);

constexpr wchar_t kXmlElevation[] = L"ElevationFieldName";
constexpr SHORT kStreamVersion = 1;
}  // namespace

SystemJunctionSource::SystemJunctionSource(IUnknown* outer) : NetworkSource(outer) {
  base_.elementType = ulvoNETJunction;
}

HRESULT SystemJunctionSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == IID_ISystemJunctionSource)
    return ReturnInterfaceAddRef(static_cast<ISystemJunctionSource*>(this), ppv);
  if (ppv && riid == IID_ISystemJunctionSourceEdit)
    return ReturnInterfaceAddRef(static_cast<ISystemJunctionSourceEdit*>(this), ppv);
  return NetworkSource::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT SystemJunctionSource::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = CLSID_SystemJunctionSource;
  return S_OK;
}

HRESULT SystemJunctionSource::get_IsConnectivitySource(VARIANT_BOOL* isConnectivitySource) {
  if (!isConnectivitySource) return E_POINTER;
  *isConnectivitySource = VARIANT_FALSE;
  return S_OK;
}

HRESULT SystemJunctionSource::get_SourceType(LONG* sourceType) {
  if (!sourceType) return E_POINTER;
  *sourceType = ulvoNSTSystemJunction;
  return S_OK;
}

HRESULT SystemJunctionSource::QueryEdgeSubtypePolicy(LONG, LONG*, LONG*) { return E_NOTIMPL; }

HRESULT SystemJunctionSource::QueryJunctionSubtypePolicy(LONG, LONG*, LONG*) { return E_NOTIMPL; }

HRESULT SystemJunctionSource::get_ElevationFieldName(BSTR* name) {
  if (!name) return E_POINTER;
  *name = elevationFieldName_.MakeBSTR();
  return S_OK;
}

HRESULT SystemJunctionSource::put_ElevationFieldName(BSTR name) {
  elevationFieldName_ = String(BstrView(name));
  return S_OK;
}

HRESULT SystemJunctionSource::Validate(IUnknown* container, IDEKalvex* definition, BSTR* text, LONG* code) {
  if (!code) return E_POINTER;
  *code = 0;
  return NetworkSource::Validate(container, definition, text, code);
}

HRESULT SystemJunctionSource::Assign(IClone* other) {
  if (!other) return E_POINTER;
  ComPtr<ISystemJunctionSource> junctions = QueryAs<ISystemJunctionSource>(other);
  if (!junctions) return E_INVALIDARG;
  BString name;
  HRESULT hr = junctions->get_ElevationFieldName(&name);
  if (FAILED(hr)) return hr;
  BasePart base;
  hr = CopyBasePartFrom(other, &base);
  if (FAILED(hr)) return hr;
  elevationFieldName_ = String(name.View());
  base_ = std::move(base);
  return S_OK;
}

HRESULT SystemJunctionSource::IsEqual(IClone* other, VARIANT_BOOL* equal) {
  if (!other || !equal) return E_POINTER;
  *equal = VARIANT_FALSE;
  ComPtr<INetworkSource> source = QueryAs<INetworkSource>(other);
  if (!source) return S_FALSE;
  BString name;
  if (FAILED(source->get_Name(&name)) || base_.name.CompareNoCase(name ? name.Get() : L"") != 0) return S_FALSE;
  ComPtr<ISystemJunctionSource> junctions = QueryAs<ISystemJunctionSource>(other);
  if (!junctions) return S_FALSE;
  BString elevation;
  if (FAILED(junctions->get_ElevationFieldName(&elevation)) ||
      elevationFieldName_.CompareNoCase(elevation ? elevation.Get() : L"") != 0)
    return S_FALSE;
  *equal = VARIANT_TRUE;
  return S_OK;
}

HRESULT SystemJunctionSource::Save(IStream* stream, BOOL) {
  if (!stream) return E_POINTER;
  HRESULT hr = NetworkSource::Save(stream);
  if (SUCCEEDED(hr)) hr = KbStreamWriteValue(stream, kStreamVersion);
  const int32_t hasElevation = elevationFieldName_.IsEmpty() ? 0 : 1;
  if (SUCCEEDED(hr)) hr = KbStreamWriteValue(stream, hasElevation);
  if (SUCCEEDED(hr) && hasElevation) hr = elevationFieldName_.Write(stream);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT SystemJunctionSource::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  BasePart base = base_;
  HRESULT hr = ReadBasePart(stream, &base);
  if (FAILED(hr)) return hr;
  SHORT version = 0;
  hr = KbStreamReadValue(stream, &version);
  if (FAILED(hr)) return hr;
  if (version > kStreamVersion) return E_FAIL;
  int32_t hasElevation = 0;
  String elevation = elevationFieldName_;
  hr = KbStreamReadValue(stream, &hasElevation);
  if (SUCCEEDED(hr) && hasElevation) hr = elevation.Read(stream);
  if (FAILED(hr)) return hr;
  base_ = std::move(base);
  elevationFieldName_ = std::move(elevation);
  return S_OK;
}

HRESULT SystemJunctionSource::Serialize(IXMLSerializeData* data) {
  if (!data) return E_POINTER;
  data->put_TypeName(L"SystemJunctionSource");
  data->put_TypeNamespaceURI(c_bstr_xml_ns_ulvo);
  const HRESULT hr = NetworkSource::Serialize(data);
  if (FAILED(hr)) return hr;
  if (!elevationFieldName_.IsEmpty()) data->AddString(kXmlElevation, elevationFieldName_.c_str());
  return S_OK;
}

HRESULT SystemJunctionSource::Deserialize(IXMLSerializeData* data) {
  if (!data) return E_POINTER;
  BasePart base = base_;
  ComPtr<INetworkSourceDirections> directions;
  HRESULT hr = ReadBaseElements(data, &base, directions);
  if (FAILED(hr)) return hr;
  BString elevation;
  hr = ReadOptionalXMLString(data, kXmlElevation, elevation);
  if (FAILED(hr)) return hr;
  if (hr == S_OK) elevationFieldName_ = String(elevation.View());
  base_ = std::move(base);
  directions_ = std::move(directions);
  return S_OK;
}

}  // namespace kalvex
