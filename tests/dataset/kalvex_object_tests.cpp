// The Kalvex as an object: the faces it answers, its count before and after it has an owner, the
// progress sinks, the lock that keeps a second writer out, and what a failed initialisation leaves.
#include <gtest/gtest.h>

#include "tests/dataset/kalvex_fixture.h"

namespace kalvex::testing {
namespace {

TEST(KalvexObject, AnswersItsFacesInOneIdentity) {
  // The object has not been initialised, so the faces asked for below are answered without any
  // dataset behind it.
  HeldKalvex kalvex = KalvexWorld::NewKalvex();
  ComPtr<IUnknown> unknown, build, attributes, container, query2;
  ASSERT_EQ(kalvex->QueryInterface(IID_IUnknown, unknown.VoidAddress()), S_OK);
  ASSERT_EQ(kalvex->QueryInterface(IID_IKalvexBuild, build.VoidAddress()), S_OK);
  // COM requires one IUnknown pointer per object; this check asks for more, namely that the build
  // face has that same address.
  EXPECT_EQ(unknown.Get(), build.Get());
  ASSERT_EQ(kalvex->QueryInterface(IID_IKalvexAttributes, attributes.VoidAddress()), S_OK);
  // Both pointers are compared as void* because their types differ: the attributes face must begin
  // at the address of the IKalvex pointer.
  EXPECT_EQ(static_cast<void*>(attributes.Get()), static_cast<void*>(kalvex.Get()));
  EXPECT_EQ(kalvex->QueryInterface(iid_of<IConnectionPointContainer>(), container.VoidAddress()), S_OK);
  for (REFIID asked : {IID_IKalvexStatus2, IID_IKalvexStatus3, IID_ISchemaEvents, IID_IKalvexDataElementSource2,
                       iid_of<IDatasetLockMode>(), iid_of<IGeoDataset>(), IID_IAggregationOwner}) {
    ComPtr<IUnknown> face;
    EXPECT_EQ(kalvex->QueryInterface(asked, face.VoidAddress()), S_OK);
  }
  // A start value other than null, so that the last check proves the refused query wrote null, as
  // COM demands.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(kalvex->QueryInterface(IID_IDatasetContainerItems, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
}

// Its own count until an owner is set; then every AddRef and Release reaches the owner.
TEST(KalvexObject, CountsOnItsOwnUntilItHasAnOwner) {
  HeldKalvex kalvex = KalvexWorld::NewKalvex();
  // The holder has the one reference, so AddRef gives 1 + 1 = 2 and Release goes back to 1.
  EXPECT_EQ(kalvex->AddRef(), 2u);
  EXPECT_EQ(kalvex->Release(), 1u);
  auto owner = kalvex.As<IAggregationOwner>();
  ComPtr<IUnknown> outer;
  ASSERT_EQ(owner->get_OuterUnknown(&outer), S_OK);
  EXPECT_FALSE(outer);
  EXPECT_EQ(owner->get_OuterUnknown(nullptr), E_POINTER);
  // This face was counted on the object itself. Kept until an owner is set, its release would be
  // charged to the owner instead.
  owner = nullptr;

  ComPtr<IArray> host = Make<IArray>(CLSID_Array);  // any counted object serves as the owner
  IAggregationOwner* raw = nullptr;
  kalvex->QueryInterface(IID_IAggregationOwner, reinterpret_cast<void**>(&raw));
  // Releasing at once leaves raw uncounted, which works because kalvex keeps the object alive. A
  // counted pointer would take its reference before the owner is set and give it back afterwards,
  // on another count.
  raw->Release();
  raw->put_OuterUnknown(host.Get());
  // AddRef returns the new count, so one less is the count before it. It is read after
  // put_OuterUnknown, so that whatever the Kalvex did to the count of host is already included.
  const ULONG hostCount = host->AddRef() - 1;
  host->Release();
  EXPECT_EQ(kalvex->AddRef(), hostCount + 1);
  EXPECT_EQ(kalvex->Release(), hostCount);
  // The owner has to be taken off before the test ends. host is declared after kalvex and is
  // therefore let go first, and the final release of kalvex must reach its own count.
  raw->put_OuterUnknown(nullptr);
}

// A sink with fixed answers: it notes the steps it receives, or throws from Progress, and answers
// the cancel question as it was told at construction.
class EventSink final : public ComObject<IKalvexEventSink> {
 public:
  EventSink(IUnknown* outer, bool cancel, bool throws) : ComObject(outer), cancel_(cancel), throws_(throws) {}
  HRESULT Progress(LONG step, BSTR) override {
    // The throw comes before the step is noted, so the list of a throwing sink stays empty and the
    // test passes over it when comparing.
    if (throws_) throw std::runtime_error("sink");
    steps.push_back(step);
    return S_OK;
  }
  HRESULT QueryCancel(VARIANT_BOOL* cancel) override {
    *cancel = cancel_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  std::vector<LONG> steps;

 private:
  bool cancel_, throws_;
};

// One set of connected sinks and the result of FireProgress. An expected E_ABORT also means that
// QueryCancel must answer true.
struct SinkCase {
  const char* name;
  std::vector<std::pair<bool, bool>> sinks;  // (asks to cancel, throws), in connection order
  HRESULT expected;
};

class KalvexSinks : public ::testing::TestWithParam<SinkCase> {};

// LastSinkGoesOn and LastSinkCancels have the same kinds of sink in opposite order. Cancel
// followed by go on gives S_OK, go on followed by cancel gives E_ABORT, so a single wish to cancel
// is not enough.
INSTANTIATE_TEST_SUITE_P(
    Orders, KalvexSinks,
    ::testing::Values(SinkCase{"NoSink", {}, S_OK}, SinkCase{"LastSinkGoesOn", {{true, false}, {false, false}}, S_OK},
                      SinkCase{"LastSinkCancels", {{false, false}, {true, false}}, E_ABORT},
                      SinkCase{"ThrowingSinkIsPassedOver", {{false, true}, {false, false}}, S_OK}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(KalvexSinks, TheLastSinkDecidesWhetherToCancel) {
  KalvexWorld world(Store::Shapefiles);
  NetworkDefinition made = MakeNetworkDefinition(world.reference());
  HeldKalvex kalvex = world.Initialized(made.definition.Get());
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(kalvex.As<IConnectionPointContainer>()->FindConnectionPoint(IID_IKalvexEventSink, &point), S_OK);
  std::vector<ComPtr<IKalvexEventSink>> sinks;
  for (const auto& [cancel, throws] : GetParam().sinks) {
    ComPtr<IKalvexEventSink> sink;
    CreateObject<EventSink>(&sink, cancel, throws);
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(sink.Get(), &cookie), S_OK);
    // The test keeps its own reference, since it reads the noted steps after the calls.
    sinks.push_back(sink);
  }
  auto events = kalvex.As<IKalvexEvents>();
  EXPECT_EQ(events->FireProgress(3, BString(L"")), GetParam().expected);
  VARIANT_BOOL cancel = VARIANT_FALSE;
  ASSERT_EQ(events->QueryCancel(&cancel), S_OK);
  EXPECT_EQ(cancel != VARIANT_FALSE, GetParam().expected == E_ABORT);
  for (size_t i = 0; i < sinks.size(); ++i) {
    if (GetParam().sinks[i].second) continue;
    const auto& steps = static_cast<EventSink*>(sinks[i].Get())->steps;
    // After E_ABORT the list is empty even for the first sink, which did not ask to cancel: the
    // question is settled before a step is handed out. After S_OK the sink that wanted to cancel
    // has received step 3 too.
    EXPECT_EQ(steps, GetParam().expected == S_OK ? std::vector<LONG>{3} : std::vector<LONG>{});
  }
}

// Beside shapefiles the ".kx" folder is locked: shared while open, exclusive for a writer.
TEST(KalvexLock, SecondWriterIsRefused) {
  KalvexWorld world(Store::Shapefiles);
  NetworkDefinition made = MakeNetworkDefinition(world.reference());
  { HeldKalvex created = world.Initialized(made.definition.Get()); }
  HeldKalvex first = world.Opened();
  HeldKalvex second = world.Opened();
  auto firstLock = first.As<IDatasetLockMode>();
  auto secondLock = second.As<IDatasetLockMode>();
  // Both objects are open and share the lock, so neither can have it alone. The refusal must leave
  // first able to ask for shared mode again.
  EXPECT_EQ(firstLock->SetLockMode(kGisLockModeExclusive), KX_E_LOCK_REFUSED);
  EXPECT_EQ(firstLock->SetLockMode(kGisLockModeShared), S_OK);
  // The lock face holds a reference to the second Kalvex. Without dropping it, Reset would not end
  // that object or its share of the lock.
  secondLock = nullptr;
  second.Reset();
  ASSERT_EQ(firstLock->SetLockMode(kGisLockModeExclusive), S_OK);
  // Opening still works while first has the exclusive lock; what is refused to the third is
  // becoming a writer as well.
  HeldKalvex third = world.Opened();
  EXPECT_EQ(third.As<IDatasetLockMode>()->SetLockMode(kGisLockModeExclusive), KX_E_LOCK_REFUSED);
  ASSERT_EQ(firstLock->SetLockMode(kGisLockModeShared), S_OK);
  EXPECT_EQ(third.As<IDatasetLockMode>()->SetLockMode(kGisLockModeShared), S_OK);
}

// A failed initialisation takes back the logical network and the junction class it made, so the
// dataset can be initialised again under the same name.
TEST(KalvexInitialize, FailureLeavesNothingBehind) {
  for (Store store : {Store::Database, Store::Shapefiles}) {
    SCOPED_TRACE(StoreName(store));
    ServeRecordingEvaluator();
    KalvexWorld world(store);
    NetworkDefinition made = MakeNetworkDefinition(world.reference());
    // This evaluator is the part that fails: with failInitialize set, it makes Initialize end with
    // KX_E_EVALUATOR_NOT_INITIALIZED.
    ASSERT_EQ(made.speed->put_Evaluator(made.stops.Get(), ulvoNEDNone, NewRecordingEvaluator().Get()), S_OK);
    Recording().failInitialize = true;
    {
      HeldKalvex kalvex = KalvexWorld::NewKalvex();
      EXPECT_EQ(world.Initialize(kalvex, made.definition.Get()), KX_E_EVALUATOR_NOT_INITIALIZED);
      // A failed initialisation must not leave an owner set, or the release at the end of this
      // block would go to that owner.
      ComPtr<IUnknown> outer;
      kalvex.As<IAggregationOwner>()->get_OuterUnknown(&outer);
      EXPECT_FALSE(outer);
    }
    Recording().failInitialize = false;
    // Starts as true, so that a false answer must have been written by the call.
    VARIANT_BOOL exists = VARIANT_TRUE;
    ComPtr<IWorkspaceLogicalNetworks> networks = QueryAs<IWorkspaceLogicalNetworks>(world.workspace());
    ASSERT_EQ(networks->get_LogicalNetworkExists(BString(L"Net"), &exists), S_OK);
    EXPECT_FALSE(exists);
    EXPECT_FALSE(world.OpenClass(L"Net_Junctions"));
    // A new definition is needed, because the speed attribute in the first one still carries the
    // recording evaluator.
    NetworkDefinition again = MakeNetworkDefinition(world.reference());
    HeldKalvex kalvex = world.Initialized(again.definition.Get());
    EXPECT_TRUE(kalvex);
  }
}

// The logical network is made with the keyword exactly as the caller gave it.
TEST(KalvexInitialize, NetworkTakesTheKeywordAsGiven) {
  for (const wchar_t* keyword : {L"", L"network_defaults", L"Custom"}) {
    SCOPED_TRACE(WideToUtf8(keyword));
    KalvexWorld world(Store::Database);
    NetworkDefinition made = MakeNetworkDefinition(world.reference());
    HeldKalvex kalvex = KalvexWorld::NewKalvex();
    ASSERT_EQ(world.Initialize(kalvex, made.definition.Get(), L"Net", keyword), S_OK);
    ComPtr<ILogicalNetworkHandle> network;
    ASSERT_EQ(kalvex.As<IKalvexLogicalNetwork>()->get_LogicalNetwork(&network), S_OK);
    BString stored;
    // The keyword is read back from the logical network itself, so a default put in on the way
    // would show up as a difference.
    network->get_ConfigurationKeyword(&stored);
    EXPECT_EQ(std::wstring(stored.View()), keyword);
  }
}

}  // namespace
}  // namespace kalvex::testing
