// NetworkJunction: one junction of a Kalvex's logical network, with its edges, turns and point.
#pragma once

#include "dataset/network_element.h"
#include "platform/gis/geometry.h"

namespace kalvex::dataset {

class NetworkJunction final
    : public NetworkElementObject<
          ulvoNETJunction, INetworkJunction, INetworkElement64, INetworkElementOwner, INetworkJunctionSetup> {
 public:
  explicit NetworkJunction(IUnknown* outer) : NetworkElementObject(outer) {}
  const wchar_t* GetClassName() const override { return L"NetworkJunction"; }
  TypeInfoHolder& GetTypeInfoHolder() const override { return g_typeInfoNetworkJunction; }
  HRESULT GetClassID(CLSID* out) override;

  // The unchecked fill, once SetNetwork has bound the network.
  void Fill(LONGLONG eid, IIntegerList* list) {
    state_.eid_ = eid;
    state_.SetCachedList(list);
  }
  HRESULT SetNetwork(IKalvex* network);

  // INetworkJunction (identity and owner: NetworkElementObject)
  HRESULT get_AttributeValue(LONG attributeId, VARIANT* value) override;
  HRESULT get_AttributeValueByName(BSTR name, VARIANT* value) override;
  HRESULT get_EdgeCount(LONG* count) override;
  HRESULT get_TurnCount(LONG* count) override;
  HRESULT QueryEdge(LONG index, VARIANT_BOOL orientation, INetworkEdge* edge) override;
  HRESULT QueryTurn(LONG index, INetworkTurn* turn) override;
  HRESULT QueryPoint(IPointShape* point) override;
  // INetworkJunctionSetup
  HRESULT Init(VARIANT_BOOL check, IKalvex* network, LONGLONG eid, IIntegerList* cachedAttributes) override;

 private:
  ComPtr<ISpatialReference> spatialReference_;
};

// The engine's mark of a junction without a point in JcnX and JcnY: the double whose bits are 1.
bool IsMissingCoordinate(double value);

}  // namespace kalvex::dataset
