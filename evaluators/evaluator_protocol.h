// Pieces of the evaluator protocol that every evaluator shares: the value type of an attribute,
// the version check of evaluator data, validation verdicts and display names; the class UID and
// describe-name matching come from the definition's evaluator_class.h.
#pragma once

#include "definition/evaluator_class.h"
#include "framework/evaluator_interfaces.h"
#include "platform/com/bstr.h"
#include "platform/core/text.h"

namespace kalvex {

// Property names of evaluator data.
inline constexpr OLECHAR kEvaluatorDataVersion[] = L"Version";
inline constexpr OLECHAR kEvaluatorDataConstantValue[] = L"ConstantValue";
inline constexpr OLECHAR kEvaluatorDataExpression[] = L"Expression";
inline constexpr OLECHAR kEvaluatorDataPreLogic[] = L"PreLogic";
// The only version of evaluator data and evaluator streams.
inline constexpr SHORT kEvaluatorDataVersionValue = 1;

// Resource strings of the display names.
inline constexpr UINT kConstantDisplayNameId = 14;
inline constexpr UINT kFieldDisplayNameId = 15;
inline constexpr UINT kScriptDisplayNameId = 16;

// VT_I4, VT_R4, VT_R8 or VT_BOOL for the data types 0 to 3; E_FAIL for any other.
HRESULT ValueTypeOfDataType(LONG dataType, VARTYPE* valueType);

// Reads "Version" from evaluator data. Only its 16-bit value counts; anything but 1 is raised as
// 0x80042259 against INetworkEvaluatorInfo. Failures of the property set come back unchanged.
HRESULT CheckEvaluatorDataVersion(IPropertySet* data);

// Reads one property into out (initialised by the call); the property set's failure as it is.
HRESULT ReadEvaluatorProperty(IPropertySet* data, const OLECHAR* name, VARIANT* out);

// Reads a text property of evaluator data; a value of another type is converted to text.
HRESULT ReadEvaluatorText(IPropertySet* data, const OLECHAR* name, BString& text);

// A new host property set holding "Version" as VT_I2 1.
HRESULT CreateEvaluatorData(IPropertySet** out);

// The four outs of a validation verdict must all be given.
inline bool VerdictOutsGiven(LONG* code, BSTR* description, BSTR* detail, VARIANT_BOOL* valid) {
  return code && description && detail && valid;
}

// Fills a verdict: code 0 is valid with empty texts; any other code is invalid with that code's
// description from the host's error-lookup object (empty when it cannot be had) and the detail.
void FillVerdict(LONG code, const OLECHAR* detail, LONG* codeOut, BSTR* description, BSTR* detailOut,
                 VARIANT_BOOL* valid);

// A new BSTR with the resource string; E_POINTER for a null out.
HRESULT ResourceTextOut(UINT id, BSTR* out);

}  // namespace kalvex
