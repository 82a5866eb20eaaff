// The server workspace factory: a workspace per connection to a PostgreSQL database with PostGIS,
// and the system tables a database gains when it is opened.
#include "platform/com/class_map.h"
#include "platform/com/error_info.h"
#include "platform/com/safearray.h"
#include "platform/com/ref_counted.h"
#include "platform/core/host_object.h"
#include "platform/gis/driver.h"
#include "platform/gis/name_rules.h"
#include "platform/gis/postgres/postgres_driver.h"
#include "platform/gis/workspace_factory.h"

namespace kxgis::pg {
namespace {

// Opens and creates PostgreSQL workspaces. Create, OpenFromFile and Open each bring their input to
// a connection text and meet in OpenConnection, where OpenServerDriver parses the text, connects
// and runs Driver::Initialise before a workspace is put around the driver. Initialise runs the
// statements below in order, so a database gains the tables it lacks at each open. A table that
// exists already is skipped whole, so a column added to a statement here does not reach databases
// that already have that table.
constexpr const char* kSchema[] = {
    "CREATE EXTENSION IF NOT EXISTS postgis",
    "CREATE TABLE IF NOT EXISTS \"KX_FeatureDatasets\" (\"ID\" SERIAL PRIMARY KEY, \"Name\" TEXT NOT NULL UNIQUE, "
    "\"Owner\" TEXT, \"DatabaseName\" TEXT, srs_id INTEGER, definition TEXT, sr_name TEXT, sr_kind INTEGER, "
    "false_x DOUBLE PRECISION, false_y DOUBLE PRECISION, xy_precision DOUBLE PRECISION, xy_tolerance DOUBLE PRECISION)",
    "CREATE TABLE IF NOT EXISTS \"KX_ObjectClasses\" (\"ID\" SERIAL PRIMARY KEY, \"Name\" TEXT NOT NULL UNIQUE, "
    "feature_dataset TEXT, grid_size DOUBLE PRECISION, srs_id INTEGER, definition TEXT, sr_name TEXT, sr_kind INTEGER, "
    "false_x DOUBLE PRECISION, false_y DOUBLE PRECISION, xy_precision DOUBLE PRECISION, xy_tolerance DOUBLE PRECISION, "
    "single_part INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS \"KX_Kalvexs\" (\"ID\" SERIAL PRIMARY KEY, \"Name\" TEXT NOT NULL, \"Owner\" TEXT, "
    "\"DatabaseName\" TEXT, \"DatasetID\" INTEGER NOT NULL DEFAULT -1, \"Properties\" BYTEA)",
    // When each class's content last changed, as the driver's own writes mark it.
    "CREATE TABLE IF NOT EXISTS \"KX_ClassChanges\" (\"Name\" TEXT PRIMARY KEY, last_change TIMESTAMP WITH TIME ZONE "
    "NOT NULL)",
};

}  // namespace

HRESULT Driver::Initialise() {
  // The setting lasts for the session. It comes before the atomic section because PostgreSQL
  // undoes a SET when the transaction around it rolls back.
  HRESULT hr = conn_->Control("SET TimeZone = 'UTC'");
  if (FAILED(hr)) return hr;
  return conn_->Atomically([&]() -> HRESULT {
    // The first statement that fails ends the list, and its code becomes the result of the open.
    for (const char* statement : kSchema)
      if (HRESULT hr2 = conn_->Exec(statement); FAILED(hr2)) return hr2;
    return S_OK;
  });
}

}  // namespace kxgis::pg

namespace kxgis {
namespace {

// The property names of a connection and the settings they give.
struct ConnectionProperty {
  const wchar_t* name;
  // A pointer to member, so one loop in SettingsFrom can fill whichever string the matched name
  // stands for.
  std::string pg::ConnectionSettings::*slot;
};
constexpr ConnectionProperty kProperties[] = {{L"HOST", &pg::ConnectionSettings::host},
                                              {L"PORT", &pg::ConnectionSettings::port},
                                              {L"DATABASE", &pg::ConnectionSettings::database},
                                              {L"USER", &pg::ConnectionSettings::user}};

// Names and values arrive as two parallel arrays, read by the same index. The loop stops at the
// first failure, so out may be partly filled when an error is returned.
HRESULT SettingsFrom(IPropertySet* set, pg::ConnectionSettings* out) {
  if (!set) return E_POINTER;
  VARIANT names, values;
  VariantInit(&names);
  VariantInit(&values);
  HRESULT hr = set->GetAllProperties(&names, &values);
  if (FAILED(hr)) return hr;
  LONG count = 0;
  set->get_Count(&count);
  for (LONG i = 0; i < count && SUCCEEDED(hr); ++i) {
    BSTR name = nullptr;
    VARIANT value;
    VariantInit(&value);
    // SafeArrayGetElement hands out copies, so name and value belong to this loop and are released
    // at its end. When this call fails there is nothing to release yet, hence the plain break.
    if (FAILED(hr = SafeArrayGetElement(names.parray, &i, &name))) break;
    if (SUCCEEDED(hr = SafeArrayGetElement(values.parray, &i, &value))) {
      const ConnectionProperty* known = nullptr;
      for (const auto& p : kProperties)
        if (SameName(p.name, BstrView(name))) known = &p;
      VARIANT text;
      VariantInit(&text);
      // Anything else, a password above all, is refused: it would end up in the workspace's name.
      // The refusal names the property, never its value.
      if (!known)
        hr = PemmetUtil::ChainError(E_INVALIDARG, iid_of<IWorkspaceFactory>(),
                                    (L"a server connection takes the properties HOST, PORT, DATABASE and USER, not " +
                                     std::wstring(BstrView(name)))
                                        .c_str());
      else if (SUCCEEDED(hr = VariantChangeType(&text, &value, 0, VT_BSTR))) out->*(known->slot) = WideToUtf8(BstrView(text.bstrVal));
      // Cleared on each path: text is still empty when the property was refused or the conversion
      // failed.
      VariantClear(&text);
    }
    VariantClear(&value);
    SysFreeString(name);
  }
  VariantClear(&names);
  VariantClear(&values);
  // The database is the one property that must be given; a missing host, port or user is passed on
  // empty. An error from the loop is kept and not replaced by this one.
  if (SUCCEEDED(hr) && out->database.empty()) hr = E_INVALIDARG;
  return hr;
}

const WorkspaceKind kServerDatabase{&CLSID_GisServerWorkspaceFactory, L"Server Spatial Database",
                                    L"Server Spatial Databases", kGisWorkspaceRemoteDatabase,
                                    NameRules::kServerDatabase};

class ServerWorkspaceFactory final : public WorkspaceFactoryBase<IWorkspaceFactoryConnect> {
 public:
  ServerWorkspaceFactory() : WorkspaceFactoryBase(kServerDatabase) {}

