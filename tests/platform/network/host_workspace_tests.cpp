// Networks reached the way a Kalvex reaches them: through the host's own workspaces of both kinds,
// asked for their logical-network face; and a deletion by table names, as the catalog's does it.
#include "platform/gis/geodatabase.h"
#include "tests/platform/gis/gis_fixture.h"
#include "tests/platform/network/network_fixture.h"

namespace kxtest {
namespace {

enum class HostKind { SpatialDatabase, ShapefileFolder };

// A workspace made through the host's own factory of one kind, in a directory of its own.
class HostFixture {
 protected:
  // ASSERT_EQ returns only from Make itself, so the callers wrap it in ASSERT_NO_FATAL_FAILURE to
  // stop when no workspace came about. The two factory calls share one assertion: the conditional
  // picks which of them runs.
  void Make(HostKind kind) {
    ASSERT_EQ(kind == HostKind::SpatialDatabase ? kxgis::NewGpkgWorkspaceFactory(factory.AddressOf())
                                                : kxgis::NewShapefileWorkspaceFactory(factory.AddressOf()),
              S_OK);
    ASSERT_EQ(factory->Create(Bstr(Utf8ToWide(dir.Path())), Bstr(L"host"), workspace.AddressOf()), S_OK);
  }
  // Asks the workspace itself for its network face and checks that both are one COM object, not a
  // helper with an identity of its own.
  ComPtr<IWorkspaceLogicalNetworks> Networks() {
    auto networks = QueryAs<IWorkspaceLogicalNetworks>(workspace.Get());
    EXPECT_TRUE(networks);
    EXPECT_TRUE(SameObject(networks.Get(), workspace.Get()));
    return networks;
  }

  // Declared first and so destroyed last: the folder is deleted after the workspace and the
  // factory have let go of what they hold in it.
  TempDir dir;
  ComPtr<IWorkspaceFactory> factory;
  ComPtr<IWorkspace> workspace;
};

class HostWorkspace : public ::testing::TestWithParam<HostKind>, protected HostFixture {
 protected:
  void SetUp() override {
    // The path is read only once the workspace exists; if Make fails, path stays null, which
    // SysFreeString in TearDown accepts.
    ASSERT_NO_FATAL_FAILURE(Make(GetParam()));
    ASSERT_EQ(workspace->get_PathName(&path), S_OK);
  }
  void TearDown() override { SysFreeString(path); }
  // Every handle is let go and the workspace opened again from its path.
  void Reopen() {
    // Drops the fixture's own pointer; networks and sessions that a test holds are the test's to
    // release first, by a scope of their own.
    workspace.Reset();
    ASSERT_EQ(factory->OpenFromFile(path, workspace.AddressOf()), S_OK);
  }
  std::vector<std::string> Files() {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir.Path())) out.push_back(e.path().string());
    // Directory iteration has no fixed order, so the list is sorted to make two listings
    // comparable.
    std::sort(out.begin(), out.end());
    return out;
  }

  BSTR path = nullptr;
};

TEST_P(HostWorkspace, ANetworkOfTheWorkspaceSurvivesClosingIt) {
  const auto before = Files();
  std::string dump;
  {
    // The scope ends before Reopen, which releases the network and its session; the second dump
    // then comes from what was stored, not from this object.
    ComPtr<ILogicalNetwork> net;
    ASSERT_EQ(Networks()->CreateLogicalNetwork(Bstr(L"Streets"), 1, Bstr(L"NETWORK_DEFAULTS"), -1, -1, 0, -1,
                                               net.AddressOf()),
              S_OK);
    auto session = QueryAs<ILogicalNetworkEditSession>(net.Get());
    ASSERT_EQ(session->StartSchemaChange(), S_OK);
    const LONG cost = AddAttribute(net.Get(), L"Cost", kDouble, kMaskEdge);
    ASSERT_EQ(session->EndSchemaChange(), S_OK);
    ASSERT_EQ(session->BeginBuildEdit(), S_OK);
    // The junctions receive EIDs 1 to 3 and the edges 1 (from 1 to 2) and 2 (from 2 to 3), so the
    // turn at junction 2 can name edges 1 and 2.
    for (int i = 1; i <= 3; ++i) AddJ(net.Get(), 1, i);
    AddE(net.Get(), 1, 2, 2, 10);
    AddE(net.Get(), 2, 3, 2, 11);
    LONGLONG turn = 0;
    ASSERT_EQ(TryAddT(net.Get(), 2, {1, 2}, &turn), S_OK);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = 2.5;
    ASSERT_EQ(QueryAs<ILogicalNetworkValuesEdit64>(net.Get())->SetValue(2, 2, cost, &v), S_OK);
    ASSERT_EQ(session->EndBuildEdit(), S_OK);
    dump = Dump(net.Get());
  }
  if (GetParam() == HostKind::ShapefileFolder)
    EXPECT_TRUE(
        std::filesystem::exists(WideToUtf8(std::wstring(BstrView(path))) + "/Streets.kx/Streets_kx_network.kxn"));
  else
    EXPECT_EQ(Files(), before);  // kept inside the database file
  Reopen();
  ComPtr<ILogicalNetwork> net;
  ASSERT_EQ(Networks()->OpenLogicalNetwork(Bstr(L"Streets"), 1, net.AddressOf()), S_OK);
  EXPECT_EQ(Dump(net.Get()), dump);
  // The network's tables are not datasets of the workspace.
  ComPtr<IEnumDataset> datasets;
  ASSERT_EQ(workspace->get_Datasets(1, datasets.AddressOf()), S_OK);
  ComPtr<IDataset> first;
  EXPECT_EQ(datasets->Next(first.AddressOf()), S_FALSE);
}

