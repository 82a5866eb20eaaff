// The feature-dataset extension over the real Kalvex: hosting by the feature datasets, listing,
// opening, creating and taking out Kalvexes per feature dataset in both table modes, the cache and
// its release, and the refusals of positions past the live entries.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <tuple>

#include "framework/name_interfaces.h"
#include "storage/featuredataset/kalvex_fd_extension.h"
#include "tests/storage/featuredataset/feature_dataset_fixture.h"

namespace kalvex::testing {
namespace {

// Answers -3 when the call leaves the id unwritten. That differs from the -1 the tests start their
// own ids with, so two ids that were both never written do not compare equal by accident.
LONG IdOf(IUnknown* dataset) {
  LONG id = -3;
  QueryAs<IDatasetSchemaRecords>(dataset)->get_DatasetID(&id);
  return id;
}

// Checks the result itself, but as a non-fatal expectation, so it can be used inside another
// comparison. If the call writes nothing the answer is -1, which matches no count a test expects.
LONG CountOf(IDatasetContainer* container) {
  LONG count = -1;
  EXPECT_EQ(container->GetDatasetCount(kKalvexDatasetType, &count), S_OK);
  return count;
}

// Goes from the interface to the implementing class so that tests can look at cache entries
// through EntryAt. The cast is unchecked: the container must come from the real extension. No
// reference is taken, so the container has to outlive the pointer.
storage::KalvexFDExtension* ExtensionObject(IDatasetContainer* container) {
  return static_cast<storage::KalvexFDExtension*>(container);
}

TEST(FeatureDatasetHosting, EachFeatureDatasetHostsOneExtensionAndAnswersItsId) {
  FeatureDatasetWorld world(false);
  auto workspace = world.Open();
  auto transport = FeatureDatasetWorld::FeatureDatasetOf(workspace.Get(), L"Transport");
  auto rail = FeatureDatasetWorld::FeatureDatasetOf(workspace.Get(), L"Rail");
  LONG transportId = -1, railId = -1;
  ASSERT_EQ(QueryAs<IDatasetSchemaRecords>(transport.Get())->get_DatasetID(&transportId), S_OK);
  ASSERT_EQ(QueryAs<IDatasetSchemaRecords>(rail.Get())->get_DatasetID(&railId), S_OK);
  // The ids have to differ, or the comparison of the owner's id further down could not tell one
  // feature dataset from the other.
  EXPECT_NE(transportId, railId);

  auto first = FeatureDatasetWorld::ContainerOf(transport.Get());
  ASSERT_TRUE(first);
  // Another object of the same feature dataset reaches the same extension; the other one its own.
  EXPECT_TRUE(SameObject(first.Get(), FeatureDatasetWorld::ContainerOf(workspace.Get(), L"Transport").Get()));
  EXPECT_FALSE(SameObject(first.Get(), FeatureDatasetWorld::ContainerOf(rail.Get()).Get()));
  ComPtr<IUnknown> none;
  // Asking for a type without an extension is not an error: the call succeeds and hands out null,
  // so a caller has to test the pointer as well as the result.
  EXPECT_EQ(QueryAs<IDatasetExtensionContainer>(transport.Get())->GetContainer(kGisDatasetTable, &none), S_OK);
  EXPECT_FALSE(none);

  // The extension's feature dataset is the host's own: same id, and counted on the workspace.
  ComPtr<IFeatureDataset> owner;
  ASSERT_EQ(QueryAs<IFeatureDatasetExtension>(first.Get())->get_FeatureDataset(&owner), S_OK);
  EXPECT_EQ(IdOf(owner.Get()), transportId);
  // Starts as true, so the first false in the loop must have been written by the call.
  VARIANT_BOOL has = VARIANT_TRUE;
  for (LONG code : {0, 1, 7, 9, 19}) {
    ASSERT_EQ(QueryAs<IFeatureDatasetExtension>(first.Get())->HasCapability(code, &has), S_OK);
    EXPECT_EQ(has, VARIANT_FALSE) << code;
  }
  // The loop left the variable false, so a true here can only come from this call; that is why its
  // result code needs no check of its own.
  QueryAs<IFeatureDatasetExtension>(first.Get())->HasCapability(8, &has);
  EXPECT_EQ(has, VARIANT_TRUE);
}

TEST(FeatureDatasetHosting, TheExtensionKeepsItsWorkspaceAlive) {
  FeatureDatasetWorld world(false);
  ComPtr<IDatasetContainer> container;
  {
    auto workspace = world.Open();
    container = FeatureDatasetWorld::ContainerOf(workspace.Get(), L"Transport");
  }
  // The workspace variable of the block above is gone by now, so the container is the one
  // reference the test still holds. Counting goes through the extension's own hold on the
  // workspace.
  EXPECT_EQ(CountOf(container.Get()), 0);
  ComPtr<IFeatureDataset> owner;
  ASSERT_EQ(QueryAs<IFeatureDatasetExtension>(container.Get())->get_FeatureDataset(&owner), S_OK);
  ComPtr<IWorkspace> workspace;
  // Walks from the extension to its feature dataset and on to the workspace, which must still be
  // reachable although the test let its own pointer go.
  ASSERT_EQ(owner.As<IDataset>()->get_Workspace(&workspace), S_OK);
  EXPECT_TRUE(workspace);
}

// Both table modes, in a GeoPackage and in a server database.
class FeatureDatasetKalvexes : public ::testing::TestWithParam<std::tuple<bool, Store>> {
 protected:
  // The first parameter picks the table mode, the second the store. The server requirement comes
  // before the world is built, because building a server world creates a database there.
  void SetUp() override {
    if (std::get<1>(GetParam()) == Store::Server) KX_REQUIRE_TEST_SERVER();
    world_.emplace(std::get<0>(GetParam()), std::get<1>(GetParam()));
  }
  bool OnServer() const { return std::get<1>(GetParam()) == Store::Server; }
  // Makes the Transport network in a workspace of its own and lets that workspace go, so that what
  // follows opens the Kalvex from what was stored.
  void StoreTransportNetwork() {
    // The assertions in this helper are fatal, but they return from the helper alone. Callers wrap
    // it in ASSERT_NO_FATAL_FAILURE so that a failed setup ends the test too.
    auto workspace = world_->Open();
    ComPtr<IDataset> net;
    ASSERT_EQ(FeatureDatasetWorld::ContainerOf(workspace.Get(), L"Transport")
                  ->CreateDataset(world_->TransportNetwork().Get(), &net),
              S_OK);
    // Both references to the Kalvex have to go, this one and the cache's. Either would keep its
    // classes open, and through them the workspace that is meant to close here.
    net = nullptr;
    ReleaseCaches(workspace.Get());
  }
  // Optional because the constructor needs the test parameters and touches the store at once;
  // SetUp fills it after its server check.
  std::optional<FeatureDatasetWorld> world_;
};

TEST_P(FeatureDatasetKalvexes, CreatedPerFeatureDatasetAndListedAgain) {
  // Kept outside the block so that the ids given at creation can be compared with those read back
  // by a second workspace.
  LONG netId = -1, railId = -1;
  {
    auto workspace = world_->Open();
    auto transport = FeatureDatasetWorld::ContainerOf(workspace.Get(), L"Transport");
    auto rail = FeatureDatasetWorld::ContainerOf(workspace.Get(), L"Rail");
    ComPtr<IDataset> net, railNet;
    ASSERT_EQ(transport->CreateDataset(world_->TransportNetwork().Get(), &net), S_OK);
    ASSERT_EQ(rail->CreateDataset(world_->RailNetwork().Get(), &railNet), S_OK);
    netId = IdOf(net.Get());
    railId = IdOf(railNet.Get());
    // Also catches an id that was never written, which IdOf would report as -3.
    EXPECT_GT(netId, 0);
    EXPECT_EQ(CountOf(transport.Get()), 1);
    EXPECT_EQ(CountOf(rail.Get()), 1);
    // The created Kalvex is the cache's last entry and the one handed out by name.
    ComPtr<IDataset> byName;
    // The network was created as "Net" and is asked for as "NET": lookup by name ignores case.
    ASSERT_EQ(transport->GetDatasetByName(kKalvexDatasetType, BString(L"NET"), &byName), S_OK);
    EXPECT_TRUE(SameObject(byName.Get(), net.Get()));
    // All three pointers are cleared before the caches are released, so nothing of the first
    // workspace stays open while the second one reads the stored state.
    net = railNet = byName = nullptr;
    ReleaseCaches(workspace.Get());
  }
  auto workspace = world_->Open();
  auto transport = FeatureDatasetWorld::ContainerOf(workspace.Get(), L"Transport");
  auto rail = FeatureDatasetWorld::ContainerOf(workspace.Get(), L"Rail");
  ASSERT_EQ(CountOf(transport.Get()), 1);
  ASSERT_EQ(CountOf(rail.Get()), 1);
  // A reference into the extension's cache, not a copy. The check after the first opening reads
  // the same entry through it and sees its definition gone.
  const KalvexRecord& entry = ExtensionObject(transport.Get())->EntryAt(0);
  EXPECT_EQ(entry.Name, L"Net");
  EXPECT_EQ(entry.ID, netId);
  // Listing loads the stored definition and leaves the Kalvex unopened, so an entry starts with a
  // Definition and without an Object.
  EXPECT_TRUE(entry.Definition);
  EXPECT_FALSE(entry.Object);
  // The names the catalog lists carry the category of the database's kind.
  ComPtr<IUnknown> listed;
  ASSERT_EQ(transport->GetDatasetNames(kKalvexDatasetType, &listed), S_OK);
  ComPtr<IDatasetName> first;
  ASSERT_EQ(QueryAs<IEnumDatasetName>(listed.Get())->Next(&first), S_OK);
  BString category;
  first->get_Category(&category);
  // The category depends on the store and not on the table mode, so both modes expect the same
  // text for a given store.
  EXPECT_EQ(std::wstring(category.View()), OnServer() ? L"PLV Kalvex" : L"Personal Vantrel Kalvex");
  first = nullptr;
  listed = nullptr;

  // Opened on the first request, by position, name or id alike: the same object every time, and
  // the stored definition let go.
  ComPtr<IDataset> byIndex, byName, byId;
  ASSERT_EQ(transport->GetDatasetByIndex(kKalvexDatasetType, 0, &byIndex), S_OK);
  // Opening swaps one for the other: the entry now holds the Kalvex, and the definition it was
  // listed with is released.
  EXPECT_FALSE(entry.Definition);
  ASSERT_EQ(transport->GetDatasetByName(kKalvexDatasetType, BString(L"net"), &byName), S_OK);
  // The id lookup also takes the "any" type, whereas the count refuses a type that is not its own.
  ASSERT_EQ(transport->GetDatasetByID(kGisDatasetAny, netId, &byId), S_OK);
  EXPECT_TRUE(SameObject(byIndex.Get(), byName.Get()));
  EXPECT_TRUE(SameObject(byIndex.Get(), byId.Get()));
  EXPECT_EQ(DatasetName(byIndex.Get()), L"Net");
  ComPtr<IDataset> other;
  ASSERT_EQ(rail->GetDatasetByID(kKalvexDatasetType, railId, &other), S_OK);
  EXPECT_EQ(DatasetName(other.Get()), L"RailNet");
  // Ids and names are looked up within one feature dataset. The Kalvex of Rail exists and was just
  // opened there, yet Transport answers that the name is invalid, for its id and its name alike.
  EXPECT_EQ(transport->GetDatasetByID(kKalvexDatasetType, railId, &other), KX_E_DATASET_NAME_INVALID);
  EXPECT_EQ(transport->GetDatasetByName(kKalvexDatasetType, BString(L"RailNet"), &other), KX_E_DATASET_NAME_INVALID);
  byIndex = byName = byId = other = nullptr;
  ReleaseCaches(workspace.Get());
}

TEST_P(FeatureDatasetKalvexes, ReleasedEntriesAreOpenedAgainOnRequest) {
  // Starts from a stored Kalvex, so the entry begins with a definition instead of the object a
  // creation would leave in the cache.
  ASSERT_NO_FATAL_FAILURE(StoreTransportNetwork());
  auto workspace = world_->Open();
  auto container = FeatureDatasetWorld::ContainerOf(workspace.Get(), L"Transport");
  auto items = container.As<IDatasetContainerItems>();
  ComPtr<IDataset> first;
  ASSERT_EQ(container->GetDatasetByIndex(kKalvexDatasetType, 0, &first), S_OK);
  // Drops the test's own reference first, so the later request cannot be served by a Kalvex that
  // merely stayed alive here.
  first = nullptr;
  ASSERT_EQ(QueryAs<IExtensionCache>(container.Get())->ReleaseCache(), S_OK);
  const KalvexRecord& entry = ExtensionObject(container.Get())->EntryAt(0);
  // The definition went when the Kalvex was opened, and the release took the Kalvex. The entry
  // keeps its place in the list with neither, which is why the count stays 1.
  EXPECT_FALSE(entry.Object);
  EXPECT_FALSE(entry.Definition);
  EXPECT_EQ(CountOf(container.Get()), 1);

  // Neither a Kalvex nor a definition left: each face opens the Kalvex again.
  ComPtr<IDEDataset> element;
  ASSERT_EQ(items->GetEntryByIndex(kKalvexDatasetType, 0, &element), S_OK);
  EXPECT_EQ(ElementName(element.Get()), L"Net");
  // Asking for the data element had to open the Kalvex to get a definition, and the opened object
  // stays in the cache. This is why the test releases the cache again before trying the next call.
  EXPECT_TRUE(entry.Object);
  ASSERT_EQ(QueryAs<IExtensionCache>(container.Get())->ReleaseCache(), S_OK);
  ComPtr<IUnknown> names;
  ASSERT_EQ(container->GetDatasetNames(kKalvexDatasetType, &names), S_OK);
  ComPtr<IDatasetName> name;
  ASSERT_EQ(QueryAs<IEnumDatasetName>(names.Get())->Next(&name), S_OK);
  ComPtr<IDEKalvex> definition;
  // The name object must carry a definition even though the entry had none when the names were
  // listed.
  ASSERT_EQ(name.As<IKalvexNameProperties>()->get_Definition(&definition), S_OK);
  EXPECT_TRUE(definition);
  ASSERT_EQ(QueryAs<IExtensionCache>(container.Get())->ReleaseCache(), S_OK);
  ComPtr<IDataset> again;
  // The third way in, by name, again from an entry without an object or a definition.
  ASSERT_EQ(container->GetDatasetByName(kKalvexDatasetType, BString(L"Net"), &again), S_OK);
  EXPECT_EQ(DatasetName(again.Get()), L"Net");
  again = nullptr;
  ReleaseCaches(workspace.Get());
}

// A deleted entry leaves the positions of the live ones; one past them is refused.
TEST_P(FeatureDatasetKalvexes, PositionsCountLiveEntriesOnly) {
  auto workspace = world_->Open();
  auto container = FeatureDatasetWorld::ContainerOf(workspace.Get(), L"Transport");
  auto items = container.As<IDatasetContainerItems>();
  ComPtr<IDataset> first, second;
  // The two networks use different class pairs, Streets with Stops and Paths with Gates, so both
  // can exist in the one feature dataset.
  ASSERT_EQ(container->CreateDataset(world_->TransportNetwork(L"First").Get(), &first), S_OK);
  ASSERT_EQ(container->CreateDataset(world_->PathNetwork(L"Second").Get(), &second), S_OK);
  // Removal takes the Kalvex's id, not its position. The test still holds the object, so the id
  // can be read again for the second attempt.
  ASSERT_EQ(items->RemoveEntry(kKalvexDatasetType, IdOf(first.Get())), S_OK);
  // An entry can be removed once; a further removal of the same id finds no live entry and fails.
  EXPECT_EQ(items->RemoveEntry(kKalvexDatasetType, IdOf(first.Get())), E_FAIL);
  EXPECT_EQ(CountOf(container.Get()), 1);
  // Starts as true, so the false expected below must have been written by the call.
  VARIANT_BOOL contains = VARIANT_TRUE;
  ASSERT_EQ(items->ContainsEntryName(kKalvexDatasetType, BString(L"First"), &contains), S_OK);
  EXPECT_EQ(contains, VARIANT_FALSE);

  ComPtr<IDataset> live;
  // First was created ahead of Second, but its entry is deleted. Position 0 therefore skips it and
  // gives Second.
  ASSERT_EQ(container->GetDatasetByIndex(kKalvexDatasetType, 0, &live), S_OK);
  EXPECT_TRUE(SameObject(live.Get(), second.Get()));
  ComPtr<IDEDataset> element;
  // The expected results of the two calls for one index, side by side because they do not agree
  // everywhere.
  struct Case {
    LONG index;
    HRESULT dataset, entry;
  };
  // Two entries were created and one is live. Index 1 is past the live one but below the number
  // created: the dataset call answers E_INVALIDARG, the entry call E_FAIL. For 2 and -1 both
  // answer E_INVALIDARG. A change to the bounds must keep this difference.
  for (const Case& c : {Case{1, E_INVALIDARG, E_FAIL}, Case{2, E_INVALIDARG, E_INVALIDARG},
                        Case{-1, E_INVALIDARG, E_INVALIDARG}}) {
    EXPECT_EQ(container->GetDatasetByIndex(kKalvexDatasetType, c.index, &live), c.dataset) << c.index;
    EXPECT_EQ(items->GetEntryByIndex(kKalvexDatasetType, c.index, &element), c.entry) << c.index;
  }
  first = second = live = nullptr;
  ReleaseCaches(workspace.Get());
}

TEST_P(FeatureDatasetKalvexes, SourcesAndNamesOfTheCachedKalvexes) {
  ASSERT_NO_FATAL_FAILURE(StoreTransportNetwork());
  auto workspace = world_->Open();
  auto container = FeatureDatasetWorld::ContainerOf(workspace.Get(), L"Transport");
  auto items = container.As<IDatasetContainerItems>();
  ComPtr<IUnknown> streets;
  // The source's name is made without opening the class: take the name object of the Transport
  // feature dataset and rename it to Streets. The lookups below accept this in place of the
  // class's own name object.
  ASSERT_EQ(QueryAs<IDataset>(world_->FeatureDatasetOf(workspace.Get(), L"Transport").Get())->get_FullName(&streets),
            S_OK);
  QueryAs<IDatasetName>(streets.Get())->put_Name(BString(L"Streets"));

  VARIANT_BOOL answer = VARIANT_FALSE;
  // The same text is asked under two types. Under 5 Streets is found, since Net uses it as a
  // source; under the Kalvex type it is not, since the one Kalvex here is called Net.
  ASSERT_EQ(items->ContainsEntryName(5, BString(L"Streets"), &answer), S_OK);
  EXPECT_EQ(answer, VARIANT_TRUE);
  ASSERT_EQ(items->ContainsEntryName(kKalvexDatasetType, BString(L"Streets"), &answer), S_OK);
  EXPECT_EQ(answer, VARIANT_FALSE);
  // An unopened entry gets a name of its own, with its parent feature dataset.
  ComPtr<IUnknown> name;
  // Takes the name of a source and gives the name of the Kalvex that uses it, built from the
  // listed entry.
  ASSERT_EQ(items->GetEntryName(kKalvexDatasetType, streets.Get(), &name), S_OK);
  ComPtr<IDatasetName> parent;
  ASSERT_EQ(QueryAs<IKalvexNameParent>(name.Get())->get_Parent(&parent), S_OK);
  BString parentName;
  parent->get_Name(&parentName);
  EXPECT_EQ(std::wstring(parentName.View()), L"Transport");
  // The entry is still unopened, so neither the name checks nor the building of the name needed
  // the Kalvex itself.
  EXPECT_FALSE(ExtensionObject(container.Get())->EntryAt(0).Object);
  // Finding the Kalvex of a source opens it.
  ComPtr<IDataset> found;
  // Unlike the name lookup above, this has to return the Kalvex, so the entry changes from holding
  // a definition to holding the object.
  ASSERT_EQ(items->FindEntry(kKalvexDatasetType, streets.Get(), &found), S_OK);
  EXPECT_EQ(DatasetName(found.Get()), L"Net");
  EXPECT_TRUE(ExtensionObject(container.Get())->EntryAt(0).Object);
  EXPECT_FALSE(ExtensionObject(container.Get())->EntryAt(0).Definition);
  ASSERT_EQ(items->IsEntrySource(kKalvexDatasetType, streets.Get(), &answer), S_OK);
  EXPECT_EQ(answer, VARIANT_FALSE);
  ComPtr<IUnknown> names;
  // This call accepts other types than the dataset calls: it refuses the Kalvex type and takes 5,
  // for which it gives an enumeration without elements. S_FALSE on the first Next shows that it is
  // empty.
  EXPECT_EQ(items->GetEntryNames(kKalvexDatasetType, &names), KX_E_DATASET_TYPE_REFUSED);
  ASSERT_EQ(items->GetEntryNames(5, &names), S_OK);
  BString text;
  EXPECT_EQ(QueryAs<IEnumBSTR>(names.Get())->Next(&text), S_FALSE);
  ComPtr<IFeatureClass> streetsClass;
  ASSERT_EQ(FeatureDatasetWorld::FeatureDatasetOf(workspace.Get(), L"Transport")
                ->OpenFeatureClass(BString(L"Streets"), &streetsClass),
            S_OK);
  ComPtr<IUnknown> domain;
  // The membership is asked with the opened class, not with a name, and answers the name of the
  // Kalvex that has the class as a source.
  ASSERT_EQ(items->GetMembershipDomain(streetsClass.Get(), &domain), S_OK);
  BString owner;
  QueryAs<IGPKalvexMembership>(domain.Get())->get_KalvexName(&owner);
  EXPECT_EQ(std::wstring(owner.View()), L"Net");
  found = nullptr;
  ReleaseCaches(workspace.Get());
}

// The order of the argument checks, the fixed answers, and the calls over an empty cache.
TEST(FeatureDatasetItems, ChecksArgumentsInOrderAndAnswersAnEmptyCache) {
  FeatureDatasetWorld world(false);
  auto workspace = world.Open();
  // Nothing is created in this test, so the cache of Rail stays empty throughout.
  auto container = FeatureDatasetWorld::ContainerOf(workspace.Get(), L"Rail");
  auto items = container.As<IDatasetContainerItems>();
  const HRESULT refused = KX_E_DATASET_TYPE_REFUSED;
  // Each of these calls is wrong in more than one way, and the code that comes back tells which
  // check ran first. Here the type is wrong and the pointer null: the pointer is checked first,
  // while FindEntry and GetEntryName look at the type first.
  EXPECT_EQ(items->GetEntryByIndex(kGisDatasetTable, 0, nullptr), E_POINTER);
  EXPECT_EQ(items->GetEntryCount(kGisDatasetTable, nullptr), E_POINTER);
  EXPECT_EQ(items->FindEntry(kGisDatasetTable, nullptr, nullptr), refused);
  EXPECT_EQ(items->GetEntryName(kGisDatasetTable, nullptr, nullptr), refused);
  // Together with the next line this fixes an order of three. With an empty name, a wrong type and
  // a null pointer the name is reported; with the name filled in, the type is reported before the
  // pointer.
  EXPECT_EQ(items->ContainsEntryName(kGisDatasetTable, BString(L""), nullptr), KX_E_DATASET_NAME_INVALID);
  EXPECT_EQ(items->ContainsEntryName(kGisDatasetTable, BString(L"Net"), nullptr), refused);
  EXPECT_EQ(items->IsEntrySource(kGisDatasetTable, nullptr, nullptr), E_POINTER);
  EXPECT_EQ(container->GetDatasetByName(kGisDatasetTable, BString(L""), nullptr), KX_E_DATASET_NAME_INVALID);
  EXPECT_EQ(container->GetDatasetCount(kGisDatasetTable, nullptr), E_POINTER);
  LONG count = -1;
  // The same type with a valid pointer gets as far as the type check, so E_POINTER above came from
  // the earlier check.
  EXPECT_EQ(container->GetDatasetCount(kGisDatasetTable, &count), refused);

  // Set to true before each call, so that the false must be written by it.
  VARIANT_BOOL option = VARIANT_TRUE;
  EXPECT_EQ(items->QueryOptionA(&option), S_OK);
  EXPECT_EQ(option, VARIANT_FALSE);
  option = VARIANT_TRUE;
  EXPECT_EQ(items->QueryOptionB(&option), S_OK);
  EXPECT_EQ(option, VARIANT_FALSE);
  EXPECT_EQ(items->RefreshEntries(), S_OK);
  EXPECT_EQ(items->UpgradeSpatialReferencePrecision(2, 2, 2), S_OK);
  EXPECT_EQ(items->RemoveEntry(kKalvexDatasetType, 1), E_FAIL);
  ComPtr<IDataset> found;
  // The type and the out pointer are valid here, which leaves the null source as the reason for
  // the refusal.
  EXPECT_EQ(items->FindEntry(kKalvexDatasetType, nullptr, &found), E_INVALIDARG);
  // A class that no Kalvex uses as a source gives a membership without a Kalvex name.
  ComPtr<IFeatureClass> tracks;
  ASSERT_EQ(FeatureDatasetWorld::FeatureDatasetOf(workspace.Get(), L"Rail")->OpenFeatureClass(BString(L"Tracks"), &tracks),
            S_OK);
  ComPtr<IUnknown> domain;
  // Succeeds although Rail has no Kalvex; the empty name read below is how a caller recognizes a
  // class without one.
  ASSERT_EQ(items->GetMembershipDomain(tracks.Get(), &domain), S_OK);
  BString owner;
  ASSERT_EQ(QueryAs<IGPKalvexMembership>(domain.Get())->get_KalvexName(&owner), S_OK);
  EXPECT_EQ(std::wstring(owner.View()), L"");
  ComPtr<IIntegerList> types;
  ASSERT_EQ(container->GetDatasetTypes(&types), S_OK);
  LONG type = 0;
  types->Count(&count);
  types->Element(0, &type);
  // The extension offers one type, the Kalvex type, which is also the one its count accepts.
  EXPECT_EQ(count, 1);
  EXPECT_EQ(type, kKalvexDatasetType);
}

// A Kalvex object that cannot be made fails the creation as out of memory, chained, and nothing is
// listed (the workspace extension passes the creation's own code on instead).
TEST_P(FeatureDatasetKalvexes, AKalvexThatCannotBeMadeFailsAsOutOfMemory) {
  auto workspace = world_->Open();
  auto transport = FeatureDatasetWorld::FeatureDatasetOf(workspace.Get(), L"Transport");
  auto container = FeatureDatasetWorld::ContainerOf(transport.Get());
  // The injected code differs from E_OUTOFMEMORY, so the test can see that the extension replaces
  // it.
  classmap::InjectCreateFailure(CLSID_Kalvex, CLASS_E_CLASSNOTAVAILABLE);
  // Clears the thread's error record, so one found afterwards must come from this creation.
  SetErrorInfo(0, nullptr);
  ComPtr<IDataset> made;
  EXPECT_EQ(container->CreateDataset(world_->TransportNetwork().Get(), &made), E_OUTOFMEMORY);
  // Lifted directly after the call and before any check, since the injection is not tied to this
  // test's objects.
  classmap::InjectCreateFailure(CLSID_Kalvex, S_OK);
  EXPECT_FALSE(made);
  ComPtr<IErrorInfo> record;
  // GetErrorInfo answers S_FALSE when no record is set, so S_OK proves that the failure left one.
  EXPECT_EQ(GetErrorInfo(0, &record), S_OK);
  EXPECT_EQ(CountOf(container.Get()), 0);
  ReleaseCaches(workspace.Get());
}

// The real Kalvex in a database: a name the database's rules refuse, for itself or for the junction
// class it would make, is refused with the rule's words before any class, network or row is made.
TEST_P(FeatureDatasetKalvexes, ANameTheDatabaseCannotHoldIsRefusedBeforeAnythingIsMade) {
  auto workspace = world_->Open();
  auto transport = FeatureDatasetWorld::FeatureDatasetOf(workspace.Get(), L"Transport");
  auto container = FeatureDatasetWorld::ContainerOf(transport.Get());
  // Reads the class names anew at each call, so a set taken earlier can be compared with the state
  // after a refused creation.
  const auto classes = [&] {
    std::set<std::wstring> names;
    ComPtr<IEnumDataset> all;
    EXPECT_EQ(transport->get_Classes(&all), S_OK);
    ComPtr<IDataset> each;
    while (all && all->Next(&each) == S_OK && each) names.insert(DatasetName(each.Get()));
    return names;
  };
  const std::set<std::wstring> before = classes();
  // The name by itself stays under the 63 bytes; the ten characters of "_Junctions" take the class
  // name over the limit. This row therefore reaches the check of the derived name.
  const std::wstring junctionsTooLong(54, L'r');  // "<it>_Junctions" is 64 bytes
  // Each rule is a fragment looked for in the error text. Some depend on the store: "gpkg_x" is
  // refused in a GeoPackage and taken on the server, and the long name the other way round.
  const struct {
    std::wstring name;
    const wchar_t* rule;  // null: taken
  } rows[] = {
      {L"a.b", L"a dot"},
      {L"trail ", L"ends with a blank"},
      {L"KX_Kalvexs", L"system's own tables"},
      {L"N_1_Desc", L"logical networks"},
      {L"gpkg_x", OnServer() ? nullptr : L"GeoPackage's own"},
      {junctionsTooLong, OnServer() ? L"longer than 63 bytes" : nullptr},
      {L"\u00C4\u00D6\u00DC", nullptr},
  };
  // The refused names go first, while nothing has been made. That keeps the count at 0 and the
  // earlier set of classes valid for each row.
  for (const auto& row : rows) {
    if (!row.rule) continue;
    // Cleared for each row, so that the text of one refusal cannot satisfy the check of the next.
    SetErrorInfo(0, nullptr);
    ComPtr<IDataset> made;
    EXPECT_EQ(container->CreateDataset(world_->TransportNetwork(row.name.c_str()).Get(), &made),
              KX_E_DATASET_NAME_INVALID)
        << WideToUtf8(row.name);
    EXPECT_FALSE(made);
    ComPtr<IErrorInfo> record;
    BString text;
    if (GetErrorInfo(0, &record) == S_OK) record->GetDescription(&text);
    EXPECT_NE(std::wstring(text.View()).find(row.rule), std::wstring::npos) << WideToUtf8(text.View());
    // Looks for an opening quote followed by the name, without a closing one, so a message that
    // quotes the longer "_Junctions" name passes too.
    EXPECT_NE(std::wstring(text.View()).find(L"\"" + row.name), std::wstring::npos) << WideToUtf8(text.View());
    EXPECT_EQ(CountOf(container.Get()), 0) << WideToUtf8(row.name);
    EXPECT_EQ(classes(), before) << WideToUtf8(row.name);
    ComPtr<ILogicalNetwork> network;
    // A logical network is not among the feature dataset's classes, so its absence is checked
    // separately by trying to open it.
    EXPECT_TRUE(FAILED(workspace.As<IWorkspaceLogicalNetworks>()->OpenLogicalNetwork(BString(row.name.c_str()), 0,
                                                                                      network.AddressOf())))
        << WideToUtf8(row.name);
  }
  // A name every rule takes is made, with its junction class (each over classes of its own).
  bool overPaths = false;
  for (const auto& row : rows) {
    if (row.rule) continue;
    const auto definition =
        overPaths ? world_->PathNetwork(row.name.c_str()) : world_->TransportNetwork(row.name.c_str());
    overPaths = true;
    ComPtr<IDataset> made;
    ASSERT_EQ(container->CreateDataset(definition.Get(), &made), S_OK)
        << WideToUtf8(row.name);
    EXPECT_EQ(DatasetName(made.Get()), row.name);
    // The junction class appears among the classes of the feature dataset itself, which is also
    // where the refused rows looked for leftovers.
    EXPECT_EQ(classes().count(row.name + L"_Junctions"), 1u) << WideToUtf8(row.name);
  }
  ReleaseCaches(workspace.Get());
}

// Two table modes times two stores, so each test of the suite is instantiated four times.
INSTANTIATE_TEST_SUITE_P(TableModes, FeatureDatasetKalvexes,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(Store::Database, Store::Server)),
                         [](const auto& info) {
                           // True is the extension table, the same meaning the flag has in the
                           // world's constructor. The store's name follows, which keeps the four
                           // names distinct.
                           return std::string(std::get<0>(info.param) ? "ExtensionTable" : "KalvexTable") +
                                  StoreName(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace kalvex::testing
