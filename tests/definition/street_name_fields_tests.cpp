// StreetNameFields: field order of the stream image, the plural XML element of the suffix
// direction, equality without priority, and the required XML elements.
#include <gtest/gtest.h>

#include "definition/street_name_fields.h"
#include "tests/definition/definition_test_support.h"
#include "tests/definition/fake_xml_data.h"

namespace kalvex {
namespace {

using namespace kalvex::testing;

// The five names all differ and the priority is not the default 0, so a field that is lost or
// swapped on the way through a stream, XML or a copy shows up in the comparison.
ComPtr<IStreetNameFields> Filled() {
  auto fields = Make<IStreetNameFields>(CLSID_StreetNameFields);
  fields->put_PrefixDirectionFieldName(Bstr(L"PreDir"));
  fields->put_PrefixTypeFieldName(Bstr(L"PreType"));
  fields->put_StreetNameFieldName(Bstr(L"Name"));
  fields->put_SuffixTypeFieldName(Bstr(L"SufType"));
  fields->put_SuffixDirectionFieldName(Bstr(L"SufDir"));
  fields->put_Priority(4);
  return fields;
}

// What a set read back from Filled()'s forms holds in the fields the forms order specially.
void ExpectFilledSuffixesAndPriority(IStreetNameFields* read) {
  BString text;
  read->get_SuffixDirectionFieldName(&text);
  EXPECT_EQ(L"SufDir", text.View());
  read->get_SuffixTypeFieldName(&text);
  EXPECT_EQ(L"SufType", text.View());
  LONG priority = 0;
  read->get_Priority(&priority);
  EXPECT_EQ(4, priority);
}

TEST(StreetNameFields, NewObjectStartsEmptyWithPriorityZero) {
  auto fields = Make<IStreetNameFields>(CLSID_StreetNameFields);
  // Starts at a value the getter must not return, so an untouched output cannot pass for the
  // default 0.
  LONG priority = -5;
  EXPECT_EQ(S_OK, fields->get_Priority(&priority));
  EXPECT_EQ(0, priority);
  BString text;
  EXPECT_EQ(S_OK, fields->get_StreetNameFieldName(&text));
  EXPECT_EQ(0, text.GetLength());
  EXPECT_EQ(E_POINTER, fields->get_Priority(nullptr));
}

TEST(StreetNameFields, StreamImageHasSuffixDirectionBeforeSuffixTypeThenPriority) {
  const auto fields = Filled();
  // The image is a 16-bit version 1, the five texts and a 32-bit priority. Filled() sets the
  // suffix type before the direction, but the image holds the direction first.
  const std::string expected =
      Image().I16(1).Text(L"PreDir").Text(L"PreType").Text(L"Name").Text(L"SufDir").Text(L"SufType").I32(4);
  // The form does not depend on the document version.
  EXPECT_EQ(expected, SaveImage(fields.Get(), 1));
  EXPECT_EQ(expected, SaveImage(fields.Get(), 2));

  auto read = Make<IStreetNameFields>(CLSID_StreetNameFields);
  // Loads the hand-built image, not a saved one, so a matching mistake in saving and loading could
  // not cancel out.
  ASSERT_EQ(S_OK, LoadImage(read.Get(), expected));
  ExpectFilledSuffixesAndPriority(read.Get());
}

TEST(StreetNameFields, NewerStreamVersionIsRefused) {
  auto read = Make<IStreetNameFields>(CLSID_StreetNameFields);
  // Version 2 is one above the version that saving writes. The text after it must not reach the
  // first field, which the check below finds still empty.
  EXPECT_EQ(E_FAIL, LoadImage(read.Get(), Image().I16(2).Text(L"x")));
  BString text;
  read->get_PrefixDirectionFieldName(&text);
  EXPECT_EQ(0, text.GetLength());
}

TEST(StreetNameFields, XmlCarriesSuffixDirectionInThePluralElementAndReadsBack) {
  const auto fields = Filled();
  FakeXmlData data;
  Write(fields.Get(), &data);
  EXPECT_EQ(L"StreetNameFields", data.TypeName());
  const std::vector<std::wstring> names = {L"PrefixDirectionFieldName", L"PrefixTypeFieldName",
                                           L"StreetNameFieldName",      L"SuffixDirectionsFieldName",
                                           L"SuffixTypeFieldName",      L"Priority"};
  // Stops the test on a wrong count, because the loop below indexes the elements by the positions
  // of the expected names.
  ASSERT_EQ(names.size(), data.Elements().size());
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], data.Elements()[i].name);
  EXPECT_EQ(L"SufDir", data.Named(L"SuffixDirectionsFieldName")->text);
  EXPECT_EQ(XmlKind::Integer, data.Named(L"Priority")->kind);

  auto read = Make<IStreetNameFields>(CLSID_StreetNameFields);
  ASSERT_EQ(S_OK, QueryAs<IXMLSerialize>(read.Get())->Deserialize(&data));
  ExpectFilledSuffixesAndPriority(read.Get());
}

