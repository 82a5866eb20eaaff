// Deleting a Kalvex by name through the workspace extension's data-element face: in a GeoPackage
// everything the Kalvex added goes in one transaction, and a failure at any step leaves it whole;
// beside shapefiles its folder goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <optional>
#include <set>

#include "framework/name_interfaces.h"
#include "platform/gis/sorbane_util.h"
#include "platform/gis/system_tables.h"
#include "storage/catalog/catalog_rows.h"
#include "storage/catalog/catalog_lookups.h"
#include "tests/storage/featuredataset/feature_dataset_fixture.h"
#include "tests/storage/workspace/faulty_workspace.h"

namespace kalvex::testing {
namespace {

using TableSet = std::set<std::wstring>;

// Rows of one column of a query, as texts.
std::vector<std::wstring> QueryTexts(IWorkspace* workspace, const wchar_t* tables, const wchar_t* column,
                                     const wchar_t* where) {
  // SubFields asks for one column, so that column is value 0 of each row whatever its place in the
  // table.
  ComPtr<IWorkspaceQuery> query;
  EXPECT_EQ(QueryAs<IFeatureWorkspace>(workspace)->CreateQuery(&query), S_OK);
  query->put_Tables(BString(tables));
  query->put_SubFields(BString(column));
  query->put_WhereClause(BString(where));
  ComPtr<ICursor> cursor;
  std::vector<std::wstring> texts;
  // A query that does not evaluate gives an empty list, the same answer as one that matches no
  // row.
  if (FAILED(query->Evaluate(&cursor))) return texts;
  ComPtr<IRow> row;
  while (cursor->NextRow(&row) == S_OK && row) {
    Variant value;
    row->get_Value(0, value.Ptr());
    Variant text;
    // The value is converted to a string here, so number columns such as weight ids can be read
    // the same way as names.
    VariantChangeType(text.Ptr(), value.Ptr(), 0, VT_BSTR);
    texts.push_back(std::wstring(BstrView(text.Get().bstrVal)));
  }
  return texts;
}

// The snapshot comes from sqlite_master, SQLite's own list of tables, so it serves the GeoPackage
// tests and shows tables that no catalog row mentions.
TableSet Tables(IWorkspace* workspace) {
  const auto names = QueryTexts(workspace, L"sqlite_master", L"name", L"type = 'table'");
  return TableSet(names.begin(), names.end());
}

// The order of the arguments matters: Minus(before, after) gives the tables that were lost,
// Minus(after, before) those that were added or left behind.
TableSet Minus(const TableSet& a, const TableSet& b) {
  TableSet out;
  for (const auto& name : a)
    if (!b.count(name)) out.insert(name);
  return out;
}

// The helper is asked of the extension that the workspace itself finds for the Kalvex dataset
// type, so the deletion runs through the hosted extension and not through one made for the test.
ComPtr<IKalvexDataElementHelper> HostedHelper(IWorkspace* workspace) {
  ComPtr<IWorkspaceExtension> extension;
  EXPECT_EQ(QueryAs<IWorkspaceExtensionLookup>(workspace)->FindExtension(kKalvexDatasetType, -1, &extension), S_OK);
  return QueryAs<IKalvexDataElementHelper>(extension.Get());
}

// The answer stays -1 when the lookup writes no id, and the tests read -1 as "no such network".
LONG NetworkIdOf(IWorkspace* workspace, const wchar_t* name) {
  LONG id = -1;
  SorbaneUtil::GetLogicalNetworkId(workspace, BString(name), &id);
  return id;
}

bool IsInTransaction(IWorkspace* workspace) {
  VARIANT_BOOL open = VARIANT_FALSE;
  QueryAs<IWorkspaceTransactions>(workspace)->IsInTransaction(&open);
  return open != VARIANT_FALSE;
}

// The parameter picks the catalog table that holds the Kalvex: true for c_tnExtensionDatasets,
// false for c_tnKalvexs. Every test of the suite runs once in each mode.
class GeoPackageDeletion : public ::testing::TestWithParam<bool> {
 protected:
  // A Kalvex "Net" in Transport with a field attribute, so its network has a weight table.
  void SetUp() override {
    workspace_ = world_.Open();
    // Taken before the Kalvex exists. The difference from created_ is what the Kalvex added, and
    // created_ is the state that a failed or aborted deletion must come back to.
    before_ = Tables(workspace_.Get());
    auto definition = world_.TransportNetwork();
    ComPtr<INetworkSource> streets;
    ASSERT_EQ(definition->FindSourceByName(BString(L"Streets"), &streets), S_OK);
    auto ids = ConstantAttribute(L"Ids", 0, 0);
    ASSERT_EQ(ids->put_Evaluator(streets.Get(), ulvoNEDAlongDigitized, FieldEvaluator(L"[OBJECTID]").Get()), S_OK);
    ComPtr<IArray> attributes;
    definition->get_Attributes(&attributes);
    attributes->Add(ids.Get());
    // The extended array is set back on the definition, so the new attribute counts whether or not
    // the getter handed out the definition's own array.
    ASSERT_EQ(definition->putref_Attributes(attributes.Get()), S_OK);
    ComPtr<IDataset> net;
    ASSERT_EQ(FeatureDatasetWorld::ContainerOf(workspace_.Get(), L"Transport")->CreateDataset(definition.Get(), &net),
              S_OK);
    created_ = Tables(workspace_.Get());
    networkId_ = NetworkIdOf(workspace_.Get(), L"Net");
    // The id becomes part of the table names the tests look for, so a missing network (-1) has to
    // stop the test here.
    ASSERT_GT(networkId_, 0);
  }
  void TearDown() override {
    // TearDown runs before the fixture's members are destroyed, so the caches go while workspace_
    // and world_ still exist.
    ReleaseCaches(workspace_.Get());
  }

