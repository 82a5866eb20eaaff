// The copy-support face method by method over the two GeoPackages of the copy world: which
// datasets depend on a Kalvex, which class is a system junction class, what the map gains, the
// renaming of a copied definition, the swizzler for a table the host copies itself, and the
// rewrite of field expressions between a server database and a local one.
#include "storage/copy/kalvex_transfer.h"
#include "tests/storage/copy/copy_world.h"

namespace kalvex::testing {
namespace {

using kxgis::PasteKalvex;

// An empty list gives an empty map, which the tests use where a lookup has to miss. The checks
// here are EXPECT, so a failed add is reported while the helper still returns the map.
ComPtr<ITransferNameMap> NewMap(std::initializer_list<IDatasetName*> names) {
  ComPtr<ITransferNameMap> map;
  EXPECT_EQ(kxgis::NewTransferNameMap(&map), S_OK);
  for (IDatasetName* name : names) EXPECT_EQ(map.As<ITransferNameMapEdit>()->AddName(name, nullptr), S_OK);
  return map;
}

// An entry is found by name text and dataset type together, both read from the name object itself.
// A name whose text was changed after it was made is therefore looked up under its new text. The
// entry belongs to the map, so a target name put on it is what later calls find through that map.
ComPtr<ITransferNameEntry> EntryOf(ITransferNameMap* map, IDatasetName* name) {
  BString text;
  LONG type = 0;
  name->get_Name(&text);
  name->get_Type(&type);
  ComPtr<ITransferNameEntry> entry;
  EXPECT_EQ(map->FindEntry(text, type, &entry), S_OK);
  return entry;
}

// Walks the map with a cookie that starts at 0 and is advanced by NextEntry until it answers
// something other than S_OK. The entry is emptied after each round, before its address is passed
// again. Names land in a sorted set, so the comparisons do not depend on the order in which they
// joined the map.
std::set<std::string> EntryNames(ITransferNameMap* map) {
  std::set<std::string> names;
  LONG cookie = 0;
  for (ComPtr<ITransferNameEntry> entry; QueryAs<ITransferNameMapEdit>(map)->NextEntry(&cookie, &entry) == S_OK;
       entry = nullptr) {
    ComPtr<IUnknown> source;
    entry->get_Source(&source);
    BString name;
    QueryAs<IDatasetName>(source.Get())->get_Name(&name);
    names.insert(WideToUtf8(name.View()));
  }
  return names;
}

// The class is opened first and its name is taken from the open table, so a misspelled or missing
// class shows up here and not later in the call under test.
ComPtr<IDatasetName> ClassName(IWorkspace* workspace, const wchar_t* name) {
  ComPtr<ITable> table;
  EXPECT_EQ(CopyWorld::Features(workspace)->OpenTable(BString(name), &table), S_OK);
  return CopyWorld::FullNameOf(table.Get());
}

// The source workspace opened again: a new workspace whose extension has listed nothing yet.
ComPtr<IWorkspace> Reopened(CopyWorld& world) {
  ComPtr<IWorkspaceFactory> factory;
  kxgis::NewGpkgWorkspaceFactory(&factory);
  ComPtr<IWorkspace> workspace;
  EXPECT_EQ(factory->OpenFromFile(BString(Utf8ToWide((world.folder() / "source.gpkg").string()).c_str()), &workspace),
            S_OK);
  return workspace;
}

// Each case puts the dataset in a map, with or without the Kalvex name beside it, and asks whether
// that entry depends on a Kalvex. The same Turns class answers both ways: true with Net in the
// map, false when it stands there alone.
TEST(TransferFace, TurnClassesAndSignpostTablesDependOnAKalvexTheMapHolds) {
  CopyWorld world;
  auto kalvex = world.SourceKalvexName();
  // This table has SignpostID, Sequence, EdgeFCID, EdgeFID and EdgeFrmPos but no EdgeToPos, and
  // the case below expects it not to count as dependent even though the Kalvex is in the map.
  ComPtr<ITable> lookalike;
  ASSERT_EQ(CopyWorld::Features(world.source())
                ->CreateTable(BString(L"NoToPos"),
                              MakeFields(kGisGeometryNull, nullptr,
                                         {{L"SignpostID", kGisFieldInteger}, {L"Sequence", kGisFieldInteger},
                                          {L"EdgeFCID", kGisFieldInteger}, {L"EdgeFID", kGisFieldInteger},
                                          {L"EdgeFrmPos", kGisFieldDouble}})
                                  .Get(),
                              nullptr, nullptr, BString(L""), &lookalike),
            S_OK);
  // Only the text of this name object is changed; the table in the database keeps its own
  // spelling. The map entry then carries SIGNPOSTSTREETS and must still be recognised.
  auto upperCase = ClassName(world.source(), L"SignpostStreets");
  upperCase->put_Name(BString(L"SIGNPOSTSTREETS"));
  struct Case {
    const char* name;
    ComPtr<IDatasetName> dataset;
    bool kalvexInMap;
    VARIANT_BOOL dependent;
  };
  const Case cases[] = {
      {"turn class", ClassName(world.source(), L"Turns"), true, VARIANT_TRUE},
      {"turn class of a Kalvex not copied", ClassName(world.source(), L"Turns"), false, VARIANT_FALSE},
      {"edge class", ClassName(world.source(), L"Streets"), true, VARIANT_FALSE},
      {"signpost streets table", ClassName(world.source(), L"SignpostStreets"), true, VARIANT_TRUE},
      {"signpost streets table in another case", upperCase, true, VARIANT_TRUE},
      {"table without EdgeToPos", ClassName(world.source(), L"NoToPos"), true, VARIANT_FALSE},
      {"feature dataset", CopyWorld::FullNameOf(world.sourceDataset()), true, VARIANT_FALSE},
  };
  auto transfer = CopyWorld::TransferOf(world.source());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto map = c.kalvexInMap ? NewMap({kalvex.Get(), c.dataset.Get()}) : NewMap({c.dataset.Get()});
    // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a call that returns S_OK without
    // writing its answer fails the comparison.
    VARIANT_BOOL dependent = 7;
    EXPECT_EQ(transfer->CollectDependentTables(EntryOf(map.Get(), c.dataset.Get()).Get(), map.Get(), &dependent), S_OK);
    EXPECT_EQ(dependent, c.dependent);
  }
  EXPECT_EQ(transfer->CollectDependentTables(nullptr, nullptr, nullptr), E_POINTER);
}

// One workspace is asked the same question before and after its Kalvex list is loaded. The first
// answer is a plain false with S_OK, not an error, so a caller that needs the true answer must
// have the list loaded first.
TEST(TransferFace, SystemJunctionClassIsAnsweredOnlyOnceTheListIsLoaded) {
  CopyWorld world;
  // The Kalvex has to be in the source database before that file is opened a second time, or the
  // reopened workspace would have none to list and the count of 1 below would fail.
  world.SourceKalvex();
  auto workspace = Reopened(world);
  auto transfer = CopyWorld::TransferOf(workspace.Get());
  auto junctions = ClassName(workspace.Get(), L"Net_Junctions");
  VARIANT_BOOL answer = 7;
  EXPECT_EQ(transfer->IsSystemJunctionClass(junctions.Get(), &answer), S_OK);
  EXPECT_EQ(answer, VARIANT_FALSE);
  LONG count = 0;
  // Asking for the entry count is what loads the list. With Net listed, the unchanged question
  // about Net_Junctions turns from false to true, while Streets, an edge class of the same Kalvex,
  // stays false.
  ASSERT_EQ(QueryAs<IDatasetContainerItems>(transfer.Get())->GetEntryCount(kKalvexDatasetType, &count), S_OK);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(transfer->IsSystemJunctionClass(junctions.Get(), &answer), S_OK);
  EXPECT_EQ(answer, VARIANT_TRUE);
  EXPECT_EQ(transfer->IsSystemJunctionClass(ClassName(workspace.Get(), L"Streets").Get(), &answer), S_OK);
  EXPECT_EQ(answer, VARIANT_FALSE);
  // A feature dataset's name is accepted as input and answered with false; it is not treated as a
  // bad argument.
  EXPECT_EQ(transfer->IsSystemJunctionClass(CopyWorld::FullNameOf(world.sourceDataset()).Get(), &answer), S_OK);
  EXPECT_EQ(answer, VARIANT_FALSE);
  EXPECT_EQ(transfer->IsSystemJunctionClass(junctions.Get(), nullptr), E_POINTER);
  CopyWorld::ReleaseCaches(workspace.Get());
}

// Follows the size of one map: it starts with Net and Streets, grows to 4 with the Kalvex's other
// classes, stays at 4 while the signposts cannot be found, and ends at 6 with the signpost class
// and its streets table.
TEST(TransferFace, DependentAndSignpostNamesJoinTheMapOnce) {
  CopyWorld world;
  auto kalvex = world.SourceKalvexName();
  auto streets = ClassName(world.source(), L"Streets");
  auto map = NewMap({kalvex.Get(), streets.Get()});
  auto transfer = CopyWorld::TransferOf(world.source());
  // Streets is in the map already when the Kalvex's classes are added, so this call has to bring
  // in Turns and Net_Junctions and cope with a class that is present.
  ASSERT_EQ(transfer->AddDependentNames(QueryAs<INameOpen>(kalvex.Get()).Get(), map.Get(), nullptr), S_OK);
  EXPECT_EQ(EntryNames(map.Get()), (std::set<std::string>{"Net", "Streets", "Turns", "Net_Junctions"}));
  // Through the feature dataset: each of its Kalvexes' classes, none twice.
  ASSERT_EQ(transfer->AddDependentNames(QueryAs<INameOpen>(CopyWorld::FullNameOf(world.sourceDataset()).Get()).Get(),
                                        map.Get(), nullptr),
            S_OK);
  EXPECT_EQ(EntryNames(map.Get()).size(), 4u);
  // The signposts of a Kalvex in the map, once its workspace's list is loaded.
  auto fresh = Reopened(world);
  auto freshTransfer = CopyWorld::TransferOf(fresh.Get());
  // The list of this workspace is not loaded yet, so the call succeeds and adds nothing. Success
  // alone therefore does not tell a caller that the signposts are in the map.
  EXPECT_EQ(freshTransfer->AddSignpostNames(map.Get(), nullptr), S_OK);
  EXPECT_EQ(EntryNames(map.Get()).size(), 4u);
  LONG count = 0;
  // Called for its loading of the list, not for the number. The same AddSignpostNames call then
  // adds Signposts and SignpostStreets, and a further repeat leaves the map at 6.
  QueryAs<IDatasetContainerItems>(freshTransfer.Get())->GetEntryCount(kKalvexDatasetType, &count);
  EXPECT_EQ(freshTransfer->AddSignpostNames(map.Get(), nullptr), S_OK);
  EXPECT_EQ(EntryNames(map.Get()),
            (std::set<std::string>{"Net", "Streets", "Turns", "Net_Junctions", "Signposts", "SignpostStreets"}));
  EXPECT_EQ(freshTransfer->AddSignpostNames(map.Get(), nullptr), S_OK);
  EXPECT_EQ(EntryNames(map.Get()).size(), 6u);
  CopyWorld::ReleaseCaches(fresh.Get());
}

// CreateSwizzlers gets a map and an entry for Net, but the target feature dataset has no Kalvex
// Net. The call is expected to succeed and do nothing, so the proof lies in the target's classes
// and not in the return value.
TEST(TransferFace, SwizzledCopiesNeedTheKalvexInTheGivenFeatureDataset) {
  CopyWorld world;
  auto kalvex = world.SourceKalvexName();
  auto map = NewMap({kalvex.Get()});
  auto entry = EntryOf(map.Get(), kalvex.Get());
  auto transfer = CopyWorld::TransferOf(world.source());
  ComPtr<ITableCopier> copier;
  ASSERT_EQ(kxgis::NewTableCopier(&copier), S_OK);
  auto target = QueryAs<INameOpen>(CopyWorld::FullNameOf(world.targetDataset()).Get());
  // The target's feature dataset holds no Kalvex of that name: nothing is copied.
  EXPECT_EQ(transfer->CreateSwizzlers(world.targetDataset(), copier.Get(), entry.Get(), map.Get(), nullptr, target.Get()),
            S_OK);
  // ClassId gives -1 for a class the workspace does not have, so both checks say that neither the
  // turn class nor the signpost table was created in the target.
  EXPECT_EQ(CopyWorld::ClassId(world.target(), L"Turns"), -1);
  EXPECT_EQ(CopyWorld::ClassId(world.target(), L"SignpostStreets"), -1);
}

// AddSignpostNames adds the signpost class before it looks for the streets table. When the second
// step fails the first is not undone, so a caller that sees the failure still holds a map with
// Signposts in it.
TEST(TransferFace, AMissingSignpostStreetsTableFailsAfterTheSignpostClassIsAdded) {
  CopyWorld world;
  world.SourceKalvex();
  // The Kalvex is built first and the table deleted afterwards, which leaves a Kalvex whose
  // signpost class exists without its streets table.
  ASSERT_EQ(QueryAs<IDataset>(world.OpenTable(world.source(), L"SignpostStreets").Get())->Delete(), S_OK);
  auto map = NewMap({world.SourceKalvexName().Get()});
  auto transfer = CopyWorld::TransferOf(world.source());
  LONG count = 0;
  // Without this load the call below would take the route of an unloaded list, which succeeds and
  // adds nothing, and the failure would never be reached.
  QueryAs<IDatasetContainerItems>(transfer.Get())->GetEntryCount(kKalvexDatasetType, &count);
  EXPECT_TRUE(FAILED(transfer->AddSignpostNames(map.Get(), nullptr)));
  EXPECT_EQ(EntryNames(map.Get()), (std::set<std::string>{"Net", "Signposts"}));
}

// The return code tells which path was taken: the map lacks Net_Junctions throughout, so a copy
// that is really tried ends in E_FAIL, while one that is skipped ends in S_OK.
TEST(TransferFace, CopyToTargetNeedsEveryClassInTheMapAndSkipsADisabledEntry) {
  CopyWorld world;
  // This paste gives the target one Kalvex, which is why the count further down is expected to be
  // 1 and not 0 after the skipped copy.
  ASSERT_EQ(PasteKalvex(world.Paste(), nullptr), S_OK);
  auto transfer = CopyWorld::TransferOf(world.source());
  auto kalvex = world.SourceKalvexName();
  auto targetName = QueryAs<INameOpen>(CopyWorld::FullNameOf(world.targetDataset()).Get());
  // The count starts at -1, so a failed query cannot be taken for an empty feature dataset or for
  // the expected 1.
  auto countKalvexes = [&] {
    LONG count = -1;
    CopyWorld::ContainerOf(world.targetDataset())->GetDatasetCount(kKalvexDatasetType, &count);
    return count;
  };
  // Streets and Turns are in the map, the system junction class is not.
  auto map = NewMap({kalvex.Get(), ClassName(world.source(), L"Streets").Get(), ClassName(world.source(), L"Turns").Get()});
  auto entry = EntryOf(map.Get(), kalvex.Get());
  entry->put_TargetName(BString(L"Again"));
  EXPECT_EQ(transfer->CopyKalvexToTarget(entry.Get(), map.Get(), targetName.Get()), E_FAIL);
  // Entry, map and target are the same as in the failing call above; only the flag differs.
  // Disabled entries must therefore be turned away before the classes are looked up in the map.
  entry.As<ITransferNameEntryState>()->put_TransferEnabled(VARIANT_FALSE);
  EXPECT_EQ(transfer->CopyKalvexToTarget(entry.Get(), map.Get(), targetName.Get()), S_OK);
  EXPECT_EQ(countKalvexes(), 1);
  // Starts as true so that the getter has to write false itself. A skipped entry must not be
  // marked as created, or later steps could look for a target that was never made.
  VARIANT_BOOL created = VARIANT_TRUE;
  entry.As<ITransferNameEntryState>()->get_TargetCreated(&created);
  EXPECT_EQ(created, VARIANT_FALSE);
  // The target already holds a Kalvex of that name: the copy is handed on, and refused there.
  entry.As<ITransferNameEntryState>()->put_TransferEnabled(VARIANT_TRUE);
  // With the entry enabled again, E_FAIL shows that the call went on to the copy, which still
  // misses Net_Junctions in the map. The Empty feature dataset below gets S_OK with the same entry
  // and map, because there the copy is not tried.
  EXPECT_EQ(transfer->CopyIfNameTaken(world.targetDataset(), entry.Get(), map.Get(), targetName.Get()), E_FAIL);
  // A feature dataset without the name takes nothing.
  ComPtr<IFeatureDataset> empty;
  ASSERT_EQ(CopyWorld::Features(world.target())->CreateFeatureDataset(BString(L"Empty"), world.reference(), &empty),
            S_OK);
  EXPECT_EQ(transfer->CopyIfNameTaken(empty.Get(), entry.Get(), map.Get(), targetName.Get()), S_OK);
}

// Takes the definition of the source Kalvex and the map a real paste filled, then lets the
// target's transfer object rename it. The source classes must end with the ids of their copies in
// the target workspace.
TEST(TransferFace, RenamingACopiedDefinitionFollowsTheMap) {
  CopyWorld world;
  ComPtr<ITransferNameMap> map;
  ASSERT_EQ(PasteKalvex(world.Paste(), &map), S_OK);
  ComPtr<IDEDataset> element;
  ASSERT_EQ(QueryAs<IKalvexDataElementSource>(world.SourceKalvex())->get_DataElement(&element), S_OK);
  // This is the same object as element seen through another interface, so the changes
  // RenameInEvaluators makes to element are read back here.
  auto definition = element.As<IDEKalvex>();
  auto sourceIds = [&](const wchar_t* name) { return CopyWorld::ClassId(world.source(), name); };
  auto targetIds = [&](const wchar_t* name) { return CopyWorld::ClassId(world.target(), name); };
  auto targetTransfer = CopyWorld::TransferOf(world.target());
  ASSERT_EQ(targetTransfer->RenameInEvaluators(element.Get(), map.Get()), S_OK);
  std::map<std::wstring, LONG> ids;
  ComPtr<IArray> sources;
  definition->get_Sources(&sources);
  for (const auto& item : ItemsOf(sources.Get())) {
    BString name;
    LONG id = -1;
    QueryAs<INetworkSource>(item.Get())->get_Name(&name);
    QueryAs<INetworkSourceEdit>(item.Get())->get_ClassID(&id);
    ids[std::wstring(name.View())] = id;
  }
  // Streets and Turns take the ids of the target's classes. Net_Junctions is expected to keep its
  // source id, so this call does not settle the id of the system junction class.
  EXPECT_EQ(ids, (std::map<std::wstring, LONG>{{L"Streets", targetIds(L"Streets")},
                                               {L"Turns", targetIds(L"Turns")},
                                               {L"Net_Junctions", sourceIds(L"Net_Junctions")}}));
  // A source the map does not hold fails the call.
  EXPECT_EQ(targetTransfer->RenameInEvaluators(element.Get(), NewMap({}).Get()), E_FAIL);
}

// A table data element of the host with the memberships it carries.
class TableElement final : public RefCounted<IDataElement, IDETable, IDEFeatureClass, ITableElementMemberships> {
 public:
  // featureClass decides which interfaces the element answers, and kalvexes holds the Kalvex names
  // it claims membership of, spelled just as given, quotes included.
  TableElement(const wchar_t* name, bool featureClass, std::vector<std::wstring> kalvexes)
      : name_(name), featureClass_(featureClass), kalvexes_(std::move(kalvexes)) {}
  // The base lists IDEFeatureClass for every instance, so it has to be refused here when the
  // element plays a plain table. Code that tells tables from feature classes by this query then
  // sees the difference. The out pointer is cleared along with the refusal, as COM requires.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!featureClass_ && riid == iid_of<IDEFeatureClass>()) return *ppv = nullptr, E_NOINTERFACE;
    return RefCounted::QueryInterface(riid, ppv);
  }
  // No memberships is reported as S_OK with a null list, not as an empty list, so the reader has
  // to check the pointer. Otherwise the list holds one membership object for each name, in the
  // order given.
  HRESULT get_Memberships(IArray** out) override {
    *out = nullptr;
    if (kalvexes_.empty()) return S_OK;
    std::vector<ComPtr<IUnknown>> items;
    for (const std::wstring& name : kalvexes_) {
      auto membership = Make<IGPKalvexMembership>(CLSID_GPKalvexMembership);
      membership->put_KalvexName(BString(name.c_str()));
      items.push_back(membership.As<IUnknown>());
    }
    // The plain pointers borrow from items, which keeps the memberships alive until the list has
    // been filled.
    std::vector<IUnknown*> raw;
    for (auto& item : items) raw.push_back(item.Get());
    ComPtr<IArray> list = ArrayOf({});
    for (IUnknown* item : raw) list->Add(item);
    *out = list.Detach();
    return S_OK;
  }
  HRESULT put_Memberships(IArray*) override { return E_NOTIMPL; }
  HRESULT get_Name(BSTR* out) override { return *out = SysAllocString(name_.c_str()), S_OK; }
  // PrepareSwizzlers must succeed without help from these members: they all answer E_NOTIMPL, and
  // only the name, the memberships and the interface query carry information.
  HRESULT get_Type(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_Type(BSTR) override { return E_NOTIMPL; }
  HRESULT put_Name(BSTR) override { return E_NOTIMPL; }
  HRESULT get_CatalogPath(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_CatalogPath(BSTR) override { return E_NOTIMPL; }
  HRESULT get_Children(IArray**) override { return E_NOTIMPL; }
  HRESULT putref_Children(IArray*) override { return E_NOTIMPL; }
  HRESULT get_ChildrenExpanded(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_ChildrenExpanded(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_MetadataRetrieved(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_MetadataRetrieved(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_FullPropsRetrieved(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_FullPropsRetrieved(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT GetPath(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetFile(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetBaseName(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetExtension(BSTR*) override { return E_NOTIMPL; }

 private:
  std::wstring name_;
  bool featureClass_;
  std::vector<std::wstring> kalvexes_;
};

// An entry whose source is a data element.
class ElementEntry final : public RefCounted<ITransferNameEntry> {
 public:
  explicit ElementEntry(IUnknown* element) : element_(element) {}
  HRESULT get_Source(IUnknown** out) override { return *out = element_.CopyOut(), S_OK; }
  // The target name is always empty, and one that is put on the entry is accepted and dropped.
  HRESULT get_TargetName(BSTR* out) override { return *out = SysAllocString(L""), S_OK; }
  HRESULT put_TargetName(BSTR) override { return S_OK; }

 private:
  ComPtr<IUnknown> element_;
};

// The choice of swizzler rests on the element's name, its memberships and the loaded list of
// Kalvexes. The map is empty in each case, so nothing comes from there. A table that needs no
// swizzler is a success with a null result.
TEST(TransferFace, PrepareSwizzlersChoosesByTheTablesPlaceInAListedKalvex) {
  CopyWorld world;
  world.SourceKalvex();
  auto transfer = CopyWorld::TransferOf(world.source());
  LONG count = 0;
  // Loads the list of Kalvexes, which the memberships are matched against. The membership Other,
  // which names no listed Kalvex, gives no swizzler even for the turn class.
  ASSERT_EQ(QueryAs<IDatasetContainerItems>(transfer.Get())->GetEntryCount(kKalvexDatasetType, &count), S_OK);
  struct Case {
    const char* name;
    const wchar_t* table;
    bool featureClass;
    std::vector<std::wstring> kalvexes;
    const CLSID* swizzler;  // null: none
  };
  // Case and quoting must not matter: turns finds Turns, and a membership spelled "Net" with its
  // double quotes finds the listed Net. Being in the Kalvex is not enough, since Streets is a
  // member too and gets no swizzler.
  const Case cases[] = {
      {"turn class", L"Turns", true, {L"Net"}, &CLSID_TurnTableSwizzler},
      {"turn class in another case, Kalvex named as SQL quotes it", L"turns", true, {L"\"Net\""},
       &CLSID_TurnTableSwizzler},
      {"signpost streets table in another case", L"signpoststreets", false, {L"Net"}, &CLSID_SignpostStreetsTableSwizzler},
      {"edge class", L"Streets", true, {L"Net"}, nullptr},
      {"no memberships", L"Turns", true, {}, nullptr},
      {"a Kalvex not listed", L"Turns", true, {L"Other"}, nullptr},
  };
  auto map = NewMap({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IDataElement> element;
    ASSERT_EQ(MakeRefCounted<TableElement>(&element, c.table, c.featureClass, c.kalvexes), S_OK);
    ComPtr<ITransferNameEntry> entry;
    ASSERT_EQ(MakeRefCounted<ElementEntry>(&entry, element.Get()), S_OK);
    ComPtr<ITableSwizzler> swizzler;
    EXPECT_EQ(transfer->PrepareSwizzlers(entry.Get(), map.Get(), &swizzler), S_OK);
    // Stops here for the cases without a swizzler, because the class id below is asked of the
    // object itself.
    if (!c.swizzler) {
      EXPECT_FALSE(swizzler);
      continue;
    }
    ASSERT_TRUE(swizzler);
    CLSID clsid{};
    QueryAs<IComObjectBase>(swizzler.Get())->GetClassID(&clsid);
    EXPECT_EQ(clsid, *c.swizzler);
  }
}

// A spatial-database workspace that answers the server face, or not, over a real one.
class DatabaseWorkspace final : public RefCounted<IWorkspace, IServerDatabaseWorkspace> {
 public:
  DatabaseWorkspace(IWorkspace* inner, bool server) : inner_(inner), server_(server) {}
  // The server flag works by hiding one interface: without it the query for
  // IServerDatabaseWorkspace fails and the workspace passes for a local database. The other
  // members forward to the same real workspace either way, so both kinds show the same data.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!server_ && riid == iid_of<IServerDatabaseWorkspace>()) return *ppv = nullptr, E_NOINTERFACE;
    return RefCounted::QueryInterface(riid, ppv);
  }
  HRESULT get_ServerName(BSTR* out) override { return *out = SysAllocString(L"server"), S_OK; }
  HRESULT get_PathName(BSTR* out) override { return inner_->get_PathName(out); }
  HRESULT get_WorkspaceFactory(IWorkspaceFactory** out) override { return inner_->get_WorkspaceFactory(out); }
  HRESULT get_Datasets(LONG type, IEnumDataset** out) override { return inner_->get_Datasets(type, out); }
  HRESULT ExecuteSQL(BSTR statement) override { return inner_->ExecuteSQL(statement); }
  HRESULT Exists(BSTR name, VARIANT_BOOL* out) override { return inner_->Exists(name, out); }
  HRESULT get_DatasetNames(LONG type, IEnumDatasetName** out) override { return inner_->get_DatasetNames(type, out); }

 private:
  ComPtr<IWorkspace> inner_;
  bool server_;
};

// Gives one text for each assignment with a field evaluator and passes over the other evaluators.
// Expression and pre-logic are joined with a bar, so a lone field with no pre-logic reads
// "[Shape_Length] | ".
std::vector<std::wstring> Expressions(IDEKalvex* definition) {
  std::vector<std::wstring> out;
  ComPtr<IArray> assignments;
  definition->get_NetworkAssignments(&assignments);
  for (const auto& item : ItemsOf(assignments.Get())) {
    ComPtr<INetworkEvaluator> evaluator;
    QueryAs<INetworkAssignment>(item.Get())->get_Evaluator(&evaluator);
    auto field = QueryAs<INetworkFieldEvaluator>(evaluator.Get());
    if (!field) continue;
    BString expression, preLogic;
    field->GetExpression(&expression, &preLogic);
    out.push_back(std::wstring(expression.View()) + L" | " + std::wstring(preLogic.View()));
  }
  return out;
}

// Runs the same rewrite over pairs of workspace kinds. The expression changes when exactly one
// side is a server and the other a local database; equal kinds, or a folder as the target, leave
// it as it was.
TEST(TransferFace, FieldExpressionsAreRewrittenOnlyBetweenAServerAndALocalDatabase) {
  CopyWorld world;
  // The target's Streets keeps its length in the field a server database names.
  ComPtr<IFeatureClass> serverStreets;
  ASSERT_EQ(world.targetDataset()->CreateFeatureClass(
                BString(L"Streets"),
                MakeFields(kGisGeometryPolyline, world.reference(), {{L"SHAPE_LEN", kGisFieldDouble}}).Get(), nullptr,
                nullptr, kGisFeatureTypeSimple, BString(L"SHAPE"), BString(L""), &serverStreets),
            S_OK);
  // A shapefile workspace serves as the target that is no database at all, to show that not being
  // a server is not enough to count as local.
  ComPtr<IWorkspaceFactory> shapefiles;
  kxgis::NewShapefileWorkspaceFactory(&shapefiles);
  ComPtr<IWorkspace> folder;
  ASSERT_EQ(shapefiles->OpenFromFile(BString(Utf8ToWide(world.folder().string()).c_str()), &folder), S_OK);
  enum Kind { Local, Server, Folder };
  struct Case {
    const char* name;
    Kind source, target;
    bool rewritten;
  };
  const Case cases[] = {
      {"local to local", Local, Local, false},   {"server to local", Server, Local, true},
      {"local to server", Local, Server, true},  {"server to server", Server, Server, false},
      {"local to a folder", Local, Folder, false},
  };
  // A folder ignores the database argument and returns the shared shapefile workspace. The other
  // kinds wrap the given database, and only Server lets the wrapper answer the server interface.
  auto workspaceOf = [&](Kind kind, IWorkspace* database) {
    ComPtr<IWorkspace> made;
    if (kind == Folder) return folder;
    EXPECT_EQ(MakeRefCounted<DatabaseWorkspace>(&made, database, kind == Server), S_OK);
    return made;
  };
  // Old and new names are paired by position. Streets keeps its name here, so any change in an
  // expression comes from the field and not from the renaming of the source.
  storage::SourceRenames renames;
  renames.oldNames = {L"Streets"};
  renames.newNames = {L"Streets"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rewrite changes the definition in place, so each case needs a new one; otherwise a case
    // that expects [Shape_Length] could be handed the result of an earlier rewrite.
    auto definition = world.Definition();
    ASSERT_EQ(storage::RewriteFieldExpressions(definition.Get(), renames, workspaceOf(c.source, world.source()).Get(),
                                               world.sourceDataset(), workspaceOf(c.target, world.target()).Get(),
                                               world.targetDataset()),
              S_OK);
    // Both directions end in [SHAPE_LEN], since the target's Streets is the same class each time
    // and has that field. The definition has two field evaluators, so the expected text appears
    // twice.
    const std::wstring expected = c.rewritten ? L"[SHAPE_LEN] | " : L"[Shape_Length] | ";
    EXPECT_EQ(Expressions(definition.Get()), (std::vector<std::wstring>{expected, expected}));
  }
}

}  // namespace
}  // namespace kalvex::testing

namespace kalvex::testing {
namespace {

// Follows the path to the target: the feature dataset part of the catalog path is looked up in the
// map, and the entry's target name is opened in the target workspace. A step with nothing to go on
// gives S_FALSE, while a name that cannot be opened gives E_FAIL.
TEST(TransferFace, TheTargetFeatureDatasetComesFromThePathAndTheMap) {
  CopyWorld world;
  auto transfer = CopyWorld::TransferOf(world.target());
  // The method is called on the concrete class, not through the interface. The pointer takes no
  // reference of its own, so transfer has to stay alive as long as support is used.
  auto* support = static_cast<storage::TransferSupport*>(transfer.Get());
  auto element = world.Definition().As<IDataElement>();
  auto transport = CopyWorld::FullNameOf(world.sourceDataset());
  struct Case {
    const char* name;
    const wchar_t* path;
    const wchar_t* target;  // the map's target name of Transport; null: not in the map
    HRESULT hr;
  };
  // For /FD=Transport/KX=Net the part Transport is the key into the map. The target name Transport
  // then opens and gives S_OK, Elsewhere is not in the workspace and fails, and an empty name
  // stops before anything is opened.
  const Case cases[] = {
      {"no feature dataset in the path", L"/KX=Net", L"Transport", S_FALSE},
      {"not in the map", L"/FD=Transport/KX=Net", nullptr, S_FALSE},
      {"an empty target name", L"/FD=Transport/KX=Net", L"", S_FALSE},
      {"opened", L"/FD=Transport/KX=Net", L"Transport", S_OK},
      {"a target the workspace lacks", L"/FD=Transport/KX=Net", L"Elsewhere", E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    element->put_CatalogPath(BString(c.path));
    auto map = c.target ? NewMap({transport.Get()}) : NewMap({});
    // The new target name reaches the call because the entry found here is the one the map holds.
    if (c.target) EntryOf(map.Get(), transport.Get())->put_TargetName(BString(c.target));
    ComPtr<IFeatureDataset> opened;
    EXPECT_EQ(support->OpenTargetFeatureDataset(element.Get(), map.Get(), &opened), c.hr);
    // The out pointer must be set with S_OK and stay null with S_FALSE and E_FAIL alike, so a
    // caller can test either one.
    EXPECT_EQ(static_cast<bool>(opened), c.hr == S_OK);
  }
}

}  // namespace
}  // namespace kalvex::testing
