// Deleting and renaming a Kalvex, and its metadata: what the database's tables, rows and the
// folder's files hold afterwards, also when a step fails part-way.
#include <gtest/gtest.h>

#include "platform/com/safearray.h"
#include "platform/gis/metadata.h"
#include "storage/catalog/kalvex_naming.h"
#include "tests/dataset/identity_test_support.h"

namespace kalvex::testing {
namespace {

namespace fs = std::filesystem;

// Reads the name out of a copy of the stored definition, not from IDataset, so a test can tell
// whether a rename reached the definition too. The result is empty when the element offers no
// IDataElement.
std::wstring DefinitionName(IKalvex* kalvex) {
  BString name;
  if (auto element = StoredCopy(kalvex).As<IDataElement>()) element->get_Name(&name);
  return std::wstring(name.View());
}

// Takes a new Kalvex instead of KalvexWorld::Opened, because Opened checks for one exact result
// and here any failure code will do. The Kalvex is detached and released on return, whether or not
// it opened.
bool OpenFails(KalvexWorld& world, const wchar_t* name) {
  HeldKalvex kalvex = KalvexWorld::NewKalvex();
  return FAILED(kalvex->Open(world.container(), BString(name)));
}

class KalvexIdentity : public ::testing::TestWithParam<Store> {
 protected:
  // The NetworkDefinition is a temporary that lives until the end of the full expression, so the
  // raw pointer from Get() stays valid throughout Initialize. The fixture owns world_, which
  // therefore outlives every HeldKalvex local to a test body.
  HeldKalvex MakeNet() { return world_.Initialized(MakeNetworkDefinition(world_.reference()).definition.Get()); }
  KalvexWorld world_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Stores, KalvexIdentity, ::testing::Values(Store::Database, Store::Shapefiles),
                         [](const auto& info) { return StoreName(info.param); });

TEST_P(KalvexIdentity, DeleteLeavesNothingOfTheKalvexAndMarksItDeleted) {
  const bool database = GetParam() == Store::Database;
  DatabaseState before;
  // Both snapshots are taken before the Kalvex is made, so equality afterwards means that making
  // and deleting it left nothing behind. The file list is compared only beside shapefiles.
  std::vector<std::string> filesBefore = FilesUnder(world_.folder());
  if (database) before = StateOf(world_.workspace());
  HeldKalvex net = MakeNet();
  // The class has to be there first, or its absence after Delete would prove nothing.
  ASSERT_TRUE(world_.OpenClass(L"Net_Junctions"));
  auto dataset = net.As<IDataset>();
  ASSERT_EQ(dataset->Delete(), S_OK);

  if (database) {
    // The registry of networks, which the first network made, stays, empty.
    DatabaseState after = StateOf(world_.workspace());
    std::erase_if(after.tables, [](const std::wstring& t) { return t == c_tnNetworks || t == c_tnNetWeights; });
    EXPECT_EQ(after, before);
    EXPECT_TRUE(Rows(world_.workspace(), c_tnNetWeights, L"*").empty());
  } else {
    EXPECT_EQ(FilesUnder(world_.folder()), filesBefore);
  }
  EXPECT_FALSE(world_.OpenClass(L"Net_Junctions"));
  // The object is still held after its data has gone. It must report itself deleted, and a second
  // removal of its records must be refused with the same code as CheckNotDeleted.
  auto records = net.As<IDatasetSchemaRecords>();
  VARIANT_BOOL deleted = VARIANT_FALSE;
  EXPECT_EQ(records->get_IsDeleted(&deleted), S_OK);
  EXPECT_TRUE(deleted);
  EXPECT_EQ(records->CheckNotDeleted(), KX_E_DATASET_DELETED);
  EXPECT_EQ(records->DeleteSystemRecords(), KX_E_DATASET_DELETED);
  LONG events = 0;
  QueryAs<IWorkspaceDatasetEvents>(world_.workspace())->get_EventCount(&events);
  // One creation and one deletion together leave a count of exactly one.
  EXPECT_EQ(events, 1);
  EXPECT_TRUE(OpenFails(world_, L"Net"));
}

// A failure at any step before the Kalvex is gone leaves it whole: the same tables, rows and files,
// and it opens again. Beside shapefiles the steps after the schema file and the system-junction
// class are past that point: the Kalvex is gone, whatever is left of its folder.
TEST_P(KalvexIdentity, DeleteFailingAtAnyStepLeavesTheKalvexWholeOrGone) {
  const bool database = GetParam() == Store::Database;
  struct Case {
    const wchar_t* step;
    bool gone;
  };
  // Each case names the step that fails and says whether the Kalvex is gone by then. "junctions"
  // leaves it whole in both stores, while "network" leaves it whole in a database but is past the
  // point of return beside shapefiles.
  const std::vector<Case> cases =
      database ? std::vector<Case>{{L"network", false}, {L"junctions", false}, {L"record", false},
                                   {L"metadata", false}, {L"entry", false}, {L"commit", false}}
               : std::vector<Case>{{L"schema", false}, {L"junctions", false}, {L"network", true}, {L"record", true}};
  // Every turn makes a Kalvex called Net in the same world, so each branch below must clear it
  // away before the next turn.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.step, c.step + wcslen(c.step)));
    HeldKalvex net = MakeNet();
    // Taken after MakeNet, unlike in the test above: here the state to be kept is the one that
    // includes the Kalvex.
    const DatabaseState before = database ? StateOf(world_.workspace()) : DatabaseState{};
    const std::vector<std::string> filesBefore = FilesUnder(world_.folder());
    {
      // The inner block ends the fault's life before the Kalvex is reopened and deleted below;
      // those calls have to succeed.
      InjectedFault fault(c.step);
      EXPECT_EQ(net.As<IDataset>()->Delete(), E_ACCESSDENIED);
    }
    // Let go before comparing, so that the checks rest on what the store holds and not on what
    // this object still keeps in memory.
    net.Reset();
    if (!c.gone) {
      if (database) {
        EXPECT_EQ(StateOf(world_.workspace()), before);
      }
      EXPECT_EQ(FilesUnder(world_.folder()), filesBefore);
      HeldKalvex again = world_.Opened(L"Net");
      // Twelve is the column count of a whole Kalvex made from this definition;
      // FailingAtAnyStepKeepsTheOldName expects the same number. A change to the attributes in
      // MakeNetworkDefinition may move both.
      EXPECT_EQ(NetworkColumns(again.Get()).size(), 12u);
      ASSERT_EQ(again.As<IDataset>()->Delete(), S_OK);
    } else {
      EXPECT_TRUE(OpenFails(world_, L"Net"));
      // Clears whatever the half-finished delete left, so that the next case can make Net again.
      // remove_all accepts a path that does not exist, and "shapes" is the workspace name
      // KalvexWorld gives its shapefile folder.
      fs::remove_all(world_.folder() / "shapes" / "Net.kx");
    }
  }
}

TEST_P(KalvexIdentity, RenameIsRefusedBesideShapefilesAndForBadNames) {
  HeldKalvex net = MakeNet();
  auto dataset = net.As<IDataset>();
  if (GetParam() == Store::Shapefiles) {
    // Roads is a name a GeoPackage accepts, so the refusal comes from the store and not from the
    // name.
    EXPECT_EQ(dataset->Rename(BString(L"Roads")), KX_E_RENAME_UNSUPPORTED);
    return;
  }
  for (const wchar_t* bad : {L"", L"O'Brien", L"a/b"}) EXPECT_EQ(dataset->Rename(BString(bad)), KX_E_BAD_DATASET_NAME);
  BString name;
  dataset->get_Name(&name);
  EXPECT_EQ(name.View(), L"Net");
}

// A result of S_OK does not promise a set: beside shapefiles the call succeeds and hands out null.
// Callers that go on to use the set check the pointer first.
ComPtr<IPropertySet> MetadataOf(IKalvex* kalvex) {
  ComPtr<IPropertySet> metadata;
  EXPECT_EQ(QueryAs<IMetadata>(kalvex)->get_Metadata(&metadata), S_OK);
  return metadata;
}

std::vector<std::wstring> KeysOf(IPropertySet* metadata) {
  std::vector<std::wstring> keys;
  Variant names, values;
  metadata->GetAllProperties(&names, &values);
  // A null array ends the loop at once and gives an empty list. The index runs from 0 to the
  // element count of the first dimension, which presumes a lower bound of 0.
  for (LONG i = 0; names.Get().parray && i < static_cast<LONG>(names.Get().parray->rgsabound[0].cElements); ++i) {
    // Each element read is a string of the caller's own, so it is copied into the vector and then
    // freed.
    BSTR key = nullptr;
    SafeArrayGetElement(names.Get().parray, &i, &key);
    keys.emplace_back(BstrView(key));
    SysFreeString(key);
  }
  return keys;
}

std::wstring ValueOf(IPropertySet* metadata, const wchar_t* key) {
  Variant value;
  if (metadata->GetProperty(key, &value) != S_OK || value.Type() != VT_BSTR) return L"<none>";
  return std::wstring(BstrView(value.Get().bstrVal));
}

// Changes one property in the set read back and puts the whole set again, so the other properties
// are kept. A failed ASSERT here ends only this helper; the calling test runs on.
void PutAbstract(IKalvex* kalvex, const wchar_t* text) {
  auto metadata = MetadataOf(kalvex);
  ASSERT_TRUE(metadata);
  ASSERT_EQ(metadata->SetProperty(L"idinfo/descript/abstract", Variant(text).Get()), S_OK);
  ASSERT_EQ(QueryAs<IMetadata>(kalvex)->put_Metadata(metadata.Get()), S_OK);
}

// Fixed to a GeoPackage, since beside shapefiles Rename is refused outright.
class KalvexRename : public ::testing::Test {
 protected:
  HeldKalvex MakeNet() { return world_.Initialized(MakeNetworkDefinition(world_.reference()).definition.Get()); }
  KalvexWorld world_{Store::Database};
};

// The new name reaches the row, the stored definition (a reopened Kalvex is found by it and says
// it) and the network; the system-junction class keeps its name, and the network still answers.
TEST_F(KalvexRename, NewNameReachesTheRowAndTheStoredDefinition) {
  HeldKalvex net = MakeNet();
  LONG id = -1;
  net.As<IDatasetSchemaRecords>()->get_DatasetID(&id);
  const size_t columns = NetworkColumns(net.Get()).size();
  ASSERT_EQ(net.As<IDataset>()->Rename(BString(L"Roads")), S_OK);
  // Rows joins the chosen columns with '|', so a Kalvex with ID 1 reads "1|Roads". The unchanged
  // ID shows that the row was renamed in place, and the single entry that no second row was added.
  EXPECT_EQ(Rows(world_.workspace(), c_tnKalvexs, L"ID, Name"), std::vector<std::wstring>{std::to_wstring(id) + L"|Roads"});
  EXPECT_GE(world_.ContainerUpdates(), 1);
  net.Reset();
  EXPECT_TRUE(OpenFails(world_, L"Net"));
  HeldKalvex roads = world_.Opened(L"Roads");
  EXPECT_EQ(DefinitionName(roads.Get()), L"Roads");
  BString network;
  StoredCopy(roads.Get())->get_LogicalNetworkName(&network);
  EXPECT_EQ(network.View(), L"Roads");
  EXPECT_EQ(Rows(world_.workspace(), c_tnNetworks, L"Name"), std::vector<std::wstring>{L"Roads"});
  EXPECT_EQ(NetworkColumns(roads.Get()).size(), columns);
  EXPECT_TRUE(world_.OpenClass(L"Net_Junctions"));
}

// The metadata go with the new name, and the old name is free for a new Kalvex's network: the name
// a new Kalvex would be given is the old name itself.
TEST_F(KalvexRename, TheNetworkAndTheMetadataFollowTheNewName) {
  HeldKalvex net = MakeNet();
  PutAbstract(net.Get(), L"first");
  ASSERT_EQ(net.As<IDataset>()->Rename(BString(L"Roads")), S_OK);
  EXPECT_EQ(ValueOf(MetadataOf(net.Get()).Get(), L"idinfo/descript/abstract"), L"first");
  // DISTINCT folds the rows of the metadata into one entry per name; a row left under Net would
  // show up as a second entry.
  EXPECT_EQ(Rows(world_.workspace(), L"KX_Metadata", L"DISTINCT Name"), std::vector<std::wstring>{L"Roads"});
  BString networkName;
  ASSERT_EQ(KalvexUtil::MakeLogicalNetworkName(world_.workspace(), BString(L"Net"), &networkName), S_OK);
  EXPECT_EQ(networkName.View(), L"Net");
  // Still Roads alone: asking for a free name registers nothing.
  EXPECT_EQ(Rows(world_.workspace(), c_tnNetworks, L"Name"), std::vector<std::wstring>{L"Roads"});
}

TEST_F(KalvexRename, FailingAtAnyStepKeepsTheOldName) {
  for (const wchar_t* step : {L"network", L"definition", L"entry", L"row", L"metadata", L"commit"}) {
    SCOPED_TRACE(std::string(step, step + wcslen(step)));
    HeldKalvex net = MakeNet();
    PutAbstract(net.Get(), L"kept");
    // Taken after PutAbstract, so that the metadata rows are part of what the failed rename must
    // restore.
    const DatabaseState before = StateOf(world_.workspace());
    {
      InjectedFault fault(step);
      EXPECT_EQ(net.As<IDataset>()->Rename(BString(L"Roads")), E_ACCESSDENIED);
    }
    EXPECT_EQ(StateOf(world_.workspace()), before);
    // The database is back as it was; the Kalvex still in memory must agree with it, in its name,
    // its definition and its metadata.
    BString name;
    net.As<IDataset>()->get_Name(&name);
    EXPECT_EQ(name.View(), L"Net");
    EXPECT_EQ(DefinitionName(net.Get()), L"Net");
    EXPECT_EQ(ValueOf(MetadataOf(net.Get()).Get(), L"idinfo/descript/abstract"), L"kept");
    net.Reset();
    HeldKalvex again = world_.Opened(L"Net");
    EXPECT_EQ(DefinitionName(again.Get()), L"Net");
    EXPECT_EQ(NetworkColumns(again.Get()).size(), 12u);
    ASSERT_EQ(again.As<IDataset>()->Delete(), S_OK);
  }
}

// A transaction the caller opened is neither committed nor aborted by the rename.
TEST_F(KalvexRename, LeavesTheCallersTransactionOpen) {
  HeldKalvex net = MakeNet();
  auto transactions = QueryAs<IWorkspaceTransactions>(world_.workspace());
  // Started after MakeNet, so the abort below undoes the rename alone. That the row reads Net
  // again shows the rename was written inside this transaction.
  ASSERT_EQ(transactions->StartTransaction(), S_OK);
  ASSERT_EQ(net.As<IDataset>()->Rename(BString(L"Roads")), S_OK);
  VARIANT_BOOL open = VARIANT_FALSE;
  transactions->IsInTransaction(&open);
  EXPECT_TRUE(open);
  ASSERT_EQ(transactions->AbortTransaction(), S_OK);
  EXPECT_EQ(Rows(world_.workspace(), c_tnKalvexs, L"Name"), std::vector<std::wstring>{L"Net"});
}

// A database that keeps its extension datasets in their own table has the row renamed and deleted
// there, by that table's columns and the dataset type.
TEST_F(KalvexRename, UsesTheExtensionDatasetTableWhenTheWorkspaceKeepsOne) {
  // Must come before MakeNet, so that the Kalvex's row is written to the extension table from the
  // start.
  ASSERT_EQ(QueryAs<IWorkspaceSystemTablesSetup>(world_.workspace())->KeepExtensionDatasets(), S_OK);
  HeldKalvex net = MakeNet();
  ASSERT_EQ(net.As<IDataset>()->Rename(BString(L"Roads")), S_OK);
  EXPECT_EQ(Rows(world_.workspace(), c_tnExtensionDatasets, L"Name, DatasetType"),
            std::vector<std::wstring>{L"Roads|19"});
  ASSERT_EQ(net.As<IDatasetSchemaRecords>()->DeleteSystemRecords(), S_OK);
  EXPECT_TRUE(Rows(world_.workspace(), c_tnExtensionDatasets, L"Name").empty());
}

TEST_F(KalvexRename, MetadataRoundTripAndSynchronise) {
  HeldKalvex net = MakeNet();
  auto metadata = MetadataOf(net.Get());
  ASSERT_TRUE(metadata);
  // The ampersand is there for the XML check further down: the property gives it back plain, while
  // the XML text must hold it as &amp;.
  ASSERT_EQ(metadata->SetProperty(L"idinfo/descript/abstract", Variant(L"Streets & stops").Get()), S_OK);
  ASSERT_EQ(QueryAs<IMetadata>(net.Get())->put_Metadata(metadata.Get()), S_OK);
  EXPECT_EQ(ValueOf(MetadataOf(net.Get()).Get(), L"idinfo/descript/abstract"), L"Streets & stops");

  auto face = QueryAs<IMetadata>(net.Get());
  EXPECT_EQ(face->Synchronize(kGisMetadataSyncNever, 0), S_FALSE);
  // S_FALSE has to mean that nothing was written, so the name is still absent.
  EXPECT_EQ(ValueOf(MetadataOf(net.Get()).Get(), L"DatasetName"), L"<none>");
  ASSERT_EQ(face->Synchronize(kGisMetadataSyncAlways, 0), S_OK);
  // Run twice on purpose: a synchronisation that appended its entries would leave two per class,
  // say 6 for 3 classes, and fail the count below. The one-time mode then finds nothing left to
  // do.
  ASSERT_EQ(face->Synchronize(kGisMetadataSyncAlways, 0), S_OK);
  EXPECT_EQ(face->Synchronize(kGisMetadataSyncOnce, 0), S_FALSE);
  auto synced = MetadataOf(net.Get());
  EXPECT_EQ(ValueOf(synced.Get(), L"DatasetName"), L"Net");
  EXPECT_EQ(ValueOf(synced.Get(), L"GeoForm"), L"vector digital data");
  // Synchronising adds its own properties and must leave the abstract the user wrote.
  EXPECT_EQ(ValueOf(synced.Get(), L"idinfo/descript/abstract"), L"Streets & stops");
  LONG classes = 0;
  net.As<IKalvexClasses>()->get_ClassCount(&classes);
  std::vector<std::wstring> entities;
  for (const auto& key : KeysOf(synced.Get()))
    if (key.ends_with(L"/enttyp/enttypl")) entities.push_back(key);
  EXPECT_EQ(entities.size(), static_cast<size_t>(classes));  // once each, after two runs
  EXPECT_EQ(ValueOf(synced.Get(), L"eainfo/detailed0/enttyp/enttypl"), L"Streets");
  BString xml;
  ASSERT_EQ(QueryAs<IXmlPropertySet>(synced.Get())->GetXml(&xml), S_OK);
  EXPECT_NE(xml.View().find(L"Streets &amp; stops"), std::wstring_view::npos);

  ASSERT_EQ(net.As<IDataset>()->Delete(), S_OK);
  EXPECT_TRUE(Rows(world_.workspace(), L"KX_Metadata", L"Key").empty());
}

TEST(KalvexMetadataBesideShapefiles, NoneKeptAndNoneStored) {
  KalvexWorld world(Store::Shapefiles);
  // Declared after the world, so it is destroyed first and is let go while its container still
  // exists.
  HeldKalvex net = world.Initialized(MakeNetworkDefinition(world.reference()).definition.Get());
  auto face = QueryAs<IMetadata>(net.Get());
  ComPtr<IPropertySet> metadata;
  EXPECT_EQ(face->get_Metadata(&metadata), S_OK);
  EXPECT_FALSE(metadata);
  ComPtr<IPropertySet> made;
  ASSERT_EQ(CreateByClsid(CLSID_GisXmlPropertySet, &made), S_OK);
  EXPECT_EQ(face->put_Metadata(made.Get()), E_NOINTERFACE);
  // Asked in the mode that does write in a GeoPackage, so the refusal is due to the store and not
  // to the mode.
  EXPECT_EQ(face->Synchronize(kGisMetadataSyncAlways, 0), E_NOINTERFACE);
  EXPECT_EQ(QueryAs<IDatasetNameExtra>(net.Get())->ForwardNameExtra(Variant(LONG{1}).Get()), S_OK);
}

}  // namespace
}  // namespace kalvex::testing
