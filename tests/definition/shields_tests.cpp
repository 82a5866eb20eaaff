// Shields and XMLShield: the pair table, its stream image with two counts, lists replaced (not
// appended) by the XML reader and by Assign, refused unequal counts, and the description.
#include <gtest/gtest.h>

#include "definition/shields.h"
#include "tests/definition/definition_test_support.h"
#include "tests/definition/fake_xml_data.h"

namespace kalvex {
namespace {

using namespace kalvex::testing;

// Exercises a table of type and description pairs through its COM interfaces: direct calls, a
// binary stream, a fake XML document, copying, comparison and lookup by name. WithPairs builds a
// filled object and Pairs flattens one into strings, so whole tables can be compared at once.
// Objects that are read or assigned into start with content of their own, which shows whether old
// content was replaced or kept. The flag needs the most care: the object stores and compares the
// exact number it was given, while a stream load gives back VARIANT_TRUE.
class ShieldsTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterDefinitionXmlTypes(); }

  // Appends the pairs in the order given and sets the same three field names each time, so two
  // objects built here differ only in their pairs. The flag keeps its initial VARIANT_FALSE.
  static ComPtr<IShields> WithPairs(std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> pairs) {
    auto shields = Make<IShields>(CLSID_Shields);
    shields->put_TypeFieldName(Bstr(L"Type"));
    shields->put_NumberFieldName(Bstr(L"Number"));
    shields->put_CombinedFieldName(Bstr(L"Combined"));
    for (const auto& [type, description] : pairs) shields->AddShieldDescription(Bstr(type), Bstr(description));
    return shields;
  }

  // Joins each pair in index order, for example "I=Interstate", so one vector comparison covers
  // types, descriptions, order and count.
  static std::vector<std::wstring> Pairs(IShields* shields) {
    std::vector<std::wstring> out;
    LONG count = 0;
    shields->get_ShieldDescriptionCount(&count);
    for (LONG i = 0; i < count; ++i) {
      BString type, description;
      EXPECT_EQ(S_OK, shields->get_ShieldType(i, &type));
      EXPECT_EQ(S_OK, shields->get_ShieldDescription(i, &description));
      out.push_back(std::wstring(type.View()) + L"=" + std::wstring(description.View()));
    }
    return out;
  }
};

TEST_F(ShieldsTest, NewObjectDoesNotUseTheCombinedField) {
  auto shields = Make<IShields>(CLSID_Shields);
  // 5 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so the check passes only if the getter
  // writes its result. The -1 in count serves the same end.
  VARIANT_BOOL use = 5;
  EXPECT_EQ(S_OK, shields->get_UseCombinedField(&use));
  EXPECT_EQ(VARIANT_FALSE, use);
  LONG count = -1;
  EXPECT_EQ(S_OK, shields->get_ShieldDescriptionCount(&count));
  EXPECT_EQ(0, count);
}

TEST_F(ShieldsTest, PairsAreAddedRemovedAndBoundsChecked) {
  auto shields = WithPairs({{L"I", L"Interstate"}, {L"US", L"US Route"}});
  EXPECT_EQ((std::vector<std::wstring>{L"I=Interstate", L"US=US Route"}), Pairs(shields.Get()));
  EXPECT_EQ(S_OK, shields->RemoveShieldDescription(0));
  EXPECT_EQ((std::vector<std::wstring>{L"US=US Route"}), Pairs(shields.Get()));
  // One pair is left after the removal, so 1 equals the count and is the first index past the end.
  EXPECT_EQ(E_INVALIDARG, shields->RemoveShieldDescription(1));
  EXPECT_EQ(E_INVALIDARG, shields->RemoveShieldDescription(-1));
  BString text;
  EXPECT_EQ(E_INVALIDARG, shields->get_ShieldType(1, &text));
  EXPECT_EQ(E_INVALIDARG, shields->get_ShieldDescription(-1, &text));
  // Index 0 is valid here, which leaves the null output pointer as the only ground for refusal.
  EXPECT_EQ(E_POINTER, shields->get_ShieldType(0, nullptr));
}

