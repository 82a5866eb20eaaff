// The workspace extension's services, dataset-names and data-element faces over a GeoPackage with
// three Kalvexes: Net and PathNet in Transport, RailNet in Rail.
#include <gtest/gtest.h>

#include "framework/name_interfaces.h"
#include "framework/kalvex_interfaces.h"
#include "platform/dataelement/de_geo_dataset.h"
#include "framework/workspace_services_interfaces.h"
#include "platform/gis/catalog_services.h"
#include "platform/gis/sorbane_util.h"
#include "storage/catalog/catalog_lookups.h"
#include "tests/storage/featuredataset/feature_dataset_fixture.h"
#include "tests/storage/workspace/faulty_workspace.h"

namespace kalvex::testing {
namespace {

// Checks the extension's service, container support and data element faces against a database that
// the fixture fills anew for each test. The fixture's services_ belongs to the extension the
// workspace itself hosts. Tests that need an unloaded list, a hidden row cache or a record of
// table actions build a FaultyExtension over the same workspace instead. Whether a list has been
// loaded changes some answers, so several tests load it on purpose with GetEntryCount between two
// calls. Expected values are mostly read from the catalog through KalvexUtil, not written as
// constants.
std::vector<std::wstring> NamesOf(IEnumDatasetName* names) {
  std::vector<std::wstring> out;
  ComPtr<IDatasetName> name;
  // Reads from the enumerator's present position and leaves it at the end, so a caller must Reset
  // before reading the names again. A null enumerator gives an empty list.
  while (names && names->Next(&name) == S_OK && name) {
    BString text;
    name->get_Name(&text);
    out.push_back(std::wstring(text.View()));
  }
  return out;
}

// A table's data element with its memberships.
class TableElement final : public DEGeoDataset, public ITableElementMemberships {
 public:
  explicit TableElement(const wchar_t* name) : DEGeoDataset(GUID_NULL, GUID_NULL, L"DETable", kGisDatasetTable) {
    put_Name(BString(name));
    // Starts with an empty array, so that memberships can be appended and Members can count them
    // before any has been added.
    CreateByClsid(CLSID_Array, &memberships_);
  }
  // Each face is cast through its own base because their addresses differ. IUnknown is answered
  // through IDataElement each time, which keeps the object's identity stable, and an unknown
  // interface leaves null in the out pointer.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    IUnknown* face = nullptr;
    if (riid == IID_IUnknown || riid == iid_of<IDataElement>()) face = static_cast<IDataElement*>(this);
    if (riid == iid_of<IDEDataset>()) face = static_cast<IDEDataset*>(this);
    if (riid == iid_of<ITableElementMemberships>()) face = static_cast<ITableElementMemberships*>(this);
    *ppv = face;
    if (!face) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is copied first, because refs_ no longer exists once the object has deleted
    // itself.
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT get_Memberships(IArray** out) override { return (*out = memberships_.CopyOut(), S_OK); }
  HRESULT put_Memberships(IArray* memberships) override {
    memberships_ = ComPtr<IArray>(memberships);
    return S_OK;
  }
  // Keeps the array's order and its duplicates, which the membership test needs to see one entry
  // per call. Each element is expected to carry the IGPKalvexMembership face.
  std::vector<std::wstring> Members() const {
    std::vector<std::wstring> names;
    LONG count = 0;
    memberships_->get_Count(&count);
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IUnknown> item;
      memberships_->get_Element(i, &item);
      BString name;
      QueryAs<IGPKalvexMembership>(item.Get())->get_KalvexName(&name);
      names.push_back(std::wstring(name.View()));
    }
    return names;
  }

