// The network element objects' scriptable faces and the dataset's element queries, as the
// evaluators reach them. Their owners' declarations replace these once they land; the method
// order is theirs.
#pragma once

#include "framework/guids.h"
#include "framework/kalvex_interfaces.h"

// Declares the interfaces through which callers read network elements. Edges, junctions and turns
// derive from INetworkElement, so a caller can hold any of them by id and type and then ask for
// the specific face. IKalvexQuery is the way in: QueryEdge, QueryJunction and QueryTurn take an
// element supplied by the caller, which allows one object to serve many ids, while the searches by
// source, OID or position return enumerators. IKalvexTurns describes a turn by two edges and a
// junction. Method order is the binary contract, and the InterfaceMatch specialisations add the
// base identifier to each face.
struct IIntegerList;
struct IPointShape;

namespace kalvex {

struct IForwardStar;
struct IForwardStarAdjacencies;
struct IEnumNetworkElement;
// The element faces name one another in their methods, an edge its turns and junctions, a junction
// its edges and turns, so the names must be known before the first definition. Pointers to
// incomplete types are enough for that.
struct INetworkEdge;
struct INetworkJunction;
struct INetworkTurn;

// The first members of every element object's dual face.
KX_INTERFACE_GUID(INetworkElement, IID_INetworkElement) : IDispatch {
  virtual HRESULT get_EID(LONG * eid) = 0;
  virtual HRESULT get_ElementType(LONG * elementType) = 0;
};

// The ids in kEdgeMembers count this interface's methods from get_EID as 1, which makes
// get_SourceID 3 and QueryPositions 8. A method inserted in the middle would shift the slots
// compiled callers use and put that table out of step.
KX_INTERFACE_GUID(INetworkEdge, IID_INetworkEdge) : INetworkElement {
  virtual HRESULT get_SourceID(LONG * sourceId) = 0;
  virtual HRESULT get_OID(LONG * oid) = 0;
  virtual HRESULT get_AttributeValue(LONG attributeId, VARIANT * value) = 0;
  virtual HRESULT get_AttributeValueByName(BSTR name, VARIANT * value) = 0;
  virtual HRESULT get_Direction(LONG * direction) = 0;
  virtual HRESULT QueryPositions(double* fromPosition, double* toPosition) = 0;
  virtual HRESULT get_FromAzimuth(double* azimuth) = 0;
  virtual HRESULT get_ToAzimuth(double* azimuth) = 0;
  virtual HRESULT get_TurnParticipation(LONG * participation) = 0;
  virtual HRESULT get_PositionAt(double fraction, double* position) = 0;
  virtual HRESULT get_TurnCount(LONG * count) = 0;
  virtual HRESULT QueryTurn(LONG index, INetworkTurn * turn) = 0;
  virtual HRESULT QueryReverse(INetworkEdge * edge) = 0;
  virtual HRESULT QueryJunctions(INetworkJunction * fromJunction, INetworkJunction * toJunction) = 0;
};

// The first six members match the edge's, but the seventh is get_EdgeCount here and get_Direction
// there. A junction pointer must therefore not be cast to another element face; ask the object for
// the face instead.
KX_INTERFACE_GUID(INetworkJunction, IID_INetworkJunction) : INetworkElement {
  virtual HRESULT get_SourceID(LONG * sourceId) = 0;
  virtual HRESULT get_OID(LONG * oid) = 0;
  virtual HRESULT get_AttributeValue(LONG attributeId, VARIANT * value) = 0;
  virtual HRESULT get_AttributeValueByName(BSTR name, VARIANT * value) = 0;
  virtual HRESULT get_EdgeCount(LONG * count) = 0;
  virtual HRESULT get_TurnCount(LONG * count) = 0;
  virtual HRESULT QueryEdge(LONG index, VARIANT_BOOL orientation, INetworkEdge * edge) = 0;
  virtual HRESULT QueryTurn(LONG index, INetworkTurn * turn) = 0;
  virtual HRESULT QueryPoint(IPointShape * point) = 0;
};

// get_EdgeCount tells how many edges QueryEdge can be asked for, so read it before walking them by
// index.
KX_INTERFACE_GUID(INetworkTurn, IID_INetworkTurn) : INetworkElement {
  virtual HRESULT get_SourceID(LONG * sourceId) = 0;
  virtual HRESULT get_OID(LONG * oid) = 0;
  virtual HRESULT get_AttributeValue(LONG attributeId, VARIANT * value) = 0;
  virtual HRESULT get_AttributeValueByName(BSTR name, VARIANT * value) = 0;
  virtual HRESULT get_HasElementID(LONG * hasElementId) = 0;
  virtual HRESULT QueryAtJunction(INetworkJunction * junction) = 0;
  virtual HRESULT get_Angle(double* angle) = 0;
  virtual HRESULT get_EdgeCount(LONG * count) = 0;
  virtual HRESULT QueryEdge(LONG index, INetworkEdge * edge) = 0;
};

// Element counts and element objects by 32-bit element ids.
KX_INTERFACE(IKalvexQuery, "3D5E2B71-9C4A-4E08-B6F3-7A1D8C0E5F29") : IUnknown {
  virtual HRESULT get_ElementCount(LONG elementType, LONG * count) = 0;
  virtual HRESULT get_NetworkValue(LONG * value) = 0;
  virtual HRESULT get_DirectedElementCount(LONG elementType, LONG * count) = 0;
  virtual HRESULT get_TurnNetworkValue(LONG * value) = 0;
  virtual HRESULT CreateForwardStar(IForwardStar * *forwardStar) = 0;
  virtual HRESULT CreateForwardStarAdjacencies(IForwardStarAdjacencies * *adjacencies) = 0;
  virtual HRESULT CreateNetworkElement(LONG elementType, INetworkElement * *element) = 0;
  virtual HRESULT QueryEdge(LONG eid, LONG direction, INetworkEdge * edge) = 0;
  virtual HRESULT QueryJunction(LONG eid, INetworkJunction * junction) = 0;
  virtual HRESULT QueryTurn(LONG eid, INetworkTurn * turn) = 0;
  virtual HRESULT QueryElementsByOID(LONG sourceId, LONG oid, IEnumNetworkElement * *elements) = 0;
  virtual HRESULT QueryEdgesAtPosition(LONG sourceId, LONG oid, double position, LONG unused,
                                       IEnumNetworkElement * *elements) = 0;
  virtual HRESULT QueryEdgesInRange(LONG sourceId, LONG oid, double fromPosition, double toPosition,
                                    IEnumNetworkElement * *elements) = 0;
  virtual HRESULT EnumElements(LONG elementType, IEnumNetworkElement * *elements) = 0;
  virtual HRESULT QueryElementsByOIDs(LONG sourceId, IIntegerList * oids, IEnumNetworkElement * *elements) = 0;
  virtual HRESULT QueryElementsBySource(LONG sourceId, IEnumNetworkElement * *elements) = 0;
  virtual HRESULT ResetQuerySources() = 0;
  virtual HRESULT AddQuerySource(LONG sourceId) = 0;
};

// Turns given by their edges rather than by an element id.
KX_INTERFACE(IKalvexTurns, "9A4C6E13-2F7B-4D85-A0E9-5B3F1C8D7264") : IUnknown {
  virtual HRESULT CreateTurn(LONG firstEdge, LONG junction, LONG secondEdge, LONG firstDirection,
                             LONG secondDirection, INetworkTurn * *turn) = 0;
  virtual HRESULT InitTurn(LONG firstEdge, LONG junction, LONG secondEdge, LONG firstDirection,
                           LONG secondDirection, INetworkTurn * turn) = 0;
};

}  // namespace kalvex

// Each element object's dual face is also its INetworkElement face.
template <>
struct InterfaceMatch<kalvex::INetworkEdge> {
  // INetworkElement is the only direct base of INetworkEdge, so its methods are the leading slots
  // of the same table and one pointer serves either identifier without adjustment.
  static bool Matches(REFIID riid) { return riid == kalvex::IID_INetworkEdge || riid == kalvex::IID_INetworkElement; }
};
// A specialisation of a global template has to stand outside namespace kalvex, and it must be seen
// before anything instantiates the template for this type.
template <>
struct InterfaceMatch<kalvex::INetworkJunction> {
  static bool Matches(REFIID riid) {
    // An edge or turn identifier gives false here: having the same leading members does not make a
    // junction answer for the other kinds.
    return riid == kalvex::IID_INetworkJunction || riid == kalvex::IID_INetworkElement;
  }
};
template <>
struct InterfaceMatch<kalvex::INetworkTurn> {
  static bool Matches(REFIID riid) { return riid == kalvex::IID_INetworkTurn || riid == kalvex::IID_INetworkElement; }
};
