// Creating a Kalvex through the workspace extension: the names it works out, the refusals, the
// ".kx" folder, and nothing left behind when the set-up, or the workspace's notice, fails.
#include <map>
#include <set>

#include "platform/com/ref_counted.h"
#include "platform/network/logical_network_faces.h"
#include "storage/deletion/delete_by_name.h"
#include "storage/catalog/catalog_lookups.h"
#include "storage/catalog/kalvex_naming.h"
#include "tests/storage/workspace/workspace_extension_fixture.h"
#include "tests/support/server_database.h"

namespace kalvex::testing {
namespace {

namespace fs = std::filesystem;

class Creation : public WorkspaceExtensionTest {
 protected:
  // The container is handed a real out pointer whether or not the caller wants the dataset, so a
  // failure is never the E_POINTER of a missing one. Whatever comes back is passed on, even on
  // failure. Without `made`, the reference is dropped on return.
  HRESULT Create(IDatasetContainer* container, const wchar_t* name, ComPtr<IDataset>* made = nullptr) {
    ComPtr<IDataset> dataset;
    const HRESULT hr = container->CreateDataset(NamedDefinition(name).Get(), &dataset);
    if (made) *made = dataset;
    return hr;
  }
  // A file that cannot be opened reads as an empty string, so a comparison with expected text
  // fails.
  std::string FileText(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(Creation, TheLogicalNetworkGetsTheFirstFreeName) {
  auto workspace = OpenDatabase();
  auto networks = QueryAs<IWorkspaceLogicalNetworks>(workspace.Get());
  BString name;
  ASSERT_EQ(KalvexUtil::MakeLogicalNetworkName(workspace.Get(), BString(L"Net"), &name), S_OK);
  EXPECT_EQ(std::wstring(name.View()), L"Net");
  // The plain name is offered while it is free. Once Net and Net_0 are both taken, the suffix
  // counts on from 0 and the next answer is Net_1.
  for (const wchar_t* taken : {L"Net", L"Net_0"}) {
    ComPtr<ILogicalNetwork> network;
    ASSERT_EQ(networks->CreateLogicalNetwork(BString(taken), 1, BString(L""), VARIANT_FALSE, 0, 0, 0, &network), S_OK);
  }
  ASSERT_EQ(KalvexUtil::MakeLogicalNetworkName(workspace.Get(), BString(L"Net"), &name), S_OK);
  EXPECT_EQ(std::wstring(name.View()), L"Net_1");
}

TEST_F(Creation, BesideShapefilesMakesTheFolderAndListsTheKalvexLast) {
  {
    auto writer = OpenShapefiles();
    // Rails is stored and its workspace released first, so an entry exists before Roads is created
    // and being last in the list means something.
    StoreBesideShapefiles(writer.Get(), L"Rails");
  }
  auto workspace = OpenShapefiles();
  auto container = ExtensionOf(workspace.Get());
  ComPtr<IDEKalvex> definition = NamedDefinition(L"Roads");
  ComPtr<IDataset> roads;
  ASSERT_EQ(container->CreateDataset(definition.Get(), &roads), S_OK);
  ASSERT_TRUE(roads);
  EXPECT_TRUE(fs::exists(folder_.path() / "Roads.kx" / "Roads_kx_schema.kxs"));
  // Creation writes the network type into the caller's own definition, so the object passed in is
  // changed by the call.
  LONG type = 0;
  definition->get_NetworkType(&type);
  EXPECT_EQ(type, ulvoKXTShapefile);
  EXPECT_EQ(ListedNames(container.Get()).back(), L"Roads");
  ComPtr<IDataset> found;
  // The lookup ignores case and must return the very object that creation returned, not a second
  // one opened from the folder.
  ASSERT_EQ(container->GetDatasetByName(19, BString(L"roads"), &found), S_OK);
  EXPECT_EQ(found.Get(), roads.Get());

  // A second Kalvex of the name finds its folder made: nothing of the first is touched.
  ComPtr<IDataset> again;
  EXPECT_EQ(container->CreateDataset(NamedDefinition(L"Roads").Get(), &again), E_FAIL);
  EXPECT_FALSE(again);
  EXPECT_TRUE(fs::exists(folder_.path() / "Roads.kx" / "Roads_kx_schema.kxs"));
  EXPECT_EQ(ListedNames(container.Get()).size(), 2u);
}

TEST_F(Creation, RefusesWhatCannotBeAKalvexOfTheWorkspace) {
  auto workspace = OpenShapefiles();
  auto container = ExtensionOf(workspace.Get());
  ComPtr<IDataset> made;
  EXPECT_EQ(container->CreateDataset(nullptr, &made), E_INVALIDARG);
  EXPECT_EQ(container->CreateDataset(NamedDefinition(L"Roads").Get(), nullptr), E_POINTER);
  // A working COM object that is no definition gets its own code, distinct from the E_INVALIDARG
  // for null.
  ComPtr<IIntegerList> notADefinition;
  ASSERT_EQ(CreateByClsid(CLSID_IntegerList, &notADefinition), S_OK);
  EXPECT_EQ(container->CreateDataset(notADefinition.Get(), &made), KX_E_NOT_A_DEFINITION);
  // A slash or two dots would make the name act as a path outside its own folder; a quote and an
  // empty name are refused with the same code.
  for (const wchar_t* name : {L"", L"a/b", L"..", L"a\"b"})
    EXPECT_EQ(Create(container.Get(), name), KX_E_DATASET_NAME_INVALID) << name;
  EXPECT_TRUE(fs::is_empty(folder_.path()));
  EXPECT_EQ(g_kalvexDoubles.alive, 0);
}

TEST_F(Creation, AFailedSetUpRemovesWhatItMadeAndKeepsItsErrorRecord) {
  auto workspace = OpenShapefiles();
  auto container = ExtensionOf(workspace.Get());
  g_kalvexDoubles.initializeFails = E_ACCESSDENIED;
  // Clears the thread's error record, so that the text read below can only come from this
  // creation.
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(Create(container.Get(), L"Roads"), E_ACCESSDENIED);
  // Cleaning up after the failure makes further calls, and none of them may replace or clear the
  // record the set-up left.
  EXPECT_EQ(TakeErrorText(), L"the set-up failed");
  EXPECT_TRUE(fs::is_empty(folder_.path()));
  EXPECT_EQ(g_kalvexDoubles.alive, 0);
  EXPECT_TRUE(ListedNames(container.Get()).empty());
}

// A Kalvex object that cannot be made fails creation with the class map's own code, before any
// folder is made (the feature-dataset extension answers out of memory instead).
TEST_F(Creation, AKalvexThatCannotBeMadeFailsWithTheCreationsCodeAndMakesNothing) {
  auto workspace = OpenShapefiles();
  auto container = ExtensionOf(workspace.Get());
  classmap::InjectCreateFailure(CLSID_Kalvex, CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(Create(container.Get(), L"Roads"), CLASS_E_CLASSNOTAVAILABLE);
  // S_OK lifts the injected failure, which would otherwise meet later creations of the class.
  classmap::InjectCreateFailure(CLSID_Kalvex, S_OK);
  EXPECT_TRUE(fs::is_empty(folder_.path()));
  EXPECT_TRUE(ListedNames(container.Get()).empty());
}

// A system-junction shapefile of the name that was there before is not this creation's to remove.
TEST_F(Creation, AFailedSetUpLeavesAJunctionShapefileItDidNotMake) {
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // workspace opens.
  std::ofstream(folder_.path() / "Roads_Junctions.dbf") << "the user's";
  auto workspace = OpenShapefiles();
  auto container = ExtensionOf(workspace.Get());
  g_kalvexDoubles.initializeFails = E_FAIL;
  // Keeps the double from writing junction files of its own, so the text checked at the end is the
  // one written above, untouched by the clean-up.
  g_kalvexDoubles.writeJunctions = false;
  EXPECT_EQ(Create(container.Get(), L"Roads"), E_FAIL);
  EXPECT_FALSE(fs::exists(folder_.path() / "Roads.kx"));
  EXPECT_EQ(FileText(folder_.path() / "Roads_Junctions.dbf"), "the user's");
}

// The workspace the extension sees (its own site) refuses the notice of a new dataset, or to start
// a transaction.
class RefusingWorkspace final : public ForwardingWorkspace<IWorkspaceDatasetNotify, IWorkspaceTransactions> {
 public:
  enum class Refuses { Notice, Transaction };
  RefusingWorkspace(IWorkspace* inner, Refuses refuses) : ForwardingWorkspace(inner), refuses_(refuses) {}
  // Transactions go to the inner workspace unless they are what is refused. The transaction
  // overrides below are therefore reached only in Transaction mode, while in Notice mode a real
  // transaction can start and end.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == iid_of<IWorkspaceTransactions>() && refuses_ != Refuses::Transaction)
      return inner_->QueryInterface(riid, ppv);
    return ForwardingWorkspace::QueryInterface(riid, ppv);
  }
  HRESULT DatasetAdded(IDataset*) override { return refuses_ == Refuses::Notice ? E_ACCESSDENIED : S_OK; }
  // Leaves an error text along with the code, so the test can tell that the refusal reached the
  // caller with its record intact.
  HRESULT StartTransaction() override { return PemmetUtil::ChainError(E_ACCESSDENIED, IID_IUnknown, L"no transaction"); }
  // No transaction ever starts here, so there is none to commit or abort, and a caller that tries
  // gets an error.
  HRESULT CommitTransaction() override { return E_UNEXPECTED; }
  HRESULT AbortTransaction() override { return E_UNEXPECTED; }
  HRESULT IsInTransaction(VARIANT_BOOL* out) override { return (*out = VARIANT_FALSE, S_OK); }

 private:
  Refuses refuses_;
};

// Nothing is left of a creation the workspace refuses: no entry, no Kalvex, no folder.
TEST_F(Creation, AWorkspaceThatRefusesTheNoticeOrTheTransactionIsLeftAsItWas) {
  for (auto refuses : {RefusingWorkspace::Refuses::Notice, RefusingWorkspace::Refuses::Transaction}) {
    auto inner = OpenShapefiles();
    ComPtr<IWorkspaceExtensionSite> site;
    // The extension is created by class and initialised with the wrapper, not fetched from the
    // inner workspace, because its notices and transaction requests must pass through the refusing
    // site.
    ASSERT_EQ(MakeRefCounted<RefusingWorkspace>(&site, inner.Get(), refuses), S_OK);
    ComPtr<IWorkspaceExtensionControl> control;
    ASSERT_EQ(CreateByClsid(CLSID_KalvexWorkspaceExtension, &control), S_OK);
    ASSERT_EQ(control->Init(site.Get()), S_OK);
    auto container = control.As<IDatasetContainer>();

    SetErrorInfo(0, nullptr);
    EXPECT_EQ(Create(container.Get(), L"Roads"), E_ACCESSDENIED);
    // Only the transaction refusal sets an error text; the notice refusal returns a bare code, so
    // there is no text to compare.
    if (refuses == RefusingWorkspace::Refuses::Transaction) {
      EXPECT_EQ(TakeErrorText(), L"no transaction");
    }
    EXPECT_TRUE(ListedNames(container.Get()).empty());
    EXPECT_EQ(g_kalvexDoubles.alive, 0);
    EXPECT_TRUE(fs::is_empty(folder_.path()));
  }
}

// In a spatial database the Kalvex is committed before the workspace hears of it: one whose notice
// the workspace refuses deletes itself, so no catalog row or entry is left and the name is free
// again, whether the list was loaded before the creation or by the deletion.
TEST_F(Creation, InASpatialDatabaseARefusedNoticeLeavesNoCatalogRowAndFreesTheName) {
  kxtest::ServerDatabase server;
  for (bool onServer : {false, true}) {
    ComPtr<IWorkspace> inner;
    if (onServer) {
      // Without a test server that pass is skipped and the GeoPackage pass still counts.
      if (!kxtest::HaveTestServer()) continue;
      ASSERT_EQ(server.Create(&inner), S_OK);
    } else {
      inner = OpenDatabase();
    }
    for (bool loadedFirst : {false, true}) {
      SCOPED_TRACE(std::string(onServer ? "server" : "GeoPackage") + (loadedFirst ? ", list loaded first" : ""));
      // Both passes share one workspace, so each uses its own name and a leftover of the first
      // could not be taken for a failure of the second.
      const wchar_t* name = loadedFirst ? L"Rails" : L"Roads";
      ComPtr<IWorkspaceExtensionSite> site;
      ASSERT_EQ(MakeRefCounted<RefusingWorkspace>(&site, inner.Get(), RefusingWorkspace::Refuses::Notice), S_OK);
      ComPtr<IWorkspaceExtensionControl> control;
      ASSERT_EQ(CreateByClsid(CLSID_KalvexWorkspaceExtension, &control), S_OK);
      ASSERT_EQ(control->Init(site.Get()), S_OK);
      auto items = control.As<IDatasetContainerItems>();
      LONG entries = -1;
      if (loadedFirst) {
        // Asking for the count loads the list, so in this pass the refused creation meets a list
        // already in memory. In the other pass the first count comes after the creation.
        ASSERT_EQ(items->GetEntryCount(kKalvexDatasetType, &entries), S_OK);
      }

      // The counter runs on through all passes and is also raised by the clean-up at the end of
      // each, so only its growth is checked.
      const int deleted = g_kalvexDoubles.deleted;
      EXPECT_EQ(Create(control.As<IDatasetContainer>().Get(), name), E_ACCESSDENIED);
      EXPECT_EQ(g_kalvexDoubles.deleted, deleted + 1);
      EXPECT_EQ(g_kalvexDoubles.alive, 0);
      VARIANT_BOOL open = VARIANT_TRUE;
      // Asks the real workspace, not the wrapper, whether the creation left a transaction open.
      QueryAs<IWorkspaceTransactions>(inner.Get())->IsInTransaction(&open);
      EXPECT_EQ(open, VARIANT_FALSE);
      LONG id = 0;
      // S_FALSE means the catalog holds no row of that name.
      EXPECT_EQ(KalvexUtil::GetKalvexID(inner.Get(), BString(name), &id, nullptr), S_FALSE);
      ASSERT_EQ(items->GetEntryCount(kKalvexDatasetType, &entries), S_OK);
      EXPECT_EQ(entries, 0);

      ComPtr<IDataset> made;
      // Creating the same name through the inner workspace's own extension, which nothing refuses,
      // proves that it is free again. std::addressof is needed because & on a ComPtr gives the
      // address of the raw pointer inside, while Create wants the ComPtr itself.
      EXPECT_EQ(Create(ExtensionOf(inner.Get()).Get(), name, std::addressof(made)), S_OK);
      ASSERT_EQ(made->Delete(), S_OK);
      // The dataset is deleted, the test's reference dropped and the extension's cache released,
      // in that order, so that no Kalvex is alive when the next pass checks for zero.
      made = nullptr;
      EXPECT_EQ(ExtensionOf<IExtensionCache>(inner.Get())->ReleaseCache(), S_OK);
    }
  }
  EXPECT_EQ(g_kalvexDoubles.alive, 0);
}

// A Kalvex's name, and the name of the junction class a buildable one makes beside its edges,
// must both be names its workspace takes: a refusal says which rule, and comes before anything is
// written.
TEST_F(Creation, RefusesANameItsWorkspaceOrItsJunctionClassCannotTakeBeforeWritingAnything) {
  enum class Kind { kGeoPackage, kShapefiles, kServer };
  // At 54 characters the name itself is within the 63-byte limit; only with the ten of
  // "_Junctions" does it pass it, so the server must judge the derived name too.
  const std::wstring fitsButNotItsJunctions(54, L'r');  // "<it>_Junctions" is 64 bytes
  const struct {
    std::wstring name;
    const wchar_t* geoPackage;  // null: taken; else words of the rule it breaks
    const wchar_t* shapefiles;
    const wchar_t* server;
  } rows[] = {
      {L"a.b", L"a dot", L"a dot", L"a dot"},
      {L"x.shp", L"a dot", L"a dot", L"a dot"},
      {L" lead", L"begins with a blank", L"begins with a blank", L"begins with a blank"},
      {L"trail ", L"ends with a blank", L"ends with a blank", L"ends with a blank"},
      {L"KX_Kalvexs", L"system's own tables", nullptr, L"system's own tables"},
      {L"N_1_Desc", L"logical networks", nullptr, L"logical networks"},
      {L"gpkg_x", L"GeoPackage's own", nullptr, nullptr},
      {fitsButNotItsJunctions, nullptr, nullptr, L"longer than 63 bytes"},
      {std::wstring(64, L'a'), nullptr, nullptr, L"longer than 63 bytes"},
      {L"\u00C4\u00D6\u00DC", nullptr, nullptr, nullptr},
      {L"q\"x", L"a quote", L"a quote", L"a quote"},
  };
  kxtest::ServerDatabase server;
  for (Kind kind : {Kind::kGeoPackage, Kind::kShapefiles, Kind::kServer}) {
    ComPtr<IWorkspace> workspace;
    if (kind == Kind::kServer) {
      if (!kxtest::HaveTestServer()) continue;
      ASSERT_EQ(server.Create(&workspace), S_OK);
    } else {
      workspace = kind == Kind::kGeoPackage ? OpenDatabase() : OpenShapefiles();
    }
    auto container = ExtensionOf(workspace.Get());
    ASSERT_TRUE(container);
    for (const auto& row : rows) {
      // Picks the column for this workspace. Null means the name must be accepted, so KX_Kalvexs
      // is refused in both databases but is an ordinary name beside shapefiles.
      const wchar_t* rule = kind == Kind::kGeoPackage   ? row.geoPackage
                            : kind == Kind::kShapefiles ? row.shapefiles
                                                        : row.server;
      const std::string shown = "[" + WideToUtf8(row.name) + "] in kind " + std::to_string(static_cast<int>(kind));
      // The list, the files and the live count are taken anew for each row, because a Kalvex
      // accepted by an earlier row stays in the workspace and changes all three.
      const auto listed = ListedNames(container.Get());
      std::set<std::string> files;
      for (const auto& entry : fs::directory_iterator(folder_.path())) files.insert(entry.path().string());
      const int alive = g_kalvexDoubles.alive;
      SetErrorInfo(0, nullptr);
      const HRESULT hr = Create(container.Get(), row.name.c_str());
      if (!rule) {
        // An accepted name needs no further checks; the error text is printed only if the creation
        // fails.
        EXPECT_EQ(hr, S_OK) << shown << " " << WideToUtf8(TakeErrorText());
        continue;
      }
      EXPECT_EQ(hr, KX_E_DATASET_NAME_INVALID) << shown;
      const std::wstring text = TakeErrorText();
      // The message must quote the name that broke the rule. For the 54-character row that is the
      // junction class's name, and the closing quote keeps a mere beginning of a longer name from
      // matching.
      const std::wstring named = row.name == fitsButNotItsJunctions ? row.name + L"_Junctions\"" : row.name + L"\"";
      EXPECT_NE(text.find(L"\"" + named), std::wstring::npos) << shown << " " << WideToUtf8(text);
      EXPECT_NE(text.find(rule), std::wstring::npos) << shown << " " << WideToUtf8(text);
      // List, live objects and folder must all be as they were before the call, which is how a
      // refusal that came too late would show.
      EXPECT_EQ(ListedNames(container.Get()), listed) << shown;
      EXPECT_EQ(g_kalvexDoubles.alive, alive) << shown;
      std::set<std::string> after;
      for (const auto& entry : fs::directory_iterator(folder_.path())) after.insert(entry.path().string());
      EXPECT_EQ(after, files) << shown;
    }
  }
}

TEST_F(Creation, InASpatialDatabaseTheDefinitionKeepsItsTypeAndTheCatalogJudgesTheName) {
  auto workspace = OpenDatabase();
  auto container = ExtensionOf(workspace.Get());
  ComPtr<IDEKalvex> definition = NamedDefinition(L"Roads");
  // Beside shapefiles creation overwrites this type with ulvoKXTShapefile; in a spatial database
  // the caller's value must survive.
  definition->put_NetworkType(ulvoKXTVantrel);
  ComPtr<IDataset> roads;
  ASSERT_EQ(container->CreateDataset(definition.Get(), &roads), S_OK);
  LONG type = 0;
  definition->get_NetworkType(&type);
  EXPECT_EQ(type, ulvoKXTVantrel);
  // The catalog compares names without regard to case, and the clash has its own code here, unlike
  // the E_FAIL from a folder that already exists.
  EXPECT_EQ(Create(container.Get(), L"ROADS"), KX_E_DATASET_NAME_TAKEN);
}

}  // namespace
}  // namespace kalvex::testing

namespace kalvex::testing {
namespace {

namespace fs = std::filesystem;

// Returns the data element through IClone because that interface has the IsEqual used to compare
// definitions. It is the source's element as given, not a clone made here.
ComPtr<IClone> ElementOf(IUnknown* kalvex) {
  ComPtr<IDEDataset> element;
  EXPECT_EQ(QueryAs<IKalvexDataElementSource>(kalvex)->get_DataElement(&element), S_OK);
  return QueryAs<IClone>(element.Get());
}

class RoundTrip : public WorkspaceExtensionTest {};

// Created, listed again from the folder by a new workspace with the same definitions, and deleted
// by name with its files and nothing else.
TEST_F(RoundTrip, CreatedKalvexesAreListedAgainAndDeletedByName) {
  // Declared outside the blocks so that the elements outlive the workspace they came from and can
  // be compared with what a later one reads.
  std::map<std::wstring, ComPtr<IClone>> created;
  {
    auto workspace = OpenShapefiles();
    auto container = ExtensionOf(workspace.Get());
    for (const wchar_t* name : {L"Roads", L"Rails"}) {
      ComPtr<IDataset> dataset;
      ASSERT_EQ(container->CreateDataset(NamedDefinition(name).Get(), &dataset), S_OK);
      created[name] = ElementOf(dataset.Get());
    }
  }
  // The saved elements do not keep their datasets alive: with the workspace closed, nothing is
  // left in memory for the next one to reuse.
  EXPECT_EQ(g_kalvexDoubles.alive, 0);
  {
    auto workspace = OpenShapefiles();
    auto container = ExtensionOf(workspace.Get());
    auto names = ListedNames(container.Get());
    // Sorted because the order in which the folder is listed is not part of what is tested.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Rails", L"Roads"}));
    for (const auto& [name, element] : created) {
      ComPtr<IDataset> dataset;
      ASSERT_EQ(container->GetDatasetByName(19, BString(name.c_str()), &dataset), S_OK);
      VARIANT_BOOL equal = VARIANT_FALSE;
      // Compares content, not identity: the element read back is a different object that must
      // equal the one saved at creation.
      ASSERT_EQ(ElementOf(dataset.Get())->IsEqual(element.Get(), &equal), S_OK);
      EXPECT_EQ(equal, VARIANT_TRUE) << name;
    }
    EXPECT_EQ(KalvexUtil::DeleteByName(workspace.Get(), BString(L"Roads")), S_OK);
  }
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder_.path())) left.insert(entry.path().filename().string());
  // Both the folder and the junction file of Roads are gone, and both of Rails remain, so the
  // deletion matched by name and not by pattern.
  EXPECT_EQ(left, (std::set<std::string>{"Rails.kx", "Rails_Junctions.dbf"}));
  // A fresh workspace has to read the folder again, so this checks what is on disk and not a list
  // the deletion corrected in memory.
  auto workspace = OpenShapefiles();
  EXPECT_EQ(ListedNames(ExtensionOf(workspace.Get()).Get()), (std::vector<std::wstring>{L"Rails"}));
}

}  // namespace
}  // namespace kalvex::testing