TEST_F(ShieldsTest, StreamImageHoldsBothCountsAndNormalisesTheFlag) {
  auto shields = WithPairs({{L"I", L"Interstate"}, {L"US", L"US Route"}});
  shields->put_UseCombinedField(1);  // stored as given
  // After the leading 16-bit value and the three field names comes the flag as a 32-bit number.
  // The table follows by column, not by pair, each column behind its own count: 2, I, US, then 2,
  // Interstate, US Route.
  const std::string expected = Image()
                                   .I16(1)
                                   .Text(L"Type")
                                   .Text(L"Number")
                                   .Text(L"Combined")
                                   .I32(1)
                                   .I32(2)
                                   .Text(L"I")
                                   .Text(L"US")
                                   .I32(2)
                                   .Text(L"Interstate")
                                   .Text(L"US Route");
  EXPECT_EQ(expected, SaveImage(shields.Get(), 1));
  EXPECT_EQ(expected, SaveImage(shields.Get(), 2));

  // A loader that appended would end with three pairs here instead of two.
  auto read = WithPairs({{L"old", L"old"}});
  ASSERT_EQ(S_OK, LoadImage(read.Get(), expected));
  EXPECT_EQ(Pairs(shields.Get()), Pairs(read.Get()));
  VARIANT_BOOL use = 0;
  read->get_UseCombinedField(&use);
  EXPECT_EQ(VARIANT_TRUE, use);
  // 1 against -1: the stream copy is not equal to the object it was saved from.
  EXPECT_EQ(VARIANT_FALSE, EqualAnswer(shields.Get(), read.Get()));
}

TEST_F(ShieldsTest, ImageWithUnequalCountsIsRefusedAndKeepsThePairs) {
  auto read = WithPairs({{L"A", L"Alpha"}});
  // Two types but one description: US would have no partner. Each list is well formed by itself,
  // so only comparing the two counts reveals the mismatch.
  const std::string unequal =
      Image().I16(1).Text(L"T").Text(L"N").Text(L"C").I32(0).I32(2).Text(L"I").Text(L"US").I32(1).Text(L"Interstate");
  EXPECT_EQ(E_FAIL, LoadImage(read.Get(), unequal));
  // A loader that cleared or filled the live table while reading would fail here; the counts must
  // agree before the old pairs are given up.
  EXPECT_EQ((std::vector<std::wstring>{L"A=Alpha"}), Pairs(read.Get()));
  EXPECT_EQ(E_FAIL, LoadImage(read.Get(), Image().I16(2)));
}

TEST_F(ShieldsTest, XmlWritesTheTableAsArrayOfShieldAndReadingReplacesThePairs) {
  auto shields = WithPairs({{L"I", L"Interstate"}, {L"US", L"US Route"}});
  // The boolean element reads back as VARIANT_TRUE and flags compare exactly, so a stored 1 would
  // break the equality check at the end.
  shields->put_UseCombinedField(VARIANT_TRUE);
  FakeXmlData data;
  Write(shields.Get(), &data);
  EXPECT_EQ(L"Shields", data.TypeName());
  const std::vector<std::pair<std::wstring, XmlKind>> layout = {{L"TypeFieldName", XmlKind::Text},
                                                                {L"NumberFieldName", XmlKind::Text},
                                                                {L"CombinedFieldName", XmlKind::Text},
                                                                {L"UseCombinedField", XmlKind::Boolean},
                                                                {L"ArrayOfShield", XmlKind::Object}};
  // Asserted because the loop indexes Elements() up to the layout's size; a shorter list would be
  // read out of range.
  ASSERT_EQ(layout.size(), data.Elements().size());
  for (size_t i = 0; i < layout.size(); ++i) {
    EXPECT_EQ(layout[i].first, data.Elements()[i].name);
    EXPECT_EQ(layout[i].second, data.Elements()[i].kind);
  }
  const FakeXmlData& table = *data.Named(L"ArrayOfShield")->child;
  EXPECT_EQ(L"ArrayOfShield", table.TypeName());
  ASSERT_EQ(2u, table.Elements().size());
  // Index 1 is the second pair added, so its text also shows that the table keeps the order of the
  // pairs.
  EXPECT_EQ(L"Shield", table.Elements()[1].name);
  EXPECT_EQ(L"Shield", table.Elements()[1].child->TypeName());
  EXPECT_EQ(L"US Route", table.Elements()[1].child->Named(L"ShieldDescription")->text);

  // Reading into an object that holds a pair leaves the document's pairs only.
  auto read = WithPairs({{L"old", L"old"}});
  ASSERT_EQ(S_OK, QueryAs<IXMLSerialize>(read.Get())->Deserialize(&data));
  EXPECT_EQ(Pairs(shields.Get()), Pairs(read.Get()));
  EXPECT_EQ(VARIANT_TRUE, EqualAnswer(shields.Get(), read.Get()));
}

