// NetworkAttribute: defaults, the stream images of both document versions, the XML form with its
// enumeration texts and required elements, copies of user data and parameters, and comparison.
#include <gtest/gtest.h>

#include "definition/network_attribute.h"
#include "tests/definition/definition_test_support.h"
#include "tests/definition/fake_xml_data.h"

namespace kalvex {
namespace {

using namespace kalvex::testing;

// Checks how an attribute is stored, read back, copied and compared, mostly on the example built
// by Filled(). Each call to Filled() gives a new object with its own user data and parameters, so
// a test may change it freely. Expected stream images are assembled field by field, with nested
// objects inserted as their own saved images, then compared with SaveImage and fed to LoadImage.
// XML tests write into FakeXmlData, inspect or remove elements and deserialize the result. Tests
// that check for kept or cleared members first give the reader values that differ from the
// defaults.
class NetworkAttributeTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterDefinitionXmlTypes(); }

  static ComPtr<IPropertySet> UserData(LONG value) {
    ComPtr<IPropertySet> set;
    EXPECT_EQ(S_OK, CreateByClsid(CLSID_PropertySet, &set));
    set->SetProperty(L"Level", Variant(value).Get());
    return set;
  }

  static ComPtr<INetworkAttributeParameter> Parameter(const wchar_t* name, LONG value) {
    auto parameter = Make<INetworkAttributeParameter>(CLSID_NetworkAttributeParameter);
    parameter->put_Name(Bstr(name));
    // The type is declared before the value because put_Value converts to the type in force at
    // that moment.
    parameter->put_VarType(VT_I4);
    parameter->put_Value(Variant(value).Get());
    return parameter;
  }

  // "Minutes": id 4, minutes, double, cost, used by default, user data and two parameters.
  static ComPtr<INetworkAttribute> Filled() {
    auto attribute = Make<INetworkAttribute>(CLSID_NetworkAttribute);
    // The id is set through ISchemaItemState, while the name, units and types are set on
    // INetworkAttribute itself.
    QueryAs<ISchemaItemState>(attribute.Get())->put_ID(4);
    attribute->put_Name(Bstr(L"Minutes"));
    attribute->put_Units(ulvoNAUMinutes);
    attribute->put_DataType(ulvoNADTDouble);
    attribute->put_UsageType(ulvoNAUTCost);
    attribute->put_UseByDefault(VARIANT_TRUE);
    QueryAs<INetworkAttributeUserData>(attribute.Get())->putref_UserData(UserData(3).Get());
    ComPtr<IArray> list;
    EXPECT_EQ(S_OK, CreateByClsid(CLSID_Array, &list));
    // The order of these two calls matters, because the version 2 image is expected to list the
    // parameters in array order.
    list->Add(Parameter(L"Speed", 50).Get());
    list->Add(Parameter(L"Delay", 2).Get());
    attribute->putref_Parameters(list.Get());
    return attribute;
  }

  static LONG CountOf(INetworkAttribute* attribute) {
    ComPtr<IArray> list;
    EXPECT_EQ(S_OK, attribute->get_Parameters(&list));
    // Zero is a valid count, so the start value -1 keeps a failed get_Count from looking like an
    // empty list.
    LONG count = -1;
    list->get_Count(&count);
    return count;
  }

  // The image is taken from the user data the attribute holds, not from the set that was handed
  // in. This way the expected stream images follow the attribute's own copy.
  static std::string UserDataImage(INetworkAttribute* attribute) {
    ComPtr<IPropertySet> userData;
    QueryAs<INetworkAttributeUserData>(attribute)->get_UserData(&userData);
    return SavedObjectImage(userData.Get());
  }
};

