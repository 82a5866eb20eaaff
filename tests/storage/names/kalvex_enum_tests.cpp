// The dataset enumeration: the ".kx" folders beside shapefiles, and the catalog query of a
// feature dataset's Kalvexes over one-, two- and three-part names and names holding quotes, in
// both table modes; the two modes of the enumerator and its walk.
#include <gtest/gtest.h>

#include <fstream>

#include "framework/enumerators.h"
#include "storage/catalog/catalog_rows.h"
#include "storage/names/kalvex_enum.h"
#include "storage/catalog/stored_definition.h"
#include "tests/storage/featuredataset/feature_dataset_fixture.h"
#include "tests/storage/storage_test_doubles.h"

namespace kalvex::testing {
namespace {

namespace fs = std::filesystem;

ComPtr<IKalvexEnumFactory> Factory() {
  ComPtr<IKalvexEnumFactory> factory;
  EXPECT_EQ(CreateByClsid(CLSID_KalvexEnumFactoryImpl, &factory), S_OK);
  return factory;
}

std::vector<std::pair<std::wstring, LONG>> Walk(IEnumDatasetName* names) {
  std::vector<std::pair<std::wstring, LONG>> seen;
  ComPtr<IDatasetName> name;
  while (names->Next(&name) == S_OK && name) {
    BString text;
    name->get_Name(&text);
    LONG id = 0;
    QueryAs<IKalvexNameProperties>(name.Get())->get_DatasetID(&id);
    seen.emplace_back(std::wstring(text.View()), id);
  }
  return seen;
}

TEST(KalvexEnumeration, BesideShapefilesListsTheFoldersWhoseSchemaFileReads) {
  registry::Reset();
  ASSERT_EQ(DllRegisterServer(), S_OK);
  ScratchFolder folder;
  ComPtr<IWorkspaceFactory> factory;
  kxgis::NewShapefileWorkspaceFactory(&factory);
  ComPtr<IWorkspace> workspace;
  ASSERT_EQ(factory->Create(BString(folder.wpath().c_str()), BString(L"shapes"), &workspace), S_OK);
  const fs::path root = folder.path() / "shapes";
  fs::create_directory(root / "Roads.kx");
  fs::create_directory(root / "Old.kx");
  std::ofstream(root / "Extra.kx") << "not a folder";
  auto roads = SmallNetwork(L"Roads", L"Streets", L"Stops", nullptr);
  LONG id = 0;
  ASSERT_EQ(KalvexUtil::WriteKalvexsRecord(workspace.Get(), 0, roads.Get(), &id), S_OK);
  LONG stored = -5;
  QueryAs<ISchemaItemState>(roads.Get())->get_ID(&stored);

  ComPtr<IUnknown> workspaceName;
  QueryAs<IDataset>(workspace.Get())->get_FullName(&workspaceName);
  ComPtr<IEnumDatasetName> names;
  ASSERT_EQ(Factory()->CreateDatasetNameEnumerator(workspaceName.Get(), BString(L"Shapefile Kalvex"), &names), S_OK);
  const std::vector<std::pair<std::wstring, LONG>> expected{{L"Roads", stored}};
  EXPECT_EQ(Walk(names.Get()), expected);
  ComPtr<IDatasetName> name;
  EXPECT_EQ(names->Next(&name), S_FALSE);
  EXPECT_FALSE(name);
  // The walk starts again from the same entries; the other mode's face is not answered.
  ASSERT_EQ(names->Reset(), S_OK);
  EXPECT_EQ(Walk(names.Get()), expected);
  ComPtr<IEnumDataset> other;
  EXPECT_EQ(names->QueryInterface(iid_of<IEnumDataset>(), other.VoidAddress()), E_NOINTERFACE);
  EXPECT_FALSE(other);
  EXPECT_EQ(Factory()->CreateDatasetNameEnumerator(nullptr, BString(L""), &names), E_POINTER);
  registry::Reset();
}

// A workspace name that opens a workspace of "database.owner.table" names.
class PartedWorkspaceName final : public RefCounted<IWorkspaceName, INameOpen> {
 public:
  PartedWorkspaceName(IWorkspace* workspace, IWorkspaceName* inner) : workspace_(workspace), inner_(inner) {}
  HRESULT get_PathName(BSTR* out) override { return inner_->get_PathName(out); }
  HRESULT put_PathName(BSTR) override { return E_NOTIMPL; }
  HRESULT get_WorkspaceFactoryClassID(GUID* out) override { return inner_->get_WorkspaceFactoryClassID(out); }
  HRESULT put_WorkspaceFactoryClassID(REFGUID) override { return E_NOTIMPL; }
  HRESULT get_Type(LONG* out) override { return inner_->get_Type(out); }
  HRESULT get_Category(BSTR* out) override { return inner_->get_Category(out); }
  HRESULT get_WorkspaceFactory(IWorkspaceFactory** out) override { return inner_->get_WorkspaceFactory(out); }
  HRESULT put_NameString(BSTR) override { return E_NOTIMPL; }
  HRESULT get_NameString(BSTR*) override { return E_NOTIMPL; }
  HRESULT Open(IUnknown** out) override {
    *out = static_cast<IUnknown*>(workspace_.CopyOut());
    return S_OK;
  }

