// The host's schema events on a feature dataset reach the opened Kalvexes of its cache, in cache
// order, until the first failure or the first true answer; unopened and deleted entries get none.
#include <gtest/gtest.h>

#include "tests/dataset/kalvex_face_stubs.h"
#include "tests/storage/featuredataset/feature_dataset_fixture.h"

namespace kalvex::testing {
namespace {

// A listed Kalvex that records the events it receives.
class EventKalvex final : public UnusedKalvexMembers<ComObject<IKalvex, IDataset, IDatasetSchemaRecords, ISchemaEvents2>> {
 public:
  // The log is borrowed, not owned: it must outlive each Kalvex that may still be sent an event. A
  // test's Kalvexes share one log, so the sequence of ids in it is the order in which they were
  // called.
  EventKalvex(IUnknown* outer, LONG id, std::vector<LONG>* log) : UnusedKalvexMembers(outer), id_(id), log_(log) {}

  // One value answers all three questions (being edited, has edits, in an edit operation), so a
  // test sets it once whichever question it asks.
  VARIANT_BOOL editing = VARIANT_FALSE;
  HRESULT failure = S_OK;

  HRESULT get_Name(BSTR* out) override { return (*out = SysAllocString(L"Events"), S_OK); }
  HRESULT get_Type(LONG* out) override { return (*out = kKalvexDatasetType, S_OK); }
  HRESULT get_Workspace(IWorkspace**) override { return E_NOTIMPL; }
  HRESULT Delete() override { return E_NOTIMPL; }
  HRESULT Rename(BSTR) override { return E_NOTIMPL; }
  HRESULT get_FullName(IUnknown**) override { return E_NOTIMPL; }
  HRESULT DeleteSystemRecords() override { return E_NOTIMPL; }
  HRESULT CheckNotDeleted() override { return S_OK; }
  // The Kalvex itself never reports being deleted, and MarkDeleted changes nothing here. If an
  // event passes it over, that comes from the state of its cache entry.
  HRESULT get_IsDeleted(VARIANT_BOOL* out) override { return (*out = VARIANT_FALSE, S_OK); }
  HRESULT RefreshRecord() override { return S_OK; }
  HRESULT get_DatasetID(LONG* out) override { return (*out = id_, S_OK); }
  HRESULT MarkDeleted() override { return S_OK; }

  HRESULT get_IsBeingEdited(VARIANT_BOOL* out) override { return Answer(out, editing); }
  HRESULT StartEdits(VARIANT_BOOL) override { return Heard(); }
  HRESULT StopEdits(VARIANT_BOOL) override { return Heard(); }
  HRESULT StartEditOperation() override { return Heard(); }
  HRESULT StopEditOperation() override { return Heard(); }
  HRESULT AbortEditOperation() override { return Heard(); }
  HRESULT UndoEditOperation() override { return Heard(); }
  HRESULT RedoEditOperation() override { return Heard(); }
  HRESULT BeginSchemaChange() override { return Heard(); }
  HRESULT EndSchemaChange() override { return Heard(); }
  HRESULT get_HasEdits(VARIANT_BOOL* out) override { return Answer(out, editing); }
  HRESULT OnReconciled() override { return Heard(); }
  HRESULT get_IsInEditOperation(VARIANT_BOOL* out) override { return Answer(out, editing); }
  HRESULT OnPosted() override { return Heard(); }

 private:
  // The id is logged before the failure is returned, so the Kalvex at which a walk stops is still
  // the last one in the log.
  HRESULT Heard() {
    log_->push_back(id_);
    return failure;
  }
  HRESULT Answer(VARIANT_BOOL* out, VARIANT_BOOL value) {
    log_->push_back(id_);
    *out = value;
    return failure;
  }
  LONG id_;
  std::vector<LONG>* log_;
};

// The world is declared first and therefore destroyed last, after the workspace and the faces
// taken from it.
class SchemaEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    workspace_ = world_.Open();
    container_ = FeatureDatasetWorld::ContainerOf(workspace_.Get(), L"Transport");
    events_ = container_.As<ISchemaEvents2>();
  }
  // The cached Kalvexes hold a pointer to log_, so the caches are released here, while the members
  // are still alive.
  void TearDown() override { ReleaseCaches(workspace_.Get()); }

