#include "evaluators/network_constant_evaluator.h"

#include "evaluators/evaluator_protocol.h"
#include "platform/core/host_objects.h"

namespace kalvex {

HRESULT NetworkConstantEvaluator::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = CLSID_NetworkConstantEvaluator;
  return S_OK;
}

HRESULT NetworkConstantEvaluator::Initialize(IKalvex*, IDEKalvex*, INetworkSource*, INetworkAttribute* attribute) {
  if (!attribute) return E_INVALIDARG;
  LONG dataType = 0;
  HRESULT hr = attribute->get_DataType(&dataType);
  if (FAILED(hr)) return hr;
  VARTYPE valueType = VT_EMPTY;
  hr = ValueTypeOfDataType(dataType, &valueType);
  if (FAILED(hr)) return hr;
  if (constant_.Type() == valueType) return S_OK;
  // Converted aside, so that a failed conversion leaves the constant as it was.
  Variant converted;
  hr = VariantChangeType(converted.Ptr(), &constant_.Get(), 0, valueType);
  if (FAILED(hr)) return hr;
  constant_ = std::move(converted);
  return S_OK;
}

HRESULT NetworkConstantEvaluator::put_Data(IPropertySet* data) {
  if (!data) return E_INVALIDARG;
  HRESULT hr = CheckEvaluatorDataVersion(data);
  if (FAILED(hr)) return hr;
  Variant value;
  hr = ReadEvaluatorProperty(data, kEvaluatorDataConstantValue, value.Ptr());
  if (FAILED(hr)) return hr;
  constant_ = std::move(value);
  dirty_ = VARIANT_FALSE;
  return S_OK;
}

HRESULT NetworkConstantEvaluator::get_Data(IPropertySet** data) {
  if (!data) return E_POINTER;
  *data = nullptr;
  ComPtr<IPropertySet> made;
  HRESULT hr = CreateEvaluatorData(&made);
  if (FAILED(hr)) return hr;
  hr = made->SetProperty(kEvaluatorDataConstantValue, constant_.Get());
  if (FAILED(hr)) return hr;
  *data = made.Detach();
  return S_OK;
}

HRESULT NetworkConstantEvaluator::get_IsDirty(VARIANT_BOOL* dirty) {
  if (!dirty) return E_POINTER;
  *dirty = dirty_;
  return S_OK;
}

HRESULT NetworkConstantEvaluator::get_CLSID(IUID** clsid) { return CreateClassUid(CLSID_NetworkConstantEvaluator, clsid); }

HRESULT NetworkConstantEvaluator::SupportsSource(INetworkSource*, INetworkAttribute*, VARIANT_BOOL* supported) {
  if (!supported) return E_POINTER;
  *supported = VARIANT_TRUE;
  return S_OK;
}

HRESULT NetworkConstantEvaluator::SupportsDefault(LONG, INetworkAttribute*, VARIANT_BOOL* supported) {
  if (!supported) return E_POINTER;
  *supported = VARIANT_TRUE;
  return S_OK;
}

void NetworkConstantEvaluator::Verdict(LONG* code, BSTR* description, BSTR* detail, VARIANT_BOOL* valid) const {
  switch (constant_.Type()) {
    case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_BOOL:
      FillVerdict(0, nullptr, code, description, detail, valid);
      break;
    default:
      FillVerdict(KX_E_CONSTANT_TYPE_INVALID, nullptr, code, description, detail, valid);
      break;
  }
}

HRESULT NetworkConstantEvaluator::ValidateSource(IUnknown*, INetworkSource* source, INetworkAttribute* attribute,
                                                 LONG* errorCode, BSTR* errorDescription, BSTR* errorDetail,
                                                 VARIANT_BOOL* valid) {
  if (!VerdictOutsGiven(errorCode, errorDescription, errorDetail, valid)) return E_POINTER;
  if (!source || !attribute) return E_INVALIDARG;
  Verdict(errorCode, errorDescription, errorDetail, valid);
  return S_OK;
}

HRESULT NetworkConstantEvaluator::ValidateDefault(LONG, INetworkAttribute* attribute, LONG* errorCode,
                                                  BSTR* errorDescription, BSTR* errorDetail, VARIANT_BOOL* valid) {
  if (!VerdictOutsGiven(errorCode, errorDescription, errorDetail, valid)) return E_POINTER;
  if (!attribute) return E_INVALIDARG;
  Verdict(errorCode, errorDescription, errorDetail, valid);
  return S_OK;
}

HRESULT NetworkConstantEvaluator::Evaluate(INetworkElement*, IRowValues*, VARIANT* value) {
  if (!value) return E_POINTER;
  VariantInit(value);
  return VariantCopy(value, &constant_.Get());
}

HRESULT NetworkConstantEvaluator::get_Name(BSTR* name) {
  if (!name) return E_POINTER;
  *name = SysAllocString(L"ULVO Constant");
  return S_OK;
}

HRESULT NetworkConstantEvaluator::get_DisplayName(BSTR* name) { return ResourceTextOut(kConstantDisplayNameId, name); }

HRESULT NetworkConstantEvaluator::get_NeedsFields(VARIANT_BOOL* needsFields) {
  if (!needsFields) return E_POINTER;
  *needsFields = VARIANT_FALSE;
  return S_OK;
}

HRESULT NetworkConstantEvaluator::get_RequiredFieldNames(IStringArray** names) {
  if (!names) return E_POINTER;
  *names = nullptr;
  return S_OK;
}

HRESULT NetworkConstantEvaluator::put_ConstantValue(VARIANT value) {
  Variant copy;
  const HRESULT hr = VariantCopy(copy.Ptr(), &value);
  if (FAILED(hr)) return hr;
  constant_ = std::move(copy);
  dirty_ = VARIANT_TRUE;
  return S_OK;
}

HRESULT NetworkConstantEvaluator::get_ConstantValue(VARIANT* value) {
  if (!value) return E_POINTER;
  VariantInit(value);
  return VariantCopy(value, &constant_.Get());
}

HRESULT NetworkConstantEvaluator::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  SHORT version = 0;
  HRESULT hr = KbStreamReadValue(stream, &version);
  if (FAILED(hr)) return hr;
  if (version > kEvaluatorDataVersionValue) return E_FAIL;
  return constant_.Read(stream, false);
}

HRESULT NetworkConstantEvaluator::Save(IStream* stream, BOOL) {
  if (!stream) return E_POINTER;
  const HRESULT hr = KbStreamWriteValue(stream, kEvaluatorDataVersionValue);
  if (FAILED(hr)) return hr;
  return constant_.Write(stream, false);
}

HRESULT NetworkConstantEvaluator::Describe(BSTR name, VARIANT* value) {
  if (!value) return E_POINTER;
  if (SameNameNoCase(name, L"Data")) {
    VARIANT copy;
    VariantInit(&copy);
    const HRESULT hr = VariantCopy(&copy, &constant_.Get());
    if (FAILED(hr)) return hr;
    *value = copy;
    return S_OK;
  }
  if (SameNameNoCase(name, L"EvaluatorType")) {
    value->vt = VT_BSTR;
    value->bstrVal = SysAllocString(L"Constant");
    return S_OK;
  }
  return S_FALSE;
}

}  // namespace kalvex
