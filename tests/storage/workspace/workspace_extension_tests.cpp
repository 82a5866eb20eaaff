// The workspace extension as its host sees it: identity and faces, the owner link to the
// workspace, the list of Kalvexes beside shapefiles and in a spatial database, and the container
// face by workspace kind.
#include <algorithm>

#include "platform/com/ref_counted.h"
#include "storage/workspace/kalvex_workspace_extension.h"
#include "tests/storage/workspace/workspace_extension_fixture.h"

namespace kalvex::testing {
namespace {

namespace fs = std::filesystem;

// Drives the workspace extension through the COM faces a host asks it for, first beside
// shapefiles, then in a spatial database. The shapefile list tests mostly store Kalvexes through
// one workspace in an inner scope, let it go and open another, so the list under test has to be
// read from the folder. The global g_kalvexDoubles links these tests to the Kalvexes being made:
// it counts those alive and can cut off further creations. The database tests write a catalog row
// and compare what the container face refuses with what the list holds. The last test puts a
// failing row cursor beneath an extension it sets up by hand.
std::vector<std::wstring> Sorted(std::vector<std::wstring> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// Release returns the count left after undoing the AddRef, which is the count the caller already
// had. Each live ComPtr is part of that number, so compare two readings only when the same
// pointers are held.
ULONG CountOf(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

class WorkspaceExtensionObject : public WorkspaceExtensionTest {};

TEST_F(WorkspaceExtensionObject, NamesItselfAndServesOnlyKalvexes) {
  auto workspace = OpenShapefiles();
  auto extension = ExtensionOf<IWorkspaceExtension2>(workspace.Get());
  ASSERT_TRUE(extension);
  BString name;
  ASSERT_EQ(extension->get_Name(&name), S_OK);
  EXPECT_EQ(std::wstring(name.View()), L"Kalvex");
  for (LONG type : {1, 4, 5, 10, 18, 20}) {
    // Each answer starts as the opposite of what is expected, so a call that returns S_OK without
    // writing its result fails the test.
    VARIANT_BOOL handles = VARIANT_TRUE;
    EXPECT_EQ(extension->HandlesDatasetType(type, &handles), S_OK);
    EXPECT_EQ(handles, VARIANT_FALSE) << type;
  }
  VARIANT_BOOL handles = VARIANT_FALSE;
  EXPECT_EQ(extension->HandlesDatasetType(19, &handles), S_OK);
  EXPECT_EQ(handles, VARIANT_TRUE);
  EXPECT_EQ(extension->HandlesDatasetType(19, nullptr), E_POINTER);

  ComPtr<IUID> uid;
  ASSERT_EQ(extension->get_GUID(&uid), S_OK);
  GUID value{};
  ASSERT_EQ(uid.As<IUIDGuid>()->GetGuid(&value, nullptr), S_OK);
  EXPECT_EQ(value, CLSID_KalvexWorkspaceExtension);

  ComPtr<IWorkspace> site;
  ASSERT_EQ(extension->get_Workspace(&site), S_OK);
  // Compares raw pointers: the extension must give back the very workspace that hosts it, not a
  // wrapper around it.
  EXPECT_EQ(site.Get(), workspace.Get());
  ComPtr<IUnknown> none;
  // Beside shapefiles these two lists succeed but hand out nothing, so a caller must test the
  // pointer as well as the result.
  EXPECT_EQ(extension->get_DatasetNameList(19, &none), S_OK);
  EXPECT_EQ(extension->get_TableNameList(&none), S_OK);
  EXPECT_FALSE(none);
  EXPECT_EQ(extension->get_TableNameList(nullptr), E_POINTER);
}

TEST_F(WorkspaceExtensionObject, AnswersItsFacesWithOneIdentityAndNothingElse) {
  auto workspace = OpenShapefiles();
  auto extension = ExtensionOf<IUnknown>(workspace.Get());
  ASSERT_TRUE(extension);
  // COM tells objects apart by their IUnknown pointer. Whichever face a client starts from, asking
  // for IUnknown must lead back to the same address, or one extension would look like several.
  for (const IID* iid : {&iid_of<IWorkspaceExtension>(), &IID_IWorkspaceExtension2, &iid_of<IWorkspaceExtensionControl>(),
                         &iid_of<IDatasetContainer>(), &IID_IDatasetContainer2, &IID_IDatasetContainer3,
                         &IID_IDatasetContainerItems, &IID_ISchemaEvents, &iid_of<ISchemaEvents2>(),
                         &IID_IAggregationOwner, &iid_of<IExtensionCache>(), &IID_IKalvexWorkspaceServices}) {
    ComPtr<IUnknown> face, identity;
    ASSERT_EQ(extension->QueryInterface(*iid, face.VoidAddress()), S_OK) << FormatGuidNarrow(*iid);
    ASSERT_EQ(face->QueryInterface(IID_IUnknown, identity.VoidAddress()), S_OK);
    EXPECT_EQ(identity.Get(), extension.Get());
  }
  ComPtr<IUnknown> other;
  // An interface the extension does not carry must give E_NOINTERFACE and leave the out pointer
  // null.
  EXPECT_EQ(extension->QueryInterface(IID_IDEKalvex, other.VoidAddress()), E_NOINTERFACE);
  EXPECT_EQ(extension->QueryInterface(IID_IComObjectBase, other.VoidAddress()), E_NOINTERFACE);
  EXPECT_FALSE(other);

  auto events = ExtensionOf<ISchemaEvents2>(workspace.Get());
  VARIANT_BOOL edited = VARIANT_TRUE;
  EXPECT_EQ(events->get_IsBeingEdited(&edited), S_OK);
  EXPECT_EQ(edited, VARIANT_FALSE);
  EXPECT_EQ(events->get_IsBeingEdited(nullptr), E_POINTER);
  EXPECT_EQ(events->StartEdits(VARIANT_TRUE), S_OK);
}

// Made by its class identifier, not hosted: it counts on itself until an owner is set.
TEST_F(WorkspaceExtensionObject, CountsOnItsOwnerWhileOneIsSet) {
  ComPtr<IAggregationOwner> extension;
  ASSERT_EQ(CreateByClsid(CLSID_KalvexWorkspaceExtension, &extension), S_OK);
  EXPECT_EQ(CountOf(extension.Get()), 1u);
  auto owner = OpenShapefiles();
  // Read before the owner is set, as the baseline for what setting it adds to the owner's count.
  const ULONG ownerCount = CountOf(owner.Get());
  ASSERT_EQ(extension->put_OuterUnknown(owner.Get()), S_OK);
  // The call is passed on to the owner. With an owner count of 3, AddRef returns 4 and Release 3;
  // a result of 5 would mean that setting the owner had taken a reference, tying the two in a
  // cycle.
  EXPECT_EQ(extension->AddRef(), ownerCount + 1);
  EXPECT_EQ(extension->Release(), ownerCount);
  ComPtr<IUnknown> outer;
  ASSERT_EQ(extension->get_OuterUnknown(&outer), S_OK);
  EXPECT_EQ(outer.Get(), static_cast<IUnknown*>(owner.Get()));
  outer = nullptr;
  // Counting returns to the extension's own count, still 1 because the calls in between went to
  // the owner. This has to come before the scope ends: `owner` is destroyed before `extension`,
  // whose last Release would otherwise be passed to an owner already let go.
  ASSERT_EQ(extension->put_OuterUnknown(nullptr), S_OK);
  EXPECT_EQ(CountOf(extension.Get()), 1u);
  EXPECT_EQ(extension->get_OuterUnknown(nullptr), E_POINTER);
}

class ShapefileList : public WorkspaceExtensionTest {};

TEST_F(ShapefileList, ListsEveryKalvexFolderAndFindsThemByIndexAndName) {
  {
    auto writer = OpenShapefiles();
    StoreBesideShapefiles(writer.Get(), L"Roads");
    StoreBesideShapefiles(writer.Get(), L"Rails");
  }
  // Two near misses that must stay off the list: a plain file with the right suffix, and a folder
  // whose suffix only begins with it.
  std::ofstream(folder_.path() / "notes.kx") << "a file, not a folder";
  fs::create_directory(folder_.path() / "Roads.kxbackup");
  auto workspace = OpenShapefiles();
  auto container = ExtensionOf(workspace.Get());
  ASSERT_TRUE(container);

  // Sorted first, because the order in which the folder is read is not part of what is promised.
  EXPECT_EQ(Sorted(ListedNames(container.Get())), (std::vector<std::wstring>{L"Rails", L"Roads"}));
  // Listing opens the Kalvexes and keeps them, one for each real folder, even after the enumerator
  // has gone. The two near misses opened nothing.
  EXPECT_EQ(g_kalvexDoubles.alive, 2);
  ComPtr<IDataset> found;
  // The lookup ignores case, but the Kalvex found reports its name as it was stored, not as it was
  // asked for.
  for (const wchar_t* name : {L"roads", L"ROADS", L"Roads"}) {
    ASSERT_EQ(container->GetDatasetByName(19, BString(name), &found), S_OK) << name;
    BString listed;
    found->get_Name(&listed);
    EXPECT_EQ(std::wstring(listed.View()), L"Roads");
  }
  // Type 1 passes the type check here, so the error is about the name. Type 5 below is stopped
  // earlier, with the type error.
  EXPECT_EQ(container->GetDatasetByName(1, BString(L"Trams"), &found), KX_E_DATASET_NAME_INVALID);
  EXPECT_FALSE(found);
  EXPECT_EQ(container->GetDatasetByName(19, BString(L""), &found), KX_E_DATASET_NAME_INVALID);
  // With two entries the valid indexes are 0 and 1, so 2 is the first one past the end.
  EXPECT_EQ(container->GetDatasetByIndex(19, 2, &found), E_INVALIDARG);
  EXPECT_EQ(container->GetDatasetByIndex(19, -1, &found), E_INVALIDARG);
  EXPECT_EQ(container->GetDatasetByIndex(5, 0, &found), KX_E_DATASET_TYPE_REFUSED);
  EXPECT_EQ(container->GetDatasetByIndex(19, 0, nullptr), E_POINTER);
  EXPECT_EQ(container->GetDatasetByID(19, -2, &found), E_NOTIMPL);

  ComPtr<IIntegerList> types;
  ASSERT_EQ(container->GetDatasetTypes(&types), S_OK);
  LONG count = 0, first = 0;
  types->Count(&count);
  types->Element(0, &first);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(first, 19);
}

TEST_F(ShapefileList, AKalvexThatDoesNotOpenIsReportedAndTheSoundOnesListed) {
  {
    auto writer = OpenShapefiles();
    StoreBesideShapefiles(writer.Get(), L"Roads");
    StoreBesideShapefiles(writer.Get(), L"Damaged");
  }
  // Truncating the stored definition leaves the folder in place but nothing in it that can be
  // loaded. The next two folders cover a missing definition and a name that is empty once the
  // suffix is taken off.
  std::ofstream(folder_.path() / "Damaged.kx" / "Damaged_kx_schema.kxs", std::ios::trunc) << "not a definition";
  fs::create_directory(folder_.path() / "Empty.kx");
  fs::create_directory(folder_.path() / ".kx");
  auto workspace = OpenShapefiles();
  auto container = ExtensionOf(workspace.Get());
  // Clears the thread's error object, so that the text taken below can only come from the listing.
  SetErrorInfo(0, nullptr);

  EXPECT_EQ(ListedNames(container.Get()), (std::vector<std::wstring>{L"Roads"}));
  // Each passed-over folder has its record; the last one is on top.
  EXPECT_NE(TakeErrorText().find(L"was not listed"), std::wstring::npos);
  // Nothing the list passed over was touched.
  EXPECT_TRUE(fs::exists(folder_.path() / "Damaged.kx" / "Damaged_kx_schema.kxs"));
  EXPECT_TRUE(fs::exists(folder_.path() / "Empty.kx"));
  EXPECT_TRUE(fs::exists(folder_.path() / ".kx"));
}

TEST_F(ShapefileList, AFailedLoadLeavesNoEntriesToBeListedTwice) {
  {
    auto writer = OpenShapefiles();
    StoreBesideShapefiles(writer.Get(), L"Roads");
    StoreBesideShapefiles(writer.Get(), L"Rails");
  }
  auto workspace = OpenShapefiles();
  auto container = ExtensionOf(workspace.Get());
  // Stops the load halfway, with one Kalvex already open when the second creation fails.
  g_kalvexDoubles.creationsLeft = 1;  // the first Kalvex opens, the second cannot be made
  LONG count = -1;
  EXPECT_EQ(container->GetDatasetCount(19, &count), E_OUTOFMEMORY);
  // The Kalvex opened before the failure must be let go together with the list that was being
  // built.
  EXPECT_EQ(g_kalvexDoubles.alive, 0);
  // A value of -1 lifts the limit. The list is then built afresh; an entry left from the failed
  // load would show as a third name.
  g_kalvexDoubles.creationsLeft = -1;
  EXPECT_EQ(Sorted(ListedNames(container.Get())), (std::vector<std::wstring>{L"Rails", L"Roads"}));
}

// The Kalvexes count on the extension, and so on the workspace; letting them go leaves the host's
// count as it was.
TEST_F(ShapefileList, ReleasingTheCacheLetsTheKalvexesGoAndKeepsTheWorkspaceCount) {
  {
    auto writer = OpenShapefiles();
    StoreBesideShapefiles(writer.Get(), L"Roads");
  }
  auto workspace = OpenShapefiles();
  auto container = ExtensionOf(workspace.Get());
  auto cache = ExtensionOf<IExtensionCache>(workspace.Get());
  // Releasing an empty cache must succeed and leave the extension able to load later.
  EXPECT_EQ(cache->ReleaseCache(), S_OK);  // nothing loaded yet
  ComPtr<IDataset> roads;
  ASSERT_EQ(container->GetDatasetByIndex(19, 0, &roads), S_OK);
  // Taken while the client still holds `roads`, whose reference is passed on to the workspace's
  // count.
  const ULONG withKalvex = CountOf(workspace.Get());
  roads = nullptr;
  const ULONG before = CountOf(workspace.Get());
  // Only the client's reference goes. If the count was 5 with `roads` held, it is 4 now, and the
  // Kalvex lives on because the list still has it.
  EXPECT_EQ(before, withKalvex - 1);
  EXPECT_EQ(g_kalvexDoubles.alive, 1);

  EXPECT_EQ(cache->ReleaseCache(), S_OK);
  EXPECT_EQ(g_kalvexDoubles.alive, 0);
  // The list's own hold on its Kalvexes is not part of the workspace's count, so dropping them
  // must leave that count alone. One Release too many here could destroy a workspace the host
  // still uses.
  EXPECT_EQ(CountOf(workspace.Get()), before);
  // A second release finds nothing to drop and must not lower the count again.
  EXPECT_EQ(cache->ReleaseCache(), S_OK);
  EXPECT_EQ(CountOf(workspace.Get()), before);
}

TEST_F(ShapefileList, AKalvexHeldByAClientKeepsItsWorkspaceOpen) {
  {
    auto writer = OpenShapefiles();
    StoreBesideShapefiles(writer.Get(), L"Roads");
  }
  // Declared outside the inner scope so that it outlives the workspace pointer and becomes the
  // only outside reference.
  ComPtr<IDataset> roads;
  {
    auto workspace = OpenShapefiles();
    ASSERT_EQ(ExtensionOf(workspace.Get())->GetDatasetByIndex(19, 0, &roads), S_OK);
  }
  EXPECT_EQ(g_kalvexDoubles.alive, 1);
  BString name;
  ASSERT_EQ(roads->get_Name(&name), S_OK);
  EXPECT_EQ(std::wstring(name.View()), L"Roads");
  // Dropping the last outside reference lets the workspace go, and with it the list and the Kalvex
  // the list was holding.
  roads = nullptr;
  EXPECT_EQ(g_kalvexDoubles.alive, 0);
}

TEST_F(ShapefileList, NamesTheListedKalvexesForTheCatalog) {
  {
    auto writer = OpenShapefiles();
    StoreBesideShapefiles(writer.Get(), L"Roads");
  }
  auto workspace = OpenShapefiles();
  ComPtr<IUnknown> names;
  ASSERT_EQ(ExtensionOf(workspace.Get())->GetDatasetNames(19, &names), S_OK);
  auto list = QueryAs<IEnumDatasetName>(names.Get());
  ASSERT_TRUE(list);
  ComPtr<IDatasetName> name;
  ASSERT_EQ(list->Next(&name), S_OK);
  const NameFields roads = FieldsOf(name.Get());
  EXPECT_EQ(roads.name, L"Roads");
  EXPECT_EQ(roads.category, L"Personal Vantrel Kalvex");
  // A Kalvex beside shapefiles has no catalog row to take an id from; its name carries -2 instead.
  EXPECT_EQ(roads.datasetId, -2);
  ASSERT_TRUE(roads.definition);
  EXPECT_TRUE(roads.workspaceName);
  EXPECT_EQ(list->Next(&name), S_FALSE);
}

// A Kalvex handed in is listed as it is, with a reference of the list's own.
TEST_F(ShapefileList, AnAddedKalvexIsListedUntilTheWorkspaceGoes) {
  ComPtr<IDataset> handedIn;
  ASSERT_EQ(CreateByClsid(CLSID_Kalvex, &handedIn), S_OK);
  {
    auto workspace = OpenShapefiles();
    auto container = ExtensionOf(workspace.Get());
    ASSERT_EQ(container->AddDataset(handedIn.Get()), S_OK);
    LONG count = 0;
    ASSERT_EQ(container->GetDatasetCount(19, &count), S_OK);
    // Nothing was stored in the folder, so the one entry is the Kalvex handed in.
    EXPECT_EQ(count, 1);
    EXPECT_EQ(container->AddDataset(nullptr), E_POINTER);
  }
  // Back to the client's single reference: 2 would mean the list never let go, and a lower count
  // that it released more than it took.
  EXPECT_EQ(CountOf(handedIn.Get()), 1u);
  auto database = OpenDatabase();
  EXPECT_EQ(ExtensionOf(database.Get())->AddDataset(handedIn.Get()), KX_E_CONTAINER_REFUSED);
}

class DatabaseList : public WorkspaceExtensionTest {};

// The opened Kalvex of a catalog row is its feature dataset's; without one that has it, none.
TEST_F(DatabaseList, AListedNameIsLookedForInTheFeatureDatasets) {
  auto workspace = OpenDatabase();
  LONG id = 0;
  // Writes a catalog row only. No feature dataset holds a Kalvex for it, which is the case the two
  // different errors below tell apart.
  ASSERT_EQ(KalvexUtil::WriteKalvexsRecord(workspace.Get(), 0, NamedDefinition(L"Roads").Get(), &id), S_OK);
  // FindListEntryByName is called on the class itself. The raw pointer holds no reference and
  // relies on `workspace` keeping its extension alive.
  auto* extension = dynamic_cast<storage::KalvexWorkspaceExtension*>(ExtensionOf(workspace.Get()).Get());
  ASSERT_TRUE(extension);
  ComPtr<IDataset> found;
  // A name missing from the list is invalid, while one that is listed but has no opened Kalvex is
  // not found. Callers can tell a wrong name from a row without its dataset.
  EXPECT_EQ(extension->FindListEntryByName(BString(L"Rails"), &found), KX_E_DATASET_NAME_INVALID);
  EXPECT_EQ(extension->FindListEntryByName(BString(L"roads"), &found), KX_E_DATASET_NOT_FOUND);
  EXPECT_EQ(extension->FindListEntryByName(BString(L""), &found), KX_E_DATASET_NAME_INVALID);
  // The failed lookups still loaded the list, and it stays loaded.
  EXPECT_TRUE(extension->IsLoaded());

  auto shapefiles = OpenShapefiles();
  auto* besideShapefiles = dynamic_cast<storage::KalvexWorkspaceExtension*>(ExtensionOf(shapefiles.Get()).Get());
  EXPECT_EQ(besideShapefiles->FindListEntryByName(BString(L"Roads"), &found), E_NOTIMPL);
}

TEST_F(DatabaseList, TheWorkspaceLevelContainerRefusesOrAnswersEmpty) {
  auto workspace = OpenDatabase();
  LONG id = 0;
  ASSERT_EQ(KalvexUtil::WriteKalvexsRecord(workspace.Get(), 0, NamedDefinition(L"Roads").Get(), &id), S_OK);
  auto container = ExtensionOf(workspace.Get());
  ComPtr<IDataset> dataset;
  EXPECT_EQ(container->GetDatasetByIndex(19, 0, &dataset), KX_E_CONTAINER_REFUSED);
  EXPECT_EQ(container->GetDatasetByName(19, BString(L"Roads"), &dataset), KX_E_CONTAINER_REFUSED);
  EXPECT_EQ(container->GetDatasetByID(19, id, &dataset), KX_E_CONTAINER_REFUSED);
  LONG count = -1;
  // Counting and enumerating answer with zero entries, whereas asking for one particular dataset
  // is refused, although the row for Roads exists.
  EXPECT_EQ(container->GetDatasetCount(19, &count), S_OK);
  EXPECT_EQ(count, 0);
  for (LONG type : {19, 5}) {
    ComPtr<IEnumDataset> datasets;
    ASSERT_EQ(container->GetDatasets(type, &datasets), S_OK);
    EXPECT_EQ(datasets->Next(&dataset), S_FALSE);
  }
  ComPtr<IUnknown> names;
  ASSERT_EQ(container->GetDatasetNames(19, &names), S_OK);
  ComPtr<IDatasetName> name;
  EXPECT_EQ(QueryAs<IEnumDatasetName>(names.Get())->Next(&name), S_FALSE);
  // The catalog rows are the container-items face's: one entry each.
  LONG entries = -1;
  EXPECT_EQ(ExtensionOf<IDatasetContainerItems>(workspace.Get())->GetEntryCount(19, &entries),
            S_OK);
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace kalvex::testing

namespace kalvex::testing {
namespace {

// A spatial database whose cached catalog rows cannot be read past the first.
class UnreadableRows final : public RefCounted<ICursor> {
 public:
  HRESULT get_Fields(IFields**) override { return E_NOTIMPL; }
  HRESULT FindField(BSTR, LONG* out) override { return (*out = -1, S_OK); }
  // Gives a null row together with an error. A reader that looked only at the row would take this
  // for the end of the table and accept a short list.
  HRESULT NextRow(IRow** out) override { return (*out = nullptr, GIS_E_IO); }
  HRESULT InsertRow(IRowValues*, VARIANT*) override { return E_NOTIMPL; }
  HRESULT UpdateRow(IRow*) override { return E_NOTIMPL; }
  HRESULT DeleteRow() override { return E_NOTIMPL; }
  HRESULT Flush() override { return E_NOTIMPL; }
};

// Passes workspace calls on to a real database and adds the system table cache face, so that only
// the reading of the cached rows goes wrong.
class UnreadableCatalog final : public ForwardingWorkspace<IWorkspaceSystemTableCache, ICachedTableRows> {
 public:
  explicit UnreadableCatalog(IWorkspace* inner) : ForwardingWorkspace(inner) {}
  // Hands out this same object as the table for one code, with a reference for the caller, and
  // reports S_FALSE with null for the rest. The inner cast picks one base, since IUnknown can be
  // reached through several.
  HRESULT GetTable(LONG code, IUnknown** out) override {
    *out = code == 25 ? static_cast<IUnknown*>(static_cast<ICachedTableRows*>(this)) : nullptr;
    if (*out) (*out)->AddRef();
    return *out ? S_OK : S_FALSE;
  }
  HRESULT Refresh(LONG) override { return S_OK; }
  HRESULT GetRows(ICursor** out) override { return MakeRefCounted<UnreadableRows>(out); }
};

class CatalogFailure : public WorkspaceExtensionTest {};

// A row the catalog cannot give is a failure of the load, not the end of the list.
TEST_F(CatalogFailure, ARowThatCannotBeReadFailsTheLoad) {
  auto inner = OpenDatabase();
  ComPtr<IWorkspaceExtensionSite> site;
  ASSERT_EQ(MakeRefCounted<UnreadableCatalog>(&site, inner.Get()), S_OK);
  ComPtr<IDatasetContainerItems> items;
  ASSERT_EQ(CreateByClsid(CLSID_KalvexWorkspaceExtension, &items), S_OK);
  // The extension is created on its own and given its site by hand, so that the catalog it reads
  // is the failing one.
  ASSERT_EQ(items.As<IWorkspaceExtensionControl>()->Init(site.Get()), S_OK);
  LONG count = -1;
  EXPECT_EQ(items->GetEntryCount(19, &count), GIS_E_IO);
  // A load that failed must not count as done, or an incomplete list would pass for the whole
  // catalog.
  EXPECT_FALSE(dynamic_cast<storage::KalvexWorkspaceExtension*>(items.Get())->IsLoaded());
}

}  // namespace
}  // namespace kalvex::testing
