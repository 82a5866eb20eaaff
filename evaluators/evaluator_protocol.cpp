/*
 * Gives evaluators their common handling of stored data and of validation results. Evaluator data
 * is a property set stamped with a version: CreateEvaluatorData writes the stamp, and
 * CheckEvaluatorDataVersion accepts only that same value, so the two must change together.
 * Property reads go through ReadEvaluatorProperty, which passes the property set's own failures
 * on. The functions keep no state between calls, and the texts they hand out are new BSTRs that
 * the caller frees.
 */
#include "evaluators/evaluator_protocol.h"

#include "framework/kalvex_interfaces.h"
#include "framework/module_texts.h"
#include "platform/com/class_map.h"
#include "platform/com/error_info.h"
#include "platform/core/host_objects.h"
#include "platform/core/variant_holder.h"

namespace kalvex {

HRESULT ValueTypeOfDataType(LONG dataType, VARTYPE* valueType) {
  switch (dataType) {
    case ulvoNADTInteger: *valueType = VT_I4; return S_OK;
    case ulvoNADTFloat: *valueType = VT_R4; return S_OK;
    case ulvoNADTDouble: *valueType = VT_R8; return S_OK;
    case ulvoNADTBoolean: *valueType = VT_BOOL; return S_OK;
    default: return E_FAIL;
  }
}

namespace {

// The 16-bit value of a stored version: integers keep their low 16 bits, anything else is
// converted; a value that converts to nothing is no version at all.
bool SixteenBitValue(const VARIANT& value, SHORT* out) {
  // The listed integer types are cut to 16 bits without a range check: a VT_I4 of 65537
  // (0x00010001) becomes 1 and so passes as version 1.
  switch (value.vt) {
    case VT_I2: case VT_UI2: *out = value.iVal; return true;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: *out = static_cast<SHORT>(value.lVal); return true;
    case VT_I1: *out = value.cVal; return true;
    case VT_UI1: *out = value.bVal; return true;
    default: break;
  }
  Variant converted;
  // The remaining types go through a checked conversion: a double 1.0 or the text "1" gives 1,
  // while a double 70000 overflows VT_I2 and is no version.
  if (FAILED(VariantChangeType(converted.Ptr(), &value, 0, VT_I2))) return false;
  *out = converted.Get().iVal;
  return true;
}

}  // namespace

HRESULT ReadEvaluatorProperty(IPropertySet* data, const OLECHAR* name, VARIANT* out) {
  // This only initialises the VARIANT and does not clear it, so out must not own a value on entry
  // or that value leaks.
  VariantInit(out);
  return data->GetProperty(name, out);
}

HRESULT ReadEvaluatorText(IPropertySet* data, const OLECHAR* name, BString& text) {
  Variant value;
  HRESULT hr = ReadEvaluatorProperty(data, name, value.Ptr());
  if (FAILED(hr)) return hr;
  if (value.Type() != VT_BSTR) {
    // The conversion goes into a holder of its own, so value still owns the original while it is
    // being read. On failure text keeps what it had.
    Variant converted;
    if (FAILED(hr = VariantChangeType(converted.Ptr(), &value.Get(), 0, VT_BSTR))) return hr;
    value = std::move(converted);
  }
  text = value.Get().bstrVal;
  return S_OK;
}

HRESULT CheckEvaluatorDataVersion(IPropertySet* data) {
  Variant version;
  const HRESULT hr = ReadEvaluatorProperty(data, kEvaluatorDataVersion, version.Ptr());
  if (FAILED(hr)) return hr;
  SHORT value = 0;
  if (!SixteenBitValue(version.Get(), &value) || value != kEvaluatorDataVersionValue)
    return PemmetUtil::ChainError(KX_E_PROPERTY_SET_VERSION, IID_INetworkEvaluatorInfo, nullptr);
  return S_OK;
}

HRESULT CreateEvaluatorData(IPropertySet** out) {
  ComPtr<IPropertySet> data;
  HRESULT hr = CreateByClsid(CLSID_PropertySet, &data);
  if (FAILED(hr)) return hr;
  VARIANT version;
  VariantInit(&version);
  // VT_I2 is a type that SixteenBitValue takes as it stands, so data made here passes the version
  // check without conversion.
  version.vt = VT_I2;
  version.iVal = kEvaluatorDataVersionValue;
  hr = data->SetProperty(kEvaluatorDataVersion, version);
  if (FAILED(hr)) return hr;
  *out = data.Detach();
  return S_OK;
}

// The four outs are written without a null test, so callers check them first with
// VerdictOutsGiven. A code of 0 drops the detail even if one is given.
void FillVerdict(LONG code, const OLECHAR* detail, LONG* codeOut, BSTR* description, BSTR* detailOut,
                 VARIANT_BOOL* valid) {
  *codeOut = code;
  *valid = code == 0 ? VARIANT_TRUE : VARIANT_FALSE;
  BSTR text = nullptr;
  if (code != 0) {
    ComPtr<IErrorLookup> lookup;
    // A failed lookup is not reported: text stays null and the description becomes empty, while
    // the code and the invalid verdict still stand. A text that was found passes to the caller
    // without another copy.
    if (SUCCEEDED(CreateByClsid(CLSID_ErrorLookup, &lookup))) lookup->GetErrorDescription(code, &text);
  }
  *description = text ? text : SysAllocString(L"");
  *detailOut = SysAllocString(code != 0 && detail ? detail : L"");
}

HRESULT ResourceTextOut(UINT id, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringView(LoadModuleString(id));
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace kalvex
