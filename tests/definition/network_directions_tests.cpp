// NetworkDirections: the units rule, the stream images of both document versions, the XML units
// texts and required elements, copy and comparison, description and the signpost validation.
#include <gtest/gtest.h>

#include "definition/network_directions.h"
#include "platform/com/error_info.h"
#include "platform/gis/geodatabase.h"
#include "tests/definition/definition_test_doubles.h"
#include "tests/definition/definition_test_support.h"
#include "tests/definition/fake_xml_data.h"

namespace kalvex {
namespace {

using namespace kalvex::testing;

// Each call builds a separate object with kilometers and all five names set, so a test can change
// one and compare it with another. The setter results are not checked here; a refused value would
// show up in the image and XML tests that spell the contents out.
ComPtr<INetworkDirections> Filled() {
  auto directions = Make<INetworkDirections>(CLSID_NetworkDirections);
  directions->put_DefaultOutputLengthUnits(ulvoNAUKilometers);
  directions->put_LengthAttributeName(Bstr(L"Meters"));
  directions->put_TimeAttributeName(Bstr(L"Minutes"));
  directions->put_RoadClassAttributeName(Bstr(L"RoadClass"));
  const auto signposts = QueryAs<INetworkDirections2>(directions.Get());
  signposts->put_SignpostFeatureClassName(Bstr(L"Signposts"));
  signposts->put_SignpostStreetsTableName(Bstr(L"SignpostStreets"));
  return directions;
}

// Starts from -1, which the setter refuses, so a getter that wrote nothing cannot pass for a real
// unit. EXPECT is used because a gtest ASSERT cannot stand in a function that returns a value.
LONG Units(INetworkDirections* directions) {
  LONG units = -1;
  EXPECT_EQ(S_OK, directions->get_DefaultOutputLengthUnits(&units));
  return units;
}

// Returns its own std::wstring because the BString goes out of scope on return and a view into it
// would dangle.
std::wstring SignpostClass(INetworkDirections* directions) {
  BString name;
  QueryAs<INetworkDirections2>(directions)->get_SignpostFeatureClassName(&name);
  return std::wstring(name.View());
}

// The setter takes 3, 4, 5, 9 and 10 and refuses the other ten values in the table, among them the
// gaps 6 to 8 and the neighbours 2 and 11. A new object answers miles before anything is set.
TEST(NetworkDirections, UnitsSetterAcceptsFiveUnitsOnly) {
  auto directions = Make<INetworkDirections>(CLSID_NetworkDirections);
  EXPECT_EQ(ulvoNAUMiles, Units(directions.Get()));
  const struct {
    LONG units;
    bool accepted;
  } cases[] = {{3, true}, {4, true}, {5, true}, {9, true}, {10, true}, {0, false}, {1, false},
               {2, false}, {6, false}, {7, false}, {8, false}, {11, false}, {12, false}, {20, false}, {-1, false}};
  for (const auto& c : cases) {
    // Going back to miles before each case gives a refusal something to preserve. For 6 the setter
    // returns KX_E_DIRECTIONS_UNITS_REFUSED and the getter must still answer miles, while for 10
    // it must answer 10.
    directions->put_DefaultOutputLengthUnits(ulvoNAUMiles);
    const HRESULT hr = directions->put_DefaultOutputLengthUnits(c.units);
    EXPECT_EQ(c.accepted ? S_OK : KX_E_DIRECTIONS_UNITS_REFUSED, hr) << c.units;
    EXPECT_EQ(c.accepted ? c.units : ulvoNAUMiles, Units(directions.Get())) << c.units;
  }
  // The refusal is chained against INetworkDirections.
  directions->put_DefaultOutputLengthUnits(1);
  // GetErrorInfo hands over the thread's current error object and clears it, so it is read
  // straight after the refused call and before other COM calls can replace it.
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(S_OK, GetErrorInfo(0, &info));
  GUID iid{};
  info->GetGUID(&iid);
  EXPECT_EQ(IID_INetworkDirections, iid);
}

TEST(NetworkDirections, StreamImagePerDocumentVersion) {
  const auto directions = Filled();
  // Version 1 is a 16-bit version number, the length, time and road class names, then the units as
  // 32 bits; kilometers appear as 10. Version 2 keeps that order and appends the two signpost
  // names, so the fields in common sit in the same places.
  const std::string version1 = Image().I16(1).Text(L"Meters").Text(L"Minutes").Text(L"RoadClass").I32(10);
  const std::string version2 = Image()
                                   .I16(2)
                                   .Text(L"Meters")
                                   .Text(L"Minutes")
                                   .Text(L"RoadClass")
                                   .I32(10)
                                   .Text(L"Signposts")
                                   .Text(L"SignpostStreets");
  EXPECT_EQ(version1, SaveImage(directions.Get(), 1));
  EXPECT_EQ(version2, SaveImage(directions.Get(), 2));
  // Saving for document version 3 still gives the version 2 image, number included. The last check
  // of this test is the other side of it: an image that itself says 3 is refused with E_FAIL.
  EXPECT_EQ(version2, SaveImage(directions.Get(), 3));

  // A version-1 image leaves the reader's signpost names.
  auto read = Filled();
  // The length name is changed first so that the load has something to overwrite. If "Other"
  // survived, the equality check below would fail.
  read->put_LengthAttributeName(Bstr(L"Other"));
  ASSERT_EQ(S_OK, LoadImage(read.Get(), version1));
  EXPECT_EQ(L"Signposts", SignpostClass(read.Get()));
  EXPECT_EQ(VARIANT_TRUE, EqualAnswer(directions.Get(), read.Get()));

  // A new object has no signpost names of its own, so equality here shows that both came out of
  // the version 2 image.
  auto fresh = Make<INetworkDirections>(CLSID_NetworkDirections);
  ASSERT_EQ(S_OK, LoadImage(fresh.Get(), version2));
  EXPECT_EQ(VARIANT_TRUE, EqualAnswer(directions.Get(), fresh.Get()));
  EXPECT_EQ(E_FAIL, LoadImage(fresh.Get(), Image().I16(3)));
}

TEST(NetworkDirections, UnitsFromAStreamAreKeptButNotCloned) {
  auto directions = Make<INetworkDirections>(CLSID_NetworkDirections);
  // Units 1 is inches, which the setter refuses, yet the load succeeds and the getter answers it.
  // The stream path therefore does not apply the setter's rule, and later code can meet units
  // outside the five accepted ones.
  ASSERT_EQ(S_OK, LoadImage(directions.Get(), Image().I16(2).Text(L"").Text(L"").Text(L"").I32(1).Text(L"").Text(L"")));
  EXPECT_EQ(ulvoNAUInches, Units(directions.Get()));

  FakeXmlData data;
  Write(directions.Get(), &data);
  EXPECT_EQ(L"ulvoNAUInches", data.Named(L"DefaultOutputLengthUnits")->text);
  auto read = Make<INetworkDirections>(CLSID_NetworkDirections);
  // The reader is put on feet, which is neither the default nor the value in the XML.
  // "ulvoNAUInches" is a known units text, so Deserialize returns S_OK, but the unit is not taken
  // over and feet remain.
  read->put_DefaultOutputLengthUnits(ulvoNAUFeet);
  EXPECT_EQ(S_OK, QueryAs<IXMLSerialize>(read.Get())->Deserialize(&data));
  EXPECT_EQ(ulvoNAUFeet, Units(read.Get()));

  // The clone answers miles, the value a new object starts with, and not inches. Clone and Assign
  // differ here, so one cannot be swapped for the other without changing what happens to such
  // units.
  EXPECT_EQ(ulvoNAUMiles, Units(CloneOf<INetworkDirections>(directions.Get()).Get()));
  // Assign stores the units as they are.
  auto assigned = Make<INetworkDirections>(CLSID_NetworkDirections);
  ASSERT_EQ(S_OK, QueryAs<IClone>(assigned.Get())->Assign(QueryAs<IClone>(directions.Get()).Get()));
  EXPECT_EQ(ulvoNAUInches, Units(assigned.Get()));
}

TEST(NetworkDirections, XmlRoundTripAndItsRequiredElements) {
  const auto directions = Filled();
  FakeXmlData data;
  Write(directions.Get(), &data);
  EXPECT_EQ(L"NetworkDirections", data.TypeName());
  const std::vector<std::wstring> names = {L"DefaultOutputLengthUnits", L"LengthAttributeName",
                                           L"TimeAttributeName",        L"RoadClassAttributeName",
                                           L"SignpostFeatureClassName", L"SignpostStreetsTableName"};
  // The count is an ASSERT because the loop below indexes the elements by position and would run
  // past the end of a shorter list. The loop then fixes the order as well as the names.
  ASSERT_EQ(names.size(), data.Elements().size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(names[i], data.Elements()[i].name);
    EXPECT_EQ(XmlKind::Text, data.Elements()[i].kind);
  }
  EXPECT_EQ(L"ulvoNAUKilometers", data.Elements()[0].text);
  auto read = Make<INetworkDirections>(CLSID_NetworkDirections);
  ASSERT_EQ(S_OK, QueryAs<IXMLSerialize>(read.Get())->Deserialize(&data));
  EXPECT_EQ(VARIANT_TRUE, EqualAnswer(directions.Get(), read.Get()));

  // Without the signpost elements both names are cleared; without units the units stay.
  FakeXmlData partial;
  Write(directions.Get(), &partial);
  partial.Remove(L"SignpostFeatureClassName");
  partial.Remove(L"SignpostStreetsTableName");
  partial.Remove(L"DefaultOutputLengthUnits");
  // The reader starts with signpost names and is then set to yards, so a cleared name and a kept
  // unit can both be told from the defaults of a new object.
  auto reader = Filled();
  reader->put_DefaultOutputLengthUnits(ulvoNAUYards);
  ASSERT_EQ(S_OK, QueryAs<IXMLSerialize>(reader.Get())->Deserialize(&partial));
  EXPECT_EQ(L"", SignpostClass(reader.Get()));
  EXPECT_EQ(ulvoNAUYards, Units(reader.Get()));

  // These three names are required, unlike the signpost names and the units. Each pass writes a
  // full document and takes out just one element, so the E_FAIL can be traced to that element.
  for (const wchar_t* missing : {L"LengthAttributeName", L"TimeAttributeName", L"RoadClassAttributeName"}) {
    FakeXmlData without;
    Write(directions.Get(), &without);
    without.Remove(missing);
    EXPECT_EQ(E_FAIL, QueryAs<IXMLSerialize>(read.Get())->Deserialize(&without)) << missing;
  }
}

TEST(NetworkDirections, XmlUnitsMustBeAnXmlUnitsText) {
  // "Miles" is the text that Describe gives, not the XML one, and "ulvoNAUMile" lacks only its
  // last letter, so a near match is not enough. An empty text is refused too, whereas a units
  // element that is absent altogether is accepted.
  for (const wchar_t* text : {L"Miles", L"", L"ulvoNAUMile"}) {
    FakeXmlData data;
    Write(Filled().Get(), &data);
    // Element 0 is the units element, as the round trip test fixes the order. The rest of the
    // document stays valid, so the error code can come only from this text.
    data.Elements()[0].text = text;
    auto read = Make<INetworkDirections>(CLSID_NetworkDirections);
    EXPECT_EQ(KX_E_XML_UNITS_UNKNOWN, QueryAs<IXMLSerialize>(read.Get())->Deserialize(&data)) << text;
  }
  // A units value outside the enumeration is written as an empty text.
  auto odd = Make<INetworkDirections>(CLSID_NetworkDirections);
  // The setter would refuse 17, so a stream image is the way to get it into the object. The
  // version 1 layout is enough and ends after the units.
  LoadImage(odd.Get(), Image().I16(1).Text(L"").Text(L"").Text(L"").I32(17));
  FakeXmlData data;
  Write(odd.Get(), &data);
  EXPECT_EQ(L"", data.Named(L"DefaultOutputLengthUnits")->text);
}

TEST(NetworkDirections, EqualityIgnoresCaseOfNamesButNotUnits) {
  auto a = Filled();
  auto b = Filled();
  // Only the case of one name differs at first, and the objects stay equal. The units are changed
  // afterwards, so the later VARIANT_FALSE is due to them alone.
  b->put_TimeAttributeName(Bstr(L"MINUTES"));
  EXPECT_EQ(VARIANT_TRUE, EqualAnswer(a.Get(), b.Get()));
  b->put_DefaultOutputLengthUnits(ulvoNAUMeters);
  HRESULT hr = S_OK;
  // A difference is reported as S_FALSE together with VARIANT_FALSE. It is not an error code, so a
  // caller that tests with SUCCEEDED must read the answer as well.
  EXPECT_EQ(VARIANT_FALSE, EqualAnswer(a.Get(), b.Get(), &hr));
  EXPECT_EQ(S_FALSE, hr);
  const auto copy = CloneOf<INetworkDirections>(a.Get());
  EXPECT_EQ(VARIANT_TRUE, EqualAnswer(a.Get(), copy.Get()));
  VARIANT_BOOL identical = VARIANT_FALSE;
  EXPECT_EQ(S_OK, QueryAs<IClone>(a.Get())->IsIdentical(QueryAs<IClone>(a.Get()).Get(), &identical));
  EXPECT_EQ(VARIANT_TRUE, identical);
  EXPECT_EQ(E_POINTER, QueryAs<IClone>(a.Get())->IsIdentical(nullptr, &identical));
}

TEST(NetworkDirections, DescribesNamesAndUnits) {
  auto directions = Make<INetworkDirections>(CLSID_NetworkDirections);
  const auto describe = QueryAs<IGPDescribe>(directions.Get());
  Variant value;
  // The name is looked up without regard to case. The units come back as the plain word "Miles"
  // and not as the "ulvoNAU" text used in XML.
  ASSERT_EQ(S_OK, describe->Describe(Bstr(L"defaultoutputlengthunits"), &value));
  EXPECT_EQ(L"Miles", BstrView(value.Get().bstrVal));
  ASSERT_EQ(S_OK, describe->Describe(Bstr(L"SignpostStreetsTableName"), &value));
  EXPECT_EQ(VT_BSTR, value.Type());
  // A name that was never set is still described as a string of length 0 with S_OK. SysStringLen
  // also gives 0 for a null BSTR, so the check holds for either form. An unknown name differs: it
  // gives S_FALSE and leaves the variant empty.
  EXPECT_EQ(0u, SysStringLen(value.Get().bstrVal));
  Variant untouched;
  EXPECT_EQ(S_FALSE, describe->Describe(Bstr(L"Shields"), &untouched));
  EXPECT_EQ(VT_EMPTY, untouched.Type());
}

TEST(NetworkDirections, ValidationWithoutSignpostsIsValidForAnyContainer) {
  auto directions = Make<INetworkDirections>(CLSID_NetworkDirections);
  const auto validation = QueryAs<ISchemaItemValidation>(directions.Get());
  // 77 is a marker that none of the expected results uses, so reading 0 afterwards proves that
  // Validate wrote the code.
  LONG code = 77;
  EXPECT_EQ(S_OK, validation->Validate(nullptr, nullptr, nullptr, &code));
  EXPECT_EQ(0, code);
  EXPECT_EQ(E_POINTER, validation->Validate(nullptr, nullptr, nullptr, nullptr));
  // Kept directly in a workspace (no container here): signposts are accepted.
  code = 77;
  EXPECT_EQ(S_OK, QueryAs<ISchemaItemValidation>(Filled().Get())->Validate(nullptr, nullptr, nullptr, &code));
  EXPECT_EQ(0, code);
}

}  // namespace
}  // namespace kalvex

