// Test doubles that stand in for a Kalvex answer only the few members a test reaches; this base
// answers the rest of the schema face with E_NOTIMPL.
#pragma once

#include "framework/dataset_interfaces.h"
#include "framework/query_interfaces.h"

namespace kalvex::testing {

// Supplies a failing override for each listed virtual of the class passed as Base, so that a test
// double derives from the template and overrides again only what its test exercises. Constructors
// pass through from Base, and the second template stacks on the first to cover query members as
// well. Neither layer holds state. Because every stub is marked override, Base must declare a
// virtual with exactly that signature, and a changed interface stops the build when the template
// is instantiated instead of leaving a stray overload.
template <class Base>
class UnusedKalvexMembers : public Base {
 public:
  using Base::Base;

  // E_NOTIMPL is a failure HRESULT, so FAILED() is true for it. The VARIANT is not written, so a
  // caller must test the result before reading it.
  HRESULT QueryEdgeValue(LONGLONG, LONG, INetworkEdge*, LONG, IRowValues*, VARIANT*) override { return E_NOTIMPL; }
  HRESULT QueryEdgeValues(LONGLONG, LONG, INetworkEdge*, IIntegerList*, IRowValues*, IIntegerList*) override {
    return E_NOTIMPL;
  }
  HRESULT QueryEdgeValueByName(LONGLONG, LONG, INetworkEdge*, BSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT QueryJunctionValue(LONGLONG, INetworkJunction*, LONG, IRowValues*, VARIANT*) override { return E_NOTIMPL; }
  HRESULT QueryJunctionValues(LONGLONG, INetworkJunction*, IIntegerList*, IRowValues*, IIntegerList*) override {
    return E_NOTIMPL;
  }
  HRESULT QueryJunctionValueByName(LONGLONG, INetworkJunction*, BSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT QueryTurnValue(LONGLONG, INetworkTurn*, LONG, IRowValues*, VARIANT*) override { return E_NOTIMPL; }
  HRESULT QueryTurnValues(LONGLONG, INetworkTurn*, IIntegerList*, IRowValues*, IIntegerList*) override {
    return E_NOTIMPL;
  }
  HRESULT QueryTurnValueByName(LONGLONG, INetworkTurn*, BSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT get_SourceClass(LONG, IFeatureClass**) override { return E_NOTIMPL; }
  HRESULT get_SystemJunctionSource(INetworkSource**) override { return E_NOTIMPL; }
  HRESULT get_SystemJunctionClass(IFeatureClass**) override { return E_NOTIMPL; }

  // The flag keeps whatever the caller put there; an unanswered property is an error, not
  // VARIANT_FALSE.
  HRESULT get_Buildable(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT get_StorageKind(LONG*) override { return E_NOTIMPL; }
  HRESULT get_SupportsTurns(VARIANT_BOOL*) override { return E_NOTIMPL; }
  // Initialize and Open both fail, so a double gets its state from its constructor unless it
  // overrides them.
  HRESULT Initialize(IUnknown*, BSTR, VARIANT_BOOL, VARIANT_BOOL, BSTR, ISpatialReference*, BSTR,
                     IDEKalvex*) override {
    return E_NOTIMPL;
  }
  HRESULT Open(IUnknown*, BSTR) override { return E_NOTIMPL; }
  HRESULT get_AttributeByID(LONG, INetworkAttribute**) override { return E_NOTIMPL; }
  HRESULT get_AttributeByName(BSTR, INetworkAttribute**) override { return E_NOTIMPL; }
  // The count is left unset, not zeroed: a caller that starts at 0 and ignores the HRESULT sees no
  // attributes, which can hide a missing override.
  HRESULT get_AttributeCount(LONG*) override { return E_NOTIMPL; }
  HRESULT get_Attribute(LONG, INetworkAttribute**) override { return E_NOTIMPL; }
  HRESULT get_SourceByID(LONG, INetworkSource**) override { return E_NOTIMPL; }
  HRESULT get_SourceByName(BSTR, INetworkSource**) override { return E_NOTIMPL; }
  HRESULT get_SourceCount(LONG*) override { return E_NOTIMPL; }
  HRESULT get_Source(LONG, INetworkSource**) override { return E_NOTIMPL; }
  HRESULT get_BuildStatus(LONG*) override { return E_NOTIMPL; }
  // Neither double is written, so a caller's initial 0.0 would look like a real azimuth if the
  // result went unchecked.
  HRESULT QueryEdgeAzimuths(LONGLONG, double*, double*) override { return E_NOTIMPL; }
  HRESULT QueryEdgePositions(LONGLONG, double*, double*) override { return E_NOTIMPL; }
  HRESULT QueryJunctionXY(LONGLONG, double*, double*) override { return E_NOTIMPL; }
};

// The query face's members beyond counts and element objects by EID, for doubles that answer
// IKalvexQuery.
template <class Base>
class UnusedQueryMembers : public UnusedKalvexMembers<Base> {
 public:
  using UnusedKalvexMembers<Base>::UnusedKalvexMembers;

  // The layer above declares none of the members from here on, so these overrides bind to virtuals
  // of Base itself, which must therefore carry the query face as well as the schema face.
  HRESULT get_NetworkValue(LONG*) override { return E_NOTIMPL; }
  HRESULT get_DirectedElementCount(LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT get_TurnNetworkValue(LONG*) override { return E_NOTIMPL; }
  HRESULT CreateForwardStar(IForwardStar**) override { return E_NOTIMPL; }
  HRESULT CreateForwardStarAdjacencies(IForwardStarAdjacencies**) override { return E_NOTIMPL; }
  HRESULT CreateNetworkElement(LONG, INetworkElement**) override { return E_NOTIMPL; }
  // The enumerator pointer is not set to null on failure.
  HRESULT QueryElementsByOID(LONG, LONG, IEnumNetworkElement**) override { return E_NOTIMPL; }
  HRESULT QueryEdgesAtPosition(LONG, LONG, double, LONG, IEnumNetworkElement**) override { return E_NOTIMPL; }
  HRESULT QueryEdgesInRange(LONG, LONG, double, double, IEnumNetworkElement**) override { return E_NOTIMPL; }
  HRESULT EnumElements(LONG, IEnumNetworkElement**) override { return E_NOTIMPL; }
  HRESULT QueryElementsByOIDs(LONG, IIntegerList*, IEnumNetworkElement**) override { return E_NOTIMPL; }
  HRESULT QueryElementsBySource(LONG, IEnumNetworkElement**) override { return E_NOTIMPL; }
  // Resetting and adding sources fail too, so a double for code that checks these calls must
  // override them even if it ignores the filter.
  HRESULT ResetQuerySources() override { return E_NOTIMPL; }
  HRESULT AddQuerySource(LONG) override { return E_NOTIMPL; }
};

}  // namespace kalvex::testing
