// Networks kept in a spatial database and beside shapefiles: round trips through close and reopen,
// deletion without leftovers, the read-only open, and nothing half-written after a failure.
#include <algorithm>

#include "tests/platform/network/network_fixture.h"

namespace kxtest {
namespace {

// Fixture whose tests run once against a spatial database and once against a folder, chosen by
// GetParam(). A typical test creates and fills a network in an inner scope, so that its references
// are gone before the workspace reopens, then opens it by name and compares the two Dump texts.
// RawDb goes past the network's interfaces to the tables themselves.
class Persistence : public ::testing::TestWithParam<Kind> {
 protected:
  // Checks with EXPECT because gtest's ASSERT macros need a function that returns void. A failed
  // creation is therefore recorded while the test goes on, possibly with a null pointer.
  ComPtr<ILogicalNetwork> Create(const std::wstring& name, bool turns = true) {
    ComPtr<ILogicalNetwork> net;
    EXPECT_EQ(ws.Networks()->CreateLogicalNetwork(Bstr(name), 1, Bstr(L"NETWORK_DEFAULTS"), turns ? -1 : 0, -1, 0, -1,
                                                  net.AddressOf()),
              S_OK);
    return net;
  }
  // Mode 1 asks for writing and mode 0 for reading only. A test that wants a refusal passes the
  // code as expected and can ignore the returned pointer.
  ComPtr<ILogicalNetwork> Open(const std::wstring& name, LONG mode = 1, HRESULT expected = S_OK) {
    ComPtr<ILogicalNetwork> net;
    EXPECT_EQ(ws.Networks()->OpenLogicalNetwork(Bstr(name), mode, net.AddressOf()), expected);
    return net;
  }
  void Fill(ILogicalNetwork* net) { FillSample(net, &cost, &closed); }
  std::string FilePath(const std::wstring& name) {
    std::string kx, file;
    FolderNetworkPaths(ws.Folder(), name, &kx, &file);
    return file;
  }
  // A raw connection to the database that keeps the network's tables.
  sqlite3* RawDb(const std::wstring& name) {
    // The workspace's own connection is returned without being kept in raw_, so TearDown leaves it
    // to ws. A folder network gets a separate connection to its file, owned by the fixture; raw_
    // has room for one, so close it before asking again.
    if (GetParam() == Kind::Database) return ws.Db();
    sqlite3* db = nullptr;
    sqlite3_open(FilePath(name).c_str(), &db);
    raw_ = db;
    return db;
  }
  // Closes the folder connection even when an ASSERT ended the test early. It runs before ws is
  // destroyed, and a test that closes raw_ itself must set it to null, or the handle would be
  // closed twice.
  void TearDown() override {
    if (raw_) sqlite3_close(raw_);
  }

