// GPKalvexMembership: name, stream and XML forms, copy and comparison of the membership domain.
#include "definition/gp_kalvex_membership.h"

#include "framework/constants.h"
#include "platform/com/class_map.h"
#include "platform/core/constants.h"

namespace kalvex {
namespace {

// Initialising this constant performs the registration; its value is never read, hence the
// attribute.
[[maybe_unused]] const bool kXmlTypeRegistered =
    RegisterXmlType(xmlnames::KalvexMembership, CLSID_GPKalvexMembership);

constexpr uint16_t kStreamVersion = 1;

}  // namespace

HRESULT GPKalvexMembership::put_KalvexName(BSTR name) {
  kalvexName_ = String(name);
  dirty_ = true;
  return S_OK;
}

// Reads the version, then the name, in the order Save writes them. A failed version read is passed
// on as it is, a failed name read becomes E_FAIL, and the dirty flag drops only after both
// succeed.
HRESULT GPKalvexMembership::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  uint16_t version = 0;
  HRESULT hr = KbStreamReadValue(stream, &version);
  if (FAILED(hr)) return hr;
  if (version > kStreamVersion) return E_FAIL;  // unsigned: every negative version too
  if (FAILED(kalvexName_.Read(stream))) return E_FAIL;
  dirty_ = false;
  return S_OK;
}

HRESULT GPKalvexMembership::Save(IStream* stream, BOOL clearDirty) {
  if (!stream) return E_POINTER;
  HRESULT hr = KbStreamWriteValue(stream, kStreamVersion);
  if (SUCCEEDED(hr)) hr = kalvexName_.Write(stream);
  if (FAILED(hr)) return hr;
  // Reached only after both writes succeeded, so a failed save leaves the object dirty.
  if (clearDirty) dirty_ = false;
  return S_OK;
}

HRESULT GPKalvexMembership::Clone(IClone** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IGPKalvexMembership> copy;
  const HRESULT hr = CreateByClsid(CLSID_GPKalvexMembership, &copy);
  if (FAILED(hr)) return hr;
  // Going through the setter marks the copy dirty, even when this object is clean.
  copy->put_KalvexName(BString(kalvexName_));
  return copy->QueryInterface(out);
}

HRESULT GPKalvexMembership::Assign(IClone* source) {
  if (!source) return E_POINTER;
  const ComPtr<IGPKalvexMembership> other = QueryAs<IGPKalvexMembership>(source);
  if (!other) return E_INVALIDARG;
  BString name;
  const HRESULT hr = other->get_KalvexName(&name);
  if (FAILED(hr)) return hr;
  kalvexName_ = String(name.Get());  // Dirty stays as it was
  return S_OK;
}

// An object without IGPKalvexMembership, or one whose name can't be read, counts as different and
// still gives S_OK; only null arguments fail. Names match regardless of case.
HRESULT GPKalvexMembership::IsEqual(IClone* other, VARIANT_BOOL* equal) {
  if (!other || !equal) return E_POINTER;
  *equal = VARIANT_FALSE;
  const ComPtr<IGPKalvexMembership> membership = QueryAs<IGPKalvexMembership>(other);
  if (!membership) return S_OK;
  BString name;
  if (SUCCEEDED(membership->get_KalvexName(&name)) && SameTextNoCase(kalvexName_, name)) *equal = VARIANT_TRUE;
  return S_OK;
}

HRESULT GPKalvexMembership::IsIdentical(IClone* other, VARIANT_BOOL* identical) {
  return IdentityAnswer(static_cast<IGPKalvexMembership*>(this), other, identical);
}

HRESULT GPKalvexMembership::Serialize(IXMLSerializeData* data) {
  if (!data) return E_POINTER;
  data->put_TypeName(xmlnames::KalvexMembership);
  data->put_TypeNamespaceURI(c_bstr_xml_ns_ulvo);
  data->AddString(xmlnames::KalvexName, kalvexName_);
  return S_OK;
}

HRESULT GPKalvexMembership::Deserialize(IXMLSerializeData* data) {
  if (!data) return E_POINTER;
  // Compared with 0 rather than tested with SUCCEEDED, because the absent result 1 is a success
  // code as an HRESULT and a missing name would pass.
  return ReadRequiredXMLString(data, xmlnames::KalvexName, kalvexName_) == 0 ? S_OK : E_FAIL;
}

HRESULT GPKalvexMembership::ReadRequiredXMLString(IXMLSerializeData* data, const OLECHAR* name, String& target) {
  // Emptied before the lookup, so a failed Deserialize leaves the object with an empty name, not
  // its earlier one.
  target = String();
  LONG index = -1;
  if (data->Find(name, &index) != S_OK) return 1;
  BString text;
  const HRESULT hr = data->GetString(index, &text);
  if (FAILED(hr)) return hr;
  target = String(text.Get());
  return 0;
}

// Depends on the argument alone, not on the object: 2 gives VARIANT_TRUE, 1 and negative values
// give VARIANT_FALSE.
HRESULT GPKalvexMembership::IsAtLeastTwo(LONG value, VARIANT_BOOL* result) {
  if (!result) return E_POINTER;
  *result = value >= 2 ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

}  // namespace kalvex
