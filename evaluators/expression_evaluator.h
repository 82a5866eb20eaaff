// The protocol half that the field and the script evaluator share: an expression and pre-logic,
// their stored data, stream and described data. Each evaluator supplies SetExpression (which
// builds and compiles) and the rest of its behaviour.
#pragma once

#include <string>

#include "evaluators/evaluator_object.h"
#include "evaluators/evaluator_protocol.h"
#include "framework/text_helpers.h"
#include "framework/workspace_kind.h"
#include "framework/evaluator_interfaces.h"
#include "framework/kalvex_interfaces.h"
#include "framework/object_base.h"
#include "platform/core/host_objects.h"
#include "platform/core/stream.h"
#include "platform/core/text.h"
#include "platform/core/variant_holder.h"

namespace kalvex {

template <class OwnInterface>
class ExpressionEvaluator : public EvaluatorObject<OwnInterface> {
 public:
  ExpressionEvaluator(IUnknown* outer, const EvaluatorIdentity& identity)
      : EvaluatorObject<OwnInterface>(outer, identity) {}

  HRESULT put_Data(IPropertySet* data) override {
    if (!data) return E_INVALIDARG;
    HRESULT hr = CheckEvaluatorDataVersion(data);
    if (FAILED(hr)) return hr;
    BString expression, preLogic;
    if (FAILED(hr = ReadEvaluatorText(data, kEvaluatorDataExpression, expression))) return hr;
    if (FAILED(hr = ReadEvaluatorText(data, kEvaluatorDataPreLogic, preLogic))) return hr;
    return Restore(expression, preLogic);
  }

  HRESULT get_Data(IPropertySet** data) override {
    if (!data) return E_POINTER;
    *data = nullptr;
    ComPtr<IPropertySet> made;
    HRESULT hr = CreateEvaluatorData(&made);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = made->SetProperty(kEvaluatorDataExpression, Variant(expression_.c_str())))) return hr;
    if (FAILED(hr = made->SetProperty(kEvaluatorDataPreLogic, Variant(preLogic_.c_str())))) return hr;
    *data = made.Detach();
    return S_OK;
  }

  HRESULT GetExpression(BSTR* expression, BSTR* preLogic) override {
    if (!expression || !preLogic) return E_POINTER;
    *expression = SysAllocStringView(expression_);
    *preLogic = SysAllocStringView(preLogic_);
    return S_OK;
  }

  // IPersistStream
  HRESULT Load(IStream* stream) override {
    if (!stream) return E_POINTER;
    HRESULT hr = this->LoadStreamVersion(stream);
    if (FAILED(hr)) return hr;
    String expression, preLogic;
    if (FAILED(hr = expression.Read(stream)) || FAILED(hr = preLogic.Read(stream))) return hr;
    return Restore(BString(expression), BString(preLogic));
  }
  HRESULT Save(IStream* stream, BOOL) override {
    if (!stream) return E_POINTER;
    HRESULT hr = this->SaveStreamVersion(stream);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = String(expression_).Write(stream))) return hr;
    return String(preLogic_).Write(stream);
  }

 protected:
  HRESULT DescribeData(VARIANT* value) override {
    value->vt = VT_BSTR;
    value->bstrVal = SysAllocStringView(preLogic_.empty() ? expression_ : preLogic_);
    return S_OK;
  }

  // Step shared by both SetExpression: the texts are kept (pre-logic with CR LF line ends) and the
  // evaluator is marked as edited.
  HRESULT StoreTexts(BSTR expression, BSTR preLogic) {
    BString converted;
    KalvexUtil::EnforceCRLFInString(preLogic, &converted);
    if (SysStringLen(preLogic) != 0 && converted.View().empty()) return E_OUTOFMEMORY;
    this->dirty_ = VARIANT_TRUE;
    expression_ = std::wstring(BstrView(expression));
    preLogic_ = std::wstring(converted.View());
    return S_OK;
  }

  std::wstring expression_;
  std::wstring preLogic_;

 private:
  // Stored texts go through SetExpression so that the function is built; the result is unedited.
  HRESULT Restore(const BString& expression, const BString& preLogic) {
    const HRESULT hr = static_cast<OwnInterface*>(this)->SetExpression(expression, preLogic);
    if (FAILED(hr)) return hr;
    this->dirty_ = VARIANT_FALSE;
    return S_OK;
  }
};

}  // namespace kalvex