  // A new database on the server that parent names (a connection text with any database).
  HRESULT Create(BSTR parent, BSTR name, IWorkspace** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    const std::wstring database(BstrView(name));
    HRESULT hr = CheckName(database);
    if (FAILED(hr)) return hr;
    pg::ConnectionSettings settings;
    std::wstring text(BstrView(parent));
    // CREATE DATABASE has to be sent from a connection to some existing database, so a parent that
    // names none gets one: "host=db1" becomes "host=db1 dbname=postgres".
    if (text.find(L"dbname=") == std::wstring::npos) text += L" dbname=postgres";
    if (FAILED(hr = pg::ParseConnection(text, &settings))) return hr;
    std::unique_ptr<pg::Connection> server;
    if (FAILED(hr = pg::Connection::Open(settings, &server))) return hr;
    // A template that already has the spatial types saves making them in every new database.
    pg::Params p;
    pg::Result r;
    if (FAILED(hr = server->Run("SELECT 1 FROM pg_database WHERE datname = 'kx_template'", p, &r))) return hr;
    const std::string from = r.Rows() > 0 ? " TEMPLATE kx_template" : "";
    // Sent plainly and not through Atomically, since PostgreSQL refuses CREATE DATABASE inside a
    // transaction block. The name is an identifier and cannot be a bound parameter, so it is
    // quoted into the text.
    if (FAILED(hr = server->Exec("CREATE DATABASE " + pg::Quote(std::wstring_view(database)) + from))) return hr;
    // The connection to the parent database is given up before the new one is opened. Its host,
    // port and user live on in settings, where just the database name is swapped.
    server.reset();
    settings.database = WideToUtf8(database);
    return OpenConnection(pg::ConnectionText(settings), out);
  }
  HRESULT OpenFromFile(BSTR connection, IWorkspace** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return OpenConnection(std::wstring(BstrView(connection)), out);
  }
  HRESULT Open(IPropertySet* connection, IWorkspace** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The properties become a text that OpenServerDriver parses again, so ConnectionText must
    // write what ParseConnection can read.
    pg::ConnectionSettings settings;
    const HRESULT hr = SettingsFrom(connection, &settings);
    return FAILED(hr) ? hr : OpenConnection(pg::ConnectionText(settings), out);
  }
  // Judges the text alone, without connecting: a well-formed text for a server that is down still
  // gives VARIANT_TRUE.
  HRESULT IsWorkspace(BSTR connection, VARIANT_BOOL* out) override {
    if (!out) return E_POINTER;
    pg::ConnectionSettings settings;
    *out = SUCCEEDED(pg::ParseConnection(BstrView(connection), &settings)) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

 private:
  // Every open is a connection of its own, with transactions of its own.
  static HRESULT OpenConnection(const std::wstring& text, IWorkspace** out) {
    std::shared_ptr<WorkspaceDriver> driver;
    const HRESULT hr = OpenServerDriver(text, &driver);
    if (FAILED(hr)) return hr;
    return NewWorkspace(driver, out);
  }
};

// The lambda runs while this file's static objects are initialised and enters the class in the
// map; the bool exists to give it a place to run.
const bool registered = [] {
  classmap::AddClass(CLSID_GisServerWorkspaceFactory, &kbcore::CreateHostObject<ServerWorkspaceFactory>);
  return true;
}();

}  // namespace

HRESULT NewServerWorkspaceFactory(IWorkspaceFactory** out) { return MakeRefCounted<ServerWorkspaceFactory>(out); }

HRESULT OpenServerDriver(const std::wstring& connection, std::shared_ptr<WorkspaceDriver>* out) {
  using namespace pg;
  ConnectionSettings settings;
  HRESULT hr = ParseConnection(connection, &settings);
  if (FAILED(hr)) return hr;
  std::unique_ptr<Connection> conn;
  if (FAILED(hr = Connection::Open(settings, &conn))) return hr;
  auto driver = std::make_shared<Driver>(ConnectionText(settings), settings, std::shared_ptr<Connection>(std::move(conn)));
  // out is set after this succeeds, so a caller never receives a driver whose system tables are
  // missing; on failure the driver is dropped here.
  if (FAILED(hr = driver->Initialise())) return hr;
  *out = driver;
  return S_OK;
}

}  // namespace kxgis
