// NetworkForwardStarAdjacencies: the result of one forward-star query, reused from query to query.
// The forward star fills it; clients read it by having their own element objects initialised.
#pragma once

#include "dataset/network_element.h"
#include "framework/containers.h"

namespace kalvex::dataset {

// One adjacency; 64 bytes, the size the entry array's growth steps are made for.
struct ForwardStarAdjacency {
  LONGLONG toJunction;
  VARIANT_BOOL toJunctionBlocked;
  LONGLONG edge;
  LONG direction;
  int16_t hasTurn;
  LONG turnInNetwork;
  int16_t turnByEdges;
  LONGLONG turn;
  LONGLONG fromEdge;
  LONG fromEdgeDirection;
};
static_assert(sizeof(ForwardStarAdjacency) == 64);

class NetworkForwardStarAdjacencies final
    : public ComObject<IForwardStarAdjacencies, IForwardStarAdjacenciesSetup> {
 public:
  explicit NetworkForwardStarAdjacencies(IUnknown* outer) : ComObject(outer) {}
  const wchar_t* GetClassName() const override { return L"NetworkForwardStarAdjacencies"; }
  HRESULT GetClassID(CLSID* out) override;

  // The forward star's own fill path: the same as the setup face, without a face call.
  void Start(IKalvex* network, bool forward, LONGLONG atJunction, IIntegerList* list) {
    network_ = network;
    forward_ = forward;
    atJunction_ = atJunction;
    entries_.Truncate(0);
    flag_ = VARIANT_FALSE;
    if (list != cached_.Get()) cached_ = ComPtr<IIntegerList>(list);
  }
  HRESULT Append(const ForwardStarAdjacency& entry) {
    if (entries_.TryAppend(entry)) return S_OK;
    try {
      entries_.Add(entry);
      return S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  // One new entry, plain or with its turn (the turn fields of a plain entry take the defaults);
  // false when out of memory.
  bool AppendEntry(LONGLONG edge, LONG direction, LONGLONG toJunction, VARIANT_BOOL blocked, int16_t hasTurn = 0,
                   LONG turnInNetwork = 1, int16_t turnByEdges = 0, LONGLONG turn = -1, LONGLONG fromEdge = -1,
                   LONG fromEdgeDirection = 0) {
    if (entries_.Count() >= entries_.Capacity() && !Reserve(1)) return false;
    Write(entries_.Data() + entries_.Count(),
          {toJunction, blocked, edge, direction, hasTurn, turnInNetwork, turnByEdges, turn, fromEdge, fromEdgeDirection});
    entries_.Extend(1);
    return true;
  }
  // The forward star's untested path: one plain entry per row of the network's adjacency index
  // (entries[i] is edge EID * 2 + ends-here, ends the (from, to) pairs by edge EID), written in
  // place; backEdge is left out, setting the flag. False when out of memory.
  bool AppendRows(const LONGLONG* rows, const LONGLONG* ends, LONG count, LONGLONG backEdge);
  void SetFlag() { flag_ = VARIANT_TRUE; }
  int Capacity() const { return entries_.Capacity(); }

  // IForwardStarAdjacencies
  HRESULT get_Count(LONG* count) override;
  HRESULT QueryAtJunction(INetworkJunction* junction) override;
  HRESULT QueryEdge(LONG index, INetworkEdge* edge, double* fromPosition, double* toPosition) override;
  HRESULT QueryToJunction(LONG index, INetworkJunction* junction, VARIANT_BOOL* blocked) override;
  HRESULT QueryTurn(LONG index, INetworkTurn* turn) override;
  HRESULT get_EntryFlag(LONG index, VARIANT_BOOL* hasTurn) override;
  HRESULT get_Flag(VARIANT_BOOL* flag) override;
  // IForwardStarAdjacenciesSetup
  HRESULT Reset(IKalvex* network, VARIANT_BOOL forward, LONGLONG atJunction, IIntegerList* cachedAttributes) override;
  HRESULT AddAdjacency(LONGLONG edge, LONG direction, LONGLONG toJunction, VARIANT_BOOL toJunctionBlocked,
                       LONG* index) override;
  HRESULT AddAdjacencyWithTurn(LONGLONG edge, LONG direction, LONGLONG toJunction, VARIANT_BOOL toJunctionBlocked,
                               LONG turnInNetwork, VARIANT_BOOL turnByEdges, LONGLONG turn, LONGLONG fromEdge,
                               LONG fromEdgeDirection, LONG* index) override;
  HRESULT put_Flag(VARIANT_BOOL flag) override;
  HRESULT Remove(LONG index) override;

  static ForwardStarAdjacency Plain(LONGLONG edge, LONG direction, LONGLONG toJunction, VARIANT_BOOL blocked) {
    return {toJunction, blocked, edge, direction, 0, 1, 0, -1, -1, 0};
  }
  static constexpr ForwardStarAdjacency kPlainTemplate = {-1, VARIANT_FALSE, -1, 0, 0, 1, 0, -1, -1, 0};

 private:
  bool InRange(LONG index) const { return index >= 0 && index < entries_.Count(); }
  bool Reserve(int more);
  // Field by field: a whole entry built first and copied in would be read back at once, wider
  // than it was written, which stalls the copy.
  static void Write(ForwardStarAdjacency* e, const ForwardStarAdjacency& v) {
    e->toJunction = v.toJunction;
    e->toJunctionBlocked = v.toJunctionBlocked;
    e->edge = v.edge;
    e->direction = v.direction;
    e->hasTurn = v.hasTurn;
    e->turnInNetwork = v.turnInNetwork;
    e->turnByEdges = v.turnByEdges;
    e->turn = v.turn;
    e->fromEdge = v.fromEdge;
    e->fromEdgeDirection = v.fromEdgeDirection;
  }
  bool AppendRowsOneByOne(const LONGLONG* rows, const LONGLONG* ends, LONG count, LONGLONG backEdge);
  // The plain entry of one index row. Searching backwards the edge is taken against the way it
  // arrives: the ends-here bit flips.
  ForwardStarAdjacency PlainOf(LONGLONG row, const LONGLONG* ends) const {
    const LONGLONG edge = row >> 1;
    return Plain(edge, static_cast<LONG>(1 + ((row ^ (forward_ ? 0 : 1)) & 1)), ends[2 * edge + 1 - (row & 1)],
                 VARIANT_FALSE);
  }
  HRESULT InitJunction(INetworkJunction* junction, LONGLONG eid);

  IKalvex* network_ = nullptr;
  bool forward_ = true;
  LONGLONG atJunction_ = -1;
  VARIANT_BOOL flag_ = VARIANT_FALSE;
  ComPtr<IIntegerList> cached_;
  HeapArray<ForwardStarAdjacency> entries_{1};
};

}  // namespace kalvex::dataset
