// Module-wide text and number constants: XML element and type names, catalog qualifiers, built-in
// attribute and field names, the script constants prelude and the NaN the edge objects report.
#pragma once

#include <cstdint>
#include <cstring>

namespace kalvex {

// XML element and type names, spelled exactly as written into documents.
namespace xmlnames {
#define KX_WIDEN(text) L##text
#define KX_XML_NAME(name) inline constexpr wchar_t name[] = KX_WIDEN(#name)
KX_XML_NAME(DEKalvex);
KX_XML_NAME(EdgeFeatureSources);
KX_XML_NAME(ArrayOfEdgeFeatureSource);
KX_XML_NAME(EdgeFeatureSource);
KX_XML_NAME(JunctionFeatureSources);
KX_XML_NAME(ArrayOfJunctionFeatureSource);
KX_XML_NAME(JunctionFeatureSource);
KX_XML_NAME(SystemJunctionSources);
KX_XML_NAME(ArrayOfSystemJunctionSource);
KX_XML_NAME(SystemJunctionSource);
KX_XML_NAME(TurnFeatureSources);
KX_XML_NAME(ArrayOfTurnFeatureSource);
KX_XML_NAME(TurnFeatureSource);
KX_XML_NAME(NetworkAttributes);
KX_XML_NAME(NetworkAttribute);
KX_XML_NAME(EvaluatedNetworkAttributes);
KX_XML_NAME(ArrayOfEvaluatedNetworkAttribute);
KX_XML_NAME(EvaluatedNetworkAttribute);
KX_XML_NAME(NetworkAssignments);
KX_XML_NAME(ArrayOfNetworkAssignment);
KX_XML_NAME(NetworkAssignment);
KX_XML_NAME(NetworkDirections);
KX_XML_NAME(Buildable);
KX_XML_NAME(NetworkType);
KX_XML_NAME(SupportsTurns);
KX_XML_NAME(LogicalNetworkName);
KX_XML_NAME(ConfigurationKeyword);
KX_XML_NAME(Properties);
KX_XML_NAME(UserData);
KX_XML_NAME(PropertySet);
KX_XML_NAME(KalvexMembership);
KX_XML_NAME(KalvexName);
KX_XML_NAME(ID);
KX_XML_NAME(ClassID);
KX_XML_NAME(Name);
KX_XML_NAME(ElementType);
KX_XML_NAME(NetworkSourceDirections);
KX_XML_NAME(Connectivity);
KX_XML_NAME(FromElevationFieldName);
KX_XML_NAME(ToElevationFieldName);
KX_XML_NAME(ElevationFieldName);
KX_XML_NAME(IsDefault);
KX_XML_NAME(NetworkEdgeDirection);
KX_XML_NAME(NetworkElementType);
KX_XML_NAME(NetworkEvaluatorCLSID);
KX_XML_NAME(NetworkEvaluatorData);
KX_XML_NAME(NetworkAttributeName);
KX_XML_NAME(NetworkSourceName);
KX_XML_NAME(Units);
KX_XML_NAME(DataType);
KX_XML_NAME(UsageType);
KX_XML_NAME(UseByDefault);
KX_XML_NAME(AttributeParameters);
KX_XML_NAME(NetworkAttributeParameter);
KX_XML_NAME(ArrayOfNetworkAttributeParameter);
KX_XML_NAME(VarType);
KX_XML_NAME(Value);
KX_XML_NAME(DefaultValue);
KX_XML_NAME(DefaultOutputLengthUnits);
KX_XML_NAME(LengthAttributeName);
KX_XML_NAME(TimeAttributeName);
KX_XML_NAME(RoadClassAttributeName);
KX_XML_NAME(SignpostFeatureClassName);
KX_XML_NAME(SignpostStreetsTableName);
KX_XML_NAME(AdminAreaFieldName);
KX_XML_NAME(Shields);
KX_XML_NAME(StreetNameFields);
KX_XML_NAME(TypeFieldName);
KX_XML_NAME(NumberFieldName);
KX_XML_NAME(CombinedFieldName);
KX_XML_NAME(UseCombinedField);
KX_XML_NAME(ArrayOfShield);
KX_XML_NAME(Shield);
KX_XML_NAME(ShieldType);
KX_XML_NAME(ShieldDescription);
KX_XML_NAME(PrefixDirectionFieldName);
KX_XML_NAME(PrefixTypeFieldName);
KX_XML_NAME(StreetNameFieldName);
KX_XML_NAME(SuffixDirectionsFieldName);  // "Directions", unlike the property
KX_XML_NAME(SuffixTypeFieldName);
KX_XML_NAME(Priority);
#undef KX_XML_NAME
#undef KX_WIDEN
}  // namespace xmlnames

// Catalog path qualifiers.
inline constexpr wchar_t kFeatureDatasetQualifier[] = L"FD=";
inline constexpr wchar_t kPathSeparator[] = L"/";

// Built-in network attributes and the turn edge field.
inline constexpr wchar_t kJcnX[] = L"JcnX";
inline constexpr wchar_t kJcnY[] = L"JcnY";
inline constexpr wchar_t kEdgeFromPosition[] = L"EdgeFromPosition";
inline constexpr wchar_t kEdgeToPosition[] = L"EdgeToPosition";
inline constexpr wchar_t kEdgeFromAzimuth[] = L"EdgeFromAzimuth";
inline constexpr wchar_t kEdgeToAzimuth[] = L"EdgeToAzimuth";
inline constexpr wchar_t kEdge1End[] = L"Edge1End";

// The definition data element's name, and the data-type table entry of the data-type factory.
inline constexpr wchar_t kDEKalvexName[] = L"DEKalvex";
inline constexpr wchar_t kDataTypeMetadataFile[] = L"DataTypes.xml";

// Put before every compiled script; ends with CR LF so the user's script starts on its own line.
inline constexpr wchar_t kScriptConstantsPrelude[] =
    L"ulvoNETJunction = 1\r\n"
    L"ulvoNETEdge = 2\r\n"
    L"ulvoNETTurn = 3\r\n"
    L"ulvoNEDNone = 0\r\n"
    L"ulvoNEDAlongDigitized = 1\r\n"
    L"ulvoNEDAgainstDigitized = 2\r\n"
    L"ulvoNTTImplicit = 0\r\n"
    L"ulvoNTTExplicit = 1\r\n"
    L"ulvoNTPTNone = 0\r\n"
    L"ulvoNTPTInterior = 1\r\n"
    L"ulvoNTPTExterior = 2\r\n";

// Quiet NaN with high word 0x7FF80000 and low word 1.
inline double ModuleNaN() {
  const uint64_t bits = 0x7FF8000000000001ull;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace kalvex
