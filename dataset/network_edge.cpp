// NetworkEdge.
#include "dataset/network_edge.h"

namespace kalvex::dataset {

// Answers questions about one edge as travelled in one direction, mostly by passing the stored ids
// to the Kalvex or the topology and swapping ends when the edge runs against its digitized
// direction. Init binds the network and then fills the ids, the direction and the cached attribute
// list; until then the EID is -1 and most calls return the unset error. The junction ids may be
// left at -1, and QueryJunctions looks them up on first need. Methods that hand out another
// element fill an object the caller supplies, through its setup interface, and share this edge's
// network and cached list with it.
HRESULT NetworkEdge::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = CLSID_NetworkEdge;
  return S_OK;
}

HRESULT NetworkEdge::Init(VARIANT_BOOL check, IKalvex* network, LONGLONG eid, LONGLONG fromJunction,
                          LONGLONG toJunction, LONG direction, IIntegerList* cachedAttributes) {
  // The network is set first because CheckExists asks elements_, which is taken from it.
  if (HRESULT hr = state_.SetNetwork(network); FAILED(hr)) return hr;
  // The check covers the EID and the direction but not the junction ids. Calls within these
  // classes pass VARIANT_FALSE, as their ids come from an edge already filled or from the
  // topology.
  if (check) {
    if (HRESULT hr = state_.CheckExists(eid, ulvoNETEdge, IID_INetworkEdgeSetup); FAILED(hr)) return hr;
    if (direction != ulvoNEDAlongDigitized && direction != ulvoNEDAgainstDigitized)
      return PemmetUtil::ChainError(KX_E_EDGE_DIRECTION, IID_INetworkEdgeSetup, nullptr);
  }
  Fill(eid, fromJunction, toJunction, direction, cachedAttributes);
  return S_OK;
}

// Ids are cut to their low 32 bits without an error: 4294967301 comes out as 5. Junctions not
// looked up yet come out as -1.
HRESULT NetworkEdge::GetJunctionIDs(LONG* fromJunction, LONG* toJunction) {
  if (!fromJunction || !toJunction) return E_POINTER;
  *fromJunction = Low32(from_);
  *toJunction = Low32(to_);
  return S_OK;
}

// With a cached list, the first call fetches all listed values and later calls read them from the
// cache until the edge is filled again. Whole values from the cache arrive as VT_I4, so a true
// boolean reads -1.
HRESULT NetworkEdge::get_AttributeValue(LONG attributeId, VARIANT* value) {
  return state_.AttributeValue(
      attributeId, value, true,
      [&](IIntegerList* values) {
        return state_.network_->QueryEdgeValues(state_.eid_, direction_, this, state_.cached_.Get(), nullptr, values);
      },
      [&](LONG id, VARIANT* out) {
        return state_.network_->QueryEdgeValue(state_.eid_, direction_, this, id, nullptr, out);
      });
}

// Goes past the cached list, so the attribute needn't be listed and the value is fetched on each
// call.
HRESULT NetworkEdge::get_AttributeValueByName(BSTR name, VARIANT* value) {
  if (!value) return E_POINTER;
  if (state_.Unset()) return state_.UnsetError();
  return state_.network_->QueryEdgeValueByName(state_.eid_, direction_, this, name, value);
}

HRESULT NetworkEdge::get_Direction(LONG* direction) {
  if (!direction) return E_POINTER;
  if (state_.Unset()) return state_.UnsetError();
  *direction = direction_;
  return S_OK;
}

HRESULT NetworkEdge::QueryPositions(double* fromPosition, double* toPosition) {
  if (!fromPosition || !toPosition) return E_POINTER;
  if (state_.Unset()) return state_.UnsetError();
  // The network writes the digitized start first, so swapping the pointers swaps the ends. An edge
  // stored as 0.2 to 0.7 answers from 0.7 and to 0.2 when run against.
  return direction_ == ulvoNEDAlongDigitized ? state_.network_->QueryEdgePositions(state_.eid_, fromPosition, toPosition)
                                             : state_.network_->QueryEdgePositions(state_.eid_, toPosition, fromPosition);
}

HRESULT NetworkEdge::get_PositionAt(double fraction, double* position) {
  if (!position) return E_POINTER;
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(fraction >= 0.0 && fraction <= 1.0)) return E_INVALIDARG;
  // Works in travel direction: from 0.7 to 0.2, a fraction of 0.2 gives 0.7 - 0.5 * 0.2 = 0.6.
  double from = 0, to = 0;
  if (HRESULT hr = QueryPositions(&from, &to); FAILED(hr)) return hr;
  *position = from + (to - from) * fraction;
  return S_OK;
}