namespace kalvex {
namespace {

using namespace kalvex::testing;

// A workspace whose property (1, 11) holds a given value.
class FakeWorkspace final : public WorkspaceDouble<IWorkspacePropertyQuery, IWorkspaceProperty> {
 public:
  FakeWorkspace(IUnknown* outer, Variant value) : WorkspaceDouble(outer), value_(std::move(value)) {}
  // The workspace serves as its own property object, so one double covers both the lookup and the
  // value. Pairs other than (1, 11) get E_INVALIDARG and a null pointer.
  HRESULT GetProperty(LONG group, LONG property, IWorkspaceProperty** out) override {
    *out = nullptr;
    if (group != 1 || property != 11) return E_INVALIDARG;
    *out = static_cast<IWorkspaceProperty*>(this);
    // The caller receives a counted reference and releases it later, so the pointer handed out
    // needs its own AddRef.
    AddRef();
    return S_OK;
  }
  // VariantCopy first clears the destination, which must therefore be an initialised VARIANT, and
  // gives the caller a copy to clear.
  HRESULT get_PropertyValue(VARIANT* out) override { return VariantCopy(out, &value_.Get()); }

 private:
  Variant value_;
};

ComPtr<IUnknown> ContainerWithProperty(const Variant& value) {
  ComPtr<IWorkspace> workspace;
  // The extra parentheses keep the comma between the template arguments from splitting the macro
  // argument in two.
  EXPECT_EQ(S_OK, (CreateObject<FakeWorkspace, IWorkspace>(&workspace, value)));
  return FeatureDatasetContainerIn(workspace.Get());
}

TEST(NetworkDirectionsValidation, SignpostsInAFeatureDatasetFollowTheWorkspaceProperty) {
  VARIANT yes;
  VariantInit(&yes);
  yes.vt = VT_BOOL;
  yes.boolVal = VARIANT_TRUE;
  // A plain struct copy is enough because a VT_BOOL variant owns no memory.
  VARIANT no = yes;
  no.boolVal = VARIANT_FALSE;
  const struct {
    const char* label;
    Variant property;
    LONG code;
  } cases[] = {{"true", Variant(yes), 0},
               {"false", Variant(no), KX_E_SIGNPOSTS_NOT_SUPPORTED},
               {"integer 1", Variant(LONG{1}), 0},
               {"unset", Variant(), KX_E_SIGNPOSTS_NOT_SUPPORTED}};
  for (const auto& c : cases) {
    const auto container = ContainerWithProperty(c.property);
    auto directions = Make<INetworkDirections>(CLSID_NetworkDirections);
    const auto validation = QueryAs<ISchemaItemValidation>(directions.Get());
    LONG code = 77;
    // Without a signpost feature class nothing is asked of the container.
    EXPECT_EQ(S_OK, validation->Validate(container.Get(), nullptr, nullptr, &code)) << c.label;
    EXPECT_EQ(0, code) << c.label;
    // The same object is validated again with only the signpost class name added, so a change of
    // verdict comes from that name. The HRESULT stays S_OK even when signposts are not supported:
    // the "false" case puts KX_E_SIGNPOSTS_NOT_SUPPORTED in the code. Integer 1 counts as true and
    // an unset property as false.
    QueryAs<INetworkDirections2>(directions.Get())->put_SignpostFeatureClassName(Bstr(L"Signposts"));
    EXPECT_EQ(S_OK, validation->Validate(container.Get(), nullptr, nullptr, &code)) << c.label;
    EXPECT_EQ(c.code, code) << c.label;
  }
}

TEST(NetworkDirectionsValidation, AFeatureDatasetWithoutWorkspaceCannotBeChecked) {
  ComPtr<IUnknown> container = FeatureDatasetContainerIn(nullptr);
  auto directions = Make<INetworkDirections>(CLSID_NetworkDirections);
  QueryAs<INetworkDirections2>(directions.Get())->put_SignpostFeatureClassName(Bstr(L"Signposts"));
  LONG code = 77;
  // A container whose workspace cannot be reached makes the call itself fail with E_FAIL. That
  // differs from passing no container at all, which is accepted with code 0.
  EXPECT_EQ(E_FAIL, QueryAs<ISchemaItemValidation>(directions.Get())->Validate(container.Get(), nullptr, nullptr, &code));
}

}  // namespace
}  // namespace kalvex
