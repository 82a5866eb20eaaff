// Two connections to one server database: the logical network one rebuilds is seen by the other
// as the old network or the new one whole, and a save over a network changed since it was read is
// refused.
#include "tests/platform/gis/gis_fixture.h"
#include "tests/platform/network/network_fixture.h"
#include "platform/com/error_info.h"
#include "platform/core/host_objects.h"
#include "platform/core/text.h"
#include "platform/core/variant_holder.h"
#include "platform/gis/postgres/postgres_connection.h"
#include "tests/support/server_database.h"

namespace kxgis::test {
namespace {

using kxtest::AddE;
using kxtest::AddJ;
using kxtest::Bstr;
using kxtest::Dump;

// A connection text holds host, port, dbname and user only; a refusal says why and names the key,
// never a value (a password put there must show nowhere).
TEST(ServerConnection, TakesOnlyItsFourKeysAndNamesNoValueWhenItRefuses) {
  pg::ConnectionSettings settings;
  ASSERT_EQ(pg::ParseConnection(L"host=/run/pg port=5433 dbname='my db' user=kx", &settings), S_OK);
  EXPECT_EQ(settings.host, "/run/pg");
  EXPECT_EQ(settings.port, "5433");
  EXPECT_EQ(settings.database, "my db");
  EXPECT_EQ(settings.user, "kx");
  const std::pair<const wchar_t*, const wchar_t*> refused[] = {
      {L"dbname=kx password=hunter2", L"not password"},
      {L"dbname=kx sslkey=hunter2", L"not sslkey"},
      {L"dbname=kx passwd=hunter2", L"not passwd"},
      {L"dbname=kx PassWord='hunter2'", L"not PassWord"},
      // A word without its key, before the next key or at the end: refused without being named.
      {L"dbname=kx hunter2 user=kx", L"key=value pairs"},
      {L"dbname=kx user=kx hunter2", L"key=value pairs"},
      {L"dbname=kx hunter2-hunter2=x", L"key=value pairs"},
      {L"dbname=kx hunter2hunter2hunter2hunter2hunter2=x", L"key=value pairs"},
      {L"hunter2", L"key=value pairs"},
      {L"dbname='hunter2", L"not closed"},
      {L"host=/run/pg user=kx", L"names its database"},
  };
  for (const auto& [text, why] : refused) {
    SCOPED_TRACE(text);
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(pg::ParseConnection(text, &settings), E_INVALIDARG);
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    BString description;
    info->GetDescription(&description);
    const std::wstring said(description.View());
    EXPECT_NE(said.find(why), std::wstring::npos) << said;
    EXPECT_EQ(said.find(L"hunter2"), std::wstring::npos) << said;
  }
}

// The same holds for a connection given as properties: another property is named, its value not.
TEST(ServerConnection, AnotherPropertyIsRefusedByNameWithoutItsValue) {
  ComPtr<IWorkspaceFactory> factory;
  ASSERT_EQ(NewServerWorkspaceFactory(&factory), S_OK);
  auto connect = factory.As<IWorkspaceFactoryConnect>();
  ASSERT_TRUE(connect);
  ComPtr<IPropertySet> properties;
  ASSERT_EQ(CreateByClsid(CLSID_PropertySet, &properties), S_OK);
  ASSERT_EQ(properties->SetProperty(Bstr(L"DATABASE"), Variant(L"kx")), S_OK);
  ASSERT_EQ(properties->SetProperty(Bstr(L"PASSWD"), Variant(L"hunter2")), S_OK);
  SetErrorInfo(0, nullptr);
  ComPtr<IWorkspace> workspace;
  EXPECT_EQ(connect->Open(properties.Get(), &workspace), E_INVALIDARG);
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  BString description;
  info->GetDescription(&description);
  const std::wstring said(description.View());
  EXPECT_NE(said.find(L"not PASSWD"), std::wstring::npos) << said;
  EXPECT_EQ(said.find(L"hunter2"), std::wstring::npos) << said;
}

TEST(ServerNetworks, AReaderSeesTheOldNetworkOrTheNewOneWholeAndAStaleSaveIsRefused) {
  KX_REQUIRE_TEST_SERVER();
  kxtest::ServerDatabase database;
  ComPtr<IWorkspace> builder, reader;
  ASSERT_EQ(database.Create(&builder), S_OK);
  ComPtr<IWorkspaceFactory> factory;
  ASSERT_EQ(NewServerWorkspaceFactory(&factory), S_OK);
  ASSERT_EQ(factory->OpenFromFile(Text(database.Connection()), &reader), S_OK);
  auto building = builder.As<IWorkspaceLogicalNetworks>();
  auto reading = reader.As<IWorkspaceLogicalNetworks>();
  ASSERT_TRUE(building && reading);

  ComPtr<ILogicalNetwork> built;
  ASSERT_EQ(building->CreateLogicalNetwork(Bstr(L"Streets"), 1, Bstr(L""), 0, -1, 0, -1, built.AddressOf()), S_OK);
  AddJ(built.Get(), 1, 1);
  AddJ(built.Get(), 1, 2);
  ASSERT_EQ(QueryAs<ILogicalNetworkHandle>(built.Get())->Flush(), S_OK);

  ComPtr<ILogicalNetwork> read;
  ASSERT_EQ(reading->OpenLogicalNetwork(Bstr(L"Streets"), 0, read.AddressOf()), S_OK);
  ASSERT_FALSE(SameObject(read.Get(), built.Get()));
  const std::string before = Dump(read.Get());
  EXPECT_EQ(before, Dump(built.Get()));

  // The rebuild lands in one save; the reader keeps the old network until it refreshes.
  AddJ(built.Get(), 1, 3);
  AddE(built.Get(), 1, 2, 2, 1);
  AddE(built.Get(), 2, 3, 2, 2);
  ASSERT_EQ(QueryAs<ILogicalNetworkHandle>(built.Get())->Flush(), S_OK);
  EXPECT_EQ(Dump(read.Get()), before);
  ASSERT_EQ(QueryAs<ILogicalNetworkClassInfo>(read.Get())->Refresh(), S_OK);
  EXPECT_EQ(Dump(read.Get()), Dump(built.Get()));

  // A second writer that read before the builder's last save cannot write over it.
  ComPtr<ILogicalNetwork> stale;
  ASSERT_EQ(reading->OpenLogicalNetwork(Bstr(L"Streets"), 1, stale.AddressOf()), S_OK);
  AddJ(built.Get(), 1, 4);
  ASSERT_EQ(QueryAs<ILogicalNetworkHandle>(built.Get())->Flush(), S_OK);
  AddJ(stale.Get(), 1, 5);
  EXPECT_EQ(QueryAs<ILogicalNetworkHandle>(stale.Get())->Flush(), kxnet::LN_E_CONFLICT);
  EXPECT_EQ(QueryAs<ILogicalNetworkClassInfo>(stale.Get())->Refresh(), S_FALSE);  // its changes are kept

  // What the server holds is the builder's network, as a third connection reads it.
  ComPtr<IWorkspace> third;
  ASSERT_EQ(factory->OpenFromFile(Text(database.Connection()), &third), S_OK);
  ComPtr<ILogicalNetwork> stored;
  ASSERT_EQ(third.As<IWorkspaceLogicalNetworks>()->OpenLogicalNetwork(Bstr(L"Streets"), 0, stored.AddressOf()), S_OK);
  EXPECT_EQ(Dump(stored.Get()), Dump(built.Get()));
}

}  // namespace
}  // namespace kxgis::test
