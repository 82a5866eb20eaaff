// Copying a network's elements and values into another network, and renaming a network of a
// spatial database, open or not.
#include "platform/network/network_copy.h"
#include "tests/platform/network/network_fixture.h"

namespace kxtest {
namespace {

ComPtr<ILogicalNetwork> Create(Workspace& ws, const std::wstring& name) {
  ComPtr<ILogicalNetwork> net;
  EXPECT_EQ(ws.Networks()->CreateLogicalNetwork(Bstr(name), 1, Bstr(L"NETWORK_DEFAULTS"), -1, -1, 0, -1, net.AddressOf()),
            S_OK);
  return net;
}

ComPtr<ILogicalNetwork> Open(Workspace& ws, const std::wstring& name, HRESULT expected = S_OK) {
  ComPtr<ILogicalNetwork> net;
  EXPECT_EQ(ws.Networks()->OpenLogicalNetwork(Bstr(name), 1, net.AddressOf()), expected);
  return net;
}

// The dump without its name and revision lines: what two networks of other names share.
std::string Contents(ILogicalNetwork* net) {
  const std::string dump = Dump(net);
  size_t at = dump.find('\n');
  at = dump.find('\n', at + 1);
  return dump.substr(at + 1);
}

void AddSchema(ILogicalNetwork* net, std::initializer_list<std::tuple<const wchar_t*, LONG, LONG>> attributes) {
  auto session = QueryAs<ILogicalNetworkEditSession>(net);
  ASSERT_EQ(session->StartSchemaChange(), S_OK);
  for (auto [name, type, mask] : attributes) AddAttribute(net, name, type, mask);
  ASSERT_EQ(session->EndSchemaChange(), S_OK);
}

// Between the kinds, both ways: the copy has every element with its ids and EID, the turn, and
// the values, read back after a reopen; a column the source lacks stays empty.
TEST(NetworkCopy, ElementsTurnsAndValuesReachTheCopyAndSurviveAReopen) {
  for (auto [from, to] : {std::pair{Kind::Database, Kind::Folder}, std::pair{Kind::Folder, Kind::Database}}) {
    SCOPED_TRACE(from == Kind::Database ? "database to folder" : "folder to database");
    Workspace source(from), target(to);
    std::string expected;
    {
      auto original = Create(source, L"Streets");
      LONG cost = 0, closed = 0;
      FillSample(original.Get(), &cost, &closed);
      auto copy = Create(target, L"Copy");
      AddSchema(copy.Get(), {{L"Cost", kDouble, kMaskJunction | kMaskEdge | kMaskTurn}, {L"Closed", kBoolean, kMaskEdge}});
      ASSERT_EQ(CopyNetworkContents(original.Get(), copy.Get()), S_OK);
      expected = Contents(original.Get());
      EXPECT_EQ(Contents(copy.Get()), expected);
      ASSERT_NE(expected.find("at 2 1+ 2+"), std::string::npos) << expected;
    }
    target.Reopen();
    auto copy = Open(target, L"Copy");
    ASSERT_TRUE(copy);
    EXPECT_EQ(Contents(copy.Get()), expected);

    // Matched by name: a column only the target has is left without values.
    auto other = Create(target, L"Other");
    AddSchema(other.Get(), {{L"Extra", kLong, kMaskEdge}, {L"Closed", kBoolean, kMaskEdge}});
    ASSERT_EQ(CopyNetworkContents(Open(source, L"Streets").Get(), other.Get()), S_OK);
    const std::string dump = Dump(other.Get());
    EXPECT_EQ(dump.find("v1=i4"), std::string::npos) << dump;
    EXPECT_NE(dump.find("v2=bool:-1"), std::string::npos) << dump;
  }
}

// Only into an empty network; one that holds elements is left as it was.
TEST(NetworkCopy, ATargetWithElementsIsRefused) {
  Workspace ws(Kind::Database);
  auto original = Create(ws, L"Streets");
  LONG cost = 0, closed = 0;
  FillSample(original.Get(), &cost, &closed);
  auto copy = Create(ws, L"Copy");
  AddJ(copy.Get(), 1, 5);
  const std::string before = Dump(copy.Get());
  EXPECT_EQ(CopyNetworkContents(original.Get(), copy.Get()), E_INVALIDARG);
  EXPECT_EQ(Dump(copy.Get()), before);
  EXPECT_EQ(CopyNetworkContents(nullptr, copy.Get()), E_POINTER);
}

HRESULT Rename(Workspace& ws, const std::wstring& from, const std::wstring& to) {
  auto rename = QueryAs<IWorkspaceNetworksRename>(ws.Networks());
  return rename ? rename->RenameLogicalNetwork(Bstr(from), Bstr(to)) : E_NOINTERFACE;
}

// The open object takes the new name and stays the one object of the network; the old name is
// free; a workspace opened afterwards finds it by the new name only.
TEST(NetworkRename, TheOpenNetworkFollowsTheNewName) {
  Workspace ws(Kind::Database);
  std::string contents;
  {
    auto net = Create(ws, L"Streets");
    LONG cost = 0, closed = 0;
    FillSample(net.Get(), &cost, &closed);
    contents = Contents(net.Get());
    ASSERT_EQ(Rename(ws, L"Streets", L"Roads"), S_OK);
    EXPECT_EQ(TakeBstr([&] {
                BSTR name = nullptr;
                QueryAs<ILogicalNetworkHandle>(net.Get())->get_Name(&name);
                return name;
              }()),
              L"Roads");
    EXPECT_EQ(Open(ws, L"Roads").Get(), net.Get());
    Open(ws, L"Streets", LN_E_NOT_FOUND);
    EXPECT_TRUE(Create(ws, L"Streets"));
  }
  ws.Reopen();
  auto roads = Open(ws, L"Roads");
  ASSERT_TRUE(roads);
  EXPECT_EQ(Contents(roads.Get()), contents);
  EXPECT_EQ(ws.CountRows("SELECT COUNT(*) FROM \"N_1_Desc\" WHERE Key = 'Name' AND Value = 'Roads'"), 1);
}

TEST(NetworkRename, RulesOfTheNewName) {
  Workspace ws(Kind::Database);
  auto streets = Create(ws, L"Streets");
  auto roads = Create(ws, L"Roads");
  const std::tuple<const char*, const wchar_t*, const wchar_t*, HRESULT> cases[] = {
      {"a name another network has", L"Streets", L"roads", LN_E_EXISTS},
      {"no network of the name", L"Paths", L"Lanes", LN_E_NOT_FOUND},
      {"an empty name", L"Streets", L"", E_INVALIDARG},
      {"its own name in other case", L"Streets", L"STREETS", S_OK},
  };
  for (auto [what, from, to, expected] : cases) {
    SCOPED_TRACE(what);
    EXPECT_EQ(Rename(ws, from, to), expected);
  }
  EXPECT_EQ(ws.CountRows("SELECT COUNT(*) FROM \"KX_Networks\" WHERE Name = 'STREETS'"), 1);

  Workspace folder(Kind::Folder);
  auto beside = Create(folder, L"Streets");
  EXPECT_EQ(Rename(folder, L"Streets", L"Roads"), E_NOTIMPL);
}

// An open object whose network was dropped behind it is passed over: the network stored under the
// name now is the one renamed.
TEST(NetworkRename, AStaleOpenObjectIsPassedOver) {
  Workspace ws(Kind::Database);
  auto stale = Create(ws, L"Streets");
  const auto db = SqliteStoreDatabase(ws.Db(), false);
  ASSERT_EQ(NetworkStore(db.get(), 1).Drop(), S_OK);
  Network model(L"Streets", true, L"");
  int32_t id = -1;
  ASSERT_EQ(NetworkStore::CreateNew(db.get(), model, &id), S_OK);
  ASSERT_EQ(Rename(ws, L"Streets", L"Roads"), S_OK);
  auto roads = Open(ws, L"Roads");
  ASSERT_TRUE(roads);
  EXPECT_NE(roads.Get(), stale.Get());
  EXPECT_EQ(ws.CountRows("SELECT COUNT(*) FROM \"KX_Networks\" WHERE Name = 'Roads'"), 1);
}

// Taken back by the database's transaction, a rename is undone by renaming again from the new
// name, which the database no longer knows: the object is found by the name it was given.
TEST(NetworkRename, AfterARolledBackRenameTheOldNameIsGivenBack) {
  Workspace ws(Kind::Database);
  auto net = Create(ws, L"Streets");
  ASSERT_EQ(sqlite3_exec(ws.Db(), "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(Rename(ws, L"Streets", L"Roads"), S_OK);
  ASSERT_EQ(sqlite3_exec(ws.Db(), "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(Rename(ws, L"Roads", L"Streets"), S_OK);
  EXPECT_EQ(Open(ws, L"Streets").Get(), net.Get());
  AddJ(net.Get(), 1, 5);
  net = nullptr;  // what it holds is written as it goes, before the database closes
  ws.Reopen();
  auto again = Open(ws, L"Streets");
  ASSERT_TRUE(again);
  LONG junctions = 0;
  again->get_JunctionCount(&junctions);
  EXPECT_EQ(junctions, 1);
}

}  // namespace
}  // namespace kxtest
