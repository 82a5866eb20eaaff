/*
 * Holds one variant and hands out a copy of it for each evaluation, without looking at the element
 * or its row. The value comes in through put_ConstantValue, put_Data or Load, and Initialize
 * converts it to the type the attribute asks for. Until then it keeps whatever type it was given,
 * and the two validations judge just that type.
 */
#include "evaluators/network_constant_evaluator.h"

#include "evaluators/evaluator_protocol.h"
#include "platform/core/host_objects.h"

namespace kalvex {

namespace {

constexpr EvaluatorIdentity kIdentity{CLSID_NetworkConstantEvaluator, L"NetworkConstantEvaluator", L"ULVO Constant",
                                     kConstantDisplayNameId, L"Constant"};

}  // namespace

NetworkConstantEvaluator::NetworkConstantEvaluator(IUnknown* outer) : EvaluatorObject(outer, kIdentity) {}

HRESULT NetworkConstantEvaluator::Initialize(IKalvex*, IDEKalvex*, INetworkSource*, INetworkAttribute* attribute) {
  if (!attribute) return E_INVALIDARG;
  LONG dataType = 0;
  HRESULT hr = attribute->get_DataType(&dataType);
  if (FAILED(hr)) return hr;
  VARTYPE valueType = VT_EMPTY;
  hr = ValueTypeOfDataType(dataType, &valueType);
  if (FAILED(hr)) return hr;
  // A value that already has the attribute's type is left alone. Otherwise it is converted once
  // here rather than at each evaluation: a VT_I4 of 5 becomes 5.0 when the attribute needs VT_R8.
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
  // Read into a local first, so that a failed read leaves both the constant and the edited mark
  // untouched.
  Variant value;
  hr = ReadEvaluatorProperty(data, kEvaluatorDataConstantValue, value.Ptr());
  if (FAILED(hr)) return hr;
  constant_ = std::move(value);
  // Restored data counts as unedited, whereas put_ConstantValue marks the evaluator as edited.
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
    // The type held at this moment decides: the text "5" can be set, but it is refused until
    // Initialize has converted it to one of these types.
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
  // An unsuitable constant is reported through the outputs; the call itself still succeeds.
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
  // VariantCopy clears its target first, so the target must be a valid variant. Whatever the
  // caller had in it is overwritten without being freed.
  VariantInit(value);
  return VariantCopy(value, &constant_.Get());
}

HRESULT NetworkConstantEvaluator::put_ConstantValue(VARIANT value) {
  Variant copy;
  // VariantCopy duplicates strings and arrays, so the caller goes on owning what it passed in.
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
  const HRESULT hr = LoadStreamVersion(stream);
  if (FAILED(hr)) return hr;
  // The value follows the version in the stream, in the order in which Save writes them.
  return constant_.Read(stream, false);
}

HRESULT NetworkConstantEvaluator::Save(IStream* stream, BOOL) {
  if (!stream) return E_POINTER;
  const HRESULT hr = SaveStreamVersion(stream);
  if (FAILED(hr)) return hr;
  return constant_.Write(stream, false);
}

HRESULT NetworkConstantEvaluator::DescribeData(VARIANT* value) {
  // Copied into a local, so that the caller's variant changes only on success.
  VARIANT copy;
  VariantInit(&copy);
  const HRESULT hr = VariantCopy(&copy, &constant_.Get());
  if (FAILED(hr)) return hr;
  *value = copy;
  return S_OK;
}

}  // namespace kalvex
