// The build entry over the street data in both stores: counts against shapelib, values read back
// after a reopen, the progress steps and the cancel points, what a failed or cancelled build
// leaves behind, the lock it takes, and its logs.
#include "tests/dataset/kalvex_build_fixture.h"

#include <sqlite3.h>

#include <algorithm>

#include "builder/build_log.h"
#include "builder/attribute_updater.h"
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

// The planar length of the street an edge comes from, as shapelib reads it (NaN when the edge
// cannot be queried).
double StreetLength(HeldKalvex& kalvex, const StreetsWorld& world, const StreetFacts& facts, LONGLONG eid) {
  ComPtr<INetworkEdge> edge;
  CreateByClsid(CLSID_NetworkEdge, edge.AddressOf());
  const HRESULT hr = kalvex.As<IKalvexQuery2>()->QueryEdge(eid, ulvoNEDAlongDigitized, edge.Get());
  EXPECT_EQ(hr, S_OK);
  LONG oid = -1;
  if (hr == S_OK) edge->get_OID(&oid);
  const int index = world.ShapeIndex(oid);
  return index >= 0 && static_cast<size_t>(index) < facts.lengths.size() ? facts.lengths[static_cast<size_t>(index)]
                                                                         : std::nan("");
}

// A buildable definition over KalvexWorld's Streets: one edge source of end-vertex connectivity
// and one attribute.
ComPtr<IDEKalvex> StreetsOnly(KalvexWorld& world, INetworkSource* source, IEvaluatedNetworkAttribute* attribute) {
  QueryAs<IEdgeFeatureSource>(source)->put_ClassConnectivityGroup(1);
  QueryAs<IEdgeFeatureSource>(source)->put_ClassConnectivityPolicy(ulvoNECPEndVertex);
  auto definition = Make<IDEKalvex>(CLSID_DEKalvex);
  definition->putref_Sources(ArrayOf({source}).Get());
  definition->putref_Attributes(ArrayOf({attribute}).Get());
  definition->put_Buildable(VARIANT_TRUE);
  definition->put_SupportsTurns(VARIANT_FALSE);
  definition->put_LogicalNetworkName(BString(L"Net"));
  definition.As<IDataElement>()->put_Name(BString(L"Net"));
  definition.As<IDEGeoDataset>()->putref_SpatialReference(world.reference());
  return definition;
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
    SCOPED_TRACE(eid);
    const double expected = StreetLength(kalvex, world, facts, eid);
    EXPECT_NEAR(EdgeValue(kalvex, eid, ulvoNEDAlongDigitized, L"Length"), expected, 1e-6 * expected);
    EXPECT_NEAR(EdgeValue(kalvex, eid, ulvoNEDAgainstDigitized, L"Length"), expected, 1e-6 * expected);
    EXPECT_NEAR(EdgeValue(kalvex, eid, ulvoNEDAlongDigitized, L"Twice"), 2 * expected, 2e-6 * expected);
  }
}