  // The Kalvex as a new workspace finds it: listed, opened, with its network.
  void ExpectWhole() {
    // The table list is read through the workspace that ran the deletion. The checks after it use
    // a newly opened one, so state kept in memory by the first cannot hide a loss in the file. The
    // network must also still have its old id, as its tables are named by it.
    EXPECT_EQ(Tables(workspace_.Get()), created_);
    auto workspace = world_.Open();
    ComPtr<IDataset> net;
    ASSERT_EQ(FeatureDatasetWorld::ContainerOf(workspace.Get(), L"Transport")
                  ->GetDatasetByName(kKalvexDatasetType, BString(L"Net"), &net),
              S_OK);
    ComPtr<ILogicalNetworkHandle> network;
    EXPECT_EQ(QueryAs<IKalvexLogicalNetwork>(net.Get())->get_LogicalNetwork(&network), S_OK);
    EXPECT_EQ(NetworkIdOf(workspace.Get(), L"Net"), networkId_);
    // The dataset is let go before the caches of the workspace it came from are released.
    net = nullptr;
    ReleaseCaches(workspace.Get());
  }

  // With network id 7, the suffix "Desc" gives "N_7_Desc".
  std::wstring NetworkTable(const wchar_t* suffix) const {
    return L"N_" + std::to_wstring(networkId_) + L"_" + suffix;
  }