TEST_F(NetworkAttributeTest, NewAttributeDefaults) {
  auto attribute = Make<INetworkAttribute>(CLSID_NetworkAttribute);
  // The start value -9 differs from each default expected below, so a getter that leaves its
  // output alone is noticed.
  LONG value = -9;
  attribute->get_Units(&value);
  EXPECT_EQ(ulvoNAUFeet, value);
  attribute->get_DataType(&value);
  EXPECT_EQ(ulvoNADTInteger, value);
  attribute->get_UsageType(&value);
  EXPECT_EQ(ulvoNAUTCost, value);
  attribute->get_ID(&value);
  EXPECT_EQ(-1, value);
  QueryAs<ISchemaItemState>(attribute.Get())->get_State(&value);
  EXPECT_EQ(kSchemaItemAdded, value);
  VARIANT_BOOL use = VARIANT_TRUE;
  attribute->get_UseByDefault(&use);
  EXPECT_EQ(VARIANT_FALSE, use);
  EXPECT_EQ(0, CountOf(attribute.Get()));

  const auto describe = QueryAs<IGPDescribe>(attribute.Get());
  Variant text;
  // The lower-case "units" still finds the property. The answer is the display text, "Feet", and
  // not the name of the enumeration value.
  ASSERT_EQ(S_OK, describe->Describe(Bstr(L"units"), &text));
  EXPECT_EQ(L"Feet", BstrView(text.Get().bstrVal));
  ASSERT_EQ(S_OK, describe->Describe(Bstr(L"DataType"), &text));
  EXPECT_EQ(L"Integer", BstrView(text.Get().bstrVal));
  ASSERT_EQ(S_OK, describe->Describe(Bstr(L"UsageType"), &text));
  EXPECT_EQ(L"Cost", BstrView(text.Get().bstrVal));
  Variant untouched;
  EXPECT_EQ(S_FALSE, describe->Describe(Bstr(L"ID"), &untouched));
  EXPECT_EQ(VT_EMPTY, untouched.Type());

  // Describe separates two cases: S_FALSE for a property it does not describe, such as ID, and
  // E_FAIL for a described property whose current value has no text, here the data type 9.
  attribute->put_DataType(9);
  EXPECT_EQ(E_FAIL, describe->Describe(Bstr(L"DataType"), &untouched));
}

TEST_F(NetworkAttributeTest, StateAndStoredId) {
  auto attribute = Make<INetworkAttribute>(CLSID_NetworkAttribute);
  const auto state = QueryAs<ISchemaItemState>(attribute.Get());
  state->put_ID(12);
  // A new attribute is in the added state, so its id 12 is dropped and goes back to the default
  // -1.
  ASSERT_EQ(S_OK, state->ClearIDIfAdded());
  LONG id = 0;
  state->get_ID(&id);
  EXPECT_EQ(-1, id);
  // The id was just cleared and has to be set again. With the state now changed instead of added,
  // the same call must leave the 12 in place.
  state->put_ID(12);
  state->put_State(kSchemaItemChanged);
  state->ClearIDIfAdded();
  state->get_ID(&id);
  EXPECT_EQ(12, id);
  // The setters leave the state alone.
  attribute->put_Name(Bstr(L"x"));
  LONG s = -1;
  state->get_State(&s);
  EXPECT_EQ(kSchemaItemChanged, s);
}

TEST_F(NetworkAttributeTest, VersionOneImageEndsAfterTheUserData) {
  auto attribute = Filled();
  // A version 1 image holds the id, name, units, data type, usage type and user data. It has no
  // field for the use-by-default flag or the parameters, although Filled() sets both.
  const std::string version1 = Image()
                                   .I16(1)
                                   .I32(4)
                                   .Text(L"Minutes")
                                   .I32(ulvoNAUMinutes)
                                   .I32(ulvoNADTDouble)
                                   .I32(ulvoNAUTCost)
                                   .Bytes(UserDataImage(attribute.Get()));
  EXPECT_EQ(version1, SaveImage(attribute.Get(), 1));

  // Reading it keeps the reader's flag and parameters.
  auto read = Make<INetworkAttribute>(CLSID_NetworkAttribute);
  // The flag is false in a new attribute, so it is turned on first; otherwise a load that reset it
  // would look the same as one that kept it. The parameter "Kept" serves the same purpose for the
  // list.
  read->put_UseByDefault(VARIANT_TRUE);
  ComPtr<IArray> list;
  CreateByClsid(CLSID_Array, &list);
  list->Add(Parameter(L"Kept", 1).Get());
  read->putref_Parameters(list.Get());
  ASSERT_EQ(S_OK, LoadImage(read.Get(), version1));
  EXPECT_EQ(1, CountOf(read.Get()));
  VARIANT_BOOL use = VARIANT_FALSE;
  read->get_UseByDefault(&use);
  EXPECT_EQ(VARIANT_TRUE, use);
  LONG state = -1;
  QueryAs<ISchemaItemState>(read.Get())->get_State(&state);
  // Loading also moves the state from added to unchanged, so a stored attribute is not taken for a
  // new one.
  EXPECT_EQ(kSchemaItemUnchanged, state);
}

