// The build status: never built, built with the sources unchanged since, or built before a source
// changed. Other writes to the same database do not make a network stale; an edit of a source
// through the workspace's own driver does, on every kind of workspace.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <thread>

#include <utime.h>

#include "tests/dataset/kalvex_fixture.h"
#include "tests/support/scratch_temp_folder.h"

namespace kalvex::testing {
namespace {

constexpr LONG kHour = 3600;

// Sets the change mark of a source class to a time, in the way its store keeps it.
void MarkSourceChanged(KalvexWorld& world, const wchar_t* name, time_t when) {
  if (world.store() == Store::Database) {
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&when));
    const std::wstring statement = L"UPDATE gpkg_contents SET last_change = '" + Utf8ToWide(text) +
                                   L"' WHERE table_name = '" + name + L"'";
    ASSERT_EQ(world.workspace()->ExecuteSQL(BString(statement.c_str())), S_OK);
  } else {
    for (const char* extension : {".shp", ".dbf"}) {
      const std::string file = (world.folder() / "shapes" / (WideToUtf8(name) + extension)).string();
      utimbuf times{when, when};
      ASSERT_EQ(utime(file.c_str(), &times), 0) << file;
    }
  }
}

struct StatusCase {
  const char* name;
  LONG sourcesChanged;  // seconds from now
  LONG builtAt;         // seconds from now; 0: never built
  LONG expected;
};

class BuildStatus : public ::testing::TestWithParam<std::tuple<Store, StatusCase>> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, BuildStatus,
    ::testing::Combine(::testing::Values(Store::Database, Store::Shapefiles),
                       ::testing::Values(StatusCase{"NeverBuilt", -2 * kHour, 0, kBuildStale},
                                         StatusCase{"SourcesUnchangedSinceTheBuild", -2 * kHour, -kHour, kBuildCurrent},
                                         StatusCase{"SourceChangedJustAfterTheBuild", -kHour + 5, -kHour, kBuildCurrent},
                                         StatusCase{"SourceChangedAfterTheBuild", -kHour + 11, -kHour, kBuildStale})),
    [](const auto& info) {
      return std::string(StoreName(std::get<0>(info.param))) + std::get<1>(info.param).name;
    });

TEST_P(BuildStatus, ComparesTheSourcesChangeMarksWithTheBuildTime) {
  const auto& [store, c] = GetParam();
  KalvexWorld world(store, false);
  world.AddStreet(Line({{{0, 0}, {100, 0}}}).Get(), 30);
  NetworkDefinition made = MakeNetworkDefinition(world.reference());
  HeldKalvex kalvex = world.Initialized(made.definition.Get());
  ASSERT_TRUE(kalvex);
  const time_t now = std::time(nullptr);
  for (const wchar_t* name : {L"Streets", L"Stops", L"Net_Junctions"}) MarkSourceChanged(world, name, now + c.sourcesChanged);
  auto* object = static_cast<dataset::Kalvex*>(kalvex.Get());
  object->WorkingDefinition()->put_BuildTime(c.builtAt ? static_cast<LONG>(now + c.builtAt) : 0);
  // An unrelated write to the same place after the build.
  world.CreateClass(L"Elsewhere", kGisGeometryPoint, {});
  LONG status = -1;
  ASSERT_EQ(kalvex->get_BuildStatus(&status), S_OK);
  EXPECT_EQ(status, c.expected);
}

// Writes through the workspace's driver, each to the first street.
struct EditCase {
  const char* name;
  std::function<void(IFeatureClass*, IFeature*)> edit;
};

class EditAfterTheBuild : public ::testing::TestWithParam<std::tuple<Store, EditCase>> {
 protected:
  void SetUp() override {
    if (std::get<0>(GetParam()) == Store::Server) KX_REQUIRE_TEST_SERVER();
  }
};

INSTANTIATE_TEST_SUITE_P(
    Cases, EditAfterTheBuild,
    ::testing::Combine(
        ::testing::Values(Store::Database, Store::Shapefiles, Store::Server),
        ::testing::Values(EditCase{"Store",
                                   [](IFeatureClass*, IFeature* first) {
                                     ASSERT_EQ(first->put_Value(2, Variant(LONG{50}).Get()), S_OK);
                                     ASSERT_EQ(first->Store(), S_OK);
                                   }},
                          EditCase{"Insert",
                                   [](IFeatureClass* streets, IFeature*) {
                                     ComPtr<IFeatureCursor> cursor;
                                     ASSERT_EQ(streets->Insert(VARIANT_TRUE, &cursor), S_OK);
                                     ComPtr<IRowValues> buffer;
                                     ASSERT_EQ(streets->CreateFeatureBuffer(&buffer), S_OK);
                                     buffer.As<IFeatureShape>()->putref_Shape(Line({{{0, 50}, {100, 50}}}).Get());
                                     VARIANT oid;
                                     ASSERT_EQ(cursor->InsertFeature(buffer.Get(), &oid), S_OK);
                                     ASSERT_EQ(cursor->Flush(), S_OK);
                                   }},
                          EditCase{"Delete", [](IFeatureClass*, IFeature* first) { ASSERT_EQ(first->Delete(), S_OK); }})),
    [](const auto& info) {
      return std::string(StoreName(std::get<0>(info.param))) + std::get<1>(info.param).name;
    });

// The network is current after its build, although the build wrote the system junction class;
// an edit a second later makes it stale. The build time is moved back by the lag a change may
// have and still count as built, so that the test need not wait for that lag to pass.
TEST_P(EditAfterTheBuild, MakesTheNetworkStaleWhereTheBuildsOwnWritesDoNot) {
  const auto& [store, c] = GetParam();
  kxtest::ScratchTempFolder logs;
  KalvexWorld world(store, false);
  world.AddStreet(Line({{{0, 0}, {100, 0}}}).Get(), 30);
  world.AddStreet(Line({{{100, 0}, {200, 0}}}).Get(), 30);
  NetworkDefinition made = MakeNetworkDefinition(world.reference());
  HeldKalvex kalvex = world.Initialized(made.definition.Get());
  ASSERT_TRUE(kalvex);
  ComPtr<IEnvelope> extent, built;
  QueryAs<IGeoDataset>(world.streets())->get_Extent(&extent);
  ASSERT_EQ(kalvex.As<IKalvexBuild>()->BuildNetwork(extent.Get(), &built), S_OK);
  auto status = [&] {
    LONG value = -1;
    EXPECT_EQ(kalvex->get_BuildStatus(&value), S_OK);
    return value;
  };
  EXPECT_EQ(status(), kBuildCurrent);

  auto* object = static_cast<dataset::Kalvex*>(kalvex.Get());
  LONG buildTime = 0;
  ASSERT_EQ(object->WorkingDefinition()->get_BuildTime(&buildTime), S_OK);
  ASSERT_GT(buildTime, 0);
  ASSERT_EQ(object->WorkingDefinition()->put_BuildTime(buildTime - 10), S_OK);
  EXPECT_EQ(status(), kBuildCurrent) << "the build's own writes came after its time";

  while (std::time(nullptr) <= buildTime) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ComPtr<IFeatureCursor> cursor;
  ASSERT_EQ(world.streets()->Update(nullptr, VARIANT_FALSE, &cursor), S_OK);
  ComPtr<IFeature> first;
  ASSERT_EQ(cursor->NextFeature(&first), S_OK);
  cursor = nullptr;
  c.edit(world.streets(), first.Get());
  EXPECT_EQ(status(), kBuildStale);
}

}  // namespace
}  // namespace kalvex::testing
