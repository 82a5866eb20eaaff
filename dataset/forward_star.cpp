// ForwardStar: the host's adjacency of a junction, filtered by the traversal settings.
#include "dataset/forward_star.h"

#include <cmath>
#include <string>

#include "dataset/element_enumerators.h"

namespace kalvex::dataset {

namespace {

// A restriction value blocks when it is true or non-zero as its own type says; an empty value
// (no assignment) does not block.
bool NumberSet(const VARIANT& value) {
  // Each type is read through its own union member; another member would interpret unrelated
  // bytes. A type not listed, such as a string, does not block.
  switch (value.vt) {
    case VT_BOOL:
      return value.boolVal != 0;
    case VT_I2:
      return value.iVal != 0;
    case VT_I4:
    case VT_INT:
      return value.lVal != 0;
    case VT_UI1:
      return value.bVal != 0;
    case VT_R4:
      return value.fltVal != 0;
    case VT_R8:
      return value.dblVal != 0;
    default:
      return false;
  }
}

inline bool RestrictionSet(const VARIANT& value) {
  if (value.vt == VT_BOOL) return value.boolVal != 0;  // the usual type, answered in line
  return value.vt != VT_EMPTY && NumberSet(value);
}

// The rank a hierarchy value stands for, by its own type; false for an empty or other value.
bool HierarchyRank(const VARIANT& value, double* rank) {
  // The rank only counts when true is returned. Booleans rank as -1 or 0, the numbers VARIANT_BOOL
  // uses, so under a maximum of 0 or more they do not block.
  switch (value.vt) {
    case VT_I2:
      return (*rank = value.iVal), true;
    case VT_I4:
    case VT_INT:
      return (*rank = value.lVal), true;
    case VT_UI1:
      return (*rank = value.bVal), true;
    case VT_R4:
      return (*rank = value.fltVal), !std::isnan(value.fltVal);
    case VT_R8:
      return (*rank = value.dblVal), !std::isnan(value.dblVal);
    case VT_BOOL:
      return (*rank = value.boolVal ? -1 : 0), true;
    default:
      return false;
  }
}

// Bitmaps are made only when barriers are first set, so a null one means no barrier of that kind.
bool BitSet(const std::unique_ptr<DR::Bitmap>& bitmap, LONGLONG eid) {
  return bitmap && bitmap->Test(static_cast<uint32_t>(Low32(eid)));  // Test ignores bits beyond the map
}

}  // namespace

HRESULT CreateForwardStar(IKalvex* network, bool implicitTurns, IForwardStar** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ForwardStar* star = new (std::nothrow) ForwardStar(nullptr);
  if (!star) return E_OUTOFMEMORY;
  if (HRESULT hr = star->Initialize(network, implicitTurns); FAILED(hr)) {
    delete star;
    return hr;
  }
  *out = star;  // the construction reference
  return S_OK;
}

// Failures stay behind as null members and are reported by Initialize. The dynamic_cast results
// are null when the element is of another class; the Fill helpers then go through the setup
// interfaces instead of the direct calls.
ForwardStar::ForwardStar(IUnknown* outer) : ComObject(outer) {
  CreateByClsid(CLSID_IntegerList, cached_.AddressOf());
  if (SUCCEEDED(CreateElement(ulvoNETEdge, edge_.AddressOf()))) {
    edgeSetup_ = QueryAs<INetworkEdgeSetup>(edge_.Get());
    ownEdge_ = dynamic_cast<NetworkEdge*>(edge_.Get());
  }
  if (SUCCEEDED(CreateElement(ulvoNETJunction, junction_.AddressOf()))) {
    junctionSetup_ = QueryAs<INetworkJunctionSetup>(junction_.Get());
    ownJunction_ = dynamic_cast<NetworkJunction*>(junction_.Get());
  }
  if (SUCCEEDED(CreateElement(ulvoNETTurn, turn_.AddressOf()))) {
    turnSetup_ = QueryAs<INetworkTurnSetup>(turn_.Get());
    ownTurn_ = dynamic_cast<NetworkTurn*>(turn_.Get());
  }
}

ForwardStar::~ForwardStar() = default;

// Binds the star to one network: reads whether it supports turns, gets the host's forward star
// through the logical network, then binds the scratch elements. host_ is set along the way, and
// QueryAdjacencies refuses to run without it.
HRESULT ForwardStar::Initialize(IKalvex* network, bool implicitTurns) {
  if (!network) return E_POINTER;
  network_ = network;
  implicitTurns_ = implicitTurns;
  VARIANT_BOOL turns = 0;
  if (HRESULT hr = network->get_SupportsTurns(&turns); FAILED(hr)) return hr;
  turnsAware_ = turns != 0;
  ComPtr<IKalvexLogicalNetwork> access = QueryAs<IKalvexLogicalNetwork>(network);
  if (!access) return E_NOINTERFACE;
  ComPtr<ILogicalNetworkHandle> logical;
  if (HRESULT hr = access->get_LogicalNetwork(logical.AddressOf()); FAILED(hr)) return hr;
  ComPtr<ILogicalNetworkClassInfo> info = QueryAs<ILogicalNetworkClassInfo>(logical.Get());
  if (!info) return E_NOINTERFACE;
  ComPtr<IUnknown> made;
  if (HRESULT hr = info->CreateForwardStar(0, 0, 0, 0, 0, made.AddressOf()); FAILED(hr)) return hr;
  host_ = QueryAs<ILogicalNetworkForwardStar>(made.Get());
  if (!host_) return E_NOINTERFACE;
  if (!edge_ || !junction_ || !turn_ || !edgeSetup_ || !junctionSetup_ || !turnSetup_ || !cached_)
    return E_OUTOFMEMORY;
  // The element objects bind to the network once, not at every adjacency.
  if (ownEdge_)
    if (HRESULT hr = ownEdge_->SetNetwork(network); FAILED(hr)) return hr;
  if (ownJunction_)
    if (HRESULT hr = ownJunction_->SetNetwork(network); FAILED(hr)) return hr;
  if (ownTurn_)
    if (HRESULT hr = ownTurn_->SetNetwork(network); FAILED(hr)) return hr;
  return S_OK;
}

// ---- the blocked tests ----

template <class Single>
HRESULT ForwardStar::ValuesBlock(bool hierarchy, Single&& single, VARIANT_BOOL* blocked) {
  // The shared test for all three element types: single fetches one attribute value into value_,
  // and the first restriction that is set ends the test. blocked is only raised here, so callers
  // must clear it first.
  for (LONG id : restrictionIds_) {
    if (HRESULT hr = single(id, Scratch()); FAILED(hr)) return hr;
    if (RestrictionSet(value_.Get())) return (*blocked = VARIANT_TRUE), S_OK;
  }
  // The hierarchy comes last, and only for junctions and edges. A rank equal to the maximum
  // passes: with maxRank_ 2, rank 2 is open and rank 3 blocks; a value without a rank does not
  // block.
  if (hierarchy && hierarchy_ && hierarchyId_ > 0) {
    if (HRESULT hr = single(hierarchyId_, Scratch()); FAILED(hr)) return hr;
    double rank = 0;
    if (HierarchyRank(value_.Get(), &rank) && rank > maxRank_) *blocked = VARIANT_TRUE;
  }
  return S_OK;
}

// The barrier bit is tested before the attribute values, because a hit saves the calls into the
// network. The junction object must describe eid when values are read; without restrictions and
// hierarchy it only has to be non-null.
HRESULT ForwardStar::IsJunctionBlocked(LONGLONG eid, INetworkJunction* junction, VARIANT_BOOL* blocked) {
  if (!junction || !blocked) return E_POINTER;
  *blocked = VARIANT_FALSE;
  if (BitSet(junctionBarriers_, eid)) return (*blocked = VARIANT_TRUE), S_OK;
  return ValuesBlock(
      true, [&](LONG id, VARIANT* v) { return network_->QueryJunctionValue(eid, junction, id, nullptr, v); },
      blocked);
}

// Along and against have separate barrier bitmaps, so the same edge can be closed one way and open
// the other; the attribute values are asked for in the same direction.
HRESULT ForwardStar::IsEdgeBlocked(LONGLONG eid, LONG direction, INetworkEdge* edge, VARIANT_BOOL* blocked) {
  if (!edge || !blocked) return E_POINTER;
  *blocked = VARIANT_FALSE;
  if (BitSet(direction == ulvoNEDAlongDigitized ? alongBarriers_ : againstBarriers_, eid))
    return (*blocked = VARIANT_TRUE), S_OK;
  return ValuesBlock(
      true, [&](LONG id, VARIANT* v) { return network_->QueryEdgeValue(eid, direction, edge, id, nullptr, v); },
      blocked);
}

HRESULT ForwardStar::IsTurnBlocked(LONGLONG eid, INetworkTurn* turn, VARIANT_BOOL* blocked) {
  if (!turn || !blocked) return E_POINTER;
  *blocked = VARIANT_FALSE;
  if (BitSet(turnBarriers_, eid)) return (*blocked = VARIANT_TRUE), S_OK;
  // The false leaves out the hierarchy test, so only barriers and restrictions can close a turn.
  return ValuesBlock(
      false, [&](LONG id, VARIANT* v) { return network_->QueryTurnValue(eid, turn, id, nullptr, v); }, blocked);
}

// ---- reading the caller's objects ----

HRESULT ForwardStar::ReadOtherJunction(INetworkJunction* junction, LONGLONG* eid) {
  // The class test is repeated only when the pointer changes. lastJunction_ holds a reference, so
  // the address cannot be reused by another object while the cached cast is in use.
  if (junction != lastJunction_.Get()) {
    lastJunction_ = ComPtr<INetworkJunction>(junction);
    ownAtJunction_ = dynamic_cast<NetworkJunction*>(junction);
  }
  if (ownAtJunction_) return (*eid = ownAtJunction_->Eid()), S_OK;
  ComPtr<INetworkElement64> wide = QueryAs<INetworkElement64>(junction);
  if (!wide) return E_NOINTERFACE;
  return wide->get_EID64(eid);
}

HRESULT ForwardStar::ReadFromEdge(INetworkEdge* edge, FromEdge* out) {
  // Only the cast is cached, not the content: id, direction and participation are read anew each
  // time, because the same edge object may have been re-initialised since the last query.
  if (edge != lastFromEdge_.Get()) {
    lastFromEdge_ = ComPtr<INetworkEdge>(edge);
    ownFromEdge_ = dynamic_cast<NetworkEdge*>(edge);
  }
  if (NetworkEdge* own = ownFromEdge_) {
    out->eid = own->Eid();
    out->direction = own->Direction();
    return own->get_TurnParticipation(&out->participation);  // a direct call: the class is final
  }
  ComPtr<INetworkElement64> wide = QueryAs<INetworkElement64>(edge);
  if (!wide) return E_NOINTERFACE;
  if (HRESULT hr = wide->get_EID64(&out->eid); FAILED(hr)) return hr;
  if (HRESULT hr = edge->get_Direction(&out->direction); FAILED(hr)) return hr;
  return edge->get_TurnParticipation(&out->participation);
}

HRESULT ForwardStar::ReadTurnEid(INetworkTurn* turn, LONGLONG* eid) {
  ComPtr<INetworkElement64> wide = QueryAs<INetworkElement64>(turn);
  if (!wide) return E_NOINTERFACE;
  return wide->get_EID64(eid);
}

HRESULT ForwardStar::NewTarget(IForwardStarAdjacencies* adjacencies) {
  targetSetup_ = QueryAs<IForwardStarAdjacenciesSetup>(adjacencies);
  if (!targetSetup_) return E_NOINTERFACE;
  lastTarget_ = ComPtr<IForwardStarAdjacencies>(adjacencies);
  ownTarget_ = dynamic_cast<NetworkForwardStarAdjacencies*>(adjacencies);
  return S_OK;
}

// The flag marks that something was left out: the row loop raises it for the skipped back edge and
// for a blocked turn, but not for a blocked edge.
HRESULT ForwardStar::SetFlag() {
  if (ownTarget_) return ownTarget_->SetFlag(), S_OK;
  return targetSetup_->put_Flag(VARIANT_TRUE);
}

HRESULT ForwardStar::FillEdge(LONGLONG eid, LONGLONG from, LONGLONG to, LONG direction) {
  if (ownEdge_) return ownEdge_->Fill(eid, from, to, direction, cached_.Get()), S_OK;
  return edgeSetup_->Init(VARIANT_FALSE, network_, eid, from, to, direction, cached_.Get());
}

HRESULT ForwardStar::FillJunction(LONGLONG eid) {
  if (ownJunction_) return ownJunction_->Fill(eid, cached_.Get()), S_OK;
  return junctionSetup_->Init(VARIANT_FALSE, network_, eid, cached_.Get());
}

// A stored turn is filled from its id alone. A turn between two edges that the network does not
// store is described by its junction and both edges, given in order of travel.
HRESULT ForwardStar::FillTurn(LONG inNetwork, bool byEid, LONGLONG turn, LONGLONG junction, LONGLONG firstEdge,
                              LONG firstDirection, LONGLONG secondEdge, LONG secondDirection) {
  if (byEid) {
    if (ownTurn_) return ownTurn_->Fill(turn, cached_.Get()), S_OK;
    return turnSetup_->Init(VARIANT_FALSE, network_, turn, cached_.Get());
  }
  if (ownTurn_)
    return ownTurn_->FillFromEdges(inNetwork, turn, junction, firstEdge, firstDirection, secondEdge, secondDirection);
  return turnSetup_->InitFromTurnData(VARIANT_FALSE, network_, inNetwork, turn, junction, firstEdge, firstDirection,
                                      secondEdge, secondDirection);
}

// ---- the query ----

HRESULT ForwardStar::QueryAdjacencies(INetworkJunction* junction, INetworkEdge* fromEdge, INetworkTurn* fromTurn,
                                      IForwardStarAdjacencies* adjacencies) {
  // A turn without the edge it came through is refused like a null pointer, because turns are only
  // looked up together with a from edge.
  if (!junction || !adjacencies || (fromTurn && !fromEdge)) return E_POINTER;
  if (!host_) return E_UNEXPECTED;
  // The common case of a search without settings, from objects seen before, at a junction of the
  // current index: the steps below with nothing to read, test or leave out. Anything else takes
  // the whole way.
  if (!fromEdge && junction == lastJunction_.Get() && ownAtJunction_ && adjacencies == lastTarget_.Get() &&
      ownTarget_ && Untested() && indexHeld_) {
    const LONGLONG j = ownAtJunction_->Eid();
    // The stamp is compared with the host's state before the index arrays are read; a stale index
    // falls through to the full way, which fetches a new one.
    if (j >= 1 && j <= index_.junctions && host_->IndexCurrent(index_.stamp) == S_OK) {
      ownTarget_->Start(network_, forward_, j, cached_.Get());
      const ULONGLONG first = index_.start[j];
      // The rows of junction j lie from start[j] up to, but not including, start[j + 1]: with 12
      // and 15 there are three rows, 12 to 14.
      const LONG n = static_cast<LONG>(index_.start[j + 1] - first);
      return ownTarget_->AppendRows(index_.rows + first, index_.ends, n, -1) ? S_OK : E_OUTOFMEMORY;
    }
  }
  LONGLONG j = -1;
  if (HRESULT hr = ReadJunction(junction, &j); FAILED(hr)) return hr;
  FromEdge fe;
  if (fromEdge)
    if (HRESULT hr = ReadFromEdge(fromEdge, &fe); FAILED(hr)) return hr;
  // A turn joins two edges, so without a from edge the plain index is enough even in a network
  // with turns.
  const bool turnAware = turnsAware_ && fromEdge;
  LONG fromType = ulvoNETEdge;
  LONGLONG ft = fe.eid;
  if (fromTurn) {
    fromType = ulvoNETTurn;
    if (HRESULT hr = ReadTurnEid(fromTurn, &ft); FAILED(hr)) return hr;
  }
  if (HRESULT hr = Target(adjacencies); FAILED(hr)) return hr;
  if (ownTarget_)
    ownTarget_->Start(network_, forward_, j, cached_.Get());
  else if (HRESULT hr = targetSetup_->Reset(network_, forward_ ? VARIANT_TRUE : VARIANT_FALSE, j, cached_.Get());
           FAILED(hr))
    return hr;

  // Without value tests the scratch elements are never read, so they are not filled either.
  const bool values = !restrictionIds_.empty() || (hierarchy_ && hierarchyId_ > 0);
  VARIANT_BOOL blocked = VARIANT_FALSE;
  // The target has already been started at j, so a blocked junction ends the query with S_OK and
  // no rows added. This return also comes before the check that the from edge is adjacent.
  if (values || junctionBarriers_)
    if (HRESULT hr = IsJunctionBlocked(j, junction, &blocked); FAILED(hr) || blocked) return hr;

  AdjacencySpan span{};
  if (turnAware) {
    if (HRESULT hr = host_->FindAdjacencySpan(fromType, ft, j, &span); FAILED(hr)) return hr;
    if (span.count < 0 || (span.count > 0 && (!span.entries || !span.ends || !span.turns))) return E_UNEXPECTED;
  } else if (HRESULT hr = IndexSpan(j, &span); FAILED(hr)) {
    return hr;
  }
  const LONG n = span.count;
  // The from edge must occur among the rows in the direction that leads to the junction, or away
  // from it in a backward traversal. An entry packs the edge id above one bit: 15 is edge 7 with
  // the bit set, meaning it ends here. In a forward traversal that calls for along, so edge 7
  // given as against is not found.
  if (fromEdge) {
    bool found = false;
    for (LONG i = 0; i < n && !found; ++i) {
      const bool endsHere = (span.entries[i] & 1) != 0;
      const LONG expected = endsHere == forward_ ? ulvoNEDAlongDigitized : ulvoNEDAgainstDigitized;
      found = (span.entries[i] >> 1) == fe.eid && expected == fe.direction;
    }
    if (!found) return PemmetUtil::ChainError(KX_E_FROM_EDGE_NOT_ADJACENT, IID_IForwardStar, nullptr);
  }
  // Policy 0 leaves the from edge out everywhere, policy 2 only where the junction is no dead end:
  // with a single row the way back is kept, with three rows it is dropped. Any other value keeps
  // it.
  const bool excludeBack = backtrack_ == 0 || (backtrack_ == 2 && n != 1);
  if (!turnAware && Untested() && ownTarget_)
    // Nothing to test: each row of the network's index becomes its entry, written in place.
    return ownTarget_->AppendRows(span.entries, span.ends, n, excludeBack ? fe.eid : -1) ? S_OK : E_OUTOFMEMORY;
  // Without value tests or another class's objects nothing outside the network is called while
  // the rows are read, so they are read in place; otherwise they are copied first.
  if (!values && ownTarget_ && (ownEdge_ || !implicitTurns_))
    return FillTested([&](LONG i) { return RowOf(span, i); }, n, j, fe, turnAware, values, excludeBack);
  if (HRESULT hr = CopyRows(span); FAILED(hr)) return hr;
  return FillTested([&](LONG i) { return rows_[static_cast<size_t>(i)]; }, n, j, fe, turnAware, values, excludeBack);
}

// A junction's rows straight from the host's whole index, taken again once it is no longer
// current; a junction the index does not hold gets the host's own answer.
HRESULT ForwardStar::IndexSpan(LONGLONG j, AdjacencySpan* span) {
  if (!indexHeld_ || host_->IndexCurrent(index_.stamp) != S_OK) {
    // Cleared before the fetch, so a failed fetch cannot leave a partly replaced index_ marked as
    // held.
    indexHeld_ = false;
    if (HRESULT hr = host_->GetAdjacencyIndex(&index_); FAILED(hr)) return hr;
    // start needs an entry past the last junction: start[junctions + 1] is the end of that
    // junction's rows. A null rows array is accepted only when this end is 0, which means there
    // are no rows to read.
    if (index_.junctions > 0 && (!index_.start || !index_.ends || (!index_.rows && index_.start[index_.junctions + 1])))
      return E_UNEXPECTED;
    indexHeld_ = true;
  }
  if (j < 1 || j > index_.junctions) {
    if (HRESULT hr = host_->FindAdjacencySpan(0, -1, j, span); FAILED(hr)) return hr;
    // The turn array is not required here, unlike in the turn-aware span, because this answer only
    // serves queries that attach no turns.
    return span->count < 0 || (span->count > 0 && (!span->entries || !span->ends)) ? E_UNEXPECTED : S_OK;
  }
  const ULONGLONG first = index_.start[j];
  span->entries = index_.rows + first;
  span->ends = index_.ends;
  span->count = static_cast<LONG>(index_.start[j + 1] - first);
  return S_OK;
}

// The rows are copied before a test that calls out of the forward star: the span only holds
// until the network changes.
HRESULT ForwardStar::CopyRows(const AdjacencySpan& span) {
  try {
    rows_.resize(static_cast<size_t>(span.count));
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  for (LONG i = 0; i < span.count; ++i) rows_[static_cast<size_t>(i)] = RowOf(span, i);
  return S_OK;
}

template <class RowAt>
HRESULT ForwardStar::FillTested(RowAt&& rowAt, LONG n, LONGLONG j, const FromEdge& fe, bool turnAware, bool values,
                                bool excludeBack) {
  VARIANT_BOOL blocked = VARIANT_FALSE;
  // A far junction met twice in a row (parallel edges) is tested once; the at-junction itself
  // (a self-loop) passed its test before the rows were read.
  LONGLONG lastFar = j;
  VARIANT_BOOL lastFarBlocked = VARIANT_FALSE;
  for (LONG i = 0; i < n; ++i) {
    const Row row = rowAt(i);
    const LONGLONG ae = row.edge, fj = row.far;
    // The from edge is matched by its id alone, whatever its direction, and the flag tells the
    // caller that a row was left out.
    if (ae == fe.eid && excludeBack) {
      if (HRESULT hr = SetFlag(); FAILED(hr)) return hr;
      continue;
    }
    // The direction in which the traversal uses the edge, by the reverse of the from edge's rule:
    // in a forward traversal an edge that ends here is left against its digitized direction, and
    // one that starts here along it.
    const LONG d = forward_ != row.endsHere ? ulvoNEDAlongDigitized : ulvoNEDAgainstDigitized;
    // Remembers whether edge_ already describes this row, so that the participation question
    // further down neither fills it twice nor reads the edge of an earlier row.
    bool edgeFilled = values;
    if (values) FillEdge(ae, d == ulvoNEDAlongDigitized ? j : fj, d == ulvoNEDAlongDigitized ? fj : j, d);
    if (values || alongBarriers_ || againstBarriers_) {
      // Without value tests edge_ may still describe an earlier row, which does not matter: then
      // only the barrier bit decides, and that goes by ae and d.
      if (HRESULT hr = IsEdgeBlocked(ae, d, edge_.Get(), &blocked); FAILED(hr)) return hr;
      if (blocked) continue;
    }
    // A blocked far junction does not drop the row, as a blocked edge does; the result is handed
    // on with the entry.
    VARIANT_BOOL farBlocked = VARIANT_FALSE;
    if (values || junctionBarriers_) {
      if (fj == lastFar) {
        farBlocked = lastFarBlocked;
      } else {
        if (values) FillJunction(fj);
        if (HRESULT hr = IsJunctionBlocked(fj, junction_.Get(), &farBlocked); FAILED(hr)) return hr;
        lastFar = fj;
        lastFarBlocked = farBlocked;
      }
    }
    if (!turnAware) {
      if (HRESULT hr = AddPlain(ae, d, fj, farBlocked); FAILED(hr)) return hr;
      continue;
    }
    const LONGLONG te = row.turn;
    // A turn id above 0 is a stored turn and is attached without further questions. Otherwise an
    // implicit turn needs implicitTurns_, and an answer of 1 from either edge prevents it; the
    // from edge is tested first because its answer is already at hand.
    bool attach = te > 0;
    if (!attach && implicitTurns_ && fe.participation != 1) {
      // Our own edge answers from the network's turn index, which the row's filter stands in
      // front of: an edge in no turn takes part in none.
      LONG participation = 0;
      if (!ownEdge_ || row.mayTurn) {
        if (!edgeFilled)
          FillEdge(ae, d == ulvoNEDAlongDigitized ? j : fj, d == ulvoNEDAlongDigitized ? fj : j, d);
        if (HRESULT hr = edge_->get_TurnParticipation(&participation); FAILED(hr)) return hr;
      }
      attach = participation != 1;
    }
    if (!attach) {
      if (HRESULT hr = AddPlain(ae, d, fj, farBlocked); FAILED(hr)) return hr;
      continue;
    }
    // "No turn" is -1: a turn between the two edges that the network does not store.
    const LONG inNetwork = te > 0 ? 1 : 0;
    const VARIANT_BOOL byEdges = inNetwork ? VARIANT_FALSE : VARIANT_TRUE;
    if (values) {
      const bool byEid = inNetwork == 1 && byEdges == 0;
      // The edges go in order of travel. In a forward traversal the from edge comes first; in a
      // backward one the turn is reached from its far end, so the adjacent edge is the first.
      if (forward_)
        FillTurn(inNetwork, byEid, te, j, fe.eid, fe.direction, ae, d);
      else
        FillTurn(inNetwork, byEid, te, j, ae, d, fe.eid, fe.direction);
    }
    if (values || turnBarriers_) {
      // An implicit turn has no barrier bit of its own, so only restriction values can block it. A
      // blocked turn drops the whole row, edge included, and raises the flag.
      if (HRESULT hr = IsTurnBlocked(te, turn_.Get(), &blocked); FAILED(hr)) return hr;
      if (blocked) {
        if (HRESULT hr = SetFlag(); FAILED(hr)) return hr;
        continue;
      }
    }
    if (HRESULT hr = AddWithTurn(ae, d, fj, farBlocked, inNetwork, byEdges, te, fe); FAILED(hr)) return hr;
  }
  return S_OK;
}

// Answers from the same tests as the queries: barriers, restrictions and, except for turns, the
// hierarchy. The element's own direction decides which edge barriers and values apply.
HRESULT ForwardStar::get_IsBlocked(INetworkElement* element, VARIANT_BOOL* blocked) {
  if (!element || !blocked) return E_POINTER;
  *blocked = VARIANT_FALSE;
  LONG type = 0;
  if (HRESULT hr = element->get_ElementType(&type); FAILED(hr)) return hr;
  ComPtr<INetworkElement64> wide = QueryAs<INetworkElement64>(element);
  if (!wide) return E_NOINTERFACE;
  LONGLONG eid = -1;
  if (HRESULT hr = wide->get_EID64(&eid); FAILED(hr)) return hr;
  switch (type) {
    case ulvoNETJunction: {
      ComPtr<INetworkJunction> junction = QueryAs<INetworkJunction>(element);
      return junction ? IsJunctionBlocked(eid, junction.Get(), blocked) : E_NOINTERFACE;
    }
    case ulvoNETEdge: {
      ComPtr<INetworkEdge> edge = QueryAs<INetworkEdge>(element);
      if (!edge) return E_NOINTERFACE;
      LONG direction = 0;
      if (HRESULT hr = edge->get_Direction(&direction); FAILED(hr)) return hr;
      return IsEdgeBlocked(eid, direction, edge.Get(), blocked);
    }
    case ulvoNETTurn: {
      ComPtr<INetworkTurn> turn = QueryAs<INetworkTurn>(element);
      return turn ? IsTurnBlocked(eid, turn.Get(), blocked) : E_NOINTERFACE;
    }
    default:
      return PemmetUtil::ChainError(KX_E_ELEMENT_TYPE_INVALID, IID_IForwardStar, nullptr);
  }
}

// ---- settings ----

HRESULT ForwardStar::get_BacktrackPolicy(LONG* policy) {
  if (!policy) return E_POINTER;
  *policy = backtrack_;
  return S_OK;
}

HRESULT ForwardStar::put_BacktrackPolicy(LONG policy) {
  backtrack_ = policy;
  return S_OK;
}

HRESULT ForwardStar::get_IsForwardTraversal(VARIANT_BOOL* forward) {
  if (!forward) return E_POINTER;
  *forward = forward_ ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT ForwardStar::put_IsForwardTraversal(VARIANT_BOOL forward) {
  forward_ = forward != 0;
  // forward_ decides the directions worked out here, and the host keeps a setting of its own, so a
  // change has to reach both.
  ComPtr<ILogicalNetworkForwardStarSettings> settings = QueryAs<ILogicalNetworkForwardStarSettings>(host_.Get());
  if (!settings) return E_NOINTERFACE;
  return settings->put_IsForwardTraversal(forward);
}

HRESULT ForwardStar::get_Network(IKalvex** network) {
  if (!network) return E_POINTER;
  *network = network_;
  if (network_) network_->AddRef();
  return S_OK;
}

HRESULT ForwardStar::AddCachedAttribute(INetworkAttribute* attribute) {
  if (!attribute) return E_INVALIDARG;
  LONG id = -1;
  if (HRESULT hr = attribute->get_ID(&id); FAILED(hr)) return hr;
  return cached_->Add(id);
}

HRESULT ForwardStar::ClearCachedAttributes() { return cached_->RemoveAll(); }

HRESULT ForwardStar::AddRestrictionAttribute(INetworkAttribute* attribute) {
  if (!attribute) return E_INVALIDARG;
  LONG usage = -1, id = -1;
  if (HRESULT hr = attribute->get_UsageType(&usage); FAILED(hr)) return hr;
  // Another usage is refused before anything is stored, so both lists hold restrictions only.
  // Nothing looks for duplicates: an attribute added twice is tested twice.
  if (usage != ulvoNAUTRestriction) return E_INVALIDARG;
  if (HRESULT hr = attribute->get_ID(&id); FAILED(hr)) return hr;
  try {
    // restrictionIds_ serves the tests and restrictions_ the getters, and index i must mean the
    // same attribute in both. When the second append throws, the ids are one ahead and the new one
    // is taken back.
    restrictionIds_.push_back(id);
    restrictions_.emplace_back(attribute);
  } catch (...) {
    if (restrictionIds_.size() > restrictions_.size()) restrictionIds_.pop_back();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT ForwardStar::get_RestrictionAttribute(LONG index, INetworkAttribute** attribute) {
  if (!attribute) return E_POINTER;
  *attribute = nullptr;
  if (index < 0 || static_cast<size_t>(index) >= restrictions_.size()) return E_INVALIDARG;
  return restrictions_[static_cast<size_t>(index)]->QueryInterface(IID_INetworkAttribute,
                                                                    reinterpret_cast<void**>(attribute));
}

HRESULT ForwardStar::get_RestrictionAttributeCount(LONG* count) {
  if (!count) return E_POINTER;
  *count = static_cast<LONG>(restrictions_.size());
  return S_OK;
}

HRESULT ForwardStar::RemoveRestrictionAttribute(LONG index) {
  if (index < 0 || static_cast<size_t>(index) >= restrictions_.size()) return E_INVALIDARG;
  // Both lists lose the same index, and the restrictions behind it move down by one, so a caller
  // removing several should start from the highest index.
  restrictions_.erase(restrictions_.begin() + index);
  restrictionIds_.erase(restrictionIds_.begin() + index);
  return S_OK;
}

HRESULT ForwardStar::putref_HierarchyAttribute(INetworkAttribute* attribute) {
  hierarchy_ = ComPtr<INetworkAttribute>(attribute);
  if (!attribute) {
    // -1 switches the hierarchy test off, since that test asks for an id above 0.
    hierarchyId_ = -1;
    return S_OK;
  }
  LONG usage = -1, id = -1;
  if (HRESULT hr = attribute->get_UsageType(&usage); FAILED(hr)) return hr;
  if (usage != ulvoNAUTHierarchy) return E_INVALIDARG;
  if (HRESULT hr = attribute->get_ID(&id); FAILED(hr)) return hr;
  hierarchyId_ = id;
  return S_OK;
}

HRESULT ForwardStar::get_HierarchyAttribute(INetworkAttribute** attribute) {
  if (!attribute) return E_POINTER;
  *attribute = hierarchy_.Get();
  if (*attribute) (*attribute)->AddRef();
  return S_OK;
}

HRESULT ForwardStar::put_MaxHierarchyRank(LONG rank) {
  maxRank_ = rank;
  return S_OK;
}

HRESULT ForwardStar::get_MaxHierarchyRank(LONG* rank) {
  if (!rank) return E_POINTER;
  *rank = maxRank_;
  return S_OK;
}

// ---- barriers ----

HRESULT ForwardStar::BarrierBits(LONG elementType, int64_t* bits) {
  // Element ids start at 1 and serve as bit numbers, so n elements need n + 1 bits: 10 elements
  // use bits up to 10 in a bitmap of 11. A negative count is taken as 0.
  ComPtr<IKalvexQuery> query = QueryAs<IKalvexQuery>(network_);
  if (!query) return E_NOINTERFACE;
  LONG count = 0;
  if (HRESULT hr = query->get_ElementCount(elementType, &count); FAILED(hr)) return hr;
  *bits = static_cast<int64_t>(count < 0 ? 0 : count) + 1;
  return S_OK;
}

HRESULT ForwardStar::CreateBarrierBitmap(LONG elementType, std::unique_ptr<DR::Bitmap>* bitmap) {
  int64_t bits = 0;
  if (HRESULT hr = BarrierBits(elementType, &bits); FAILED(hr)) return hr;
  try {
    *bitmap = std::make_unique<DR::Bitmap>(bits);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return (*bitmap)->HasError() ? E_OUTOFMEMORY : S_OK;
}

// The network may have grown since the bitmap was made: the bitmap grows to its count now.
HRESULT ForwardStar::GrowBarrierBitmap(LONG elementType, DR::Bitmap* bitmap) {
  int64_t bits = 0;
  if (HRESULT hr = BarrierBits(elementType, &bits); FAILED(hr)) return hr;
  return bitmap->Grow(bits) ? S_OK : PemmetUtil::ChainError(E_OUTOFMEMORY, IID_IForwardStarSettings, nullptr);
}

// Gives the address of the slot, not the bitmap, so that callers can see a missing bitmap and this
// method can have one made. With make false the slot may hold null. For edges every direction
// other than along selects the against bitmap.
HRESULT ForwardStar::BarrierOf(LONG elementType, LONG direction, bool make, std::unique_ptr<DR::Bitmap>** bitmap) {
  switch (elementType) {
    case ulvoNETJunction:
      *bitmap = &junctionBarriers_;
      break;
    case ulvoNETEdge:
      *bitmap = direction == ulvoNEDAlongDigitized ? &alongBarriers_ : &againstBarriers_;
      break;
    case ulvoNETTurn:
      *bitmap = &turnBarriers_;
      break;
    default:
      return PemmetUtil::ChainError(KX_E_ELEMENT_TYPE_INVALID, IID_IForwardStarSettings, nullptr);
  }
  if (make && !**bitmap) return CreateBarrierBitmap(elementType, *bitmap);
  return S_OK;
}

HRESULT ForwardStar::ElementBarrier(INetworkElement* element, bool make, std::unique_ptr<DR::Bitmap>** bitmap,
                                    LONG* type, LONG* eid) {
  if (!element) return E_POINTER;
  if (HRESULT hr = element->get_ElementType(type); FAILED(hr)) return hr;
  if (HRESULT hr = element->get_EID(eid); FAILED(hr)) return hr;
  LONG direction = 0;
  if (*type == ulvoNETEdge) {
    ComPtr<INetworkEdge> edge = QueryAs<INetworkEdge>(element);
    if (!edge) return E_NOINTERFACE;
    if (HRESULT hr = edge->get_Direction(&direction); FAILED(hr)) return hr;
  }
  return BarrierOf(*type, direction, make, bitmap);
}

// Looks at barriers only; restrictions and hierarchy count in get_IsBlocked. Asking does not
// create a bitmap, and a missing one means the element is traversable.
HRESULT ForwardStar::get_IsTraversable(INetworkElement* element, VARIANT_BOOL* traversable) {
  if (!traversable) return E_POINTER;
  std::unique_ptr<DR::Bitmap>* bitmap = nullptr;
  LONG type = 0, eid = -1;
  if (HRESULT hr = ElementBarrier(element, false, &bitmap, &type, &eid); FAILED(hr)) return hr;
  *traversable = BitSet(*bitmap, eid) ? VARIANT_FALSE : VARIANT_TRUE;
  return S_OK;
}

// A barrier on an element added after the bitmap was made grows the bitmap first; an EID the
// network does not hold is refused, never dropped.
HRESULT ForwardStar::put_IsTraversable(INetworkElement* element, VARIANT_BOOL traversable) {
  std::unique_ptr<DR::Bitmap>* bitmap = nullptr;
  LONG type = 0, eid = -1;
  // A bitmap is made only to set a barrier; lifting one where no bitmap exists has nothing to
  // clear and returns S_OK.
  if (HRESULT hr = ElementBarrier(element, !traversable, &bitmap, &type, &eid); FAILED(hr)) return hr;
  if (!*bitmap) return S_OK;
  if (traversable) {
    (*bitmap)->Clear(eid);
    return S_OK;
  }
  // Made for 10 elements, the bitmap has 11 bits. Once the network holds 12, a barrier on 12 grows
  // it to 13 bits and is set, while 13 still lies outside and is refused below.
  if (eid >= (*bitmap)->Size())
    if (HRESULT hr = GrowBarrierBitmap(type, bitmap->get()); FAILED(hr)) return hr;
  if (eid < 0 || eid >= (*bitmap)->Size()) {
    const std::wstring text = L"The element with EID " + std::to_wstring(eid) + L" is not in the network.";
    return PemmetUtil::ChainError(E_INVALIDARG, IID_IForwardStarSettings, text.c_str());
  }
  (*bitmap)->Set(eid);
  return S_OK;
}

// Takes the elements from the enumerator's current position, without a Reset. The first element
// that is refused ends the call, and the changes made before it stay.
HRESULT ForwardStar::PutTraversableFromEnum(IEnumNetworkElement* elements, VARIANT_BOOL traversable) {
  if (!elements) return E_POINTER;
  for (;;) {
    ComPtr<INetworkElement> element;
    if (elements->Next(element.AddressOf()) != S_OK) return S_OK;
    if (HRESULT hr = put_IsTraversable(element.Get(), traversable); FAILED(hr)) return hr;
  }
}

HRESULT ForwardStar::PutAllTraversable(LONG elementType, VARIANT_BOOL traversable) {
  const LONG directions[] = {ulvoNEDAlongDigitized, ulvoNEDAgainstDigitized};
  const int n = elementType == ulvoNETEdge ? 2 : 1;
  for (int k = 0; k < n; ++k) {
    std::unique_ptr<DR::Bitmap>* bitmap = nullptr;
    if (HRESULT hr = BarrierOf(elementType, directions[k], !traversable, &bitmap); FAILED(hr)) return hr;
    if (!*bitmap) continue;
    if (traversable) {
      (*bitmap)->ClearAll();
      continue;
    }
    // Every element the network holds now, also those added after the bitmap was made.
    if (HRESULT hr = GrowBarrierBitmap(elementType, bitmap->get()); FAILED(hr)) return hr;
    (*bitmap)->SetAll();
  }
  return S_OK;
}

HRESULT ForwardStar::EnumNonTraversable(LONG elementType, LONG direction, IEnumNetworkElement** elements) {
  if (!elements) return E_POINTER;
  *elements = nullptr;
  if (elementType < ulvoNETJunction || elementType > ulvoNETTurn)
    return PemmetUtil::ChainError(KX_E_ELEMENT_TYPE_INVALID, IID_IForwardStarSettings, nullptr);
  const bool edges = elementType == ulvoNETEdge;
  if (edges ? (direction != ulvoNEDAlongDigitized && direction != ulvoNEDAgainstDigitized) : direction != 0)
    return PemmetUtil::ChainError(KX_E_EDGE_DIRECTION, IID_IForwardStarSettings, nullptr);
  std::unique_ptr<DR::Bitmap>* bitmap = nullptr;
  if (HRESULT hr = BarrierOf(elementType, direction, false, &bitmap); FAILED(hr)) return hr;
  // Recycling is on, so each Next re-initialises the same element. The enumerator works on a copy
  // of the bitmap, so barriers may change while it is being read, and a slot without a bitmap
  // gives an empty enumeration.
  EnumBitmapElement* result = new (std::nothrow) EnumBitmapElement(nullptr, network_, elementType, direction, true);
  if (!result) return PemmetUtil::ChainError(E_OUTOFMEMORY, IID_IForwardStarSettings, nullptr);
  if (HRESULT hr = result->SetBitmap(bitmap->get()); FAILED(hr)) {
    delete result;
    return hr;
  }
  *elements = result;  // the construction reference
  return S_OK;
}

}  // namespace kalvex::dataset
