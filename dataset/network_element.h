// What the three element objects share: identity (a 64-bit EID, -1 while unset), the owning
// Kalvex (not counted: it outlives every element a client holds) with the logical network's
// element and topology faces taken when the network is set or changes, and the cached-attribute
// list with its value cache, which lets an element fetch all listed values in one batch.
#pragma once

#include <vector>

#include "framework/source_interfaces.h"
#include "framework/automation.h"
#include "framework/query_interfaces.h"
#include "platform/com/class_map.h"
#include "platform/com/error_info.h"
#include "platform/core/variant_holder.h"
#include "platform/network/logical_network_faces.h"

namespace kalvex::dataset {

// The low 32 bits of a 64-bit id, and whether the id fits a signed 32-bit value.
inline LONG Low32(LONGLONG value) { return static_cast<LONG>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }
inline bool Fits32(LONGLONG value) { return value >= INT32_MIN && value <= INT32_MAX; }

// A number or boolean that a long holds exactly (booleans as -1 and 0); false for anything else.
bool WholeLong(const VARIANT& value, LONG* out);

// "EID = %I64u" with the id's bits read unsigned.
HRESULT ChainEidError(HRESULT code, REFIID iid, LONGLONG eid);

// Makes an element object of the type through the class map and asks it for I.
template <class I>
HRESULT CreateElement(LONG elementType, I** out) {
  const CLSID* clsid = elementType == 1 ? &CLSID_NetworkJunction
                       : elementType == 2 ? &CLSID_NetworkEdge
                       : elementType == 3 ? &CLSID_NetworkTurn
                                          : nullptr;
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!clsid) return E_INVALIDARG;
  return CreateByClsid(*clsid, out);
}

// The state and the shared operations; the classes add their own fields and faces.
class ElementState {
 public:
  ElementState();
  ~ElementState() = default;

  // Steps 1 and 2 of every fill: a null network is E_POINTER; a new one gives its faces.
  HRESULT SetNetwork(IKalvex* network) {
    if (!network) return E_POINTER;
    return network == network_ ? S_OK : BindNetwork(network);
  }
  // Whether the logical network holds the element (check of the fill operations).
  HRESULT CheckExists(LONGLONG eid, LONG elementType, REFIID setupIid) const;
  // Stores the cached-attribute list and empties the value cache.
  void SetCachedList(IIntegerList* list) {
    if (list != cached_.Get()) cached_ = ComPtr<IIntegerList>(list);
    if (valuesFilled_) ClearValues();
  }
  void DropCachedList() {
    cached_.Reset();
    if (valuesFilled_) ClearValues();
  }

  bool Unset() const { return eid_ == -1; }
  HRESULT UnsetError() const;
  HRESULT GetEid32(LONG* eid) const;
  HRESULT GetOwner(IKalvex** network) const;
  HRESULT QueryIds(LONG elementType, LONG* source, LONGLONG* oid) const;

  // The value of an attribute through the cache when a list is set. batch fills the cache
  // (IKalvexAttributes' batched query); single answers one value. A batch that fails or does not
  // exist is replaced by one single query per listed id, so every value is whole.
  // A turn made from two edges has no EID and skips the unset check (checkUnset false).
  template <class Batch, class Single>
  HRESULT AttributeValue(LONG id, VARIANT* out, bool checkUnset, Batch&& batch, Single&& single) {
    if (!out) return E_POINTER;
    if ((checkUnset && Unset()) || !network_) return UnsetError();
    if (id < 1) return PemmetUtil::ChainError(KX_E_ATTRIBUTE_ID_OUT_OF_RANGE, IID_INetworkElement, nullptr);
    LONG listed = 0;
    if (!cached_ || FAILED(cached_->Count(&listed)) || listed < 1) return single(id, out);
    LONG index = -1;
    for (LONG i = 0; i < listed && index < 0; ++i) {
      LONG value = 0;
      if (SUCCEEDED(cached_->Element(i, &value)) && value == id) index = i;
    }
    if (index < 0) return PemmetUtil::ChainError(KX_E_ATTRIBUTE_ID_OUT_OF_RANGE, IID_INetworkElement, nullptr);
    if (!valuesFilled_) {
      if (HRESULT hr = FillValues(listed, batch, single); FAILED(hr)) return hr;
    }
    if (!exact_[static_cast<size_t>(index)]) return single(id, out);  // not a whole long: ask again
    LONG value = 0;
    if (HRESULT hr = values_->Element(index, &value); FAILED(hr)) return hr;
    VariantClear(out);
    out->vt = VT_I4;
    out->lVal = value;
    return S_OK;
  }

