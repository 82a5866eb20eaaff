// NetworkEdge: one edge of a Kalvex's logical network in one direction, as clients, scripts and
// evaluators see it. It answers by asking the Kalvex and the logical network when asked.
#pragma once

#include "dataset/network_element.h"

namespace kalvex::dataset {

class NetworkEdge final
    : public NetworkElementObject<
          ulvoNETEdge, INetworkEdge, INetworkElement64, INetworkElementOwner, INetworkEdgeSetup> {
 public:
  explicit NetworkEdge(IUnknown* outer) : NetworkElementObject(outer) {}
  const wchar_t* GetClassName() const override { return L"NetworkEdge"; }
  TypeInfoHolder& GetTypeInfoHolder() const override { return g_typeInfoNetworkEdge; }
  HRESULT GetClassID(CLSID* out) override;

  // The unchecked fill, for the callers that make their own objects (no face call per step).
  void Fill(LONGLONG eid, LONGLONG fromJunction, LONGLONG toJunction, LONG direction, IIntegerList* list) {
    state_.eid_ = eid;
    from_ = fromJunction;
    to_ = toJunction;
    direction_ = direction;
    state_.SetCachedList(list);
  }
  HRESULT SetNetwork(IKalvex* network) { return state_.SetNetwork(network); }
  LONG Direction() const { return direction_; }
  LONGLONG FromJunction() const { return from_; }
  LONGLONG ToJunction() const { return to_; }

  // INetworkEdge (identity and owner: NetworkElementObject)
  HRESULT get_AttributeValue(LONG attributeId, VARIANT* value) override;
  HRESULT get_AttributeValueByName(BSTR name, VARIANT* value) override;
  HRESULT get_Direction(LONG* direction) override;
  HRESULT QueryPositions(double* fromPosition, double* toPosition) override;
  HRESULT get_FromAzimuth(double* azimuth) override;
  HRESULT get_ToAzimuth(double* azimuth) override;
  HRESULT get_TurnParticipation(LONG* participation) override;
  HRESULT get_PositionAt(double fraction, double* position) override;
  HRESULT get_TurnCount(LONG* count) override;
  HRESULT QueryTurn(LONG index, INetworkTurn* turn) override;
  HRESULT QueryReverse(INetworkEdge* edge) override;
  HRESULT QueryJunctions(INetworkJunction* fromJunction, INetworkJunction* toJunction) override;
  // INetworkEdgeSetup
  HRESULT Init(VARIANT_BOOL check, IKalvex* network, LONGLONG eid, LONGLONG fromJunction, LONGLONG toJunction,
               LONG direction, IIntegerList* cachedAttributes) override;
  HRESULT GetJunctionIDs(LONG* fromJunction, LONG* toJunction) override;

 private:
  // The azimuth at one end of the digitized edge, turned round when the edge runs against it.
  HRESULT Azimuth(bool atStart, double* azimuth);

  LONGLONG from_ = -1;
  LONGLONG to_ = -1;
  LONG direction_ = 0;
};

}  // namespace kalvex::dataset