  Workspace ws{GetParam()};
  LONG cost = 0, closed = 0;
  sqlite3* raw_ = nullptr;
};

TEST_P(Persistence, AReopenedNetworkAnswersEveryQueryAsBefore) {
  std::string before;
  {
    auto net = Create(L"Streets");
    Fill(net.Get());
    before = Dump(net.Get());
  }
  ws.Reopen();
  auto net = Open(L"Streets");
  ASSERT_TRUE(net);
  EXPECT_EQ(Dump(net.Get()), before);
  // Equal dumps would prove little if both lacked the sample's content, so two fragments are
  // looked for as well, one of them a boolean value read back as -1.
  EXPECT_NE(before.find("v2=bool:-1"), std::string::npos) << before;
  EXPECT_NE(before.find("at 2 1+ 2+"), std::string::npos) << before;
}

TEST_P(Persistence, OpeningTwiceGivesTheSameNetworkAndMissingNamesAreReported) {
  auto net = Create(L"Streets");
  auto again = Open(L"Streets");
  EXPECT_TRUE(SameObject(net.Get(), again.Get()));
  // A second face of the same workspace finds the same object too.
  ComPtr<IWorkspaceLogicalNetworks> other;
  // The database case shares the connection, the folder case adds a trailing slash to the path.
  // Both must still lead to the object already open, so its identity can't hang on the spelling of
  // the folder.
  if (GetParam() == Kind::Database)
    ASSERT_EQ(CreateDatabaseNetworks(ws.Db(), nullptr, other.AddressOf()), S_OK);
  else
    ASSERT_EQ(CreateFolderNetworks(ws.Folder() + "/", nullptr, other.AddressOf()), S_OK);
  ComPtr<ILogicalNetwork> third;
  // Upper case and mode 0 change nothing: names match without regard to case, and the live object
  // is handed out even when less access is asked for.
  ASSERT_EQ(other->OpenLogicalNetwork(Bstr(L"STREETS"), 0, third.AddressOf()), S_OK);
  EXPECT_TRUE(SameObject(net.Get(), third.Get()));
  // Opened for reading first, for writing later: the same object becomes writable.
  net.Reset();
  again.Reset();
  third.Reset();
  ComPtr<ILogicalNetwork> reader = Open(L"Streets", 0);
  EXPECT_EQ(QueryAs<ILogicalNetworkEditSession>(reader.Get())->BeginEdit(), LN_E_READ_ONLY);
  ComPtr<ILogicalNetwork> writer = Open(L"Streets", 1);
  EXPECT_TRUE(SameObject(reader.Get(), writer.Get()));
  auto session = QueryAs<ILogicalNetworkEditSession>(writer.Get());
  ASSERT_EQ(session->BeginEdit(), S_OK);
  AddJ(writer.Get(), 1, 1);
  EXPECT_EQ(session->EndEdit(), S_OK);
  Open(L"Nothing", 1, LN_E_NOT_FOUND);
  ComPtr<ILogicalNetwork> twice;
  EXPECT_EQ(ws.Networks()->CreateLogicalNetwork(Bstr(L"streets"), 1, Bstr(L""), -1, -1, 0, -1, twice.AddressOf()),
            LN_E_EXISTS);
  VARIANT_BOOL exists = 0;
  ASSERT_EQ(ws.Networks()->get_LogicalNetworkExists(Bstr(L"Streets"), &exists), S_OK);
  EXPECT_EQ(exists, VARIANT_TRUE);
  ASSERT_EQ(ws.Networks()->get_LogicalNetworkExists(Bstr(L"Streets_0"), &exists), S_OK);
  EXPECT_EQ(exists, VARIANT_FALSE);
}

TEST_P(Persistence, ADroppedNetworkLeavesNoTableOrFileBehind) {
  // Taken before any network exists, this list is what both ways of deleting, through the handle
  // and by name, have to get back to.
  const auto before = ws.Leftovers();
  {
    auto net = Create(L"Streets");
    Fill(net.Get());
    ASSERT_EQ(QueryAs<ILogicalNetworkHandle>(net.Get())->Delete(), S_OK);
    LONG count = 0;
    // net is still referenced after its deletion. The object stays callable but reports
    // LN_E_NOT_FOUND in place of a count.
    EXPECT_EQ(net->get_EdgeCount(&count), LN_E_NOT_FOUND);
  }
  {
    auto other = Create(L"Other");
    Fill(other.Get());
  }
  ASSERT_EQ(ws.Networks()->DeleteLogicalNetwork(Bstr(L"Other")), S_OK);
  EXPECT_EQ(ws.Networks()->DeleteLogicalNetwork(Bstr(L"Other")), LN_E_NOT_FOUND);
  auto after = ws.Leftovers();
  if (GetParam() == Kind::Database) {
    // The registry tables stay as the workspace's system tables, without a row of the network.
    std::erase(after, std::string(kNetworksTable));
    std::erase(after, std::string(kNetWeightsTable));
    EXPECT_EQ(ws.CountRows("SELECT COUNT(*) FROM \"KX_Networks\""), 0);
    EXPECT_EQ(ws.CountRows("SELECT COUNT(*) FROM \"KX_NetWeights\""), 0);
  }
  EXPECT_EQ(after, before);
}

TEST_P(Persistence, AFailedSaveLeavesTheStoredNetworkAsItWas) {
  std::string before;
  {
    auto net = Create(L"Streets");
    Fill(net.Get());
    // Stores the sample before the trigger exists. The dump taken next therefore describes what is
    // in the database, and that is the state the failed save must leave.
    ASSERT_EQ(QueryAs<ILogicalNetworkHandle>(net.Get())->Flush(), S_OK);
    before = Dump(net.Get());
    // Every later write of edge ends fails half-way through the save.
    ASSERT_EQ(
        sqlite3_exec(RawDb(L"Streets"),
                     "CREATE TRIGGER \"fail\" BEFORE INSERT ON \"N_1_ETopo\" BEGIN SELECT RAISE(ABORT, 'no'); END",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    // The trigger belongs to the database's schema, so it also fires for writes on the network's
    // own connection when RawDb opened another one. The edit adds a junction, an edge and a
    // changed value, giving the save several things to take back.
    auto session = QueryAs<ILogicalNetworkEditSession>(net.Get());
    ASSERT_EQ(session->BeginEdit(), S_OK);
    AddJ(net.Get(), 1, 99);
    AddE(net.Get(), 1, 5, 2, 99);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = 123;
    ASSERT_EQ(QueryAs<ILogicalNetworkValuesEdit64>(net.Get())->SetValue(1, 2, cost, &v), S_OK);
    EXPECT_EQ(session->EndEdit(), E_FAIL);
    // A second attempt fails too: the changes are still pending after the first failure, and the
    // trigger is still in place.
    EXPECT_EQ(QueryAs<ILogicalNetworkHandle>(net.Get())->Flush(), E_FAIL);
  }
  // The extra connection is closed before the workspace reopens, and raw_ is cleared so that
  // TearDown doesn't close it again.
  if (raw_) {
    sqlite3_close(raw_);
    raw_ = nullptr;
  }
  ws.Reopen();
  auto net = Open(L"Streets", 0);
  ASSERT_TRUE(net);
  EXPECT_EQ(Dump(net.Get()), before);
}

TEST_P(Persistence, ManyElementsSpanChunksAndOnlyChangesAreRewritten) {
  // One edge is added later, so the expected chunk count works with kCount + 2, which is 40002:
  // the 40001 edges and one more record. Adding kRecords - 1 before dividing rounds a partly
  // filled chunk up to a whole row.
  constexpr LONGLONG kCount = 40000;
  {
    auto net = Create(L"Long");
    auto session = QueryAs<ILogicalNetworkEditSession>(net.Get());
    session->StartSchemaChange();
    cost = AddAttribute(net.Get(), L"Cost", kLong, kMaskEdge);
    session->EndSchemaChange();
    session->BeginBuildEdit();
    // Runs from 0 through kCount, which makes 40001 junctions with ids 1 to 40001. Edge i joins
    // junctions i and i + 1, so the last, 40000, needs that extra junction.
    for (LONGLONG i = 0; i <= kCount; ++i) AddJ(net.Get(), 1, i);
    for (LONGLONG i = 1; i <= kCount; ++i) AddE(net.Get(), i, i + 1, 2, i);
    session->EndBuildEdit();
    // The values are saved in a session of their own, after the bulk build. The first, a middle
    // and the last built edge each get their own id as value, so a chunk written to the wrong
    // place would show on reading.
    session->BeginEdit();
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    for (LONGLONG e : {LONGLONG{1}, LONGLONG{20000}, kCount}) {
      v.lVal = static_cast<LONG>(e);
      QueryAs<ILogicalNetworkValuesEdit64>(net.Get())->SetValue(e, 2, cost, &v);
    }
    session->EndEdit();
    session->BeginEdit();
    AddE(net.Get(), kCount + 1, 1, 2, 0);
    session->EndEdit();
  }
  // Edge ends are kept in chunks of records: a handful of rows, read in bulk on open.
  EXPECT_EQ(CountRows(RawDb(L"Long"), "SELECT COUNT(*) FROM \"N_1_ETopo\""),
            static_cast<int64_t>((kCount + 2 + DirtyChunks::kRecords - 1) / DirtyChunks::kRecords));
  if (raw_) {
    sqlite3_close(raw_);
    raw_ = nullptr;
  }
  ws.Reopen();
  auto net = Open(L"Long");
  LONG edges = 0;
  net->get_EdgeCount(&edges);
  EXPECT_EQ(edges, kCount + 1);
  auto values = QueryAs<ILogicalNetworkValues64>(net.Get());
  for (LONGLONG e : {LONGLONG{1}, LONGLONG{20000}, kCount}) {
    VARIANT v;
    ASSERT_EQ(values->GetValue(e, 2, cost, &v), S_OK);
    EXPECT_EQ(VariantText(v), "i4:" + std::to_string(e));
  }
  // Edge 2 never received a value. It must read as VT_EMPTY and not as 0, which a long column
  // could hold as a real value.
  VARIANT unset;
  values->GetValue(2, 2, cost, &unset);
  EXPECT_EQ(unset.vt, VT_EMPTY);
  LONGLONG from, to;
  QueryAs<ILogicalNetworkTurnEdit>(net.Get())->QueryEdgeJunctions(kCount + 1, &from, &to);
  EXPECT_EQ(std::make_pair(from, to), std::make_pair(kCount + 1, LONGLONG{1}));
}

// Registers every TEST_P above once per kind, and the lambda ends the test names in Database or
// Folder instead of an index. gtest allows only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(BothKinds, Persistence, ::testing::Values(Kind::Database, Kind::Folder),
                         [](const auto& info) { return info.param == Kind::Database ? "Database" : "Folder"; });

TEST(DatabaseNetworks, EachNetworkHasItsIdTablesAndWeightRows) {
  Workspace ws(Kind::Database);
  ComPtr<ILogicalNetwork> a, b;
  ASSERT_EQ(ws.Networks()->CreateLogicalNetwork(Bstr(L"A"), 1, Bstr(L""), -1, -1, 0, -1, a.AddressOf()), S_OK);
  // The apostrophe would end an SQL string early if the name were pasted in unescaped, and the
  // lookup below finds it in another case. Being the second network, it gets id 2, the number in
  // its table names.
  ASSERT_EQ(ws.Networks()->CreateLogicalNetwork(Bstr(L"B's"), 1, Bstr(L""), 0, -1, 0, -1, b.AddressOf()), S_OK);
  int32_t id = 0;
  ASSERT_EQ(GetLogicalNetworkId(ws.Db(), L"b's", &id), S_OK);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(GetLogicalNetworkId(ws.Db(), L"C", &id), S_FALSE);
  auto session = QueryAs<ILogicalNetworkEditSession>(b.Get());
  session->StartSchemaChange();
  const LONG w = AddAttribute(b.Get(), L"Cost", kDouble, kMaskJunction | kMaskEdge);
  ASSERT_EQ(session->EndSchemaChange(), S_OK);
  // The two element types' bits are stored together as 6. Turns aren't among them, which is why no
  // table N_2_T1 appears further down.
  EXPECT_EQ(ws.CountRows("SELECT ElementTypes FROM \"KX_NetWeights\" WHERE NetworkID = 2 AND WeightID = " +
                         std::to_string(w)),
            6);
  for (const char* table : {"N_2_Desc", "N_2_EDesc", "N_2_J1", "N_2_E1", "N_1_JDesc"})
    EXPECT_EQ(ws.CountRows(std::string("SELECT COUNT(*) FROM sqlite_master WHERE name = '") + table + "'"), 1) << table;
  EXPECT_EQ(ws.CountRows("SELECT COUNT(*) FROM sqlite_master WHERE name = 'N_2_T1'"), 0);
  // A network without turns refuses a turn column.
  ComPtr<ILogicalNetworkAttributeEdit> d;
  CreateByClsid(CLSID_LogicalNetworkAttributeDescription, d.AddressOf());
  d->put_Name(Bstr(L"T"));
  d->put_ElementTypes(kMaskTurn);
  session->StartSchemaChange();
  EXPECT_EQ(QueryAs<ILogicalNetworkSchema>(b.Get())->AddAttribute(d.Get()), LN_E_TURNS_NOT_SUPPORTED);
  session->EndSchemaChange();
}

TEST(DatabaseNetworks, AReadOnlyDatabaseOpensForReadingOnly) {
  Workspace ws(Kind::Database);
  std::string before;
  {
    ComPtr<ILogicalNetwork> net;
    ASSERT_EQ(ws.Networks()->CreateLogicalNetwork(Bstr(L"Streets"), 1, Bstr(L""), -1, -1, 0, -1, net.AddressOf()),
              S_OK);
    // Added with neither an edit session nor a Flush. That it is found after reopening shows the
    // change was stored by the time the last reference went.
    AddJ(net.Get(), 1, 1);
    before = Dump(net.Get());
  }
  ws.Reopen(true);
  ComPtr<ILogicalNetwork> net;
  EXPECT_EQ(ws.Networks()->OpenLogicalNetwork(Bstr(L"Streets"), 1, net.AddressOf()), static_cast<HRESULT>(0x80040215));
  ASSERT_EQ(ws.Networks()->OpenLogicalNetwork(Bstr(L"Streets"), 0, net.AddressOf()), S_OK);
  EXPECT_EQ(Dump(net.Get()), before);
  LONGLONG eid = 0;
  EXPECT_EQ(QueryAs<ILogicalNetworkBuildEdit>(net.Get())->AddJunction(Descriptor(1, 1, 2).Get(), &eid), LN_E_READ_ONLY);
  EXPECT_EQ(QueryAs<ILogicalNetworkEditSession>(net.Get())->BeginEdit(), LN_E_READ_ONLY);
}

TEST(FolderNetworks, NamesThatWouldLeaveTheFolderAreRefused) {
  Workspace ws(Kind::Folder);
  // Covers the empty name, both kinds of path separator and two dots in a row: x..y is refused
  // although it names no parent folder.
  for (const wchar_t* name : {L"", L"..", L"a/b", L"..\\x", L"x..y"}) {
    ComPtr<ILogicalNetwork> net;
    EXPECT_EQ(ws.Networks()->CreateLogicalNetwork(Bstr(name), 1, Bstr(L""), 0, -1, 0, -1, net.AddressOf()),
              E_INVALIDARG)
        << WideToUtf8(name);
  }
  EXPECT_TRUE(ws.Leftovers().empty());
  // The network lives in the Kalvex's folder and leaves the folder's other files alone.
  std::filesystem::create_directory(ws.Folder() + "/Streets.kx");
  { std::ofstream(ws.Folder() + "/Streets.kx/Streets_kx_schema.kxs") << "x"; }
  ComPtr<ILogicalNetwork> net;
  ASSERT_EQ(ws.Networks()->CreateLogicalNetwork(Bstr(L"Streets"), 1, Bstr(L""), 0, -1, 0, -1, net.AddressOf()), S_OK);
  EXPECT_TRUE(std::filesystem::exists(ws.Folder() + "/Streets.kx/Streets_kx_network.kxn"));
  // Only the network's own file may go. The folder was there before with another file in it, so
  // both must remain.
  ASSERT_EQ(QueryAs<ILogicalNetworkHandle>(net.Get())->Delete(), S_OK);
  EXPECT_EQ(ws.Leftovers(),
            (std::vector<std::string>{ws.Folder() + "/Streets.kx", ws.Folder() + "/Streets.kx/Streets_kx_schema.kxs"}));
}

}  // namespace
}  // namespace kxtest

namespace kxtest {
namespace {

// A face the workspace adds to its networks: here a stand-in of the host's dataset face.
KX_INTERFACE(ITestDatasetFace, "0D3C1A52-8F6E-4B7A-9D21-5E4F3A2B1C0D") : IUnknown { virtual HRESULT Delete() = 0; };

// Forwards Delete to the network and holds a counted reference to it, so the network stays alive
// as long as this face does.
class TestDatasetFace final : public RefCounted<ITestDatasetFace> {
 public:
  explicit TestDatasetFace(ILogicalNetworkHandle* network) : network_(network) {}
  HRESULT Delete() override { return network_->Delete(); }

