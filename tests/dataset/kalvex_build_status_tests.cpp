// The build status: never built, built with the sources unchanged since, or built before a source
// changed. Other writes to the same database do not make a network stale.
#include <gtest/gtest.h>

#include <ctime>

#include <utime.h>

#include "tests/dataset/kalvex_fixture.h"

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
  KalvexWorld world(store);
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

}  // namespace
}  // namespace kalvex::testing