TEST_F(NetworkAttributeTest, VersionTwoImageCarriesFlagAndParameters) {
  auto attribute = Filled();
  ComPtr<IArray> list;
  attribute->get_Parameters(&list);
  ComPtr<IUnknown> first, second;
  list->get_Element(0, &first);
  list->get_Element(1, &second);
  // Version 2 appends three things to the version 1 fields: the flag, the parameter count and the
  // parameters in array order. The flag is stored as 1, not as the -1 that VARIANT_TRUE has in
  // memory.
  const std::string version2 = Image()
                                   .I16(2)
                                   .I32(4)
                                   .Text(L"Minutes")
                                   .I32(ulvoNAUMinutes)
                                   .I32(ulvoNADTDouble)
                                   .I32(ulvoNAUTCost)
                                   .Bytes(UserDataImage(attribute.Get()))
                                   .I32(1)
                                   .I32(2)
                                   .Bytes(SavedObjectImage(first.Get()))
                                   .Bytes(SavedObjectImage(second.Get()));
  EXPECT_EQ(version2, SaveImage(attribute.Get(), 2));

  auto read = Make<INetworkAttribute>(CLSID_NetworkAttribute);
  ASSERT_EQ(S_OK, LoadImage(read.Get(), version2));
  EXPECT_EQ(VARIANT_TRUE, EqualAnswer(attribute.Get(), read.Get()));
  // Versions above 2 are refused; the image needs no further fields because the version number is
  // read first.
  EXPECT_EQ(E_FAIL, LoadImage(read.Get(), Image().I16(3)));
}

TEST_F(NetworkAttributeTest, OnlyAPositiveStoredFlagMeansTrue) {
  // The sign decides, not the usual test for nonzero: -1, the memory value of VARIANT_TRUE, reads
  // as false. A stored 5 reads as true and comes back as VARIANT_TRUE, not as 5.
  for (const auto& [stored, expected] : {std::pair{-1, VARIANT_FALSE}, std::pair{0, VARIANT_FALSE},
                                          std::pair{1, VARIANT_TRUE}, std::pair{5, VARIANT_TRUE}}) {
    auto read = Make<INetworkAttribute>(CLSID_NetworkAttribute);
    // This is a small complete version 2 image, with null user data and a parameter count of 0, so
    // the flag is the only field that varies between passes.
    const std::string image = Image()
                                  .I16(2)
                                  .I32(1)
                                  .Text(L"a")
                                  .I32(3)
                                  .I32(0)
                                  .I32(0)
                                  .Bytes(SavedObjectImage(nullptr))
                                  .I32(stored)
                                  .I32(0);
    ASSERT_EQ(S_OK, LoadImage(read.Get(), image));
    // The start value 7 is neither VARIANT_TRUE nor VARIANT_FALSE, so an output that was not
    // written fails in each row.
    VARIANT_BOOL use = 7;
    read->get_UseByDefault(&use);
    EXPECT_EQ(expected, use) << stored;
  }
}

