/*
 * Exercises a connection point from both ends: sinks are advised, listed and unadvised, and the
 * point is reached through its container. The fixture builds an EventSource and looks up its one
 * point; the tests then drive that point directly. Each Sink counts itself in g_liveSinks, so a
 * test can see when the point really drops its reference rather than trust the return code. The
 * count must be back at zero once point and container are released, which TearDown checks after
 * each fixture test.
 */
#include <gtest/gtest.h>

#include <vector>

#include "framework/connection_points.h"

namespace kalvex {
namespace {

// The outgoing interface of EventSource: Advise accepts a sink just when the sink answers this
// one.
KX_INTERFACE(ITestEvents, "D3C2B100-0000-4000-8000-000000000001") : IUnknown {
  virtual HRESULT Progress(LONG step) = 0;
};
KX_INTERFACE(IOtherEvents, "D3C2B100-0000-4000-8000-000000000002") : IUnknown {
  virtual HRESULT Other() = 0;
};
KX_INTERFACE(ITestDataset, "D3C2B100-0000-4000-8000-000000000003") : IUnknown {
  virtual int Id() = 0;
};

// Sinks alive now. Sink's constructor and destructor keep it, and the fixture resets it so that
// one failed test cannot upset the next.
int g_liveSinks = 0;

class Sink final : public ComObject<ITestEvents> {
 public:
  explicit Sink(IUnknown* outer) : ComObject(outer) { ++g_liveSinks; }
  ~Sink() override { --g_liveSinks; }
  HRESULT Progress(LONG) override { return S_OK; }
};

// A valid object with the wrong interface, so that a refusal by Advise can come only from the
// interface check and not from a null or broken pointer.
class NotASink final : public ComObject<IOtherEvents> {
 public:
  explicit NotASink(IUnknown* outer) : ComObject(outer) {}
  HRESULT Other() override { return S_OK; }
};

// A dataset-like object with one outgoing event interface.
class EventSource final : public ConnectionPointContainer<ITestDataset> {
 public:
  // The point is added during construction, so FindConnectionPoint can succeed as soon as
  // CreateObject returns.
  explicit EventSource(IUnknown* outer) : ConnectionPointContainer(outer) { AddConnectionPoint(iid_of<ITestEvents>()); }
  int Id() override { return 19; }
};

class ConnectionPoints : public ::testing::Test {
 protected:
  void SetUp() override {
    g_liveSinks = 0;
    ASSERT_EQ(CreateObject<EventSource>(&container), S_OK);
    ASSERT_EQ(container->FindConnectionPoint(iid_of<ITestEvents>(), &point), S_OK);
  }
  void TearDown() override {
    // Both references must go before the count is read: the point holds the sinks, and the
    // container holds the point.
    point = nullptr;
    container = nullptr;
    EXPECT_EQ(g_liveSinks, 0);
  }
  // Advises a new sink that only the point holds afterwards.
  DWORD AdviseNewSink() {
    ComPtr<ITestEvents> sink;
    CreateObject<Sink>(&sink);
    DWORD cookie = 0;
    // When this returns, the local ComPtr lets go of the sink, so from then on g_liveSinks follows
    // the point's own reference.
    EXPECT_EQ(point->Advise(sink.Get(), &cookie), S_OK);
    return cookie;
  }
  std::vector<DWORD> Enumerate(IEnumConnections* e) {
    std::vector<DWORD> cookies;
    CONNECTDATA data;
    // A null count pointer is allowed here because just one item is asked for. The loop leaves the
    // enumerator at its end, so a second listing needs a Reset or a new enumerator.
    while (e->Next(1, &data, nullptr) == S_OK) {
      cookies.push_back(data.dwCookie);
      // Next hands out a counted pointer. Without this Release the sink would outlive its record
      // and the live counts would be wrong.
      data.pUnk->Release();
    }
    return cookies;
  }

