// Connectivity matching over small drawn networks: which junctions exist at each place, which line
// vertices connect to them, where system junctions are added and which vertices are dropped.
#include "tests/builder/build_test_network.h"

namespace kalvex::builder::test {
namespace {

// Junction policies and edge policies both use the values 0 and 1, so the kind of the source
// decides which pair a SourceSpec's policy belongs to.
constexpr LONG kHonor = 0;
constexpr LONG kOverride = 1;
constexpr LONG kAnyVertex = 0;
constexpr LONG kEndVertex = 1;

struct MatchCase {
  const char* name;
  const char* drawing;
  // Places given here take these coordinates instead of their drawn ones. With b drawn at x = 20,
  // a c at 21.5 is within the tolerance of 2, and a c at 22 is just outside it.
  std::map<char, std::pair<double, double>> extra;
  // Lines and points name their source by its position in this list, starting at 0.
  std::vector<SourceSpec> sources;
  std::vector<LineSpec> lines;
  std::vector<PointSpec> points;
  // Each edge reads as line, from-junction and to-junction. A small letter is a system junction at
  // that place, and Jn is the n-th entry of points, not a source number. The lists are in text
  // order, where capitals come before small letters, so L1:J1-b stands before L1:a-J1.
  std::vector<std::string> edges;
  // All junctions, those of junction features and system junctions together. A junction feature
  // counts even if no line connects to it, as when an end-vertex line passes an Honor junction:
  // two system junctions and J1 make 3.
  uint64_t junctions;
  uint64_t systemJunctions;
  // Line a-j-b with an end-vertex policy and an Override junction at j gives 3 vertices and 1
  // point, so 4 nodes. All 3 vertices are kept, which leaves 1. With an Honor junction the vertex
  // at j is dropped too, which leaves 2.
  uint64_t thrownOut;
};

// The source most cases use: one edge source in group 1 that may connect at any vertex and has no
// elevations.
const SourceSpec kGroup1{SourceKind::Edge, {1}, kAnyVertex};

// Tolerance 2 throughout (precision 1); drawn places are 10 apart.
const MatchCase kCases[] = {
    {"TwoLineEndsMeetAtOneSystemJunction", "a-b-c", {}, {kGroup1}, {{0, "ab"}, {0, "bc"}}, {},
     {"L1:a-b", "L2:b-c"}, 3, 3, 0},
    {"ALoneLineEndStillGetsASystemJunction", "a-b", {}, {kGroup1}, {{0, "ab"}}, {}, {"L1:a-b"}, 2, 2, 0},
    {"EndsWithinTheToleranceMeet", "a-b c-d", {{'c', {21.5, 0}}}, {kGroup1}, {{0, "ab"}, {0, "cd"}}, {},
     {"L1:a-b", "L2:b-d"}, 3, 3, 0},
    {"EndsOneToleranceApartDoNotMeet", "a-b c-d", {{'c', {22, 0}}}, {kGroup1}, {{0, "ab"}, {0, "cd"}}, {},
     {"L1:a-b", "L2:c-d"}, 4, 4, 0},
    // A junction point counts among the nodes thrown out: the count is nodes minus kept vertices.
    {"AJunctionOfGroupsThreeAndSevenTakesGroupSevenOnly", "a-j-b", {},
     {{SourceKind::Edge, {7}}, {SourceKind::Edge, {5}}, {SourceKind::Junction, {3, 7}, kHonor}},
     {{0, "aj"}, {1, "jb"}}, {{2, 'j'}}, {"L1:a-J1", "L2:j-b"}, 4, 3, 1},
    {"CoincidentJunctionsAllExistAndTheOverrideOneTakesTheLines", "a-j-b", {},
     {{SourceKind::Edge, {4}}, {SourceKind::Junction, {4}, kHonor}, {SourceKind::Junction, {4}, kOverride}},
     {{0, "aj"}, {0, "jb"}}, {{1, 'j'}, {2, 'j'}}, {"L1:a-J2", "L2:J2-b"}, 4, 2, 2},
    {"AmongHonorJunctionsTheOneWithMoreGroupsTakesTheLines", "a-j-b", {},
     {{SourceKind::Edge, {4}}, {SourceKind::Junction, {4}, kHonor}, {SourceKind::Junction, {4, 9}, kHonor}},
     {{0, "aj"}, {0, "jb"}}, {{1, 'j'}, {2, 'j'}}, {"L1:a-J2", "L2:J2-b"}, 4, 2, 2},
    {"AmongEqualJunctionsTheLowerSourceIdTakesTheLines", "a-j-b", {},
     {{SourceKind::Edge, {4}}, {SourceKind::Junction, {4}, kHonor}, {SourceKind::Junction, {4}, kHonor}},
     {{0, "aj"}, {0, "jb"}}, {{2, 'j'}, {1, 'j'}}, {"L1:a-J2", "L2:J2-b"}, 4, 2, 2},
    {"DifferentElevationsKeepEndsApartWhenEveryRecordHasOne", "a-b-c", {},
     {{SourceKind::Edge, {1}, kAnyVertex, true}}, {{0, "ab", kNoZ, 0}, {0, "bc", 10}}, {},
     {"L1:a-b", "L2:b-c"}, 4, 4, 0},
    {"OneRecordWithoutElevationMakesThePlaceIgnoreThem", "a-b-c\n\n\n\n  d", {},
     {{SourceKind::Edge, {1}, kAnyVertex, true}}, {{0, "ab", kNoZ, 0}, {0, "bc", 10}, {0, "bd"}}, {},
     {"L1:a-b", "L2:b-c", "L3:b-d"}, 4, 4, 0},
    {"AnOverrideJunctionTakesEndsOfItsGroupWhateverTheirElevations", "a-j-b", {},
     {{SourceKind::Edge, {1}, kAnyVertex, true}, {SourceKind::Junction, {1}, kOverride, true}},
     {{0, "aj", kNoZ, 1}, {0, "jb", 2}}, {{1, 'j', 0}}, {"L1:a-J1", "L2:J1-b"}, 3, 2, 1},
    {"AnEndVertexLinePassesAHonorJunctionOfItsGroup", "a-j-b", {},
     {{SourceKind::Edge, {1}, kEndVertex}, {SourceKind::Junction, {1}, kHonor}}, {{0, "ajb"}}, {{1, 'j'}},
     {"L1:a-b"}, 3, 2, 2},
    {"AnEndVertexLineConnectsAtAnOverrideJunctionOfItsGroup", "a-j-b", {},
     {{SourceKind::Edge, {1}, kEndVertex}, {SourceKind::Junction, {1}, kOverride}}, {{0, "ajb"}}, {{1, 'j'}},
     {"L1:J1-b", "L1:a-J1"}, 3, 2, 1},
    {"AnyVertexLinesCrossingAtASharedVertexAreSplitThere", "  c\n\n\n\na-x-b\n\n\n\n  d", {}, {kGroup1},
     {{0, "axb"}, {0, "cxd"}}, {}, {"L1:a-x", "L1:x-b", "L2:c-x", "L2:x-d"}, 5, 5, 0},
    {"ALoneInteriorVertexIsDropped", "a-x-b", {}, {kGroup1}, {{0, "axb"}}, {}, {"L1:a-b"}, 2, 2, 1},
    // The waiting vertex of group 1 joins the junction that a vertex of group 2 finds.
    {"APendingVertexJoinsAJunctionOfAnotherGroup", "  c\n\n\n\na-x-b\n\n\n\n  d", {},
     {kGroup1, {SourceKind::Edge, {2}}, {SourceKind::Junction, {2}, kHonor}}, {{0, "axb"}, {1, "cxd"}},
     {{2, 'x'}}, {"L1:J1-b", "L1:a-J1", "L2:J1-d", "L2:c-J1"}, 5, 4, 1},
    // The Honor junction's new key of group 4 clears the group's override flag that the Override
    // junction set, so the ends go by their elevations again.
    {"AHonorClaimAfterAnOverrideOneDecidesTheGroup", "a-j-b", {},
     {{SourceKind::Edge, {4}, kAnyVertex, true},
      {SourceKind::Junction, {4}, kOverride, true},
      {SourceKind::Junction, {4}, kHonor, true}},
     {{0, "aj", kNoZ, 5}, {0, "jb", 7}}, {{1, 'j', 0}, {2, 'j', 5}}, {"L1:a-J2", "L2:j-b"}, 5, 3, 2},
    // q lies within the tolerance of p, but r sorts between them and opens a place of its own.
    {"APlaceEndsAtTheFirstRecordOutsideIt", "a b c", {{'p', {20, 0}}, {'r', {21, 5}}, {'q', {21.5, 0}},
                                                      {'a', {0, 0}}, {'b', {40, 0}}, {'c', {21, 20}}},
     {kGroup1}, {{0, "ap"}, {0, "qb"}, {0, "rc"}}, {}, {"L1:a-p", "L2:q-b", "L3:r-c"}, 6, 6, 0},
    // s is within the tolerance of q but not of p, the place's first record.
    {"APlaceSpansOneToleranceFromItsFirstRecord", "a b c", {{'p', {20, 0}}, {'q', {21.5, 0}}, {'s', {23, 0}},
                                                            {'a', {0, 0}}, {'b', {40, 0}}, {'c', {23, 20}}},
     {kGroup1}, {{0, "ap"}, {0, "qb"}, {0, "sc"}}, {}, {"L1:a-p", "L2:p-b", "L3:s-c"}, 5, 5, 0},
};

class Matching : public ::testing::TestWithParam<MatchCase> {};

// Each case builds its own fixture, so no network or feature class carries over from one case to
// the next.
TEST_P(Matching, BuildsTheDrawnConnectivity) {
  const MatchCase& c = GetParam();
  const Picture picture(c.drawing, 10, c.extra);
  BuildFixture fixture;
  fixture.Load(picture, c.sources, c.lines, c.points);
  const BuildResult built = fixture.Run(picture);
  // A failed build stops the case here, before its edges and counts are compared.
  ASSERT_EQ(built.hr, S_OK);
  EXPECT_EQ(built.edgeList, c.edges);
  EXPECT_EQ(built.junctions, c.junctions);
  EXPECT_EQ(built.matched.systemJunctionsCreated, c.systemJunctions);
  EXPECT_EQ(built.matched.nodesThrownOut, c.thrownOut);
  // If FeatureCount leaves this untouched, the cast below turns -1 into a huge number that matches
  // no expected count.
  LONG features = -1;
  fixture.SystemJunctions()->FeatureCount(nullptr, &features);
  // The features stored in the system junction class must agree with the count that matching
  // reports.
  EXPECT_EQ(static_cast<uint64_t>(features), c.systemJunctions);
}

// The case name becomes part of the test name, so it must be unique and made of letters and digits
// only.
INSTANTIATE_TEST_SUITE_P(Cases, Matching, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MatchCase>& info) { return info.param.name; });

// The three vertices of the line and the point at j make 4 nodes. Only 1 is thrown out, so the
// vertex at j is kept along with a and b, and the two ends get system junctions.
TEST(MatchingLog, SummaryCountsNodesThrownOutAndSystemJunctions) {
  const Picture picture("a-j-b");
  BuildFixture fixture;
  fixture.Load(picture, {{SourceKind::Edge, {1}}, {SourceKind::Junction, {1}}}, {{0, "ajb"}}, {{1, 'j'}});
  const BuildResult built = fixture.Run(picture);
  ASSERT_EQ(built.hr, S_OK);
  const auto& log = built.buildLog;
  // The summary is found by its heading, so log lines written before it may change freely.
  const auto at = std::find(log.begin(), log.end(), "Matching connectivity done");
  ASSERT_NE(at, log.end());
  // The lines are read by their offset from the heading up to at[4], so five entries must exist
  // from the heading on.
  ASSERT_GE(log.end() - at, 5);
  EXPECT_EQ(at[2], "  Node Count:                     4");
  EXPECT_EQ(at[3], "  Nodes Thrown Out:               1");
  EXPECT_EQ(at[4], "  System Junctions Created:       2");
}

TEST(MatchingFailures, ASystemJunctionWithoutASystemJunctionSourceFailsClearly) {
  const Picture picture("a-b");
  BuildFixture fixture;
  fixture.Load(picture, {kGroup1}, {{0, "ab"}}, {});
  // The false leaves the network without a system junction source. The line has no junction
  // feature at either end, so matching needs a system junction and cannot create one.
  const BuildResult built = fixture.Run(picture, 1, false);
  EXPECT_EQ(built.hr, E_UNEXPECTED);
  // Calling back() on an empty log would be undefined, so the test stops here if nothing was
  // logged.
  ASSERT_FALSE(built.errorLog.empty());
  EXPECT_EQ(built.errorLog.back(),
            "Build failed: A system junction is needed, but the Kalvex has no system junction source.");
}

// There is no line here, so no vertex asks for a system junction. The build must still fail, and
// with its own code instead of the E_UNEXPECTED that matching gives.
TEST(MatchingFailures, JunctionCreationWithoutASystemJunctionSourceFailsClearly) {
  const Picture picture("j");
  BuildFixture fixture;
  fixture.Load(picture, {{SourceKind::Junction, {1}}}, {}, {{0, 'j'}});
  const BuildResult built = fixture.Run(picture, 1, false);
  EXPECT_EQ(built.hr, KX_E_BUILD_NO_SYSTEM_JUNCTION_SOURCE);
}

TEST(MatchingFailures, SystemJunctionElevationFieldMustBeALongIntegerOfTheClass) {
  const Picture picture("a-b");
  BuildFixture fixture;
  fixture.Load(picture, {kGroup1}, {{0, "ab"}}, {});
  // The two runs separate a field that the class lacks from one that exists with another type.
  // They share one fixture, so the first failure must not keep the second run from reaching its
  // check.
  EXPECT_EQ(fixture.Run(picture, 1, true, L"NOSUCH").hr, KX_E_SYSTEM_JUNCTION_ELEVATION_FIELD_MISSING);
  EXPECT_EQ(fixture.Run(picture, 1, true, L"SHAPE").hr, KX_E_SYSTEM_JUNCTION_ELEVATION_FIELD_TYPE);
}

TEST(MatchingElevation, SystemJunctionsCarryTheVertexElevation) {
  const Picture picture("a-b");
  BuildFixture fixture;
  // The line starts at elevation 3 and ends at 8, so its two system junctions must hold one of
  // these values each.
  fixture.Load(picture, {{SourceKind::Edge, {1}, kAnyVertex, true}}, {{0, "ab", 3, 8}}, {});
  ASSERT_EQ(fixture.Run(picture, 1, true, L"ZELEV").hr, S_OK);
  std::vector<LONG> elevations;
  ComPtr<IFeatureCursor> cursor;
  ASSERT_EQ(fixture.SystemJunctions()->Search(nullptr, VARIANT_TRUE, &cursor), S_OK);
  // Any result other than S_OK ends the loop, which includes the S_FALSE after the last feature.
  for (ComPtr<IFeature> f; cursor->NextFeature(&f) == S_OK;) {
    VARIANT v;
    f->get_Value(2, &v);
    elevations.push_back(v.lVal);
  }
  // Sorting makes the comparison independent of the order in which the cursor returns the
  // junctions.
  std::sort(elevations.begin(), elevations.end());
  EXPECT_EQ(elevations, (std::vector<LONG>{3, 8}));
}

}  // namespace
}  // namespace kalvex::builder::test

