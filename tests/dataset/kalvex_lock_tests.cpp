// The lock-mode face of a Kalvex in a spatial database: its source classes' own modes, set in
// order and taken back on a refusal, their locks listed together, and the build entry that takes
// the exclusive mode before anything else. Beside shapefiles: the folder lock, when a new mode is
// refused and the old one may not come back.
#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "framework/enumerators.h"
#include "platform/com/ref_counted.h"
#include "platform/gis/host_services.h"
#include "tests/dataset/kalvex_fixture.h"
#include "tests/support/feature_class_stubs.h"
#include "tests/support/scratch_temp_folder.h"

namespace kalvex::testing {
namespace {

using Journal = std::vector<std::pair<std::wstring, LONG>>;  // (class, mode asked), in call order

// A source class that answers the lock-mode face: it writes down every mode asked of it, refuses
// the modes it is told to, and holds one lock object of its own. Nothing else of it is used.
class LockingClass final : public kxtest::FeatureClassStubs<RefCounted<IFeatureClass, IDatasetLockMode>> {
 public:
  LockingClass(std::wstring name, Journal* journal, std::vector<LONG> refused)
      : name_(std::move(name)), journal_(journal), refused_(std::move(refused)), lock_(Make<IArray>(CLSID_Array)) {}
  IUnknown* lock() const { return lock_.Get(); }

  HRESULT SetLockMode(LONG mode) override {
    journal_->emplace_back(name_, mode);
    return std::find(refused_.begin(), refused_.end(), mode) != refused_.end() ? GIS_E_LOCKED : S_OK;
  }
  HRESULT GetLocks(IEnumInterface** out) override {
    HeapArray<IUnknown*> items(1);
    items.Add(lock_.Get());
    return CreateObject<ENUM_TYPE<IEnumInterface, IUnknown>>(out, nullptr, items, true);
  }

 private:
  std::wstring name_;
  Journal* journal_;
  std::vector<LONG> refused_;
  ComPtr<IArray> lock_;
};

// The real feature dataset, whose class container hands out the locking classes put in it and
// the real classes for the other names.
class LockingDataset final : public RefCounted<IFeatureDataset, IDataset, IGeoDataset, IKalvexClasses> {
 public:
  explicit LockingDataset(IFeatureDataset* real)
      : real_(real), dataset_(QueryAs<IDataset>(real)), geo_(QueryAs<IGeoDataset>(real)) {}
  std::map<std::wstring, ComPtr<LockingClass>> locking;

  HRESULT get_ClassByName(BSTR name, IFeatureClass** out) override {
    auto found = locking.find(std::wstring(BstrView(name)));
    if (found == locking.end()) return real_->OpenFeatureClass(name, out);
    *out = ComPtr<IFeatureClass>(found->second.Get()).Detach();
    return S_OK;
  }
  HRESULT get_ClassByIndex(LONG, IFeatureClass**) override { return E_NOTIMPL; }
  HRESULT get_ClassBySourceID(LONG, IFeatureClass**) override { return E_NOTIMPL; }
  HRESULT get_ClassCount(LONG*) override { return E_NOTIMPL; }
  HRESULT get_Classes(IUnknown**) override { return E_NOTIMPL; }

  HRESULT CreateFeatureClass(BSTR name, IFields* fields, const CLSID* classId, const CLSID* extensionId, LONG type,
                             BSTR shapeField, BSTR keyword, IFeatureClass** out) override {
    return real_->CreateFeatureClass(name, fields, classId, extensionId, type, shapeField, keyword, out);
  }
  HRESULT get_Classes(IEnumDataset** out) override { return real_->get_Classes(out); }
  HRESULT OpenFeatureClass(BSTR name, IFeatureClass** out) override { return real_->OpenFeatureClass(name, out); }
  HRESULT get_Name(BSTR* out) override { return dataset_->get_Name(out); }
  HRESULT get_Type(LONG* out) override { return dataset_->get_Type(out); }
  HRESULT get_Workspace(IWorkspace** out) override { return dataset_->get_Workspace(out); }
  HRESULT Delete() override { return E_NOTIMPL; }
  HRESULT Rename(BSTR) override { return E_NOTIMPL; }
  HRESULT get_FullName(IUnknown** out) override { return dataset_->get_FullName(out); }
  HRESULT get_SpatialReference(ISpatialReference** out) override { return geo_->get_SpatialReference(out); }
  HRESULT get_Extent(IEnvelope** out) override { return geo_->get_Extent(out); }