  IKalvex* network_ = nullptr;
  LONGLONG eid_ = -1;
  VARIANT_BOOL supportsTurns_ = 0;
  ComPtr<ILogicalNetworkElements> elements_;
  ComPtr<ILogicalNetworkTurnEdit> topology_;
  ComPtr<IIntegerList> cached_;
  ComPtr<IIntegerList> values_;

 private:
  HRESULT BindNetwork(IKalvex* network);
  void ClearValues();
  template <class Batch, class Single>
  HRESULT FillValues(LONG listed, Batch& batch, Single& single);

  bool valuesFilled_ = false;
  std::vector<bool> exact_;  // per listed id: the cached long is the value itself
};

template <class Batch, class Single>
HRESULT ElementState::FillValues(LONG listed, Batch& batch, Single& single) {
  exact_.assign(static_cast<size_t>(listed), true);
  values_->RemoveAll();
  const HRESULT hr = batch(values_.Get());
  LONG filled = 0;
  values_->Count(&filled);
  if (FAILED(hr) || filled != listed) {
    // No batch, or one that could not keep every value: one query per id, each value kept only
    // when a long holds it exactly.
    values_->RemoveAll();
    for (LONG i = 0; i < listed; ++i) {
      LONG id = 0;
      cached_->Element(i, &id);
      Variant value;
      LONG whole = 0;
      const bool exact = SUCCEEDED(single(id, value.Ptr())) && WholeLong(value.Get(), &whole);
      exact_[static_cast<size_t>(i)] = exact;
      values_->Add(whole);
    }
  }
  valuesFilled_ = true;
  return S_OK;
}

// The faces every element object of a stored element answers alike, from its state and its
// type: identity, element type and owner. A turn made from two edges answers its ids itself.
template <LONG kElementType, class Dual, class... Others>
class NetworkElementObject : public AutomationObjectBase<Dual, Others...> {
 public:
  explicit NetworkElementObject(IUnknown* outer) : AutomationObjectBase<Dual, Others...>(outer) {}

  LONGLONG Eid() const { return state_.eid_; }

  // INetworkElement
  HRESULT get_EID(LONG* eid) override {
    if (!eid) return E_POINTER;
    if (state_.Unset()) return (*eid = -1), state_.UnsetError();
    return state_.GetEid32(eid);
  }
  HRESULT get_ElementType(LONG* type) override {
    if (!type) return E_POINTER;
    *type = kElementType;
    return S_OK;
  }
  // The element's own face
  HRESULT get_SourceID(LONG* sourceId) override {
    if (!sourceId) return E_POINTER;
    return state_.QueryIds(kElementType, sourceId, nullptr);
  }
  HRESULT get_OID(LONG* oid) override {
    if (!oid) return E_POINTER;
    *oid = -1;
    LONGLONG wide = -1;
    if (HRESULT hr = state_.QueryIds(kElementType, nullptr, &wide); FAILED(hr)) return hr;
    *oid = Low32(wide);
    return Fits32(wide) ? S_OK : PemmetUtil::ChainError(KX_E_ID_BEYOND_32_BITS, IID_INetworkElement, nullptr);
  }
  // INetworkElement64
  HRESULT get_EID64(LONGLONG* eid) override {
    if (!eid) return E_POINTER;
    *eid = state_.eid_;
    return S_OK;
  }
  HRESULT get_OID64(LONGLONG* oid) override {
    if (!oid) return E_POINTER;
    return state_.QueryIds(kElementType, nullptr, oid);
  }
  // INetworkElementOwner
  HRESULT get_Network(IKalvex** network) override { return state_.GetOwner(network); }

 protected:
  ElementState state_;
};

}  // namespace kalvex::dataset
