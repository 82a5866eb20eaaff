// Geometry extraction: which line vertices become records and with what, the features left out
// with a line in the error log, progress lines, and object-id batches.
#include <limits>

#include "builder/hierarchy.h"
#include "tests/builder/build_test_network.h"

namespace kalvex::builder::test {
namespace {

struct Extracted {
  HRESULT hr;
  std::vector<VertexRecord> records;  // in vertex order
  std::vector<std::string> buildLog;
  std::vector<std::string> errorLog;
};

// Runs the extraction step alone and gathers what it leaves behind. With the default precision of
// 1, points less than 2 units apart count as near.
Extracted Extract(BuildFixture& fixture, double precision = 1) {
  Extracted out;
  NoBuildEvents events;
  BuildLog log;
  log.Open();
  BuildContext context{log, events};
  fixture.Input().xyPrecision = precision;
  ExtractedVertices extracted;
  out.hr = ExtractGeometry(fixture.Input(), std::make_unique<VertexSorter>(kSmallBudget), context, &extracted);
  // The log is closed first, so that both files can be read back complete.
  log.Close();
  out.buildLog = FileLines(BuildLog::BuildLogPath());
  out.errorLog = FileLines(BuildLog::ErrorLogPath());
  // Records are read only after a successful extraction and sort; otherwise the list stays empty.
  // They come out in the sorter's order, by x and then y, and not in the order they were
  // extracted.
  if (SUCCEEDED(out.hr) && extracted.vertices->Sort()) {
    while (VertexRecord* r = extracted.vertices->Next()) out.records.push_back(*r);
  }
  return out;
}

bool Has(const std::vector<std::string>& lines, const std::string& wanted) {
  return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

// b at (20, 0) and B at (20.5, 0.5) are nearer than the tolerance of 2, so they form a run and
// only B is kept.
TEST(Extraction, ARunOfNearVerticesGivesOnlyItsLastVertex) {
  const Picture picture("a-b-c", 10, {{'B', {20.5, 0.5}}});
  BuildFixture fixture;
  fixture.Load(picture, {{SourceKind::Edge, {1}}}, {{0, "abBc"}}, {});
  const Extracted out = Extract(fixture);
  ASSERT_EQ(out.hr, S_OK);
  ASSERT_EQ(out.records.size(), 3u);
  const EdgeVertexRecord& a = out.records[0].edge;
  const EdgeVertexRecord& kept = out.records[1].edge;
  const EdgeVertexRecord& c = out.records[2].edge;
  EXPECT_EQ(std::make_pair(kept.x, kept.y), std::make_pair(20.5, 0.5));
  EXPECT_EQ(std::vector<int>({a.isEndVertex, kept.isEndVertex, c.isEndVertex}), std::vector<int>({1, 0, 1}));
  // The anchor is the first vertex of the line, not the record's own location, so that all records
  // of the line can share one grid key later.
  EXPECT_EQ(std::make_pair(kept.anchorX, kept.anchorY), std::make_pair(0.0, 0.0));
  // Segment ids count the vertices of the source line: a is 0, the dropped b is 1 and B is 2. They
  // rise along a line but may have gaps.
  EXPECT_EQ(kept.segmentID, 2);
  EXPECT_DOUBLE_EQ(c.position, 1.0);
  EXPECT_EQ(a.sourceID, 1);
  EXPECT_EQ(a.objectID, 1);
}

// The two points differ by 1 and 0.5, both under the tolerance of 2, so nothing is left to make an
// edge of. The feature goes to the error log and the extraction itself still succeeds.
TEST(Extraction, ALineShorterThanTheToleranceIsLeftOut) {
  const Picture picture("a", 10, {{'b', {1, 0.5}}});
  BuildFixture fixture;
  fixture.Load(picture, {{SourceKind::Edge, {1}}}, {{0, "ab"}}, {});
  const Extracted out = Extract(fixture);
  ASSERT_EQ(out.hr, S_OK);
  EXPECT_TRUE(out.records.empty());
  EXPECT_EQ(out.errorLog,
            (std::vector<std::string>{"SourceName: E1, ObjectID: 1, The feature's geometry has zero length."}));
}

TEST(Extraction, EachPartOfAMultipartLineGivesItsRecords) {
  const Picture picture("a-b\n\n\n\nc-d");
  BuildFixture fixture;
  fixture.Load(picture, {{SourceKind::Edge, {1}}}, {{0, "ab|cd"}}, {});
  const Extracted out = Extract(fixture);
  ASSERT_EQ(out.hr, S_OK);
  std::vector<int32_t> parts;
  for (const VertexRecord& r : out.records) parts.push_back(r.edge.partIndex);
  // a and c share their x, so the sorter mixes the two parts; sorting the indexes makes the check
  // independent of that.
  std::sort(parts.begin(), parts.end());
  EXPECT_EQ(parts, (std::vector<int32_t>{0, 0, 1, 1}));
  EXPECT_TRUE(Has(out.buildLog, "Multipart Line Encountered"));
}

// The line carries one elevation, 5, which goes to its first vertex. The separate flag tells a
// vertex without an elevation from one whose elevation is 0.
TEST(Extraction, ElevationsGoOnTheFirstAndLastVerticesOnly) {
  const Picture picture("a-b-c");
  BuildFixture fixture;
  fixture.Load(picture, {{SourceKind::Edge, {1}, 0, true}}, {{0, "abc", 5}}, {});
  const Extracted out = Extract(fixture);
  ASSERT_EQ(out.hr, S_OK);
  ASSERT_EQ(out.records.size(), 3u);
  EXPECT_EQ(out.records[0].edge.hasElevation, 1);
  EXPECT_EQ(out.records[0].edge.elevation, 5);
  EXPECT_EQ(out.records[1].edge.hasElevation, 0);
  EXPECT_EQ(out.records[2].edge.hasElevation, 0);
}

// Infinity has to be caught here, because the vertex sorter refuses only NaN and would sort an
// infinite coordinate like any other.
TEST(Extraction, CoordinatesThatAreNotFiniteAreAFeatureErrorAndNeverSorted) {
  const double inf = std::numeric_limits<double>::infinity();
  const Picture picture("a-b j", 10, {{'z', {inf, 0}}});
  BuildFixture fixture;
  fixture.Load(picture, {{SourceKind::Edge, {1}}, {SourceKind::Junction, {1}}}, {{0, "az"}, {0, "ab"}},
               {{1, 'z'}, {1, 'j'}});
  const Extracted out = Extract(fixture);
  ASSERT_EQ(out.hr, S_OK);
  // Two records come from line ab and one from point j. Line az gives none, not even for its
  // finite vertex a: the whole feature is left out.
  EXPECT_EQ(out.records.size(), 3u);
  const std::string reason = "The feature's geometry has a coordinate that is not a finite number.";
  EXPECT_EQ(out.errorLog, (std::vector<std::string>{"SourceName: E1, ObjectID: 1, " + reason,
                                                    "SourceName: P2, ObjectID: 1, " + reason}));
}

TEST(Extraction, PointsCarryTheirSourcesRulesAndProgressIsLoggedEvery10240Features) {
  BuildFixture fixture;
  // The source belongs to two connectivity groups, 3 and 7, and has policy 1; every point record
  // is expected to carry the count 2 and that policy.
  fixture.Load(Picture(""), {{SourceKind::Junction, {3, 7}, 1}}, {}, {});
  {
    ComPtr<IFeatureCursor> cursor;
    ASSERT_EQ(fixture.Class(0)->Insert(VARIANT_TRUE, &cursor), S_OK);
    // One feature more than 10240, so the second progress line appears and the final total differs
    // from it.
    for (int i = 0; i < 10241; ++i) {
      ComPtr<IRowValues> buffer;
      fixture.Class(0)->CreateFeatureBuffer(&buffer);
      buffer.As<IFeatureShape>()->putref_Shape(kxgis::test::Point(i, 0).Get());
      VARIANT oid;
      ASSERT_EQ(cursor->InsertFeature(buffer.Get(), &oid), S_OK);
    }
    // Inserts may be held back by the cursor, so they are flushed before the extraction reads the
    // class.
    ASSERT_EQ(cursor->Flush(), S_OK);
  }
  const Extracted out = Extract(fixture);
  ASSERT_EQ(out.hr, S_OK);
  ASSERT_EQ(out.records.size(), 10241u);
  EXPECT_EQ(out.records[0].junction.groupCount, 2);
  EXPECT_EQ(out.records[0].junction.connectivityPolicy, 1);
  std::vector<std::string> progress;
  for (const std::string& line : out.buildLog) {
    // Keeps the text up to and including the first colon, since what follows it is not fixed. The
    // final "Extracted" line is recognised by its start.
    if (line.find(" features: ") != std::string::npos || line.find("  Extracted") == 0)
      progress.push_back(line.substr(0, line.find(": ") + 1));
  }
  EXPECT_EQ(progress, (std::vector<std::string>{"         0 features:", "     10240 features:",
                                                "  Extracted P1, 10241 features, 10241 vertices:"}));
}

// The very first query already answers yes, and the build has a single feature, so cancelling must
// be asked about even in the smallest run and must come out as E_ABORT.
TEST(Extraction, ACancelEndsTheExtraction) {
  struct Cancelling : BuildEvents {
    HRESULT FireProgress(LONG) override { return S_OK; }
    HRESULT QueryCancel(VARIANT_BOOL* cancel) override {
      *cancel = VARIANT_TRUE;
      return S_OK;
    }
  } cancelling;
  const Picture picture("a-b");
  BuildFixture fixture;
  fixture.Load(picture, {{SourceKind::Edge, {1}}}, {{0, "ab"}}, {});
  EXPECT_EQ(fixture.Run(picture, 1, true, L"", &cancelling).hr, E_ABORT);
}

// One class size and batch size with the where clauses they should give. A single empty clause
// means the whole class is read in one go.
struct BatchCase {
  const char* name;
  int features;
  LONG firstId;  // 0: ids from 1
  int32_t batchSize;
  LONG workspaceType;
  std::vector<std::wstring> clauses;
};

class Batches : public ::testing::TestWithParam<BatchCase> {};

TEST_P(Batches, SplitLargeClassesOfTypeTwoWorkspacesByObjectId) {
  const BatchCase& c = GetParam();
  BuildFixture fixture;
  fixture.Load(Picture(""), {{SourceKind::Junction, {1}}}, {}, {});
  IFeatureClass* points = fixture.Class(0);
  ComPtr<IFeatureCursor> cursor;
  ASSERT_EQ(points->Insert(VARIANT_TRUE, &cursor), S_OK);
  for (int i = 0; i < c.features; ++i) {
    ComPtr<IRowValues> buffer;
    points->CreateFeatureBuffer(&buffer);
    buffer.As<IFeatureShape>()->putref_Shape(kxgis::test::Point(i, 0).Get());
    VARIANT oid;
    ASSERT_EQ(cursor->InsertFeature(buffer.Get(), &oid), S_OK);
  }
  ASSERT_EQ(cursor->Flush(), S_OK);
  // Inserted features get ids from 1, so a case that needs large ids shifts them all by SQL. With
  // a first id of 2147483645 the shift is 2147483644, and ids 1 to 3 become 2147483645 to
  // 2147483647.
  if (c.firstId) {
    ComPtr<IWorkspace> workspace;
    QueryAs<IDataset>(points)->get_Workspace(&workspace);
    const std::wstring shift = L"UPDATE \"P1\" SET OBJECTID = OBJECTID + " + std::to_wstring(c.firstId - 1);
    ASSERT_EQ(workspace->ExecuteSQL(Text(shift)), S_OK);
  }
  std::vector<std::wstring> clauses;
  ASSERT_EQ(ObjectIdBatches(points, c.workspaceType, c.batchSize, &clauses), S_OK);
  EXPECT_EQ(clauses, c.clauses);
}

// Batches have a fixed width and the last is not trimmed: 2500 features in steps of 1000 end at
// 3000, not 2500. In the last case the second batch starts at 2147483647 and ends one past the
// 32-bit range, so the bounds need 64-bit arithmetic. Splitting also needs a batch size above 0,
// more features than one batch holds, and workspace type 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, Batches,
    ::testing::Values(
        BatchCase{"ThreeBatchesOfAThousand", 2500, 0, 1000, 2,
                  {L"\"OBJECTID\" >= 1 AND \"OBJECTID\" <= 1000", L"\"OBJECTID\" >= 1001 AND \"OBJECTID\" <= 2000",
                   L"\"OBJECTID\" >= 2001 AND \"OBJECTID\" <= 3000"}},
        BatchCase{"NoMoreFeaturesThanABatch", 800, 0, 1000, 2, {L""}},
        BatchCase{"NoBatchSize", 2500, 0, 0, 2, {L""}},
        BatchCase{"AnotherWorkspaceType", 2500, 0, 1000, 1, {L""}},
        // The last batch ends past the largest 32-bit id: no wrap, no endless loop.
        BatchCase{"BoundsNearTheLargestIdDoNotOverflow", 3, 2147483645, 2, 2,
                  {L"\"OBJECTID\" >= 2147483645 AND \"OBJECTID\" <= 2147483646",
                   L"\"OBJECTID\" >= 2147483647 AND \"OBJECTID\" <= 2147483648"}}),
    [](const ::testing::TestParamInfo<BatchCase>& info) { return std::string(info.param.name); });

// Each range value is the inclusive upper bound of its band: 10 is still level 0 and 11 is level
// 1. A value above the last bound, such as 31, is returned unchanged, and so is every value when
// the table is empty.
TEST(Hierarchy, LevelsBandValuesByTheRangeTable) {
  const std::vector<LONG> ranges{10, 20, 30};
  const std::pair<LONG, LONG> cases[] = {{5, 0}, {10, 0}, {11, 1}, {30, 2}, {31, 31}};
  for (auto [value, level] : cases) EXPECT_EQ(HierarchyLevel(ranges, value), level) << value;
  EXPECT_EQ(HierarchyLevel({}, 7), 7);
}

// The tolerance is 2 / 1 = 2 and applies to each axis apart: (1.5, 1.5) is near although its
// straight distance is about 2.12. A difference of exactly 2 is not near, and neither is NaN.
TEST(Tolerance, PointsAreNearOnlyStrictlyWithinTwoOverThePrecision) {
  EXPECT_TRUE(PointsNearlyEqual(0, 0, 1.5, 1.5, 1));
  EXPECT_FALSE(PointsNearlyEqual(0, 0, 2, 0, 1));
  EXPECT_FALSE(PointsNearlyEqual(0, 0, std::nan(""), 0, 1));
}

}  // namespace
}  // namespace kalvex::builder::test
