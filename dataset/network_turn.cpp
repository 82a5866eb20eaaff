// NetworkTurn.
#include "dataset/network_turn.h"

#include <cmath>

namespace kalvex::dataset {

// Represents a turn either by its EID in the network or by a junction and two edges given
// directly. Both Init paths bind the network first and then fill state_, inNetwork_ and loaded_;
// the edge path also writes data_ at once, while the EID path leaves that to LoadTurnData on the
// first query that needs it. Junction, edges and angle are read from data_, identity and
// attributes through state_. The constructor does not report a failed creation of data_: the null
// pointer surfaces later as E_OUTOFMEMORY.
NetworkTurn::NetworkTurn(IUnknown* outer) : NetworkElementObject(outer) {
  CreateByClsid(kxnet::CLSID_LogicalNetworkTurnData, data_.AddressOf());
}

HRESULT NetworkTurn::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = CLSID_NetworkTurn;
  return S_OK;
}

HRESULT NetworkTurn::Init(VARIANT_BOOL check, IKalvex* network, LONGLONG eid, IIntegerList* cachedAttributes) {
  if (HRESULT hr = state_.SetNetwork(network); FAILED(hr)) return hr;
  if (check)
    if (HRESULT hr = state_.CheckExists(eid, ulvoNETTurn, IID_INetworkTurnSetup); FAILED(hr)) return hr;
  Fill(eid, cachedAttributes);
  return S_OK;
}

HRESULT NetworkTurn::InitFromTurnData(VARIANT_BOOL check, IKalvex* network, LONG inNetwork, LONGLONG turn,
                                      LONGLONG junction, LONGLONG firstEdge, LONG firstDirection,
                                      LONGLONG secondEdge, LONG secondDirection) {
  if (HRESULT hr = state_.SetNetwork(network); FAILED(hr)) return hr;
  // With the check on, inNetwork 0 requires turn to be -1, and 1 requires an EID that exists;
  // another value is refused. With it off, the values are stored as given.
  if (check) {
    if (inNetwork == 0) {
      if (turn != -1) return E_INVALIDARG;
    } else if (inNetwork == 1) {
      if (HRESULT hr = state_.CheckExists(turn, ulvoNETTurn, IID_INetworkTurnSetup); FAILED(hr)) return hr;
    } else {
      return PemmetUtil::ChainError(KX_E_TURN_IN_NETWORK_VALUE, IID_INetworkTurnSetup, nullptr);
    }
  }
  return FillFromEdges(inNetwork, turn, junction, firstEdge, firstDirection, secondEdge, secondDirection);
}

HRESULT NetworkTurn::FillFromEdges(LONG inNetwork, LONGLONG turn, LONGLONG junction, LONGLONG firstEdge,
                                   LONG firstDirection, LONGLONG secondEdge, LONG secondDirection) {
  state_.eid_ = turn;
  inNetwork_ = inNetwork;
  // Cleared before SetTurn, so that after a failure the previous turn's junction and edges are not
  // taken for this one's.
  loaded_ = false;
  if (!data_) return E_OUTOFMEMORY;
  // Any direction other than against counts as along.
  auto against = [](LONG direction) { return direction == ulvoNEDAgainstDigitized ? VARIANT_TRUE : VARIANT_FALSE; };
  if (HRESULT hr = data_->SetTurn(junction, firstEdge, against(firstDirection), secondEdge, against(secondDirection));
      FAILED(hr))
    return hr;
  loaded_ = true;
  state_.DropCachedList();
  return S_OK;
}

HRESULT NetworkTurn::LoadTurnData() {
  // A turn made from edges returns here, before the EID test, so it can answer without having one.
  // Fill clears loaded_, which makes a reused object read its new turn.
  if (loaded_) return S_OK;
  if (state_.Unset()) return state_.UnsetError();
  if (!data_) return E_OUTOFMEMORY;
  if (HRESULT hr = state_.topology_->QueryTurnData(state_.eid_, data_.Get()); FAILED(hr)) return hr;
  loaded_ = true;
  return S_OK;
}

HRESULT NetworkTurn::get_EID(LONG* eid) {
  if (!eid) return E_POINTER;
  *eid = Low32(state_.eid_);
  return S_OK;
}

HRESULT NetworkTurn::get_OID64(LONGLONG* oid) {
  if (!oid) return E_POINTER;
  *oid = -1;
  // A turn the network does not store has no object ID: the caller gets -1 and S_OK, not an error.
  // get_OID and get_SourceID do the same.
  if (inNetwork_ != 1) return S_OK;
  return state_.QueryIds(ulvoNETTurn, nullptr, oid);
}

HRESULT NetworkTurn::get_OID(LONG* oid) {
  if (!oid) return E_POINTER;
  *oid = -1;
  if (inNetwork_ != 1) return S_OK;
  LONGLONG wide = -1;
  if (HRESULT hr = get_OID64(&wide); FAILED(hr)) return hr;
  *oid = Low32(wide);
  return S_OK;
}

