// The evaluator protocol and the faces that tie evaluators to a definition: evaluators, their
// info face, the constant and field evaluators' own faces, assignments and evaluated attributes.
#pragma once

#include "framework/guids.h"
#include "platform/com/variant.h"

// Host objects these faces pass around (the platform layers declare them).
struct IArray;
struct IPropertySet;
struct IUID;
struct IStringArray;
struct IRowValues;

namespace kalvex {

struct IKalvex;
struct IDEKalvex;
struct INetworkSource;
struct INetworkAttribute;
struct INetworkElement;

// ---------------------------------------------------------------------------------------------
// Codes raised by the evaluators, the assignments and the evaluated attributes.

// A class identifier that names no evaluator, or an object that is none.
inline constexpr HRESULT KX_E_EVALUATOR_NOT_CREATED = static_cast<HRESULT>(0x8004226D);
// The evaluator refused the data stored with its assignment.
inline constexpr HRESULT KX_E_EVALUATOR_DATA_REFUSED = static_cast<HRESULT>(0x8004226E);
// A junction source (system or feature) assigned with an edge direction.
inline constexpr HRESULT KX_E_JUNCTION_SOURCE_DIRECTION = static_cast<HRESULT>(0x8004228C);
// A turn source assigned with an edge direction.
inline constexpr HRESULT KX_E_TURN_SOURCE_DIRECTION = static_cast<HRESULT>(0x800422A2);
// A field evaluator offered as a default evaluator.
inline constexpr HRESULT KX_E_FIELD_EVALUATOR_AS_DEFAULT = static_cast<HRESULT>(0x800422A7);
// An edge source assigned without direction 1 or 2.
inline constexpr HRESULT KX_E_EDGE_SOURCE_DIRECTION = static_cast<HRESULT>(0x800422A8);
// Validation findings of an evaluated attribute.
inline constexpr HRESULT KX_E_NO_DEFAULT_TURN_ASSIGNMENT = static_cast<HRESULT>(0x80042251);
inline constexpr HRESULT KX_E_NO_DEFAULT_JUNCTION_ASSIGNMENT = static_cast<HRESULT>(0x8004225D);
inline constexpr HRESULT KX_E_NO_DEFAULT_EDGE_ASSIGNMENT = static_cast<HRESULT>(0x8004225E);
inline constexpr HRESULT KX_E_USE_BY_DEFAULT_RELEASE = static_cast<HRESULT>(0x800422B6);
// Findings and failures of the field and script evaluators.
inline constexpr HRESULT KX_E_EVALUATOR_SOURCE_NOT_SUPPORTED = static_cast<HRESULT>(0x80042255);
inline constexpr HRESULT KX_E_EXPRESSION_INVALID = static_cast<HRESULT>(0x80042256);
inline constexpr HRESULT KX_E_FIELD_SCRIPT_FAILED = static_cast<HRESULT>(0x8004225A);
inline constexpr HRESULT KX_E_SCRIPT_RUN_FAILED = static_cast<HRESULT>(0x80042260);
inline constexpr HRESULT KX_E_FIELD_EVALUATOR_NOT_DEFAULT = static_cast<HRESULT>(0x80042282);
inline constexpr HRESULT KX_E_SCRIPT_ON_HIERARCHY = static_cast<HRESULT>(0x80042283);
inline constexpr HRESULT KX_E_EVALUATOR_NOT_INITIALIZED = static_cast<HRESULT>(0x80042286);
inline constexpr HRESULT KX_E_SCRIPT_NOT_COMPILED = static_cast<HRESULT>(0x80042287);
inline constexpr HRESULT KX_E_EVALUATOR_FIELD_NOT_FOUND = static_cast<HRESULT>(0x80042288);
inline constexpr HRESULT KX_E_SCRIPT_ENGINE_UNAVAILABLE = static_cast<HRESULT>(0x800422B1);

// ---------------------------------------------------------------------------------------------
// Evaluators.

KX_INTERFACE_GUID(INetworkEvaluator, IID_INetworkEvaluator) : IUnknown {
  virtual HRESULT Initialize(IKalvex* dataset, IDEKalvex* definition, INetworkSource* source,
                             INetworkAttribute* attribute) = 0;
  virtual HRESULT put_Data(IPropertySet* data) = 0;
  virtual HRESULT get_Data(IPropertySet** data) = 0;
  virtual HRESULT get_IsDirty(VARIANT_BOOL* dirty) = 0;
  virtual HRESULT get_CLSID(IUID** clsid) = 0;
  virtual HRESULT SupportsSource(INetworkSource* source, INetworkAttribute* attribute, VARIANT_BOOL* supported) = 0;
  virtual HRESULT SupportsDefault(LONG elementType, INetworkAttribute* attribute, VARIANT_BOOL* supported) = 0;
  virtual HRESULT ValidateSource(IUnknown* container, INetworkSource* source, INetworkAttribute* attribute,
                                 LONG* errorCode, BSTR* errorDescription, BSTR* errorDetail, VARIANT_BOOL* valid) = 0;
  virtual HRESULT ValidateDefault(LONG elementType, INetworkAttribute* attribute, LONG* errorCode,
                                  BSTR* errorDescription, BSTR* errorDetail, VARIANT_BOOL* valid) = 0;
  virtual HRESULT Evaluate(INetworkElement* element, IRowValues* row, VARIANT* value) = 0;
};

KX_INTERFACE_GUID(INetworkEvaluatorInfo, IID_INetworkEvaluatorInfo) : IUnknown {
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT get_DisplayName(BSTR* name) = 0;
  virtual HRESULT get_NeedsFields(VARIANT_BOOL* needsFields) = 0;
  virtual HRESULT get_RequiredFieldNames(IStringArray** names) = 0;
  virtual HRESULT Refresh() = 0;
};

// The same operations under a second identifier: an evaluator answers both with one table.
KX_INTERFACE_GUID(INetworkEvaluatorInfo2, IID_INetworkEvaluatorInfo2) : INetworkEvaluatorInfo {};

KX_INTERFACE_GUID(INetworkConstantEvaluator, IID_INetworkConstantEvaluator) : IUnknown {
  virtual HRESULT put_ConstantValue(VARIANT value) = 0;
  virtual HRESULT get_ConstantValue(VARIANT* value) = 0;
};

KX_INTERFACE_GUID(INetworkFieldEvaluator, IID_INetworkFieldEvaluator) : IUnknown {
  virtual HRESULT SetExpression(BSTR expression, BSTR preLogic) = 0;
  virtual HRESULT GetExpression(BSTR* expression, BSTR* preLogic) = 0;
};

KX_INTERFACE_GUID(INetworkScriptEvaluator, IID_INetworkScriptEvaluator) : IUnknown {
  virtual HRESULT SetExpression(BSTR expression, BSTR preLogic) = 0;
  virtual HRESULT GetExpression(BSTR* expression, BSTR* preLogic) = 0;
};

// The script object "Attribute": the values of its attribute's parameters by name.
KX_INTERFACE_GUID(INetworkScriptEvaluatorFunctions, IID_INetworkScriptEvaluatorFunctions) : IDispatch {
  virtual HRESULT get_Value(BSTR name, VARIANT* value) = 0;
};

KX_INTERFACE_GUID(INetworkScriptEvaluatorFunctionsSetup, IID_INetworkScriptEvaluatorFunctionsSetup) : IUnknown {
  // Replaces the values with the attribute's parameters; a null attribute leaves none.
  virtual HRESULT LoadValues(INetworkAttribute* attribute) = 0;
};

// ---------------------------------------------------------------------------------------------
// Assignments and evaluated attributes.

KX_INTERFACE_GUID(INetworkAssignment, IID_INetworkAssignment) : IUnknown {
  virtual HRESULT get_NetworkSource(INetworkSource** source) = 0;
  virtual HRESULT putref_NetworkSource(INetworkSource* source) = 0;
  virtual HRESULT get_NetworkSourceName(BSTR* name) = 0;
  virtual HRESULT get_IsDefault(VARIANT_BOOL* isDefault) = 0;
  virtual HRESULT put_IsDefault(VARIANT_BOOL isDefault) = 0;
  virtual HRESULT get_NetworkElementType(LONG* elementType) = 0;
  virtual HRESULT put_NetworkElementType(LONG elementType) = 0;
  virtual HRESULT get_NetworkEdgeDirection(LONG* direction) = 0;
  virtual HRESULT put_NetworkEdgeDirection(LONG direction) = 0;
  virtual HRESULT get_NetworkAttribute(INetworkAttribute** attribute) = 0;
  virtual HRESULT putref_NetworkAttribute(INetworkAttribute* attribute) = 0;
  virtual HRESULT get_NetworkAttributeName(BSTR* name) = 0;
  virtual HRESULT get_Evaluator(INetworkEvaluator** evaluator) = 0;
  virtual HRESULT putref_Evaluator(INetworkEvaluator* evaluator) = 0;
  virtual HRESULT get_EvaluatorCLSID(IUID** clsid) = 0;
  virtual HRESULT get_EvaluatorData(IPropertySet** data) = 0;
  virtual HRESULT get_Description(BSTR suffix, BSTR* description) = 0;
};

// Opens with the first nine operations of INetworkAttribute, in the same order.
KX_INTERFACE_GUID(IEvaluatedNetworkAttribute, IID_IEvaluatedNetworkAttribute) : IUnknown {
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT put_Name(BSTR name) = 0;
  virtual HRESULT get_ID(LONG* id) = 0;
  virtual HRESULT get_DataType(LONG* dataType) = 0;
  virtual HRESULT put_DataType(LONG dataType) = 0;
  virtual HRESULT get_UsageType(LONG* usageType) = 0;
  virtual HRESULT put_UsageType(LONG usageType) = 0;
  virtual HRESULT get_Units(LONG* units) = 0;
  virtual HRESULT put_Units(LONG units) = 0;
  virtual HRESULT put_DefaultEvaluator(LONG elementType, INetworkEvaluatorInfo* evaluator) = 0;
  virtual HRESULT get_DefaultEvaluator(LONG elementType, INetworkEvaluatorInfo** evaluator) = 0;
  virtual HRESULT put_Evaluator(INetworkSource* source, LONG edgeDirection, INetworkEvaluatorInfo* evaluator) = 0;
  virtual HRESULT get_Evaluator(INetworkSource* source, LONG edgeDirection, INetworkEvaluatorInfo** evaluator) = 0;
  virtual HRESULT get_DefaultEdgeAssignment(INetworkAssignment** assignment) = 0;
  virtual HRESULT get_DefaultJunctionAssignment(INetworkAssignment** assignment) = 0;
  virtual HRESULT get_DefaultTurnAssignment(INetworkAssignment** assignment) = 0;
  virtual HRESULT get_Evaluators(IArray** assignments) = 0;
};

KX_INTERFACE_GUID(IEvaluatedNetworkAttribute2, IID_IEvaluatedNetworkAttribute2) : IEvaluatedNetworkAttribute {};

}  // namespace kalvex

// A class that answers the second face answers the first through the same table.
template <>
struct InterfaceMatch<kalvex::INetworkEvaluatorInfo2> {
  static bool Matches(REFIID riid) {
    return riid == kalvex::IID_INetworkEvaluatorInfo || riid == kalvex::IID_INetworkEvaluatorInfo2;
  }
};

template <>
struct InterfaceMatch<kalvex::IEvaluatedNetworkAttribute2> {
  static bool Matches(REFIID riid) {
    return riid == kalvex::IID_IEvaluatedNetworkAttribute || riid == kalvex::IID_IEvaluatedNetworkAttribute2;
  }
};
