// What the feature-dataset extension tells the workspace's extension for Kalvexes when it creates
// one: a stand-in workspace extension, registered in place of the real one in this binary,
// records the registration, or refuses it.
#include <gtest/gtest.h>

#include <optional>

#include "tests/storage/featuredataset/feature_dataset_fixture.h"
#include "tests/dataset/container_test_doubles.h"

namespace kalvex::testing {
namespace {

// Notes whether the definition and the dataset were passed, not the pointers themselves. Holding
// those would keep the Kalvex, and with it the workspace, alive beyond the test.
struct Registration {
  std::wstring name;
  LONG featureDatasetId = 0;
  bool withDefinition = false, withDataset = false;
};
// Global because the extension is made through the class table and the tests never hold it. Each
// test clears the list before it opens its workspace.
std::vector<Registration> g_registered;
bool g_refuseRegistration = false;

// Implements what the workspace needs to host it and the calls a Kalvex's creation or deletion
// makes on it; the getters without use here answer E_NOTIMPL, and the base fills in the remaining
// container items.
class RecordingWorkspaceExtension final
    : public UnusedContainerItems<
          RefCounted<IWorkspaceExtension, IWorkspaceExtensionControl, IAggregationOwner, IDatasetContainerItems>> {
 public:
  HRESULT get_Name(BSTR*) override { return E_NOTIMPL; }
  HRESULT get_GUID(IUID**) override { return E_NOTIMPL; }
  HRESULT get_DatasetNameList(LONG, IUnknown**) override { return E_NOTIMPL; }
  HRESULT get_TableNameList(IUnknown**) override { return E_NOTIMPL; }
  // Claims the Kalvex type, so that it is taken as the workspace's extension for Kalvexes.
  HRESULT HandlesDatasetType(LONG type, VARIANT_BOOL* out) override {
    *out = type == kKalvexDatasetType ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT get_Workspace(IWorkspace**) override { return E_NOTIMPL; }
  HRESULT Init(IWorkspaceExtensionSite*) override { return S_OK; }
  HRESULT Close() override { return S_OK; }
  // Counted on itself: the workspace outlives it.
  HRESULT put_OuterUnknown(IUnknown*) override { return S_OK; }
  HRESULT get_OuterUnknown(IUnknown** out) override { return (*out = nullptr, S_OK); }

  // Records first and decides afterwards, so a refused registration is in the list as well. The
  // refusal carries its own code and text, by which the tests recognize it at the far end of the
  // creation.
  HRESULT RegisterEntry(BSTR name, IDEDataset* element, IUnknown* dataset, LONG featureDatasetId) override {
    g_registered.push_back({std::wstring(BstrView(name)), featureDatasetId, element != nullptr, dataset != nullptr});
    return g_refuseRegistration
               ? PemmetUtil::ChainError(E_ACCESSDENIED, IID_IDatasetContainerItems, L"registration refused")
               : S_OK;
  }
  // Succeeds without having anything to remove, so a Kalvex that deletes itself after a refusal is
  // not stopped here.
  HRESULT RemoveEntry(LONG, LONG) override { return S_OK; }
  HRESULT UpdateEntryDefinition(IUnknown*) override { return S_OK; }
};

// A new object starts with one reference, QueryInterface adds the caller's, and Release gives up
// the first. If the interface is not supported, that Release destroys the object and the failure
// is returned.
HRESULT CreateRecordingExtension(IUnknown*, REFIID riid, void** ppv) {
  auto* made = new RecordingWorkspaceExtension();
  const HRESULT hr = made->QueryInterface(riid, ppv);
  made->Release();
  return hr;
}

TEST(FeatureDatasetCreation, RegistersTheKalvexWithTheFeatureDatasetsId) {
  FeatureDatasetWorld world(false);
  // Comes after the world is built, whose constructor registers the module's classes, and before
  // Open, which creates the extension.
  classmap::AddClass(CLSID_KalvexWorkspaceExtension, &CreateRecordingExtension);
  g_registered.clear();
  auto workspace = world.Open();
  auto rail = FeatureDatasetWorld::FeatureDatasetOf(workspace.Get(), L"Rail");
  LONG railId = -1;
  // Read from the feature dataset itself, independently of the extension, to compare with the id
  // that is registered.
  ASSERT_EQ(QueryAs<IDatasetSchemaRecords>(rail.Get())->get_DatasetID(&railId), S_OK);
  ComPtr<IDataset> created;
  ASSERT_EQ(FeatureDatasetWorld::ContainerOf(rail.Get())->CreateDataset(world.RailNetwork().Get(), &created), S_OK);
  ASSERT_EQ(g_registered.size(), 1u);
  EXPECT_EQ(g_registered[0].name, L"RailNet");
  EXPECT_EQ(g_registered[0].featureDatasetId, railId);
  EXPECT_GT(railId, 0);
  EXPECT_TRUE(g_registered[0].withDefinition);
  // The registration passes the definition alone; the dataset argument stays null.
  EXPECT_FALSE(g_registered[0].withDataset);

  // A definition in another spatial reference is refused before its name is looked at.
  ComPtr<ISpatialReference> other;
  // The feature dataset was made with 32633, so a definition in 4326 cannot match it.
  kxgis::NewSpatialReference(4326, L"GCS_WGS_1984", kGisSrGeographic, &other);
  // The name is empty on purpose: the definition is wrong in two ways, and the code returned shows
  // which was checked first.
  auto elsewhere = SmallNetwork(L"", L"Tracks", L"Stations", other.Get());
  ComPtr<IDataset> refused;
  EXPECT_EQ(FeatureDatasetWorld::ContainerOf(rail.Get())->CreateDataset(elsewhere.Get(), &refused),
            static_cast<HRESULT>(0x80041203));
  created = nullptr;
  ReleaseCaches(workspace.Get());
}

// Runs over both stores, but in one table mode: the world is built without the extension table.
class RefusedRegistration : public ::testing::TestWithParam<Store> {
 protected:
  void SetUp() override {
    if (GetParam() == Store::Server) KX_REQUIRE_TEST_SERVER();
    world_.emplace(false, GetParam());
    // Has to follow the emplace, because building the world registers the classes anew, and to
    // precede the Open in the test.
    classmap::AddClass(CLSID_KalvexWorkspaceExtension, &CreateRecordingExtension);
    g_registered.clear();
  }
  // The flag is global and a fatal assertion can leave the test while it is set, so it is reset
  // here and not just in the test body.
  void TearDown() override { g_refuseRegistration = false; }
  std::optional<FeatureDatasetWorld> world_;
};

// A Kalvex whose registration is refused after it was stored and listed deletes itself: the
// creation reports the refusal, and a creation under the same name finds its catalog row, its
// logical network and its system-junction class names free.
TEST_P(RefusedRegistration, LeavesNothingStoredOrListed) {
  {
    auto workspace = world_->Open();
    auto rail = FeatureDatasetWorld::ContainerOf(workspace.Get(), L"Rail");
    g_refuseRegistration = true;
    // An empty error record beforehand makes sure the text read below belongs to this refusal.
    SetErrorInfo(0, nullptr);
    ComPtr<IDataset> created;
    // The registration's code comes out unchanged; cleaning up the stored Kalvex must not replace
    // it or its text.
    EXPECT_EQ(rail->CreateDataset(world_->RailNetwork().Get(), &created), E_ACCESSDENIED);
    EXPECT_FALSE(created);
    ComPtr<IErrorInfo> record;
    BString text;
    if (GetErrorInfo(0, &record) == S_OK && record) record->GetDescription(&text);
    EXPECT_EQ(std::wstring(text.View()), L"registration refused");
    LONG count = -1;
    ASSERT_EQ(rail->GetDatasetCount(kKalvexDatasetType, &count), S_OK);
    // The entry had already been listed when the registration failed, so 0 means that the cache
    // dropped it again.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(rail->GetDatasetByName(kKalvexDatasetType, BString(L"RailNet"), &created), KX_E_DATASET_NAME_INVALID);
    ComPtr<IFeatureClass> junctions;
    // The junction class was made along with the Kalvex, so its deletion has to take the class
    // away too.
    EXPECT_TRUE(FAILED(QueryAs<IFeatureWorkspace>(workspace.Get())
                           ->OpenFeatureClass(BString(L"RailNet_Junctions"), &junctions)));

    g_refuseRegistration = false;
    // The same workspace and the same name again: leftovers in the catalog, the network or the
    // cache would make this fail or change the names.
    ASSERT_EQ(rail->CreateDataset(world_->RailNetwork().Get(), &created), S_OK);
    ComPtr<IDEDataset> element;
    ASSERT_EQ(QueryAs<IKalvexDataElementSource>(created.Get())->get_DataElement(&element), S_OK);
    BString network;
    // Must be the plain name. If the first network were still there, a second could not have it
    // unchanged.
    QueryAs<IDEKalvex>(element.Get())->get_LogicalNetworkName(&network);
    EXPECT_EQ(std::wstring(network.View()), L"RailNet");
    ASSERT_EQ(QueryAs<IKalvexAttributes>(created.Get())->get_SystemJunctionClass(&junctions), S_OK);
    EXPECT_EQ(DatasetName(QueryAs<IDataset>(junctions.Get()).Get()), L"RailNet_Junctions");
    // Both references are cleared ahead of the cache, so that the first workspace can close before
    // the catalog is read by a new one.
    junctions = nullptr;
    created = nullptr;
    ReleaseCaches(workspace.Get());
  }
  // A new workspace reads one Kalvex from the catalog.
  auto workspace = world_->Open();
  LONG count = -1;
  ASSERT_EQ(FeatureDatasetWorld::ContainerOf(workspace.Get(), L"Rail")->GetDatasetCount(kKalvexDatasetType, &count),
            S_OK);
  // Two creations were tried and one succeeded; a row left by the refused one would make this 2.
  EXPECT_EQ(count, 1);
  ReleaseCaches(workspace.Get());
}

INSTANTIATE_TEST_SUITE_P(Stores, RefusedRegistration, ::testing::Values(Store::Database, Store::Server),
                         [](const ::testing::TestParamInfo<Store>& info) {
                           // Builds the name by hand, as the parameter is an enumeration and test
                           // names need plain letters.
                           return std::string(info.param == Store::Server ? "Server" : "GeoPackage");
                         });

}  // namespace
}  // namespace kalvex::testing
