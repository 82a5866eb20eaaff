// Tables of every enumeration value with its texts, and the conversions over them.
#include "definition/enumeration_texts.h"

#include <cwchar>
#include <cwctype>
#include <iterator>

#include "platform/com/bstr.h"

namespace kalvex {
namespace {

// The text points at a string literal, so a lookup may hand out the pointer itself without
// copying; nobody frees it.
struct ValueText {
  LONG value;
  const OLECHAR* text;
};

// Units: description, the texts accepted when read (plural first, then singular and alternatives)
// and the XML text.
struct UnitTexts {
  LONG value;
  const OLECHAR* description;
  // Slots a row does not fill are null, and GetUnitsFromString has to skip them. Decimal degrees
  // already fills all four, so a fifth spelling for any unit needs a larger array.
  const OLECHAR* accepted[4];
  // Compared exactly by the XML reader, whereas the accepted texts above ignore case.
  const OLECHAR* xml;
};

// Descriptions, text reading and both XML directions all search this one table, so a new unit
// needs just one row here. Until it has one, it is described as "Unknown" and has no XML text.
constexpr UnitTexts kUnits[] = {
    {ulvoNAUUnknown, L"Unknown", {L"Unknown"}, L"ulvoNAUUnknown"},
    {ulvoNAUInches, L"Inches", {L"Inches", L"Inch"}, L"ulvoNAUInches"},
    {ulvoNAUFeet, L"Feet", {L"Feet", L"Foot"}, L"ulvoNAUFeet"},
    {ulvoNAUYards, L"Yards", {L"Yards", L"Yard"}, L"ulvoNAUYards"},
    {ulvoNAUMiles, L"Miles", {L"Miles", L"Mile"}, L"ulvoNAUMiles"},
    {ulvoNAUNauticalMiles, L"NauticalMiles", {L"NauticalMiles", L"NauticalMile"}, L"ulvoNAUNauticalMiles"},
    {ulvoNAUMillimeters, L"Millimeters", {L"Millimeters", L"Millimeter"}, L"ulvoNAUMillimeters"},
    {ulvoNAUCentimeters, L"Centimeters", {L"Centimeters", L"Centimeter"}, L"ulvoNAUCentimeters"},
    {ulvoNAUMeters, L"Meters", {L"Meters", L"Meter"}, L"ulvoNAUMeters"},
    {ulvoNAUKilometers, L"Kilometers", {L"Kilometers", L"Kilometer"}, L"ulvoNAUKilometers"},
    {ulvoNAUDecimalDegrees,
     L"DecimalDegrees",
     {L"DecimalDegrees", L"DecimalDegree", L"Degrees", L"Degree"},
     L"ulvoNAUDecimalDegrees"},
    {ulvoNAUDecimeters, L"Decimeters", {L"Decimeters", L"Decimeter"}, L"ulvoNAUDecimeters"},
    {ulvoNAUSeconds, L"Seconds", {L"Seconds", L"Second"}, L"ulvoNAUSeconds"},
    {ulvoNAUMinutes, L"Minutes", {L"Minutes", L"Minute"}, L"ulvoNAUMinutes"},
    {ulvoNAUHours, L"Hours", {L"Hours", L"Hour"}, L"ulvoNAUHours"},
    {ulvoNAUDays, L"Days", {L"Days", L"Day"}, L"ulvoNAUDays"},
};

// The same text serves for describing and for reading, so what GetDataTypeDescription gives out is
// accepted again by GetDataTypeFromString. The c_ constants further down spell these texts a
// second time, and a change has to be made in both places.
constexpr ValueText kDataTypes[] = {
    {ulvoNADTInteger, L"ulvoNADTInteger"},
    {ulvoNADTFloat, L"ulvoNADTFloat"},
    {ulvoNADTDouble, L"ulvoNADTDouble"},
    {ulvoNADTBoolean, L"ulvoNADTBoolean"},
};

constexpr ValueText kUsageTypes[] = {
    {ulvoNAUTCost, L"ulvoNAUTCost"},
    {ulvoNAUTDescriptor, L"ulvoNAUTDescriptor"},
    {ulvoNAUTRestriction, L"ulvoNAUTRestriction"},
    {ulvoNAUTHierarchy, L"ulvoNAUTHierarchy"},
};

// The description and the XML form of an element type are the same text.
constexpr ValueText kElementTypes[] = {
    {ulvoNETJunction, L"ulvoNETJunction"},
    {ulvoNETEdge, L"ulvoNETEdge"},
    {ulvoNETTurn, L"ulvoNETTurn"},
};

constexpr ValueText kSourceTypes[] = {
    {ulvoNSTNetworkSource, L"ulvoNSTNetworkSource"},
    {ulvoNSTSystemJunction, L"ulvoNSTSystemJunction"},
    {ulvoNSTJunctionFeature, L"ulvoNSTJunctionFeature"},
    {ulvoNSTEdgeFeature, L"ulvoNSTEdgeFeature"},
    {ulvoNSTTurnFeature, L"ulvoNSTTurnFeature"},
};

// Short words here, not the names of the values as in the tables above. They are only given out as
// descriptions; no conversion in this file reads them back.
constexpr ValueText kEdgeConnectivity[] = {
    {ulvoNECPAnyVertex, L"AnyVertex"},
    {ulvoNECPEndVertex, L"EndVertex"},
};

constexpr ValueText kJunctionConnectivity[] = {
    {ulvoNJCPHonor, L"Honor"},
    {ulvoNJCPOverride, L"Override"},
};

// Wording for descriptions only. The XML form has its own table below, and a new direction needs a
// row in each: ulvoNEDAlongDigitized is described as "AlongDigitizedDirection" but written to XML
// as "ulvoNEDAlongDigitized".
constexpr ValueText kEdgeDirections[] = {
    {ulvoNEDNone, L"None"},
    {ulvoNEDAlongDigitized, L"AlongDigitizedDirection"},
    {ulvoNEDAgainstDigitized, L"AgainstDigitizedDirection"},
};

constexpr ValueText kEdgeDirectionsXml[] = {
    {ulvoNEDNone, L"ulvoNEDNone"},
    {ulvoNEDAlongDigitized, L"ulvoNEDAlongDigitized"},
    {ulvoNEDAgainstDigitized, L"ulvoNEDAgainstDigitized"},
};

constexpr ValueText kKalvexTypes[] = {
    {ulvoKXTUnknown, L"ulvoKXTUnknown"},
    {ulvoKXTVantrel, L"ulvoKXTVantrel"},
    {ulvoKXTShapefile, L"ulvoKXTShapefile"},
    {ulvoKXTQJM, L"ulvoKXTQJM"},
};

// Keeps a null text away from wcscmp and the character loops, which would dereference it. No table
// holds an empty text, so a null one simply matches nothing.
const OLECHAR* OrEmpty(const OLECHAR* text) { return text ? text : L""; }

// Taking the table by reference lets the compiler deduce N, so the loop covers exactly the rows
// there are and no separate count can go stale.
template <size_t N>
const OLECHAR* TextOf(const ValueText (&table)[N], LONG value) {
  for (const ValueText& entry : table) {
    if (entry.value == value) return entry.text;
  }
  // Null marks a value without a row. The callers choose what that means: DescribeStrict fails,
  // DescribeOrEmpty gives the empty text, and the XML functions pass the null on.
  return nullptr;
}

// Exact comparison: case and every character count.
template <size_t N>
const ValueText* FindExact(const ValueText (&table)[N], const OLECHAR* text) {
  for (const ValueText& entry : table) {
    if (std::wcscmp(entry.text, OrEmpty(text)) == 0) return &entry;
  }
  return nullptr;
}

// Both texts must be non-null. "INCH" equals "Inch", but "Inch" against "Inches" leaves the loop
// with one text at its end and the other at "e", so the last comparison is false.
bool EqualNoCase(const OLECHAR* a, const OLECHAR* b) {
  for (; *a && *b; ++a, ++b) {
    if (std::towlower(static_cast<wint_t>(*a)) != std::towlower(static_cast<wint_t>(*b))) return false;
  }
  return *a == *b;
}

HRESULT CopyOut(const OLECHAR* text, BSTR* out) {
  *out = SysAllocString(text);
  // Callers pass a non-null text, so a null result can only mean that the allocation failed. An
  // empty text still yields a real, empty BSTR.
  return *out ? S_OK : E_OUTOFMEMORY;
}

// A member's text, or E_FAIL with out untouched.
template <size_t N>
HRESULT DescribeStrict(const ValueText (&table)[N], LONG value, BSTR* out) {
  const OLECHAR* text = TextOf(table, value);
  if (!text) return E_FAIL;
  return CopyOut(text, out);
}

// A member's text, or the empty text.
template <size_t N>
HRESULT DescribeOrEmpty(const ValueText (&table)[N], LONG value, BSTR* out) {
  const OLECHAR* text = TextOf(table, value);
  // An unlisted value is no error here: the call returns S_OK with an empty BSTR, so a caller who
  // cares has to look at the length.
  return CopyOut(text ? text : L"", out);
}

template <size_t N>
HRESULT ValueFromExactText(const ValueText (&table)[N], const OLECHAR* text, LONG* out) {
  const ValueText* entry = FindExact(table, text);
  // The output keeps its old value on failure, so callers must check the result before using it.
  if (!entry) return E_FAIL;
  *out = entry->value;
  return S_OK;
}

template <size_t N>
LONG MapFromXml(const ValueText (&table)[N], const OLECHAR* text) {
  const ValueText* entry = FindExact(table, text);
  // The failure code travels in the return value itself. It is negative, and a caller has to
  // compare with E_FAIL before treating the result as an enumeration value.
  return entry ? entry->value : E_FAIL;
}

}  // namespace

// These constants repeat the table texts by hand and nothing ties the two together, so edit them
// as a pair.
const String DENetworkUtilities::c_ulvoNADTInteger(L"ulvoNADTInteger");
const String DENetworkUtilities::c_ulvoNADTFloat(L"ulvoNADTFloat");
const String DENetworkUtilities::c_ulvoNADTDouble(L"ulvoNADTDouble");
const String DENetworkUtilities::c_ulvoNADTBoolean(L"ulvoNADTBoolean");
const String DENetworkUtilities::c_ulvoNAUTCost(L"ulvoNAUTCost");
const String DENetworkUtilities::c_ulvoNAUTDescriptor(L"ulvoNAUTDescriptor");
const String DENetworkUtilities::c_ulvoNAUTRestriction(L"ulvoNAUTRestriction");
const String DENetworkUtilities::c_ulvoNAUTHierarchy(L"ulvoNAUTHierarchy");
const String DENetworkUtilities::c_ulvoNETJunction(L"ulvoNETJunction");
const String DENetworkUtilities::c_ulvoNETEdge(L"ulvoNETEdge");
const String DENetworkUtilities::c_ulvoNETTurn(L"ulvoNETTurn");
const String DENetworkUtilities::c_ulvoNSTNetworkSource(L"ulvoNSTNetworkSource");
const String DENetworkUtilities::c_ulvoNSTSystemJunction(L"ulvoNSTSystemJunction");
const String DENetworkUtilities::c_ulvoNSTJunctionFeature(L"ulvoNSTJunctionFeature");
const String DENetworkUtilities::c_ulvoNSTEdgeFeature(L"ulvoNSTEdgeFeature");
const String DENetworkUtilities::c_ulvoNSTTurnFeature(L"ulvoNSTTurnFeature");
// From here to the edge directions the constants hold the short description words, not the value
// names their identifiers suggest.
const String DENetworkUtilities::c_ulvoNECPAnyVertex(L"AnyVertex");
const String DENetworkUtilities::c_ulvoNECPEndVertex(L"EndVertex");
const String DENetworkUtilities::c_ulvoNJCPHonor(L"Honor");
const String DENetworkUtilities::c_ulvoNJCPOverride(L"Override");
const String DENetworkUtilities::c_ulvoNEDNone(L"None");
const String DENetworkUtilities::c_ulvoNEDAlongDigitized(L"AlongDigitizedDirection");
const String DENetworkUtilities::c_ulvoNEDAgainstDigitized(L"AgainstDigitizedDirection");
const String DENetworkUtilities::c_ulvoKXTUnknown(L"ulvoKXTUnknown");
const String DENetworkUtilities::c_ulvoKXTVantrel(L"ulvoKXTVantrel");
const String DENetworkUtilities::c_ulvoKXTShapefile(L"ulvoKXTShapefile");
const String DENetworkUtilities::c_ulvoKXTQJM(L"ulvoKXTQJM");

HRESULT DENetworkUtilities::GetUnitsDescription(LONG units, BSTR* out) {
  // The starting text doubles as the answer for a value without a row, so an unlisted unit
  // succeeds and reads the same as ulvoNAUUnknown.
  const OLECHAR* text = L"Unknown";
  for (const UnitTexts& entry : kUnits) {
    if (entry.value == units) text = entry.description;
  }
  return CopyOut(text, out);
}

// This and the next three fail with E_FAIL on an unlisted value, unlike the units above and the
// policies, directions and dataset types below.
HRESULT DENetworkUtilities::GetDataTypeDescription(LONG dataType, BSTR* out) {
  return DescribeStrict(kDataTypes, dataType, out);
}

HRESULT DENetworkUtilities::GetUsageTypeDescription(LONG usageType, BSTR* out) {
  return DescribeStrict(kUsageTypes, usageType, out);
}

HRESULT DENetworkUtilities::GetElementTypeDescription(LONG elementType, BSTR* out) {
  return DescribeStrict(kElementTypes, elementType, out);
}

HRESULT DENetworkUtilities::GetSourceTypeDescription(LONG sourceType, BSTR* out) {
  return DescribeStrict(kSourceTypes, sourceType, out);
}

// Lenient from here on: an unlisted policy, direction or dataset type gives S_OK and an empty
// text.
HRESULT DENetworkUtilities::GetEdgeConnectivityDescription(LONG policy, BSTR* out) {
  return DescribeOrEmpty(kEdgeConnectivity, policy, out);
}

HRESULT DENetworkUtilities::GetJunctionConnectivityDescription(LONG policy, BSTR* out) {
  return DescribeOrEmpty(kJunctionConnectivity, policy, out);
}

HRESULT DENetworkUtilities::GetEdgeDirectionDescription(LONG direction, BSTR* out) {
  return DescribeOrEmpty(kEdgeDirections, direction, out);
}

HRESULT DENetworkUtilities::GetDatasetTypeDescription(LONG kalvexType, BSTR* out) {
  return DescribeOrEmpty(kKalvexTypes, kalvexType, out);
}

// The output is set before anything else, so it is valid on each return. An empty or null text
// counts as "no units" and gives S_OK, while an unrecognised one gives S_FALSE with the same
// ulvoNAUUnknown. SUCCEEDED does not tell the two apart.
HRESULT DENetworkUtilities::GetUnitsFromString(const OLECHAR* text, LONG* out) {
  *out = ulvoNAUUnknown;
  text = OrEmpty(text);
  if (*text == L'\0') return S_OK;
  for (const UnitTexts& entry : kUnits) {
    for (const OLECHAR* accepted : entry.accepted) {
      // "foot" fails against "Feet", then matches "Foot" and gives ulvoNAUFeet. "ft" matches no
      // row and falls through to S_FALSE.
      if (accepted && EqualNoCase(accepted, text)) {
        *out = entry.value;
        return S_OK;
      }
    }
  }
  return S_FALSE;
}

// Unlike the units, the four readers below need the exact value name: "ulvonadtfloat" gives
// E_FAIL, and so does an empty text.
HRESULT DENetworkUtilities::GetDataTypeFromString(const OLECHAR* text, LONG* out) {
  return ValueFromExactText(kDataTypes, text, out);
}

HRESULT DENetworkUtilities::GetUsageTypeFromString(const OLECHAR* text, LONG* out) {
  return ValueFromExactText(kUsageTypes, text, out);
}

HRESULT DENetworkUtilities::GetElementTypeFromString(const OLECHAR* text, LONG* out) {
  return ValueFromExactText(kElementTypes, text, out);
}

HRESULT DENetworkUtilities::GetSourceTypeFromString(const OLECHAR* text, LONG* out) {
  return ValueFromExactText(kSourceTypes, text, out);
}

namespace KalvexUtil {

const OLECHAR* MapNetworkAttributeUnitsToXMLString(LONG units) {
  for (const UnitTexts& entry : kUnits) {
    if (entry.value == units) return entry.xml;
  }
  return nullptr;
}

const OLECHAR* MapNetworkElementTypeToXMLString(LONG elementType) { return TextOf(kElementTypes, elementType); }

const OLECHAR* MapNetworkEdgeDirectionToXMLString(LONG direction) { return TextOf(kEdgeDirectionsXml, direction); }

// Takes only the XML names: "ulvoNAUFeet" is found here and "Feet" is not, the reverse of
// GetUnitsFromString.
LONG MapXMLStringToNetworkAttributeUnits(const OLECHAR* text) {
  for (const UnitTexts& entry : kUnits) {
    if (std::wcscmp(entry.xml, OrEmpty(text)) == 0) return entry.value;
  }
  return E_FAIL;
}

LONG MapXMLStringToNetworkElementType(const OLECHAR* text) { return MapFromXml(kElementTypes, text); }

// Searches the XML table, so "ulvoNEDNone" is recognised while the description "None" gives
// E_FAIL.
LONG MapXMLStringToNetworkEdgeDirection(const OLECHAR* text) { return MapFromXml(kEdgeDirectionsXml, text); }

}  // namespace KalvexUtil

}  // namespace kalvex
