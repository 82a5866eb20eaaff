// Junction and edge creation: edges between consecutive kept vertices of one line part, the
// built-in values, progress lines, failures, and a rebuild replacing what the last build made.
#include "tests/builder/build_test_network.h"

namespace kalvex::builder::test {
namespace {

// A value of any type but double comes back as -999, which none of the expected positions,
// azimuths and coordinates equals. A read that leaves the variant empty therefore shows as a
// mismatch, although the result of GetValue is not looked at.
double Value(ILogicalNetwork* network, LONGLONG eid, LONG type, LONG column) {
  VARIANT v;
  VariantInit(&v);
  QueryAs<ILogicalNetworkValues64>(network)->GetValue(eid, type, column, &v);
  return v.vt == VT_R8 ? v.dblVal : -999;
}

// The middle vertex b joins nothing, so it gets no junction and the edge runs from a to c. In the
// calls below, element type 2 asks for an edge and 1 for a junction; azimuth 90 is due east.
TEST(EdgeCreation, AnUnsplitLineIsOneEdgeFromPositionZeroToOne) {
  const Picture picture("a-b-c");
  BuildFixture fixture;
  fixture.Load(picture, {{SourceKind::Edge, {1}}}, {{0, "abc"}}, {});
  const BuildResult built = fixture.Run(picture);
  ASSERT_EQ(built.hr, S_OK);
  ASSERT_EQ(built.edgeList, (std::vector<std::string>{"L1:a-c"}));
  EXPECT_EQ(Value(fixture.Network(), 1, 2, fixture.Columns().edgeFromPosition), 0.0);
  EXPECT_EQ(Value(fixture.Network(), 1, 2, fixture.Columns().edgeToPosition), 1.0);
  EXPECT_DOUBLE_EQ(Value(fixture.Network(), 1, 2, fixture.Columns().edgeFromAzimuth), 90.0);
}

TEST(EdgeCreation, ALineSplitHalfwayGivesTwoEdgesWithTheVertexsAzimuths) {
  // L1 runs east to x, then south to b; L2 crosses it at x.
  const Picture picture("  c\n\na-x-d\n\n  b");
  BuildFixture fixture;
  fixture.Load(picture, {{SourceKind::Edge, {1}}}, {{0, "axb"}, {0, "cxd"}}, {});
  const BuildResult built = fixture.Run(picture);
  ASSERT_EQ(built.hr, S_OK);
  ASSERT_EQ(built.edges, 4u);
  auto elements = QueryAs<ILogicalNetworkElements>(fixture.Network());
  const BuiltInColumns& k = fixture.Columns();
  // One row per edge of L1: from and to position, from and to azimuth, then the sub id that
  // numbers the edges of one feature.
  std::vector<std::vector<double>> lineOne;
  for (LONGLONG eid = 1; eid <= 4; ++eid) {
    LONG source = 0, sub = 0;
    LONGLONG oid = 0;
    elements->QueryIDs(eid, 2, &source, &oid, &sub);
    // Element ids are shared out over both lines, so the edges of L2, object 2, are skipped by
    // their object id.
    if (oid != 1) continue;
    ILogicalNetwork* n = fixture.Network();
    lineOne.push_back({Value(n, eid, 2, k.edgeFromPosition), Value(n, eid, 2, k.edgeToPosition),
                       Value(n, eid, 2, k.edgeFromAzimuth), Value(n, eid, 2, k.edgeToAzimuth),
                       static_cast<double>(sub)});
  }
  // The test makes no claim about which edge gets the lower element id; sorting puts the row that
  // starts at position 0 first.
  std::sort(lineOne.begin(), lineOne.end());
  EXPECT_EQ(lineOne, (std::vector<std::vector<double>>{{0.0, 0.5, 90.0, 90.0, 0}, {0.5, 1.0, 180.0, 180.0, 1}}));
}

// The bar in "ab|cd" starts a new part. Both parts belong to L1, so an edge from b to c would
// appear if only the source and object ids were compared.
TEST(EdgeCreation, PartsOfOneFeatureAreNotJoined) {
  const Picture picture("a-b\n\n\n\nc-d");
  BuildFixture fixture;
  fixture.Load(picture, {{SourceKind::Edge, {1}}}, {{0, "ab|cd"}}, {});
  const BuildResult built = fixture.Run(picture);
  ASSERT_EQ(built.hr, S_OK);
  EXPECT_EQ(built.edgeList, (std::vector<std::string>{"L1:a-b", "L1:c-d"}));
}

TEST(EdgeCreation, JunctionsCarryTheirLocation) {
  const Picture picture("a-b");
  BuildFixture fixture;
  fixture.Load(picture, {{SourceKind::Edge, {1}}}, {{0, "ab"}}, {});
  ASSERT_EQ(fixture.Run(picture).hr, S_OK);
  std::vector<std::pair<double, double>> places;
  for (LONGLONG eid = 1; eid <= 2; ++eid)
    places.emplace_back(Value(fixture.Network(), eid, 1, fixture.Columns().jcnX),
                        Value(fixture.Network(), eid, 1, fixture.Columns().jcnY));
  // Junction ids are not tied to a location here, so the places are sorted before they are
  // compared.
  std::sort(places.begin(), places.end());
  EXPECT_EQ(places, (std::vector<std::pair<double, double>>{{0, 0}, {20, 0}}));
}

// Without the clean-up the second run would leave six junctions for a, b and c instead of three.
// The count is taken twice, in the logical network and in the system junction class, because each
// holds its own copy.
TEST(EdgeCreation, ARebuildReplacesTheElementsAndSystemJunctionsOfTheLastBuild) {
  const Picture picture("a-b-c");
  BuildFixture fixture;
  fixture.Load(picture, {{SourceKind::Edge, {1}}}, {{0, "ab"}, {0, "bc"}}, {});
  ASSERT_EQ(fixture.Run(picture).hr, S_OK);
  const BuildResult again = fixture.Run(picture);
  ASSERT_EQ(again.hr, S_OK);
  EXPECT_EQ(again.edgeList, (std::vector<std::string>{"L1:a-b", "L2:b-c"}));
  LONGLONG junctions = 0;
  QueryAs<ILogicalNetworkClassInfo>(fixture.Network())->get_JunctionCount64(&junctions);
  EXPECT_EQ(junctions, 3);
  LONG features = 0;
  fixture.SystemJunctions()->FeatureCount(nullptr, &features);
  EXPECT_EQ(features, 3);
}

TEST(EdgeCreation, ProgressIsLoggedAtTheFirstEdge) {
  const Picture picture("a-b");
  BuildFixture fixture;
  fixture.Load(picture, {{SourceKind::Edge, {1}}}, {{0, "ab"}}, {});
  const BuildResult built = fixture.Run(picture);
  ASSERT_EQ(built.hr, S_OK);
  // Only the start of the line is matched, since rfind with position 0 is a prefix test; what
  // follows the colon is left open.
  const auto first = std::find_if(built.buildLog.begin(), built.buildLog.end(),
                                  [](const std::string& l) { return l.rfind("       0 Edges: ", 0) == 0; });
  EXPECT_NE(first, built.buildLog.end());
}

// Edge creation straight from records: two vertices of one line whose junction slots hold the
// given ids.
struct DirectEdges {
  BuildFixture fixture;
  BuildLog log;
  NoBuildEvents events;
  std::unique_ptr<EdgeSorter> edges = std::make_unique<EdgeSorter>(Grid{}, kSmallBudget);
  PagedIdArray ids{2, 10240, 16, true};