TEST_P(HostWorkspace, TheNetworksDatasetFaceDeletesItWithEverythingItKept) {
  // Listed again at the end, after everything is closed. In a folder, equal lists show that the
  // network's files are gone; a database keeps the network inside its own file, so there the
  // exists query carries the proof.
  const auto before = Files();
  ComPtr<ILogicalNetwork> net;
  ASSERT_EQ(Networks()->CreateLogicalNetwork(Bstr(L"Streets"), 1, Bstr(L""), 0, -1, 0, -1, net.AddressOf()), S_OK);
  AddJ(net.Get(), 1, 1);
  auto dataset = QueryAs<IDataset>(net.Get());
  ASSERT_TRUE(dataset);
  EXPECT_TRUE(SameObject(dataset.Get(), net.Get()));
  BSTR name = nullptr;
  ASSERT_EQ(dataset->get_Name(&name), S_OK);
  EXPECT_EQ(TakeBstr(name), L"Streets");
  ComPtr<IWorkspace> owner;
  ASSERT_EQ(dataset->get_Workspace(owner.AddressOf()), S_OK);
  EXPECT_TRUE(SameObject(owner.Get(), workspace.Get()));
  ASSERT_EQ(dataset->Delete(), S_OK);
  VARIANT_BOOL exists = -1;
  ASSERT_EQ(Networks()->get_LogicalNetworkExists(Bstr(L"Streets"), &exists), S_OK);
  EXPECT_EQ(exists, VARIANT_FALSE);
  // The deleted network is still held up to here. Releasing it must not write its junction back,
  // which is why the files are compared only after these resets.
  net.Reset();
  dataset.Reset();
  owner.Reset();
  workspace.Reset();
  EXPECT_EQ(Files(), before);
}

// A spatial database of the host's, with a network "Streets" whose schema change has begun.
class HostDatabase : public ::testing::Test, protected HostFixture {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Make(HostKind::SpatialDatabase)); }
  // Hands its results back through references because the ASSERT macros need a function that
  // returns void. The caller goes on adding attributes and ends the schema change itself.
  void StartStreets(ComPtr<ILogicalNetwork>& net, ComPtr<ILogicalNetworkEditSession>& session) {
    ASSERT_EQ(Networks()->CreateLogicalNetwork(Bstr(L"Streets"), 1, Bstr(L""), -1, -1, 0, -1, net.AddressOf()), S_OK);
    session = QueryAs<ILogicalNetworkEditSession>(net.Get());
    ASSERT_EQ(session->StartSchemaChange(), S_OK);
  }
};

// Standard GIS tools still read a spatial database that keeps a network beside its classes.
TEST_F(HostDatabase, StandardToolsReadTheDatabaseThatKeepsANetwork) {
  if (!kxgis::test::OnPath("ogrinfo")) GTEST_SKIP() << "ogrinfo is not installed";
  {
    ComPtr<ILogicalNetwork> net;
    ComPtr<ILogicalNetworkEditSession> session;
    ASSERT_NO_FATAL_FAILURE(StartStreets(net, session));
    AddAttribute(net.Get(), L"Cost", kDouble, kMaskJunction | kMaskEdge | kMaskTurn);
    ASSERT_EQ(session->EndSchemaChange(), S_OK);
    AddJ(net.Get(), 1, 1);
    AddJ(net.Get(), 1, 2);
    AddE(net.Get(), 1, 2, 2, 1);
  }
  // The inner scope has released the network; dropping the workspace too lets go of the database
  // before another process reads the file.
  workspace.Reset();
  // Error output is folded into the captured text and the exit code is appended to it, as rc=0 on
  // success, so both can be checked from one string.
  const std::string output =
      kxgis::test::CommandOutput("ogrinfo -ro -q '" + dir.Path() + "/host.gpkg' 2>&1; echo rc=$?");
  EXPECT_NE(output.find("rc=0"), std::string::npos) << output;
  EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
}