 private:
  ComPtr<IWorkspace> workspace_;
  ComPtr<IWorkspaceName> inner_;
};

// Feature datasets and Kalvex rows with database and owner parts, written as rows of the catalog.
class CatalogQuery : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    auto inner = world_.Open();
    parted_ = ComPtr<DatabaseWorkspace>::Attach(new DatabaseWorkspace(inner.Get()));
    parted_->extensionTable = GetParam();  // the world made the table
    ComPtr<IUnknown> innerName;
    QueryAs<IDataset>(inner.Get())->get_FullName(&innerName);
    workspaceName_ = ComPtr<IWorkspaceName>::Attach(
        new PartedWorkspaceName(parted_.Get(), QueryAs<IWorkspaceName>(innerName.Get()).Get()));
    // Feature datasets (name, owner, database) and a Kalvex row in each (name, owner, database).
    const wchar_t* rows[][6] = {{L"Roads", L"", L"", L"K1", L"", L""},
                                {L"Metro", L"sde", L"", L"K2", L"sde", L""},
                                {L"Bus", L"sde", L"gis", L"K3", L"sde", L"gis"},
                                {L"O'Brien", L"", L"", L"K4", L"", L""}};
    for (const auto& row : rows) {
      Run(L"INSERT INTO KX_FeatureDatasets (Name, Owner, DatabaseName) VALUES (" + Literal(row[0]) + L", " +
          Literal(row[1]) + L", " + Literal(row[2]) + L")");
      const std::wstring select = L"(SELECT ID FROM KX_FeatureDatasets WHERE Name = " + Literal(row[0]) + L")";
      InsertKalvex(row[3], row[4], row[5], select, kKalvexDatasetType);
    }
    // A row of another dataset type in the same feature dataset, seen only without the type test.
    if (GetParam())
      InsertKalvex(L"NotAKalvex", L"", L"", L"(SELECT ID FROM KX_FeatureDatasets WHERE Name = 'Roads')", 5);
  }

  static std::wstring Literal(const std::wstring& text) {
    std::wstring literal;
    EXPECT_EQ(storage::SqlLiteral(text, &literal), S_OK);
    return literal;
  }
  void Run(const std::wstring& statement) { ASSERT_EQ(parted_->ExecuteSQL(BString(statement.c_str())), S_OK); }
  void InsertKalvex(const wchar_t* name, const wchar_t* owner, const wchar_t* database, const std::wstring& datasetId,
                    LONG type) {
    if (GetParam())
      Run(L"INSERT INTO KX_ExtensionDatasets (Name, Owner, DatabaseName, DatasetID, DatasetType) VALUES (" +
          Literal(name) + L", " + Literal(owner) + L", " + Literal(database) + L", " + datasetId + L", " +
          std::to_wstring(type) + L")");
    else
      Run(L"INSERT INTO KX_Kalvexs (Name, Owner, DatabaseName, DatasetID) VALUES (" + Literal(name) + L", " +
          Literal(owner) + L", " + Literal(database) + L", " + datasetId + L")");
  }