  // Members are destroyed in reverse order of declaration, so workspace_ is released before the
  // world that opened it.
  FeatureDatasetWorld world_{GetParam()};
  ComPtr<IWorkspace> workspace_;
  TableSet before_, created_;
  LONG networkId_ = -1;
};

TEST_P(GeoPackageDeletion, DropsWhatTheKalvexAddedAndTheListsForgetIt) {
  auto container = FeatureDatasetWorld::ContainerOf(workspace_.Get(), L"Transport");
  auto helper = HostedHelper(workspace_.Get());
  // Both faces of the list are read before the deletion, so the zeros further down show that a
  // list which held the Kalvex has dropped it.
  LONG listed = -1;
  ASSERT_EQ(container->GetDatasetCount(kKalvexDatasetType, &listed), S_OK);
  ASSERT_EQ(listed, 1);
  ASSERT_EQ(helper.As<IDatasetContainerItems>()->GetEntryCount(kKalvexDatasetType, &listed), S_OK);
  ASSERT_EQ(listed, 1);

  const TableSet added = Minus(created_, before_);
  EXPECT_TRUE(added.count(L"Net_Junctions"));
  EXPECT_TRUE(added.count(NetworkTable(L"Desc")));
  EXPECT_TRUE(std::any_of(added.begin(), added.end(), [&](const std::wstring& name) {
    // Weight tables are told from the fixed edge tables by a digit after the "E". With id 7,
    // "N_7_E3" passes, while "N_7_EDesc" fails at the "D". The length test comes first so that a
    // character after the prefix is there to look at, and rfind from position 0 is a test for the
    // prefix.
    const std::wstring weights = NetworkTable(L"E");
    return name.size() > weights.size() && name.rfind(weights, 0) == 0 && iswdigit(name[weights.size()]);
  }));

  ASSERT_EQ(helper->DeleteDataset(BString(L"Net"), kKalvexDatasetType), S_OK);
  // No caller opened a transaction here, so the one the deletion ran in must be closed again.
  EXPECT_FALSE(IsInTransaction(workspace_.Get()));

  // Kept on purpose: the registry tables of the logical networks, which the first network made.
  const TableSet after = Tables(workspace_.Get());
  // Both directions are checked: no table from before the Kalvex may be gone, and of those it
  // brought only the two registry tables may remain.
  EXPECT_TRUE(Minus(before_, after).empty());
  for (const auto& name : Minus(after, before_)) EXPECT_TRUE(name == c_tnNetworks || name == c_tnNetWeights) << name;
  LONG id = 0;
  // S_FALSE is the answer for a name without a catalog row, as distinct from a failed lookup.
  EXPECT_EQ(KalvexUtil::GetKalvexID(workspace_.Get(), BString(L"Net"), &id, nullptr), S_FALSE);
  EXPECT_EQ(NetworkIdOf(workspace_.Get(), L"Net"), -1);
  // The weights registry table outlives the deletion, so its rows for this network id are checked
  // instead of the table's absence.
  const std::wstring weights = std::wstring(c_fnNetWeightsNetworkID) + L" = " + std::to_wstring(networkId_);
  EXPECT_TRUE(QueryTexts(workspace_.Get(), c_tnNetWeights, c_fnNetWeightsWeightID, weights.c_str()).empty());

  EXPECT_EQ(container->GetDatasetCount(kKalvexDatasetType, &listed), S_OK);
  EXPECT_EQ(listed, 0);
  EXPECT_EQ(helper.As<IDatasetContainerItems>()->GetEntryCount(kKalvexDatasetType, &listed), S_OK);
  EXPECT_EQ(listed, 0);
  // A newly opened workspace builds its list from what is stored, so this count covers the catalog
  // where the two before it cover the lists in memory.
  auto reopened = world_.Open();
  EXPECT_EQ(FeatureDatasetWorld::ContainerOf(reopened.Get(), L"Transport")->GetDatasetCount(kKalvexDatasetType, &listed),
            S_OK);
  EXPECT_EQ(listed, 0);
}

// The deletion must join a transaction that the caller has already begun and leave both commit and
// abort to the caller. The type passed here is kGisDatasetAny, which the deletion takes as well as
// the Kalvex type itself.
TEST_P(GeoPackageDeletion, RunsInsideAnOuterTransactionAndLeavesItOpen) {
  ASSERT_EQ(QueryAs<IWorkspaceTransactions>(workspace_.Get())->StartTransaction(), S_OK);
  ASSERT_EQ(HostedHelper(workspace_.Get())->DeleteDataset(BString(L"Net"), kGisDatasetAny), S_OK);
  EXPECT_TRUE(IsInTransaction(workspace_.Get()));
  EXPECT_FALSE(Tables(workspace_.Get()).count(NetworkTable(L"Desc")));
  // The caller's abort takes the whole deletion back.
  ASSERT_EQ(QueryAs<IWorkspaceTransactions>(workspace_.Get())->AbortTransaction(), S_OK);
  ExpectWhole();
}

// Every drop is tried in order; those of tables the network store never made fail quietly.
TEST_P(GeoPackageDeletion, TriesEveryNetworkTableAndPassesOverThoseNeverMade) {
  // The outer transaction lets the drops really run, so that their answers are real, and the abort
  // at the end takes them back.
  ASSERT_EQ(QueryAs<IWorkspaceTransactions>(workspace_.Get())->StartTransaction(), S_OK);
  FaultyExtension faulty(workspace_.Get());
  ASSERT_EQ(faulty.helper->DeleteDataset(BString(L"Net"), kKalvexDatasetType), S_OK);
  const auto& drops = faulty.faulty->drops;
  // The least count is one junction class, the 18 fixed network tables and at least one table
  // more: 1 + 18 + 1 = 20. The drops are checked by position, as index 0, indexes 1 to 18, and 19
  // onwards.
  ASSERT_GE(drops.size(), 20u);
  EXPECT_EQ(drops[0].text, L"Net_Junctions");
  EXPECT_EQ(drops[0].answer, S_OK);
  // This is the order in which the deletion drops the fixed tables. A change of order or a new
  // table there must be repeated here, along with the numbers 18, 19 and 20.
  const wchar_t* suffixes[] = {L"Desc",   L"FloDir", L"Props", L"EDesc",   L"EStatus", L"ETopo",
                               L"ETurn",  L"ETurn2", L"JDesc", L"JStatus", L"JTopo",   L"JTopo2",
                               L"JTurn",  L"JTurn2", L"TDesc", L"TStatus", L"TDefn",   L"TDefn2"};
  int made = 0;
  for (size_t i = 0; i < 18; ++i) {
    const std::wstring table = NetworkTable(suffixes[i]);
    // The offset of one skips the junction class: i = 0 compares drops[1] with the "Desc" table.
    EXPECT_EQ(drops[i + 1].text, table);
    // created_ tells whether the network store made the table, which decides between the two
    // answers expected of its drop.
    const bool existed = created_.count(table) > 0;
    made += existed;
    EXPECT_EQ(drops[i + 1].answer, existed ? S_OK : GIS_E_NOT_FOUND) << table;
  }
  // Some tables must have existed and some not, or the loop would have tried just one of the two
  // answers.
  EXPECT_GT(made, 0);
  EXPECT_LT(made, 18);
  // Unlike the fixed names, each table dropped from here on must have existed, and its drop must
  // succeed.
  for (size_t i = 19; i < drops.size(); ++i) {
    EXPECT_TRUE(created_.count(drops[i].text)) << drops[i].text;
    EXPECT_EQ(drops[i].answer, S_OK) << drops[i].text;
  }
  // Apart from the drops the deletion runs exactly three statements, and the next test fails each
  // of them in turn.
  ASSERT_EQ(faulty.faulty->statements.size(), 3u);
  for (const auto& statement : faulty.faulty->statements) EXPECT_EQ(statement.answer, S_OK) << statement.text;
  ASSERT_EQ(QueryAs<IWorkspaceTransactions>(workspace_.Get())->AbortTransaction(), S_OK);
}

// One recorded deletion supplies the list of steps, and then the deletion is run again once for
// each step with that step made to fail. Because the steps are learnt and not written down here, a
// step added to the deletion is covered without a change to this test.
TEST_P(GeoPackageDeletion, AFailureAtAnyStepLeavesTheKalvexWholeAndOpenable) {
  // The steps of a deletion, learnt from one that is then taken back.
  std::vector<std::wstring> drops, statements;
  {
    ASSERT_EQ(QueryAs<IWorkspaceTransactions>(workspace_.Get())->StartTransaction(), S_OK);
    FaultyExtension recording(workspace_.Get());
    ASSERT_EQ(recording.helper->DeleteDataset(BString(L"Net"), kKalvexDatasetType), S_OK);
    // Drops that found no table are left out, since the deletion passes over them and their
    // failure is not one that should stop it.
    for (const auto& drop : recording.faulty->drops)
      if (drop.answer == S_OK) drops.push_back(drop.text);
    // The first 40 characters are enough to name the statement later, and substr gives a shorter
    // statement whole.
    for (const auto& statement : recording.faulty->statements) statements.push_back(statement.text.substr(0, 40));
    ASSERT_EQ(QueryAs<IWorkspaceTransactions>(workspace_.Get())->AbortTransaction(), S_OK);
  }
  ASSERT_FALSE(drops.empty());
  // Each fault makes one step fail: a drop, a statement or the commit.
  struct Fault {
    std::wstring drop, statement;
    bool commit;
  };
  std::vector<Fault> faults;
  for (const auto& drop : drops) faults.push_back({drop, L"", false});
  for (const auto& statement : statements) faults.push_back({L"", statement, false});
  // The commit comes last, when every drop and statement has already succeeded, so this case needs
  // the whole deletion rolled back.
  faults.push_back({L"", L"", true});
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.drop + fault.statement + (fault.commit ? L"commit" : L""));
    {
      // The inner scope ends the faulty extension before the Kalvex is checked. The passes share
      // one workspace and one Kalvex, so each depends on the rollback of the pass before it.
      FaultyExtension faulty(workspace_.Get());
      faulty.faulty->failDrop = fault.drop;
      faulty.faulty->failStatement = fault.statement;
      faulty.faulty->failCommit = fault.commit;
      EXPECT_EQ(faulty.helper->DeleteDataset(BString(L"Net"), kKalvexDatasetType), E_FAIL);
    }
    // A transaction left open would make the next pass run inside it as a nested caller and would
    // hide what that pass does on its own.
    EXPECT_FALSE(IsInTransaction(workspace_.Get()));
    ExpectWhole();
  }
}

