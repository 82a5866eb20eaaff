// Every value class of the definition: the interfaces it answers and refuses, its class name and
// identifier, and an XML round trip through the host's document text.
#include <gtest/gtest.h>

#include <functional>

#include "definition/enumeration_texts.h"
#include "framework/object_base.h"
#include "platform/com/error_info.h"
#include "platform/core/constants.h"
#include "platform/xml/xml_document.h"
#include "tests/definition/definition_test_support.h"

namespace kalvex {
namespace {

using namespace kalvex::testing;

// Runs one table of classes through the same identity checks and sends filled objects through XML
// text and back. A table row pairs a class identifier with interfaces that must be answered and
// others that must be refused, and the parameterized test creates the object from the identifier
// and queries for them in turn. The round trip test builds objects with Make, fills them through
// their setters and passes them to one helper that writes, reads and compares. Smaller objects are
// reused as children of larger ones further down. A last table checks which class an XML type name
// leads to.
struct ClassCase {
  const char* name;
  // Points at the identifier's constant, so the constant must outlive the row.
  const CLSID* clsid;
  std::vector<IID> answers;
  std::vector<IID> refuses;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ClassCase. Without it a failing test would print the row as raw bytes.
void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }

class DefinitionClassTest : public ::testing::TestWithParam<ClassCase> {};

// The interface loops use EXPECT, so one wrong answer does not hide the results for the rest of
// the list. A missing object or identity ends the test, because the lines after it dereference the
// pointer.
TEST_P(DefinitionClassTest, AnswersItsInterfacesAndItsIdentity) {
  const ClassCase& c = GetParam();
  auto object = Make<IUnknown>(*c.clsid);
  ASSERT_TRUE(object);
  for (const IID& iid : c.answers) {
    ComPtr<IUnknown> face;
    EXPECT_EQ(S_OK, object->QueryInterface(iid, face.VoidAddress())) << c.name << " " << WideToUtf8(FormatGuid(iid));
  }
  for (const IID& iid : c.refuses) {
    ComPtr<IUnknown> face;
    // The exact code counts: a query that fails with E_POINTER or E_FAIL is not a proper refusal.
    EXPECT_EQ(E_NOINTERFACE, object->QueryInterface(iid, face.VoidAddress())) << c.name << " " << WideToUtf8(FormatGuid(iid));
  }
  ComPtr<IComObjectBase> identity = QueryAs<IComObjectBase>(object.Get());
  ASSERT_TRUE(identity);
  // Starts as GUID_NULL, so a GetClassID that returns S_OK without writing anything fails the
  // comparison.
  CLSID clsid = GUID_NULL;
  EXPECT_EQ(S_OK, identity->GetClassID(&clsid));
  EXPECT_EQ(*c.clsid, clsid);
  // A class without IPersistStream skips these checks instead of failing them; the XMLShield row,
  // for instance, refuses even IPersist.
  if (const auto persist = QueryAs<IPersistStream>(object.Get())) {
    EXPECT_EQ(E_POINTER, persist->GetClassID(nullptr));
    ULARGE_INTEGER size{};
    // The classes give no upper bound for their saved size, so a caller must not plan a buffer
    // from this call.
    EXPECT_EQ(E_NOTIMPL, persist->GetSizeMax(&size));
  }
}

// IPersistStream derives from IPersist, but QueryInterface compares identifiers. Answering the
// derived one does not imply answering the base, so rows list both.
const IID kPersist = IID_IPersist;
const IID kPersistStream = IID_IPersistStream;

// The row's name becomes the end of the test name, so it must be unique in the table and consist
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Classes, DefinitionClassTest,
    ::testing::Values(
        ClassCase{"NetworkAttribute",
                  &CLSID_NetworkAttribute,
                  {IID_INetworkAttribute, IID_INetworkAttribute2, IID_INetworkAttributeUserData, IID_IClone, kPersist,
                   kPersistStream, IID_IXMLSerialize, IID_ISchemaItemValidation, IID_ISchemaItemState, IID_IGPDescribe},
                  {IID_INetworkAttributeParameter, iid_of<ISupportErrorInfo>()}},
        ClassCase{"NetworkAttributeParameter",
                  &CLSID_NetworkAttributeParameter,
                  {IID_INetworkAttributeParameter, IID_IXMLSerialize, IID_IGPDescribe, kPersist, kPersistStream,
                   IID_IClone},
                  {IID_ISchemaItemState}},
        ClassCase{"NetworkDirections",
                  &CLSID_NetworkDirections,
                  {IID_INetworkDirections, IID_INetworkDirections2, IID_ISchemaItemValidation, kPersist, kPersistStream,
                   IID_IClone, IID_IXMLSerialize, IID_IGPDescribe},
                  {IID_ISchemaItemState}},
        ClassCase{"NetworkSourceDirections",
                  &CLSID_NetworkSourceDirections,
                  {IID_INetworkSourceDirections, IID_IClone, kPersist, kPersistStream, IID_IXMLSerialize,
                   IID_IGPDescribe},
                  {IID_ISchemaItemValidation}},
        ClassCase{"Shields",
                  &CLSID_Shields,
                  {IID_IShields, IID_IClone, kPersist, kPersistStream, IID_IXMLSerialize, IID_IGPDescribe},
                  {IID_ISchemaItemValidation}},
        ClassCase{"XMLShield", &CLSID_XMLShield, {IID_IXMLShield, IID_IXMLSerialize}, {kPersist, IID_IClone}},
        ClassCase{"StreetNameFields",
                  &CLSID_StreetNameFields,
                  {IID_IStreetNameFields, IID_IClone, kPersist, kPersistStream, IID_IXMLSerialize, IID_IGPDescribe},
                  {IID_ISchemaItemValidation}},
        ClassCase{"GPKalvexMembership",
                  &CLSID_GPKalvexMembership,
                  {IID_IGPKalvexDomain, IID_IGPKalvexMembership, IID_IXMLSerialize, IID_IClone, kPersist,
                   kPersistStream, IID_IGPKalvexMembership2},
                  {IID_IGPDescribe}}),
    [](const auto& info) { return std::string(info.param.name); });

// Writes the object as a document, reads the text back into a new object of the same class and
// compares the two.
void ExpectXmlRoundTrip(IUnknown* object, const CLSID& clsid) {
  BString text;
  // A fatal failure returns from this helper only; the calling test goes on with its next object.
  ASSERT_EQ(S_OK, XmlSerializeToText(object, L"Root", &text));
  auto read = Make<IUnknown>(clsid);
  ASSERT_EQ(S_OK, XmlDeserializeInto(text.Get(), read.Get())) << WideToUtf8(text.View());
  EXPECT_EQ(VARIANT_TRUE, EqualAnswer(object, read.Get())) << WideToUtf8(text.View());
}

// Order matters in the body: shields and fields are complete before the source directions take
// them in, and the parameter before the attribute does.
TEST(DefinitionXmlDocuments, EveryClassSurvivesADocumentRoundTrip) {
  auto fields = Make<IStreetNameFields>(CLSID_StreetNameFields);
  fields->put_StreetNameFieldName(Bstr(L"Name"));
  fields->put_SuffixDirectionFieldName(Bstr(L"SufDir"));
  fields->put_Priority(2);
  ExpectXmlRoundTrip(fields.Get(), CLSID_StreetNameFields);

  auto shields = Make<IShields>(CLSID_Shields);
  shields->put_TypeFieldName(Bstr(L"Type"));
  shields->put_UseCombinedField(VARIANT_TRUE);
  shields->AddShieldDescription(Bstr(L"I"), Bstr(L"Interstate"));
  shields->AddShieldDescription(Bstr(L"US"), Bstr(L"US Route"));
  ExpectXmlRoundTrip(shields.Get(), CLSID_Shields);

  auto sourceDirections = Make<INetworkSourceDirections>(CLSID_NetworkSourceDirections);
  sourceDirections->put_AdminAreaFieldName(Bstr(L"County"));
  sourceDirections->putref_Shields(shields.Get());
  ComPtr<IArray> list;
  CreateByClsid(CLSID_Array, &list);
  list->Add(fields.Get());
  // A clone gives the list a second, separate object with equal values instead of the same pointer
  // twice.
  list->Add(CloneOf<IStreetNameFields>(fields.Get()).Get());
  sourceDirections->putref_StreetNameFields(list.Get());
  ExpectXmlRoundTrip(sourceDirections.Get(), CLSID_NetworkSourceDirections);
  // An untouched object has had neither shields nor a field list put into it, so this covers a
  // document without those children. The temporary pointer lives until the whole call has ended.
  ExpectXmlRoundTrip(Make<IUnknown>(CLSID_NetworkSourceDirections).Get(), CLSID_NetworkSourceDirections);

  auto directions = Make<INetworkDirections>(CLSID_NetworkDirections);
  directions->put_DefaultOutputLengthUnits(ulvoNAUMeters);
  directions->put_LengthAttributeName(Bstr(L"Length"));
  QueryAs<INetworkDirections2>(directions.Get())->put_SignpostFeatureClassName(Bstr(L"Signposts"));
  ExpectXmlRoundTrip(directions.Get(), CLSID_NetworkDirections);

  auto parameter = Make<INetworkAttributeParameter>(CLSID_NetworkAttributeParameter);
  parameter->put_Name(Bstr(L"Speed"));
  parameter->put_VarType(VT_R8);
  // 2.5 is exact in binary and short in decimal, so the comparison does not hinge on rounding in
  // the text.
  parameter->put_Value(Variant(2.5).Get());
  ExpectXmlRoundTrip(parameter.Get(), CLSID_NetworkAttributeParameter);

  auto attribute = Make<INetworkAttribute>(CLSID_NetworkAttribute);
  attribute->put_Name(Bstr(L"Minutes"));
  attribute->put_Units(ulvoNAUMinutes);
  attribute->put_DataType(ulvoNADTFloat);
  attribute->put_UsageType(ulvoNAUTRestriction);
  attribute->put_UseByDefault(VARIANT_TRUE);
  ComPtr<IPropertySet> userData;
  CreateByClsid(CLSID_PropertySet, &userData);
  userData->SetProperty(L"Owner", Variant(L"roads").Get());
  QueryAs<INetworkAttributeUserData>(attribute.Get())->putref_UserData(userData.Get());
  ComPtr<IArray> parameters;
  CreateByClsid(CLSID_Array, &parameters);
  parameters->Add(parameter.Get());
  attribute->putref_Parameters(parameters.Get());
  ExpectXmlRoundTrip(attribute.Get(), CLSID_NetworkAttribute);

  auto membership = Make<IGPKalvexMembership>(CLSID_GPKalvexMembership);
  membership->put_KalvexName(Bstr(L"Streets_KX"));
  ExpectXmlRoundTrip(membership.Get(), CLSID_GPKalvexMembership);
}

// The type name need not match the class name: Shield leads to XMLShield and KalvexMembership to
// GPKalvexMembership.
TEST(DefinitionXmlDocuments, RegisteredTypesCreateTheirClasses) {
  const struct {
    const wchar_t* type;
    const CLSID* clsid;
  } cases[] = {{L"NetworkAttributeParameter", &CLSID_NetworkAttributeParameter},
               {L"NetworkAttribute", &CLSID_NetworkAttribute},
               {L"NetworkDirections", &CLSID_NetworkDirections},
               {L"NetworkSourceDirections", &CLSID_NetworkSourceDirections},
               {L"Shields", &CLSID_Shields},
               {L"Shield", &CLSID_XMLShield},
               {L"StreetNameFields", &CLSID_StreetNameFields},
               {L"KalvexMembership", &CLSID_GPKalvexMembership}};
  for (const auto& c : cases) {
    // Reset for each row, so a failed lookup cannot pass with the identifier found for the row
    // before.
    CLSID found = GUID_NULL;
    EXPECT_EQ(S_OK, xmltypes::Find(c_bstr_xml_ns_ulvo, c.type, &found)) << WideToUtf8(c.type);
    EXPECT_EQ(*c.clsid, found) << WideToUtf8(c.type);
  }
}

}  // namespace
}  // namespace kalvex
