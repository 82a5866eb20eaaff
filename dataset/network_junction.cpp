// NetworkJunction.
#include "dataset/network_junction.h"

#include <cmath>
#include <cstring>

#include "platform/gis/geodatabase.h"

namespace kalvex::dataset {

// Answers questions about one junction: its attribute values, its point, and the edges and turns
// that meet there. Init binds a network, checks the EID on request and fills the shared state_,
// from which the queries then work; while state_ is unset, the count and Query methods return its
// error. A neighbouring edge or turn is looked up in the topology by index and set up in the
// caller's own object, with the same network and cached attribute list. The coordinate test copies
// the bits out because the marker is a tiny nonzero number that must match exactly.
bool IsMissingCoordinate(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return std::isnan(value) || bits == 1;
}

HRESULT NetworkJunction::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = CLSID_NetworkJunction;
  return S_OK;
}

HRESULT NetworkJunction::SetNetwork(IKalvex* network) {
  if (!network) return E_POINTER;
  // Binding the same network again keeps the spatial reference already read.
  if (network == state_.network_) return S_OK;
  if (HRESULT hr = state_.SetNetwork(network); FAILED(hr)) return hr;
  // Points handed out carry the Kalvex's spatial reference.
  spatialReference_.Reset();
  // A network that is no IGeoDataset leaves the reference null, and QueryPoint then passes null
  // on.
  if (ComPtr<IGeoDataset> geo = QueryAs<IGeoDataset>(network))
    if (HRESULT hr = geo->get_SpatialReference(spatialReference_.AddressOf()); FAILED(hr)) return hr;
  return S_OK;
}

HRESULT NetworkJunction::Init(VARIANT_BOOL check, IKalvex* network, LONGLONG eid, IIntegerList* cachedAttributes) {
  if (HRESULT hr = SetNetwork(network); FAILED(hr)) return hr;
  // The check needs the bound network, and the new EID is stored only once it has passed.
  if (check)
    if (HRESULT hr = state_.CheckExists(eid, ulvoNETJunction, IID_INetworkJunctionSetup); FAILED(hr)) return hr;
  Fill(eid, cachedAttributes);
  return S_OK;
}

HRESULT NetworkJunction::get_AttributeValue(LONG attributeId, VARIANT* value) {
  return state_.AttributeValue(
      attributeId, value, true,
      [&](IIntegerList* values) {
        return state_.network_->QueryJunctionValues(state_.eid_, this, state_.cached_.Get(), nullptr, values);
      },
      [&](LONG id, VARIANT* out) { return state_.network_->QueryJunctionValue(state_.eid_, this, id, nullptr, out); });
}

HRESULT NetworkJunction::get_AttributeValueByName(BSTR name, VARIANT* value) {
  if (!value) return E_POINTER;
  if (state_.Unset()) return state_.UnsetError();
  return state_.network_->QueryJunctionValueByName(state_.eid_, this, name, value);
}

HRESULT NetworkJunction::get_EdgeCount(LONG* count) {
  if (!count) return E_POINTER;
  *count = -1;
  if (state_.Unset()) return state_.UnsetError();
  return state_.topology_->get_JunctionEdgeCount(state_.eid_, count);
}

HRESULT NetworkJunction::get_TurnCount(LONG* count) {
  if (!count) return E_POINTER;
  *count = 0;
  if (state_.Unset()) return state_.UnsetError();
  // Without turn support the count is 0 and a success, whereas QueryTurn reports the same case as
  // an error.
  if (!state_.supportsTurns_) return S_OK;
  return state_.topology_->get_JunctionTurnCount(state_.eid_, count);
}

HRESULT NetworkJunction::QueryEdge(LONG index, VARIANT_BOOL orientation, INetworkEdge* edge) {
  if (!edge) return E_POINTER;
  if (state_.Unset()) return state_.UnsetError();
  LONGLONG edgeEid = -1;
  VARIANT_BOOL endsHere = 0;
  if (HRESULT hr = state_.topology_->QueryJunctionEdge(state_.eid_, index, &edgeEid, &endsHere); FAILED(hr)) return hr;
  ComPtr<INetworkEdgeSetup> setup = QueryAs<INetworkEdgeSetup>(edge);
  if (!setup) return E_NOINTERFACE;
  // True orientation walks the edge away from the junction, false towards it. An edge that ends
  // here (endsHere true) is therefore left against its digitized direction, and one that starts
  // here along it. The two flags are compared by value, so orientation must be VARIANT_TRUE or
  // VARIANT_FALSE.
  const LONG direction = orientation == endsHere ? ulvoNEDAgainstDigitized : ulvoNEDAlongDigitized;
  // The EID has just come from the topology, so the edge is told to skip its existence check.
  return setup->Init(VARIANT_FALSE, state_.network_, edgeEid, -1, -1, direction, state_.cached_.Get());
}

HRESULT NetworkJunction::QueryTurn(LONG index, INetworkTurn* turn) {
  if (!turn) return E_POINTER;
  if (state_.Unset()) return state_.UnsetError();
  if (!state_.supportsTurns_) return PemmetUtil::ChainError(KX_E_TURNS_NOT_SUPPORTED, IID_INetworkJunction, nullptr);
  LONGLONG turnEid = -1;
  if (HRESULT hr = state_.topology_->QueryJunctionTurn(state_.eid_, index, &turnEid); FAILED(hr)) return hr;
  ComPtr<INetworkTurnSetup> setup = QueryAs<INetworkTurnSetup>(turn);
  if (!setup) return E_NOINTERFACE;
  return setup->Init(VARIANT_FALSE, state_.network_, turnEid, state_.cached_.Get());
}

HRESULT NetworkJunction::QueryPoint(IPointShape* point) {
  if (!point) return E_POINTER;
  if (state_.Unset()) return state_.UnsetError();
  ComPtr<IGeometry> geometry = QueryAs<IGeometry>(point);
  if (!geometry) return E_NOINTERFACE;
  // Set before the coordinates are read, so that a point that ends up empty has been given the
  // reference too.
  if (HRESULT hr = geometry->putref_SpatialReference(spatialReference_.Get()); FAILED(hr)) return hr;
  double x = 0, y = 0;
  if (HRESULT hr = state_.network_->QueryJunctionXY(state_.eid_, &x, &y); FAILED(hr)) return hr;
  // A junction built without a point holds the engine's empty coordinate; NaN means the same.
  if (IsMissingCoordinate(x)) return geometry->SetEmpty();
  return point->PutCoords(x, y);
}

}  // namespace kalvex::dataset
