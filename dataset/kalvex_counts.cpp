// Element counts of the logical network; the script evaluator counts elements when it initialises.
#include "dataset/kalvex.h"

#include <limits>

namespace kalvex::dataset {

// A failure before the network is asked leaves -1 in count. Asking for turns where they aren't
// supported is an error here, while the 32-bit overload answers S_FALSE.
HRESULT Kalvex::get_ElementCount(LONG elementType, LONGLONG* count) {
  if (!count) return E_POINTER;
  *count = -1;
  if (elementType == ulvoNETTurn && !supportsTurns_) return KX_E_TURNS_NOT_SUPPORTED;
  HRESULT hr = OpenLogicalNetwork();
  if (FAILED(hr)) return hr;
  ComPtr<ILogicalNetworkClassInfo> info = network_.As<ILogicalNetworkClassInfo>();
  if (!info) return E_NOINTERFACE;
  switch (elementType) {
    case ulvoNETJunction: return info->get_JunctionCount64(count);
    case ulvoNETEdge: return info->get_EdgeCount64(count);
    case ulvoNETTurn: return info->get_TurnCount64(count);
    default: return E_INVALIDARG;
  }
}

HRESULT Kalvex::get_ElementCount(LONG elementType, LONG* count) {
  if (!count) return E_POINTER;
  *count = -1;
  if (elementType == ulvoNETTurn && !supportsTurns_) return S_FALSE;
  LONGLONG wide = -1;
  HRESULT hr = get_ElementCount(elementType, &wide);
  if (FAILED(hr)) return hr;
  // A count that doesn't fit is refused, not cut off: 3,000,000,000 is above 2,147,483,647, so the
  // caller gets the error and count stays -1.
  if (wide > std::numeric_limits<LONG>::max() || wide < std::numeric_limits<LONG>::min())
    return PemmetUtil::ChainError(KX_E_ID_BEYOND_32_BITS, iid_of<IKalvexQuery>(), nullptr);
  *count = static_cast<LONG>(wide);
  return S_OK;
}

// Each edge counts once per direction, so 5 edges give 10, while junctions and turns count once.
// Without turn support the turn count is 0 with S_OK, unlike the -1 of get_ElementCount.
HRESULT Kalvex::get_DirectedElementCount(LONG elementType, LONG* count) {
  if (!count) return E_POINTER;
  *count = 0;
  HRESULT hr = OpenLogicalNetwork();
  if (FAILED(hr)) return hr;
  switch (elementType) {
    case ulvoNETJunction: return network_->get_JunctionCount(count);
    case ulvoNETEdge: {
      LONG edges = 0;
      if (FAILED(hr = network_->get_EdgeCount(&edges))) return hr;
      *count = edges * 2;
      return S_OK;
    }
    case ulvoNETTurn: return supportsTurns_ ? network_->get_TurnCount(count) : S_OK;
    default: return E_INVALIDARG;
  }
}

}  // namespace kalvex::dataset
