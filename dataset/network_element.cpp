// The element objects' shared state and operations.
#include "dataset/network_element.h"

#include <cmath>
#include <cstdio>
#include <cwchar>

namespace kalvex::dataset {

// Holds the work that element objects share: binding a network, checking and reading ids, and
// telling errors. WholeLong decides whether a value can live in the cache of longs or must be
// queried again. BindNetwork has to succeed before CheckExists or QueryIds, since both call
// through elements_.
bool WholeLong(const VARIANT& value, LONG* out) {
  switch (value.vt) {
    case VT_I4:
    case VT_INT:
      *out = value.lVal;
      return true;
    case VT_I2:
      *out = value.iVal;
      return true;
    case VT_UI1:
      *out = value.bVal;
      return true;
    case VT_BOOL:
      *out = value.boolVal ? -1 : 0;
      return true;
    case VT_R4:
    case VT_R8: {
      const double d = value.vt == VT_R4 ? value.fltVal : value.dblVal;
      // The range test comes before the cast, which is undefined for a double outside a long. 3.0
      // passes; 2.5, NaN and 2147483648.0 don't.
      if (!std::isfinite(d) || d != std::trunc(d) || d < -2147483648.0 || d > 2147483647.0) return false;
      *out = static_cast<LONG>(d);
      return true;
    }
    default:
      return false;
  }
}

HRESULT ChainEidError(HRESULT code, REFIID iid, LONGLONG eid) {
  wchar_t text[48];
  std::swprintf(text, 48, L"EID = %llu", static_cast<unsigned long long>(eid));
  return PemmetUtil::ChainError(code, iid, text);
}

ElementState::ElementState() {
  // A list that cannot be made leaves the cache unusable; the element then asks value by value.
  CreateByClsid(CLSID_IntegerList, values_.AddressOf());
}

HRESULT ElementState::BindNetwork(IKalvex* network) {
  ComPtr<IKalvexLogicalNetwork> access = QueryAs<IKalvexLogicalNetwork>(network);
  if (!access) return E_NOINTERFACE;
  ComPtr<ILogicalNetworkHandle> handle;
  if (HRESULT hr = access->get_LogicalNetwork(handle.AddressOf()); FAILED(hr)) return hr;
  ComPtr<ILogicalNetworkElements> elements = QueryAs<ILogicalNetworkElements>(handle.Get());
  ComPtr<ILogicalNetworkTurnEdit> topology = QueryAs<ILogicalNetworkTurnEdit>(handle.Get());
  // Everything is gathered in locals and stored only once nothing can fail, so a failed bind keeps
  // the earlier network and its interfaces together.
  if (!elements || !topology) return E_NOINTERFACE;
  VARIANT_BOOL turns = 0;
  if (HRESULT hr = network->get_SupportsTurns(&turns); FAILED(hr)) return hr;
  // The pointer is kept without AddRef, so the network must outlive this state.
  network_ = network;
  elements_ = std::move(elements);
  topology_ = std::move(topology);
  supportsTurns_ = turns;
  return S_OK;
}

HRESULT ElementState::CheckExists(LONGLONG eid, LONG elementType, REFIID setupIid) const {
  VARIANT_BOOL has = 0;
  if (HRESULT hr = elements_->HasElement(eid, elementType, &has); FAILED(hr)) return hr;
  return has ? S_OK : ChainEidError(KX_E_NO_SUCH_ELEMENT, setupIid, eid);
}

void ElementState::ClearValues() {
  if (values_) values_->RemoveAll();
  // exact_ may keep old entries, as FillValues assigns it anew before it is read.
  valuesFilled_ = false;
}

HRESULT ElementState::UnsetError() const {
  return PemmetUtil::ChainError(KX_E_ELEMENT_UNSET, IID_INetworkElement, nullptr);
}

HRESULT ElementState::GetEid32(LONG* eid) const {
  if (!eid) return E_POINTER;
  *eid = Low32(eid_);
  // The low 32 bits are written even when the error is returned.
  return Fits32(eid_) ? S_OK : PemmetUtil::ChainError(KX_E_ID_BEYOND_32_BITS, IID_INetworkElement, nullptr);
}

HRESULT ElementState::GetOwner(IKalvex** network) const {
  if (!network) return E_POINTER;
  *network = network_;
  // The caller gets a counted reference, though the state holds none itself.
  if (network_) network_->AddRef();
  return S_OK;
}

HRESULT ElementState::QueryIds(LONG elementType, LONG* source, LONGLONG* oid) const {
  if (Unset()) return UnsetError();
  LONG sourceId = -1, sub = 0;
  LONGLONG objectId = -1;
  // Results go through locals, so either output may be null.
  const HRESULT hr = elements_->QueryIDs(eid_, elementType, &sourceId, &objectId, &sub);
  if (source) *source = sourceId;
  if (oid) *oid = objectId;
  return hr;
}

}  // namespace kalvex::dataset