// The catalog's deletion finds the network's id and reads its weight rows through the workspace.
TEST_F(HostDatabase, TheNetworkIdAndWeightRowsReadThroughTheWorkspaceNameTheTables) {
  ComPtr<ILogicalNetwork> net;
  ComPtr<ILogicalNetworkEditSession> session;
  ASSERT_NO_FATAL_FAILURE(StartStreets(net, session));
  // The two attributes take weight ids 1 and 2 in the order they are added, which the rows at the
  // end must show.
  AddAttribute(net.Get(), L"JcnX", kDouble, kMaskJunction);
  AddAttribute(net.Get(), L"Along", kDouble, kMaskJunction | kMaskEdge | kMaskTurn);
  ASSERT_EQ(session->EndSchemaChange(), S_OK);

  LONG id = 0;
  // The lookup ignores case: the network was created as Streets.
  ASSERT_EQ(Networks()->get_LogicalNetworkID(Bstr(L"streets"), &id), S_OK);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(Networks()->get_LogicalNetworkID(Bstr(L"Roads"), &id), S_FALSE);
  // A miss overwrites the id, which still held 1 from the query before.
  EXPECT_EQ(id, -1);

  ComPtr<ITable> weights;
  ASSERT_EQ(
      QueryAs<IFeatureWorkspace>(workspace.Get())->OpenTable(Bstr(Utf8ToWide(kNetWeightsTable)), weights.AddressOf()),
      S_OK);
  ComPtr<IQueryFilter> filter;
  ASSERT_EQ(kxgis::NewQueryFilter(L"NetworkID = 1", filter.AddressOf()), S_OK);
  ComPtr<ICursor> rows;
  ASSERT_EQ(weights->Search(filter.Get(), VARIANT_TRUE, rows.AddressOf()), S_OK);
  LONG weightField = -1, typesField = -1;
  ASSERT_EQ(rows->FindField(Bstr(Utf8ToWide(kNetWeightsWeightIdField)), &weightField), S_OK);
  ASSERT_EQ(rows->FindField(Bstr(Utf8ToWide(kNetWeightsElementTypesField)), &typesField), S_OK);
  std::vector<std::pair<LONG, LONG>> found;
  ComPtr<IRow> row;
  while (rows->NextRow(row.AddressOf()) == S_OK) {
    VARIANT w, t;
    ASSERT_EQ(row->get_Value(weightField, &w), S_OK);
    ASSERT_EQ(row->get_Value(typesField, &t), S_OK);
    // lVal is meaningful only for VT_I4, so whatever number type the table hands out is converted
    // in place first.
    ASSERT_EQ(VariantChangeType(&w, &w, 0, VT_I4), S_OK);
    ASSERT_EQ(VariantChangeType(&t, &t, 0, VT_I4), S_OK);
    found.emplace_back(w.lVal, t.lVal);
    row.Reset();
  }
  EXPECT_EQ(found,
            (std::vector<std::pair<LONG, LONG>>{{1, kMaskJunction}, {2, kMaskJunction | kMaskEdge | kMaskTurn}}));
}

INSTANTIATE_TEST_SUITE_P(BothKinds, HostWorkspace,
                         ::testing::Values(HostKind::SpatialDatabase, HostKind::ShapefileFolder), [](const auto& info) {
                           return info.param == HostKind::SpatialDatabase ? "SpatialDatabase" : "ShapefileFolder";
                         });