TEST_F(ShieldsTest, XmlWithoutTheTableKeepsThePairsButOtherElementsAreRequired) {
  FakeXmlData data;
  Write(WithPairs({}).Get(), &data);
  ASSERT_TRUE(data.Named(L"ArrayOfShield")->child);
  EXPECT_TRUE(data.Named(L"ArrayOfShield")->child->Elements().empty());
  // An empty table is still written, as an element without children. Only a wholly absent element,
  // as made here, is known to leave the reader's pairs alone.
  data.Remove(L"ArrayOfShield");
  auto read = WithPairs({{L"A", L"Alpha"}});
  EXPECT_EQ(S_OK, QueryAs<IXMLSerialize>(read.Get())->Deserialize(&data));
  EXPECT_EQ((std::vector<std::wstring>{L"A=Alpha"}), Pairs(read.Get()));

  // Each pass writes a complete document and takes one element away, so that element is the only
  // cause of E_FAIL.
  for (const wchar_t* missing : {L"UseCombinedField", L"TypeFieldName", L"NumberFieldName", L"CombinedFieldName"}) {
    FakeXmlData partial;
    Write(WithPairs({}).Get(), &partial);
    partial.Remove(missing);
    EXPECT_EQ(E_FAIL, QueryAs<IXMLSerialize>(read.Get())->Deserialize(&partial)) << missing;
  }
}

TEST_F(ShieldsTest, AssignReplacesThePairsAndCloneCopiesThem) {
  auto source = WithPairs({{L"I", L"Interstate"}, {L"US", L"US Route"}});
  auto target = WithPairs({{L"old", L"old"}});
  ASSERT_EQ(S_OK, QueryAs<IClone>(target.Get())->Assign(QueryAs<IClone>(source.Get()).Get()));
  EXPECT_EQ(Pairs(source.Get()), Pairs(target.Get()));
  EXPECT_EQ(VARIANT_TRUE, EqualAnswer(source.Get(), target.Get()));

  const auto copy = CloneOf<IShields>(source.Get());
  EXPECT_EQ(VARIANT_TRUE, EqualAnswer(source.Get(), copy.Get()));
  // Growing the copy must leave the source at two pairs, which shows that the clone has a list of
  // its own.
  copy->AddShieldDescription(Bstr(L"S"), Bstr(L"State"));
  EXPECT_EQ(VARIANT_FALSE, EqualAnswer(source.Get(), copy.Get()));
  EXPECT_EQ(2u, Pairs(source.Get()).size());
}

TEST_F(ShieldsTest, EqualityComparesFlagsExactlyTextsIgnoringCaseAndOrder) {
  auto a = WithPairs({{L"I", L"Interstate"}, {L"US", L"US Route"}});
  auto b = WithPairs({{L"i", L"INTERSTATE"}, {L"us", L"us route"}});
  EXPECT_EQ(VARIANT_TRUE, EqualAnswer(a.Get(), b.Get()));
  auto reversed = WithPairs({{L"US", L"US Route"}, {L"I", L"Interstate"}});
  EXPECT_EQ(VARIANT_FALSE, EqualAnswer(a.Get(), reversed.Get()));
  // 1 and VARIANT_TRUE (-1) both mean true but differ as numbers, and the numbers are what is
  // compared.
  b->put_UseCombinedField(1);
  a->put_UseCombinedField(VARIANT_TRUE);
  HRESULT hr = S_OK;
  EXPECT_EQ(VARIANT_FALSE, EqualAnswer(a.Get(), b.Get(), &hr));
  // S_FALSE is a success code, so SUCCEEDED cannot tell an unequal answer from an equal one.
  EXPECT_EQ(S_FALSE, hr);
}