// Without the system-table cache the catalog row is found by a case-blind query; two rows of the
// name make the lookup ambiguous, and nothing is dropped.
TEST_P(GeoPackageDeletion, FindsTheCatalogRowByQueryAndRefusesTwoOfTheName) {
  const wchar_t* table = GetParam() ? c_tnExtensionDatasets : c_tnKalvexs;
  // The statement copies the catalog row of "Net" under the name "NET", which differs in case
  // alone. The extension table also has a DatasetType column, so that column is added to both the
  // insert list and the select list, which must match in order.
  const std::wstring copy = std::wstring(L"INSERT INTO ") + table + L" (Name, Owner, DatabaseName, DatasetID, Properties" +
                            (GetParam() ? L", DatasetType" : L"") + L") SELECT 'NET', Owner, DatabaseName, DatasetID, " +
                            L"Properties" + (GetParam() ? L", DatasetType" : L"") + L" FROM " + table +
                            L" WHERE Name = 'Net'";
  {
    ASSERT_EQ(QueryAs<IWorkspaceTransactions>(workspace_.Get())->StartTransaction(), S_OK);
    FaultyExtension byQuery(workspace_.Get());
    byQuery.faulty->hideCache = true;
    // The lower-case "net" has to find the row stored as "Net".
    ASSERT_EQ(byQuery.helper->DeleteDataset(BString(L"net"), kKalvexDatasetType), S_OK);
    ASSERT_FALSE(byQuery.faulty->statements.empty());
    // The first statement must carry the id read from the row found; "= -1" in it would show an id
    // that was not filled in.
    EXPECT_EQ(byQuery.faulty->statements[0].text.find(L"= -1"), std::wstring::npos) << byQuery.faulty->statements[0].text;
    ASSERT_EQ(QueryAs<IWorkspaceTransactions>(workspace_.Get())->AbortTransaction(), S_OK);
  }
  // The second row is written after the abort, outside any transaction of the test, so it is in
  // place for the deletion below.
  ASSERT_EQ(workspace_->ExecuteStatement(BString(copy.c_str())), S_OK);
  FaultyExtension ambiguous(workspace_.Get());
  ambiguous.faulty->hideCache = true;
  EXPECT_EQ(ambiguous.helper->DeleteDataset(BString(L"Net"), kKalvexDatasetType), E_FAIL);
  // The lookup has to come before the first change: no drop and no statement may even have been
  // tried when the name is ambiguous.
  EXPECT_TRUE(ambiguous.faulty->drops.empty());
  EXPECT_TRUE(ambiguous.faulty->statements.empty());
  EXPECT_FALSE(IsInTransaction(workspace_.Get()));
  EXPECT_EQ(Tables(workspace_.Get()), created_);
}

