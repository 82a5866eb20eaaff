// NetworkTurn: a turn of a Kalvex's logical network, or a turn between two edges that the network
// does not store (made by the forward star or from two edges). Its junction and edges are read
// once, on first use, unless it was made from them.
#pragma once

#include "dataset/network_element.h"

namespace kalvex::dataset {

class NetworkTurn final
    : public NetworkElementObject<
          ulvoNETTurn, INetworkTurn, INetworkElement64, INetworkElementOwner, INetworkTurnSetup> {
 public:
  explicit NetworkTurn(IUnknown* outer);
  const wchar_t* GetClassName() const override { return L"NetworkTurn"; }
  TypeInfoHolder& GetTypeInfoHolder() const override { return g_typeInfoNetworkTurn; }
  HRESULT GetClassID(CLSID* out) override;

  HRESULT SetNetwork(IKalvex* network) { return state_.SetNetwork(network); }
  // The unchecked fill by EID, once SetNetwork has bound the network.
  void Fill(LONGLONG eid, IIntegerList* list) {
    inNetwork_ = 1;
    state_.eid_ = eid;
    state_.SetCachedList(list);
    loaded_ = false;
  }
  // The unchecked fill from two edges, once SetNetwork has bound the network.
  HRESULT FillFromEdges(LONG inNetwork, LONGLONG turn, LONGLONG junction, LONGLONG firstEdge, LONG firstDirection,
                        LONGLONG secondEdge, LONG secondDirection);

  // INetworkElement
  HRESULT get_EID(LONG* eid) override;
  // INetworkTurn
  HRESULT get_SourceID(LONG* sourceId) override;
  HRESULT get_OID(LONG* oid) override;
  HRESULT get_AttributeValue(LONG attributeId, VARIANT* value) override;
  HRESULT get_AttributeValueByName(BSTR name, VARIANT* value) override;
  HRESULT get_HasElementID(LONG* hasElementId) override;
  HRESULT QueryAtJunction(INetworkJunction* junction) override;
  HRESULT get_Angle(double* angle) override;
  HRESULT get_EdgeCount(LONG* count) override;
  HRESULT QueryEdge(LONG index, INetworkEdge* edge) override;
  // INetworkElement64
  HRESULT get_OID64(LONGLONG* oid) override;
  // INetworkTurnSetup
  HRESULT InitFromTurnData(VARIANT_BOOL check, IKalvex* network, LONG inNetwork, LONGLONG turn, LONGLONG junction,
                           LONGLONG firstEdge, LONG firstDirection, LONGLONG secondEdge,
                           LONG secondDirection) override;
  HRESULT Init(VARIANT_BOOL check, IKalvex* network, LONGLONG eid, IIntegerList* cachedAttributes) override;

 private:
  HRESULT LoadTurnData();
  // Queries on a turn the network stores need its EID; a turn made from edges has none.
  bool UnsetInNetwork() const { return inNetwork_ == 1 && state_.Unset(); }

  LONG inNetwork_ = 1;
  bool loaded_ = false;
  ComPtr<ILogicalNetworkTurnData> data_;
};

}  // namespace kalvex::dataset