TEST_F(NetworkAttributeTest, XmlFormUsesDescriptionsAndValueNames) {
  auto attribute = Filled();
  FakeXmlData data;
  Write(attribute.Get(), &data);
  EXPECT_EQ(L"", data.TypeName());  // the holder names the element's type
  const std::vector<std::pair<std::wstring, XmlKind>> layout = {
      {L"ID", XmlKind::Integer},         {L"Name", XmlKind::Text},        {L"Units", XmlKind::Text},
      {L"DataType", XmlKind::Text},      {L"UsageType", XmlKind::Text},   {L"UserData", XmlKind::Object},
      {L"UseByDefault", XmlKind::Boolean}, {L"AttributeParameters", XmlKind::Object}};
  // ASSERT stops the test on a size mismatch, because the loop below would otherwise index past
  // the end of the shorter list.
  ASSERT_EQ(layout.size(), data.Elements().size());
  for (size_t i = 0; i < layout.size(); ++i) {
    EXPECT_EQ(layout[i].first, data.Elements()[i].name);
    EXPECT_EQ(layout[i].second, data.Elements()[i].kind);
  }
  // The enumerations are written in two ways: units as the display text "Minutes", but data type
  // and usage type as value names. "Double" is therefore not what the writer puts in DataType,
  // although Describe uses display texts for that property.
  EXPECT_EQ(L"Minutes", data.Named(L"Units")->text);
  EXPECT_EQ(L"ulvoNADTDouble", data.Named(L"DataType")->text);
  EXPECT_EQ(L"ulvoNAUTCost", data.Named(L"UsageType")->text);
  EXPECT_EQ(L"ArrayOfNetworkAttributeParameter", data.Named(L"AttributeParameters")->child->TypeName());

  auto read = Make<INetworkAttribute>(CLSID_NetworkAttribute);
  ASSERT_EQ(S_OK, QueryAs<IXMLSerialize>(read.Get())->Deserialize(&data));
  EXPECT_EQ(VARIANT_TRUE, EqualAnswer(attribute.Get(), read.Get()));
  LONG state = -1;
  QueryAs<ISchemaItemState>(read.Get())->get_State(&state);
  EXPECT_EQ(kSchemaItemUnchanged, state);
}

TEST_F(NetworkAttributeTest, XmlRequiredAndOptionalElements) {
  for (const wchar_t* required : {L"DataType", L"UsageType"}) {
    // The data is written anew in each pass because Remove changes it; one list used for both
    // passes would lack both elements in the second.
    FakeXmlData data;
    Write(Filled().Get(), &data);
    data.Remove(required);
    auto read = Make<INetworkAttribute>(CLSID_NetworkAttribute);
    EXPECT_EQ(E_FAIL, QueryAs<IXMLSerialize>(read.Get())->Deserialize(&data)) << required;
  }
  // Units absent: unknown units; user data absent: cleared; parameters absent: kept.
  FakeXmlData data;
  Write(Filled().Get(), &data);
  data.Remove(L"Units");
  data.Remove(L"UserData");
  data.Remove(L"AttributeParameters");
  // The reader starts filled so that the outcomes can be told apart. Its minutes must turn into
  // unknown units and its user data must go, while its two parameters must survive.
  auto read = Filled();
  ASSERT_EQ(S_OK, QueryAs<IXMLSerialize>(read.Get())->Deserialize(&data));
  LONG units = -1;
  read->get_Units(&units);
  EXPECT_EQ(ulvoNAUUnknown, units);
  ComPtr<IPropertySet> userData;
  QueryAs<INetworkAttributeUserData>(read.Get())->get_UserData(&userData);
  EXPECT_FALSE(userData);
  EXPECT_EQ(2, CountOf(read.Get()));

  // Units that name no unit read as unknown as well.
  FakeXmlData odd;
  Write(Filled().Get(), &odd);
  // Index 2 is the Units element in the written order, after ID and Name.
  odd.Elements()[2].text = L"Furlongs";
  ASSERT_EQ(S_OK, QueryAs<IXMLSerialize>(read.Get())->Deserialize(&odd));
  read->get_Units(&units);
  EXPECT_EQ(ulvoNAUUnknown, units);
}

