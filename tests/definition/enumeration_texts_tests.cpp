// Tables of cases for the enumeration texts, in both directions and for values and texts that miss.
#include "definition/enumeration_texts.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/com/bstr.h"

namespace kalvex {
namespace {

using Describer = HRESULT (*)(LONG, BSTR*);
using Reader = HRESULT (*)(const OLECHAR*, LONG*);

// One row calls one description function. The name in `function` goes into failure messages and
// test names, while `describe` is what actually runs.
struct DescribeCase {
  const char* function;
  Describer describe;
  LONG value;
  HRESULT expected;
  const wchar_t* text;  // null: the out value must stay unwritten
};

// GoogleTest finds this overload by argument-dependent lookup and prints a row as a call, such as
// GetUnitsDescription(3), where it would otherwise dump the bytes of the struct.
void PrintTo(const DescribeCase& c, std::ostream* os) { *os << c.function << "(" << c.value << ")"; }

class DescribeTest : public ::testing::TestWithParam<DescribeCase> {};

TEST_P(DescribeTest, GivesTheTextOrTheFailure) {
  const DescribeCase& c = GetParam();
  // The out value starts as a real string, not null, so that a function which leaves it alone can
  // be told from one which writes null.
  BSTR sentinel = SysAllocString(L"untouched");
  BSTR out = sentinel;
  EXPECT_EQ(c.expected, c.describe(c.value, &out)) << c.function << " " << c.value;
  if (c.text) {
    // This has to be an ASSERT: if `out` still held the sentinel, the two frees below would
    // release the same string twice.
    ASSERT_NE(out, sentinel);
    // An expected L"" comes through this branch too, since its pointer is not null. The function
    // must then hand out a new, empty string and not leave the out value alone.
    EXPECT_EQ(std::wstring(c.text), std::wstring(BstrView(out))) << c.function << " " << c.value;
    SysFreeString(out);
  } else {
    // Pointers are compared here, not contents: a fresh string that also read "untouched" would
    // fail.
    EXPECT_EQ(out, sentinel) << c.function << " " << c.value;
  }
  SysFreeString(sentinel);
}

// Gives two initialisers from one word, the quoted name and the function's address, so the label
// of a row cannot drift from the function it calls. Both tables use it, and it is undefined after
// the second.
#define KX_FN(name) #name, &DENetworkUtilities::name

// The rows pin three answers to a value outside the enumeration. Units give S_OK with "Unknown";
// connectivity, direction and dataset type give S_OK with an empty text; data, usage, element and
// source type give E_FAIL and write nothing. The name generator appends the index within the whole
// table, as in GetUnitsDescription_0, because test names must be unique and the function name
// repeats.
INSTANTIATE_TEST_SUITE_P(
    Values, DescribeTest,
    ::testing::Values(
        DescribeCase{KX_FN(GetUnitsDescription), 0, S_OK, L"Unknown"},
        DescribeCase{KX_FN(GetUnitsDescription), 1, S_OK, L"Inches"},
        DescribeCase{KX_FN(GetUnitsDescription), 3, S_OK, L"Feet"},
        DescribeCase{KX_FN(GetUnitsDescription), 6, S_OK, L"NauticalMiles"},
        DescribeCase{KX_FN(GetUnitsDescription), 9, S_OK, L"Meters"},
        DescribeCase{KX_FN(GetUnitsDescription), 11, S_OK, L"DecimalDegrees"},
        DescribeCase{KX_FN(GetUnitsDescription), 12, S_OK, L"Decimeters"},
        DescribeCase{KX_FN(GetUnitsDescription), 20, S_OK, L"Seconds"},
        DescribeCase{KX_FN(GetUnitsDescription), 23, S_OK, L"Days"},
        // Non-members describe as "Unknown".
        DescribeCase{KX_FN(GetUnitsDescription), 2, S_OK, L"Unknown"},
        DescribeCase{KX_FN(GetUnitsDescription), 19, S_OK, L"Unknown"},
        DescribeCase{KX_FN(GetUnitsDescription), -1, S_OK, L"Unknown"},
        DescribeCase{KX_FN(GetDataTypeDescription), 0, S_OK, L"ulvoNADTInteger"},
        DescribeCase{KX_FN(GetDataTypeDescription), 3, S_OK, L"ulvoNADTBoolean"},
        DescribeCase{KX_FN(GetDataTypeDescription), 4, E_FAIL, nullptr},
        DescribeCase{KX_FN(GetUsageTypeDescription), 0, S_OK, L"ulvoNAUTCost"},
        DescribeCase{KX_FN(GetUsageTypeDescription), 3, S_OK, L"ulvoNAUTHierarchy"},
        DescribeCase{KX_FN(GetUsageTypeDescription), -1, E_FAIL, nullptr},
        DescribeCase{KX_FN(GetElementTypeDescription), 1, S_OK, L"ulvoNETJunction"},
        DescribeCase{KX_FN(GetElementTypeDescription), 3, S_OK, L"ulvoNETTurn"},
        DescribeCase{KX_FN(GetElementTypeDescription), 0, E_FAIL, nullptr},
        DescribeCase{KX_FN(GetSourceTypeDescription), 0, S_OK, L"ulvoNSTNetworkSource"},
        DescribeCase{KX_FN(GetSourceTypeDescription), 4, S_OK, L"ulvoNSTTurnFeature"},
        DescribeCase{KX_FN(GetSourceTypeDescription), 5, E_FAIL, nullptr},
        DescribeCase{KX_FN(GetEdgeConnectivityDescription), 0, S_OK, L"AnyVertex"},
        DescribeCase{KX_FN(GetEdgeConnectivityDescription), 1, S_OK, L"EndVertex"},
        DescribeCase{KX_FN(GetEdgeConnectivityDescription), 2, S_OK, L""},
        DescribeCase{KX_FN(GetJunctionConnectivityDescription), 0, S_OK, L"Honor"},
        DescribeCase{KX_FN(GetJunctionConnectivityDescription), 1, S_OK, L"Override"},
        DescribeCase{KX_FN(GetJunctionConnectivityDescription), 7, S_OK, L""},
        DescribeCase{KX_FN(GetEdgeDirectionDescription), 0, S_OK, L"None"},
        DescribeCase{KX_FN(GetEdgeDirectionDescription), 1, S_OK, L"AlongDigitizedDirection"},
        DescribeCase{KX_FN(GetEdgeDirectionDescription), 2, S_OK, L"AgainstDigitizedDirection"},
        DescribeCase{KX_FN(GetEdgeDirectionDescription), 3, S_OK, L""},
        DescribeCase{KX_FN(GetDatasetTypeDescription), 0, S_OK, L"ulvoKXTUnknown"},
        DescribeCase{KX_FN(GetDatasetTypeDescription), 3, S_OK, L"ulvoKXTQJM"},
        DescribeCase{KX_FN(GetDatasetTypeDescription), 4, S_OK, L""}),
    [](const auto& info) { return std::string(info.param.function) + "_" + std::to_string(info.index); });

// One row for the opposite direction, from text to number. `value` is checked on failing rows as
// well, so it also states what a failure does to the out value.
struct ReadCase {
  const char* function;
  Reader read;
  const wchar_t* text;
  HRESULT expected;
  LONG value;  // the out value after the call (starts at 77)
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.function; }

class ReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadTest, GivesTheValueOrTheFailure) {
  const ReadCase& c = GetParam();
  // No row expects a successful read to give 77, so finding 77 afterwards means that the function
  // did not write.
  LONG out = 77;
  EXPECT_EQ(c.expected, c.read(c.text, &out)) << c.function;
  EXPECT_EQ(c.value, out) << c.function;
}

// The units reader is the lenient one: it ignores case, takes singular and plural, and reads an
// empty text as 0. A text it does not know gives S_FALSE and still writes 0, and neither a leading
// blank nor the ulvoNAU prefix is accepted. The other four readers want the exact prefixed text
// and on a miss return E_FAIL with the out value untouched.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReadTest,
    ::testing::Values(
        ReadCase{KX_FN(GetUnitsFromString), L"Meter", S_OK, 9},
        ReadCase{KX_FN(GetUnitsFromString), L"METERS", S_OK, 9},
        ReadCase{KX_FN(GetUnitsFromString), L"meters", S_OK, 9},
        ReadCase{KX_FN(GetUnitsFromString), L"Degree", S_OK, 11},
        ReadCase{KX_FN(GetUnitsFromString), L"dEgReEs", S_OK, 11},
        ReadCase{KX_FN(GetUnitsFromString), L"DecimalDegree", S_OK, 11},
        ReadCase{KX_FN(GetUnitsFromString), L"foot", S_OK, 3},
        ReadCase{KX_FN(GetUnitsFromString), L"NauticalMile", S_OK, 6},
        ReadCase{KX_FN(GetUnitsFromString), L"Day", S_OK, 23},
        ReadCase{KX_FN(GetUnitsFromString), L"unknown", S_OK, 0},
        ReadCase{KX_FN(GetUnitsFromString), L"", S_OK, 0},
        ReadCase{KX_FN(GetUnitsFromString), L"Furlongs", S_FALSE, 0},
        ReadCase{KX_FN(GetUnitsFromString), L"ulvoNAUMeters", S_FALSE, 0},
        ReadCase{KX_FN(GetUnitsFromString), L" Meters", S_FALSE, 0},
        ReadCase{KX_FN(GetDataTypeFromString), L"ulvoNADTDouble", S_OK, 2},
        ReadCase{KX_FN(GetDataTypeFromString), L"ulvoNADTBoolean", S_OK, 3},
        ReadCase{KX_FN(GetDataTypeFromString), L"ulvoNADTdouble", E_FAIL, 77},
        ReadCase{KX_FN(GetDataTypeFromString), L"Double", E_FAIL, 77},
        ReadCase{KX_FN(GetDataTypeFromString), L"", E_FAIL, 77},
        ReadCase{KX_FN(GetUsageTypeFromString), L"ulvoNAUTRestriction", S_OK, 2},
        ReadCase{KX_FN(GetUsageTypeFromString), L"ulvoNAUTCost ", E_FAIL, 77},
        ReadCase{KX_FN(GetElementTypeFromString), L"ulvoNETEdge", S_OK, 2},
        ReadCase{KX_FN(GetElementTypeFromString), L"ULVONETEDGE", E_FAIL, 77},
        ReadCase{KX_FN(GetSourceTypeFromString), L"ulvoNSTEdgeFeature", S_OK, 3},
        ReadCase{KX_FN(GetSourceTypeFromString), L"ulvoNSTNetworkSource", S_OK, 0},
        ReadCase{KX_FN(GetSourceTypeFromString), L"EdgeFeature", E_FAIL, 77}),
    [](const auto& info) { return std::string(info.param.function) + "_" + std::to_string(info.index); });