// The catalog deletes a Kalvex from its name alone: it drops the eighteen network tables and the
// weight tables its weight rows name, then deletes the rows, while a Kalvex may still hold the
// network open.
class DroppedByName : public ::testing::Test {
 protected:
  void Exec(const std::string& sql) {
    ASSERT_EQ(sqlite3_exec(ws.Db(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }
  // Works on the tables through SQL, past any open network object. The order matters: the id is
  // looked up while the network's row exists, and the weight rows are read before they are
  // deleted, since they tell which weight tables to drop.
  void DropByName(const std::wstring& name) {
    int32_t id = -1;
    ASSERT_EQ(GetLogicalNetworkId(ws.Db(), name, &id), S_OK);
    for (const char* suffix : kTableSuffixes) Exec("DROP TABLE IF EXISTS \"" + NetworkTableName(id, suffix) + "\"");
    sqlite3_stmt* s = nullptr;
    const std::string rows = "SELECT WeightID, ElementTypes FROM \"" + std::string(kNetWeightsTable) +
                             "\" WHERE NetworkID = " + std::to_string(id);
    sqlite3_prepare_v2(ws.Db(), rows.c_str(), -1, &s, nullptr);
    std::vector<std::string> weights;
    while (sqlite3_step(s) == SQLITE_ROW) {
      const int w = sqlite3_column_int(s, 0), types = sqlite3_column_int(s, 1);
      // Each type bit in the mask stands for one table. A weight with all three bits gives a J, an
      // E and a T table; an edge-only weight gives just an E table.
      if (types & kMaskJunction) weights.push_back(WeightTableName(id, 'J', w));
      if (types & kMaskEdge) weights.push_back(WeightTableName(id, 'E', w));
      if (types & kMaskTurn) weights.push_back(WeightTableName(id, 'T', w));
    }
    // SQLite refuses to drop a table while a SELECT on the same connection is unfinished, so the
    // names are gathered first and the statement is finalized before the drops.
    sqlite3_finalize(s);
    for (const auto& table : weights) Exec("DROP TABLE IF EXISTS \"" + table + "\"");
    Exec("DELETE FROM \"" + std::string(kNetworksTable) + "\" WHERE ID = " + std::to_string(id));
    Exec("DELETE FROM \"" + std::string(kNetWeightsTable) + "\" WHERE NetworkID = " + std::to_string(id));
  }
  // Returns the network still open, and because it returns a value it can use EXPECT but not
  // ASSERT. The value goes on edge 1, and the flush puts everything into the tables while the
  // caller keeps holding the object.
  ComPtr<ILogicalNetwork> CreateWithValues(const std::wstring& name, double value) {
    ComPtr<ILogicalNetwork> net;
    EXPECT_EQ(ws.Networks()->CreateLogicalNetwork(Bstr(name), 1, Bstr(L""), -1, -1, 0, -1, net.AddressOf()), S_OK);
    auto session = QueryAs<ILogicalNetworkEditSession>(net.Get());
    session->StartSchemaChange();
    const LONG cost = AddAttribute(net.Get(), L"Cost", kDouble, kMaskJunction | kMaskEdge | kMaskTurn);
    AddAttribute(net.Get(), L"Along", kLong, kMaskEdge);
    session->EndSchemaChange();
    AddJ(net.Get(), 1, 1);
    AddJ(net.Get(), 1, 2);
    AddE(net.Get(), 1, 2, 2, 1);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = value;
    QueryAs<ILogicalNetworkValuesEdit64>(net.Get())->SetValue(1, 2, cost, &v);
    QueryAs<ILogicalNetworkHandle>(net.Get())->Flush();
    return net;
  }

  Workspace ws{Kind::Database};
};

TEST_F(DroppedByName, TheNamedTablesAreAllTheNetworkKept) {
  const auto before = ws.Leftovers();
  { CreateWithValues(L"Streets", 1); }
  DropByName(L"Streets");
  // The two shared tables stay behind once a first network has made them, so they are taken out
  // before comparing.
  auto after = ws.Leftovers();
  std::erase(after, std::string(kNetworksTable));
  std::erase(after, std::string(kNetWeightsTable));
  EXPECT_EQ(after, before);
}

TEST_F(DroppedByName, ANetworkStillHeldNeitherComesBackNorWritesOverItsSuccessor) {
  // The values 1 and 2 tell the two networks apart, so a stray write from the old one would show
  // in the dump.
  auto old = CreateWithValues(L"Streets", 1);
  DropByName(L"Streets");
  // The new network takes the freed id; the old object must not be handed out for it.
  auto fresh = CreateWithValues(L"Streets", 2);
  EXPECT_FALSE(SameObject(old.Get(), fresh.Get()));
  LONG oldId = 0, freshId = 0;
  QueryAs<ILogicalNetworkHandle>(old.Get())->get_ID(&oldId);
  QueryAs<ILogicalNetworkHandle>(fresh.Get())->get_ID(&freshId);
  // Without the same id the old object would aim at other tables, and the checks below would prove
  // nothing.
  ASSERT_EQ(oldId, freshId);
  const std::string expected = Dump(fresh.Get());
  // Changes the old object still holds are refused, not written into the new network's tables.
  AddJ(old.Get(), 1, 3);
  EXPECT_EQ(QueryAs<ILogicalNetworkHandle>(old.Get())->Flush(), LN_E_NOT_FOUND);
  EXPECT_EQ(QueryAs<ILogicalNetworkClassInfo>(old.Get())->Refresh(), S_FALSE);
  // The old object goes first, so anything it might write on release lands before the reopened
  // network is read.
  old.Reset();
  fresh.Reset();
  ws.Reopen();
  ComPtr<ILogicalNetwork> reopened;
  ASSERT_EQ(ws.Networks()->OpenLogicalNetwork(Bstr(L"Streets"), 0, reopened.AddressOf()), S_OK);
  EXPECT_EQ(Dump(reopened.Get()), expected);
}

TEST(FolderNetworks, FoldersWhosePathsDifferOnlyInCaseKeepTheirOwnNetworks) {
  TempDir dir;
  // Needs a file system that tells case apart; elsewhere both names would lead to one folder.
  std::filesystem::create_directory(dir.Path() + "/a");
  std::filesystem::create_directory(dir.Path() + "/A");
  ComPtr<IWorkspaceLogicalNetworks> lower, upper;
  ASSERT_EQ(CreateFolderNetworks(dir.Path() + "/a", nullptr, lower.AddressOf()), S_OK);
  ASSERT_EQ(CreateFolderNetworks(dir.Path() + "/A", nullptr, upper.AddressOf()), S_OK);
  ComPtr<ILogicalNetwork> first, second;
  ASSERT_EQ(lower->CreateLogicalNetwork(Bstr(L"Streets"), 1, Bstr(L""), 0, -1, 0, -1, first.AddressOf()), S_OK);
  ASSERT_EQ(upper->CreateLogicalNetwork(Bstr(L"Streets"), 1, Bstr(L""), 0, -1, 0, -1, second.AddressOf()), S_OK);
  EXPECT_FALSE(SameObject(first.Get(), second.Get()));
}

// Beside shapefiles the catalog removes the Kalvex's ".kx" folder with everything in it.
TEST(FolderRemoved, ANetworkWhoseFolderWentIsNotHandedOutForANewOne) {
  Workspace ws(Kind::Folder);
  ComPtr<ILogicalNetwork> old, fresh;
  ASSERT_EQ(ws.Networks()->CreateLogicalNetwork(Bstr(L"Streets"), 1, Bstr(L""), 0, -1, 0, -1, old.AddressOf()), S_OK);
  AddJ(old.Get(), 1, 1);
  ASSERT_EQ(QueryAs<ILogicalNetworkHandle>(old.Get())->Flush(), S_OK);
  std::filesystem::remove_all(ws.Folder() + "/Streets.kx");
  ComPtr<ILogicalNetwork> gone;
  // Being still held in memory is not enough: the open has to notice that the folder is gone.
  EXPECT_EQ(ws.Networks()->OpenLogicalNetwork(Bstr(L"Streets"), 1, gone.AddressOf()), LN_E_NOT_FOUND);
  ASSERT_EQ(ws.Networks()->CreateLogicalNetwork(Bstr(L"Streets"), 1, Bstr(L""), 0, -1, 0, -1, fresh.AddressOf()), S_OK);
  EXPECT_FALSE(SameObject(old.Get(), fresh.Get()));
  AddJ(old.Get(), 1, 2);
  EXPECT_EQ(QueryAs<ILogicalNetworkHandle>(old.Get())->Flush(), LN_E_NOT_FOUND);
  old.Reset();  // its changes go nowhere
  LONG junctions = -1;
  // The new network is empty; neither of the junctions added to the old one may appear in it, here
  // or after the reopen.
  ASSERT_EQ(fresh->get_JunctionCount(&junctions), S_OK);
  EXPECT_EQ(junctions, 0);
  fresh.Reset();
  ws.Reopen();
  ASSERT_EQ(ws.Networks()->OpenLogicalNetwork(Bstr(L"Streets"), 0, fresh.AddressOf()), S_OK);
  ASSERT_EQ(fresh->get_JunctionCount(&junctions), S_OK);
  EXPECT_EQ(junctions, 0);
}

}  // namespace
}  // namespace kxtest