 private:
  ComPtr<IFeatureDataset> real_;
  ComPtr<IDataset> dataset_;
  ComPtr<IGeoDataset> geo_;
};

// A Kalvex of Streets and Stops in a GeoPackage, owned through the locking dataset.
class DatabaseLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    dataset_ = ComPtr<LockingDataset>::Attach(new LockingDataset(world_.featureDataset()));
    auto* container = new FeatureDatasetContainerDouble(static_cast<IFeatureDataset*>(dataset_.Get()));
    container_ = ComPtr<IUnknown>(static_cast<IDatasetContainer*>(container));
    container->Release();
    made_ = MakeNetworkDefinition(world_.reference());
    kalvex_ = KalvexWorld::NewKalvex();
    ASSERT_EQ(kalvex_->Initialize(container_.Get(), BString(L"Net"), VARIANT_FALSE, VARIANT_TRUE, BString(L"Net"),
                                  world_.reference(), BString(L""), made_.definition.Get()),
              S_OK);
  }
  void Locking(const wchar_t* name, std::vector<LONG> refused = {}) {
    dataset_->locking[name] = ComPtr<LockingClass>::Attach(new LockingClass(name, &journal_, std::move(refused)));
  }

  kxtest::ScratchTempFolder temp_;
  KalvexWorld world_{Store::Database, false};
  ComPtr<LockingDataset> dataset_;
  ComPtr<IUnknown> container_;
  NetworkDefinition made_;
  HeldKalvex kalvex_;
  Journal journal_;
};

struct LockCase {
  const char* name;
  std::map<std::wstring, std::vector<LONG>> locking;  // the classes that answer, with the modes they refuse
  LONG mode;
  HRESULT expected;
  Journal journal;
};

class LockModes : public DatabaseLocks, public ::testing::WithParamInterface<LockCase> {};

// Classes in source order (Streets, then Stops); the first refusal stops; a refused exclusive mode
// sets every class from the refusing one back to the first to shared; a class without the face is
// passed over.
TEST_P(LockModes, GoToTheSourceClassesInOrder) {
  const LockCase& c = GetParam();
  for (const auto& [name, refused] : c.locking) Locking(name.c_str(), refused);
  EXPECT_EQ(kalvex_.As<IDatasetLockMode>()->SetLockMode(c.mode), c.expected);
  EXPECT_EQ(journal_, c.journal);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LockModes,
    ::testing::Values(
        LockCase{"EveryClassTakesTheExclusiveMode", {{L"Streets", {}}, {L"Stops", {}}}, 2, S_OK,
                 {{L"Streets", 2}, {L"Stops", 2}}},
        LockCase{"EveryClassTakesTheSharedMode", {{L"Streets", {}}, {L"Stops", {}}}, 1, S_OK,
                 {{L"Streets", 1}, {L"Stops", 1}}},
        LockCase{"ARefusalByTheSecondSetsBothBack", {{L"Streets", {}}, {L"Stops", {2}}}, 2, GIS_E_LOCKED,
                 {{L"Streets", 2}, {L"Stops", 2}, {L"Stops", 1}, {L"Streets", 1}}},
        LockCase{"ARefusalByTheFirstLeavesTheSecondAlone", {{L"Streets", {2}}, {L"Stops", {}}}, 2, GIS_E_LOCKED,
                 {{L"Streets", 2}, {L"Streets", 1}}},
        LockCase{"ARefusedSharedModeSetsNothingBack", {{L"Streets", {}}, {L"Stops", {1}}}, 1, GIS_E_LOCKED,
                 {{L"Streets", 1}, {L"Stops", 1}}},
        LockCase{"AClassWithoutTheFaceIsPassedOver", {{L"Stops", {2}}}, 2, GIS_E_LOCKED,
                 {{L"Stops", 2}, {L"Stops", 1}}}),
    [](const ::testing::TestParamInfo<LockCase>& info) { return std::string(info.param.name); });

TEST_F(DatabaseLocks, TheLocksOfEveryAnsweringClassAreListedInSourceOrder) {
  Locking(L"Streets");
  Locking(L"Stops");
  ComPtr<IEnumInterface> locks;
  ASSERT_EQ(kalvex_.As<IDatasetLockMode>()->GetLocks(&locks), S_OK);
  std::vector<IUnknown*> listed;
  for (ComPtr<IUnknown> item; locks->Next(&item) == S_OK;) listed.push_back(item.Get());
  EXPECT_EQ(listed,
            (std::vector<IUnknown*>{dataset_->locking[L"Streets"]->lock(), dataset_->locking[L"Stops"]->lock()}));
}

// The build asks for the exclusive mode first: refused, it fails with the lock code, builds
// nothing, and leaves every class shared again.
TEST_F(DatabaseLocks, ABuildWhoseClassRefusesTheExclusiveModeBuildsNothing) {
  Locking(L"Streets");
  Locking(L"Stops", {2});
  world_.AddStreet(kxgis::test::Line({{{0, 0}, {10, 0}}}).Get(), 30);
  ComPtr<IEnvelope> area, built;
  QueryAs<IGeoDataset>(world_.streets())->get_Extent(&area);
  ASSERT_TRUE(area);
  EXPECT_EQ(kalvex_.As<IKalvexBuild>()->BuildNetwork(area.Get(), &built), KX_E_LOCK_REFUSED);
  EXPECT_EQ(built.Get(), nullptr);
  EXPECT_EQ(journal_, (Journal{{L"Streets", 2}, {L"Stops", 2}, {L"Stops", 1}, {L"Streets", 1}}));
  LONGLONG edges = -1;
  kalvex_.As<IKalvexQuery2>()->get_ElementCount(ulvoNETEdge, &edges);
  EXPECT_EQ(edges, 0);
}

