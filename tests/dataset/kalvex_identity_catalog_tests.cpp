// Renaming and deleting a built Kalvex in a GeoPackage feature dataset through the real
// feature-dataset extension, with the real element classes: what a workspace opened afterwards
// lists of Kalvexes, tables, classes, system-table rows, metadata and files, and what the
// renamed network answers.
#include <gtest/gtest.h>

#include "platform/gis/metadata.h"
#include "tests/dataset/identity_test_support.h"
#include "tests/storage/featuredataset/feature_dataset_fixture.h"
#include "tests/support/scratch_temp_folder.h"

namespace kalvex::testing {
namespace {

// Every '|'-separated field equal to `from` becomes `to`; the rows sorted again.
std::vector<std::wstring> Renamed(std::vector<std::wstring> rows, const std::wstring& from, const std::wstring& to) {
  for (auto& row : rows) {
    std::wstring out, field;
    for (size_t i = 0; i <= row.size(); ++i) {
      if (i < row.size() && row[i] != L'|') {
        field += row[i];
        continue;
      }
      out += field == from ? to : field;
      if (i < row.size()) out += L'|';
      field.clear();
    }
    row = out;
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

class KalvexIdentityInCatalog : public ::testing::TestWithParam<bool> {
 protected:
  const wchar_t* KalvexTable() const { return GetParam() ? c_tnExtensionDatasets : c_tnKalvexs; }
  DatabaseState State(IWorkspace* workspace) const { return StateOf(workspace, KalvexTable()); }

  // A T of three streets in the Transport feature dataset: four junctions, three edges.
  void AddStreets(IWorkspace* workspace) {
    ComPtr<IFeatureClass> streets;
    ASSERT_EQ(FeatureDatasetWorld::FeatureDatasetOf(workspace, L"Transport")
                  ->OpenFeatureClass(BString(L"Streets"), &streets),
              S_OK);
    for (auto [from, to] : {std::pair{std::pair{0.0, 0.0}, std::pair{100.0, 0.0}},
                            std::pair{std::pair{100.0, 0.0}, std::pair{200.0, 0.0}},
                            std::pair{std::pair{100.0, 0.0}, std::pair{100.0, 50.0}}}) {
      ComPtr<IGeometry> line = Line({{from, to}});
      line->putref_SpatialReference(world_.reference());
      ComPtr<IFeature> feature;
      ASSERT_EQ(streets->CreateFeature(&feature), S_OK);
      ASSERT_EQ(feature->putref_Shape(line.Get()), S_OK);
      ASSERT_EQ(feature->Store(), S_OK);
    }
  }

  static void Build(IDataset* net) {
    ComPtr<IFeatureClass> streets;
    ASSERT_EQ(QueryAs<IKalvexClasses>(net)->get_ClassByName(BString(L"Streets"), &streets), S_OK);
    ComPtr<IEnvelope> area, built;
    streets.As<IGeoDataset>()->get_Extent(&area);
    ASSERT_EQ(QueryAs<IKalvexBuild>(net)->BuildNetwork(area.Get(), &built), S_OK);
  }

  static void PutAbstract(IDataset* net, const wchar_t* text) {
    auto face = QueryAs<IMetadata>(net);
    ComPtr<IPropertySet> metadata;
    ASSERT_EQ(face->get_Metadata(&metadata), S_OK);
    ASSERT_EQ(metadata->SetProperty(L"idinfo/descript/abstract", Variant(text).Get()), S_OK);
    ASSERT_EQ(face->put_Metadata(metadata.Get()), S_OK);
  }

  static std::vector<std::wstring> Answers(IUnknown* kalvex) { return NetworkAnswers(kalvex, {L"Minutes"}); }

  kxtest::ScratchTempFolder temp_;
  FeatureDatasetWorld world_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(TableModes, KalvexIdentityInCatalog, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ExtensionTable" : "KalvexTable"; });

// Renamed, a built Kalvex is listed by its new name alone, with its network and metadata under it
// and its answers unchanged. Deleted, it leaves the GeoPackage and its folder as they were before
// it was made, but for the empty network registry and metadata tables.
TEST_P(KalvexIdentityInCatalog, RenameThenDeleteOfABuiltKalvexAsANewWorkspaceSeesThem) {
  const std::vector<std::string> filesBefore = FilesUnder(world_.folder());
  DatabaseState before, built;
  std::vector<std::wstring> answers;
  {
    auto workspace = world_.Open();
    before = State(workspace.Get());
    AddStreets(workspace.Get());
    before.classRows = State(workspace.Get()).classRows;
    ComPtr<IDataset> net;
    ASSERT_EQ(FeatureDatasetWorld::ContainerOf(workspace.Get(), L"Transport")
                  ->CreateDataset(world_.TransportNetwork(L"Net").Get(), &net),
              S_OK);
    Build(net.Get());
    PutAbstract(net.Get(), L"streets");
    answers = Answers(net.Get());
    ASSERT_EQ(answers.front(), L"junctions 4, edges 3");
    built = State(workspace.Get());
    ASSERT_EQ(net->Rename(BString(L"Roads")), S_OK);
    net = nullptr;
    ReleaseCaches(workspace.Get());
  }
  {
    auto workspace = world_.Open();
    DatabaseState expected = built;
    for (auto* rows : {&expected.kalvexRows, &expected.networkRows, &expected.metadataRows})
      *rows = Renamed(*rows, L"Net", L"Roads");
    EXPECT_EQ(State(workspace.Get()), expected);
    auto transport = FeatureDatasetWorld::ContainerOf(workspace.Get(), L"Transport");
    LONG count = -1;
    ASSERT_EQ(transport->GetDatasetCount(kKalvexDatasetType, &count), S_OK);
    EXPECT_EQ(count, 1);
    ComPtr<IDataset> roads, gone;
    EXPECT_EQ(transport->GetDatasetByName(kKalvexDatasetType, BString(L"Net"), &gone), KX_E_DATASET_NAME_INVALID);
    ASSERT_EQ(transport->GetDatasetByName(kKalvexDatasetType, BString(L"Roads"), &roads), S_OK);
    EXPECT_EQ(Answers(roads.Get()), answers);

    ASSERT_EQ(roads->Delete(), S_OK);
    roads = nullptr;
    ReleaseCaches(workspace.Get());
  }
  auto workspace = world_.Open();
  DatabaseState after = State(workspace.Get());
  std::erase_if(after.tables, [&](const std::wstring& table) {
    return !Contains(before.tables, table) && (table == c_tnNetworks || table == c_tnNetWeights || table == L"KX_Metadata");
  });
  EXPECT_EQ(after, before);
  LONG count = -1;
  ASSERT_EQ(FeatureDatasetWorld::ContainerOf(workspace.Get(), L"Transport")->GetDatasetCount(kKalvexDatasetType, &count),
            S_OK);
  EXPECT_EQ(count, 0);
  ReleaseCaches(workspace.Get());
  workspace = nullptr;
  EXPECT_EQ(FilesUnder(world_.folder()), filesBefore);
}


// A renamed Kalvex keeps its junction class's name; a new Kalvex under the old name gets a class of
// its own, so deleting the renamed one leaves the new one's junctions.
TEST_P(KalvexIdentityInCatalog, ANewKalvexUnderARenamedOnesOldNameKeepsItsOwnJunctions) {
  auto workspace = world_.Open();
  auto transport = FeatureDatasetWorld::ContainerOf(workspace.Get(), L"Transport");
  ComPtr<IDataset> renamed, net;
  ASSERT_EQ(transport->CreateDataset(world_.TransportNetwork(L"Net").Get(), &renamed), S_OK);
  ASSERT_EQ(renamed->Rename(BString(L"Roads")), S_OK);
  ASSERT_EQ(transport->CreateDataset(world_.PathNetwork(L"Net").Get(), &net), S_OK);
  auto junctionClassOf = [](IDataset* kalvex) {
    ComPtr<IFeatureClass> junctions;
    QueryAs<IKalvexAttributes>(kalvex)->get_SystemJunctionClass(&junctions);
    BString name;
    if (junctions) QueryAs<IDataset>(junctions.Get())->get_Name(&name);
    return std::wstring(name.View());
  };
  EXPECT_EQ(junctionClassOf(renamed.Get()), L"Net_Junctions");
  EXPECT_EQ(junctionClassOf(net.Get()), L"Net_Junctions_0");

  ASSERT_EQ(renamed->Delete(), S_OK);
  renamed = nullptr;
  net = nullptr;
  ReleaseCaches(workspace.Get());
  workspace = world_.Open();
  ASSERT_EQ(FeatureDatasetWorld::ContainerOf(workspace.Get(), L"Transport")
                ->GetDatasetByName(kKalvexDatasetType, BString(L"Net"), &net),
            S_OK);
  EXPECT_EQ(junctionClassOf(net.Get()), L"Net_Junctions_0");
  VARIANT_BOOL missing = VARIANT_TRUE;
  EXPECT_EQ(QueryAs<IKalvexRefresh>(net.Get())->get_SystemJunctionClassMissing(&missing), S_OK);
  EXPECT_EQ(missing, VARIANT_FALSE);
  net = nullptr;
  ReleaseCaches(workspace.Get());
}

}  // namespace
}  // namespace kalvex::testing
