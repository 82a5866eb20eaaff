// EvaluatedNetworkAttribute: the attribute of a buildable Kalvex, a NetworkAttribute that also
// owns the assignments naming the evaluators of its values (a default per element type and any
// per-source assignments).
#pragma once

#include <array>
#include <memory>
#include <string>

#include "definition/network_attribute.h"
#include "framework/evaluator_interfaces.h"

namespace kalvex {

class EvaluatedNetworkAttribute : public NetworkAttribute, public IEvaluatedNetworkAttribute2 {
 public:
  explicit EvaluatedNetworkAttribute(IUnknown* outer);
  ~EvaluatedNetworkAttribute() override;

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return ControllingUnknown()->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return ControllingUnknown()->AddRef(); }
  ULONG Release() override { return ControllingUnknown()->Release(); }
  const wchar_t* GetClassName() const override { return L"EvaluatedNetworkAttribute"; }
  HRESULT GetClassID(CLSID* out) override;

  // The first nine operations, shared with INetworkAttribute.
  HRESULT get_Name(BSTR* name) override { return NetworkAttribute::get_Name(name); }
  HRESULT put_Name(BSTR name) override { return NetworkAttribute::put_Name(name); }
  HRESULT get_ID(LONG* id) override { return NetworkAttribute::get_ID(id); }
  HRESULT get_DataType(LONG* dataType) override { return NetworkAttribute::get_DataType(dataType); }
  HRESULT put_DataType(LONG dataType) override { return NetworkAttribute::put_DataType(dataType); }
  HRESULT get_UsageType(LONG* usageType) override { return NetworkAttribute::get_UsageType(usageType); }
  HRESULT put_UsageType(LONG usageType) override { return NetworkAttribute::put_UsageType(usageType); }
  HRESULT get_Units(LONG* units) override { return NetworkAttribute::get_Units(units); }
  HRESULT put_Units(LONG units) override { return NetworkAttribute::put_Units(units); }

  // IEvaluatedNetworkAttribute
  HRESULT put_DefaultEvaluator(LONG elementType, INetworkEvaluatorInfo* evaluator) override;
  HRESULT get_DefaultEvaluator(LONG elementType, INetworkEvaluatorInfo** evaluator) override;
  HRESULT put_Evaluator(INetworkSource* source, LONG edgeDirection, INetworkEvaluatorInfo* evaluator) override;
  HRESULT get_Evaluator(INetworkSource* source, LONG edgeDirection, INetworkEvaluatorInfo** evaluator) override;
  HRESULT get_DefaultEdgeAssignment(INetworkAssignment** assignment) override;
  HRESULT get_DefaultJunctionAssignment(INetworkAssignment** assignment) override;
  HRESULT get_DefaultTurnAssignment(INetworkAssignment** assignment) override;
  HRESULT get_Evaluators(IArray** assignments) override;

  // Replaced operations of the plain attribute.
  HRESULT Refresh() override;
  HRESULT ClearIDIfAdded() override;
  HRESULT Validate(IUnknown* container, IDEKalvex* definition, BSTR* text, LONG* code) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;
  HRESULT Load(IStream* stream) override;
  HRESULT Serialize(IXMLSerializeData* data) override;
  HRESULT Deserialize(IXMLSerializeData* data) override;
  HRESULT Describe(BSTR name, VARIANT* value) override;
  HRESULT Clone(IClone** out) override;
  HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) override;

 private:
  // The slot of a default element type (1, 2 or 3); null for any other.
  ComPtr<INetworkAssignment>* DefaultSlot(LONG elementType);
  // The three default slots in the order junction, edge, turn.
  std::array<ComPtr<INetworkAssignment>*, 3> DefaultSlots() {
    return {std::addressof(defaultJunction_), std::addressof(defaultEdge_), std::addressof(defaultTurn_)};
  }
  // Whether (source, direction) may be assigned; the failure raised when not.
  HRESULT CheckSourceAndDirection(INetworkSource* source, LONG direction);
  // Calls visit(index, assignment) for each per-source assignment in list order; a failure ends
  // the walk and is returned, S_FALSE ends it early with S_OK.
  template <class Visit>
  HRESULT ForEachSourceAssignment(Visit&& visit);
  // The index in Evaluators of the assignment of (source, direction), -1 when none.
  HRESULT FindSourceAssignment(INetworkSource* source, LONG direction, LONG* index,
                               ComPtr<INetworkAssignment>& found);
  INetworkAttribute* PlainFace() { return static_cast<INetworkAttribute2*>(this); }

  // Validation of one assignment: its own check, and the text of a finding.
  HRESULT CheckAssignment(INetworkAssignment* assignment, IUnknown* container, IDEKalvex* definition,
                          const std::wstring& place, BSTR* text, LONG* code, bool* finding);
  HRESULT UseByDefaultAllowed(IUnknown* container, bool* allowed);

  ComPtr<INetworkAssignment> defaultJunction_;
  ComPtr<INetworkAssignment> defaultEdge_;
  ComPtr<INetworkAssignment> defaultTurn_;
  ComPtr<IArray> evaluators_;
};

}  // namespace kalvex