#undef KX_FN

// One unit value with its XML text, used for both directions of the mapping.
struct XmlCase {
  LONG value;
  const wchar_t* text;  // null: not a member
};

TEST(KalvexUtilXml, UnitsMapBothWays) {
  // The last three rows are misses: 2 lies in a gap between members, 13 follows Decimeters (12),
  // and 24 follows Days (23).
  const XmlCase cases[] = {{0, L"ulvoNAUUnknown"}, {1, L"ulvoNAUInches"},  {3, L"ulvoNAUFeet"},
                           {5, L"ulvoNAUMiles"},   {9, L"ulvoNAUMeters"},  {11, L"ulvoNAUDecimalDegrees"},
                           {12, L"ulvoNAUDecimeters"}, {20, L"ulvoNAUSeconds"}, {23, L"ulvoNAUDays"},
                           {2, nullptr},           {13, nullptr},          {24, nullptr}};
  for (const XmlCase& c : cases) {
    const OLECHAR* text = KalvexUtil::MapNetworkAttributeUnitsToXMLString(c.value);
    // A value without a text has nothing to map back, so the row ends here.
    if (!c.text) {
      EXPECT_EQ(nullptr, text) << c.value;
      continue;
    }
    ASSERT_NE(nullptr, text) << c.value;
    EXPECT_STREQ(c.text, text);
    // The reverse mapping has no out parameter: the number it returns is the unit itself.
    EXPECT_EQ(c.value, KalvexUtil::MapXMLStringToNetworkAttributeUnits(c.text));
  }
}

