// Attribute descriptions, element descriptors, turn data and element enumerators, and the
// registration of the creatable ones in the class map.
#include "platform/network/host_objects.h"

#include <limits>

#include "platform/com/class_map.h"
#include "platform/core/host_object.h"

namespace kxnet {

namespace {

using kbcore::CreateHostObject;

// The comma expression runs the registration while this constant is initialised, so the classes
// are added without an explicit call.
[[maybe_unused]] const bool kRegistered = (RegisterNetworkClasses(), true);

}  // namespace

void RegisterNetworkClasses() {
  classmap::AddClass(CLSID_LogicalNetworkAttributeDescription, &CreateHostObject<AttributeDescription>);
  classmap::AddClass(CLSID_ElementDescriptor, &CreateHostObject<ElementDescriptor>);
  classmap::AddClass(CLSID_LogicalNetworkTurnData, &CreateHostObject<TurnDataObject>);
}

// ---- attribute description ----

HRESULT AttributeDescription::get_ID(LONG* out) { return ValueOut(out, id); }
HRESULT AttributeDescription::get_Name(BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringView(name);
  return *out ? S_OK : E_OUTOFMEMORY;
}
HRESULT AttributeDescription::get_ValueType(LONG* out) { return ValueOut(out, valueType); }
HRESULT AttributeDescription::get_ElementTypes(LONG* out) { return ValueOut(out, elementTypes); }
HRESULT AttributeDescription::put_Name(BSTR value) {
  name = std::wstring(BstrView(value));
  return S_OK;
}
HRESULT AttributeDescription::put_ValueType(LONG value) {
  // A width of zero marks a value type that cannot be stored; the earlier type then stays in
  // place.
  if (ValueWidth(value) == 0) return E_INVALIDARG;
  valueType = value;
  return S_OK;
}
HRESULT AttributeDescription::put_ElementTypes(LONG value) {
  // At least one of the three element bits must be set and no other bit may be, so combinations
  // such as junction with edge pass.
  if (value == 0 || (value & ~(kMaskJunction | kMaskEdge | kMaskTurn)) != 0) return E_INVALIDARG;
  elementTypes = value;
  return S_OK;
}
HRESULT AttributeDescription::put_ID(LONG value) {
  id = value;
  return S_OK;
}

// ---- element descriptor ----

HRESULT ElementDescriptor::get_ElementType(LONG* out) { return ValueOut(out, type); }
HRESULT ElementDescriptor::get_SourceID(LONG* out) { return ValueOut(out, source); }
HRESULT ElementDescriptor::get_OID(LONG* out) {
  if (!out) return E_POINTER;
  // The cut value is written even when E_FAIL comes back: an oid of 4294967297 gives 1 with
  // E_FAIL. Callers with large ids need get_OID64.
  return NarrowOut(oid, out);
}
HRESULT ElementDescriptor::get_SubID(LONG* out) {
  if (!out) return E_POINTER;
  return NarrowOut(sub, out);
}
HRESULT ElementDescriptor::get_OID64(LONGLONG* out) { return ValueOut(out, oid); }
HRESULT ElementDescriptor::get_SubID64(LONGLONG* out) { return ValueOut(out, sub); }
HRESULT ElementDescriptor::put_ElementType(LONG v) {
  if (v < kJunction || v > kTurn) return E_INVALIDARG;
  type = v;
  return S_OK;
}
HRESULT ElementDescriptor::put_SourceID(LONG v) {
  source = v;
  return S_OK;
}
HRESULT ElementDescriptor::put_OID(LONG v) {
  // Widening keeps the sign, so -1 is stored as a 64-bit -1.
  oid = v;
  return S_OK;
}
HRESULT ElementDescriptor::put_OID64(LONGLONG v) {
  oid = v;
  return S_OK;
}
HRESULT ElementDescriptor::put_SubID(LONG v) {
  sub = v;
  return S_OK;
}
HRESULT ElementDescriptor::put_SubID64(LONGLONG v) {
  sub = v;
  return S_OK;
}

// Reads any object that answers a descriptor interface, not just ElementDescriptor. The 64-bit
// face is tried first because the 32-bit getters can fail on ids beyond a LONG. The contents of
// ids count only after S_OK, as the object and sub ids are written before the type is compared.
HRESULT ReadDescriptor(IUnknown* descriptor, LONG expectedType, ElementIds* ids) {
  if (!descriptor || !ids) return E_POINTER;
  LONG type = 0, source = 0;
  if (auto d64 = QueryAs<IElementDescriptor64>(descriptor)) {
    LONGLONG oid = 0, sub = 0;
    // Building the list makes all four calls in order; the loop then returns the first failure
    // among them, before ids is touched.
    for (HRESULT hr :
         {d64->get_ElementType(&type), d64->get_SourceID(&source), d64->get_OID64(&oid), d64->get_SubID64(&sub)})
      if (FAILED(hr)) return hr;
    ids->objectId = oid;
    ids->subId = sub;
  } else if (auto d32 = QueryAs<IElementDescriptor>(descriptor)) {
    LONG oid = 0, sub = 0;
    for (HRESULT hr :
         {d32->get_ElementType(&type), d32->get_SourceID(&source), d32->get_OID(&oid), d32->get_SubID(&sub)})
      if (FAILED(hr)) return hr;
    ids->objectId = oid;
    ids->subId = sub;
  } else {
    return E_NOINTERFACE;
  }
  if (type != expectedType) return E_INVALIDARG;
  ids->sourceId = source;
  ids->reserved = 0;
  return S_OK;
}

// ---- turn data ----

HRESULT TurnDataObject::get_Junction(LONGLONG* out) { return ValueOut(out, junction_); }
HRESULT TurnDataObject::get_EdgeCount(LONG* out) { return ValueOut(out, edges_.size()); }
HRESULT TurnDataObject::QueryEdge(LONG index, LONGLONG* edge, VARIANT_BOOL* against) {
  if (!edge || !against) return E_POINTER;
  // The negative test must come first: cast to size_t, -1 would turn into a huge index.
  if (index < 0 || static_cast<size_t>(index) >= edges_.size()) return E_INVALIDARG;
  *edge = edges_[index].edge;
  *against = edges_[index].against ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}
HRESULT TurnDataObject::SetTurn(LONGLONG junction, LONGLONG firstEdge, VARIANT_BOOL firstAgainst, LONGLONG secondEdge,
                                VARIANT_BOOL secondAgainst) {
  junction_ = junction;
  // Replaces whatever edges were held with exactly two, in travel order as passed. Any non-zero
  // flag counts as against, not just VARIANT_TRUE.
  edges_ = {{firstEdge, firstAgainst != 0}, {secondEdge, secondAgainst != 0}};
  return S_OK;
}
HRESULT TurnDataObject::SetEdges(LONGLONG junction, LONG count, const LONGLONG* edges, const VARIANT_BOOL* against) {
  // Null arrays are accepted when count is 0, which leaves a turn without edges. The test precedes
  // any change, so a refused call keeps the earlier turn.
  if (count < 0 || (count > 0 && (!edges || !against))) return E_INVALIDARG;
  junction_ = junction;
  edges_.clear();
  for (LONG k = 0; k < count; ++k) edges_.push_back({edges[k], against[k] != 0});
  return S_OK;
}

// ---- enumerators ----

HRESULT EidEnumerator::Reset() {
  position_ = 0;
  return S_OK;
}
// In range mode no list is read: the ids are position plus one, so a count of 3 yields 1, 2, 3.
// Otherwise they come from eids_, which must hold at least count_ entries.
HRESULT EidEnumerator::Next(LONGLONG* eid) {
  if (!eid) return E_POINTER;
  // The position stays put at the end, so further calls keep giving -1 and S_FALSE until Reset.
  if (position_ >= count_) {
    *eid = -1;
    return S_FALSE;
  }
  *eid = range_ ? position_ + 1 : eids_[static_cast<size_t>(position_)];
  ++position_;
  return S_OK;
}
HRESULT EidEnumerator::Next(LONG* eid) {
  if (!eid) return E_POINTER;
  LONGLONG wide = -1;
  // The pointer type selects the 64-bit overload, which does the stepping; both overloads
  // therefore share one position and can be mixed.
  const HRESULT hr = Next(&wide);
  *eid = static_cast<LONG>(wide);
  // An id too large for a LONG has already been stepped over, so the next call moves on to the
  // following one. At the end, -1 passes through with S_FALSE.
  if (hr == S_OK && wide > std::numeric_limits<LONG>::max()) return E_FAIL;
  return hr;
}
HRESULT EidEnumerator::get_Count(LONG* count) {
  if (!count) return E_POINTER;
  return NarrowOut(count_, count);  // never below zero
}

HRESULT FeatureElementEnumerator::Reset() {
  position_ = 0;
  return S_OK;
}
HRESULT FeatureElementEnumerator::Next(LONGLONG* oid, LONG* elementType, LONGLONG* eid) {
  if (!oid || !elementType || !eid) return E_POINTER;
  // Unlike EidEnumerator, the end leaves the out values untouched, so callers must test for
  // S_FALSE before reading them.
  if (position_ >= items_.size()) return S_FALSE;
  const auto& item = items_[position_++];
  *oid = item.objectId;
  *elementType = item.type;
  *eid = item.eid;
  return S_OK;
}
HRESULT FeatureElementEnumerator::get_Count(LONG* count) { return ValueOut(count, items_.size()); }

}  // namespace kxnet
