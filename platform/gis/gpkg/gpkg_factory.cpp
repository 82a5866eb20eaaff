// Opening and making a GeoPackage file: the workspace factory, the file's system tables and the
// geometry functions its triggers call.
#include <filesystem>

#include "platform/com/class_map.h"
#include "platform/com/ref_counted.h"
#include "platform/core/host_object.h"
#include "platform/gis/gpkg/gpkg_driver.h"
#include "platform/gis/name_rules.h"
#include "platform/gis/sql/geometry_blob.h"
#include "platform/gis/workspace_factory.h"

namespace kxgis::gpkg {
namespace {

// Two ways in lead to a driver: a factory registered in the class map when the program loads, and
// OpenGpkgDriver, which that factory's file kind points to. OpenGpkgDriver checks that the path
// suits the request, opens the database and hands it to Driver::Initialise, which equips the
// connection and then runs these statements in order. The order matters, as the spatial reference
// rows need their table first. Every CREATE and INSERT here skips what is already there, so the
// list can run again on each open.
constexpr const char* kSchema[] = {
    "PRAGMA application_id = 1196444487",
    "PRAGMA user_version = 10300",
    "CREATE TABLE IF NOT EXISTS gpkg_spatial_ref_sys (srs_name TEXT NOT NULL, srs_id INTEGER NOT NULL PRIMARY KEY, "
    "organization TEXT NOT NULL, organization_coordsys_id INTEGER NOT NULL, definition TEXT NOT NULL, description TEXT)",
    "INSERT OR IGNORE INTO gpkg_spatial_ref_sys VALUES ('Undefined cartesian SRS', -1, 'NONE', -1, 'undefined', NULL)",
    "INSERT OR IGNORE INTO gpkg_spatial_ref_sys VALUES ('Undefined geographic SRS', 0, 'NONE', 0, 'undefined', NULL)",
    "INSERT OR IGNORE INTO gpkg_spatial_ref_sys VALUES ('WGS 84 geodetic', 4326, 'EPSG', 4326, 'GEOGCS[\"WGS 84\","
    "DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563,AUTHORITY[\"EPSG\",\"7030\"]],AUTHORITY[\"EPSG\","
    "\"6326\"]],PRIMEM[\"Greenwich\",0,AUTHORITY[\"EPSG\",\"8901\"]],UNIT[\"degree\",0.0174532925199433,AUTHORITY["
    "\"EPSG\",\"9122\"]],AUTHORITY[\"EPSG\",\"4326\"]]', NULL)",
    "CREATE TABLE IF NOT EXISTS gpkg_contents (table_name TEXT NOT NULL PRIMARY KEY, data_type TEXT NOT NULL, "
    "identifier TEXT UNIQUE, description TEXT DEFAULT '', last_change DATETIME NOT NULL DEFAULT "
    "(strftime('%Y-%m-%dT%H:%M:%fZ','now')), min_x DOUBLE, min_y DOUBLE, max_x DOUBLE, max_y DOUBLE, srs_id INTEGER, "
    "CONSTRAINT fk_gc_r_srs_id FOREIGN KEY (srs_id) REFERENCES gpkg_spatial_ref_sys(srs_id))",
    "CREATE TABLE IF NOT EXISTS gpkg_geometry_columns (table_name TEXT NOT NULL, column_name TEXT NOT NULL, "
    "geometry_type_name TEXT NOT NULL, srs_id INTEGER NOT NULL, z TINYINT NOT NULL, m TINYINT NOT NULL, "
    "CONSTRAINT pk_geom_cols PRIMARY KEY (table_name, column_name), CONSTRAINT uk_gc_table_name UNIQUE (table_name), "
    "CONSTRAINT fk_gc_tn FOREIGN KEY (table_name) REFERENCES gpkg_contents(table_name), "
    "CONSTRAINT fk_gc_srs FOREIGN KEY (srs_id) REFERENCES gpkg_spatial_ref_sys (srs_id))",
    "CREATE TABLE IF NOT EXISTS KX_FeatureDatasets (ID INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT NOT NULL UNIQUE "
    "COLLATE NOCASE, Owner TEXT, DatabaseName TEXT, srs_id INTEGER, sr_name TEXT, sr_kind INTEGER, false_x REAL, "
    "false_y REAL, xy_precision REAL, xy_tolerance REAL)",
    "CREATE TABLE IF NOT EXISTS KX_ObjectClasses (ID INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT NOT NULL UNIQUE "
    "COLLATE NOCASE, feature_dataset TEXT COLLATE NOCASE, grid_size REAL, sr_name TEXT, sr_kind INTEGER, false_x REAL, "
    "false_y REAL, xy_precision REAL, xy_tolerance REAL)",
    "CREATE TABLE IF NOT EXISTS KX_Kalvexs (ID INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT NOT NULL, Owner TEXT, "
    "DatabaseName TEXT, DatasetID INTEGER NOT NULL DEFAULT -1, Properties BLOB)",
};

// The geometry functions that spatial-index triggers of files written elsewhere call.
void RegisterGeometryFunctions(sqlite3* db) {
  // One callback serves all four bounds functions. A NULL argument, a blob that cannot be decoded
  // and an empty shape all give SQL NULL, since none of them has bounds.
  auto bounds = [](sqlite3_context* context, int, sqlite3_value** argv) {
    const auto* p = static_cast<const uint8_t*>(sqlite3_value_blob(argv[0]));
    ShapeData shape;
    if (!p || !DecodeGeometry(p, static_cast<size_t>(sqlite3_value_bytes(argv[0])), &shape) || shape.Empty()) {
      sqlite3_result_null(context);
      return;
    }
    double v[4];
    shape.Bounds(&v[0], &v[1], &v[2], &v[3]);
    // The user data is not a pointer to anything but the slot number given at registration.
    sqlite3_result_double(context, v[reinterpret_cast<intptr_t>(sqlite3_user_data(context))]);
  };
  // The order must match the slots filled by Bounds: ST_MaxX is third, is registered with 2 and so
  // returns v[2].
  const char* names[] = {"ST_MinX", "ST_MinY", "ST_MaxX", "ST_MaxY"};
  for (intptr_t i = 0; i < 4; ++i)
    sqlite3_create_function(db, names[i], 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, reinterpret_cast<void*>(i), bounds,
                            nullptr, nullptr);
  sqlite3_create_function(
      db, "ST_IsEmpty", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
      [](sqlite3_context* context, int, sqlite3_value** argv) {
        const auto* p = static_cast<const uint8_t*>(sqlite3_value_blob(argv[0]));
        ShapeData shape;
        // Unlike the bounds functions, an empty shape is an answer here (1); only a missing or
        // undecodable blob gives NULL.
        if (!p || !DecodeGeometry(p, static_cast<size_t>(sqlite3_value_bytes(argv[0])), &shape)) {
          sqlite3_result_null(context);
          return;
        }
        sqlite3_result_int(context, shape.Empty() ? 1 : 0);
      },
      nullptr, nullptr);
}

}  // namespace

HRESULT Driver::Initialise(bool create) {
  // SQL functions belong to the connection and are not stored in the file, so they are registered
  // on every open, before any statement runs that could fire a trigger.
  RegisterGeometryFunctions(db_->handle());
  // A rolled back transaction takes the change marks it wrote with it.
  sqlite3_rollback_hook(db_->handle(), [](void* driver) { static_cast<Driver*>(driver)->ForgetMarks(); }, this);
  // This check must come before the schema loop: otherwise the loop would add gpkg_contents to any
  // SQLite database and make the test pass next time.
  if (!create) {
    Statement s;
    HRESULT hr = db_->Prepare("SELECT count(*) FROM sqlite_master WHERE name = 'gpkg_contents'", &s);
    if (FAILED(hr)) return hr;
    if (s.Step() != SQLITE_ROW || s.Int(0) == 0) return GIS_E_IO;  // not a GeoPackage
  }
  // An existing file only gains the system tables it lacks; its header stays as written.
  for (const char* statement : kSchema) {
    // With a start position of 0, rfind matches only at the very beginning, so this is a prefix
    // test.
    if (!create && std::string_view(statement).rfind("PRAGMA", 0) == 0) continue;
    const HRESULT hr = db_->Run(statement);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace kxgis::gpkg

namespace kxgis {
namespace {

// Looks only at the name and the kind of entry, so "Roads.GPKG" passes while a directory of that
// name does not. The contents are checked later, in Initialise. With the error code, a path that
// cannot be examined gives false instead of throwing.
bool IsGpkgFile(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) && Lower(Utf8ToWide(path.extension().string())) == L".gpkg";
}

const FileWorkspaceKind kGpkgFile{
    {&CLSID_GisGpkgWorkspaceFactory, L"Spatial Database", L"Spatial Databases", kGisWorkspaceLocalDatabase,
     NameRules::kGeoPackage},
    L".gpkg", &IsGpkgFile, &OpenGpkgDriver};

class GpkgWorkspaceFactory final : public FileWorkspaceFactory {
 public:
  GpkgWorkspaceFactory() : FileWorkspaceFactory(kGpkgFile) {}
};

// Nothing reads the value; the variable exists so that its initialiser runs at load and adds the
// class.
const bool registered = [] {
  classmap::AddClass(CLSID_GisGpkgWorkspaceFactory, &kbcore::CreateHostObject<GpkgWorkspaceFactory>);
  return true;
}();

}  // namespace

// Creating demands that the path is free and opening demands that it exists, so a create never
// takes over an existing file. out is set only once Initialise has succeeded.
HRESULT OpenGpkgDriver(const std::wstring& path, bool create, std::shared_ptr<WorkspaceDriver>* out) {
  std::error_code ec;
  // A failed lookup also counts as not existing: an open then stops with file not found, while a
  // create goes on to Database::Open.
  const bool exists = std::filesystem::exists(std::filesystem::path(WideToUtf8(path)), ec);
  if (create && exists) return GIS_E_ALREADY_EXISTS;
  if (!create && !exists) return STG_E_FILENOTFOUND;
  std::unique_ptr<gpkg::Database> db;
  HRESULT hr = gpkg::Database::Open(path, create, &db);
  if (FAILED(hr)) return hr;
  // The driver must be owned by a shared_ptr for shared_from_this to work. Initialise also gives
  // its raw address to the rollback hook, which the destructor removes.
  auto driver = std::make_shared<gpkg::Driver>(path, std::move(db));
  if (FAILED(hr = driver->Initialise(create))) return hr;
  *out = driver;
  return S_OK;
}


HRESULT NewGpkgWorkspaceFactory(IWorkspaceFactory** out) { return MakeRefCounted<GpkgWorkspaceFactory>(out); }

}  // namespace kxgis
