// Junction feature source: group lists and policies, their property set, stream and XML forms,
// copy and comparison.
#include <functional>

#include "tests/definition/source_test_support.h"

namespace kalvex::sourcetest {
namespace {

// Gives each test a fresh junction source and the helpers that read its state back as plain
// vectors. A test changes the source through IJunctionFeatureSource, then checks the property set,
// the stream image, an XML copy, a clone or the tables of INetworkSourceEdit. The uses-subtypes
// switch governs the order of calls: class settings are refused while it is on and subtype
// settings while it is off, so it has to be set first.
class JunctionSource : public ::testing::Test {
 protected:
  void SetUp() override {
    junction_ = Make<IJunctionFeatureSource>(CLSID_JunctionFeatureSource);
    ASSERT_TRUE(junction_);
  }
  // Turns the property set into "name=type:value" strings. The result is compared as a vector, so
  // the order of the keys counts as well as their values.
  std::vector<std::wstring> Stored() {
    ComPtr<IPropertySet> set;
    EXPECT_EQ(S_OK, JunctionObject(junction_.Get())->GetConnectivityProperties(&set));
    return Entries(set.Get());
  }
  // Works only in subtype mode and for a subtype that has a list; otherwise the getter answers an
  // error and the EXPECT reports it.
  std::vector<LONG> SubtypeGroups(LONG subtype) {
    ComPtr<IIntegerList> list;
    EXPECT_EQ(S_OK, junction_->get_SubtypeConnectivityGroups(subtype, &list));
    return Values(list.Get());
  }
  // Lists for subtypes 3 and 9 (in that order) and a policy for 3.
  void UseTwoSubtypes() {
    // The switch must come first, because the subtype setters below answer
    // KX_E_SUBTYPE_SETTING_WITHOUT_SUBTYPES while it is off. A failing ASSERT leaves this helper
    // only; the calling test carries on.
    ASSERT_EQ(S_OK, junction_->put_UsesSubtypes(VARIANT_TRUE));
    ASSERT_EQ(S_OK, junction_->put_SubtypeConnectivityPolicy(3, ulvoNJCPOverride));
    ASSERT_EQ(S_OK, junction_->AddSubtypeConnectivityGroup(3, 5));
    ASSERT_EQ(S_OK, junction_->AddSubtypeConnectivityGroup(3, 6));
    ASSERT_EQ(S_OK, junction_->AddSubtypeConnectivityGroup(9, 1));
  }
  ComPtr<IJunctionFeatureSource> junction_;
};

TEST_F(JunctionSource, NewSourceStoresOnlyTheDefaults) {
  // Empty lists still write their count as 0, which is why three counts appear without any
  // numbered key behind them.
  EXPECT_EQ(Stored(),
            (std::vector<std::wstring>{L"Version=I2:1", L"UsesSubtypes=I2:0", L"ClassConnectivity=I2:0",
                                       L"SubtypeConnCount=I4:0", L"ClassGroupsCount=I4:0", L"SubtypeGroupCount=I4:0"}));
}

TEST_F(JunctionSource, GroupListsAreStoredListByList) {
  UseTwoSubtypes();
  // Policies and group lists are numbered separately, and the number in a key is a position, not a
  // subtype. Subtype 9 has groups but no policy, so there is one ConnSubtype entry against two
  // SubtypeGroup entries, and Subtype1GroupName0 holds the group 1 of subtype 9. VARIANT_TRUE is
  // stored as 1, not as -1.
  EXPECT_EQ(Stored(), (std::vector<std::wstring>{
                          L"Version=I2:1", L"UsesSubtypes=I2:1", L"ClassConnectivity=I2:0", L"SubtypeConnCount=I4:1",
                          L"ConnSubtype0=I4:3", L"ConnPolicy0=I2:1", L"ClassGroupsCount=I4:0",
                          L"SubtypeGroupCount=I4:2", L"SubtypeGroup0=I4:3", L"Subtype0GroupsCount=I4:2",
                          L"Subtype0GroupName0=I4:5", L"Subtype0GroupName1=I4:6", L"SubtypeGroup1=I4:9",
                          L"Subtype1GroupsCount=I4:1", L"Subtype1GroupName0=I4:1"}));
}

TEST_F(JunctionSource, ClassGroupsAreStoredInOrder) {
  ASSERT_EQ(S_OK, junction_->AddClassConnectivityGroup(4));
  ASSERT_EQ(S_OK, junction_->AddClassConnectivityGroup(2));
  const auto stored = Stored();
  // The six default entries plus two group names. The names sit right behind their count, so
  // SubtypeGroupCount moves from index 5 to index 7. The order is that of adding, 4 before 2, and
  // is not sorted.
  ASSERT_EQ(8u, stored.size());
  EXPECT_EQ(L"ClassGroupsCount=I4:2", stored[4]);
  EXPECT_EQ(L"ClassGroupName0=I4:4", stored[5]);
  EXPECT_EQ(L"ClassGroupName1=I4:2", stored[6]);
}

TEST_F(JunctionSource, DescribedPoliciesAreReadable) {
  UseTwoSubtypes();
  Variant v;
  ASSERT_EQ(S_OK, QueryAs<IGPDescribe>(junction_.Get())->Describe(BString(L"ConnectivityPolicies"), &v));
  // The answer is a property set handed over as an object inside the variant, so it has to be
  // queried for IPropertySet before its entries can be listed.
  ASSERT_EQ(VT_UNKNOWN, v.Type());
  const auto entries = Entries(QueryAs<IPropertySet>(v.Get().punkVal).Get());
  // Guards the indexing below, which goes up to entry 5. The positions match the stored set:
  // ConnSubtype0 is entry 4 and ConnPolicy0 entry 5, but here the switch is a BOOL and the
  // policies are words.
  ASSERT_GE(entries.size(), 6u);
  EXPECT_EQ(L"UsesSubtypes=BOOL:true", entries[1]);
  EXPECT_EQ(L"ClassConnectivity=BSTR:Honor", entries[2]);
  EXPECT_EQ(L"ConnPolicy0=BSTR:Override", entries[5]);
}

// One row of the table below: the mode to set, the call to make and the code it must answer. The
// name labels a failure and also supplies the generated test name.
struct RuleCase {
  const char* name;
  bool usesSubtypes;
  // Takes the source as a raw pointer, so the lambdas need no capture and the fixture keeps
  // ownership.
  std::function<HRESULT(IJunctionFeatureSource*)> call;
  HRESULT expected;
};

// Every row runs as a test of its own with a new source from SetUp, so groups added by one row
// cannot turn another row's call into a duplicate.
class JunctionRules : public JunctionSource, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(JunctionRules, AnswerAsDocumented) {
  const RuleCase& c = GetParam();
  // The mode is set before the call because the same call answers differently in the two modes:
  // reading groups of subtype 7 gives KX_E_SUBTYPE_UNKNOWN with subtypes and
  // KX_E_SUBTYPE_SETTING_WITHOUT_SUBTYPES without.
  ASSERT_EQ(S_OK, junction_->put_UsesSubtypes(c.usesSubtypes ? VARIANT_TRUE : VARIANT_FALSE));
  EXPECT_EQ(c.expected, c.call(junction_.Get())) << c.name;
}

// Gives the policy getters in the table somewhere to write. Its content is not looked at, as those
// rows compare the result code alone. Being global, it can be used from lambdas without a capture.
LONG g_value;
INSTANTIATE_TEST_SUITE_P(
    Cases, JunctionRules,
    ::testing::Values(
        RuleCase{"class group 1000", false, [](auto* s) { return s->AddClassConnectivityGroup(1000); }, S_OK},
        RuleCase{"class group 1001", false, [](auto* s) { return s->AddClassConnectivityGroup(1001); },
                 KX_E_CONNECTIVITY_GROUP_INVALID},
        RuleCase{"class group 0", false, [](auto* s) { return s->AddClassConnectivityGroup(0); },
                 KX_E_CONNECTIVITY_GROUP_INVALID},
        RuleCase{"class group twice", false,
                 [](auto* s) {
                   // The first call puts 5 into the list and its result is ignored; the row is
                   // about the second, which answers S_FALSE for a class group already held.
                   s->AddClassConnectivityGroup(5);
                   return s->AddClassConnectivityGroup(5);
                 },
                 S_FALSE},
        RuleCase{"class group with subtypes", true, [](auto* s) { return s->AddClassConnectivityGroup(5); },
                 KX_E_CLASS_SETTING_WITH_SUBTYPES},
        RuleCase{"subtypes are tested before the range", true, [](auto* s) { return s->AddClassConnectivityGroup(0); },
                 KX_E_CLASS_SETTING_WITH_SUBTYPES},
        RuleCase{"class groups read with subtypes", true,
                 [](auto* s) {
                   // The row expects an error and does not look at the list, so a plain pointer is
                   // enough.
                   IIntegerList* list = nullptr;
                   return s->get_ClassConnectivityGroups(&list);
                 },
                 KX_E_CLASS_SETTING_WITH_SUBTYPES},
        RuleCase{"clearing class groups with subtypes", true, [](auto* s) { return s->ClearClassConnectivityGroups(); },
                 S_OK},
        RuleCase{"class policy with subtypes", true, [](auto* s) { return s->put_ClassConnectivityPolicy(1); },
                 KX_E_CLASS_SETTING_WITH_SUBTYPES},
        RuleCase{"class policy read with subtypes", true,
                 [](auto* s) { return s->get_ClassConnectivityPolicy(&g_value); }, KX_E_CLASS_SETTING_WITH_SUBTYPES},
        RuleCase{"subtype group without subtypes", false, [](auto* s) { return s->AddSubtypeConnectivityGroup(7, 5); },
                 KX_E_SUBTYPE_SETTING_WITHOUT_SUBTYPES},
        RuleCase{"subtype group out of range", true, [](auto* s) { return s->AddSubtypeConnectivityGroup(7, 1001); },
                 KX_E_CONNECTIVITY_GROUP_INVALID},
        RuleCase{"subtype group twice", true,
                 [](auto* s) {
                   // A repeated subtype group answers S_OK, not the S_FALSE of a repeated class
                   // group. Callers cannot learn from the code whether the group was new.
                   s->AddSubtypeConnectivityGroup(7, 5);
                   return s->AddSubtypeConnectivityGroup(7, 5);
                 },
                 S_OK},
        RuleCase{"clearing an unknown subtype", true, [](auto* s) { return s->ClearSubtypeConnectivityGroups(7); },
                 KX_E_SUBTYPE_UNKNOWN},
        RuleCase{"clearing without subtypes", false, [](auto* s) { return s->ClearSubtypeConnectivityGroups(7); },
                 KX_E_SUBTYPE_SETTING_WITHOUT_SUBTYPES},
        RuleCase{"unknown subtype groups with subtypes", true,
                 [](auto* s) {
                   // Subtype 7 has no list here, and asking for it does not create one: the getter
                   // reports it as unknown.
                   IIntegerList* list = nullptr;
                   return s->get_SubtypeConnectivityGroups(7, &list);
                 },
                 KX_E_SUBTYPE_UNKNOWN},
        RuleCase{"unknown subtype groups without subtypes", false,
                 [](auto* s) {
                   // The subtype is just as unknown as in the row before, but the mode is tested
                   // first, so the answer names the mode.
                   IIntegerList* list = nullptr;
                   return s->get_SubtypeConnectivityGroups(7, &list);
                 },
                 KX_E_SUBTYPE_SETTING_WITHOUT_SUBTYPES},
        RuleCase{"subtype policy without subtypes", false,
                 [](auto* s) { return s->put_SubtypeConnectivityPolicy(7, 1); }, KX_E_SUBTYPE_SETTING_WITHOUT_SUBTYPES},
        RuleCase{"unknown subtype policy with subtypes", true,
                 [](auto* s) { return s->get_SubtypeConnectivityPolicy(7, &g_value); }, KX_E_SUBTYPE_UNKNOWN},
        RuleCase{"unknown subtype policy without subtypes", false,
                 [](auto* s) { return s->get_SubtypeConnectivityPolicy(7, &g_value); },
                 KX_E_SUBTYPE_SETTING_WITHOUT_SUBTYPES}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in these names and requires them
      // to be unique. "class group 1000" becomes "class_group_1000"; two rows whose names differ
      // only in spaces or punctuation would clash.
      std::string n = info.param.name;
      // The cast matters because isalnum is undefined for a negative char.
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST_F(JunctionSource, AddingASubtypeGroupEmptiesTheClassGroups) {
  ASSERT_EQ(S_OK, junction_->AddClassConnectivityGroup(4));
  // Turning the switch on is allowed while class groups exist. They can no longer be read in this
  // mode, so the test has to switch back further down to look at them.
  ASSERT_EQ(S_OK, junction_->put_UsesSubtypes(VARIANT_TRUE));
  ASSERT_EQ(S_OK, junction_->AddSubtypeConnectivityGroup(7, 5));
  // The same group once more: S_OK again, but the list must still hold a single 5.
  ASSERT_EQ(S_OK, junction_->AddSubtypeConnectivityGroup(7, 5));
  EXPECT_EQ(std::vector<LONG>{5}, SubtypeGroups(7));
  ASSERT_EQ(S_OK, junction_->put_UsesSubtypes(VARIANT_FALSE));
  ComPtr<IIntegerList> classGroups;
  ASSERT_EQ(S_OK, junction_->get_ClassConnectivityGroups(&classGroups));
  // Group 4 is gone although the source is back in class mode, so switching back and forth around
  // a subtype group does not restore the class groups.
  EXPECT_TRUE(Values(classGroups.Get()).empty());
}

TEST_F(JunctionSource, ClearedListStaysAndIsHandedOutEmpty) {
  UseTwoSubtypes();
  // Clearing empties the list of subtype 3 but keeps its slot. The count therefore stays 2, and
  // subtype 9 keeps position 1.
  ASSERT_EQ(S_OK, junction_->ClearSubtypeConnectivityGroups(3));
  ComPtr<INetworkSourceEdit> edit = QueryAs<INetworkSourceEdit>(junction_.Get());
  LONG count = 0;
  edit->get_SubtypeGroupCount(&count);
  EXPECT_EQ(2, count);
  LONG subtype = 0;
  ComPtr<IIntegerList> groups;
  ASSERT_EQ(S_OK, edit->QuerySubtypeGroup(0, &subtype, &groups));
  EXPECT_EQ(3, subtype);
  EXPECT_TRUE(Values(groups.Get()).empty());
}

TEST_F(JunctionSource, ConnectivityTablesForTheBuild) {
  UseTwoSubtypes();
  ComPtr<INetworkSourceEdit> edit = QueryAs<INetworkSourceEdit>(junction_.Get());
  LONG subtype = 0, policy = 0;
  // A junction source has no edge policies, so the edge query fails whatever the index, even
  // though policy 0 exists for junctions.
  EXPECT_EQ(E_FAIL, edit->QueryEdgeSubtypePolicy(0, &subtype, &policy));
  // UseTwoSubtypes sets one policy, so index 1 is already past the end. The group table has two
  // lists, which makes 2 its first bad index.
  EXPECT_EQ(E_INVALIDARG, edit->QueryJunctionSubtypePolicy(1, nullptr, nullptr));
  ASSERT_EQ(S_OK, edit->QueryJunctionSubtypePolicy(0, &subtype, &policy));
  EXPECT_EQ(3, subtype);
  EXPECT_EQ(ulvoNJCPOverride, policy);
  ComPtr<IIntegerList> groups;
  ASSERT_EQ(S_OK, edit->QuerySubtypeGroup(0, &subtype, &groups));
  EXPECT_EQ((std::vector<LONG>{5, 6}), Values(groups.Get()));
  EXPECT_EQ(E_INVALIDARG, edit->QuerySubtypeGroup(2, &subtype, &groups));
}

TEST_F(JunctionSource, UsesSubtypesSetWithOneSurvivesAStreamRoundTrip) {
  // 1 is true but is not VARIANT_TRUE, which is -1. It must be taken as true, stored as 1 and come
  // back from the stream as a proper VARIANT_TRUE; a comparison with VARIANT_TRUE on the way would
  // lose the setting.
  ASSERT_EQ(S_OK, junction_->put_UsesSubtypes(1));
  EXPECT_EQ(L"UsesSubtypes=I2:1", Stored()[1]);
  ComPtr<IJunctionFeatureSource> copy = StreamRoundTrip<IJunctionFeatureSource>(junction_.Get());
  ASSERT_TRUE(copy);
  VARIANT_BOOL uses = VARIANT_FALSE;
  copy->get_UsesSubtypes(&uses);
  EXPECT_EQ(VARIANT_TRUE, uses);
}

TEST_F(JunctionSource, PropertySetOfAnotherVersionIsRefusedAndVersionOneReplacesEveryList) {
  UseTwoSubtypes();
  // The version is the reason for the refusal, and the lists must be untouched afterwards: subtype
  // 3 still has 5 and 6.
  ComPtr<IPropertySet> wrong = NewPropertySet({{L"Version", 2}, {L"UsesSubtypes", 0}});
  EXPECT_EQ(KX_E_PROPERTY_SET_VERSION, JunctionObject(junction_.Get())->ApplyConnectivityProperties(wrong.Get()));
  EXPECT_EQ((std::vector<LONG>{5, 6}), SubtypeGroups(3));
  // Describes a source in class mode with the single group 8. Since the source held two subtype
  // lists and a policy, the result also shows that applying a set drops what the set does not
  // contain.
  ComPtr<IPropertySet> one = NewPropertySet({{L"Version", 1},
                                             {L"UsesSubtypes", 0},
                                             {L"ClassConnectivity", 1},
                                             {L"SubtypeConnCount", 0},
                                             {L"ClassGroupsCount", 1},
                                             {L"ClassGroupName0", 8},
                                             {L"SubtypeGroupCount", 0}});
  ASSERT_EQ(S_OK, JunctionObject(junction_.Get())->ApplyConnectivityProperties(one.Get()));
  EXPECT_EQ(Stored(), (std::vector<std::wstring>{L"Version=I2:1", L"UsesSubtypes=I2:0", L"ClassConnectivity=I2:1",
                                                 L"SubtypeConnCount=I4:0", L"ClassGroupsCount=I4:1",
                                                 L"ClassGroupName0=I4:8", L"SubtypeGroupCount=I4:0"}));
}

// A damaged stored set can promise more entries than it holds; it is refused, not walked.
TEST_F(JunctionSource, CountsBeyondTheSetsKeysAreRefused) {
  UseTwoSubtypes();
  // Each round puts the largest signed 32-bit number into one count of a set that has just three
  // keys.
  for (const wchar_t* count : {L"SubtypeConnCount", L"ClassGroupsCount", L"SubtypeGroupCount"}) {
    ComPtr<IPropertySet> damaged = NewPropertySet({{L"Version", 1}, {L"UsesSubtypes", 0}, {count, 0x7FFFFFFF}});
    EXPECT_EQ(E_INVALIDARG, JunctionObject(junction_.Get())->ApplyConnectivityProperties(damaged.Get()));
  }
  // Here the outer count is true, one list, and the inner one is not: 99999 groups are promised by
  // a set of five keys. The limit has to hold for the nested count too.
  ComPtr<IPropertySet> list = NewPropertySet(
      {{L"Version", 1}, {L"UsesSubtypes", 0}, {L"SubtypeGroupCount", 1}, {L"SubtypeGroup0", 3}, {L"Subtype0GroupsCount", 99999}});
  EXPECT_EQ(E_INVALIDARG, JunctionObject(junction_.Get())->ApplyConnectivityProperties(list.Get()));
  // After four refused sets the lists are still those of UseTwoSubtypes, so a refusal leaves
  // nothing half applied.
  EXPECT_EQ((std::vector<LONG>{5, 6}), SubtypeGroups(3));
}

TEST_F(JunctionSource, StreamRoundTripKeepsListsDirectionsAndElevation) {
  QueryAs<INetworkSource>(junction_.Get())->put_Name(BString(L"Stops"));
  junction_->put_ElevationFieldName(BString(L"Z"));
  ComPtr<INetworkSourceDirections> directions = Make<INetworkSourceDirections>(CLSID_NetworkSourceDirections);
  ASSERT_EQ(S_OK, QueryAs<INetworkSource>(junction_.Get())->putref_NetworkSourceDirections(directions.Get()));
  UseTwoSubtypes();
  ComPtr<IJunctionFeatureSource> copy = StreamRoundTrip<IJunctionFeatureSource>(junction_.Get());
  ASSERT_TRUE(copy);
  EXPECT_EQ(VARIANT_TRUE, Equal(junction_.Get(), copy.Get()));
  // Stricter than the Equal above it, which takes groups as sets and ignores case in the elevation
  // name. Comparing the bytes also catches a changed order or spelling.
  EXPECT_EQ(Image(junction_.Get()), Image(copy.Get()));
}

TEST_F(JunctionSource, EmptyElevationNameWritesAZeroFlag) {
  // The junction source writes the base source's part first, so the length of a bare source's
  // image is the offset where its own part begins. This works because both objects are new and
  // unnamed.
  const std::string baseImage = Image(Make<INetworkSource>(CLSID_NetworkSource).Get());
  // The length 10 has to be given: without it the string would end at the first zero byte, one
  // character in.
  const std::string expected(
      "\x01\x00"
      "\x00\x00\x00\x00"
      "\x00\x00\x00\x00",
      10);
  EXPECT_EQ(expected, Image(junction_.Get()).substr(baseImage.size(), 10));
}

TEST_F(JunctionSource, XmlRoundTripKeepsTheSettings) {
  QueryAs<INetworkSource>(junction_.Get())->put_Name(BString(L"Stops"));
  junction_->put_ElevationFieldName(BString(L"Z"));
  UseTwoSubtypes();
  ComPtr<IJunctionFeatureSource> copy = XmlRoundTrip<IJunctionFeatureSource>(junction_.Get());
  ASSERT_TRUE(copy);
  // The XML copy is checked through its stream image, so any setting the XML form loses shows up
  // as differing bytes.
  EXPECT_EQ(Image(junction_.Get()), Image(copy.Get()));
}

// Assign makes a copy: the class groups are replaced, never appended to the ones held.
TEST_F(JunctionSource, AssignTwiceLeavesNoDuplicateClassGroups) {
  ComPtr<IJunctionFeatureSource> other = Make<IJunctionFeatureSource>(CLSID_JunctionFeatureSource);
  other->AddClassConnectivityGroup(2);
  other->AddClassConnectivityGroup(3);
  ComPtr<IClone> mine = QueryAs<IClone>(junction_.Get());
  ASSERT_EQ(S_OK, mine->Assign(QueryAs<IClone>(other.Get()).Get()));
  // The second call is the real check. Appending would leave 2, 3, 2, 3 here instead of 2, 3.
  ASSERT_EQ(S_OK, mine->Assign(QueryAs<IClone>(other.Get()).Get()));
  ComPtr<IIntegerList> groups;
  ASSERT_EQ(S_OK, junction_->get_ClassConnectivityGroups(&groups));
  EXPECT_EQ((std::vector<LONG>{2, 3}), Values(groups.Get()));
  EXPECT_EQ(Image(other.Get()), Image(junction_.Get()));
}

TEST_F(JunctionSource, AssignThatFailsPartWayLeavesTheSourceAsItWas) {
  ComPtr<IJunctionFeatureSource> other = Make<IJunctionFeatureSource>(CLSID_JunctionFeatureSource);
  other->put_ElevationFieldName(BString(L"Z"));
  other->AddClassConnectivityGroup(2);
  // Gives the target something of its own to lose, different from the group 2 of the other source.
  junction_->AddClassConnectivityGroup(7);
  const std::string before = Image(junction_.Get());
  // Makes the creation of an integer list fail, which stops Assign while it copies the groups. The
  // image was taken before this point.
  classmap::InjectCreateFailure(CLSID_IntegerList, E_OUTOFMEMORY);
  const HRESULT hr = QueryAs<IClone>(junction_.Get())->Assign(QueryAs<IClone>(other.Get()).Get());
  // The failure is registered with the class map, not with one object, so it is lifted before
  // anything else runs; left in place it would reach into later tests.
  classmap::ClearCreateFailures();
  EXPECT_EQ(E_OUTOFMEMORY, hr);
  // Neither the elevation name "Z" nor group 2 may have arrived, and group 7 must still be there.
  EXPECT_EQ(before, Image(junction_.Get()));
}

// Group contents take part in the comparison, as sets.
TEST_F(JunctionSource, EqualityComparesGroupMembership) {
  junction_->AddClassConnectivityGroup(2);
  junction_->AddClassConnectivityGroup(3);
  ComPtr<IJunctionFeatureSource> other = Make<IJunctionFeatureSource>(CLSID_JunctionFeatureSource);
  // The same groups in the opposite order, which must not matter. The extra group 4 further down
  // does.
  other->AddClassConnectivityGroup(3);
  other->AddClassConnectivityGroup(2);
  EXPECT_EQ(VARIANT_TRUE, Equal(junction_.Get(), other.Get()));
  other->AddClassConnectivityGroup(4);
  EXPECT_EQ(VARIANT_FALSE, Equal(junction_.Get(), other.Get()));

  // Moves the source to subtype mode, and its first subtype group empties the class groups, so the
  // rest of the test compares subtype lists.
  UseTwoSubtypes();
  ComPtr<IJunctionFeatureSource> copy = CloneOf<IJunctionFeatureSource>(junction_.Get());
  EXPECT_EQ(VARIANT_TRUE, Equal(junction_.Get(), copy.Get()));
  // Subtype 9 goes from {1} to {1, 2} in the copy alone. The clone must own its lists for the two
  // to differ afterwards.
  copy->AddSubtypeConnectivityGroup(9, 2);
  EXPECT_EQ(VARIANT_FALSE, Equal(junction_.Get(), copy.Get()));
}

TEST_F(JunctionSource, EqualityAndCloneOfTheElevationAndDirections) {
  junction_->put_ElevationFieldName(BString(L"Elev"));
  ComPtr<INetworkSourceDirections> directions = Make<INetworkSourceDirections>(CLSID_NetworkSourceDirections);
  QueryAs<INetworkSource>(junction_.Get())->putref_NetworkSourceDirections(directions.Get());
  ComPtr<IJunctionFeatureSource> copy = CloneOf<IJunctionFeatureSource>(junction_.Get());
  ASSERT_TRUE(copy);
  ComPtr<INetworkSourceDirections> copied;
  QueryAs<INetworkSource>(copy.Get())->get_NetworkSourceDirections(&copied);
  ASSERT_TRUE(copied);
  // The clone gets a directions object of its own rather than a shared one, so changing one
  // source's directions cannot change the other's.
  EXPECT_NE(directions.Get(), copied.Get());
  copy->put_ElevationFieldName(BString(L"ELEV"));
  EXPECT_EQ(VARIANT_TRUE, Equal(junction_.Get(), copy.Get()));
  // Directions on one side and none on the other make the sources unequal, even though the rest
  // still matches.
  QueryAs<INetworkSource>(copy.Get())->putref_NetworkSourceDirections(nullptr);
  EXPECT_EQ(VARIANT_FALSE, Equal(junction_.Get(), copy.Get()));
}

}  // namespace
}  // namespace kalvex::sourcetest