 private:
  ULONG refs_ = 1;
  ComPtr<IArray> memberships_;
};

// A Kalvex definition whose directions name a signpost streets table.
ComPtr<IDEKalvex> WithSignposts(ComPtr<IDEKalvex> definition, const wchar_t* streetsTable) {
  ComPtr<INetworkDirections2> directions;
  EXPECT_EQ(CreateByClsid(CLSID_NetworkDirections, &directions), S_OK);
  directions->put_SignpostStreetsTableName(BString(streetsTable));
  definition->putref_NetworkDirections(directions.As<INetworkDirections>().Get());
  return definition;
}

class WorkspaceServices : public ::testing::Test {
 protected:
  void SetUp() override {
    workspace_ = world_.Open();
    ComPtr<IDataset> made;
    auto transport = FeatureDatasetWorld::ContainerOf(workspace_.Get(), L"Transport");
    // The Kalvexes are created through their feature datasets, in the order in which the catalog
    // test later expects their names.
    ASSERT_EQ(transport->CreateDataset(world_.TransportNetwork().Get(), &made), S_OK);
    ASSERT_EQ(transport->CreateDataset(WithSignposts(world_.PathNetwork(), L"SignpostStreets").Get(), &made), S_OK);
    ASSERT_EQ(FeatureDatasetWorld::ContainerOf(workspace_.Get(), L"Rail")->CreateDataset(world_.RailNetwork().Get(), &made),
              S_OK);
    ComPtr<IWorkspaceExtension> extension;
    ASSERT_EQ(QueryAs<IWorkspaceExtensionLookup>(workspace_.Get())->FindExtension(kKalvexDatasetType, -1, &extension),
              S_OK);
    // Taken from the extension the workspace hosts, so its state is shared with other lookups of
    // that extension, unlike a FaultyExtension built inside a test.
    services_ = ServicesOf(extension.Get());
    ASSERT_TRUE(services_);
  }
  // Runs before the fixture's members are destroyed, so the caches are emptied while the workspace
  // is still held.
  void TearDown() override { ReleaseCaches(workspace_.Get()); }

  ComPtr<IDatasetName> FeatureDatasetName(const wchar_t* name) const {
    ComPtr<IUnknown> fullName;
    QueryAs<IDataset>(FeatureDatasetWorld::FeatureDatasetOf(workspace_.Get(), name).Get())->get_FullName(&fullName);
    return QueryAs<IDatasetName>(fullName.Get());
  }
  ComPtr<IFeatureClass> Class(const wchar_t* name) const {
    ComPtr<IFeatureClass> featureClass;
    // EXPECT is used because an ASSERT returns without a value and cannot stand in a function that
    // returns a pointer. A failed open therefore gives the caller null.
    EXPECT_EQ(QueryAs<IFeatureWorkspace>(workspace_.Get())->OpenFeatureClass(BString(name), &featureClass), S_OK);
    return featureClass;
  }
  ComPtr<IDatasetName> ClassName(const wchar_t* name) const {
    ComPtr<IUnknown> fullName;
    QueryAs<IDataset>(Class(name).Get())->get_FullName(&fullName);
    return QueryAs<IDatasetName>(fullName.Get());
  }

