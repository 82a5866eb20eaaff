// The small host objects that cross the network's faces: attribute descriptions, element
// descriptors, turn data and element enumerators.
#pragma once

#include <string>
#include <vector>

#include "platform/network/com_object.h"
#include "platform/network/logical_network_faces.h"

namespace kxnet {

// Plain in-memory holders that carry values between a caller and the network, keeping no pointer
// back to it. Attribute descriptions and element descriptors are filled through their put methods
// and read through their get methods, and ReadDescriptor takes the ids out of a descriptor. Turn
// data is replaced as a whole and read edge by edge. The two enumerators get their content at
// construction and walk it with a position of their own.
class AttributeDescription final : public ComImpl<ILogicalNetworkAttribute, ILogicalNetworkAttributeEdit> {
 public:
  HRESULT get_ID(LONG* id) override;
  HRESULT get_Name(BSTR* name) override;
  HRESULT get_ValueType(LONG* valueType) override;
  HRESULT get_ElementTypes(LONG* mask) override;
  HRESULT put_Name(BSTR name) override;
  HRESULT put_ValueType(LONG valueType) override;
  HRESULT put_ElementTypes(LONG mask) override;
  HRESULT put_ID(LONG id) override;

  LONG id = -1;
  std::wstring name;
  LONG valueType = kDouble;
  // One bit per element type: 2 | 4 = 6 covers junctions and edges. The default 0 covers no type
  // at all.
  LONG elementTypes = 0;
};

class ElementDescriptor final : public ComImpl<IElementDescriptor, IElementDescriptor64, IElementDescriptorSetup> {
 public:
  HRESULT get_ElementType(LONG* type) override;
  HRESULT get_SourceID(LONG* source) override;
  HRESULT get_OID(LONG* oid) override;
  HRESULT get_SubID(LONG* sub) override;
  HRESULT get_OID64(LONGLONG* oid) override;
  HRESULT get_SubID64(LONGLONG* sub) override;
  HRESULT put_ElementType(LONG type) override;
  HRESULT put_SourceID(LONG source) override;
  HRESULT put_OID(LONG oid) override;
  HRESULT put_OID64(LONGLONG oid) override;
  HRESULT put_SubID(LONG sub) override;
  HRESULT put_SubID64(LONGLONG sub) override;

  LONG type = 0;
  LONG source = 0;
  // Kept in 64 bits for both widths of the faces; an id above 2147483647 does not fit the LONG of
  // get_OID and has to be read through get_OID64.
  LONGLONG oid = 0;
  LONGLONG sub = 0;
};

// Reads any descriptor (64-bit face first) into element ids; E_INVALIDARG when its type differs.
HRESULT ReadDescriptor(IUnknown* descriptor, LONG expectedType, ElementIds* ids);

class TurnDataObject final : public ComImpl<ILogicalNetworkTurnData> {
 public:
  HRESULT get_Junction(LONGLONG* junction) override;
  HRESULT get_EdgeCount(LONG* count) override;
  HRESULT QueryEdge(LONG index, LONGLONG* edge, VARIANT_BOOL* against) override;
  HRESULT SetTurn(LONGLONG junction, LONGLONG firstEdge, VARIANT_BOOL firstAgainst, LONGLONG secondEdge,
                  VARIANT_BOOL secondAgainst) override;
  HRESULT SetEdges(LONGLONG junction, LONG count, const LONGLONG* edges, const VARIANT_BOOL* against) override;

 private:
  LONGLONG junction_ = -1;
  // The order is part of the turn: QueryEdge addresses the edges by their index.
  std::vector<TurnEdge> edges_;
};

// An enumerator over a list of EIDs, or over the range 1..n when no list is given.
class EidEnumerator final : public ComImpl<IEnumNetworkEID, IElementIDEnum> {
 public:
  // count_ reads the member eids_, not the moved-from parameter. This relies on eids_ being
  // declared before count_, because members are initialised in declaration order.
  explicit EidEnumerator(std::vector<int64_t> eids)
      : eids_(std::move(eids)), count_(static_cast<int64_t>(eids_.size())) {}
  explicit EidEnumerator(int64_t rangeCount) : range_(true), count_(rangeCount) {}
  // A single body overrides Reset of both faces, so they share one position.
  HRESULT Reset() override;
  HRESULT Next(LONGLONG* eid) override;
  HRESULT Next(LONG* eid) override;
  HRESULT get_Count(LONG* count) override;

 private:
  // Tells a range from a list; eids_ is empty both for a range and for an empty list.
  bool range_ = false;
  std::vector<int64_t> eids_;
  int64_t count_ = 0;
  int64_t position_ = 0;
};

class FeatureElementEnumerator final : public ComImpl<IEnumFeatureElements> {
 public:
  explicit FeatureElementEnumerator(std::vector<Network::FeatureElement> items) : items_(std::move(items)) {}
  HRESULT Reset() override;
  HRESULT Next(LONGLONG* oid, LONG* elementType, LONGLONG* eid) override;
  HRESULT get_Count(LONG* count) override;

 private:
  std::vector<Network::FeatureElement> items_;
  size_t position_ = 0;
};

}  // namespace kxnet