INSTANTIATE_TEST_SUITE_P(TableModes, GeoPackageDeletion, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ExtensionTable" : "KalvexTable"; });

// A Kalvex renamed keeps its junction class; a new Kalvex under the old name got a class of its
// own. Deleting a Kalvex by name drops the junction class its stored definition names, and where
// that definition does not read, the class named after it only when no other stored Kalvex uses it.
class JunctionClassOwnership : public ::testing::TestWithParam<Store> {
 protected:
  void SetUp() override {
    // The check for a server stands before the world is made, which is why world_ is optional and
    // filled here, not in its declaration.
    if (GetParam() == Store::Server) KX_REQUIRE_TEST_SERVER();
    world_.emplace(false, GetParam());
    workspace_ = world_->Open();
  }
  void TearDown() override {
    // gtest runs TearDown even when SetUp stopped early, and then there is no workspace to
    // release.
    if (workspace_) ReleaseCaches(workspace_.Get());
  }

  // Net, renamed Roads, keeps Net_Junctions; with a new Net beside it, that one gets Net_Junctions_0.
  void RenameNetToRoads(bool newNet) {
    auto transport = FeatureDatasetWorld::ContainerOf(workspace_.Get(), L"Transport");
    ComPtr<IDataset> roads, net;
    ASSERT_EQ(transport->CreateDataset(world_->TransportNetwork(L"Net").Get(), &roads), S_OK);
    // The rename frees the name "Net" but not the class "Net_Junctions". It must come before the
    // second Kalvex is made, or that one could not take the name.
    ASSERT_EQ(roads->Rename(BString(L"Roads")), S_OK);
    if (newNet) {
      ASSERT_EQ(transport->CreateDataset(world_->PathNetwork(L"Net").Get(), &net), S_OK);
      ASSERT_EQ(JunctionClassOf(net.Get()), L"Net_Junctions_0");
    }
    // Checked after the new Net exists, so it also shows that creating it left the class of Roads
    // alone.
    ASSERT_EQ(JunctionClassOf(roads.Get()), L"Net_Junctions");
  }

  // The stored definition of the Kalvex of the name no longer reads.
  void DamageDefinition(const wchar_t* name) {
    BString table, properties, named;
    auto syntax = QueryAs<IWorkspaceSqlSyntax>(workspace_.Get());
    // Table and column names are qualified by the workspace itself, so one statement serves both
    // the database and the server.
    ASSERT_EQ(QueryAs<IWorkspaceNameQualifier>(workspace_.Get())->QualifyTableName(BString(c_tnKalvexs), &table), S_OK);
    ASSERT_EQ(syntax->QualifyColumnName(BString(L""), BString(c_fnKalvexsProperties), &properties), S_OK);
    ASSERT_EQ(syntax->QualifyColumnName(BString(L""), BString(c_fnKalvexsName), &named), S_OK);
    const std::wstring statement = L"UPDATE " + std::wstring(table.View()) + L" SET " +
                                   std::wstring(properties.View()) + L" = NULL WHERE " + std::wstring(named.View()) +
                                   L" = '" + name + L"'";
    ASSERT_EQ(workspace_->ExecuteStatement(BString(statement.c_str())), S_OK);
    // The update went straight to the table, past the system-table cache. Without this refresh the
    // deletion could still read the sound definition from the cache.
    QueryAs<IWorkspaceSystemTableCache>(workspace_.Get())->Refresh(storage::kKalvexRecordCacheKey);
  }

  static std::wstring JunctionClassOf(IDataset* kalvex) {
    ComPtr<IFeatureClass> junctions;
    QueryAs<IKalvexAttributes>(kalvex)->get_SystemJunctionClass(&junctions);
    // An empty name stands for a Kalvex without a system junction class, so a comparison with an
    // expected name fails instead of crashing.
    return junctions ? DatasetName(QueryAs<IDataset>(junctions.Get()).Get()) : L"";
  }
  bool ClassExists(const wchar_t* name) const {
    ComPtr<IFeatureClass> opened;
    // Any failure to open counts as absence, and so does a success that hands back no class.
    return SUCCEEDED(QueryAs<IFeatureWorkspace>(workspace_.Get())->OpenFeatureClass(BString(name), &opened)) && opened;
  }

  // Roads, as a new workspace opens it, still has its system junctions.
  void ExpectRoadsWhole() {
    auto workspace = world_->Open();
    ComPtr<IDataset> roads;
    ASSERT_EQ(FeatureDatasetWorld::ContainerOf(workspace.Get(), L"Transport")
                  ->GetDatasetByName(kKalvexDatasetType, BString(L"Roads"), &roads),
              S_OK);
    EXPECT_EQ(JunctionClassOf(roads.Get()), L"Net_Junctions");
    // The flag starts as true so that a call which writes nothing cannot pass for "not missing".
    VARIANT_BOOL missing = VARIANT_TRUE;
    EXPECT_EQ(QueryAs<IKalvexRefresh>(roads.Get())->get_SystemJunctionClassMissing(&missing), S_OK);
    EXPECT_EQ(missing, VARIANT_FALSE);
    roads = nullptr;
    ReleaseCaches(workspace.Get());
  }

  std::optional<FeatureDatasetWorld> world_;
  ComPtr<IWorkspace> workspace_;
};

TEST_P(JunctionClassOwnership, DeletingTheNewKalvexByNameDropsItsOwnClassAndLeavesTheRenamedOnesJunctions) {
  // An ASSERT inside a helper leaves just the helper; this wrapper makes its failure end the test
  // too.
  ASSERT_NO_FATAL_FAILURE(RenameNetToRoads(true));
  // The definition of the new Net names Net_Junctions_0. A deletion that went by the Kalvex name
  // alone would pick Net_Junctions, which belongs to Roads.
  ASSERT_EQ(HostedHelper(workspace_.Get())->DeleteDataset(BString(L"Net"), kKalvexDatasetType), S_OK);
  EXPECT_FALSE(ClassExists(L"Net_Junctions_0"));
  EXPECT_TRUE(ClassExists(L"Net_Junctions"));
  ExpectRoadsWhole();
}

// Where the deleted Kalvex's definition does not read, the class named after it goes only when no
// other stored Kalvex has a source over it.
TEST_P(JunctionClassOwnership, AnUnreadableDefinitionDropsTheClassNamedAfterTheKalvexOnlyWhenNoOtherUsesIt) {
  {
    SCOPED_TRACE("Roads uses Net_Junctions");
    ASSERT_NO_FATAL_FAILURE(RenameNetToRoads(true));
    // With the definition of Net gone, the name alone leads to Net_Junctions. Roads has a source
    // over it, so it must stay.
    ASSERT_NO_FATAL_FAILURE(DamageDefinition(L"Net"));
    ASSERT_EQ(HostedHelper(workspace_.Get())->DeleteDataset(BString(L"Net"), kKalvexDatasetType), S_OK);
    EXPECT_TRUE(ClassExists(L"Net_Junctions"));
    LONG id = 0;
    // The catalog row goes even though its definition could not be read.
    EXPECT_EQ(KalvexUtil::GetKalvexID(workspace_.Get(), BString(L"Net"), &id, nullptr), S_FALSE);
    ExpectRoadsWhole();
  }
  SCOPED_TRACE("no other uses RailNet_Junctions");
  // The second case runs in the same workspace with Roads still stored, so there is another Kalvex
  // to search, and its sources do not include RailNet_Junctions.
  auto rail = FeatureDatasetWorld::ContainerOf(workspace_.Get(), L"Rail");
  ComPtr<IDataset> made;
  ASSERT_EQ(rail->CreateDataset(world_->RailNetwork().Get(), &made), S_OK);
  // The created Kalvex is let go first, so the deletion by name does not run while the test still
  // holds it.
  made = nullptr;
  ASSERT_TRUE(ClassExists(L"RailNet_Junctions"));
  ASSERT_NO_FATAL_FAILURE(DamageDefinition(L"RailNet"));
  ASSERT_EQ(HostedHelper(workspace_.Get())->DeleteDataset(BString(L"RailNet"), kKalvexDatasetType), S_OK);
  EXPECT_FALSE(ClassExists(L"RailNet_Junctions"));
  ExpectRoadsWhole();
}

INSTANTIATE_TEST_SUITE_P(Stores, JunctionClassOwnership, ::testing::Values(Store::Database, Store::Server),
                         [](const ::testing::TestParamInfo<Store>& info) { return std::string(StoreName(info.param)); });

TEST(WorkspaceDeletion, RefusesOtherTypesBeforeTouchingTheWorkspace) {
  ComPtr<IKalvexDataElementHelper> helper;
  ASSERT_EQ(CreateByClsid(CLSID_KalvexWorkspaceExtension, &helper), S_OK);  // no site: any workspace call fails
  for (LONG type : {0L, 4L, 5L, 10L, 20L})
    EXPECT_EQ(helper->DeleteDataset(BString(L"Net"), type), KX_E_DATASET_TYPE_REFUSED) << type;
  // The accepted type gets past the type check and fails at the missing site. That other error
  // shows that the types above were refused before any workspace call.
  EXPECT_EQ(helper->DeleteDataset(BString(L"Net"), kKalvexDatasetType), E_UNEXPECTED);
}

}  // namespace
}  // namespace kalvex::testing