namespace kalvex::builder::test {
namespace {

// The hierarchy attribute gives every line of a source one value, through a constant evaluator.
ComPtr<IEvaluatedNetworkAttribute> HierarchyOf(const std::vector<std::pair<INetworkSource*, LONG>>& values) {
  ComPtr<IEvaluatedNetworkAttribute> attribute;
  // EXPECT is used throughout this helper because the ASSERT macros return without a value and so
  // do not compile in a function that returns one.
  EXPECT_EQ(CreateByClsid(CLSID_EvaluatedNetworkAttribute, attribute.AddressOf()), S_OK);
  for (auto [source, value] : values) {
    ComPtr<INetworkConstantEvaluator> constant;
    EXPECT_EQ(CreateByClsid(CLSID_NetworkConstantEvaluator, constant.AddressOf()), S_OK);
    constant->put_ConstantValue(kxgis::test::Long(value));
    EXPECT_EQ(attribute->put_Evaluator(source, 1, constant.As<INetworkEvaluatorInfo>().Get()), S_OK);
  }
  return attribute;
}

// Only the source is returned; the object id and subtype are there because QueryIDs fills them as
// well. A source of 0 matches none of the expected values.
LONG SourceOf(ILogicalNetwork* network, LONG type, LONGLONG eid) {
  LONG source = 0, sub = 0;
  LONGLONG oid = 0;
  QueryAs<ILogicalNetworkElements>(network)->QueryIDs(eid, type, &source, &oid, &sub);
  return source;
}

TEST(MatchingHierarchy, LevelsLeadTheCreationOrderAndAPlaceTakesItsLowestLevel) {
  // Source 1's line has level 2 (value 25), source 2's level 0 (value 5); a lone junction feature
  // has no line and so the greatest level, though it lies at the grid's origin.
  const Picture picture("j a-b-c");
  BuildFixture fixture;
  fixture.Load(picture, {{SourceKind::Edge, {1}}, {SourceKind::Edge, {1}}, {SourceKind::Junction, {9}}},
               {{0, "ab"}, {1, "bc"}}, {{2, 'j'}});
  // This has to follow Load, which fills the input's sources that the evaluators are attached to.
  fixture.Input().hierarchy.attribute = HierarchyOf(
      {{fixture.Input().sources[0].source.Get(), 25}, {fixture.Input().sources[1].source.Get(), 5}});
  // These are the upper bounds of the levels: 5 falls within 10 and gives level 0, while 25 lies
  // above 20 and within 30 and gives level 2.
  fixture.Input().hierarchy.ranges = {10, 20, 30};
  const BuildResult built = fixture.Run(picture);
  ASSERT_EQ(built.hr, S_OK);
  ASSERT_EQ(built.edges, 2u);
  // The edge of the second line gets id 1 although it was loaded last, since its level is lower.
  // Sources count from 1 here, so 2 is sources[1].
  EXPECT_EQ(SourceOf(fixture.Network(), 2, 1), 2);
  EXPECT_EQ(SourceOf(fixture.Network(), 2, 2), 1);
  // Level 0: b (shared) and c; level 2: a; last the junction feature.
  std::vector<std::string> junctions;
  auto values = QueryAs<ILogicalNetworkValues64>(fixture.Network());
  for (LONGLONG eid = 1; eid <= 4; ++eid) {
    VARIANT x, y;
    values->GetValue(eid, 1, fixture.Columns().jcnX, &x);
    values->GetValue(eid, 1, fixture.Columns().jcnY, &y);
    // The stored coordinates are turned back into the drawn letter, so the list shows which place
    // each junction id was given to.
    junctions.push_back(std::string(1, picture.NameOf(x.dblVal, y.dblVal)));
  }
  // Place b belongs to both lines and takes level 0 from the second one. Under the first line's
  // level 2 it could not come before c.
  EXPECT_EQ(junctions, (std::vector<std::string>{"b", "c", "a", "j"}));
}

}  // namespace
}  // namespace kalvex::builder::test