TEST(StreetNameFields, EveryXmlElementIsRequired) {
  // Each round writes a complete set and removes one element, so the failure can come from that
  // element alone.
  for (const wchar_t* missing : {L"Priority", L"PrefixDirectionFieldName", L"PrefixTypeFieldName",
                                 L"StreetNameFieldName", L"SuffixDirectionsFieldName", L"SuffixTypeFieldName"}) {
    FakeXmlData data;
    Write(Filled().Get(), &data);
    data.Remove(missing);
    auto read = Make<IStreetNameFields>(CLSID_StreetNameFields);
    EXPECT_EQ(E_FAIL, QueryAs<IXMLSerialize>(read.Get())->Deserialize(&data)) << missing;
  }
  // Without "Priority" nothing is read at all.
  FakeXmlData data;
  // Priority is written last, yet its absence must keep even the first name from being read, so
  // the reader has to ask for it before the texts.
  Write(Filled().Get(), &data);
  data.Remove(L"Priority");
  auto read = Make<IStreetNameFields>(CLSID_StreetNameFields);
  QueryAs<IXMLSerialize>(read.Get())->Deserialize(&data);
  BString text;
  read->get_PrefixDirectionFieldName(&text);
  EXPECT_EQ(0, text.GetLength());
}

TEST(StreetNameFields, EqualityIgnoresPriorityAndCaseButNotText) {
  const auto a = Filled();
  auto b = Filled();
  b->put_Priority(99);
  // "NAME" differs from "Name" in case alone, and the priority is 99 against 4; neither may make
  // the two unequal.
  b->put_StreetNameFieldName(Bstr(L"NAME"));
  HRESULT hr = E_FAIL;
  EXPECT_EQ(VARIANT_TRUE, EqualAnswer(a.Get(), b.Get(), &hr));
  EXPECT_EQ(S_OK, hr);
  b->put_SuffixTypeFieldName(Bstr(L"Other"));
  EXPECT_EQ(VARIANT_FALSE, EqualAnswer(a.Get(), b.Get(), &hr));
  // Unequal sets answer S_FALSE, which is still a success code, so callers have to look at the
  // answer and not just test for failure.
  EXPECT_EQ(S_FALSE, hr);
}

TEST(StreetNameFields, CloneAndAssignCopyEveryField) {
  const auto original = Filled();
  const auto copy = CloneOf<IStreetNameFields>(original.Get());
  ASSERT_TRUE(copy);
  // Comparing the images covers the priority and the exact case as well, both of which the
  // equality test would let through.
  EXPECT_EQ(SaveImage(original.Get()), SaveImage(copy.Get()));
  // Identical means the same object, so an equal clone answers VARIANT_FALSE. The variable starts
  // at VARIANT_TRUE to prove that the call writes it.
  VARIANT_BOOL identical = VARIANT_TRUE;
  EXPECT_EQ(S_OK, QueryAs<IClone>(original.Get())->IsIdentical(QueryAs<IClone>(copy.Get()).Get(), &identical));
  EXPECT_EQ(VARIANT_FALSE, identical);

  auto target = Make<IStreetNameFields>(CLSID_StreetNameFields);
  ASSERT_EQ(S_OK, QueryAs<IClone>(target.Get())->Assign(QueryAs<IClone>(original.Get()).Get()));
  EXPECT_EQ(SaveImage(original.Get()), SaveImage(target.Get()));
  // An object of another class is refused even though it offers IClone too.
  EXPECT_EQ(E_INVALIDARG,
            QueryAs<IClone>(target.Get())->Assign(QueryAs<IClone>(Make<IShields>(CLSID_Shields).Get()).Get()));
}

TEST(StreetNameFields, DescribesByPropertyNameNotByXmlName) {
  const auto fields = Filled();
  const auto describe = QueryAs<IGPDescribe>(fields.Get());
  Variant value;
  // The all lower-case spelling is found, so property names are matched without regard to case.
  EXPECT_EQ(S_OK, describe->Describe(Bstr(L"suffixdirectionfieldname"), &value));
  ASSERT_EQ(VT_BSTR, value.Type());
  EXPECT_EQ(L"SufDir", BstrView(value.Get().bstrVal));
  EXPECT_EQ(S_OK, describe->Describe(Bstr(L"Priority"), &value));
  ASSERT_EQ(VT_I4, value.Type());
  EXPECT_EQ(4, value.Get().lVal);
  Variant untouched;
  // The plural spelling exists in the XML alone. As a property name it is unknown, which gives
  // S_FALSE and leaves the value empty.
  EXPECT_EQ(S_FALSE, describe->Describe(Bstr(L"SuffixDirectionsFieldName"), &untouched));
  EXPECT_EQ(VT_EMPTY, untouched.Type());
}

}  // namespace
}  // namespace kalvex
