// The system's own interfaces, its enumerations and its error codes: the line every class of the
// definition, the evaluators, the dataset and the catalog meets at.
#pragma once

#include <cstdint>

#include "framework/guids.h"
#include "platform/com/variant.h"
#include "platform/core/host_objects.h"
#include "platform/gis/hosted_extension_faces.h"

struct IFeatureDataset;

namespace kalvex {

// ---------------------------------------------------------------------------------------------
// Enumerations. All are 32-bit signed values; the names are those the texts of the enumeration
// functions are made of.

enum ulvoNetworkElementType : int32_t {
  ulvoNETJunction = 1,
  ulvoNETEdge = 2,
  ulvoNETTurn = 3,
};

enum ulvoNetworkEdgeDirection : int32_t {
  ulvoNEDNone = 0,
  ulvoNEDAlongDigitized = 1,
  ulvoNEDAgainstDigitized = 2,
};

enum ulvoNetworkSourceType : int32_t {
  ulvoNSTNetworkSource = 0,
  ulvoNSTSystemJunction = 1,
  ulvoNSTJunctionFeature = 2,
  ulvoNSTEdgeFeature = 3,
  ulvoNSTTurnFeature = 4,
};

enum ulvoNetworkAttributeDataType : int32_t {
  ulvoNADTInteger = 0,
  ulvoNADTFloat = 1,
  ulvoNADTDouble = 2,
  ulvoNADTBoolean = 3,
};

enum ulvoNetworkAttributeUsageType : int32_t {
  ulvoNAUTCost = 0,
  ulvoNAUTDescriptor = 1,
  ulvoNAUTRestriction = 2,
  ulvoNAUTHierarchy = 3,
};

// There is no value 2, nor 13 to 19.
enum ulvoNetworkAttributeUnits : int32_t {
  ulvoNAUUnknown = 0,
  ulvoNAUInches = 1,
  ulvoNAUFeet = 3,
  ulvoNAUYards = 4,
  ulvoNAUMiles = 5,
  ulvoNAUNauticalMiles = 6,
  ulvoNAUMillimeters = 7,
  ulvoNAUCentimeters = 8,
  ulvoNAUMeters = 9,
  ulvoNAUKilometers = 10,
  ulvoNAUDecimalDegrees = 11,
  ulvoNAUDecimeters = 12,
  ulvoNAUSeconds = 20,
  ulvoNAUMinutes = 21,
  ulvoNAUHours = 22,
  ulvoNAUDays = 23,
};

enum ulvoNetworkEdgeConnectivityPolicy : int32_t {
  ulvoNECPAnyVertex = 0,
  ulvoNECPEndVertex = 1,
};

enum ulvoNetworkJunctionConnectivityPolicy : int32_t {
  ulvoNJCPHonor = 0,
  ulvoNJCPOverride = 1,
};

// Where a Kalvex is stored; worked out from its workspace, never stored.
enum ulvoKalvexType : int32_t {
  ulvoKXTUnknown = 0,
  ulvoKXTVantrel = 1,
  ulvoKXTShapefile = 2,
  ulvoKXTQJM = 3,
};

// Known only to scripts.
enum ulvoNetworkTurnType : int32_t {
  ulvoNTTImplicit = 0,
  ulvoNTTExplicit = 1,
};

enum ulvoNetworkTurnPositionType : int32_t {
  ulvoNTPTNone = 0,
  ulvoNTPTInterior = 1,
  ulvoNTPTExterior = 2,
};

// Edit states of a schema item.
inline constexpr LONG kSchemaItemUnchanged = 0;
inline constexpr LONG kSchemaItemChanged = 1;
inline constexpr LONG kSchemaItemAdded = 2;

// ---------------------------------------------------------------------------------------------
// The system's own error codes (interface facility).

inline constexpr HRESULT KX_E_DATASET_TYPE_REFUSED = static_cast<HRESULT>(0x80040855);
inline constexpr HRESULT KX_E_XML_REQUIRED_ELEMENT_MISSING = static_cast<HRESULT>(0x80042102);
inline constexpr HRESULT KX_E_ATTRIBUTE_NOT_FOUND_BY_NAME = static_cast<HRESULT>(0x80042254);
inline constexpr HRESULT KX_E_CONSTANT_TYPE_INVALID = static_cast<HRESULT>(0x80042257);
inline constexpr HRESULT KX_E_PROPERTY_SET_VERSION = static_cast<HRESULT>(0x80042259);
inline constexpr HRESULT KX_E_ATTRIBUTE_ID_NOT_FOUND = static_cast<HRESULT>(0x80042263);
inline constexpr HRESULT KX_E_SOURCE_NOT_FOUND = static_cast<HRESULT>(0x80042281);
inline constexpr HRESULT KX_E_DIRECTIONS_ON_WRONG_SOURCE = static_cast<HRESULT>(0x8004227F);
// Signposts named in a feature dataset whose workspace cannot hold them.
inline constexpr HRESULT KX_E_SIGNPOSTS_NOT_SUPPORTED = static_cast<HRESULT>(0x800422B7);
// Directions output length units other than feet, yards, miles, meters or kilometers.
inline constexpr HRESULT KX_E_DIRECTIONS_UNITS_REFUSED = static_cast<HRESULT>(0x800422B9);
// A directions units text in XML that is no XML units text.
inline constexpr HRESULT KX_E_XML_UNITS_UNKNOWN = static_cast<HRESULT>(0x80043066);
// Codes of the definition as a whole: reading it and its validation findings. Some share a value
// with a code the parts raise for another reason.
inline constexpr HRESULT KX_E_EVALUATOR_CLASS_NOT_CREATED = static_cast<HRESULT>(0x800422A6);
inline constexpr HRESULT KX_E_SOURCE_NOT_FOUND_BY_NAME = static_cast<HRESULT>(0x80042277);
inline constexpr HRESULT KX_E_SOURCE_KIND_NOT_BUILDABLE = static_cast<HRESULT>(0x80042262);
inline constexpr HRESULT KX_E_ATTRIBUTE_KIND = static_cast<HRESULT>(0x80042263);
inline constexpr HRESULT KX_E_WORKSPACE_KALVEX_SOURCES = static_cast<HRESULT>(0x8004228E);
inline constexpr HRESULT KX_E_ATTRIBUTES_WITHOUT_SOURCES = static_cast<HRESULT>(0x8004227C);
inline constexpr HRESULT KX_E_ATTRIBUTE_NAME_REPEATED = static_cast<HRESULT>(0x800422B8);
inline constexpr HRESULT KX_E_ASSIGNMENT_SOURCE_UNKNOWN = static_cast<HRESULT>(0x800422A9);
inline constexpr HRESULT KX_E_ENTRY_TABLE_ORDER = static_cast<HRESULT>(0x8004227D);

// ---------------------------------------------------------------------------------------------
// Interfaces.

struct IDEKalvex;

// Edit state of a definition part (0 unchanged, 1 changed, 2 added) and its stored id.
KX_INTERFACE_GUID(ISchemaItemState, IID_ISchemaItemState) : IUnknown {
  virtual HRESULT get_State(LONG* state) = 0;
  virtual HRESULT put_State(LONG state) = 0;
  virtual HRESULT get_ID(LONG* id) = 0;
  virtual HRESULT put_ID(LONG id) = 0;
  virtual HRESULT ClearIDIfAdded() = 0;
};

// Validation of a definition part: S_OK with the first finding's code (0 when valid); a failing
// result means a check could not be made.
KX_INTERFACE_GUID(ISchemaItemValidation, IID_ISchemaItemValidation) : IUnknown {
  virtual HRESULT Validate(IUnknown* container, IDEKalvex* definition, BSTR* text, LONG* code) = 0;
  virtual HRESULT GetErrorDescription(LONG code, BSTR* text) = 0;
};

// One property of a definition part by name; S_FALSE for a name the part does not know.
KX_INTERFACE_GUID(IGPDescribe, IID_IGPDescribe) : IUnknown {
  virtual HRESULT Describe(BSTR name, VARIANT* value) = 0;
};

KX_INTERFACE_GUID(INetworkAttribute, IID_INetworkAttribute) : IUnknown {
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT put_Name(BSTR name) = 0;
  virtual HRESULT get_ID(LONG* id) = 0;
  virtual HRESULT get_DataType(LONG* dataType) = 0;
  virtual HRESULT put_DataType(LONG dataType) = 0;
  virtual HRESULT get_UsageType(LONG* usageType) = 0;
  virtual HRESULT put_UsageType(LONG usageType) = 0;
  virtual HRESULT get_Units(LONG* units) = 0;
  virtual HRESULT put_Units(LONG units) = 0;
  virtual HRESULT get_Parameters(IArray** parameters) = 0;
  virtual HRESULT putref_Parameters(IArray* parameters) = 0;
  virtual HRESULT Refresh() = 0;
  virtual HRESULT get_UseByDefault(VARIANT_BOOL* useByDefault) = 0;
  virtual HRESULT put_UseByDefault(VARIANT_BOOL useByDefault) = 0;
};

// The same operations under a second identifier: a class answers both with one table.
KX_INTERFACE_GUID(INetworkAttribute2, IID_INetworkAttribute2) : INetworkAttribute {};

KX_INTERFACE_GUID(INetworkAttributeUserData, IID_INetworkAttributeUserData) : IUnknown {
  virtual HRESULT get_UserData(IPropertySet** userData) = 0;
  virtual HRESULT putref_UserData(IPropertySet* userData) = 0;
};

KX_INTERFACE_GUID(INetworkAttributeParameter, IID_INetworkAttributeParameter) : IUnknown {
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT put_Name(BSTR name) = 0;
  virtual HRESULT get_DefaultValue(VARIANT* value) = 0;
  virtual HRESULT put_DefaultValue(VARIANT value) = 0;
  virtual HRESULT get_Value(VARIANT* value) = 0;
  virtual HRESULT put_Value(VARIANT value) = 0;
  virtual HRESULT get_VarType(LONG* varType) = 0;
  virtual HRESULT put_VarType(LONG varType) = 0;
};

KX_INTERFACE_GUID(INetworkDirections, IID_INetworkDirections) : IUnknown {
  virtual HRESULT get_DefaultOutputLengthUnits(LONG* units) = 0;
  virtual HRESULT put_DefaultOutputLengthUnits(LONG units) = 0;
  virtual HRESULT get_LengthAttributeName(BSTR* name) = 0;
  virtual HRESULT put_LengthAttributeName(BSTR name) = 0;
  virtual HRESULT get_TimeAttributeName(BSTR* name) = 0;
  virtual HRESULT put_TimeAttributeName(BSTR name) = 0;
  virtual HRESULT get_RoadClassAttributeName(BSTR* name) = 0;
  virtual HRESULT put_RoadClassAttributeName(BSTR name) = 0;
};

KX_INTERFACE_GUID(INetworkDirections2, IID_INetworkDirections2) : IUnknown {
  virtual HRESULT get_SignpostFeatureClassName(BSTR* name) = 0;
  virtual HRESULT put_SignpostFeatureClassName(BSTR name) = 0;
  virtual HRESULT get_SignpostStreetsTableName(BSTR* name) = 0;
  virtual HRESULT put_SignpostStreetsTableName(BSTR name) = 0;
};

struct IShields;

KX_INTERFACE_GUID(INetworkSourceDirections, IID_INetworkSourceDirections) : IUnknown {
  virtual HRESULT get_Shields(IShields** shields) = 0;
  virtual HRESULT putref_Shields(IShields* shields) = 0;
  virtual HRESULT get_AdminAreaFieldName(BSTR* name) = 0;
  virtual HRESULT put_AdminAreaFieldName(BSTR name) = 0;
  virtual HRESULT get_StreetNameFields(IArray** fields) = 0;
  virtual HRESULT putref_StreetNameFields(IArray* fields) = 0;
};

KX_INTERFACE_GUID(IShields, IID_IShields) : IUnknown {
  virtual HRESULT get_TypeFieldName(BSTR* name) = 0;
  virtual HRESULT put_TypeFieldName(BSTR name) = 0;
  virtual HRESULT get_NumberFieldName(BSTR* name) = 0;
  virtual HRESULT put_NumberFieldName(BSTR name) = 0;
  virtual HRESULT get_CombinedFieldName(BSTR* name) = 0;
  virtual HRESULT put_CombinedFieldName(BSTR name) = 0;
  virtual HRESULT get_UseCombinedField(VARIANT_BOOL* use) = 0;
  virtual HRESULT put_UseCombinedField(VARIANT_BOOL use) = 0;
  virtual HRESULT get_ShieldDescriptionCount(LONG* count) = 0;
  virtual HRESULT get_ShieldType(LONG index, BSTR* type) = 0;
  virtual HRESULT get_ShieldDescription(LONG index, BSTR* description) = 0;
  virtual HRESULT AddShieldDescription(BSTR type, BSTR description) = 0;
  virtual HRESULT RemoveShieldDescription(LONG index) = 0;
};

// One (shield type, description) pair as an XML element.
KX_INTERFACE_GUID(IXMLShield, IID_IXMLShield) : IUnknown {
  virtual HRESULT get_ShieldType(BSTR* type) = 0;
  virtual HRESULT put_ShieldType(BSTR type) = 0;
  virtual HRESULT get_ShieldDescription(BSTR* description) = 0;
  virtual HRESULT put_ShieldDescription(BSTR description) = 0;
};

// In this interface the suffix type comes before the suffix direction.
KX_INTERFACE_GUID(IStreetNameFields, IID_IStreetNameFields) : IUnknown {
  virtual HRESULT get_PrefixDirectionFieldName(BSTR* name) = 0;
  virtual HRESULT put_PrefixDirectionFieldName(BSTR name) = 0;
  virtual HRESULT get_PrefixTypeFieldName(BSTR* name) = 0;
  virtual HRESULT put_PrefixTypeFieldName(BSTR name) = 0;
  virtual HRESULT get_StreetNameFieldName(BSTR* name) = 0;
  virtual HRESULT put_StreetNameFieldName(BSTR name) = 0;
  virtual HRESULT get_SuffixTypeFieldName(BSTR* name) = 0;
  virtual HRESULT put_SuffixTypeFieldName(BSTR name) = 0;
  virtual HRESULT get_SuffixDirectionFieldName(BSTR* name) = 0;
  virtual HRESULT put_SuffixDirectionFieldName(BSTR name) = 0;
  virtual HRESULT get_Priority(LONG* priority) = 0;
  virtual HRESULT put_Priority(LONG priority) = 0;
};

// The geoprocessing domain face of the membership object; no methods of its own.
KX_INTERFACE_GUID(IGPKalvexDomain, IID_IGPKalvexDomain) : IUnknown {};

KX_INTERFACE_GUID(IGPKalvexMembership, IID_IGPKalvexMembership) : IUnknown {
  virtual HRESULT get_KalvexName(BSTR* name) = 0;
  virtual HRESULT put_KalvexName(BSTR name) = 0;
};

KX_INTERFACE_GUID(IGPKalvexMembership2, IID_IGPKalvexMembership2) : IUnknown {
  virtual HRESULT IsAtLeastTwo(LONG value, VARIANT_BOOL* result) = 0;
  virtual HRESULT NotImplemented(LONG first, VARIANT* second) = 0;
};

// The host's face of a feature-dataset extension (declared with the host's faces).
using ::IFeatureDatasetExtension;

// The Kalvex name object's own face: the stored definition's row id, the containing feature
// dataset's id and the definition itself, which the listings hand to the catalog.
KX_INTERFACE_GUID(IKalvexNameProperties, IID_IKalvexNameProperties) : IUnknown {
  virtual HRESULT get_DatasetID(LONG* id) = 0;
  virtual HRESULT put_DatasetID(LONG id) = 0;
  virtual HRESULT get_FeatureDatasetID(LONG* id) = 0;
  virtual HRESULT put_FeatureDatasetID(LONG id) = 0;
  virtual HRESULT putref_Definition(IUnknown* definition) = 0;
  virtual HRESULT get_Definition(IDEKalvex** definition) = 0;
};

}  // namespace kalvex

// A class that answers INetworkAttribute2 answers INetworkAttribute through the same table.
template <>
struct InterfaceMatch<kalvex::INetworkAttribute2> {
  static bool Matches(REFIID riid) {
    return riid == kalvex::IID_INetworkAttribute || riid == kalvex::IID_INetworkAttribute2;
  }
};