namespace kalvex::testing {
namespace {

// Beside shapefiles: a Kalvex created through the workspace's own extension.
class ShapefileServices : public ::testing::Test {
 protected:
  void SetUp() override {
    ComPtr<IWorkspaceExtension> extension;
    ASSERT_EQ(QueryAs<IWorkspaceExtensionLookup>(world_->workspace())->FindExtension(kKalvexDatasetType, -1, &extension),
              S_OK);
    services_ = ServicesOf(extension.Get());
    // A Kalvex straight in a workspace takes one edge source.
    auto definition = SmallNetwork(L"Net", L"Streets", L"Stops", world_->reference());
    ComPtr<INetworkSource> streets;
    definition->FindSourceByName(BString(L"Streets"), &streets);
    // The sources are replaced by Streets alone, which leaves out the other sources of the small
    // definition.
    definition->putref_Sources(ArrayOf({streets.Get()}).Get());
    ComPtr<IDataset> net;
    ASSERT_EQ(services_.As<IDatasetContainer>()->CreateDataset(definition.Get(), &net), S_OK);
  }
  void TearDown() override {
    // The order counts: the extension's caches and the extension go while the workspace still
    // exists, then the world, and the class registrations last.
    services_.As<IExtensionCache>()->ReleaseCache();
    services_ = nullptr;
    world_.reset();
    registry::Reset();
  }
  static bool Registered() {
    // Registrations left by an earlier test are cleared first. The outcome is kept in registered_
    // for each test to assert, because a member initializer cannot stop a test.
    registry::Reset();
    return DllRegisterServer() == S_OK;
  }

