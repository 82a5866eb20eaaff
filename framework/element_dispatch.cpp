// The dispatch tables through which scripts reach the network element objects: the readable
// members of each dual face, by name. Members that fill other objects stay with compiled callers.
#include "framework/automation.h"
#include "framework/dispatch_invokers.h"
#include "framework/element_interfaces.h"

namespace kalvex {

namespace dispatch {

// Connects late-bound script calls to the getters of the edge, junction and turn interfaces. The
// ArgumentAs overloads convert a VARIANT to the type of their out parameter; a failed conversion
// returns false and leaves the output untouched. Each member array pairs names and dispatch ids
// with InvokeGetter instances, a table joins the array to its interface identifier and length, and
// a namespace-scope object takes the table during initialisation. Arrays, tables and those objects
// must stay in this order, as each is built from the one before.
bool ArgumentAs(const VARIANT& value, LONG* out) {
  Variant converted;
  // Converting into a separate Variant leaves the caller's argument as it came. The text "12"
  // yields 12, while text that is no number fails here.
  if (FAILED(VariantChangeType(converted.Ptr(), &value, 0, VT_I4))) return false;
  *out = converted.Get().lVal;
  return true;
}

bool ArgumentAs(const VARIANT& value, double* out) {
  Variant converted;
  if (FAILED(VariantChangeType(converted.Ptr(), &value, 0, VT_R8))) return false;
  *out = converted.Get().dblVal;
  return true;
}

bool ArgumentAs(const VARIANT& value, BString* out) {
  Variant converted;
  if (FAILED(VariantChangeType(converted.Ptr(), &value, 0, VT_BSTR))) return false;
  *out = converted.Get().bstrVal;
  return true;
}

}  // namespace dispatch

namespace {

using dispatch::InvokeGetter;

// Ids follow the members' positions in INetworkEdge, with get_EID as 1. QueryPositions is the
// eighth member, so id 8 is skipped and get_FromAzimuth keeps 9; closing the gap would renumber
// members that callers may already hold by id.
const DispatchMember kEdgeMembers[] = {
    {L"EID", 1, &InvokeGetter<INetworkEdge, &INetworkEdge::get_EID>},
    {L"ElementType", 2, &InvokeGetter<INetworkEdge, &INetworkEdge::get_ElementType>},
    {L"SourceID", 3, &InvokeGetter<INetworkEdge, &INetworkEdge::get_SourceID>},
    {L"OID", 4, &InvokeGetter<INetworkEdge, &INetworkEdge::get_OID>},
    {L"AttributeValue", 5, &InvokeGetter<INetworkEdge, &INetworkEdge::get_AttributeValue>},
    {L"AttributeValueByName", 6, &InvokeGetter<INetworkEdge, &INetworkEdge::get_AttributeValueByName>},
    {L"Direction", 7, &InvokeGetter<INetworkEdge, &INetworkEdge::get_Direction>},
    {L"FromAzimuth", 9, &InvokeGetter<INetworkEdge, &INetworkEdge::get_FromAzimuth>},
    {L"ToAzimuth", 10, &InvokeGetter<INetworkEdge, &INetworkEdge::get_ToAzimuth>},
    {L"TurnParticipation", 11, &InvokeGetter<INetworkEdge, &INetworkEdge::get_TurnParticipation>},
    {L"PositionAt", 12, &InvokeGetter<INetworkEdge, &INetworkEdge::get_PositionAt>},
    {L"TurnCount", 13, &InvokeGetter<INetworkEdge, &INetworkEdge::get_TurnCount>},
};

const DispatchMember kJunctionMembers[] = {
    {L"EID", 1, &InvokeGetter<INetworkJunction, &INetworkJunction::get_EID>},
    {L"ElementType", 2, &InvokeGetter<INetworkJunction, &INetworkJunction::get_ElementType>},
    {L"SourceID", 3, &InvokeGetter<INetworkJunction, &INetworkJunction::get_SourceID>},
    {L"OID", 4, &InvokeGetter<INetworkJunction, &INetworkJunction::get_OID>},
    {L"AttributeValue", 5, &InvokeGetter<INetworkJunction, &INetworkJunction::get_AttributeValue>},
    {L"AttributeValueByName", 6, &InvokeGetter<INetworkJunction, &INetworkJunction::get_AttributeValueByName>},
    {L"EdgeCount", 7, &InvokeGetter<INetworkJunction, &INetworkJunction::get_EdgeCount>},
    {L"TurnCount", 8, &InvokeGetter<INetworkJunction, &INetworkJunction::get_TurnCount>},
};

// Id 8 is the position of QueryAtJunction, so get_Angle is 9. QueryEdge would be 11 and is left
// out too.
const DispatchMember kTurnMembers[] = {
    {L"EID", 1, &InvokeGetter<INetworkTurn, &INetworkTurn::get_EID>},
    {L"ElementType", 2, &InvokeGetter<INetworkTurn, &INetworkTurn::get_ElementType>},
    {L"SourceID", 3, &InvokeGetter<INetworkTurn, &INetworkTurn::get_SourceID>},
    {L"OID", 4, &InvokeGetter<INetworkTurn, &INetworkTurn::get_OID>},
    {L"AttributeValue", 5, &InvokeGetter<INetworkTurn, &INetworkTurn::get_AttributeValue>},
    {L"AttributeValueByName", 6, &InvokeGetter<INetworkTurn, &INetworkTurn::get_AttributeValueByName>},
    {L"HasElementID", 7, &InvokeGetter<INetworkTurn, &INetworkTurn::get_HasElementID>},
    {L"Angle", 9, &InvokeGetter<INetworkTurn, &INetworkTurn::get_Angle>},
    {L"EdgeCount", 10, &InvokeGetter<INetworkTurn, &INetworkTurn::get_EdgeCount>},
};

// Taking the array by reference lets the compiler deduce its length, 12 for kEdgeMembers and 9 for
// kTurnMembers, so adding a row needs no second edit. A plain pointer would not compile.
template <size_t N>
constexpr UINT CountOf(const DispatchMember (&)[N]) {
  return static_cast<UINT>(N);
}

const DispatchTable kEdgeTable{IID_INetworkEdge, L"INetworkEdge", kEdgeMembers, CountOf(kEdgeMembers)};
const DispatchTable kJunctionTable{IID_INetworkJunction, L"INetworkJunction", kJunctionMembers,
                                   CountOf(kJunctionMembers)};
const DispatchTable kTurnTable{IID_INetworkTurn, L"INetworkTurn", kTurnMembers, CountOf(kTurnMembers)};

// Nothing refers to this object by name; it exists for what its constructor does with kEdgeTable.
// Removing it as unused would drop that step for edges.
const ModuleDispatchTable kEdgeRegistered(kEdgeTable);
const ModuleDispatchTable kJunctionRegistered(kJunctionTable);
const ModuleDispatchTable kTurnRegistered(kTurnTable);

}  // namespace

}  // namespace kalvex
