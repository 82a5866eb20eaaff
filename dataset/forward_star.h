// ForwardStar: the edges a route can take next from a junction (or, searching backwards, the edges
// that arrive at it), after the backtrack policy, barriers, restriction attributes and the
// hierarchy limit. Made only by the Kalvex's query face.
#pragma once

#include <memory>
#include <vector>

#include "dataset/forward_star_adjacencies.h"
#include "dataset/network_edge.h"
#include "dataset/network_junction.h"
#include "dataset/network_turn.h"
#include "platform/network/element_bitmap.h"

namespace kalvex::dataset {

class ForwardStar final : public ComObject<IForwardStar, IForwardStarSettings> {
 public:
  explicit ForwardStar(IUnknown* outer);
  ~ForwardStar() override;
  const wchar_t* GetClassName() const override { return L"ForwardStar"; }

  HRESULT Initialize(IKalvex* network, bool implicitTurns);

  // IForwardStar
  HRESULT QueryAdjacencies(INetworkJunction* junction, INetworkEdge* fromEdge, INetworkTurn* fromTurn,
                           IForwardStarAdjacencies* adjacencies) override;
  HRESULT get_IsBlocked(INetworkElement* element, VARIANT_BOOL* blocked) override;
  // IForwardStarSettings
  HRESULT get_BacktrackPolicy(LONG* policy) override;
  HRESULT put_BacktrackPolicy(LONG policy) override;
  HRESULT get_IsForwardTraversal(VARIANT_BOOL* forward) override;
  HRESULT put_IsForwardTraversal(VARIANT_BOOL forward) override;
  HRESULT get_Network(IKalvex** network) override;
  HRESULT AddCachedAttribute(INetworkAttribute* attribute) override;
  HRESULT ClearCachedAttributes() override;
  HRESULT AddRestrictionAttribute(INetworkAttribute* attribute) override;
  HRESULT get_RestrictionAttribute(LONG index, INetworkAttribute** attribute) override;
  HRESULT get_RestrictionAttributeCount(LONG* count) override;
  HRESULT RemoveRestrictionAttribute(LONG index) override;
  HRESULT putref_HierarchyAttribute(INetworkAttribute* attribute) override;
  HRESULT get_HierarchyAttribute(INetworkAttribute** attribute) override;
  HRESULT put_MaxHierarchyRank(LONG rank) override;
  HRESULT get_MaxHierarchyRank(LONG* rank) override;
  HRESULT get_IsTraversable(INetworkElement* element, VARIANT_BOOL* traversable) override;
  HRESULT put_IsTraversable(INetworkElement* element, VARIANT_BOOL traversable) override;
  HRESULT PutTraversableFromEnum(IEnumNetworkElement* elements, VARIANT_BOOL traversable) override;
  HRESULT PutAllTraversable(LONG elementType, VARIANT_BOOL traversable) override;
  HRESULT EnumNonTraversable(LONG elementType, LONG direction, IEnumNetworkElement** elements) override;

  HRESULT IsJunctionBlocked(LONGLONG eid, INetworkJunction* junction, VARIANT_BOOL* blocked);
  HRESULT IsEdgeBlocked(LONGLONG eid, LONG direction, INetworkEdge* edge, VARIANT_BOOL* blocked);
  HRESULT IsTurnBlocked(LONGLONG eid, INetworkTurn* turn, VARIANT_BOOL* blocked);
  HRESULT CreateBarrierBitmap(LONG elementType, std::unique_ptr<DR::Bitmap>* bitmap);
  // Grows the bitmap to the network's element count of the type now (plus the unused bit 0).
  HRESULT GrowBarrierBitmap(LONG elementType, DR::Bitmap* bitmap);