  // Members are initialized in order of declaration, so the classes are registered before
  // KalvexWorld opens its workspace. Swapping these two lines would open the workspace without
  // them.
  bool registered_ = Registered();
  std::unique_ptr<KalvexWorld> world_ = std::make_unique<KalvexWorld>(Store::Shapefiles, false);
  ComPtr<IKalvexWorkspaceServices> services_;
};

TEST_F(ShapefileServices, AnswersForTheKalvexesBesideTheShapefiles) {
  ASSERT_TRUE(registered_);
  ComPtr<IDatasetName> name;
  kxgis::NewDatasetName(L"Net", kKalvexDatasetType, nullptr, &name);
  // Starts as true, so the false expected below must have been written by the call.
  VARIANT_BOOL ok = VARIANT_TRUE;
  ASSERT_EQ(services_->CheckWorkspaceDatasetName(name.Get(), nullptr, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);

  LONG id = 0;
  EXPECT_EQ(services_->GetDatasetID(BString(L"Net"), &id), S_OK);
  // Beside shapefiles an existing Kalvex answers with the id -2, while an unknown name is a
  // failure and not a special id.
  EXPECT_EQ(id, -2);
  EXPECT_EQ(services_->GetDatasetID(BString(L"Nope"), &id), E_FAIL);

  // The classes here keep no status flag.
  EXPECT_EQ(services_->CheckClassesStatus(BString(L"Net"), &ok), KX_E_CLASS_STATUS_UNAVAILABLE);
  // The name is checked before the status: an unknown Kalvex gets the name error, not the one
  // about the missing flag.
  EXPECT_EQ(services_->CheckClassesStatus(BString(L"Nope"), &ok), KX_E_DATASET_NAME_INVALID);

  ComPtr<IEnumDataset> datasets;
  ASSERT_EQ(services_.As<IDatasetContainerSupport>()->GetDatasetEnumerator(kKalvexDatasetType, &datasets), S_OK);
  ComPtr<IDataset> listed;
  ASSERT_EQ(datasets->Next(&listed), S_OK);
  EXPECT_EQ(DatasetName(listed.Get()), L"Net");
  listed = nullptr;
  datasets = nullptr;

  ComPtr<IEnumDatasetName> names;
  EXPECT_EQ(services_->GetFeatureDatasetKalvexNames(kKalvexDatasetType, name.Get(), &names), E_FAIL);
}

TEST_F(ShapefileServices, DeletionRemovesTheFolderAndTheJunctionShapefile) {
  ASSERT_TRUE(registered_);
  const std::filesystem::path root = world_->folder() / "shapes";
  // Folder and junction file must be there first, or their absence after the deletion would prove
  // nothing.
  ASSERT_TRUE(std::filesystem::is_directory(root / "Net.kx"));
  ASSERT_TRUE(std::filesystem::exists(root / "Net_Junctions.dbf"));
  services_.As<IExtensionCache>()->ReleaseCache();
  ASSERT_EQ(services_.As<IKalvexDataElementHelper>()->DeleteDataset(BString(L"Net"), kKalvexDatasetType), S_OK);
  EXPECT_FALSE(std::filesystem::exists(root / "Net.kx"));
  EXPECT_FALSE(std::filesystem::exists(root / "Net_Junctions.dbf"));
  EXPECT_FALSE(std::filesystem::exists(root / "Net_Junctions.shp"));
  // Streets is a source the user supplied, so its shapefile outlives the Kalvex; the junction
  // class was made for the Kalvex and goes with it.
  EXPECT_TRUE(std::filesystem::exists(root / "Streets.shp"));
}

}  // namespace
}  // namespace kalvex::testing
