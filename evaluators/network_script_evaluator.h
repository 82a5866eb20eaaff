// NetworkScriptEvaluator: an attribute's value from a VBScript expression over the element being
// evaluated, its neighbours and the attribute's parameters, run once per element and cached.
#pragma once

#include <memory>
#include <string>

#include "evaluators/expression_evaluator.h"
#include "evaluators/script_value_caches.h"
#include "framework/element_interfaces.h"
#include "framework/source_interfaces.h"
#include "platform/script/script_control.h"

namespace kalvex {

class NetworkScriptEvaluator final : public ExpressionEvaluator<INetworkScriptEvaluator> {
 public:
  explicit NetworkScriptEvaluator(IUnknown* outer);
  ~NetworkScriptEvaluator() override;

  // INetworkEvaluator
  HRESULT Initialize(IKalvex* dataset, IDEKalvex* definition, INetworkSource* source,
                     INetworkAttribute* attribute) override;
  HRESULT SupportsSource(INetworkSource* source, INetworkAttribute* attribute, VARIANT_BOOL* supported) override;
  HRESULT SupportsDefault(LONG elementType, INetworkAttribute* attribute, VARIANT_BOOL* supported) override;
  HRESULT ValidateSource(IUnknown* container, INetworkSource* source, INetworkAttribute* attribute, LONG* errorCode,
                         BSTR* errorDescription, BSTR* errorDetail, VARIANT_BOOL* valid) override;
  HRESULT ValidateDefault(LONG elementType, INetworkAttribute* attribute, LONG* errorCode, BSTR* errorDescription,
                          BSTR* errorDetail, VARIANT_BOOL* valid) override;
  HRESULT Evaluate(INetworkElement* element, IRowValues* row, VARIANT* value) override;

  // INetworkEvaluatorInfo
  HRESULT Refresh() override;

  // INetworkScriptEvaluator
  HRESULT SetExpression(BSTR expression, BSTR preLogic) override;

  // For inspection.
  const std::wstring& FunctionText() const { return functionText_; }
  const std::wstring& CompileErrorText() const { return compileErrorText_; }
  const PagedValueArray* EdgeAlongCache() const { return edgeAlongCache_.get(); }
  const TurnValueCache& TurnsByEdges() const { return turnsByEdges_; }

 private:
  // Where an element's value is kept: an array slot by element id, or a turn's triple.
  struct CacheSlot {
    PagedValueArray* array = nullptr;
    LONG index = -1;
    bool byEdges = false;
    uint32_t firstEdge = 0, junction = 0, lastEdge = 0;
  };

  // The value arrays of one binding; a turn count of -1 makes no turn array.
  struct ValueCaches {
    std::unique_ptr<PagedValueArray> junction, edgeAlong, edgeAgainst, turn;
  };

  HRESULT TestCompile();
  static HRESULT MakeCaches(LONG junctionCount, LONG edgeCount, LONG turnCount, ValueCaches* out);
  void AdoptCaches(ValueCaches&& caches);
  HRESULT RebuildCaches();
  HRESULT FindCacheSlot(INetworkElement* element, LONG kind, LONG eid, CacheSlot* slot);
  void Look(const CacheSlot& slot, Variant& value) const;
  void Keep(const CacheSlot& slot, const Variant& value);
  HRESULT ReadTurnEnds(INetworkTurn* turn, LONG* firstEdge, LONG* firstDirection, LONG* lastEdge,
                       LONG* lastDirection, LONG* junction);
  HRESULT FillScriptObjects(INetworkElement* element, LONG kind, LONG eid);
  HRESULT FillTurnObjects(INetworkElement* element, LONG eid);
  HRESULT Compile();
  void ReleaseScriptObjects();
  HRESULT Verdict(INetworkAttribute* attribute, LONG* errorCode, BSTR* errorDescription, BSTR* errorDetail,
                  VARIANT_BOOL* valid);

  bool initialized_ = false;
  bool compiled_ = false;
  bool evaluating_ = false;
  Variant arguments_;
  std::wstring functionText_;
  bool testCompileFailed_ = false;
  std::wstring compileErrorText_;
  // Not counted: the dataset owns the evaluator through its evaluator table.
  IKalvexQuery* queries_ = nullptr;
  VARTYPE valueType_ = VT_EMPTY;
  ComPtr<IScriptControl> script_;
  ComPtr<INetworkEdge> scratchEdge_;
  ComPtr<INetworkJunction> scratchJunction_;
  ComPtr<INetworkEdge> fromEdge_, toEdge_, edge_;
  ComPtr<INetworkJunction> atJunction_, junction_;
  ComPtr<INetworkTurn> turn_;
  VARIANT_BOOL supportsTurns_ = VARIANT_FALSE;
  LONG junctionCount_ = 0, edgeCount_ = 0, turnCount_ = -1;
  std::unique_ptr<PagedValueArray> junctionCache_, edgeAlongCache_, edgeAgainstCache_, turnCache_;
  TurnValueCache turnsByEdges_;
  ComPtr<INetworkScriptEvaluatorFunctionsSetup> functions_;
  // Not counted: the attribute holds, through its assignments, this evaluator.
  INetworkAttribute* attribute_ = nullptr;
};

}  // namespace kalvex
