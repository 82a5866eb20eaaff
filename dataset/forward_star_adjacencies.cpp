// NetworkForwardStarAdjacencies.
#include "dataset/forward_star_adjacencies.h"

namespace kalvex::dataset {

HRESULT NetworkForwardStarAdjacencies::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = CLSID_NetworkForwardStarAdjacencies;
  return S_OK;
}

// Room for more entries: a full array grows in the steps of one-by-one appends, so that the
// storage is the same whichever path filled it.
bool NetworkForwardStarAdjacencies::Reserve(int more) {
  // Spare capacity is enough and nothing is touched. Otherwise filler entries are appended only to
  // make the array grow, and the count is then put back. With 3 entries, capacity 4 and more = 3,
  // the three appends take the count to 6 and the truncation returns it to 3. A failed append
  // restores the count too.
  const int count = entries_.Count();
  if (count + more <= entries_.Capacity()) return true;
  for (int i = 0; i < more; ++i)
    if (FAILED(Append(kPlainTemplate))) return entries_.Truncate(count), false;
  entries_.Truncate(count);
  return true;
}

bool NetworkForwardStarAdjacencies::AppendRows(const LONGLONG* rows, const LONGLONG* ends, LONG count,
                                               LONGLONG backEdge) {
  // The quick test counts the back edge's rows as well, so it can ask for too much; only then are
  // the kept rows counted. With 3 entries, capacity 5 and three rows, one of them the back edge, 6
  // exceeds 5, but kept is 2 and Reserve finds that 5 fits.
  if (entries_.Count() + count > entries_.Capacity()) {
    int kept = 0;
    for (LONG i = 0; i < count; ++i) kept += (rows[i] >> 1) != backEdge;
    if (!Reserve(kept)) return AppendRowsOneByOne(rows, ends, count, backEdge);
  }
  // Taken after Reserve, because growth can move the storage. The entries are written beyond the
  // current count and do not belong to the array until Extend below.
  ForwardStarAdjacency* const first = entries_.Data() + entries_.Count();
  ForwardStarAdjacency* out = first;
  bool back = false;
  for (LONG i = 0; i < count; ++i) {
    const LONGLONG row = rows[i], edge = row >> 1;
    if (edge == backEdge) {
      back = true;
      continue;
    }
    // Row 11 is edge 5 with its low bit set: PlainOf takes ends[10] as the far junction, with
    // direction 2 when searching forward and 1 when searching backwards.
    Write(out++, PlainOf(row, ends));
  }
  // Set but never cleared here, so several calls can add to one star; Start clears it.
  if (back) flag_ = VARIANT_TRUE;
  // Counts the entries written, not the rows given, since skipped rows leave no gap.
  entries_.Extend(static_cast<int>(out - first));
  return true;
}

// Out of memory for the whole star: what fits is kept.
bool NetworkForwardStarAdjacencies::AppendRowsOneByOne(const LONGLONG* rows, const LONGLONG* ends, LONG count,
                                                       LONGLONG backEdge) {
  for (LONG i = 0; i < count; ++i) {
    // The flag is set as the row is met, so it stays set even if a later append fails.
    if ((rows[i] >> 1) == backEdge) {
      flag_ = VARIANT_TRUE;
      continue;
    }
    if (FAILED(Append(PlainOf(rows[i], ends)))) return false;
  }
  return true;
}

HRESULT NetworkForwardStarAdjacencies::get_Count(LONG* count) {
  if (!count) return E_POINTER;
  *count = entries_.Count();
  return S_OK;
}

// Fills the caller's own junction object for both junction queries; the object must also offer the
// setup interface.
HRESULT NetworkForwardStarAdjacencies::InitJunction(INetworkJunction* junction, LONGLONG eid) {
  if (!junction) return E_POINTER;
  ComPtr<INetworkJunctionSetup> setup = QueryAs<INetworkJunctionSetup>(junction);
  if (!setup) return E_NOINTERFACE;
  return setup->Init(VARIANT_FALSE, network_, eid, cached_.Get());
}

HRESULT NetworkForwardStarAdjacencies::QueryAtJunction(INetworkJunction* junction) {
  return InitJunction(junction, atJunction_);
}

HRESULT NetworkForwardStarAdjacencies::QueryEdge(LONG index, INetworkEdge* edge, double* fromPosition,
                                                 double* toPosition) {
  if (!edge || !fromPosition || !toPosition) return E_POINTER;
  // A bad index leaves both positions untouched; past this point they are set even if the edge
  // object is then refused.
  if (!InRange(index)) return E_INVALIDARG;
  *fromPosition = 0.0;
  *toPosition = 1.0;
  const ForwardStarAdjacency& entry = entries_[index];
  ComPtr<INetworkEdgeSetup> setup = QueryAs<INetworkEdgeSetup>(edge);
  if (!setup) return E_NOINTERFACE;
  // The junctions go in traversal order. With atJunction_ 7 and toJunction 9, a forward star gives
  // 7 to 9 and a backward one 9 to 7.
  const LONGLONG from = forward_ ? atJunction_ : entry.toJunction;
  const LONGLONG to = forward_ ? entry.toJunction : atJunction_;
  return setup->Init(VARIANT_FALSE, network_, entry.edge, from, to, entry.direction, cached_.Get());
}