TEST_F(NetworkAttributeTest, ParametersAreSharedAsDocumentedAndUserDataIsCopied) {
  auto attribute = Make<INetworkAttribute>(CLSID_NetworkAttribute);
  // A null list is refused, so callers clear the parameters by passing an empty array.
  EXPECT_EQ(E_INVALIDARG, attribute->putref_Parameters(nullptr));
  ComPtr<IArray> given;
  CreateByClsid(CLSID_Array, &given);
  attribute->putref_Parameters(given.Get());
  // The item is added after the array was handed over and still counts, so the attribute keeps the
  // caller's array and not a snapshot of it.
  given->Add(Parameter(L"Later", 1).Get());
  EXPECT_EQ(1, CountOf(attribute.Get()));
  ComPtr<IArray> a, b;
  attribute->get_Parameters(&a);
  attribute->get_Parameters(&b);
  // Each getter call returns a new array, but the arrays hold the same parameter objects. A change
  // to a parameter obtained this way therefore reaches the attribute.
  EXPECT_NE(a.Get(), b.Get());
  ComPtr<IUnknown> itemA, itemB;
  a->get_Element(0, &itemA);
  b->get_Element(0, &itemB);
  EXPECT_TRUE(SameObject(itemA.Get(), itemB.Get()));

  auto userData = UserData(3);
  QueryAs<INetworkAttributeUserData>(attribute.Get())->putref_UserData(userData.Get());
  // The set is changed after it was handed over. The attribute must still answer 3, which shows
  // that it copied the user data when it was set, unlike the parameter array.
  userData->SetProperty(L"Level", Variant(LONG{9}).Get());
  ComPtr<IPropertySet> held;
  QueryAs<INetworkAttributeUserData>(attribute.Get())->get_UserData(&held);
  Variant level;
  held->GetProperty(L"Level", &level);
  EXPECT_EQ(3, level.Get().lVal);
  EXPECT_FALSE(SameObject(held.Get(), userData.Get()));
}

TEST_F(NetworkAttributeTest, CloneIsDeepAndComparisonIsExactOnNames) {
  auto attribute = Filled();
  const auto copy = CloneOf<INetworkAttribute>(attribute.Get());
  ASSERT_TRUE(copy);
  EXPECT_EQ(VARIANT_TRUE, EqualAnswer(attribute.Get(), copy.Get()));
  ComPtr<IArray> mine, theirs;
  attribute->get_Parameters(&mine);
  copy->get_Parameters(&theirs);
  ComPtr<IUnknown> a, b;
  mine->get_Element(0, &a);
  theirs->get_Element(0, &b);
  // A clone has parameter objects of its own, while get_Parameters shares them, so editing a
  // clone's parameters leaves the source alone.
  EXPECT_FALSE(SameObject(a.Get(), b.Get()));

  copy->put_Name(Bstr(L"MINUTES"));
  HRESULT hr = S_OK;
  EXPECT_EQ(VARIANT_FALSE, EqualAnswer(attribute.Get(), copy.Get(), &hr));
  EXPECT_EQ(S_FALSE, hr);
  // The name is restored first, so the user data, 4 against 3, is the only difference left for the
  // next comparison.
  copy->put_Name(Bstr(L"Minutes"));
  QueryAs<INetworkAttributeUserData>(copy.Get())->putref_UserData(UserData(4).Get());
  EXPECT_EQ(VARIANT_FALSE, EqualAnswer(attribute.Get(), copy.Get()));

  // Assign is not available on attributes, though it is on parameters; content is copied by making
  // a clone.
  EXPECT_EQ(E_NOTIMPL, QueryAs<IClone>(copy.Get())->Assign(QueryAs<IClone>(attribute.Get()).Get()));
  VARIANT_BOOL identical = VARIANT_FALSE;
  EXPECT_EQ(S_OK, QueryAs<IClone>(attribute.Get())->IsIdentical(QueryAs<IClone>(attribute.Get()).Get(), &identical));
  EXPECT_EQ(VARIANT_TRUE, identical);
  EXPECT_EQ(S_FALSE, QueryAs<IClone>(attribute.Get())->IsIdentical(QueryAs<IClone>(copy.Get()).Get(), &identical));
}

TEST_F(NetworkAttributeTest, PlainAttributeValidatesWithCodeZero) {
  auto attribute = Filled();
  const auto validation = QueryAs<ISchemaItemValidation>(attribute.Get());
  // The start value 77 proves that Validate writes the 0 itself.
  LONG code = 77;
  // Any object stands in for the definition: a plain attribute does not look at it.
  auto definition = Make<IUnknown>(CLSID_Shields);
  // The cast gives the pointer a type the object does not have, so calling any method through it
  // would be undefined behaviour. This works only while Validate does no more than check the
  // pointer for null, which the last call tests.
  EXPECT_EQ(S_OK, validation->Validate(nullptr, reinterpret_cast<IDEKalvex*>(definition.Get()), nullptr, &code));
  EXPECT_EQ(0, code);
  EXPECT_EQ(E_INVALIDARG, validation->Validate(nullptr, nullptr, nullptr, &code));
}

}  // namespace
}  // namespace kalvex