HRESULT NetworkTurn::get_SourceID(LONG* sourceId) {
  if (!sourceId) return E_POINTER;
  if (inNetwork_ != 1) return (*sourceId = -1), S_OK;
  return state_.QueryIds(ulvoNETTurn, sourceId, nullptr);
}

HRESULT NetworkTurn::get_HasElementID(LONG* hasElementId) {
  if (!hasElementId) return E_POINTER;
  *hasElementId = inNetwork_;
  return S_OK;
}

HRESULT NetworkTurn::get_AttributeValue(LONG attributeId, VARIANT* value) {
  return state_.AttributeValue(
      attributeId, value, inNetwork_ == 1,
      [&](IIntegerList* values) {
        return state_.network_->QueryTurnValues(state_.eid_, this, state_.cached_.Get(), nullptr, values);
      },
      [&](LONG id, VARIANT* out) { return state_.network_->QueryTurnValue(state_.eid_, this, id, nullptr, out); });
}

HRESULT NetworkTurn::get_AttributeValueByName(BSTR name, VARIANT* value) {
  if (!value) return E_POINTER;
  // The EID is demanded of a stored turn only, but the call below needs a bound network in both
  // cases.
  if (UnsetInNetwork() || !state_.network_) return state_.UnsetError();
  return state_.network_->QueryTurnValueByName(state_.eid_, this, name, value);
}

HRESULT NetworkTurn::QueryAtJunction(INetworkJunction* junction) {
  if (!junction) return E_POINTER;
  if (HRESULT hr = LoadTurnData(); FAILED(hr)) return hr;
  LONGLONG at = -1;
  if (HRESULT hr = data_->get_Junction(&at); FAILED(hr)) return hr;
  ComPtr<INetworkJunctionSetup> setup = QueryAs<INetworkJunctionSetup>(junction);
  if (!setup) return E_NOINTERFACE;
  // The existence check is skipped for a junction that the turn data itself names.
  return setup->Init(VARIANT_FALSE, state_.network_, at, state_.cached_.Get());
}

HRESULT NetworkTurn::get_EdgeCount(LONG* count) {
  if (!count) return E_POINTER;
  if (HRESULT hr = LoadTurnData(); FAILED(hr)) return hr;
  return data_->get_EdgeCount(count);
}

HRESULT NetworkTurn::QueryEdge(LONG index, INetworkEdge* edge) {
  if (!edge) return E_POINTER;
  if (HRESULT hr = LoadTurnData(); FAILED(hr)) return hr;
  LONGLONG edgeEid = -1;
  VARIANT_BOOL against = 0;
  if (HRESULT hr = data_->QueryEdge(index, &edgeEid, &against); FAILED(hr)) return hr;
  ComPtr<INetworkEdgeSetup> setup = QueryAs<INetworkEdgeSetup>(edge);
  if (!setup) return E_NOINTERFACE;
  return setup->Init(VARIANT_FALSE, state_.network_, edgeEid, -1, -1,
                     against ? ulvoNEDAgainstDigitized : ulvoNEDAlongDigitized, state_.cached_.Get());
}

// The angle is the change of heading from the end of the first edge to the start of the last,
// brought into the range from 0 up to but not including 360. Leaving at 90 and entering at 0 gives
// fmod(0 - 90 + 720, 360) = 270; equal headings give 0, straight on.
HRESULT NetworkTurn::get_Angle(double* angle) {
  if (!angle) return E_POINTER;
  *angle = 0.0;
  if (HRESULT hr = LoadTurnData(); FAILED(hr)) return hr;
  LONG n = 0;
  if (HRESULT hr = data_->get_EdgeCount(&n); FAILED(hr)) return hr;
  // The last edge is read at n - 1, so an empty turn must stop here.
  if (n < 1) return E_UNEXPECTED;
  LONGLONG first = -1, last = -1;
  VARIANT_BOOL firstAgainst = 0, lastAgainst = 0;
  if (HRESULT hr = data_->QueryEdge(0, &first, &firstAgainst); FAILED(hr)) return hr;
  if (HRESULT hr = data_->QueryEdge(n - 1, &last, &lastAgainst); FAILED(hr)) return hr;
  double start = 0, end = 0;
  // Leaving the first edge and entering the last, each in the direction the turn walks it.
  if (HRESULT hr = state_.network_->QueryEdgeAzimuths(first, &start, &end); FAILED(hr)) return hr;
  // Walked against its digitized direction, the first edge is left at its start, heading the
  // opposite way: a start azimuth of 30 becomes 210.
  const double a = firstAgainst ? start + 180.0 : end;
  if (HRESULT hr = state_.network_->QueryEdgeAzimuths(last, &start, &end); FAILED(hr)) return hr;
  // The last edge walked backwards is entered at its end, again turned by 180. With azimuths from
  // 0 to 360, b - a can fall to -540, which is why 720 is added below: adding 360 could leave fmod
  // a negative operand.
  const double b = lastAgainst ? end + 180.0 : start;
  *angle = std::fmod(b - a + 720.0, 360.0);
  return S_OK;
}

}  // namespace kalvex::dataset
