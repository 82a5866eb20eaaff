// The system junction source: its identity, elevation field, stream and XML forms, copy and its
// comparison by name and elevation field.
#include "definition/system_junction_source.h"

#include "definition/value_object_support.h"
#include "platform/core/constants.h"
#include "platform/xml/xml_document.h"

namespace kalvex {

namespace {

const NetworkSourceKind kKind{L"SystemJunctionSource", &CLSID_SystemJunctionSource, ulvoNETJunction,
                               VARIANT_FALSE, ulvoNSTSystemJunction};

// Elements of this type are read back as objects of this class.
[[maybe_unused]] const bool kXmlTypeRegistered = RegisterXmlType(L"SystemJunctionSource", CLSID_SystemJunctionSource);

constexpr wchar_t kXmlElevation[] = L"ElevationFieldName";
constexpr SHORT kStreamVersion = 1;
}  // namespace

SystemJunctionSource::SystemJunctionSource(IUnknown* outer) : NetworkSource(outer, kKind) {}

// A null ppv matches neither test here, so it is the base that answers for it, as for the
// interfaces this class does not add.
HRESULT SystemJunctionSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == IID_ISystemJunctionSource)
    return ReturnInterfaceAddRef(static_cast<ISystemJunctionSource*>(this), ppv);
  if (ppv && riid == IID_ISystemJunctionSourceEdit)
    return ReturnInterfaceAddRef(static_cast<ISystemJunctionSourceEdit*>(this), ppv);
  return NetworkSource::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT SystemJunctionSource::QueryEdgeSubtypePolicy(LONG, LONG*, LONG*) { return E_NOTIMPL; }

HRESULT SystemJunctionSource::QueryJunctionSubtypePolicy(LONG, LONG*, LONG*) { return E_NOTIMPL; }

HRESULT SystemJunctionSource::get_ElevationFieldName(BSTR* name) {
  return source_detail::GetSourceText(elevationFieldName_, name);
}

HRESULT SystemJunctionSource::put_ElevationFieldName(BSTR name) {
  return source_detail::PutSourceText(name, &elevationFieldName_);
}

// The code is cleared before the base runs, so the caller reads 0 unless the base sets something
// else. The text pointer goes to the base unchecked.
HRESULT SystemJunctionSource::Validate(IUnknown* container, IDEKalvex* definition, BSTR* text, LONG* code) {
  if (!code) return E_POINTER;
  *code = 0;
  return NetworkSource::Validate(container, definition, text, code);
}

// Both parts are read from the other object into locals first, and the members change only after
// the last read has succeeded. A failed copy therefore leaves this source as it was.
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

// Inequality is reported twice, as VARIANT_FALSE and as S_FALSE. S_FALSE passes SUCCEEDED, so a
// caller must test for S_OK or read the flag. A failed read of the other's field name counts as
// unequal, not as an error.
HRESULT SystemJunctionSource::IsEqual(IClone* other, VARIANT_BOOL* equal) {
  if (!other || !equal) return E_POINTER;
  *equal = VARIANT_FALSE;
  if (!SameName(other)) return S_FALSE;
  ComPtr<ISystemJunctionSource> junctions = QueryAs<ISystemJunctionSource>(other);
  if (!junctions) return S_FALSE;
  BString elevation;
  if (FAILED(junctions->get_ElevationFieldName(&elevation)) || !SameTextNoCase(elevationFieldName_, elevation.Get()))
    return S_FALSE;
  *equal = VARIANT_TRUE;
  return S_OK;
}

// Load reads in this same order: base part and version, then the name. A change to what is written
// here needs the matching change there.
HRESULT SystemJunctionSource::Save(IStream* stream, BOOL) {
  if (!stream) return E_POINTER;
  HRESULT hr = SaveBaseAndVersion(stream, kStreamVersion);
  if (SUCCEEDED(hr)) hr = source_detail::WriteOptionalName(stream, elevationFieldName_);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT SystemJunctionSource::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  // Reading works on copies of the current values, which are moved back together after the last
  // read, so a stream that breaks off halfway leaves the object unchanged.
  BasePart base = base_;
  HRESULT hr = ReadBaseAndVersion(stream, kStreamVersion, &base);
  if (FAILED(hr)) return hr;
  String elevation = elevationFieldName_;
  hr = source_detail::ReadOptionalName(stream, &elevation);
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
  // An empty name writes no element at all, and Deserialize must then cope with its absence.
  if (!elevationFieldName_.IsEmpty()) data->AddString(kXmlElevation, elevationFieldName_.c_str());
  return S_OK;
}

HRESULT SystemJunctionSource::Deserialize(IXMLSerializeData* data) {
  if (!data) return E_POINTER;
  BasePart base = base_;
  // Unlike the base part, this starts as null and not from directions_, so what ReadBaseElements
  // leaves here replaces the old directions on success.
  ComPtr<INetworkSourceDirections> directions;
  HRESULT hr = ReadBaseElements(data, &base, directions);
  if (FAILED(hr)) return hr;
  BString elevation;
  hr = ReadOptionalXMLString(data, kXmlElevation, elevation);
  if (FAILED(hr)) return hr;
  // An absent element gives 1, which is S_FALSE and passes the FAILED test, with the local text
  // emptied. Without this check a document lacking the element would wipe the current name.
  if (hr == S_OK) elevationFieldName_ = String(elevation.View());
  base_ = std::move(base);
  directions_ = std::move(directions);
  return S_OK;
}

}  // namespace kalvex