HRESULT NetworkEdge::Azimuth(bool atStart, double* azimuth) {
  if (!azimuth) return E_POINTER;
  if (state_.Unset()) return state_.UnsetError();
  if (direction_ == ulvoNEDAlongDigitized)
    return atStart ? state_.network_->QueryEdgeAzimuths(state_.eid_, azimuth, nullptr)
                   : state_.network_->QueryEdgeAzimuths(state_.eid_, nullptr, azimuth);
  double t = 0;
  // Against the digitized direction the start is the digitized end, walked the other way.
  const HRESULT hr = atStart ? state_.network_->QueryEdgeAzimuths(state_.eid_, nullptr, &t)
                             : state_.network_->QueryEdgeAzimuths(state_.eid_, &t, nullptr);
  // The result is written only after success. Turning round adds or takes 180 degrees: 90 becomes
  // 270, and 270 becomes 90.
  if (FAILED(hr)) return hr;
  *azimuth = t > 180.0 ? t - 180.0 : t + 180.0;
  return S_OK;
}

HRESULT NetworkEdge::get_FromAzimuth(double* azimuth) { return Azimuth(true, azimuth); }
HRESULT NetworkEdge::get_ToAzimuth(double* azimuth) { return Azimuth(false, azimuth); }

HRESULT NetworkEdge::get_TurnParticipation(LONG* participation) {
  if (!participation) return E_POINTER;
  *participation = 0;
  if (state_.Unset()) return state_.UnsetError();
  if (!state_.supportsTurns_) return S_OK;
  VARIANT_BOOL first = 0, second = 0;
  // The first flag wins, so an edge with both flags set answers 1.
  if (HRESULT hr = state_.topology_->QueryEdgeTurnFlags(state_.eid_, &first, &second); FAILED(hr)) return hr;
  *participation = first ? 1 : second ? 2 : 0;
  return S_OK;
}

HRESULT NetworkEdge::get_TurnCount(LONG* count) {
  if (!count) return E_POINTER;
  *count = 0;
  if (state_.Unset()) return state_.UnsetError();
  if (!state_.supportsTurns_) return S_OK;
  return state_.topology_->get_EdgeTurnCount(state_.eid_, count);
}

HRESULT NetworkEdge::QueryTurn(LONG index, INetworkTurn* turn) {
  if (!turn) return E_POINTER;
  if (state_.Unset()) return state_.UnsetError();
  // Here a network without turns is an error, while get_TurnCount answers 0 with success; a loop
  // over the count never gets this far.
  if (!state_.supportsTurns_) return PemmetUtil::ChainError(KX_E_TURNS_NOT_SUPPORTED, IID_INetworkEdge, nullptr);
  LONGLONG turnEid = -1;
  LONG position = 0;
  if (HRESULT hr = state_.topology_->QueryEdgeTurn(state_.eid_, index, &turnEid, &position); FAILED(hr)) return hr;
  ComPtr<INetworkTurnSetup> setup = QueryAs<INetworkTurnSetup>(turn);
  if (!setup) return E_NOINTERFACE;
  return setup->Init(VARIANT_FALSE, state_.network_, turnEid, state_.cached_.Get());
}

HRESULT NetworkEdge::QueryReverse(INetworkEdge* edge) {
  if (!edge) return E_INVALIDARG;
  if (state_.Unset()) return state_.UnsetError();
  ComPtr<INetworkEdgeSetup> setup = QueryAs<INetworkEdgeSetup>(edge);
  if (!setup) return E_NOINTERFACE;
  const LONG reversed = direction_ == ulvoNEDAlongDigitized ? ulvoNEDAgainstDigitized : ulvoNEDAlongDigitized;
  // The ids go by value, so an edge can be reversed into itself. Junctions still at -1 stay so and
  // are looked up later.
  return setup->Init(VARIANT_FALSE, state_.network_, state_.eid_, to_, from_, reversed, state_.cached_.Get());
}

HRESULT NetworkEdge::QueryJunctions(INetworkJunction* fromJunction, INetworkJunction* toJunction) {
  if (!fromJunction && !toJunction) return E_POINTER;
  if (state_.Unset()) return state_.UnsetError();
  // The topology answers in digitized order. For an edge digitized from 10 to 20 and run against,
  // from_ becomes 20 and to_ 10, and both are kept for later calls.
  if (from_ == -1 || to_ == -1) {
    LONGLONG start = -1, end = -1;
    if (HRESULT hr = state_.topology_->QueryEdgeJunctions(state_.eid_, &start, &end); FAILED(hr)) return hr;
    const bool along = direction_ == ulvoNEDAlongDigitized;
    from_ = along ? start : end;
    to_ = along ? end : start;
  }
  const std::pair<INetworkJunction*, LONGLONG> ends[] = {{fromJunction, from_}, {toJunction, to_}};
  for (const auto& [junction, eid] : ends) {
    // Either junction may be null when the caller wants only one end.
    if (!junction) continue;
    ComPtr<INetworkJunctionSetup> setup = QueryAs<INetworkJunctionSetup>(junction);
    if (!setup) return E_NOINTERFACE;
    if (HRESULT hr = setup->Init(VARIANT_FALSE, state_.network_, eid, state_.cached_.Get()); FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace kalvex::dataset