namespace kalvex::builder::test {
namespace {

// Records the progress steps and answers the n-th cancel question with a cancel (0: never).
struct Recorder : BuildEvents {
  // Counted from 1, so 0 never equals a question number and lets the build run to its end.
  int cancelAt = 0;
  int questions = 0;
  std::vector<LONG> steps;
  HRESULT FireProgress(LONG step) override {
    steps.push_back(step);
    return S_OK;
  }
  HRESULT QueryCancel(VARIANT_BOOL* cancel) override {
    *cancel = ++questions == cancelAt ? VARIANT_TRUE : VARIANT_FALSE;
    // The cancel travels in the out value alone. The call itself succeeds, and it is the build
    // that turns the answer into E_ABORT.
    return S_OK;
  }
};

TEST(StageEvents, ProgressStepsAndCancelPointsOfEachStage) {
  // One line: questions at its extraction, at its first place and at its edge.
  const struct {
    int cancelAt;
    HRESULT result;
    // A stage reports its step before it asks, so a cancel at question 2 leaves steps 1 and 4
    // recorded but not 7.
    std::vector<LONG> steps;
    // The count equals cancelAt in the cancelled cases, which shows that the build asks nothing
    // more once it has been told to stop.
    int questions;
  } cases[] = {
      {0, S_OK, {1, 4, 7}, 3},
      {1, E_ABORT, {1}, 1},
      {2, E_ABORT, {1, 4}, 2},
      {3, E_ABORT, {1, 4, 7}, 3},
  };
  for (const auto& c : cases) {
    const Picture picture("a-b");
    BuildFixture fixture;
    fixture.Load(picture, {{SourceKind::Edge, {1}}}, {{0, "ab"}}, {});
    Recorder events;
    events.cancelAt = c.cancelAt;
    EXPECT_EQ(fixture.Run(picture, 1, true, L"", &events).hr, c.result) << c.cancelAt;
    EXPECT_EQ(events.steps, c.steps) << c.cancelAt;
    EXPECT_EQ(events.questions, c.questions) << c.cancelAt;
  }
}

}  // namespace
}  // namespace kalvex::builder::test