HRESULT NetworkForwardStarAdjacencies::QueryToJunction(LONG index, INetworkJunction* junction, VARIANT_BOOL* blocked) {
  if (!junction || !blocked) return E_POINTER;
  // The blocked output is written before the junction is initialised, so it can be set although
  // the call fails.
  if (!InRange(index)) return E_INVALIDARG;
  *blocked = entries_[index].toJunctionBlocked;
  return InitJunction(junction, entries_[index].toJunction);
}

HRESULT NetworkForwardStarAdjacencies::QueryTurn(LONG index, INetworkTurn* turn) {
  if (!turn) return E_POINTER;
  if (!InRange(index)) return E_INVALIDARG;
  const ForwardStarAdjacency& entry = entries_[index];
  // A plain entry is an error here, not an empty turn; get_EntryFlag tells beforehand which
  // entries have one.
  if (!entry.hasTurn) return PemmetUtil::ChainError(KX_E_ENTRY_WITHOUT_TURN, IID_IForwardStarAdjacencies, nullptr);
  ComPtr<INetworkTurnSetup> setup = QueryAs<INetworkTurnSetup>(turn);
  if (!setup) return E_NOINTERFACE;
  // Without turnByEdges the turn number alone is enough for the setup; otherwise the two edges and
  // their directions are passed along too.
  if (!entry.turnByEdges) return setup->Init(VARIANT_FALSE, network_, entry.turn, cached_.Get());
  // In traversal order: onto the entry's edge from the from-edge, or the reverse backwards.
  if (forward_)
    return setup->InitFromTurnData(VARIANT_FALSE, network_, entry.turnInNetwork, entry.turn, atJunction_,
                                   entry.fromEdge, entry.fromEdgeDirection, entry.edge, entry.direction);
  return setup->InitFromTurnData(VARIANT_FALSE, network_, entry.turnInNetwork, entry.turn, atJunction_, entry.edge,
                                 entry.direction, entry.fromEdge, entry.fromEdgeDirection);
}

// Test the result for nonzero: entries from AddAdjacencyWithTurn store 1, while VARIANT_TRUE is
// -1.
HRESULT NetworkForwardStarAdjacencies::get_EntryFlag(LONG index, VARIANT_BOOL* hasTurn) {
  if (!hasTurn) return E_POINTER;
  if (!InRange(index)) return E_INVALIDARG;
  *hasTurn = entries_[index].hasTurn;
  return S_OK;
}

HRESULT NetworkForwardStarAdjacencies::get_Flag(VARIANT_BOOL* flag) {
  if (!flag) return E_POINTER;
  *flag = flag_;
  return S_OK;
}

HRESULT NetworkForwardStarAdjacencies::Reset(IKalvex* network, VARIANT_BOOL forward, LONGLONG atJunction,
                                             IIntegerList* cachedAttributes) {
  // Start empties the entries and clears the flag. The network is kept as a plain pointer without
  // a reference, so it must outlive the queries made on this object.
  Start(network, forward != 0, atJunction, cachedAttributes);
  return S_OK;
}

HRESULT NetworkForwardStarAdjacencies::AddAdjacency(LONGLONG edge, LONG direction, LONGLONG toJunction,
                                                    VARIANT_BOOL toJunctionBlocked, LONG* index) {
  if (!index) return E_POINTER;
  // The index is written only once the entry is in.
  if (HRESULT hr = Append(Plain(edge, direction, toJunction, toJunctionBlocked)); FAILED(hr)) return hr;
  *index = entries_.Count() - 1;
  return S_OK;
}

HRESULT NetworkForwardStarAdjacencies::AddAdjacencyWithTurn(LONGLONG edge, LONG direction, LONGLONG toJunction,
                                                            VARIANT_BOOL toJunctionBlocked, LONG turnInNetwork,
                                                            VARIANT_BOOL turnByEdges, LONGLONG turn,
                                                            LONGLONG fromEdge, LONG fromEdgeDirection, LONG* index) {
  if (!index) return E_POINTER;
  // The values follow the field order of ForwardStarAdjacency; the literal 1 is hasTurn.
  if (HRESULT hr = Append({toJunction, toJunctionBlocked, edge, direction, 1, turnInNetwork, turnByEdges, turn,
                           fromEdge, fromEdgeDirection});
      FAILED(hr))
    return hr;
  *index = entries_.Count() - 1;
  return S_OK;
}

HRESULT NetworkForwardStarAdjacencies::put_Flag(VARIANT_BOOL flag) {
  flag_ = flag;
  return S_OK;
}

HRESULT NetworkForwardStarAdjacencies::Remove(LONG index) {
  if (!InRange(index)) return E_INVALIDARG;
  const int last = entries_.Count() - 1;
  // The last entry fills the gap, so removal moves one entry at most but does not keep the order.
  // Removing index 1 from A, B, C, D leaves A, D, C; a loop that removes while walking upwards
  // must look at the same index again.
  if (index != last) entries_[index] = entries_[last];
  entries_.Truncate(last);
  return S_OK;
}

}  // namespace kalvex::dataset