 private:
  // The query's from-edge and the at-junction, read straight from our own objects.
  struct FromEdge {
    LONGLONG eid = -1;
    LONG direction = 0;
    LONG participation = 0;
  };
  HRESULT ReadJunction(INetworkJunction* junction, LONGLONG* eid) {
    if (junction == lastJunction_.Get() && ownAtJunction_) return (*eid = ownAtJunction_->Eid()), S_OK;
    return ReadOtherJunction(junction, eid);
  }
  HRESULT ReadOtherJunction(INetworkJunction* junction, LONGLONG* eid);
  HRESULT ReadFromEdge(INetworkEdge* edge, FromEdge* out);
  HRESULT ReadTurnEid(INetworkTurn* turn, LONGLONG* eid);
  // The adjacencies object to fill: our own class directly, any other through its setup face.
  HRESULT Target(IForwardStarAdjacencies* adjacencies) {
    return adjacencies == lastTarget_.Get() ? S_OK : NewTarget(adjacencies);
  }
  HRESULT NewTarget(IForwardStarAdjacencies* adjacencies);
  // No restriction, hierarchy or barrier to test.
  bool Untested() const {
    return restrictionIds_.empty() && !(hierarchy_ && hierarchyId_ > 0) && !junctionBarriers_ && !alongBarriers_ &&
           !againstBarriers_;
  }
  // The steps after the host's rows are known when a test or a turn is in play.
  HRESULT IndexSpan(LONGLONG j, AdjacencySpan* span);
  HRESULT CopyRows(const AdjacencySpan& span);
  template <class RowAt>
  HRESULT FillTested(RowAt&& rowAt, LONG n, LONGLONG j, const FromEdge& fe, bool turnAware, bool values,
                     bool excludeBack);
  // Appends to our own class directly, to any other through its setup face.
  HRESULT AddPlain(LONGLONG edge, LONG direction, LONGLONG far, VARIANT_BOOL farBlocked) {
    if (ownTarget_) return ownTarget_->AppendEntry(edge, direction, far, farBlocked) ? S_OK : E_OUTOFMEMORY;
    LONG index = 0;
    return targetSetup_->AddAdjacency(edge, direction, far, farBlocked, &index);
  }
  HRESULT AddWithTurn(LONGLONG edge, LONG direction, LONGLONG far, VARIANT_BOOL farBlocked, LONG inNetwork,
                      VARIANT_BOOL byEdges, LONGLONG turn, const FromEdge& fe) {
    if (!ownTarget_) {
      LONG index = 0;
      return targetSetup_->AddAdjacencyWithTurn(edge, direction, far, farBlocked, inNetwork, byEdges, turn, fe.eid,
                                                fe.direction, &index);
    }
    return ownTarget_->AppendEntry(edge, direction, far, farBlocked, 1, inNetwork, byEdges, turn, fe.eid, fe.direction)
               ? S_OK
               : E_OUTOFMEMORY;
  }
  HRESULT SetFlag();
  HRESULT FillEdge(LONGLONG eid, LONGLONG from, LONGLONG to, LONG direction);
  HRESULT FillJunction(LONGLONG eid);
  HRESULT FillTurn(LONG inNetwork, bool byEid, LONGLONG turn, LONGLONG junction, LONGLONG firstEdge,
                   LONG firstDirection, LONGLONG secondEdge, LONG secondDirection);
  // Restriction and hierarchy tests of one element's values; single answers one attribute.
  // The scratch value, ready to receive: emptied first only when it holds something to free
  // (anything but a plain number, boolean or empty value).
  VARIANT* Scratch() {
    const VARTYPE vt = value_.Get().vt;
    if (!(vt < VT_BSTR || vt == VT_ERROR || vt == VT_BOOL || (vt >= VT_I1 && vt <= VT_UINT))) value_.Clear();
    return value_.Ptr();
  }
  template <class Single>
  HRESULT ValuesBlock(bool hierarchy, Single&& single, VARIANT_BOOL* blocked);
  // The barrier bitmap of an element type (edges: the direction's), made when make is set.
  HRESULT BarrierOf(LONG elementType, LONG direction, bool make, std::unique_ptr<DR::Bitmap>** bitmap);
  // The barrier bitmap of the element's type (and direction), with the element's type and EID.
  HRESULT ElementBarrier(INetworkElement* element, bool make, std::unique_ptr<DR::Bitmap>** bitmap, LONG* type,
                         LONG* eid);
  // The bits a barrier bitmap of the type needs: the element count plus the unused bit 0.
  HRESULT BarrierBits(LONG elementType, int64_t* bits);

  IKalvex* network_ = nullptr;
  bool turnsAware_ = false;
  bool implicitTurns_ = false;
  bool forward_ = true;
  LONG backtrack_ = 1;
  std::vector<ComPtr<INetworkAttribute>> restrictions_;
  std::vector<LONG> restrictionIds_;
  ComPtr<INetworkAttribute> hierarchy_;
  LONG hierarchyId_ = -1;
  LONG maxRank_ = 0x7FFFFFFF;
  ComPtr<IIntegerList> cached_;
  ComPtr<ILogicalNetworkForwardStar> host_;
  std::unique_ptr<DR::Bitmap> junctionBarriers_, alongBarriers_, againstBarriers_, turnBarriers_;
  // Scratch elements, made through the class map; the concrete pointers are set when the class map
  // gave our own classes, so that the query refills them without a face call.
  ComPtr<INetworkEdge> edge_;
  ComPtr<INetworkJunction> junction_;
  ComPtr<INetworkTurn> turn_;
  ComPtr<INetworkEdgeSetup> edgeSetup_;
  ComPtr<INetworkJunctionSetup> junctionSetup_;
  ComPtr<INetworkTurnSetup> turnSetup_;
  NetworkEdge* ownEdge_ = nullptr;
  NetworkJunction* ownJunction_ = nullptr;
  NetworkTurn* ownTurn_ = nullptr;
  Variant value_;
  // The last caller objects seen, held so that their identity stays theirs.
  ComPtr<IForwardStarAdjacencies> lastTarget_;
  NetworkForwardStarAdjacencies* ownTarget_ = nullptr;
  ComPtr<IForwardStarAdjacenciesSetup> targetSetup_;
  ComPtr<INetworkJunction> lastJunction_;
  NetworkJunction* ownAtJunction_ = nullptr;
  ComPtr<INetworkEdge> lastFromEdge_;
  NetworkEdge* ownFromEdge_ = nullptr;
  // One host row, kept while the tests call out; mayTurn is the network's turn filter of the edge.
  struct Row {
    LONGLONG edge;
    LONGLONG far;
    LONGLONG turn;
    bool endsHere;
    bool mayTurn;
  };
  static Row RowOf(const AdjacencySpan& span, LONG i) {
    const LONGLONG entry = span.entries[i], edge = entry >> 1;
    const bool mayTurn = span.turns && edge >= 0 && edge < span.edgeInTurnSize && span.edgeInTurn[edge] != 0;
    return {edge, span.ends[2 * edge + 1 - (entry & 1)], span.turns ? span.turns[i] : -1, (entry & 1) != 0, mayTurn};
  }
  std::vector<Row> rows_;
  AdjacencyIndex index_{};
  bool indexHeld_ = false;
};

// Creates a forward star bound to the Kalvex; the creator's reference goes to out.
HRESULT CreateForwardStar(IKalvex* network, bool implicitTurns, IForwardStar** out);

}  // namespace kalvex::dataset