TEST_F(ShieldsTest, DescribesCountsAndPairsByName) {
  auto shields = WithPairs({{L"I", L"Interstate"}, {L"US", L"US Route"}});
  const auto describe = QueryAs<IGPDescribe>(shields.Get());
  Variant value;
  ASSERT_EQ(S_OK, describe->Describe(Bstr(L"descriptioncount"), &value));
  EXPECT_EQ(VT_I4, value.Type());
  EXPECT_EQ(2, value.Get().lVal);

  Variant pairs;
  ASSERT_EQ(S_OK, describe->Describe(Bstr(L"Description"), &pairs));
  ASSERT_EQ(VT_UNKNOWN, pairs.Type());
  const auto set = QueryAs<IPropertySet>(pairs.Get().punkVal);
  ASSERT_TRUE(set);
  LONG count = 0;
  set->get_Count(&count);
  // Two pairs give two entries each. The key ends in the zero-based pair index, so ShieldType1 is
  // US and ShieldDescription0 is Interstate.
  EXPECT_EQ(4, count);
  Variant entry;
  ASSERT_EQ(S_OK, set->GetProperty(L"ShieldType1", &entry));
  EXPECT_EQ(L"US", BstrView(entry.Get().bstrVal));
  ASSERT_EQ(S_OK, set->GetProperty(L"ShieldDescription0", &entry));
  EXPECT_EQ(L"Interstate", BstrView(entry.Get().bstrVal));

  // Describing turns the stored 3 into VARIANT_TRUE, although the object itself keeps the number
  // as given.
  shields->put_UseCombinedField(3);
  Variant flag;
  ASSERT_EQ(S_OK, describe->Describe(Bstr(L"UseCombinedField"), &flag));
  EXPECT_EQ(VT_BOOL, flag.Type());
  EXPECT_EQ(VARIANT_TRUE, flag.Get().boolVal);
  // The XML element name is not a name Describe knows; it answers S_FALSE and leaves the variant
  // empty instead of failing.
  Variant untouched;
  EXPECT_EQ(S_FALSE, describe->Describe(Bstr(L"ArrayOfShield"), &untouched));
  EXPECT_EQ(VT_EMPTY, untouched.Type());
}

TEST_F(ShieldsTest, XmlShieldRefusesEmptyTextsButReadsWhatTheDocumentHolds) {
  auto shield = Make<IXMLShield>(CLSID_XMLShield);
  EXPECT_EQ(E_INVALIDARG, shield->put_ShieldType(nullptr));
  EXPECT_EQ(E_INVALIDARG, shield->put_ShieldDescription(Bstr(L"")));
  ASSERT_EQ(S_OK, shield->put_ShieldType(Bstr(L"I")));
  EXPECT_EQ(E_INVALIDARG, shield->put_ShieldType(Bstr(L"")));
  BString text;
  shield->get_ShieldType(&text);
  EXPECT_EQ(L"I", text.View());
  EXPECT_FALSE(QueryAs<IPersistStream>(shield.Get()));
  EXPECT_FALSE(QueryAs<IClone>(shield.Get()));

  FakeXmlData data;
  // The document holds only the type. A missing ShieldDescription is no error and leaves the
  // earlier text, unlike the field names of Shields, whose absence makes reading fail.
  data.AddString(L"ShieldType", L"US");
  auto read = Make<IXMLShield>(CLSID_XMLShield);
  read->put_ShieldDescription(Bstr(L"kept"));
  ASSERT_EQ(S_OK, QueryAs<IXMLSerialize>(read.Get())->Deserialize(&data));
  read->get_ShieldType(&text);
  EXPECT_EQ(L"US", text.View());
  read->get_ShieldDescription(&text);
  EXPECT_EQ(L"kept", text.View());
}

}  // namespace
}  // namespace kalvex
