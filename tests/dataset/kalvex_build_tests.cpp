// The build entry over the street data in both stores: counts against shapelib, values read back
// after a reopen, the progress steps and the cancel points, what a failed or cancelled build
// leaves behind, the lock it takes, and its logs.
#include "tests/dataset/kalvex_build_fixture.h"

#include "build/build_log.h"
#include "build/attribute_updater.h"
#include "platform/com/registry.h"
#include "platform/gis/host_services.h"

namespace kalvex::testing {
namespace {

class StreetsBuild : public ::testing::TestWithParam<Store> {
 protected:
  void SetUp() override {
    if (GetParam() == Store::Server) KX_REQUIRE_TEST_SERVER();
  }
};

INSTANTIATE_TEST_SUITE_P(Stores, StreetsBuild, ::testing::Values(Store::Shapefiles, Store::Database, Store::Server),
                         [](const ::testing::TestParamInfo<Store>& info) { return std::string(StoreName(info.param)); });

double EdgeValue(HeldKalvex& kalvex, LONGLONG eid, LONG direction, const wchar_t* name) {
  ComPtr<INetworkEdge> edge;
  EXPECT_EQ(CreateByClsid(CLSID_NetworkEdge, edge.AddressOf()), S_OK);
  EXPECT_EQ(kalvex.As<IKalvexQuery2>()->QueryEdge(eid, direction, edge.Get()), S_OK);
  Variant value;
  EXPECT_EQ(edge->get_AttributeValueByName(BString(name), value.Ptr()), S_OK);
  Variant number;
  EXPECT_EQ(VariantChangeType(number.Ptr(), &value.Get(), 0, VT_R8), S_OK);
  return number.Get().dblVal;
}

TEST_P(StreetsBuild, CountsAgreeWithTheLineEndsAndValuesReadBackAfterAReopen) {
  const StreetFacts facts = ReadStreetFacts();
  ASSERT_GT(facts.parts, 0u);
  StreetsWorld world(GetParam());
  auto definition = world.Definition();
  {
    HeldKalvex kalvex = world.Create(definition.Get());
    ComPtr<IEnvelope> built;
    ASSERT_EQ(kalvex.As<IKalvexBuild>()->BuildNetwork(world.Area().Get(), &built), S_OK);
    EXPECT_TRUE(FileLines(world.temp() / "BuildErrors.txt").empty());
  }
  HeldKalvex kalvex = world.Open();
  EXPECT_EQ(StreetsWorld::Count(kalvex, ulvoNETJunction), static_cast<LONGLONG>(facts.distinctEnds));
  const LONGLONG edges = StreetsWorld::Count(kalvex, ulvoNETEdge);
  EXPECT_EQ(edges, static_cast<LONGLONG>(facts.parts));
  EXPECT_GT(world.StoredBuildTime(), 0);
  for (LONGLONG eid = 1; eid <= edges; ++eid) {
    ComPtr<INetworkEdge> edge;
    CreateByClsid(CLSID_NetworkEdge, edge.AddressOf());
    ASSERT_EQ(kalvex.As<IKalvexQuery2>()->QueryEdge(eid, ulvoNEDAlongDigitized, edge.Get()), S_OK);
    LONG oid = -1;
    edge->get_OID(&oid);
    const double expected = facts.lengths.at(static_cast<size_t>(world.ShapeIndex(oid)));
    SCOPED_TRACE(eid);
    EXPECT_NEAR(EdgeValue(kalvex, eid, ulvoNEDAlongDigitized, L"Length"), expected, 1e-6 * expected);
    EXPECT_NEAR(EdgeValue(kalvex, eid, ulvoNEDAgainstDigitized, L"Length"), expected, 1e-6 * expected);
    EXPECT_NEAR(EdgeValue(kalvex, eid, ulvoNEDAlongDigitized, L"Twice"), 2 * expected, 2e-6 * expected);
  }
}

// Two connections to one server database: while one rebuilds the Kalvex, a Kalvex opened over the
// other sees the last build whole, its elements and every stored value, at every step.
TEST(ServerStreetsBuild, AReaderDuringARebuildSeesTheLastBuildWhole) {
  KX_REQUIRE_TEST_SERVER();
  const StreetFacts facts = ReadStreetFacts();
  StreetsWorld world(Store::Server);
  auto definition = world.Definition();
  HeldKalvex kalvex = world.Create(definition.Get());
  ComPtr<IEnvelope> built;
  ASSERT_EQ(kalvex.As<IKalvexBuild>()->BuildNetwork(world.Area().Get(), &built), S_OK);
  // Per step: the junctions, the edges, and the edges whose Length is the street's length.
  auto whole = [&](HeldKalvex& reader) {
    const LONGLONG edges = StreetsWorld::Count(reader, ulvoNETEdge);
    LONGLONG valued = 0;
    for (LONGLONG eid = 1; eid <= edges; ++eid) {
      ComPtr<INetworkEdge> edge;
      CreateByClsid(CLSID_NetworkEdge, edge.AddressOf());
      if (reader.As<IKalvexQuery2>()->QueryEdge(eid, ulvoNEDAlongDigitized, edge.Get()) != S_OK) continue;
      LONG oid = -1;
      edge->get_OID(&oid);
      Variant value, number;
      if (FAILED(edge->get_AttributeValueByName(BString(L"Length"), value.Ptr())) ||
          FAILED(VariantChangeType(number.Ptr(), &value.Get(), 0, VT_R8)))
        continue;
      const double expected = facts.lengths.at(static_cast<size_t>(world.ShapeIndex(oid)));
      if (std::fabs(number.Get().dblVal - expected) <= 1e-6 * expected) ++valued;
    }
    return std::to_string(StreetsWorld::Count(reader, ulvoNETJunction)) + " junctions, " + std::to_string(edges) +
           " edges, " + std::to_string(valued) + " valued";
  };
  const std::string last = std::to_string(facts.distinctEnds) + " junctions, " + std::to_string(facts.parts) +
                           " edges, " + std::to_string(facts.parts) + " valued";
  {
    HeldKalvex reader = world.OpenOverAnotherConnection();
    ASSERT_EQ(whole(reader), last);
  }
  auto sink = StreetsWorld::Connect(kalvex);
  std::vector<std::string> seen;
  sink->onProgress = [&](LONG step) {
    HeldKalvex reader = world.OpenOverAnotherConnection();
    seen.push_back("step " + std::to_string(step) + ": " + whole(reader));
  };
  ASSERT_EQ(kalvex.As<IKalvexBuild>()->BuildNetwork(world.Area().Get(), &built), S_OK);
  ASSERT_FALSE(seen.empty());
  for (const std::string& line : seen) EXPECT_EQ(line.substr(line.find(':') + 2), last) << line;
}

// The steps the Parts put in a build, in order, with the sinks asked before each.
constexpr LONG kBuildSteps[] = {0, 1, 3, 4, 6, 7, 8, 10};

TEST_P(StreetsBuild, ProgressStepsComeInTheirOrder) {
  StreetsWorld world(GetParam());
  auto definition = world.Definition();
  HeldKalvex kalvex = world.Create(definition.Get());
  auto sink = StreetsWorld::Connect(kalvex);
  std::vector<std::wstring> debug;
  SetDebugOutputSink([&](std::wstring_view text) { debug.emplace_back(text); });
  ComPtr<IEnvelope> built;
  const HRESULT hr = kalvex.As<IKalvexBuild>()->BuildNetwork(world.Area().Get(), &built);
  SetDebugOutputSink(nullptr);
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(sink->steps, std::vector<LONG>(std::begin(kBuildSteps), std::end(kBuildSteps)));
  EXPECT_EQ(debug, (std::vector<std::wstring>{L"BuildNetwork() - PointLine Assembly... \n",
                                              L"BuildNetwork() - Updating Attributes... \n",
                                              L"BuildNetwork() - Done. \n"}));
  // A copy of the area, not the area itself.
  ComPtr<IEnvelope> area = world.Area();
  EXPECT_NE(built.Get(), area.Get());
  double a[4], b[4];
  built->QueryCoords(&a[0], &a[1], &a[2], &a[3]);
  area->QueryCoords(&b[0], &b[1], &b[2], &b[3]);
  EXPECT_EQ(std::vector<double>(a, a + 4), std::vector<double>(b, b + 4));
}

struct CancelCase {
  const char* name;
  LONG cancelBefore;      // the step whose question is answered with cancel
  bool elementsRemain;    // the previous build's elements are still there
};

class CancelledBuild : public ::testing::TestWithParam<CancelCase> {};

// A first build, then a second cancelled at a step: the result, the network left behind, the lock
// and the stored definition.
TEST_P(CancelledBuild, StopsWithAbortAndLeavesTheDefinitionAsItWas) {
  const CancelCase& c = GetParam();
  StreetsWorld world(Store::Shapefiles);
  auto definition = world.Definition();
  HeldKalvex kalvex = world.Create(definition.Get());
  ComPtr<IEnvelope> built;
  ASSERT_EQ(kalvex.As<IKalvexBuild>()->BuildNetwork(world.Area().Get(), &built), S_OK);
  const LONGLONG edges = StreetsWorld::Count(kalvex, ulvoNETEdge);
  // A time no build writes: a stamp by the cancelled build would replace it.
  StreetsWorld::SetStoredBuildTime(kalvex, 12345);
  auto sink = StreetsWorld::Connect(kalvex);
  // The question before a step comes after the steps before it.
  const std::vector<LONG> steps(std::begin(kBuildSteps), std::end(kBuildSteps));
  const auto position = std::find(steps.begin(), steps.end(), c.cancelBefore) - steps.begin();
  sink->cancelWhen = [&](const std::vector<LONG>& seen, int) { return static_cast<long>(seen.size()) == position; };
  built = nullptr;
  EXPECT_EQ(kalvex.As<IKalvexBuild>()->BuildNetwork(world.Area().Get(), &built), E_ABORT);
  EXPECT_EQ(built.Get(), nullptr);
  EXPECT_EQ(sink->steps, std::vector<LONG>(steps.begin(), steps.begin() + position));
  EXPECT_EQ(StreetsWorld::Count(kalvex, ulvoNETEdge), c.elementsRemain ? edges : 0);
  if (!c.elementsRemain) {
    EXPECT_EQ(StreetsWorld::Count(kalvex, ulvoNETJunction), 0);
  }
  EXPECT_EQ(world.StoredBuildTime(), 12345);
  EXPECT_EQ(static_cast<dataset::Kalvex*>(kalvex.Get())->LockMode(), kGisLockModeShared);
  // The system junctions of a build that removed its elements are gone with them.
  ComPtr<IFeatureClass> junctions;
  ASSERT_EQ(kalvex.As<IKalvexAttributes>()->get_SystemJunctionClass(&junctions), S_OK);
  LONG features = -1;
  junctions->FeatureCount(nullptr, &features);
  EXPECT_EQ(features, c.elementsRemain ? static_cast<LONG>(StreetsWorld::Count(kalvex, ulvoNETJunction)) : 0);
  const auto lines = FileLines(world.temp() / "BuildErrors.txt");
  if (c.cancelBefore != 0 && c.cancelBefore != 10) {
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("Build failed: ", 0), 0u) << lines.back();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Points, CancelledBuild,
    ::testing::Values(CancelCase{"BeforeTheBuilder", 0, true}, CancelCase{"BeforeExtraction", 1, true},
                      CancelCase{"AfterExtraction", 3, true}, CancelCase{"BeforeMatching", 4, false},
                      CancelCase{"AfterJunctions", 6, false}, CancelCase{"BeforeEdges", 7, false},
                      CancelCase{"BeforeTurns", 8, false}, CancelCase{"BeforeTheUpdater", 10, true}),
    [](const ::testing::TestParamInfo<CancelCase>& info) { return std::string(info.param.name); });

TEST(BuildEntry, ArgumentsAndAnEmptyAreaAreCheckedFirst) {
  StreetsWorld world(Store::Database);
  auto definition = world.Definition(false);
  HeldKalvex kalvex = world.Create(definition.Get());
  auto build = kalvex.As<IKalvexBuild>();
  ComPtr<IEnvelope> built;
  EXPECT_EQ(build->BuildNetwork(world.Area().Get(), nullptr), E_POINTER);
  EXPECT_EQ(build->BuildNetwork(nullptr, &built), E_INVALIDARG);
  for (const char* name : {"Build.txt", "BuildErrors.txt", "Attributes.txt"})
    std::ofstream(world.temp() / name) << "old\n";
  ComPtr<IEnvelope> empty;
  ASSERT_EQ(CreateByClsid(CLSID_GisEnvelope, empty.AddressOf()), S_OK);
  empty.As<IGeometry>()->SetEmpty();
  EXPECT_EQ(build->BuildNetwork(empty.Get(), &built), S_FALSE);
  EXPECT_EQ(built.Get(), nullptr);
  for (const char* name : {"Build.txt", "BuildErrors.txt", "Attributes.txt"})
    EXPECT_TRUE(FileLines(world.temp() / name).empty()) << name;
  EXPECT_EQ(StreetsWorld::Count(kalvex, ulvoNETEdge), 0);
}

TEST(BuildEntry, ADefinitionThatIsNotBuildableIsRefused) {
  StreetsWorld world(Store::Database);
  auto definition = world.Definition(false);
  definition->put_Buildable(VARIANT_FALSE);
  definition->putref_Attributes(ArrayOf({}).Get());
  definition->putref_Sources(ArrayOf({}).Get());
  HeldKalvex kalvex = KalvexWorld::NewKalvex();
  ASSERT_EQ(kalvex->Initialize(world.container(), BString(L"Net"), VARIANT_FALSE, VARIANT_FALSE, BString(L"Net"),
                               world.reference(), BString(L""), definition.Get()),
            S_OK);
  ComPtr<IEnvelope> built;
  EXPECT_EQ(kalvex.As<IKalvexBuild>()->BuildNetwork(world.Area().Get(), &built), KX_E_NOT_BUILDABLE);
  EXPECT_EQ(built.Get(), nullptr);
}

// Beside shapefiles the build holds the folder exclusively: nobody may take even a shared lock on
// it while it runs, and a Kalvex that another one holds open cannot be built.
TEST(BuildEntry, AShapefileSideBuildTakesTheExclusiveLock) {
  StreetsWorld world(Store::Shapefiles);
  auto definition = world.Definition(false);
  { HeldKalvex created = world.Create(definition.Get()); }
  HeldKalvex kalvex = world.Open();
  const BString folder(Utf8ToWide((world.folder() / "Net.kx").string()).c_str());
  ComPtr<ILockObject> other;
  ASSERT_EQ(kxgis::NewLockObject(&other), S_OK);
  auto sink = StreetsWorld::Connect(kalvex);
  std::vector<HRESULT> during;
  sink->onProgress = [&](LONG) {
    const HRESULT hr = other->AcquireLock(folder, kGisLockShared, 0);
    if (SUCCEEDED(hr)) other->ReleaseLock(folder, kGisLockShared, 0);
    during.push_back(hr);
  };
  ComPtr<IEnvelope> built;
  ASSERT_EQ(kalvex.As<IKalvexBuild>()->BuildNetwork(world.Area().Get(), &built), S_OK);
  ASSERT_FALSE(during.empty());
  for (HRESULT hr : during) EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(static_cast<dataset::Kalvex*>(kalvex.Get())->LockMode(), kGisLockModeShared);
  EXPECT_EQ(other->AcquireLock(folder, kGisLockShared, 0), S_OK);
  other->ReleaseLock(folder, kGisLockShared, 0);

  HeldKalvex second = world.Open();
  sink->onProgress = nullptr;
  EXPECT_EQ(kalvex.As<IKalvexBuild>()->BuildNetwork(world.Area().Get(), &built), KX_E_LOCK_REFUSED);
}

// An evaluator of stored values that cannot evaluate: the build fails in the updater.
TEST(BuildEntry, AFailingUpdaterKeepsItsErrorAndTheSharedLock) {
  ServeRecordingEvaluator();
  Recording().needsFields = VARIANT_TRUE;  // for the copies the definition makes too
  StreetsWorld world(Store::Shapefiles);
  auto definition = world.Definition(false);
  ASSERT_EQ(world.length_->put_Evaluator(world.streetsSource_.Get(), ulvoNEDAgainstDigitized,
                                         NewRecordingEvaluator().Get()),
            S_OK);
  HeldKalvex kalvex = world.Create(definition.Get());
  ComPtr<IEnvelope> built;
  SetErrorInfo(0, nullptr);
  const HRESULT hr = kalvex.As<IKalvexBuild>()->BuildNetwork(world.Area().Get(), &built);
  EXPECT_TRUE(FAILED(hr));
  ComPtr<IErrorInfo> record;
  EXPECT_EQ(GetErrorInfo(0, &record), S_OK);
  EXPECT_TRUE(record);
  EXPECT_EQ(static_cast<dataset::Kalvex*>(kalvex.Get())->LockMode(), kGisLockModeShared);
  EXPECT_EQ(world.StoredBuildTime(), 0);
}

TEST(BuildEntry, SkippingConnectivityLeavesTheNetworkAsItIs) {
  StreetsWorld world(Store::Database);
  auto definition = world.Definition(false);
  HeldKalvex kalvex = world.Create(definition.Get());
  ComPtr<IEnvelope> built;
  ASSERT_EQ(kalvex.As<IKalvexBuild>()->BuildNetwork(world.Area().Get(), &built), S_OK);
  const LONGLONG edges = StreetsWorld::Count(kalvex, ulvoNETEdge);
  const std::string file = (world.temp() / "settings.reg").string();
  std::ofstream(file) << "[HKCU\\Software\\ULVO\\Vantrel\\Kalvex]\n\"SkipConnectivityInBuilding\"=dword:00000001\n";
  ASSERT_TRUE(registry::LoadFile(file));
  const HRESULT hr = kalvex.As<IKalvexBuild>()->BuildNetwork(world.Area().Get(), &built);
  registry::Reset();
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(StreetsWorld::Count(kalvex, ulvoNETEdge), edges);
  EXPECT_EQ(Masked(FileLines(world.temp() / "Build.txt")),
            "Building Network: <timing>   [<clock>]\n"
            "Skipping connectivity building.<timing>\n"
            "\n"
            "\n"
            "Network Built: <timing>   [<clock>]\n");
}

std::string Golden(const char* name) {
  std::ifstream in(std::string(KX_TEST_DATA_DIR) + "/../dataset/golden/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The logs of the street build with a small attribute batch: every phase line, and a batch line
// per 100 object ids.
TEST(BuildLogs, TheStreetBuildWritesTheGoldenLogs) {
  StreetsWorld world(Store::Shapefiles);
  auto definition = world.Definition(false);
  HeldKalvex kalvex = world.Create(definition.Get());
  const std::string file = (world.temp() / "settings.reg").string();
  std::ofstream(file) << "[HKCU\\Software\\ULVO\\Vantrel\\Kalvex]\n\"BuildAttributeBatchSize\"=dword:00000064\n";
  ASSERT_TRUE(registry::LoadFile(file));
  ComPtr<IEnvelope> built;
  const HRESULT hr = kalvex.As<IKalvexBuild>()->BuildNetwork(world.Area().Get(), &built);
  registry::Reset();
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(Masked(FileLines(world.temp() / "Build.txt")), Golden("streets_build.txt"));
  EXPECT_EQ(Masked(FileLines(world.temp() / "BuildErrors.txt")), "");
  EXPECT_EQ(Masked(FileLines(world.temp() / "Attributes.txt")), Golden("streets_attributes.txt"));
}

// Two streets the build cannot take, then a cancel once matching is to start: the rejected
// features and the failure are in the error log, and both logs end as the golden files say.
TEST(BuildLogs, RejectedFeaturesAndACancelledBuildWriteTheGoldenLogs) {
  StreetsWorld world(Store::Database);
  const double nan = std::nan("");
  auto add = [&](ComPtr<IGeometry> shape) {
    ComPtr<IFeature> feature;
    ASSERT_EQ(world.streets()->CreateFeature(&feature), S_OK);
    ASSERT_EQ(feature->putref_Shape(shape.Get()), S_OK);
    ASSERT_EQ(feature->Store(), S_OK);
  };
  add(Line({{{nan, 0}, {1, 1}}}));
  add(Line({{{5, 5}, {5, 5}}}));
  auto definition = world.Definition(false);
  HeldKalvex kalvex = world.Create(definition.Get());
  auto sink = StreetsWorld::Connect(kalvex);
  sink->cancelWhen = [](const std::vector<LONG>& seen, int) { return !seen.empty() && seen.back() == 3; };
  ComPtr<IEnvelope> built;
  EXPECT_EQ(kalvex.As<IKalvexBuild>()->BuildNetwork(world.Area().Get(), &built), E_ABORT);
  EXPECT_EQ(Masked(FileLines(world.temp() / "Build.txt")), Golden("cancelled_build.txt"));
  EXPECT_EQ(Masked(FileLines(world.temp() / "BuildErrors.txt")), Golden("cancelled_build_errors.txt"));
}

// Enough lines for the updater's cancel point: the question at its 10240th feature ends the
// build with E_ABORT after that feature count is logged.
TEST(AttributeUpdater, ACancelAtTheTenThousandTwoHundredFortiethFeatureStopsTheBuild) {
  StreetsWorld world(Store::Database);
  {
    ComPtr<IFeatureCursor> cursor;
    ASSERT_EQ(world.streets()->Insert(VARIANT_TRUE, &cursor), S_OK);
    for (int i = 0; i < 10300; ++i) {
      ComPtr<IRowValues> buffer;
      world.streets()->CreateFeatureBuffer(&buffer);
      const double y = 1e5 + 10.0 * i;
      buffer.As<IFeatureShape>()->putref_Shape(Line({{{0, y}, {5, y}}}).Get());
      VARIANT oid;
      ASSERT_EQ(cursor->InsertFeature(buffer.Get(), &oid), S_OK);
    }
    ASSERT_EQ(cursor->Flush(), S_OK);
  }
  auto definition = world.Definition(false);
  HeldKalvex kalvex = world.Create(definition.Get());
  auto sink = StreetsWorld::Connect(kalvex);
  sink->cancelWhen = [](const std::vector<LONG>& seen, int) { return !seen.empty() && seen.back() == 10; };
  ComPtr<IEnvelope> built;
  EXPECT_EQ(kalvex.As<IKalvexBuild>()->BuildNetwork(world.Area().Get(), &built), E_ABORT);
  const auto lines = FileLines(world.temp() / "Attributes.txt");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(Masked({lines.back()}), "  10240 features: <timing>\n");
  // The values written before the cancel stay; the build time is not written.
  EXPECT_EQ(world.StoredBuildTime(), 0);
  ComPtr<INetworkEdge> first;
  CreateByClsid(CLSID_NetworkEdge, first.AddressOf());
  ASSERT_EQ(kalvex.As<IKalvexQuery2>()->QueryEdge(1, ulvoNEDAlongDigitized, first.Get()), S_OK);
  LONG oid = -1;
  first->get_OID(&oid);
  const StreetFacts facts = ReadStreetFacts();
  const double expected = oid <= static_cast<LONG>(facts.lengths.size()) ? facts.lengths[oid - 1] : 5.0;
  EXPECT_NEAR(EdgeValue(kalvex, 1, ulvoNEDAlongDigitized, L"Length"), expected, 1e-6 * expected);
}

// Turns are not extracted yet: a definition with a turn source builds its junctions and edges
// and says so in the build log.
TEST(BuildEntry, ATurnSourceIsLoggedAsNotExtracted) {
  StreetsWorld world(Store::Database);
  world.CreateTurnClass(L"turns");
  auto definition = world.Definition(false);
  ASSERT_EQ(world.length_->put_DefaultEvaluator(ulvoNETTurn, ConstantEvaluator(0).Get()), S_OK);
  auto turns = NewSource(CLSID_TurnFeatureSource, L"turns");
  definition->putref_Sources(ArrayOf({world.streetsSource_.Get(), turns.Get()}).Get());
  definition->put_SupportsTurns(VARIANT_TRUE);
  HeldKalvex kalvex = KalvexWorld::NewKalvex();
  ASSERT_EQ(kalvex->Initialize(world.container(), BString(L"Net"), VARIANT_TRUE, VARIANT_TRUE, BString(L"Net"),
                               world.reference(), BString(L""), definition.Get()),
            S_OK);
  ComPtr<IEnvelope> built;
  ASSERT_EQ(kalvex.As<IKalvexBuild>()->BuildNetwork(world.Area().Get(), &built), S_OK);
  EXPECT_EQ(StreetsWorld::Count(kalvex, ulvoNETEdge), static_cast<LONGLONG>(ReadStreetFacts().parts));
  const std::string log = Masked(FileLines(world.temp() / "Build.txt"));
  EXPECT_NE(log.find("Extracting Turns: <timing>   [<clock>]\n  Turns not extracted from turns: <timing>\n"
                     "Turns Extracted:  <timing>\n"),
            std::string::npos)
      << log;
}

struct BatchCase {
  const char* name;
  int64_t smallest, largest, size;
  std::vector<std::pair<int64_t, int64_t>> expected;
};

TEST(AttributeBatches, CoverEveryObjectIdOnceWithoutWrapping) {
  const int64_t top = INT32_MAX;
  const BatchCase cases[] = {
      {"set size", 1, 2500, 1000, {{1, 1001}, {1001, 2001}, {2001, 2501}}},
      {"absent: the range up to a million", 1, 3000000, 0, {{1, 1000001}, {1000001, 2000001}, {2000001, 3000001}}},
      {"absent: a small range whole", 5, 9, 0, {{5, 10}}},
      {"a set size beyond the default limit", 1, 1500000, 2000000, {{1, 1500001}}},
      {"the largest id", top - 2, top, 2, {{top - 2, top}, {top, top + 1}}},
      {"no features", 1, 0, 0, {}},
  };
  for (const BatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<int64_t, int64_t>> got;
    for (const auto& batch : build::AttributeBatches(c.smallest, c.largest, c.size))
      got.emplace_back(batch.start, batch.end);
    EXPECT_EQ(got, c.expected);
  }
}

}  // namespace
}  // namespace kalvex::testing
