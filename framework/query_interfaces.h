// The faces of a built network's answers: the element objects' 64-bit and owner faces and their
// internal fill faces, the forward star with its settings and result, and the element
// enumerators. 64-bit element and object ids cross them as LONGLONG (the two
// 32-bit halves, low half first, in memory).
#pragma once

#include "framework/element_interfaces.h"
#include "framework/source_interfaces.h"
#include "framework/guids.h"
#include "platform/core/host_objects.h"

namespace kalvex {

// Codes of the element objects and queries (interface facility); the dataset's faces name the
// others they raise (turns on a network without them, ids beyond 32 bits, attribute ids).
inline constexpr HRESULT KX_E_ELEMENT_UNSET = static_cast<HRESULT>(0x8004227B);
// The leading 0x8004 is the failure bit plus the interface facility, so FAILED is true for these
// codes, and by COM convention their meaning depends on the interface that returned them. A new
// code should be checked against the lists in the other headers too, since the values here are
// neither contiguous nor sorted.
inline constexpr HRESULT KX_E_EVALUATION_FAILED = static_cast<HRESULT>(0x80042270);
inline constexpr HRESULT KX_E_NO_SUCH_ELEMENT = static_cast<HRESULT>(0x80042271);
inline constexpr HRESULT KX_E_EDGE_DIRECTION = static_cast<HRESULT>(0x80042272);
inline constexpr HRESULT KX_E_TURN_IN_NETWORK_VALUE = static_cast<HRESULT>(0x80042273);
inline constexpr HRESULT KX_E_ENTRY_WITHOUT_TURN = static_cast<HRESULT>(0x80042274);
inline constexpr HRESULT KX_E_FROM_EDGE_NOT_ADJACENT = static_cast<HRESULT>(0x8004226C);
// Has the same value as KX_E_SOURCE_ELEMENT_TYPE in source_interfaces.h, so the number alone does
// not tell the two apart, and a switch naming both would not compile.
inline constexpr HRESULT KX_E_ELEMENT_TYPE_INVALID = static_cast<HRESULT>(0x80042278);

// Callers reach these methods by their position after the three IUnknown ones, so adding, removing
// or reordering methods breaks code built against the old layout. As an example of the memory
// order, the id 0x100000002 is stored as the half 2 followed by the half 1.
KX_INTERFACE_GUID(INetworkElement64, IID_INetworkElement64) : IUnknown {
  virtual HRESULT get_EID64(LONGLONG * eid) = 0;
  virtual HRESULT get_OID64(LONGLONG * oid) = 0;
};

// The Kalvex an element belongs to, counted; null while the element is unset.
KX_INTERFACE_GUID(INetworkElementOwner, IID_INetworkElementOwner) : IUnknown {
  virtual HRESULT get_Network(IKalvex * *network) = 0;
};

// Fill faces: the queries, enumerators and forward star re-initialise one object per kind.
KX_INTERFACE_GUID(INetworkEdgeSetup, IID_INetworkEdgeSetup) : IUnknown {
  virtual HRESULT Init(VARIANT_BOOL check, IKalvex * network, LONGLONG eid, LONGLONG fromJunction,
                       LONGLONG toJunction, LONG direction, IIntegerList * cachedAttributes) = 0;
  virtual HRESULT GetJunctionIDs(LONG * fromJunction, LONG * toJunction) = 0;
};

// A junction is filled from its element id alone, whereas an edge also needs its two end junctions
// and a direction. Since one object is filled again and again, whoever needs a value after the
// next Init has to copy it first.
KX_INTERFACE_GUID(INetworkJunctionSetup, IID_INetworkJunctionSetup) : IUnknown {
  virtual HRESULT Init(VARIANT_BOOL check, IKalvex * network, LONGLONG eid, IIntegerList * cachedAttributes) = 0;
};

// Offers two ways to fill a turn. InitFromTurnData spells it out as a junction and two edges with
// their directions, and takes no cached attributes; Init takes the element id and the cached
// attributes. inNetwork is a LONG while check is a VARIANT_BOOL, whose true value is -1, so the
// two should not be compared with each other directly.
KX_INTERFACE_GUID(INetworkTurnSetup, IID_INetworkTurnSetup) : IUnknown {
  virtual HRESULT InitFromTurnData(VARIANT_BOOL check, IKalvex * network, LONG inNetwork, LONGLONG turn,
                                   LONGLONG junction, LONGLONG firstEdge, LONG firstDirection, LONGLONG secondEdge,
                                   LONG secondDirection) = 0;
  virtual HRESULT Init(VARIANT_BOOL check, IKalvex * network, LONGLONG eid, IIntegerList * cachedAttributes) = 0;
};

// Next hands out one element per call and, unlike the standard COM enumerators, has no requested
// or fetched count, so the end can show only in the returned code or the pointer.
KX_INTERFACE_GUID(IEnumNetworkElement, IID_IEnumNetworkElement) : IUnknown {
  virtual HRESULT Reset() = 0;
  virtual HRESULT Next(INetworkElement * *element) = 0;
};

// Recycling can be set but not read back through this face, so code that passes an enumerator on
// has to know how it was set.
KX_INTERFACE_GUID(IEnumNetworkElementSetup, IID_IEnumNetworkElementSetup) : IUnknown {
  virtual HRESULT put_Recycle(VARIANT_BOOL recycle) = 0;
  virtual HRESULT get_ElementType(LONG * elementType) = 0;
};

// The adjacencies object is supplied by the caller and filled, not created, so one object can
// serve many queries. No settings are passed in either; they belong to the forward star and are
// made through IForwardStarSettings beforehand.
KX_INTERFACE_GUID(IForwardStar, IID_IForwardStar) : IUnknown {
  virtual HRESULT QueryAdjacencies(INetworkJunction * junction, INetworkEdge * fromEdge, INetworkTurn * fromTurn,
                                   IForwardStarAdjacencies * adjacencies) = 0;
  virtual HRESULT get_IsBlocked(INetworkElement * element, VARIANT_BOOL * blocked) = 0;
};

// Restriction attributes can be counted, read and removed by index, while cached attributes can
// only be added one at a time or cleared together. The network can be read here but not replaced.
// Traversability can be set for one element, for the elements of an enumerator, or for a whole
// element type. Objects handed out through a double pointer are the caller's to release, by the
// usual COM rule.
KX_INTERFACE_GUID(IForwardStarSettings, IID_IForwardStarSettings) : IUnknown {
  virtual HRESULT get_BacktrackPolicy(LONG * policy) = 0;
  virtual HRESULT put_BacktrackPolicy(LONG policy) = 0;
  virtual HRESULT get_IsForwardTraversal(VARIANT_BOOL * forward) = 0;
  virtual HRESULT put_IsForwardTraversal(VARIANT_BOOL forward) = 0;
  virtual HRESULT get_Network(IKalvex * *network) = 0;
  virtual HRESULT AddCachedAttribute(INetworkAttribute * attribute) = 0;
  virtual HRESULT ClearCachedAttributes() = 0;
  virtual HRESULT AddRestrictionAttribute(INetworkAttribute * attribute) = 0;
  virtual HRESULT get_RestrictionAttribute(LONG index, INetworkAttribute * *attribute) = 0;
  virtual HRESULT get_RestrictionAttributeCount(LONG * count) = 0;
  virtual HRESULT RemoveRestrictionAttribute(LONG index) = 0;
  virtual HRESULT putref_HierarchyAttribute(INetworkAttribute * attribute) = 0;
  virtual HRESULT get_HierarchyAttribute(INetworkAttribute * *attribute) = 0;
  virtual HRESULT put_MaxHierarchyRank(LONG rank) = 0;
  virtual HRESULT get_MaxHierarchyRank(LONG * rank) = 0;
  virtual HRESULT get_IsTraversable(INetworkElement * element, VARIANT_BOOL * traversable) = 0;
  virtual HRESULT put_IsTraversable(INetworkElement * element, VARIANT_BOOL traversable) = 0;
  virtual HRESULT PutTraversableFromEnum(IEnumNetworkElement * elements, VARIANT_BOOL traversable) = 0;
  virtual HRESULT PutAllTraversable(LONG elementType, VARIANT_BOOL traversable) = 0;
  virtual HRESULT EnumNonTraversable(LONG elementType, LONG direction, IEnumNetworkElement * *elements) = 0;
};

// The Query methods fill element objects that the caller passes in, so a loop over the entries
// need not create one per entry. get_EntryFlag reports on the turn of a single entry and is the
// one to ask before QueryTurn; get_Flag concerns the result as a whole.
KX_INTERFACE_GUID(IForwardStarAdjacencies, IID_IForwardStarAdjacencies) : IUnknown {
  virtual HRESULT get_Count(LONG * count) = 0;
  virtual HRESULT QueryAtJunction(INetworkJunction * junction) = 0;
  virtual HRESULT QueryEdge(LONG index, INetworkEdge * edge, double* fromPosition, double* toPosition) = 0;
  virtual HRESULT QueryToJunction(LONG index, INetworkJunction * junction, VARIANT_BOOL * blocked) = 0;
  virtual HRESULT QueryTurn(LONG index, INetworkTurn * turn) = 0;
  virtual HRESULT get_EntryFlag(LONG index, VARIANT_BOOL * hasTurn) = 0;
  virtual HRESULT get_Flag(VARIANT_BOOL * flag) = 0;
};

// Reset comes first: it supplies the network, the traversal direction, the junction and the cached
// attributes, none of which the Add methods take. Each Add writes an index for its entry, the kind
// of value Remove expects. Only AddAdjacencyWithTurn carries turn data, including the edge the
// turn comes from and its direction.
KX_INTERFACE_GUID(IForwardStarAdjacenciesSetup, IID_IForwardStarAdjacenciesSetup) : IUnknown {
  virtual HRESULT Reset(IKalvex * network, VARIANT_BOOL forward, LONGLONG atJunction,
                        IIntegerList * cachedAttributes) = 0;
  virtual HRESULT AddAdjacency(LONGLONG edge, LONG direction, LONGLONG toJunction, VARIANT_BOOL toJunctionBlocked,
                               LONG * index) = 0;
  virtual HRESULT AddAdjacencyWithTurn(LONGLONG edge, LONG direction, LONGLONG toJunction,
                                       VARIANT_BOOL toJunctionBlocked, LONG turnInNetwork, VARIANT_BOOL turnByEdges,
                                       LONGLONG turn, LONGLONG fromEdge, LONG fromEdgeDirection, LONG * index) = 0;
  virtual HRESULT put_Flag(VARIANT_BOOL flag) = 0;
  virtual HRESULT Remove(LONG index) = 0;
};

}  // namespace kalvex