TEST(KalvexUtilXml, ElementTypeAndDirectionMapBothWays) {
  // The members run from 1 to 3, so 0 and 4 are the nearest misses on either side.
  EXPECT_EQ(nullptr, KalvexUtil::MapNetworkElementTypeToXMLString(0));
  EXPECT_EQ(nullptr, KalvexUtil::MapNetworkElementTypeToXMLString(4));
  for (LONG v = 1; v <= 3; ++v) {
    const OLECHAR* text = KalvexUtil::MapNetworkElementTypeToXMLString(v);
    ASSERT_NE(nullptr, text);
    // The loop checks that the text leads back to the same number, not which text it is.
    EXPECT_EQ(v, KalvexUtil::MapXMLStringToNetworkElementType(text));
  }
  // Directions start at 0, unlike element types, so here 0 is a member and 3 is the first miss.
  EXPECT_EQ(nullptr, KalvexUtil::MapNetworkEdgeDirectionToXMLString(3));
  EXPECT_STREQ(L"ulvoNEDNone", KalvexUtil::MapNetworkEdgeDirectionToXMLString(0));
  EXPECT_STREQ(L"ulvoNEDAlongDigitized", KalvexUtil::MapNetworkEdgeDirectionToXMLString(1));
  EXPECT_STREQ(L"ulvoNEDAgainstDigitized", KalvexUtil::MapNetworkEdgeDirectionToXMLString(2));
  EXPECT_EQ(2, KalvexUtil::MapXMLStringToNetworkEdgeDirection(L"ulvoNEDAgainstDigitized"));
}