  ComPtr<IConnectionPointContainer> container;
  ComPtr<IConnectionPoint> point;
};

TEST_F(ConnectionPoints, CookiesStartAtOneHundredAndAreNeverReused) {
  EXPECT_EQ(AdviseNewSink(), 100u);
  EXPECT_EQ(AdviseNewSink(), 101u);
  // Frees 100 while 101 stays. The next cookie is still 102, so a client with a stale cookie
  // cannot cut off a newer sink.
  EXPECT_EQ(point->Unadvise(100), S_OK);
  EXPECT_EQ(AdviseNewSink(), 102u);
  EXPECT_EQ(g_liveSinks, 2);
}

TEST_F(ConnectionPoints, AdviseRefusesASinkWithoutTheOutgoingInterface) {
  ComPtr<IOtherEvents> wrong;
  CreateObject<NotASink>(&wrong);
  // Starts at a nonzero value to show that the failing Advise clears the out value.
  DWORD cookie = 7;
  EXPECT_EQ(point->Advise(wrong.Get(), &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(AdviseNewSink(), 100u);  // a refused Advise uses no cookie
}

TEST_F(ConnectionPoints, UnadviseCodes) {
  EXPECT_EQ(point->Unadvise(100), CONNECT_E_NOCONNECTION);  // no records at all
  const DWORD cookie = AdviseNewSink();
  // Zero is rejected as an argument, while a cookie that is merely unknown gives
  // CONNECT_E_NOCONNECTION.
  EXPECT_EQ(point->Unadvise(0), E_INVALIDARG);
  EXPECT_EQ(point->Unadvise(cookie + 1), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  EXPECT_EQ(g_liveSinks, 0);  // released at once: no enumerator alive
  EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
}

// While an enumerator lives, Unadvise only marks a record, and the marked records are swept when
// the last enumerator goes. With a, b and c advised and a and b marked, three sinks stay alive but
// a listing gives just c; after the sweep one sink is left.
TEST_F(ConnectionPoints, UnadviseWhileEnumeratingDefersRemovalToTheLastEnumerator) {
  const DWORD a = AdviseNewSink(), b = AdviseNewSink(), c = AdviseNewSink();
  ComPtr<IEnumConnections> e;
  ASSERT_EQ(point->EnumConnections(&e), S_OK);
  ComPtr<IEnumConnections> clone;
  // The clone counts as an enumerator of its own, so releasing e alone must not start the sweep.
  ASSERT_EQ(e->Clone(&clone), S_OK);

  // Two neighbouring records marked: the sweep must not skip the second.
  EXPECT_EQ(point->Unadvise(a), S_OK);
  EXPECT_EQ(point->Unadvise(b), S_OK);
  EXPECT_EQ(point->Unadvise(b), S_OK);  // still there, only marked
  EXPECT_EQ(g_liveSinks, 3);
  EXPECT_EQ(Enumerate(e.Get()), std::vector<DWORD>{c});

  e = nullptr;
  EXPECT_EQ(g_liveSinks, 3);  // the clone is alive
  clone = nullptr;
  EXPECT_EQ(g_liveSinks, 1);
  // The same call gave S_OK for a marked record; after the sweep the record is gone and the code
  // changes.
  EXPECT_EQ(point->Unadvise(a), CONNECT_E_NOCONNECTION);
  ASSERT_EQ(point->EnumConnections(&e), S_OK);
  EXPECT_EQ(Enumerate(e.Get()), std::vector<DWORD>{c});
}

// A marked record still counts as existing when an enumerator is requested, so the request
// succeeds and the listing is empty. Without first, Unadvise would remove the record at once and
// the second request would fail with OLE_E_NOCONNECTION.
TEST_F(ConnectionPoints, EnumeratorOverOnlyPendingRecordsIsEmpty) {
  const DWORD a = AdviseNewSink();
  ComPtr<IEnumConnections> first, second;
  ASSERT_EQ(point->EnumConnections(&first), S_OK);
  point->Unadvise(a);
  ASSERT_EQ(point->EnumConnections(&second), S_OK);  // the record still exists
  CONNECTDATA data{};
  ULONG fetched = 5;
  EXPECT_EQ(second->Next(1, &data, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
}

// With no records at all, asking for an enumerator is an error and not an empty list. The later
// steps share one cursor, so their order matters.
TEST_F(ConnectionPoints, EnumConnectionsNextSkipAndPointerRules) {
  CONNECTDATA data[4] = {};
  ComPtr<IEnumConnections> e;
  EXPECT_EQ(point->EnumConnections(&e), OLE_E_NOCONNECTION);
  EXPECT_EQ(e, nullptr);

  for (int i = 0; i < 3; ++i) AdviseNewSink();
  ASSERT_EQ(point->EnumConnections(&e), S_OK);
  ULONG fetched = 0;
  // The count pointer may be null only for a request of one item. Neither this failure nor the
  // next one moves the cursor, as the cookies read below show.
  EXPECT_EQ(e->Next(2, data, nullptr), E_POINTER);
  EXPECT_EQ(e->Next(1, nullptr, &fetched), E_POINTER);
  EXPECT_EQ(e->Next(0, data, &fetched), S_OK);
  EXPECT_EQ(e->Skip(1), S_OK);
  // One of three items was skipped, so a request for four yields the remaining two, 101 and 102,
  // and S_FALSE.
  EXPECT_EQ(e->Next(4, data, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(data[0].dwCookie, 101u);
  EXPECT_EQ(data[1].dwCookie, 102u);
  for (ULONG i = 0; i < fetched; ++i) {
    EXPECT_TRUE(QueryAs<ITestEvents>(data[i].pUnk));
    data[i].pUnk->Release();
  }
  e->Reset();
  // Skipping past the end gives S_FALSE and leaves the cursor at the end, so the following Next
  // finds nothing.
  EXPECT_EQ(e->Skip(4), S_FALSE);
  EXPECT_EQ(e->Next(1, data, &fetched), S_FALSE);
  EXPECT_EQ(e->Clone(nullptr), E_POINTER);
}

TEST_F(ConnectionPoints, ContainerFindsItsPointByOutgoingInterfaceOnly) {
  IID outgoing = GUID_NULL;
  EXPECT_EQ(point->GetConnectionInterface(&outgoing), S_OK);
  EXPECT_EQ(outgoing, iid_of<ITestEvents>());
  ComPtr<IConnectionPoint> other = point;
  // The lookup compares the outgoing interface, so an unlisted one gives E_NOINTERFACE and a null
  // out.
  EXPECT_EQ(container->FindConnectionPoint(iid_of<IOtherEvents>(), &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);

  ComPtr<IConnectionPointContainer> back;
  ASSERT_EQ(point->GetConnectionPointContainer(&back), S_OK);
  // COM identity is compared, not the raw pointer, and the container's other interface must be
  // reachable from it too.
  EXPECT_TRUE(SameObject(back.Get(), container.Get()));
  EXPECT_TRUE(QueryAs<ITestDataset>(back.Get()));
}

TEST_F(ConnectionPoints, EnumConnectionPointsListsThePointsAndKeepsTheContainer) {
  ComPtr<IEnumConnectionPoints> e;
  ASSERT_EQ(container->EnumConnectionPoints(&e), S_OK);
  container = nullptr;  // the enumerator holds the container
  IConnectionPoint* out[2] = {};
  ULONG fetched = 0;
  EXPECT_EQ(e->Next(2, out, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(out[0], point.Get());
  out[0]->Release();
  ComPtr<IConnectionPointContainer> back;
  // This succeeds only because e still keeps the container alive; e must not be released earlier.
  EXPECT_EQ(point->GetConnectionPointContainer(&back), S_OK);
}

class NoPoints final : public ConnectionPointContainer<> {
 public:
  explicit NoPoints(IUnknown* outer) : ConnectionPointContainer(outer) {}
};

TEST(ConnectionPointContainerEmpty, EnumConnectionPointsFailsWithNoConnection) {
  ComPtr<IConnectionPointContainer> c;
  ASSERT_EQ(CreateObject<NoPoints>(&c), S_OK);
  ComPtr<IEnumConnectionPoints> e;
  // A container without points reports an error and gives no enumerator, the same rule as for a
  // point without connections.
  EXPECT_EQ(c->EnumConnectionPoints(&e), OLE_E_NOCONNECTION);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(c->EnumConnectionPoints(nullptr), E_POINTER);
}

// A point does not keep its container alive. Once the container is gone, asking for it gives
// E_UNEXPECTED, yet the point's own records still work.
TEST_F(ConnectionPoints, APointHeldAfterItsContainerIsGoneStaysSafe) {
  const DWORD cookie = AdviseNewSink();
  container = nullptr;
  ComPtr<IConnectionPointContainer> back;
  EXPECT_EQ(point->GetConnectionPointContainer(&back), E_UNEXPECTED);
  EXPECT_EQ(back, nullptr);
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  EXPECT_EQ(g_liveSinks, 0);
}

TEST_F(ConnectionPoints, DestroyingThePointReleasesEverySink) {
  AdviseNewSink();
  AdviseNewSink();
  EXPECT_EQ(g_liveSinks, 2);
  // No Unadvise was called, so the sinks can go only through the destruction of the point, which
  // needs both of these references released.
  point = nullptr;
  container = nullptr;
  EXPECT_EQ(g_liveSinks, 0);
}

}  // namespace
}  // namespace kalvex