// The host's lock object, writing down every call and refusing the acquisitions it is told to (by
// their number, from 0); the others go to a real lock object.
struct LockScript {
  std::vector<std::string> journal;
  std::vector<int> refused;
  int acquisitions = 0;
};
LockScript g_lockScript;

class ScriptedLockObject final : public RefCounted<ILockObject> {
 public:
  ScriptedLockObject() { kxgis::NewLockObject(&real_); }
  HRESULT Startup(LONG reserved) override { return real_->Startup(reserved); }
  HRESULT Shutdown(LONG reserved) override { return real_->Shutdown(reserved); }
  HRESULT AcquireLock(BSTR name, LONG kind, LONG reserved) override {
    const int number = g_lockScript.acquisitions++;
    const bool refuse =
        std::find(g_lockScript.refused.begin(), g_lockScript.refused.end(), number) != g_lockScript.refused.end();
    g_lockScript.journal.push_back((refuse ? "refused " : "acquire ") + Kind(kind));
    return refuse ? GIS_E_LOCKED : real_->AcquireLock(name, kind, reserved);
  }
  HRESULT ReleaseLock(BSTR name, LONG kind, LONG reserved) override {
    g_lockScript.journal.push_back("release " + Kind(kind));
    return real_->ReleaseLock(name, kind, reserved);
  }

 private:
  static std::string Kind(LONG kind) { return kind == kGisLockExclusive ? "exclusive" : "shared"; }
  ComPtr<ILockObject> real_;
};

HRESULT CreateScriptedLockObject(IUnknown*, REFIID riid, void** ppv) {
  auto* made = new ScriptedLockObject();
  const HRESULT hr = made->QueryInterface(riid, ppv);
  made->Release();
  return hr;
}

HRESULT CreateRealLockObject(IUnknown*, REFIID riid, void** ppv) {
  ComPtr<ILockObject> made;
  const HRESULT hr = kxgis::NewLockObject(&made);
  return FAILED(hr) ? hr : made->QueryInterface(riid, ppv);
}

struct RefusedModeCase {
  const char* name;
  std::vector<int> refused;  // 0 is the shared lock the opening takes
  LONG heldAfter;
  bool saysNoLock;
  std::vector<std::string> journal;  // the exclusive mode asked, then shared asked again, then the Kalvex let go
};

class RefusedShapefileMode : public ::testing::TestWithParam<RefusedModeCase> {
 protected:
  void SetUp() override {
    { HeldKalvex created = world_.Initialized(MakeStreetsNetworkDefinition(world_.reference()).definition.Get()); }
    g_lockScript = LockScript{};
    classmap::AddClass(CLSID_GisLockObject, &CreateScriptedLockObject);
  }
  void TearDown() override { classmap::AddClass(CLSID_GisLockObject, &CreateRealLockObject); }
  KalvexWorld world_{Store::Shapefiles, false};
};

// The Kalvex believes it holds a lock only while it does: it never releases one it lost, and asked
// for a mode again it takes it anew.
TEST_P(RefusedShapefileMode, LeavesTheKalvexHoldingWhatItHolds) {
  const RefusedModeCase& c = GetParam();
  HeldKalvex kalvex = world_.Opened();
  auto* own = static_cast<dataset::Kalvex*>(kalvex.Get());
  ASSERT_EQ(own->LockMode(), kGisLockModeShared);
  g_lockScript.refused = c.refused;
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(kalvex.As<IDatasetLockMode>()->SetLockMode(kGisLockModeExclusive), KX_E_LOCK_REFUSED);
  EXPECT_EQ(own->LockMode(), c.heldAfter);
  ComPtr<IErrorInfo> record;
  BString text;
  if (GetErrorInfo(0, &record) == S_OK && record) record->GetDescription(&text);
  EXPECT_EQ(std::wstring(text.View()).find(L"holds no lock") != std::wstring::npos, c.saysNoLock)
      << WideToUtf8(text.View());
  EXPECT_EQ(kalvex.As<IDatasetLockMode>()->SetLockMode(kGisLockModeShared), S_OK);
  EXPECT_EQ(own->LockMode(), kGisLockModeShared);
  kalvex.Reset();
  EXPECT_EQ(g_lockScript.journal, c.journal);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedShapefileMode,
    ::testing::Values(
        RefusedModeCase{"TheOldLockComesBack",
                        {1},
                        kGisLockModeShared,
                        false,
                        {"acquire shared", "release shared", "refused exclusive", "acquire shared", "release shared"}},
        RefusedModeCase{"TheOldLockIsRefusedToo",
                        {1, 2},
                        -1,
                        true,
                        {"acquire shared", "release shared", "refused exclusive", "refused shared", "acquire shared",
                         "release shared"}}),
    [](const ::testing::TestParamInfo<RefusedModeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kalvex::testing