TEST(KalvexUtilXml, UnknownTextsGiveTheFailureCodeAsTheValue) {
  // The description form and singular forms are no XML texts; nor is a text in another case.
  const wchar_t* unitMisses[] = {L"Meters", L"ulvoNAUMeter", L"ulvonaumeters", L""};
  // The result doubles as the error channel. E_FAIL is negative as a LONG, so it cannot be
  // mistaken for one of the unit values, which run from 0 to 23.
  for (const wchar_t* text : unitMisses) EXPECT_EQ(E_FAIL, KalvexUtil::MapXMLStringToNetworkAttributeUnits(text));
  EXPECT_EQ(E_FAIL, KalvexUtil::MapXMLStringToNetworkEdgeDirection(L"AlongDigitizedDirection"));
  EXPECT_EQ(E_FAIL, KalvexUtil::MapXMLStringToNetworkElementType(L"Turn"));
  // A null text is answered like an unknown one.
  EXPECT_EQ(E_FAIL, KalvexUtil::MapXMLStringToNetworkAttributeUnits(nullptr));
}

// Element types share one text between both classes. Units do not: 9 is described as "Meters" but
// is "ulvoNAUMeters" in XML.
TEST(EnumerationTexts, ElementTypeXmlTextAndDescriptionAreTheSame) {
  BSTR text = nullptr;
  ASSERT_EQ(S_OK, DENetworkUtilities::GetElementTypeDescription(3, &text));
  EXPECT_STREQ(KalvexUtil::MapNetworkElementTypeToXMLString(3), text);
  EXPECT_STREQ(L"ulvoNETTurn", text);
  SysFreeString(text);
}

// The constants hold the description form even where their names look like the XML form:
// c_ulvoNEDAlongDigitized reads "AlongDigitizedDirection", while the XML text for that direction
// is "ulvoNEDAlongDigitized".
TEST(EnumerationTexts, ConstantsHoldTheTextColumn) {
  const struct {
    // A reference, so the row looks at the constant itself and makes no copy of it.
    const String& constant;
    const wchar_t* text;
  } cases[] = {
      {DENetworkUtilities::c_ulvoNADTInteger, L"ulvoNADTInteger"},
      {DENetworkUtilities::c_ulvoNAUTHierarchy, L"ulvoNAUTHierarchy"},
      {DENetworkUtilities::c_ulvoNETTurn, L"ulvoNETTurn"},
      {DENetworkUtilities::c_ulvoNSTTurnFeature, L"ulvoNSTTurnFeature"},
      {DENetworkUtilities::c_ulvoNECPAnyVertex, L"AnyVertex"},
      {DENetworkUtilities::c_ulvoNJCPOverride, L"Override"},
      {DENetworkUtilities::c_ulvoNEDAlongDigitized, L"AlongDigitizedDirection"},
      {DENetworkUtilities::c_ulvoKXTQJM, L"ulvoKXTQJM"},
  };
  // EXPECT_STREQ compares C strings, so the String is converted explicitly.
  for (const auto& c : cases) EXPECT_STREQ(c.text, static_cast<const wchar_t*>(c.constant));
}

}  // namespace
}  // namespace kalvex