  // Members are destroyed from the last to the first: the services go before the workspace, and
  // the workspace before the world that opened it.
  FeatureDatasetWorld world_{false};
  ComPtr<IWorkspace> workspace_;
  ComPtr<IKalvexWorkspaceServices> services_;
};

TEST_F(WorkspaceServices, TheFaceLeadsToEveryOtherFaceAndAnswersForKalvexesOnly) {
  // Clients may be given any one of these faces, so each of the others must be reachable from it
  // by QueryInterface.
  for (REFIID face : {IID_IDatasetContainerItems, IID_IKalvexDataElementHelper, iid_of<IDatasetContainerSupport>(),
                      iid_of<IDatasetContainer>()}) {
    ComPtr<IUnknown> reached;
    EXPECT_EQ(services_->QueryInterface(face, reinterpret_cast<void**>(&reached)), S_OK);
  }
  VARIANT_BOOL answer = VARIANT_FALSE;
  EXPECT_EQ(services_->get_Available(&answer), S_OK);
  EXPECT_EQ(answer, VARIANT_TRUE);
  EXPECT_EQ(services_->get_Available(nullptr), E_POINTER);
  struct Case {
    LONG type;
    HRESULT result;
    VARIANT_BOOL supports;
  };
  // A refused type is an invalid argument here, and the answer is still written as false. Type 1
  // is refused too, although the name and data element calls accept it.
  for (const Case& c : {Case{19, S_OK, VARIANT_TRUE}, Case{1, E_INVALIDARG, VARIANT_FALSE},
                        Case{4, E_INVALIDARG, VARIANT_FALSE}, Case{5, E_INVALIDARG, VARIANT_FALSE}}) {
    // Set to true before each call, so that a false can only come from the call.
    answer = VARIANT_TRUE;
    EXPECT_EQ(services_->SupportsDatasetType(c.type, &answer), c.result) << c.type;
    EXPECT_EQ(answer, c.supports) << c.type;
  }
}

TEST_F(WorkspaceServices, DatasetIdsComeFromTheCatalogUntilTheListIsLoaded) {
  LONG catalogId = -1;
  ASSERT_EQ(KalvexUtil::GetKalvexID(workspace_.Get(), BString(L"Net"), &catalogId, nullptr), S_OK);
  // A second extension over the same workspace whose list is not loaded yet, so that the first
  // lookups have to go to the catalog.
  FaultyExtension fresh(workspace_.Get());
  auto services = fresh.Services();
  LONG id = 0;
  // Before the load a missing name is no error: the result is S_FALSE and the id is set to -1.
  EXPECT_EQ(services->GetDatasetID(BString(L"Nope"), &id), S_FALSE);
  EXPECT_EQ(id, -1);
  EXPECT_EQ(services->GetDatasetID(BString(L"Net"), &id), S_OK);
  EXPECT_EQ(id, catalogId);
  LONG count = 0;
  // Counting the entries loads the list, and the lookups that follow are answered from it.
  ASSERT_EQ(QueryAs<IDatasetContainerItems>(services.Get())->GetEntryCount(kKalvexDatasetType, &count), S_OK);
  // The same missing name is now a failure, E_FAIL in place of S_FALSE. Both set the id to -1, so
  // a caller that must handle either state can test the id.
  EXPECT_EQ(services->GetDatasetID(BString(L"Nope"), &id), E_FAIL);
  EXPECT_EQ(id, -1);
  EXPECT_EQ(services->GetDatasetID(BString(L"net"), &id), S_OK);
  EXPECT_EQ(id, catalogId);
  EXPECT_EQ(services->GetDatasetID(BString(L"Net"), nullptr), E_POINTER);
}

TEST_F(WorkspaceServices, FindsCatalogRowsCaseBlindFromTheCacheOrByQuery) {
  for (bool hideCache : {false, true}) {
    // A new extension for each pass, so that nothing the first one read can answer for the second.
    FaultyExtension faulty(workspace_.Get());
    // Without the cached system table the rows must be found by a query, and both ways have to
    // agree on each name.
    faulty.faulty->hideCache = hideCache;
    struct Case {
      const wchar_t* name;
      VARIANT_BOOL found;
    };
    // The quoted name must be treated as plain text. Were its first quote to end the literal, the
    // condition '1' = '1' would match every row and report a Kalvex that is not there.
    // Net_Junctions is a class of Net and not a Kalvex, so it is not found either.
    for (const Case& c : {Case{L"Net", VARIANT_TRUE}, Case{L"RAILNET", VARIANT_TRUE}, Case{L"Nope", VARIANT_FALSE},
                          Case{L"Net' OR '1' = '1", VARIANT_FALSE}, Case{L"Net_Junctions", VARIANT_FALSE}}) {
      VARIANT_BOOL found = VARIANT_TRUE;
      EXPECT_EQ(faulty.Services()->FindDatasetRecord(BString(c.name), &found), S_OK) << c.name;
      EXPECT_EQ(found, c.found) << c.name << (hideCache ? " by query" : " from the cache");
    }
  }
}

TEST_F(WorkspaceServices, ClassStatusIsNotServedInASpatialDatabase) {
  // Starts as true to show that the refused call still writes false.
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_EQ(services_->CheckClassesStatus(BString(L"Net"), &ok), KX_E_CONTAINER_REFUSED);
  EXPECT_EQ(ok, VARIANT_FALSE);
}

TEST_F(WorkspaceServices, FeatureDatasetNamesCarryTheirParent) {
  ComPtr<IEnumDatasetName> names;
  EXPECT_EQ(services_->GetFeatureDatasetKalvexNames(4, FeatureDatasetName(L"Transport").Get(), &names),
            KX_E_DATASET_TYPE_REFUSED);
  auto transport = FeatureDatasetName(L"Transport");
  // The type for any dataset is accepted like the Kalvex type itself, whereas type 4 above is
  // refused before the feature dataset matters.
  ASSERT_EQ(services_->GetFeatureDatasetKalvexNames(kGisDatasetAny, transport.Get(), &names), S_OK);
  EXPECT_EQ(NamesOf(names.Get()), (std::vector<std::wstring>{L"Net", L"PathNet"}));
  // NamesOf has read to the end. Without the Reset the loop would see no names and check nothing.
  names->Reset();
  ComPtr<IDatasetName> name;
  while (names->Next(&name) == S_OK && name) {
    ComPtr<IDatasetName> parent;
    ASSERT_EQ(name.As<IKalvexNameParent>()->get_Parent(&parent), S_OK);
    // The parent must be the very name object passed in, not an equal one made anew.
    EXPECT_TRUE(SameObject(parent.Get(), transport.Get()));
  }
  ASSERT_EQ(services_->GetFeatureDatasetKalvexNames(19, FeatureDatasetName(L"Rail").Get(), &names), S_OK);
  EXPECT_EQ(NamesOf(names.Get()), (std::vector<std::wstring>{L"RailNet"}));
}

TEST_F(WorkspaceServices, EnumeratesAFeatureDatasetsKalvexesAndHandsOutEmptyNameLists) {
  ComPtr<IEnumDataset> datasets;
  EXPECT_EQ(services_->EnumerateContainerDatasets(4, FeatureDatasetName(L"Rail").Get(), &datasets),
            KX_E_DATASET_TYPE_REFUSED);
  ASSERT_EQ(services_->EnumerateContainerDatasets(19, FeatureDatasetName(L"Rail").Get(), &datasets), S_OK);
  ComPtr<IDataset> dataset;
  ASSERT_EQ(datasets->Next(&dataset), S_OK);
  EXPECT_EQ(DatasetName(dataset.Get()), L"RailNet");
  EXPECT_EQ(datasets->Next(&dataset), S_FALSE);
  dataset = nullptr;
  datasets = nullptr;

  ComPtr<IEnumDatasetName> first, second;
  // Both out pointers are checked before either is written, so a null second one leaves the first
  // empty and gives the caller nothing to release.
  EXPECT_EQ(services_->GetEmptyNameEnumerators(&first, nullptr), E_POINTER);
  EXPECT_FALSE(first);
  ASSERT_EQ(services_->GetEmptyNameEnumerators(&first, &second), S_OK);
  ComPtr<IDatasetName> none;
  // The lists are real enumerators without entries: Next answers S_FALSE, so callers can loop over
  // them with no null test.
  EXPECT_EQ(first->Next(&none), S_FALSE);
  EXPECT_EQ(second->Next(&none), S_FALSE);

  ComPtr<IFeatureDatasetExtension> extension;
  EXPECT_EQ(services_->CreateFeatureDatasetExtension(nullptr), E_POINTER);
  ASSERT_EQ(services_->CreateFeatureDatasetExtension(&extension), S_OK);
  EXPECT_TRUE(extension);
}

TEST_F(WorkspaceServices, DeletesEveryKalvexOfAFeatureDataset) {
  // A null feature dataset counts as nothing to delete, not as an error.
  EXPECT_EQ(services_->DeleteFeatureDatasetKalvexes(nullptr), S_OK);
  auto transport = FeatureDatasetWorld::FeatureDatasetOf(workspace_.Get(), L"Transport");
  ASSERT_EQ(services_->DeleteFeatureDatasetKalvexes(transport.Get()), S_OK);
  LONG count = -1;
  // The deletion must show in two places: the feature dataset that is already open, counted here,
  // and the catalog rows, looked up next.
  ASSERT_EQ(FeatureDatasetWorld::ContainerOf(transport.Get())->GetDatasetCount(kKalvexDatasetType, &count), S_OK);
  EXPECT_EQ(count, 0);
  for (const wchar_t* gone : {L"Net", L"PathNet"}) {
    LONG id = 0;
    EXPECT_EQ(KalvexUtil::GetKalvexID(workspace_.Get(), BString(gone), &id, nullptr), S_FALSE) << gone;
  }
  LONG id = 0;
  // The Kalvex of the other feature dataset must survive, which shows that the deletion is limited
  // to the one given.
  EXPECT_EQ(KalvexUtil::GetKalvexID(workspace_.Get(), BString(L"RailNet"), &id, nullptr), S_OK);
  // Nothing left to delete.
  EXPECT_EQ(services_->DeleteFeatureDatasetKalvexes(transport.Get()), S_OK);
}

TEST_F(WorkspaceServices, HandsEveryTableOfTheNetworkToTheTableAction) {
  FaultyExtension faulty(workspace_.Get());
  ComPtr<IDatasetName> net;
  ASSERT_EQ(kxgis::NewDatasetName(L"Net", kKalvexDatasetType, nullptr, &net), S_OK);
  Variant a, b;
  ASSERT_EQ(faulty.Services()->ApplyToNetworkTables(net.Get(), a, b, VARIANT_TRUE, 7), S_OK);
  // Copied, because the recorded actions are cleared before the second call and then compared with
  // this first set.
  const auto applied = faulty.faulty->tableActions;
  ASSERT_FALSE(applied.empty());
  LONG networkId = -1;
  SorbaneUtil::GetLogicalNetworkId(workspace_.Get(), BString(L"Net"), &networkId);
  // Network tables are named after the id of the logical network. With id 3 the prefix is "apply
  // N_3_", and a recorded action reads "apply N_3_Desc 7", where 7 is the last argument passed
  // above.
  const std::wstring prefix = L"apply N_" + std::to_wstring(networkId) + L"_";
  for (const auto& action : applied) {
    // A match at position 0 means that the action starts with the prefix, so no table of another
    // network was touched.
    EXPECT_EQ(action.rfind(prefix, 0), 0u) << action;
    EXPECT_EQ(action.substr(action.size() - 2), L" 7") << action;
  }
  EXPECT_TRUE(std::find(applied.begin(), applied.end(), prefix + L"Desc 7") != applied.end());
  faulty.faulty->tableActions.clear();
  ASSERT_EQ(faulty.Services()->ApplyToNetworkTables(net.Get(), a, b, VARIANT_FALSE, 7), S_OK);
  ASSERT_EQ(faulty.faulty->tableActions.size(), applied.size());
  // Cuts the table name out of the first action: 6 characters for "apply " in front and 2 for " 7"
  // at the end. "apply N_3_Desc 7" has 16 characters, so 8 are kept and the expected text is
  // "remove N_3_Desc". Removal records no argument after the name.
  EXPECT_EQ(faulty.faulty->tableActions[0], L"remove " + applied[0].substr(6, applied[0].size() - 8));
  ComPtr<IDatasetName> none;
  kxgis::NewDatasetName(L"Nope", kKalvexDatasetType, nullptr, &none);
  // Only some failure is required, since the error for an unknown network is not fixed by this
  // test.
  EXPECT_TRUE(FAILED(faulty.Services()->ApplyToNetworkTables(none.Get(), a, b, VARIANT_TRUE, 7)));
}

TEST_F(WorkspaceServices, ClassNamesRecordTheKalvexThatUsesThem) {
  auto streets = ClassName(L"Streets");
  VARIANT_BOOL ok = VARIANT_FALSE;
  // A class name with no Kalvex linked to it passes the check. This is the state the link below
  // changes.
  ASSERT_EQ(services_->CheckDatasetName(streets.Get(), nullptr, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  // Looks through the feature dataset's Kalvexes for those that use the class and records them on
  // the name object. The checks that follow must therefore use this same `streets`.
  ASSERT_EQ(services_->LinkClassNameToKalvex(streets.Get(), FeatureDatasetWorld::FeatureDatasetOf(workspace_.Get(),
                                                                                                   L"Transport").Get()),
            S_OK);
  // Once a Kalvex is recorded the check still succeeds but answers false, so the caller has to
  // read the flag and not just the result.
  ASSERT_EQ(services_->CheckDatasetName(streets.Get(), nullptr, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  ComPtr<IEnumDatasetName> related;
  ASSERT_EQ(streets->GetRelatedNames(kKalvexDatasetType, &related), S_OK);
  EXPECT_EQ(NamesOf(related.Get()), (std::vector<std::wstring>{L"Net"}));

  // A class no Kalvex of the feature dataset uses, and names of other kinds, keep true.
  auto tracks = ClassName(L"Tracks");
  ASSERT_EQ(services_->LinkClassNameToKalvex(tracks.Get(), FeatureDatasetWorld::FeatureDatasetOf(workspace_.Get(),
                                                                                                  L"Transport").Get()),
            S_OK);
  ComPtr<IDatasetName> kalvexName;
  kxgis::NewDatasetName(L"Net", kKalvexDatasetType, nullptr, &kalvexName);
  auto transport = FeatureDatasetName(L"Transport");
  // Linking Tracks succeeded without recording anything, so it is treated like the names of a
  // feature dataset and of a Kalvex.
  for (IDatasetName* name : {tracks.Get(), transport.Get(), kalvexName.Get()}) {
    ok = VARIANT_FALSE;
    ASSERT_EQ(services_->CheckDatasetName(name, nullptr, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    ok = VARIANT_FALSE;
    ASSERT_EQ(services_->CheckWorkspaceDatasetName(name, nullptr, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
  }
  EXPECT_EQ(services_->CheckDatasetName(streets.Get(), nullptr, nullptr), E_POINTER);
  ok = VARIANT_FALSE;
  // The subtype check answers true even for Streets, the class whose name was turned down above.
  ASSERT_EQ(services_->CheckDatasetSubtypes2(Class(L"Streets").Get(), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
}

TEST_F(WorkspaceServices, ASignpostStreetsTableElementGetsAMembershipPerCall) {
  // Written in lower case on purpose: the streets table in PathNet's definition is spelled
  // SignpostStreets, and the two must still match.
  auto* element = new TableElement(L"signpoststreets");
  // Attach takes over the reference the element was created with. The raw `element` stays usable
  // for as long as `held` lives.
  ComPtr<IDataElement> held = ComPtr<IDataElement>::Attach(static_cast<IDataElement*>(element));
  FaultyExtension fresh(workspace_.Get());
  ASSERT_EQ(fresh.Services()->CreateMembership(held.Get()), S_OK);
  EXPECT_TRUE(element->Members().empty());  // nothing is listed before the list is loaded
  LONG count = 0;
  // Loads the list of the hosted extension, since CreateMembership looks only at Kalvexes that are
  // already listed.
  ASSERT_EQ(QueryAs<IDatasetContainerItems>(services_.Get())->GetEntryCount(kKalvexDatasetType, &count), S_OK);
  // Memberships are appended without looking for an earlier one: after the second call the element
  // holds PathNet twice. A caller that wants a single entry must call once.
  for (size_t calls = 1; calls <= 2; ++calls) {
    ASSERT_EQ(services_->CreateMembership(held.Get()), S_OK);
    EXPECT_EQ(element->Members(), std::vector<std::wstring>(calls, L"PathNet"));
  }
  // Streets belongs to the network of Net but is no signpost streets table, so it gets no
  // membership even with the list loaded.
  auto* other = new TableElement(L"Streets");
  ComPtr<IDataElement> otherHeld = ComPtr<IDataElement>::Attach(static_cast<IDataElement*>(other));
  ASSERT_EQ(services_->CreateMembership(otherHeld.Get()), S_OK);
  EXPECT_TRUE(other->Members().empty());
}

TEST_F(WorkspaceServices, GuardsTheSystemJunctionClassOfAListedKalvex) {
  struct Case {
    const wchar_t* className;
    bool guarded;
  };
  // The system junction class is known by its name, the Kalvex's name followed by _Junctions,
  // whatever the case: RAILNET_junctions is matched to RailNet. Other classes succeed too, but
  // stay open to change.
  for (const Case& c : {Case{L"Net_Junctions", true}, Case{L"RAILNET_junctions", true}, Case{L"Streets", false},
                        Case{L"Stops", false}}) {
    ComPtr<IFeatureClass> featureClass;
    ASSERT_EQ(QueryAs<IFeatureWorkspace>(workspace_.Get())->OpenFeatureClass(BString(c.className), &featureClass), S_OK);
    ASSERT_EQ(services_->ResolveJunctionClassName(featureClass.Get()), S_OK);
    // Both flags start as false and each case expects one of them to be true, so a getter that
    // wrote nothing would be noticed.
    VARIANT_BOOL allow = VARIANT_FALSE, guarded = VARIANT_FALSE;
    auto flags = featureClass.As<IClassFlags>();
    flags->get_AllowChange(&allow);
    flags->get_Guarded(&guarded);
    EXPECT_EQ(allow, c.guarded ? VARIANT_FALSE : VARIANT_TRUE) << c.className;
    EXPECT_EQ(guarded, c.guarded ? VARIANT_TRUE : VARIANT_FALSE) << c.className;
  }
}

TEST_F(WorkspaceServices, DatasetNamesOfASpatialDatabaseAreServedEmpty) {
  auto support = QueryAs<IDatasetContainerSupport>(services_.Get());
  ComPtr<IEnumDatasetName> names;
  ComPtr<IEnumDataset> datasets;
  // The type is checked first, so these are refused before the null arguments are looked at.
  for (LONG type : {4L, 5L}) {
    EXPECT_EQ(support->GetNameEnumerator(type, &names), KX_E_DATASET_TYPE_REFUSED);
    EXPECT_EQ(support->GetDatasetEnumerator(type, &datasets), KX_E_DATASET_TYPE_REFUSED);
    EXPECT_EQ(support->HandleDatasetOfType(nullptr, type, nullptr, nullptr), KX_E_DATASET_TYPE_REFUSED);
  }
  for (LONG type : {1L, 19L}) {
    // S_FALSE means there is nothing to list, yet an enumerator is still handed out. Code that
    // treats S_FALSE as "no object" would leak it.
    ASSERT_EQ(support->GetNameEnumerator(type, &names), S_FALSE);
    EXPECT_TRUE(NamesOf(names.Get()).empty());
    ASSERT_EQ(support->GetDatasetEnumerator(type, &datasets), S_FALSE);
    ComPtr<IDataset> none;
    EXPECT_EQ(datasets->Next(&none), S_FALSE);
    // An accepted type gets past the check and only then meets the call that is not implemented,
    // hence a different error from types 4 and 5.
    EXPECT_EQ(support->HandleDatasetOfType(nullptr, type, nullptr, nullptr), E_NOTIMPL);
  }
  ComPtr<IDataset> net;
  ASSERT_EQ(FeatureDatasetWorld::ContainerOf(workspace_.Get(), L"Transport")
                ->GetDatasetByName(kKalvexDatasetType, BString(L"Net"), &net),
            S_OK);
  ComPtr<IEnumBSTR> first, second;
  ASSERT_EQ(support->GetNameLists(net.Get(), &first, &second), S_FALSE);
  BString text;
  EXPECT_EQ(first->Next(&text), S_FALSE);
  EXPECT_EQ(second->Next(&text), S_FALSE);
  // The refusal depends on the dataset passed in: a feature class is turned down, while Net above
  // gave two empty lists.
  EXPECT_EQ(support->GetNameLists(QueryAs<IDataset>(Class(L"Streets").Get()).Get(), &first, &second),
            KX_E_DATASET_TYPE_REFUSED);
  EXPECT_EQ(support->GetNameLists(net.Get(), &first, nullptr), E_POINTER);
}

TEST_F(WorkspaceServices, CatalogNamesCarryWhatTheListHolds) {
  // BuildCatalogNames is reached on the class itself. The cast relies on this container face being
  // the extension's own, and services_ keeps the object alive after the temporary pointer has
  // gone.
  auto* extension = static_cast<storage::KalvexWorkspaceExtension*>(QueryAs<IDatasetContainer>(services_.Get()).Get());
  ComPtr<IEnumDatasetName> names;
  EXPECT_EQ(extension->BuildCatalogNames(4, &names), KX_E_DATASET_TYPE_REFUSED);
  ASSERT_EQ(extension->BuildCatalogNames(kKalvexDatasetType, &names), S_OK);
  std::vector<std::wstring> seen;
  ComPtr<IDatasetName> name;
  while (names->Next(&name) == S_OK && name) {
    BString text, category;
    name->get_Name(&text);
    name->get_Category(&category);
    seen.push_back(std::wstring(text.View()));
    EXPECT_EQ(category.View(), L"Personal Vantrel Kalvex");
    ComPtr<IWorkspaceName> workspaceName;
    name->get_WorkspaceName(&workspaceName);
    EXPECT_TRUE(workspaceName);
    auto properties = name.As<IKalvexNameProperties>();
    // The starting values differ on purpose. If neither call wrote its result, -5 would be
    // compared with -1, and further down -5 with -7, so the checks cannot pass by accident.
    LONG featureDatasetId = -5, datasetId = -5, catalogId = -1, catalogFeatureDataset = -1;
    properties->get_FeatureDatasetID(&featureDatasetId);
    properties->get_DatasetID(&datasetId);
    // The feature dataset id is compared with the catalog row found by the same name, not with a
    // fixed number.
    KalvexUtil::GetKalvexID(workspace_.Get(), text, &catalogId, &catalogFeatureDataset);
    EXPECT_EQ(featureDatasetId, catalogFeatureDataset) << seen.back();
    ComPtr<IDEKalvex> definition;
    ASSERT_EQ(properties->get_Definition(&definition), S_OK);
    EXPECT_EQ(ElementName(definition.Get()), std::wstring(text.View()));
    LONG storedDatasetId = -7;
    // The dataset id on the name has to agree with the one stored in its definition, since clients
    // may read either.
    definition.As<IDEDataset>()->get_DSID(&storedDatasetId);
    EXPECT_EQ(datasetId, storedDatasetId) << seen.back();
  }
  // Checks the order as well as the names; it matches the order in which SetUp created them.
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"Net", L"PathNet", L"RailNet"}));
}

TEST_F(WorkspaceServices, DefinitionNamesAreConvertedForTheWorkspaceOrBare) {
  auto support = QueryAs<IDatasetContainerSupport>(services_.Get());
  // Mixes qualified names with a bare one, so that a single definition covers both cases.
  auto definition = SmallNetwork(L"db.owner.Net", L"db.owner.Streets", L"Stops", world_.reference());
  // Strips the qualifiers in place: db.owner.Net becomes Net and db.owner.Streets becomes Streets,
  // and the source can then be found by its bare name.
  ASSERT_EQ(support->ConvertDefinitionNames(definition.Get()), S_OK);
  BString network;
  definition->get_LogicalNetworkName(&network);
  EXPECT_EQ(network.View(), L"Net");
  ComPtr<INetworkSource> source;
  EXPECT_EQ(definition->FindSourceByName(BString(L"Streets"), &source), S_OK);
  // This workspace qualifies a name as it stands.
  ASSERT_EQ(support->ConvertDefinitionNamesForWorkspace(definition.Get()), S_OK);
  EXPECT_EQ(definition->FindSourceByName(BString(L"Stops"), &source), S_OK);
  // Null and an object that is not a definition are treated alike, so a caller need not test the
  // face beforehand.
  for (IUnknown* notDefinition : {static_cast<IUnknown*>(nullptr), static_cast<IUnknown*>(services_.Get())}) {
    EXPECT_EQ(support->ConvertDefinitionNames(notDefinition), E_INVALIDARG);
    EXPECT_EQ(support->ConvertDefinitionNamesForWorkspace(notDefinition), E_INVALIDARG);
  }
}

TEST_F(WorkspaceServices, DataElementsAreMadeFilledAndNamed) {
  auto helper = QueryAs<IKalvexDataElementHelper>(services_.Get());
  // A marker address that is only compared and never followed. It shows that a refused type leaves
  // the out pointer as it was, so callers must set their pointer to null themselves.
  IDataElement* untouched = reinterpret_cast<IDataElement*>(0x1);
  EXPECT_EQ(helper->CreateDataElement(4, &untouched), KX_E_DATASET_TYPE_REFUSED);
  EXPECT_EQ(untouched, reinterpret_cast<IDataElement*>(0x1));
  EXPECT_EQ(helper->CreateDataElement(1, nullptr), E_POINTER);
  ComPtr<IDataElement> element;
  // Type 1 yields a Kalvex element as well, unlike SupportsDatasetType, which turns that type
  // down.
  ASSERT_EQ(helper->CreateDataElement(1, &element), S_OK);
  EXPECT_TRUE(element.As<IDEKalvex>());

  ComPtr<IDataset> net;
  ASSERT_EQ(FeatureDatasetWorld::ContainerOf(workspace_.Get(), L"Transport")
                ->GetDatasetByName(kKalvexDatasetType, BString(L"Net"), &net),
            S_OK);
  // Filling must leave the caller's flag as it was set. Both values are tried, since a fill that
  // wrote one fixed value would pass with the other.
  for (VARIANT_BOOL flag : {VARIANT_TRUE, VARIANT_FALSE}) {
    element->put_FullPropsRetrieved(flag);
    ASSERT_EQ(helper->FillDataElement(19, net.Get(), element.Get()), S_OK);
    // Starts unequal to the flag: VARIANT_TRUE is -1 and turns into 0, while VARIANT_FALSE is 0
    // and turns into 1. A getter that wrote nothing would fail the comparison.
    VARIANT_BOOL kept = !flag;
    element->get_FullPropsRetrieved(&kept);
    EXPECT_EQ(kept, flag);
    EXPECT_EQ(ElementName(element.Get()), L"Net");
  }
  EXPECT_EQ(helper->FillDataElement(4, net.Get(), element.Get()), KX_E_DATASET_TYPE_REFUSED);
  EXPECT_EQ(helper->FillDataElement(19, nullptr, element.Get()), E_INVALIDARG);

  struct Case {
    const wchar_t* path;
    const wchar_t* parent;
  };
  // The name is read from the catalog path. FD=Transport/KX=Net gives the name Net with the parent
  // Transport, while a missing or empty FD part still gives Net but no parent.
  for (const Case& c : {Case{L"C:/data/catalog.gpkg/FD=Transport/KX=Net", L"Transport"},
                        Case{L"C:/data/catalog.gpkg/KX=Net", nullptr}, Case{L"C:/data/catalog.gpkg/FD=/KX=Net", nullptr}}) {
    element->put_CatalogPath(BString(c.path));
    ComPtr<INameOpen> name;
    ASSERT_EQ(helper->GetNameFromDataElement(element.Get(), &name), S_OK);
    BString text;
    QueryAs<IDatasetName>(name.Get())->get_Name(&text);
    EXPECT_EQ(text.View(), L"Net");
    ComPtr<IDatasetName> parent;
    name.As<IKalvexNameParent>()->get_Parent(&parent);
    ComPtr<IWorkspaceName> workspaceName;
    QueryAs<IDatasetName>(name.Get())->get_WorkspaceName(&workspaceName);
    // Without a feature dataset in the path the name has no workspace name either, so it cannot be
    // taken as bound to a workspace.
    if (!c.parent) {
      EXPECT_FALSE(parent) << c.path;
      EXPECT_FALSE(workspaceName) << c.path;
      continue;
    }
    ASSERT_TRUE(parent) << c.path;
    BString parentName;
    parent->get_Name(&parentName);
    EXPECT_EQ(parentName.View(), c.parent);
    EXPECT_TRUE(workspaceName) << c.path;
  }
  ComPtr<INameOpen> name;
  // An object that is not a data element is an invalid argument, whereas a null out pointer has
  // its own error.
  EXPECT_EQ(helper->GetNameFromDataElement(services_.Get(), &name), E_INVALIDARG);
  EXPECT_EQ(helper->GetNameFromDataElement(element.Get(), nullptr), E_POINTER);
}

}  // namespace
}  // namespace kalvex::testing