  // Attach takes over the reference that new created, and the local pointer drops it on return.
  // The raw pointer handed back stays usable only because the container's cache keeps its own
  // reference.
  EventKalvex* Add(LONG id) {
    auto* kalvex = new EventKalvex(nullptr, id, &log_);
    ComPtr<IDataset> dataset = ComPtr<IDataset>::Attach(static_cast<IDataset*>(kalvex));
    EXPECT_EQ(container_->AddDataset(dataset.Get()), S_OK);
    return kalvex;
  }

  FeatureDatasetWorld world_{false};
  ComPtr<IWorkspace> workspace_;
  ComPtr<IDatasetContainer> container_;
  ComPtr<ISchemaEvents2> events_;
  std::vector<LONG> log_;
};

TEST_F(SchemaEvents, EveryOpenedKalvexHearsEachEventInCacheOrder) {
  Add(1);
  Add(2);
  Add(3);
  EXPECT_EQ(events_->StartEdits(VARIANT_TRUE), S_OK);
  EXPECT_EQ(events_->BeginSchemaChange(), S_OK);
  EXPECT_EQ(log_, (std::vector<LONG>{1, 2, 3, 1, 2, 3}));
  // The answer starts as true, so the false expected below must have been written by the call.
  VARIANT_BOOL answer = VARIANT_TRUE;
  log_.clear();
  EXPECT_EQ(events_->get_HasEdits(&answer), S_OK);
  EXPECT_EQ(answer, VARIANT_FALSE);
  EXPECT_EQ(log_, (std::vector<LONG>{1, 2, 3}));
  // Answer writes through its pointer unchecked, so a null one has to be refused before any Kalvex
  // is asked.
  EXPECT_EQ(events_->get_IsBeingEdited(nullptr), E_POINTER);
}

TEST_F(SchemaEvents, AQuestionStopsAtTheFirstTrueAndAnEventAtTheFirstFailure) {
  Add(1);
  Add(2)->editing = VARIANT_TRUE;
  Add(3)->failure = E_UNEXPECTED;
  Add(4);
  VARIANT_BOOL answer = VARIANT_FALSE;
  EXPECT_EQ(events_->get_IsInEditOperation(&answer), S_OK);
  EXPECT_EQ(answer, VARIANT_TRUE);
  // Kalvex 3 would have failed the question, but the true answer of 2 ends the walk before
  // reaching it.
  EXPECT_EQ(log_, (std::vector<LONG>{1, 2}));
  log_.clear();
  EXPECT_EQ(events_->AbortEditOperation(), E_UNEXPECTED);
  // The editing flag of 2 has no bearing on an event, so the walk goes on to 3, whose failure is
  // returned and keeps the event from 4.
  EXPECT_EQ(log_, (std::vector<LONG>{1, 2, 3}));
}

// Created Kalvexes are opened and answer the events; a deleted entry is passed over although its
// Kalvex is open (the workspace list does not know its id, which leaves the entry deleted).
TEST_F(SchemaEvents, OnlyOpenedLiveKalvexesOfTheCacheHearEvents) {
  ComPtr<IDataset> net, paths;
  ASSERT_EQ(container_->CreateDataset(world_.TransportNetwork().Get(), &net), S_OK);
  ASSERT_EQ(container_->CreateDataset(world_.PathNetwork().Get(), &paths), S_OK);
  auto* deleted = Add(-7);
  // If the event did reach this Kalvex, it would show twice: as E_UNEXPECTED from
  // StopEditOperation and as -7 in the log.
  deleted->failure = E_UNEXPECTED;
  auto items = container_.As<IDatasetContainerItems>();
  EXPECT_EQ(items->RemoveEntry(kKalvexDatasetType, -7), static_cast<HRESULT>(E_INVALIDARG));  // unknown to the workspace
  EXPECT_EQ(events_->StopEditOperation(), S_OK);
  EXPECT_TRUE(log_.empty());
  VARIANT_BOOL answer = VARIANT_TRUE;
  EXPECT_EQ(events_->get_HasEdits(&answer), S_OK);
  EXPECT_EQ(answer, VARIANT_FALSE);
  // The test's own references go before TearDown releases the caches.
  net = paths = nullptr;
}

}  // namespace
}  // namespace kalvex::testing
