// Edge feature source: connectivity property set, setter rules, stream and XML forms, copy and
// comparison.
#include <functional>

#include "tests/definition/source_test_support.h"

namespace kalvex::sourcetest {
namespace {

// Checks an edge feature source through its interfaces and through the property set that holds its
// connectivity settings. The fixture creates a fresh source for each test, and many tests fill it
// with the same two subtypes. Results are then compared in one of three forms: the stored entries
// as text, the saved stream bytes, or the source's own equality answer. A table of single calls
// covers the setters and getters with the subtype flag on and off. The other tests pass sources
// through stream, XML, Assign and Clone, and check that refused input leaves the earlier values in
// place.
class EdgeSource : public ::testing::Test {
 protected:
  void SetUp() override {
    edge_ = Make<IEdgeFeatureSource>(CLSID_EdgeFeatureSource);
    // A fatal failure in SetUp keeps the test body from running, so the tests use edge_ without
    // checking it.
    ASSERT_TRUE(edge_);
  }
  // Turns the stored set into texts of the form name=type:value, such as Version=I2:1. They come
  // in stored order, so a comparison also fixes the order, and a test can pick an entry by its
  // position.
  std::vector<std::wstring> Stored() {
    ComPtr<IPropertySet> set;
    EXPECT_EQ(S_OK, EdgeObject(edge_.Get())->GetConnectivityProperties(&set));
    return Entries(set.Get());
  }
  // Subtypes 4 and 2 with policies, then groups for 4 and 2.
  void UseTwoSubtypes() {
    // The flag has to come first: while it is off, the subtype setters answer
    // KX_E_SUBTYPE_SETTING_WITHOUT_SUBTYPES.
    ASSERT_EQ(S_OK, edge_->put_UsesSubtypes(VARIANT_TRUE));
    // Subtype 4 goes in before 2, so insertion order differs from numeric order and a table sorted
    // by subtype would be noticed.
    ASSERT_EQ(S_OK, edge_->put_SubtypeConnectivityPolicy(4, ulvoNECPAnyVertex));
    ASSERT_EQ(S_OK, edge_->put_SubtypeConnectivityPolicy(2, ulvoNECPEndVertex));
    ASSERT_EQ(S_OK, edge_->put_SubtypeConnectivityGroup(4, 7));
    ASSERT_EQ(S_OK, edge_->put_SubtypeConnectivityGroup(2, 8));
  }
  ComPtr<IEdgeFeatureSource> edge_;
};

// The default group of -1 lies outside the 1 to 1000 that the setter accepts, so it cannot be
// mistaken for a real group. Both tables are empty, and their counts are written all the same.
TEST_F(EdgeSource, NewSourceStoresOnlyTheDefaults) {
  EXPECT_EQ(Stored(), (std::vector<std::wstring>{L"Version=I2:1", L"UsesSubtypes=I2:0", L"ClassConnectivity=I2:1",
                                                 L"SubtypeConnCount=I4:0", L"DefaultGroup=I4:-1", L"GroupCount=I4:0"}));
}

// An entry's position becomes the number in its keys. Subtype 2 was added second, so it appears as
// ConnSubtype1=2 with ConnPolicy1=1. Policies and groups are separate tables, each with its own
// count ahead of its entries. The flag, set with VARIANT_TRUE, is stored as 1 and not as -1.
TEST_F(EdgeSource, SubtypeTablesAreStoredInInsertionOrderWithIndexedKeys) {
  UseTwoSubtypes();
  EXPECT_EQ(Stored(), (std::vector<std::wstring>{L"Version=I2:1", L"UsesSubtypes=I2:1", L"ClassConnectivity=I2:1",
                                                 L"SubtypeConnCount=I4:2", L"ConnSubtype0=I4:4", L"ConnPolicy0=I2:0",
                                                 L"ConnSubtype1=I4:2", L"ConnPolicy1=I2:1", L"DefaultGroup=I4:-1",
                                                 L"GroupCount=I4:2", L"GroupSubtype0=I4:4", L"GroupName0=I4:7",
                                                 L"GroupSubtype1=I4:2", L"GroupName1=I4:8"}));
}

TEST_F(EdgeSource, DescribedPoliciesAreReadable) {
  UseTwoSubtypes();
  VARIANT v;
  VariantInit(&v);
  ASSERT_EQ(S_OK, QueryAs<IGPDescribe>(edge_.Get())->Describe(BString(L"connectivitypolicies"), &v));
  ASSERT_EQ(VT_UNKNOWN, v.vt);
  const std::vector<std::wstring> entries = Entries(QueryAs<IPropertySet>(v.punkVal).Get());
  // Clearing releases the reference that the variant holds. The entries are already copied as
  // text, and clearing here also covers the case where the assertion below ends the test.
  VariantClear(&v);
  // Six fixed entries, plus two subtypes with two policy keys each and two with two group keys
  // each: 6 + 4 + 4 = 14.
  ASSERT_EQ(14u, entries.size());
  EXPECT_EQ(L"UsesSubtypes=BOOL:true", entries[1]);
  EXPECT_EQ(L"ClassConnectivity=BSTR:EndVertex", entries[2]);
  // Entries 0 to 3 are the version, the flag, the class policy and the policy count, and entry 4
  // is ConnSubtype0, which puts the first policy at 5.
  EXPECT_EQ(L"ConnPolicy0=BSTR:AnyVertex", entries[5]);
}

// Each rule of the setters and getters: the state it starts from, the call, the result.
struct SetterCase {
  const char* name;
  bool usesSubtypes;
  // The fixed signature gives the generic lambdas in the table their argument type.
  std::function<HRESULT(IEdgeFeatureSource*)> call;
  HRESULT expected;
};

// EdgeSource is already a testing::Test, so only the parameter interface is added. TestWithParam
// would bring in a second Test base.
class EdgeSetterRules : public EdgeSource, public ::testing::WithParamInterface<SetterCase> {};

TEST_P(EdgeSetterRules, AnswerAsDocumented) {
  const SetterCase& c = GetParam();
  // Sets the flag in both cases, so a row does not rely on the default of a new source.
  ASSERT_EQ(S_OK, edge_->put_UsesSubtypes(c.usesSubtypes ? VARIANT_TRUE : VARIANT_FALSE));
  EXPECT_EQ(c.expected, c.call(edge_.Get())) << c.name;
}

// Takes the out values of the getters in the table. A global can be used by lambdas that capture
// nothing. Only the results are checked, so what it holds does not matter.
LONG g_out;
// The group rows try both ends of the range: 1 and 1000 pass, 0 and 1001 do not. Some rows break
// two rules at once to fix the order of the checks. Class group 0 with subtypes on answers
// E_INVALIDARG, so the range is tested before the flag, and subtype group 1001 with subtypes off
// shows the same. Reading an unknown subtype gives a different error for each state of the flag.
INSTANTIATE_TEST_SUITE_P(
    Cases, EdgeSetterRules,
    ::testing::Values(
        SetterCase{"class group 1000", false, [](auto* s) { return s->put_ClassConnectivityGroup(1000); }, S_OK},
        SetterCase{"class group 1", false, [](auto* s) { return s->put_ClassConnectivityGroup(1); }, S_OK},
        SetterCase{"class group 1001", false, [](auto* s) { return s->put_ClassConnectivityGroup(1001); },
                   E_INVALIDARG},
        SetterCase{"class group 0", false, [](auto* s) { return s->put_ClassConnectivityGroup(0); }, E_INVALIDARG},
        SetterCase{"class group with subtypes", true, [](auto* s) { return s->put_ClassConnectivityGroup(5); },
                   KX_E_CLASS_SETTING_WITH_SUBTYPES},
        SetterCase{"range is tested before subtypes", true, [](auto* s) { return s->put_ClassConnectivityGroup(0); },
                   E_INVALIDARG},
        SetterCase{"class policy with subtypes", true, [](auto* s) { return s->put_ClassConnectivityPolicy(0); },
                   KX_E_CLASS_SETTING_WITH_SUBTYPES},
        SetterCase{"class policy read with subtypes", true,
                   [](auto* s) { return s->get_ClassConnectivityPolicy(&g_out); }, KX_E_CLASS_SETTING_WITH_SUBTYPES},
        SetterCase{"class group read with subtypes", true,
                   [](auto* s) { return s->get_ClassConnectivityGroup(&g_out); }, KX_E_CLASS_SETTING_WITH_SUBTYPES},
        SetterCase{"class policy any value", false, [](auto* s) { return s->put_ClassConnectivityPolicy(77); }, S_OK},
        SetterCase{"subtype policy without subtypes", false,
                   [](auto* s) { return s->put_SubtypeConnectivityPolicy(3, 0); },
                   KX_E_SUBTYPE_SETTING_WITHOUT_SUBTYPES},
        SetterCase{"subtype group without subtypes", false,
                   [](auto* s) { return s->put_SubtypeConnectivityGroup(3, 5); },
                   KX_E_SUBTYPE_SETTING_WITHOUT_SUBTYPES},
        SetterCase{"subtype group out of range", true, [](auto* s) { return s->put_SubtypeConnectivityGroup(3, 0); },
                   E_INVALIDARG},
        SetterCase{"subtype group range before subtypes", false,
                   [](auto* s) { return s->put_SubtypeConnectivityGroup(3, 1001); }, E_INVALIDARG},
        SetterCase{"unknown subtype policy without subtypes", false,
                   [](auto* s) { return s->get_SubtypeConnectivityPolicy(3, &g_out); },
                   KX_E_SUBTYPE_SETTING_WITHOUT_SUBTYPES},
        SetterCase{"unknown subtype policy with subtypes", true,
                   [](auto* s) { return s->get_SubtypeConnectivityPolicy(3, &g_out); }, KX_E_SUBTYPE_UNKNOWN},
        SetterCase{"unknown subtype group without subtypes", false,
                   [](auto* s) { return s->get_SubtypeConnectivityGroup(3, &g_out); },
                   KX_E_SUBTYPE_SETTING_WITHOUT_SUBTYPES},
        SetterCase{"unknown subtype group with subtypes", true,
                   [](auto* s) { return s->get_SubtypeConnectivityGroup(3, &g_out); }, KX_E_SUBTYPE_UNKNOWN},
        SetterCase{"null out first", true, [](auto* s) { return s->get_ClassConnectivityPolicy(nullptr); }, E_POINTER}),
    [](const auto& info) {
      // GoogleTest allows only letters, digits and underscores here, so "class group 1000" becomes
      // class_group_1000. Two names that differ only in spaces or punctuation would collide.
      std::string n = info.param.name;
      // isalnum is defined only for unsigned char values and EOF, hence the cast of a char that
      // may be negative.
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST_F(EdgeSource, RefusalsAreRecordedAgainstTheEdgeInterface) {
  ASSERT_EQ(S_OK, edge_->put_UsesSubtypes(VARIANT_TRUE));
  ASSERT_EQ(KX_E_CLASS_SETTING_WITH_SUBTYPES, edge_->put_ClassConnectivityPolicy(0));
  ComPtr<IErrorInfo> info;
  // GetErrorInfo takes the thread's current error object and clears it, so it has to follow the
  // refused call directly and can be read once.
  ASSERT_EQ(S_OK, GetErrorInfo(0, &info));
  GUID guid{};
  info->GetGUID(&guid);
  EXPECT_EQ(IID_IEdgeFeatureSource, guid);
}

TEST_F(EdgeSource, ClassPolicyIsHandedOutEvenWhenRefused) {
  ASSERT_EQ(S_OK, edge_->put_ClassConnectivityPolicy(ulvoNECPAnyVertex));
  ASSERT_EQ(S_OK, edge_->put_UsesSubtypes(VARIANT_TRUE));
  // Neither a policy nor a default, so the check below proves that the getter wrote the value
  // although it returned an error.
  LONG policy = -5;
  EXPECT_EQ(KX_E_CLASS_SETTING_WITH_SUBTYPES, edge_->get_ClassConnectivityPolicy(&policy));
  EXPECT_EQ(ulvoNECPAnyVertex, policy);
}

TEST_F(EdgeSource, SubtypeGroupResetsTheClassGroupAndReplacesItsOwn) {
  ASSERT_EQ(S_OK, edge_->put_ClassConnectivityGroup(5));
  ASSERT_EQ(S_OK, edge_->put_UsesSubtypes(VARIANT_TRUE));
  ASSERT_EQ(S_OK, edge_->put_SubtypeConnectivityGroup(7, 5));
  // The class group can be read only while the flag is off; with it on, the getter would refuse.
  ASSERT_EQ(S_OK, edge_->put_UsesSubtypes(VARIANT_FALSE));
  LONG group = 0;
  ASSERT_EQ(S_OK, edge_->get_ClassConnectivityGroup(&group));
  // The 5 set at the start is gone: storing a group for subtype 7 put the class group back to -1.
  EXPECT_EQ(-1, group);
  ASSERT_EQ(S_OK, edge_->put_UsesSubtypes(VARIANT_TRUE));
  // Subtype 7 already has group 5 from before the flag was switched off and on. The new value
  // replaces it, so the count stays at 1 instead of growing to 2.
  ASSERT_EQ(S_OK, edge_->put_SubtypeConnectivityGroup(7, 9));
  LONG count = 0;
  QueryAs<INetworkSourceEdit>(edge_.Get())->get_SubtypeGroupCount(&count);
  EXPECT_EQ(1, count);
  ASSERT_EQ(S_OK, edge_->get_SubtypeConnectivityGroup(7, &group));
  EXPECT_EQ(9, group);
}

TEST_F(EdgeSource, StoredSubtypeValuesStayReadableAfterSubtypesAreSwitchedOff) {
  UseTwoSubtypes();
  ASSERT_EQ(S_OK, edge_->put_UsesSubtypes(VARIANT_FALSE));
  LONG policy = -1;
  // The flag matters only for a subtype that is not found. Subtype 4 is stored and reads with
  // S_OK, while the rule table shows that unknown subtype 3 is refused in the same state.
  EXPECT_EQ(S_OK, edge_->get_SubtypeConnectivityPolicy(4, &policy));
  EXPECT_EQ(ulvoNECPAnyVertex, policy);
}

TEST_F(EdgeSource, ConnectivityTablesForTheBuild) {
  UseTwoSubtypes();
  ComPtr<INetworkSourceEdit> edit = QueryAs<INetworkSourceEdit>(edge_.Get());
  LONG subtype = 0, policy = 0;
  // The index is checked before the pointers. With two entries, index 2 is one past the end, and
  // the answer is E_INVALIDARG although both pointers are null. The valid index 0 further down
  // gets as far as E_POINTER.
  EXPECT_EQ(E_INVALIDARG, edit->QueryEdgeSubtypePolicy(2, nullptr, nullptr));
  EXPECT_EQ(E_INVALIDARG, edit->QueryEdgeSubtypePolicy(-1, &subtype, &policy));
  EXPECT_EQ(E_POINTER, edit->QueryEdgeSubtypePolicy(0, nullptr, &policy));
  // The first argument is a position in the table and not a subtype: position 1 holds subtype 2.
  ASSERT_EQ(S_OK, edit->QueryEdgeSubtypePolicy(1, &subtype, &policy));
  EXPECT_EQ(2, subtype);
  EXPECT_EQ(ulvoNECPEndVertex, policy);
  // An edge source has no junction policies, so even position 0 fails.
  EXPECT_EQ(E_FAIL, edit->QueryJunctionSubtypePolicy(0, &subtype, &policy));
  ComPtr<IIntegerList> groups;
  // The group comes back as a list, although an edge subtype holds a single group.
  ASSERT_EQ(S_OK, edit->QuerySubtypeGroup(0, &subtype, &groups));
  EXPECT_EQ(4, subtype);
  EXPECT_EQ(std::vector<LONG>{7}, Values(groups.Get()));
}

// A flag set with any non-zero value is stored as set and survives the stream.
TEST_F(EdgeSource, UsesSubtypesSetWithOneSurvivesAStreamRoundTrip) {
  // VARIANT_TRUE is -1, so 1 is a different non-zero value. It is stored as 1 and must read back
  // as VARIANT_TRUE after loading.
  ASSERT_EQ(S_OK, edge_->put_UsesSubtypes(1));
  EXPECT_EQ(L"UsesSubtypes=I2:1", Stored()[1]);
  ComPtr<IEdgeFeatureSource> copy = StreamRoundTrip<IEdgeFeatureSource>(edge_.Get());
  ASSERT_TRUE(copy);
  VARIANT_BOOL uses = VARIANT_FALSE;
  copy->get_UsesSubtypes(&uses);
  EXPECT_EQ(VARIANT_TRUE, uses);
  EXPECT_EQ(VARIANT_TRUE, Equal(edge_.Get(), copy.Get()));
}

TEST_F(EdgeSource, PropertySetOfAnotherVersionIsRefusedAndNothingChanges) {
  UseTwoSubtypes();
  // The flag in this set differs from the source's, so the set would change the source if it were
  // applied.
  ComPtr<IPropertySet> wrong = NewPropertySet({{L"Version", 2}, {L"UsesSubtypes", 0}});
  EXPECT_EQ(KX_E_PROPERTY_SET_VERSION, EdgeObject(edge_.Get())->ApplyConnectivityProperties(wrong.Get()));
  LONG count = 0;
  QueryAs<INetworkSourceEdit>(edge_.Get())->get_SubtypePolicyCount(&count);
  EXPECT_EQ(2, count);

  // With the accepted version the set replaces everything: the two subtypes and their groups
  // disappear and only subtype 9 remains. Its policy is kept although UsesSubtypes is 0, so the
  // flag does not decide what is stored.
  ComPtr<IPropertySet> one = NewPropertySet({{L"Version", 1},
                                             {L"UsesSubtypes", 0},
                                             {L"ClassConnectivity", 0},
                                             {L"SubtypeConnCount", 1},
                                             {L"ConnSubtype0", 9},
                                             {L"ConnPolicy0", 0},
                                             {L"DefaultGroup", 3},
                                             {L"GroupCount", 0}});
  ASSERT_EQ(S_OK, EdgeObject(edge_.Get())->ApplyConnectivityProperties(one.Get()));
  EXPECT_EQ(Stored(), (std::vector<std::wstring>{L"Version=I2:1", L"UsesSubtypes=I2:0", L"ClassConnectivity=I2:0",
                                                 L"SubtypeConnCount=I4:1", L"ConnSubtype0=I4:9", L"ConnPolicy0=I2:0",
                                                 L"DefaultGroup=I4:3", L"GroupCount=I4:0"}));
}

// A damaged stored set can promise more entries than it holds; it is refused, not walked.
TEST_F(EdgeSource, CountsBeyondTheSetsKeysAreRefused) {
  UseTwoSubtypes();
  // Each count is tried by itself with the largest LONG, in a set of only three keys.
  for (const wchar_t* count : {L"SubtypeConnCount", L"GroupCount"}) {
    ComPtr<IPropertySet> damaged = NewPropertySet({{L"Version", 1}, {L"UsesSubtypes", 0}, {count, 0x7FFFFFFF}});
    EXPECT_EQ(E_INVALIDARG, EdgeObject(edge_.Get())->ApplyConnectivityProperties(damaged.Get()));
  }
  LONG count = 0;
  // Still the two policies from UseTwoSubtypes, so the source was not emptied before the counts
  // were checked.
  QueryAs<INetworkSourceEdit>(edge_.Get())->get_SubtypePolicyCount(&count);
  EXPECT_EQ(2, count);
}

TEST_F(EdgeSource, StreamRoundTripKeepsEverythingInOrder) {
  ComPtr<INetworkSource> source = QueryAs<INetworkSource>(edge_.Get());
  source->put_Name(BString(L"Streets"));
  QueryAs<INetworkSourceEdit>(edge_.Get())->put_ID(3);
  QueryAs<INetworkSourceEdit>(edge_.Get())->put_ClassID(12);
  source->putref_Properties(NewPropertySet({{L"Owner", 5}}).Get());
  ComPtr<INetworkSourceDirections> directions = Make<INetworkSourceDirections>(CLSID_NetworkSourceDirections);
  directions->put_AdminAreaFieldName(BString(L"AREA"));
  ASSERT_EQ(S_OK, source->putref_NetworkSourceDirections(directions.Get()));
  edge_->put_FromElevationFieldName(BString(L"F_ELEV"));
  edge_->put_ToElevationFieldName(BString(L"T_ELEV"));
  UseTwoSubtypes();

  ComPtr<IEdgeFeatureSource> copy = StreamRoundTrip<IEdgeFeatureSource>(edge_.Get());
  ASSERT_TRUE(copy);
  EXPECT_EQ(VARIANT_TRUE, Equal(edge_.Get(), copy.Get()));
  // Equal does not look at the order of the tables, so only the byte comparison proves that the
  // order survived as well.
  EXPECT_EQ(Image(edge_.Get()), Image(copy.Get()));
  LONG subtype = 0, policy = 0;
  QueryAs<INetworkSourceEdit>(copy.Get())->QueryEdgeSubtypePolicy(0, &subtype, &policy);
  EXPECT_EQ(4, subtype);
  ComPtr<INetworkSourceDirections> copiedDirections;
  QueryAs<INetworkSource>(copy.Get())->get_NetworkSourceDirections(&copiedDirections);
  ASSERT_TRUE(copiedDirections);
  BString area;
  copiedDirections->get_AdminAreaFieldName(&area);
  EXPECT_EQ(L"AREA", std::wstring(area.View()));
}

TEST_F(EdgeSource, StreamOfANewerVersionIsRefusedAndTheSourceKeepsItsValues) {
  edge_->put_FromElevationFieldName(BString(L"F"));
  // Only an elevation name is set before this image is taken. The base part has to keep its
  // defaults, because the offset used below is measured on an untouched plain source.
  std::string image = Image(edge_.Get());
  ComPtr<IEdgeFeatureSource> other = Make<IEdgeFeatureSource>(CLSID_EdgeFeatureSource);
  QueryAs<INetworkSource>(other.Get())->put_Name(BString(L"Kept"));
  // The edge's own version follows the base part, whose image is the plain source's.
  const std::string baseImage = Image(Make<INetworkSource>(CLSID_NetworkSource).Get());
  // The version is a 16-bit little-endian number, so changing its low byte from 1 to 2 makes it
  // version 2.
  image[baseImage.size()] = 2;
  EXPECT_EQ(E_FAIL, LoadFromImage(other.Get(), image));
  // The base part, name included, comes before the edge's version in the image. The old name
  // survives only if nothing is taken over until that version has been accepted.
  EXPECT_EQ(L"Kept", NameOf(other.Get()));
}

TEST_F(EdgeSource, EmptyElevationNamesWriteZeroFlagsAndNoElements) {
  const std::string baseImage = Image(Make<INetworkSource>(CLSID_NetworkSource).Get());
  const std::string image = Image(edge_.Get());
  // version 1, no directions, no from name, no to name, then the property set.
  const std::string expected(
      "\x01\x00"
      "\x00\x00\x00\x00"
      "\x00\x00\x00\x00"
      "\x00\x00\x00\x00",
      14);
  // The 14 bytes are a 2-byte version and three 4-byte zeros. The expected string is built with
  // its length because a zero byte would otherwise end it early.
  EXPECT_EQ(expected, image.substr(baseImage.size(), 14));
  const std::wstring xml = XmlText(edge_.Get());
  // Both field names end in this text, so one search covers the from and the to element.
  EXPECT_EQ(std::wstring::npos, xml.find(L"ElevationFieldName"));
  EXPECT_NE(std::wstring::npos, xml.find(L"Connectivity"));
}

TEST_F(EdgeSource, XmlRoundTripKeepsTheSettings) {
  QueryAs<INetworkSource>(edge_.Get())->put_Name(BString(L"Streets"));
  edge_->put_FromElevationFieldName(BString(L"F_ELEV"));
  edge_->put_ToElevationFieldName(BString(L"T_ELEV"));
  UseTwoSubtypes();
  ComPtr<IEdgeFeatureSource> copy = XmlRoundTrip<IEdgeFeatureSource>(edge_.Get());
  ASSERT_TRUE(copy);
  EXPECT_EQ(VARIANT_TRUE, Equal(edge_.Get(), copy.Get()));
  // Shows that the document keeps the order of the tables, which Equal alone would not reveal.
  EXPECT_EQ(Image(edge_.Get()), Image(copy.Get()));
}

TEST_F(EdgeSource, XmlWithoutConnectivityIsRefusedAndNothingChanges) {
  ComPtr<INetworkSource> plain = Make<INetworkSource>(CLSID_NetworkSource);
  plain->put_Name(BString(L"Other"));
  // Gives the plain source the element type of an edge.
  plain->put_ElementType(ulvoNETEdge);
  ComPtr<IXMLSerializeData> writer;
  ASSERT_EQ(S_OK, XmlCreateWriter(L"Source", &writer));
  ASSERT_EQ(S_OK, QueryAs<IXMLSerialize>(plain.Get())->Serialize(writer.Get()));
  BString xml;
  ASSERT_EQ(S_OK, XmlWriterToText(writer.Get(), &xml));
  ComPtr<IXMLSerializeData> reader;
  ASSERT_EQ(S_OK, XmlCreateReader(xml, &reader));
  // The document carries the name Other, so finding Kept afterwards shows that the refused
  // document left the name alone.
  QueryAs<INetworkSource>(edge_.Get())->put_Name(BString(L"Kept"));
  EXPECT_EQ(E_FAIL, QueryAs<IXMLSerialize>(edge_.Get())->Deserialize(reader.Get()));
  EXPECT_EQ(L"Kept", NameOf(edge_.Get()));
}

TEST_F(EdgeSource, SourcesDifferingOnlyInTheOrderOfTheirTablesAreEqual) {
  UseTwoSubtypes();
  ComPtr<IEdgeFeatureSource> other = Make<IEdgeFeatureSource>(CLSID_EdgeFeatureSource);
  other->put_UsesSubtypes(VARIANT_TRUE);
  // The same entries as in UseTwoSubtypes, added with 2 before 4.
  other->put_SubtypeConnectivityPolicy(2, ulvoNECPEndVertex);
  other->put_SubtypeConnectivityPolicy(4, ulvoNECPAnyVertex);
  other->put_SubtypeConnectivityGroup(2, 8);
  other->put_SubtypeConnectivityGroup(4, 7);
  EXPECT_EQ(VARIANT_TRUE, Equal(edge_.Get(), other.Get()));
  // One group changes from 7 to 6, which is enough to make the sources unequal.
  other->put_SubtypeConnectivityGroup(4, 6);
  HRESULT hr = S_OK;
  EXPECT_EQ(VARIANT_FALSE, Equal(edge_.Get(), other.Get(), &hr));
  // S_FALSE is a success code, so a FAILED check does not catch an unequal answer.
  EXPECT_EQ(S_FALSE, hr);
}

// Assign makes this source a copy of the other: its tables are replaced, not merged.
TEST_F(EdgeSource, AssignReplacesTheTables) {
  UseTwoSubtypes();
  ComPtr<IEdgeFeatureSource> other = Make<IEdgeFeatureSource>(CLSID_EdgeFeatureSource);
  other->put_UsesSubtypes(VARIANT_TRUE);
  // The other source has a policy for subtype 9 and no groups. If Assign merged, subtypes 4 and 2
  // would still be in this source's image.
  other->put_SubtypeConnectivityPolicy(9, ulvoNECPAnyVertex);
  ASSERT_EQ(S_OK, QueryAs<IClone>(edge_.Get())->Assign(QueryAs<IClone>(other.Get()).Get()));
  EXPECT_EQ(VARIANT_TRUE, Equal(edge_.Get(), other.Get()));
  EXPECT_EQ(Image(other.Get()), Image(edge_.Get()));
}

TEST_F(EdgeSource, AssignThatFailsPartWayLeavesTheSourceAsItWas) {
  ComPtr<IEdgeFeatureSource> other = Make<IEdgeFeatureSource>(CLSID_EdgeFeatureSource);
  other->put_FromElevationFieldName(BString(L"F"));
  other->put_UsesSubtypes(VARIANT_TRUE);
  other->put_SubtypeConnectivityPolicy(9, ulvoNECPAnyVertex);
  // The group entry is needed for the failure to happen: without one there would be no group list
  // to create.
  other->put_SubtypeConnectivityGroup(9, 4);
  edge_->put_ClassConnectivityGroup(3);
  // Taken after the class group is set to 3, so the comparison at the end notices if the other's
  // field name, flag or tables came across in part.
  const std::string before = Image(edge_.Get());
  // Reading the other's group table needs an integer list, which cannot be made.
  classmap::InjectCreateFailure(CLSID_IntegerList, E_OUTOFMEMORY);
  const HRESULT hr = QueryAs<IClone>(edge_.Get())->Assign(QueryAs<IClone>(other.Get()).Get());
  // Lifted before anything else runs, so the chosen failure does not reach the image below or
  // later tests.
  classmap::ClearCreateFailures();
  EXPECT_EQ(E_OUTOFMEMORY, hr);
  EXPECT_EQ(before, Image(edge_.Get()));
}

// A junction source can be cloned too, but its kind does not match, which gives E_INVALIDARG. A
// null source gives E_POINTER instead.
TEST_F(EdgeSource, AssignRefusesOtherKindsOfSource) {
  ComPtr<IClone> junction = Make<IClone>(CLSID_JunctionFeatureSource);
  EXPECT_EQ(E_INVALIDARG, QueryAs<IClone>(edge_.Get())->Assign(junction.Get()));
  EXPECT_EQ(E_POINTER, QueryAs<IClone>(edge_.Get())->Assign(nullptr));
}

// A clone carries what is stored, also the tables that the current flag hides.
TEST_F(EdgeSource, CloneEqualsItsOriginalAlsoWithHiddenTables) {
  UseTwoSubtypes();
  ASSERT_EQ(S_OK, edge_->put_UsesSubtypes(VARIANT_FALSE));
  // The class group can be set only with the flag off. The source now holds a class group of 12
  // together with both subtype tables, and the clone has to carry all of it.
  ASSERT_EQ(S_OK, edge_->put_ClassConnectivityGroup(12));
  QueryAs<INetworkSourceEdit>(edge_.Get())->put_ID(4);
  ComPtr<IEdgeFeatureSource> copy = CloneOf<IEdgeFeatureSource>(edge_.Get());
  ASSERT_TRUE(copy);
  EXPECT_EQ(VARIANT_TRUE, Equal(edge_.Get(), copy.Get()));
  EXPECT_EQ(Image(edge_.Get()), Image(copy.Get()));
  LONG state = 0;
  QueryAs<ISchemaItemState>(copy.Get())->get_State(&state);
  // The clone reports the added state.
  EXPECT_EQ(kSchemaItemAdded, state);
}

TEST_F(EdgeSource, DescribesItsElevationFieldsAndHandsTheRestToTheBase) {
  edge_->put_FromElevationFieldName(BString(L"F_ELEV"));
  ComPtr<IGPDescribe> describe = QueryAs<IGPDescribe>(edge_.Get());
  Variant value;
  // The capitals are deliberate: property names are matched without regard to case.
  ASSERT_EQ(S_OK, describe->Describe(BString(L"FROMELEVATIONFIELDNAME"), &value));
  EXPECT_EQ(L"BSTR:F_ELEV", ValueText(value.Get()));
  // The base answers this one, yet the text still names the edge kind.
  ASSERT_EQ(S_OK, describe->Describe(BString(L"SourceType"), &value));
  EXPECT_EQ(L"BSTR:EdgeFeature", ValueText(value.Get()));
  ASSERT_EQ(S_OK, describe->Describe(BString(L"ElementType"), &value));
  EXPECT_EQ(L"BSTR:Edge", ValueText(value.Get()));
}

}  // namespace
}  // namespace kalvex::sourcetest
