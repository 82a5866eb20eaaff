// NetworkConstantEvaluator: the evaluator that gives every element one fixed value.
#pragma once

#include "framework/evaluator_interfaces.h"
#include "framework/kalvex_interfaces.h"
#include "framework/object_base.h"
#include "platform/core/stream.h"
#include "platform/core/variant_holder.h"

namespace kalvex {

class NetworkConstantEvaluator final
    : public ComObject<INetworkEvaluatorInfo2, INetworkEvaluator, INetworkConstantEvaluator, IPersistStream,
                       IGPDescribe> {
 public:
  explicit NetworkConstantEvaluator(IUnknown* outer) : ComObject(outer) {}

  const wchar_t* GetClassName() const override { return L"NetworkConstantEvaluator"; }
  HRESULT GetClassID(CLSID* out) override;

  // INetworkEvaluator
  HRESULT Initialize(IKalvex* dataset, IDEKalvex* definition, INetworkSource* source,
                     INetworkAttribute* attribute) override;
  HRESULT put_Data(IPropertySet* data) override;
  HRESULT get_Data(IPropertySet** data) override;
  HRESULT get_IsDirty(VARIANT_BOOL* dirty) override;
  HRESULT get_CLSID(IUID** clsid) override;
  HRESULT SupportsSource(INetworkSource* source, INetworkAttribute* attribute, VARIANT_BOOL* supported) override;
  HRESULT SupportsDefault(LONG elementType, INetworkAttribute* attribute, VARIANT_BOOL* supported) override;
  HRESULT ValidateSource(IUnknown* container, INetworkSource* source, INetworkAttribute* attribute, LONG* errorCode,
                         BSTR* errorDescription, BSTR* errorDetail, VARIANT_BOOL* valid) override;
  HRESULT ValidateDefault(LONG elementType, INetworkAttribute* attribute, LONG* errorCode, BSTR* errorDescription,
                          BSTR* errorDetail, VARIANT_BOOL* valid) override;
  HRESULT Evaluate(INetworkElement* element, IRowValues* row, VARIANT* value) override;

  // INetworkEvaluatorInfo
  HRESULT get_Name(BSTR* name) override;
  HRESULT get_DisplayName(BSTR* name) override;
  HRESULT get_NeedsFields(VARIANT_BOOL* needsFields) override;
  HRESULT get_RequiredFieldNames(IStringArray** names) override;
  HRESULT Refresh() override { return S_OK; }

  // INetworkConstantEvaluator
  HRESULT put_ConstantValue(VARIANT value) override;
  HRESULT get_ConstantValue(VARIANT* value) override;

  // IPersistStream
  HRESULT IsDirty() override { return S_OK; }
  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;
  HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

  // IGPDescribe
  HRESULT Describe(BSTR name, VARIANT* value) override;

 private:
  // The verdict both validations give.
  void Verdict(LONG* code, BSTR* description, BSTR* detail, VARIANT_BOOL* valid) const;

  VARIANT_BOOL dirty_ = VARIANT_FALSE;
  Variant constant_;
};

}  // namespace kalvex
