// NetworkConstantEvaluator: the evaluator that gives every element one fixed value.
#pragma once

#include "evaluators/evaluator_object.h"
#include "platform/core/variant_holder.h"

namespace kalvex {

// Serves a single stored variant as the value of any element, so evaluation depends on neither the
// element nor its row. The same variant passes through the property, the property set and the
// stream, and Initialize fits it to the attribute's type. Initialize should therefore follow any
// change of the value before evaluation relies on the type.
class NetworkConstantEvaluator final : public EvaluatorObject<INetworkConstantEvaluator> {
 public:
  explicit NetworkConstantEvaluator(IUnknown* outer);

  // INetworkEvaluator
  HRESULT Initialize(IKalvex* dataset, IDEKalvex* definition, INetworkSource* source,
                     INetworkAttribute* attribute) override;
  HRESULT put_Data(IPropertySet* data) override;
  HRESULT get_Data(IPropertySet** data) override;
  HRESULT SupportsSource(INetworkSource* source, INetworkAttribute* attribute, VARIANT_BOOL* supported) override;
  HRESULT SupportsDefault(LONG elementType, INetworkAttribute* attribute, VARIANT_BOOL* supported) override;
  HRESULT ValidateSource(IUnknown* container, INetworkSource* source, INetworkAttribute* attribute, LONG* errorCode,
                         BSTR* errorDescription, BSTR* errorDetail, VARIANT_BOOL* valid) override;
  HRESULT ValidateDefault(LONG elementType, INetworkAttribute* attribute, LONG* errorCode, BSTR* errorDescription,
                          BSTR* errorDetail, VARIANT_BOOL* valid) override;
  HRESULT Evaluate(INetworkElement* element, IRowValues* row, VARIANT* value) override;

  // INetworkConstantEvaluator
  HRESULT put_ConstantValue(VARIANT value) override;
  // Hands out a copy that the caller must clear.
  HRESULT get_ConstantValue(VARIANT* value) override;

  // IPersistStream
  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;

 protected:
  HRESULT DescribeData(VARIANT* value) override;

 private:
  // The verdict both validations give.
  void Verdict(LONG* code, BSTR* description, BSTR* detail, VARIANT_BOOL* valid) const;

  // Initialize may replace this with a converted value, so what is read back or saved afterwards
  // can differ in type from what was set.
  Variant constant_;
};

}  // namespace kalvex