 private:
  ComPtr<ILogicalNetworkHandle> network_;
};

HRESULT ProvideDataset(void* context, ILogicalNetworkHandle* network, REFIID riid, void** ppv) {
  ++*static_cast<int*>(context);
  if (riid != iid_of<ITestDatasetFace>()) return E_NOINTERFACE;
  *ppv = static_cast<ITestDatasetFace*>(new TestDatasetFace(network));
  return S_OK;
}

TEST(WorkspaceNetworks, TheWorkspaceCanAddFacesToItsNetworks) {
  Workspace ws(Kind::Database);
  int asked = 0;
  ASSERT_EQ(QueryAs<IWorkspaceNetworksSetup>(ws.Networks())->SetFaceProvider(&ProvideDataset, &asked), S_OK);
  ComPtr<ILogicalNetwork> net;
  ASSERT_EQ(ws.Networks()->CreateLogicalNetwork(Bstr(L"Streets"), 1, Bstr(L""), 0, -1, 0, -1, net.AddressOf()), S_OK);
  // The network has no IClassFactory of its own, so the request reaches the provider, which
  // refuses it. That is the first call counted; ITestDatasetFace is the second, and creating the
  // network added none.
  EXPECT_FALSE(QueryAs<IClassFactory>(net.Get()));
  auto dataset = QueryAs<ITestDatasetFace>(net.Get());
  ASSERT_TRUE(dataset);
  EXPECT_EQ(asked, 2);
  ASSERT_EQ(dataset->Delete(), S_OK);
  VARIANT_BOOL exists = -1;
  ws.Networks()->get_LogicalNetworkExists(Bstr(L"Streets"), &exists);
  EXPECT_EQ(exists, VARIANT_FALSE);
}

}  // namespace
}  // namespace kxtest

namespace kxtest {
namespace {

TEST(DatabaseNetworks, RefreshRereadsWhatAnAbortedWorkspaceTransactionTookBack) {
  Workspace ws(Kind::Database);
  ComPtr<ILogicalNetwork> net;
  ASSERT_EQ(ws.Networks()->CreateLogicalNetwork(Bstr(L"Streets"), 1, Bstr(L""), 0, -1, 0, -1, net.AddressOf()), S_OK);
  auto handle = QueryAs<ILogicalNetworkHandle>(net.Get());
  auto info = QueryAs<ILogicalNetworkClassInfo>(net.Get());
  AddJ(net.Get(), 1, 1);
  ASSERT_EQ(handle->Flush(), S_OK);
  ASSERT_EQ(sqlite3_exec(ws.Db(), "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
  AddJ(net.Get(), 1, 2);
  ASSERT_EQ(handle->Flush(), S_OK);  // written inside the workspace's transaction
  ASSERT_EQ(sqlite3_exec(ws.Db(), "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  LONGLONG count = 0;
  info->get_JunctionCount64(&count);
  // The rollback changed the database behind the object's back: two junctions in memory, one
  // stored. Refresh has to notice and read again.
  EXPECT_EQ(count, 2);
  ASSERT_EQ(info->Refresh(), S_OK);
  info->get_JunctionCount64(&count);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(info->Refresh(), S_OK);  // nothing changed: nothing to reread
  AddJ(net.Get(), 1, 3);
  EXPECT_EQ(info->Refresh(), S_FALSE);  // pending changes are kept
}

TEST(DatabaseNetworks, RevisionsWrapAfterTheGreatestLong) {
  Workspace ws(Kind::Database);
  {
    ComPtr<ILogicalNetwork> net;
    ASSERT_EQ(ws.Networks()->CreateLogicalNetwork(Bstr(L"Streets"), 1, Bstr(L""), -1, -1, 0, -1, net.AddressOf()),
              S_OK);
  }
  // Both counters are set in the stored table to 2147483647, the greatest 32-bit LONG, and the
  // workspace reopens so that they are read from there. RemoveAllElements then takes each one step
  // on to -2147483648, the turn counter too although there are no turns.
  ASSERT_EQ(
      sqlite3_exec(ws.Db(), "UPDATE \"N_1_Desc\" SET Value = 2147483647 WHERE Key IN ('Revision', 'TurnRevision')",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  ws.Reopen();
  ComPtr<ILogicalNetwork> net;
  ASSERT_EQ(ws.Networks()->OpenLogicalNetwork(Bstr(L"Streets"), 1, net.AddressOf()), S_OK);
  QueryAs<ILogicalNetworkMaintenance>(net.Get())->RemoveAllElements();
  LONG revision = 0, turnRevision = 0;
  net->get_NetworkValue(&revision);
  QueryAs<ILogicalNetworkMaintenance>(net.Get())->get_TurnValue(&turnRevision);
  EXPECT_EQ(std::make_pair(revision, turnRevision), std::make_pair(LONG{-2147483647 - 1}, LONG{-2147483647 - 1}));
}

TEST(DatabaseNetworks, ADamagedImageIsReportedNotRead) {
  Workspace ws(Kind::Database);
  {
    ComPtr<ILogicalNetwork> net;
    ASSERT_EQ(ws.Networks()->CreateLogicalNetwork(Bstr(L"Streets"), 1, Bstr(L""), 0, -1, 0, -1, net.AddressOf()), S_OK);
    auto session = QueryAs<ILogicalNetworkEditSession>(net.Get());
    session->StartSchemaChange();
    AddAttribute(net.Get(), L"Cost", kDouble, kMaskEdge);
    session->EndSchemaChange();
    AddJ(net.Get(), 1, 1);
    AddJ(net.Get(), 1, 2);
    AddE(net.Get(), 1, 2, 2, 1);
  }
  const char* damages[] = {
      "UPDATE \"N_1_ETopo\" SET Data = x'00'",                            // short record
      "UPDATE \"N_1_ETopo\" SET Data = zeroblob(32)",                     // junction 0
      "UPDATE \"N_1_Desc\" SET Value = 5 WHERE Key = 'EdgeCount'",        // counts disagree
      "UPDATE \"N_1_Desc\" SET Value = 9 WHERE Key = 'Format'",           // unknown layout
      "UPDATE \"KX_NetWeights\" SET ElementTypes = 16",                   // a mask of no element type
      "UPDATE \"N_1_Desc\" SET Value = 1 WHERE Key = 'NextAttributeID'",  // the next id is taken
  };
  // Each round starts from an intact network: reopen, damage it inside a savepoint, try to open,
  // undo. The open uses the same connection and therefore sees the uncommitted damage.
  for (const char* damage : damages) {
    ws.Reopen();
    sqlite3_exec(ws.Db(), "SAVEPOINT d", nullptr, nullptr, nullptr);
    ASSERT_EQ(sqlite3_exec(ws.Db(), damage, nullptr, nullptr, nullptr), SQLITE_OK) << damage;
    ComPtr<ILogicalNetwork> net;
    EXPECT_EQ(ws.Networks()->OpenLogicalNetwork(Bstr(L"Streets"), 0, net.AddressOf()), LN_E_CORRUPT) << damage;
    // ROLLBACK TO undoes the damage but keeps the savepoint; RELEASE then removes it and ends the
    // transaction it had begun.
    sqlite3_exec(ws.Db(), "ROLLBACK TO d", nullptr, nullptr, nullptr);
    sqlite3_exec(ws.Db(), "RELEASE d", nullptr, nullptr, nullptr);
  }
  ws.Reopen();
  ComPtr<ILogicalNetwork> net;
  EXPECT_EQ(ws.Networks()->OpenLogicalNetwork(Bstr(L"Streets"), 0, net.AddressOf()), S_OK);
}

// Two connections to one database each open their own object over the same stored network.
TEST(DatabaseNetworks, ASaveOverAStoredNetworkThatChangedSinceItWasReadIsRefused) {
  Workspace ws(Kind::Database);
  {
    ComPtr<ILogicalNetwork> net;
    ASSERT_EQ(ws.Networks()->CreateLogicalNetwork(Bstr(L"Streets"), 1, Bstr(L""), 0, -1, 0, -1, net.AddressOf()), S_OK);
    AddJ(net.Get(), 1, 1);
  }
  sqlite3* second = nullptr;
  ASSERT_EQ(sqlite3_open((ws.Folder() + "/workspace.gpkg").c_str(), &second), SQLITE_OK);
  std::string expected;
  {
    ComPtr<IWorkspaceLogicalNetworks> otherFace;
    ASSERT_EQ(CreateDatabaseNetworks(second, nullptr, otherFace.AddressOf()), S_OK);
    ComPtr<ILogicalNetwork> mine, theirs;
    ASSERT_EQ(ws.Networks()->OpenLogicalNetwork(Bstr(L"Streets"), 1, mine.AddressOf()), S_OK);
    ASSERT_EQ(otherFace->OpenLogicalNetwork(Bstr(L"Streets"), 1, theirs.AddressOf()), S_OK);
    ASSERT_FALSE(SameObject(mine.Get(), theirs.Get()));
    AddJ(theirs.Get(), 1, 2);
    ASSERT_EQ(QueryAs<ILogicalNetworkHandle>(theirs.Get())->Flush(), S_OK);
    AddJ(mine.Get(), 1, 3);
    AddE(mine.Get(), 1, 2, 2, 1);
    // Both copies were read with one junction stored. theirs has since saved a second, so mine is
    // based on an older state, and writing it would lose that junction.
    EXPECT_EQ(QueryAs<ILogicalNetworkHandle>(mine.Get())->Flush(), LN_E_CONFLICT);
    // Taken before the transaction below, this is the last state that stays in the database. The
    // final dump must equal it, without the junctions of features 3, 4 and 5, whose saves were
    // refused or undone.
    expected = Dump(theirs.Get());
    // A save that the workspace's transaction took back is not built on either.
    ASSERT_EQ(sqlite3_exec(second, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    AddJ(theirs.Get(), 1, 4);
    ASSERT_EQ(QueryAs<ILogicalNetworkHandle>(theirs.Get())->Flush(), S_OK);
    ASSERT_EQ(sqlite3_exec(second, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    AddJ(theirs.Get(), 1, 5);
    EXPECT_EQ(QueryAs<ILogicalNetworkHandle>(theirs.Get())->Flush(), LN_E_CONFLICT);
    ASSERT_EQ(QueryAs<ILogicalNetworkClassInfo>(mine.Get())->Refresh(), S_FALSE);  // its changes are kept
  }
  sqlite3_close(second);
  ws.Reopen();
  ComPtr<ILogicalNetwork> net;
  ASSERT_EQ(ws.Networks()->OpenLogicalNetwork(Bstr(L"Streets"), 0, net.AddressOf()), S_OK);
  EXPECT_EQ(Dump(net.Get()), expected);
}

}  // namespace
}  // namespace kxtest