  std::vector<std::wstring> Listed(const wchar_t* featureDataset) {
    ComPtr<IDatasetName> name;
    EXPECT_EQ(kxgis::NewDatasetName(featureDataset, kGisDatasetFeatureDataset, workspaceName_.Get(), &name), S_OK);
    ComPtr<IEnumDatasetName> names;
    EXPECT_EQ(Factory()->CreateDatasetNameEnumerator(name.Get(), BString(L""), &names), S_OK);
    std::vector<std::wstring> listed;
    if (names)
      for (const auto& [text, id] : Walk(names.Get())) listed.push_back(text);
    return listed;
  }

  FeatureDatasetWorld world_{GetParam()};
  ComPtr<DatabaseWorkspace> parted_;
  ComPtr<IWorkspaceName> workspaceName_;
};

TEST_P(CatalogQuery, MatchesTheGivenPartsOfTheFeatureDatasetsName) {
  using Names = std::vector<std::wstring>;
  struct Case {
    const wchar_t* featureDataset;
    Names listed;
  };
  const Case cases[] = {
      {L"Roads", {L"K1"}},            // one part: the name alone
      {L"ROADS", {L"K1"}},            // without regard to case
      {L"sde.Metro", {L"sde.K2"}},    // owner and name
      {L"SDE.metro", {L"sde.K2"}},
      {L"dbo.Metro", {}},             // another owner's
      {L"gis.sde.Bus", {L"gis.sde.K3"}},
      {L"other.sde.Bus", {}},         // another database's
      {L"gis..Bus", {L"gis.sde.K3"}},  // no owner part: the database part is not compared
      {L"O'Brien", {L"K4"}},          // a quote is part of the literal
      {L"O''Brien", {}},
      {L"x' OR '1'='1", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Listed(c.featureDataset), c.listed) << c.featureDataset;
}

INSTANTIATE_TEST_SUITE_P(TableModes, CatalogQuery, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ExtensionTable" : "KalvexTable"; });

// Through the workspace's cached tables, and as datasets: the Kalvexes that open, in catalog order.
TEST(KalvexEnumeration, DatasetsOfAFeatureDatasetAreTheKalvexesThatOpen) {
  FeatureDatasetWorld world(false);
  auto workspace = world.Open();
  auto container = FeatureDatasetWorld::ContainerOf(workspace.Get(), L"Transport");
  ComPtr<IDataset> first, second;
  ASSERT_EQ(container->CreateDataset(world.TransportNetwork(L"First").Get(), &first), S_OK);
  ASSERT_EQ(container->CreateDataset(world.PathNetwork(L"Second").Get(), &second), S_OK);
  // A catalog row whose definition does not read is passed over by the dataset walk.
  LONG transportId = -1;
  QueryAs<IDatasetSchemaRecords>(FeatureDatasetWorld::FeatureDatasetOf(workspace.Get(), L"Transport").Get())
      ->get_DatasetID(&transportId);
  ASSERT_EQ(workspace->ExecuteSQL(BString((L"INSERT INTO KX_Kalvexs (Name, DatasetID) VALUES ('Broken', " +
                                           std::to_wstring(transportId) + L")")
                                              .c_str())),
            S_OK);
  ComPtr<IEnumDataset> datasets;
  ASSERT_EQ(container->GetDatasets(kKalvexDatasetType, &datasets), S_OK);
  std::vector<std::wstring> names;
  ComPtr<IDataset> dataset;
  while (datasets->Next(&dataset) == S_OK && dataset) names.push_back(DatasetName(dataset.Get()));
  EXPECT_EQ(names, (std::vector<std::wstring>{L"First", L"Second"}));
  ComPtr<IEnumDatasetName> other;
  EXPECT_EQ(datasets->QueryInterface(iid_of<IEnumDatasetName>(), other.VoidAddress()), E_NOINTERFACE);
  first = second = dataset = nullptr;
  datasets = nullptr;
  ReleaseCaches(workspace.Get());
}

}  // namespace
}  // namespace kalvex::testing