  // Feeds two consecutive vertices of one line to CreateEdges. The first always uses slot 0; the
  // caller picks the slot of the second.
  HRESULT Run(int32_t secondSlot) {
    log.Open();
    // With a limit of 2 only slots 0 and 1 have entries, which is what makes slot 7 a missing one.
    ids.SetLimit(2);
    *ids.At(0) = 12;
    *ids.At(1) = (uint64_t{1} << 33) + 40;  // beyond 32 bits
    for (int32_t segment = 0; segment < 2; ++segment) {
      EdgeVertexRecord r{};
      r.sourceID = 1;
      r.objectID = 1;
      r.segmentID = segment;
      r.junctionSlot = segment == 0 ? 0 : secondSlot;
      edges->Add(r);
    }
    // The records can be read back only after Sort, so this has to come before CreateEdges.
    EXPECT_TRUE(edges->Sort());
    NetworkWriter writer;
    EXPECT_EQ(NetworkWriter::Of(fixture.Network(), fixture.Columns(), &writer), S_OK);
    BuildContext context{log, events};
    CreatedEdges created;
    const HRESULT hr = CreateEdges(*edges, ids, writer, context, &created);
    // Closing comes before the return because the caller reads the log file back from disk.
    log.Close();
    return hr;
  }
};

// Nothing was loaded into the fixture, so junctions 12 and 8589934632 do not exist and the edge
// must fail. The second id is 2^33 + 40: cut to 32 bits it would be logged as 40.
TEST(EdgeCreation, AFailedEdgeIsLoggedWithItsWholeJunctionIds) {
  DirectEdges direct;
  EXPECT_TRUE(FAILED(direct.Run(1)));
  const auto lines = FileLines(BuildLog::BuildLogPath());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Couldn't create edge from 12 to 8589934632."), lines.end());
}

// Slot 7 lies past the limit of 2, and the build must report that with its own error code instead
// of using an id that was never set.
TEST(EdgeCreation, AJunctionSlotWithoutAnEntryFailsTheEdges) {
  DirectEdges direct;
  EXPECT_EQ(direct.Run(7), KX_E_BUILD_JUNCTION_SLOT_MISSING);
}

}  // namespace
}  // namespace kalvex::builder::test