// Classes whose names need quoting or read as SQL build whole, searched and updated in small
// batches, with every value stored: the name is one identifier wherever it is written, and nothing
// in it runs ("spatial_ref_sys WHERE srid < 0" unquoted would find no ids on the server and leave
// every value unset). Names with a dot or a quote are refused when the class is made.
TEST_P(StreetsBuild, AClassNamedLikeSqlBuildsWholeAndNothingInItsNameRuns) {
  const StreetFacts facts = ReadStreetFacts();
  kxtest::ScratchTempFolder settings;
  const std::string file = (settings.path() / "settings.reg").string();
  std::ofstream(file) << "[HKCU\\Software\\ULVO\\Vantrel\\Kalvex]\n\"BuildBatchSize\"=dword:00000064\n"
                         "\"BuildAttributeBatchSize\"=dword:00000064\n";
  ASSERT_TRUE(registry::LoadFile(file));
  struct Reset {
    ~Reset() { registry::Reset(); }
  } reset;
  for (const wchar_t* name : {L"a b", L"x-y", L"select", L"from", L"a,b", L"roads WHERE pg_sleep(0) IS NULL",
                              L"spatial_ref_sys WHERE srid < 0"}) {
    SCOPED_TRACE(WideToUtf8(name));
    StreetsWorld world(GetParam(), name);
    auto definition = world.Definition(false);
    HeldKalvex kalvex = world.Create(definition.Get());
    ComPtr<IEnvelope> built;
    ASSERT_EQ(kalvex.As<IKalvexBuild>()->BuildNetwork(world.Area().Get(), &built), S_OK);
    const LONGLONG edges = StreetsWorld::Count(kalvex, ulvoNETEdge);
    EXPECT_EQ(edges, static_cast<LONGLONG>(facts.parts));
    LONGLONG valued = 0;
    for (LONGLONG eid = 1; eid <= edges; ++eid) {
      const double expected = StreetLength(kalvex, world, facts, eid);
      valued += std::fabs(EdgeValue(kalvex, eid, ulvoNEDAlongDigitized, L"Length") - expected) <= 1e-6 * expected;
    }
    EXPECT_EQ(valued, edges);
  }
  if (GetParam() == Store::Shapefiles) return;
  StreetsWorld world(GetParam());
  auto fields = MakeFields(kGisGeometryPolyline, world.reference(), {});
  for (const wchar_t* name : {L"it's", L"say \"hi\"", L"a'; DROP TABLE streets; --"}) {
    SCOPED_TRACE(WideToUtf8(name));
    ComPtr<IFeatureClass> made;
    EXPECT_EQ(world.dataset()->CreateFeatureClass(BString(name), fields.Get(), nullptr, nullptr, kGisFeatureTypeSimple,
                                                  BString(L"SHAPE"), BString(L""), &made),
              GIS_E_BAD_NAME);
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

// An edge's value against its digitized direction is taken from the one along it only where both
// evaluators read the same lone field; another expression or another field against it is
// evaluated on its own, and the value along stays the line's length.
TEST(AttributeUpdater, TheValueAgainstAnEdgeIsItsOwnUnlessBothWaysReadTheSameLoneField) {
  const StreetFacts facts = ReadStreetFacts();
  const std::pair<const wchar_t*, std::function<double(double, LONG)>> cases[] = {
      {L"[Shape]", [](double length, LONG) { return length; }},
      {L"[Shape] * 2", [](double length, LONG) { return 2 * length; }},
      {L"[FID]", [](double, LONG oid) { return static_cast<double>(oid); }},
  };
  for (const auto& [against, expected] : cases) {
    SCOPED_TRACE(WideToUtf8(against));
    StreetsWorld world(Store::Shapefiles);
    auto definition = world.Definition(false);
    ASSERT_EQ(world.length_->put_Evaluator(world.streetsSource_.Get(), ulvoNEDAgainstDigitized,
                                           FieldEvaluator(against).Get()),
              S_OK);
    {
      HeldKalvex kalvex = world.Create(definition.Get());
      ComPtr<IEnvelope> built;
      ASSERT_EQ(kalvex.As<IKalvexBuild>()->BuildNetwork(world.Area().Get(), &built), S_OK);
    }
    HeldKalvex kalvex = world.Open();
    const LONGLONG edges = StreetsWorld::Count(kalvex, ulvoNETEdge);
    ASSERT_GT(edges, 0);
    int wrong = 0;
    for (LONGLONG eid = 1; eid <= edges; ++eid) {
      ComPtr<INetworkEdge> edge;
      CreateByClsid(CLSID_NetworkEdge, edge.AddressOf());
      ASSERT_EQ(kalvex.As<IKalvexQuery2>()->QueryEdge(eid, ulvoNEDAlongDigitized, edge.Get()), S_OK);
      LONG oid = -1;
      edge->get_OID(&oid);
      const double length = StreetLength(kalvex, world, facts, eid), want = expected(length, oid);
      if (std::fabs(EdgeValue(kalvex, eid, ulvoNEDAlongDigitized, L"Length") - length) > 1e-6 * length ||
          std::fabs(EdgeValue(kalvex, eid, ulvoNEDAgainstDigitized, L"Length") - want) > 1e-6 * std::max(want, 1.0))
        ++wrong;
    }
    EXPECT_EQ(wrong, 0);
  }
}

// The updater commits its open edit every 131071 features. Another connection to the network's
// file sees, at each cancel question (every 10240 features), whether anything was committed since
// the last one: nothing up to the 122880th feature, a commit before the 133120th.
TEST(AttributeUpdater, CommitsItsEditAfterEvery131071Features) {
  kxtest::ScratchTempFolder temp;
  KalvexWorld world(Store::Shapefiles, false);
  constexpr int kRows = 134, kColumns = 1000;
  {
    ComPtr<IFeatureCursor> cursor;
    ASSERT_EQ(world.streets()->Insert(VARIANT_TRUE, &cursor), S_OK);
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kColumns; ++c) {
        ComPtr<IRowValues> buffer;
        world.streets()->CreateFeatureBuffer(&buffer);
        buffer.As<IFeatureShape>()->putref_Shape(Line({{{10.0 * c, 10.0 * r}, {10.0 * c + 10, 10.0 * r}}}).Get());
        VARIANT oid;
        ASSERT_EQ(cursor->InsertFeature(buffer.Get(), &oid), S_OK);
      }
    ASSERT_EQ(cursor->Flush(), S_OK);
  }
  auto source = NewSource(CLSID_EdgeFeatureSource, L"Streets");
  auto length = ConstantAttribute(L"Length", 0, 0, ulvoNADTDouble);
  length->put_Units(ulvoNAUUnknown);
  ASSERT_EQ(length->put_Evaluator(source.Get(), ulvoNEDAlongDigitized, FieldEvaluator(L"[Shape]").Get()), S_OK);
  auto definition = StreetsOnly(world, source.Get(), length.Get());
  HeldKalvex kalvex = world.Initialized(definition.Get());
  auto sink = StreetsWorld::Connect(kalvex);

  const std::string file = (world.folder() / "shapes" / "Net.kx" / "Net_kx_network.kxn").string();
  sqlite3* watcher = nullptr;
  std::vector<int64_t> versions;  // the file's data version at each of the updater's questions
  sink->cancelWhen = [&](const std::vector<LONG>& seen, int) {
    if (seen.empty() || seen.back() != 10) return false;
    if (!watcher) {
      EXPECT_EQ(sqlite3_open_v2(file.c_str(), &watcher, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    }
    sqlite3_stmt* version = nullptr;
    sqlite3_prepare_v2(watcher, "PRAGMA data_version", -1, &version, nullptr);
    versions.push_back(sqlite3_step(version) == SQLITE_ROW ? sqlite3_column_int64(version, 0) : -1);
    sqlite3_finalize(version);
    return versions.size() == 13;
  };
  ComPtr<IEnvelope> extent, built;
  QueryAs<IGeoDataset>(world.streets())->get_Extent(&extent);
  EXPECT_EQ(kalvex.As<IKalvexBuild>()->BuildNetwork(extent.Get(), &built), E_ABORT);
  sqlite3_close(watcher);
  ASSERT_EQ(versions.size(), 13u);
  EXPECT_EQ(std::count(versions.begin(), versions.begin() + 12, versions[0]), 12) << "a commit before 122880";
  EXPECT_NE(versions[12], versions[11]) << "no commit by 133120";
  EXPECT_EQ(Masked({FileLines(temp.path() / "Attributes.txt").back()}), "  133120 features: <timing>\n");
}

// A turn source without rows: the junctions and edges are built, and its extraction is logged
// with no turns.
TEST(BuildEntry, AnEmptyTurnSourceIsExtractedWithoutTurns) {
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
  EXPECT_EQ(StreetsWorld::Count(kalvex, ulvoNETTurn), 0);
  EXPECT_NE(log.find("Extracting Turns: <timing>   [<clock>]\n  Extracting turns: <timing>   [<clock>]\n"
                     "  Extracted turns, 0 features: <timing>\nTurns Extracted:  <timing>\n"),
            std::string::npos)
      << log;
}

// Hierarchy levels lead the element order: a Level attribute of hierarchy usage from SPEED, with
// the range table 10, 20, 30, puts speeds 5 and 8 at level 0, 15 at 1 and 30 at 2. Edges and
// junctions take their ids level by level whatever their place (within a level, by place), a
// junction at the smallest level of the lines that meet there, and the hierarchy values are
// stored like any other.
TEST(HierarchyBuild, ElementIdsGoLevelByLevelAndTheHierarchyValuesAreStored) {
  kxtest::ScratchTempFolder temp;
  KalvexWorld world(Store::Database, false);
  struct Street {
    double x0, x1;
    LONG speed;
  };
  // By place alone the level-2 street would come first; by speed alone 5 before 8.
  const Street streets[] = {{0, 10, 30}, {10, 20, 8}, {100, 110, 5}, {200, 210, 15}};
  for (const Street& s : streets) world.AddStreet(Line({{{s.x0, 0}, {s.x1, 0}}}).Get(), s.speed);
  auto source = NewSource(CLSID_EdgeFeatureSource, L"Streets");
  auto level = ConstantAttribute(L"Level", 0, 0);
  ASSERT_EQ(level->put_UsageType(ulvoNAUTHierarchy), S_OK);
  ASSERT_EQ(level->put_Evaluator(source.Get(), ulvoNEDAlongDigitized, FieldEvaluator(L"[SPEED]").Get()), S_OK);
  auto definition = StreetsOnly(world, source.Get(), level.Get());
  ASSERT_EQ(definition->put_EntryCount(3), S_OK);
  for (LONG i = 1; i <= 3; ++i) ASSERT_EQ(definition->put_Entry(i, 10 * i), S_OK);
  HeldKalvex kalvex = world.Initialized(definition.Get());
  ComPtr<IEnvelope> extent, built;
  QueryAs<IGeoDataset>(world.streets())->get_Extent(&extent);
  ASSERT_EQ(kalvex.As<IKalvexBuild>()->BuildNetwork(extent.Get(), &built), S_OK);

  ASSERT_EQ(StreetsWorld::Count(kalvex, ulvoNETEdge), 4);
  std::vector<LONG> speeds;
  for (LONGLONG eid = 1; eid <= 4; ++eid) {
    ComPtr<INetworkEdge> edge;
    CreateByClsid(CLSID_NetworkEdge, edge.AddressOf());
    ASSERT_EQ(kalvex.As<IKalvexQuery2>()->QueryEdge(eid, ulvoNEDAlongDigitized, edge.Get()), S_OK);
    LONG oid = 0;
    edge->get_OID(&oid);
    ASSERT_GE(oid, 1);
    ASSERT_LE(oid, 4);
    speeds.push_back(streets[oid - 1].speed);
    EXPECT_EQ(EdgeValue(kalvex, eid, ulvoNEDAlongDigitized, L"Level"), streets[oid - 1].speed) << eid;
  }
  EXPECT_EQ(speeds, (std::vector<LONG>{8, 5, 15, 30}));

  // Each place's level: the smallest of its lines'.
  const std::map<double, LONG> levelAt{{0, 2}, {10, 0}, {20, 0}, {100, 0}, {110, 0}, {200, 1}, {210, 1}};
  ASSERT_EQ(StreetsWorld::Count(kalvex, ulvoNETJunction), 7);
  std::vector<LONG> levels;
  for (LONGLONG eid = 1; eid <= 7; ++eid) {
    ComPtr<INetworkJunction> junction;
    CreateByClsid(CLSID_NetworkJunction, junction.AddressOf());
    ASSERT_EQ(kalvex.As<IKalvexQuery2>()->QueryJunction(eid, junction.Get()), S_OK);
    ComPtr<IPointShape> point;
    ASSERT_EQ(kxgis::NewPoint(-1, -1, point.AddressOf()), S_OK);
    ASSERT_EQ(junction->QueryPoint(point.Get()), S_OK);
    double x = -1, y = -1;
    point->QueryCoords(&x, &y);
    ASSERT_EQ(levelAt.count(x), 1u) << x;
    levels.push_back(levelAt.at(x));
  }
  EXPECT_EQ(levels, (std::vector<LONG>{0, 0, 0, 0, 1, 1, 2}));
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
    for (const auto& batch : builder::AttributeBatches(c.smallest, c.largest, c.size))
      got.emplace_back(batch.start, batch.end);
    EXPECT_EQ(got, c.expected);
  }
}

}  // namespace
}  // namespace kalvex::testing
