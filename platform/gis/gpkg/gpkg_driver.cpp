// The GeoPackage driver: a spatial database in one SQLite file. Feature classes are GeoPackage
// feature tables; feature datasets, class ids and grid settings live in ordinary tables beside them.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>

#include "platform/com/error_info.h"
#include "platform/gis/driver.h"
#include "platform/gis/sql/geometry_blob.h"
#include "platform/gis/sql/sqlite_db.h"
#include "platform/gis/reference_rows.h"
#include "platform/gis/system_tables.h"
#include "platform/network/network_stores.h"

namespace kxgis::gpkg {
namespace {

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

// The extension-dataset table, made only in a database that keeps its extension datasets there.
constexpr const char* kExtensionDatasetsTable =
    "CREATE TABLE IF NOT EXISTS KX_ExtensionDatasets (ID INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT NOT NULL, "
    "Owner TEXT, DatabaseName TEXT, DatasetID INTEGER NOT NULL DEFAULT -1, DatasetType INTEGER NOT NULL, "
    "Properties BLOB)";

// OLE dates (days since 1899-12-30) and the ISO text GeoPackage keeps for DATETIME columns.
std::string IsoFromOleDate(double days) {
  // 25569 is the number of days from 1899-12-30 to 1970-01-01, so 25569.5 becomes 43200 seconds
  // and prints as 1970-01-01T12:00:00.000Z. Rounding to whole milliseconds comes first; otherwise
  // a time just under a full minute could print its seconds as 60.000.
  const double seconds = std::round((days - 25569.0) * 86400.0 * 1000.0) / 1000.0;
  // floor, not truncation, keeps the fraction at zero or more before 1970: -0.25 seconds splits
  // into -1 and 0.75, which prints as 23:59:59.750 of the day before.
  const std::time_t whole = static_cast<std::time_t>(std::floor(seconds));
  std::tm tm{};
  gmtime_r(&whole, &tm);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%06.3fZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec + (seconds - static_cast<double>(whole)));
  return text;
}

// The geometry functions that spatial-index triggers of files written elsewhere call.
void RegisterGeometryFunctions(sqlite3* db) {
  // One body serves all four functions; the registration's user data says which bound to return. A
  // missing or unreadable blob and an empty shape all give NULL, because there is no bound to
  // report.
  auto bounds = [](sqlite3_context* context, int, sqlite3_value** argv) {
    const auto* p = static_cast<const uint8_t*>(sqlite3_value_blob(argv[0]));
    ShapeData shape;
    if (!p || !DecodeGeometry(p, static_cast<size_t>(sqlite3_value_bytes(argv[0])), &shape) || shape.Empty()) {
      sqlite3_result_null(context);
      return;
    }
    double v[4];
    shape.Bounds(&v[0], &v[1], &v[2], &v[3]);
    // The user data holds a small integer and no pointer: 0 to 3 select xMin, yMin, xMax and yMax
    // from v.
    sqlite3_result_double(context, v[reinterpret_cast<intptr_t>(sqlite3_user_data(context))]);
  };
  // The order must match the one in which Bounds fills v, since the position in this list becomes
  // the index into it.
  const char* names[] = {"ST_MinX", "ST_MinY", "ST_MaxX", "ST_MaxY"};
  for (intptr_t i = 0; i < 4; ++i)
    sqlite3_create_function(db, names[i], 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, reinterpret_cast<void*>(i), bounds,
                            nullptr, nullptr);
  // Here a readable but empty shape gives 1, while a blob that cannot be decoded gives NULL. The
  // bounds functions above do not tell the two apart.
  sqlite3_create_function(
      db, "ST_IsEmpty", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
      [](sqlite3_context* context, int, sqlite3_value** argv) {
        const auto* p = static_cast<const uint8_t*>(sqlite3_value_blob(argv[0]));
        ShapeData shape;
        if (!p || !DecodeGeometry(p, static_cast<size_t>(sqlite3_value_bytes(argv[0])), &shape)) {
          sqlite3_result_null(context);
          return;
        }
        sqlite3_result_int(context, shape.Empty() ? 1 : 0);
      },
      nullptr, nullptr);
}

class Driver;

// One open table or view. Reads prepare a statement per call; writes share a set of kept
// statements, made by PrepareWrites, and run through the driver's Atomically or Written so that
// rows, stored extent and change mark move together. driver_ is declared before the statements, so
// they are destroyed while the connection is still held.
class GpkgTable final : public TableSource {
 public:
  GpkgTable(std::shared_ptr<Driver> driver, std::wstring name, std::vector<FieldDef> fields, int32_t id,
            std::wstring dataset, int32_t srsId)
      : driver_(std::move(driver)), name_(std::move(name)), fields_(std::move(fields)), id_(id),
        dataset_(std::move(dataset)), srsId_(srsId) {}

  const std::wstring& Name() const override { return name_; }
  const std::vector<FieldDef>& Fields() const override { return fields_; }
  HRESULT Search(const std::wstring& where, std::unique_ptr<RowReader>* out) override;
  HRESULT Get(int32_t oid, Record* out) override;
  HRESULT Insert(std::vector<Record>* records) override;
  HRESULT Update(const Record& record) override;
  HRESULT Delete(int32_t oid) override;
  HRESULT AddField(const FieldDef& field) override;
  HRESULT Count(const std::wstring& where, int64_t* out) override;
  HRESULT NextOid(int32_t* out) override;
  int32_t ObjectClassId() const override { return id_; }
  std::wstring FeatureDatasetName() const override { return dataset_; }
  HRESULT LastChange(int64_t* seconds) override;

  HRESULT StoredExtent(bool* known, double* xMin, double* yMin, double* xMax, double* yMax) override;

  // Gives one expression per field, in the order of fields_. ReadRow relies on this, as it uses
  // the field's index as the column number.
  std::string SelectList() const;
  HRESULT ReadRow(Statement& s, Record* out) const;

 private:
  HRESULT Select(const std::string& condition, Statement* out);
  // Binds a record's values from the given parameter on. Texts and the shape's blob are bound
  // from buffers the table keeps, so they stay only until the next bind.
  struct Bound {  // what a bound row's texts and shape are bound from
    // A row has one geometry blob but may have several texts, so texts has a slot per field and
    // two text columns do not overwrite each other's buffer.
    std::vector<uint8_t> blob;
    std::vector<std::string> texts;
  };
  void BindValues(Statement& s, const Record& r, int first, Bound& into);
  // Must succeed before one of the kept statements is used. A table without a shape column gets no
  // extent statements, and one without an id column gets no update, delete or old-shape statement,
  // so callers test for those columns first.
  HRESULT PrepareWrites();
  HRESULT PrepareEachWrite();
  void ForgetWrites();
  // The bounds of a stored row's shape before it changes (none: no row, or no shape); a blob that
  // cannot be read reaches everywhere. blob gets the stored bytes.
  HRESULT OldBounds(int32_t oid, bool* any, double box[4], std::vector<uint8_t>* blob);
  HRESULT ForgetExtent();
  // box is xMin, yMin, xMax, yMax, the order used for boxes throughout this class. fromNothing
  // replaces the stored extent instead of widening it.
  HRESULT GrowExtent(const double box[4], bool fromNothing);

  std::shared_ptr<Driver> driver_;
  std::wstring name_;
  std::vector<FieldDef> fields_;
  int32_t id_;
  std::wstring dataset_;
  int32_t srsId_;
  // The write statements, kept while the table is open and made again when its columns change.
  // insertMany_ stores kRowsPerInsert rows of set ids at once.
  static constexpr size_t kRowsPerInsert = 32;
  Statement insert_, insertMany_, update_, delete_, oldShape_, anyShape_, readExtent_, growExtent_, forgetExtent_;
  // One set of buffers for each row of insertMany_: all 32 rows are bound before the statement
  // runs, so their texts and blobs must exist side by side. Writes of a single row use the first
  // set.
  Bound bound_[kRowsPerInsert];
  // The stored bytes of the shape that Update is about to replace, kept to recognise a shape
  // written back unchanged.
  std::vector<uint8_t> oldBlob_;
  ShapeData was_;  // the shape a change replaces
};

// The connection and what its tables share: the savepoint that makes a write whole, the change
// marks and the catalogue of datasets. It must be owned by a shared_ptr, because OpenTable passes
// shared_from_this to the tables, which keep the driver and its connection alive after the caller
// lets go.
class Driver final : public WorkspaceDriver, public std::enable_shared_from_this<Driver> {
 public:
  Driver(std::wstring path, std::unique_ptr<Database> db) : path_(std::move(path)), db_(std::move(db)) {}
  // Closing rolls back what is still open: no hook may reach the marks once they are gone.
  ~Driver() override { sqlite3_rollback_hook(db_->handle(), nullptr, nullptr); }

  // Registers the functions and the hook first, then checks an existing file for gpkg_contents
  // before adding anything, so a SQLite file of another kind is refused without gaining tables.
  HRESULT Initialise(bool create) {
    RegisterGeometryFunctions(db_->handle());
    // A rolled back transaction takes the change marks it wrote with it.
    sqlite3_rollback_hook(db_->handle(), [](void* driver) { static_cast<Driver*>(driver)->ForgetMarks(); }, this);
    if (!create) {
      Statement s;
      HRESULT hr = db_->Prepare("SELECT count(*) FROM sqlite_master WHERE name = 'gpkg_contents'", &s);
      if (FAILED(hr)) return hr;
      if (s.Step() != SQLITE_ROW || s.Int(0) == 0) return GIS_E_IO;  // not a GeoPackage
    }
    // An existing file only gains the system tables it lacks; its header stays as written.
    for (const char* statement : kSchema) {
      if (!create && std::string_view(statement).rfind("PRAGMA", 0) == 0) continue;
      const HRESULT hr = db_->Run(statement);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  Database& Db() { return *db_; }
  const std::wstring& Path() const override { return path_; }
  LONG WorkspaceType() const override { return kGisWorkspaceLocalDatabase; }
  REFCLSID FactoryClassId() const override { return CLSID_GisGpkgWorkspaceFactory; }
  bool HasSql() const override { return true; }

  // An empty container means the top level: the feature datasets, then the classes that belong to
  // none. The LEFT JOIN and coalesce keep tables that have no KX_ObjectClasses row, such as those
  // another program wrote, and show them at the top level too. Rows of other data types are left
  // out.
  HRESULT List(const std::wstring& container, std::vector<DatasetEntry>* out) override {
    out->clear();
    Statement s;
    HRESULT hr;
    if (container.empty()) {
      if (FAILED(hr = db_->Prepare("SELECT name FROM KX_FeatureDatasets ORDER BY name", &s))) return hr;
      while (s.Step() == SQLITE_ROW) out->push_back({s.Text(0), kGisDatasetFeatureDataset});
    }
    if (FAILED(hr = db_->Prepare("SELECT c.table_name, c.data_type FROM gpkg_contents c LEFT JOIN KX_ObjectClasses o "
                                 "ON o.name = c.table_name WHERE c.data_type IN ('features', 'attributes') AND "
                                 "coalesce(o.feature_dataset, '') = ? COLLATE NOCASE ORDER BY c.table_name",
                                 &s)))
      return hr;
    s.BindText(1, container);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW)
      out->push_back({s.Text(0), s.Text(1) == L"features" ? kGisDatasetFeatureClass : kGisDatasetTable});
    return rc == SQLITE_DONE ? S_OK : SqlError(rc);
  }

  HRESULT OpenTable(const std::wstring& name, std::shared_ptr<TableSource>* out) override;
  HRESULT CreateTable(const std::wstring& name, const std::vector<FieldDef>& fields, const std::wstring& featureDataset,
                      std::shared_ptr<TableSource>* out) override;
  HRESULT DeleteDataset(const std::wstring& name) override;
  HRESULT RenameDataset(const std::wstring& name, const std::wstring& newName) override;
  HRESULT CreateFeatureDataset(const std::wstring& name, ISpatialReference* reference) override;
  HRESULT FeatureDatasetReference(const std::wstring& name, ISpatialReference** out) override;

  // The statement may end a transaction or write the marks itself.
  // The extents the tables it changes keep are cleared: they are found again by reading the rows.
  // Rows deleted all at once pass no hook, so changes the hook did not see clear every extent.
  HRESULT ExecuteSql(const std::wstring& statement) override {
    ForgetMarks();
    struct Seen {
      std::set<std::string> tables;
      int64_t rows = 0;
    } seen;
    sqlite3_update_hook(
        db_->handle(),
        [](void* into, int, const char*, const char* table, sqlite3_int64) {
          auto* seen = static_cast<Seen*>(into);
          seen->tables.insert(table);
          ++seen->rows;
        },
        &seen);
    // The hook counts the rows it is told about, and the growth of this total counts the rows
    // changed. If DELETE without a condition clears 500 rows in one go, the hook sees 0 and the
    // total grows by 500, so the change is unseen.
    const int64_t before = sqlite3_total_changes64(db_->handle());
    const HRESULT hr = db_->Run(WideToUtf8(statement));
    // The hook points at a local variable, so it has to be removed before this call returns.
    sqlite3_update_hook(db_->handle(), nullptr, nullptr);
    const bool unseen = sqlite3_total_changes64(db_->handle()) - before > seen.rows;
    // The names gathered are incomplete in this case and are dropped. A single placeholder entry
    // makes the loop below run exactly once.
    if (unseen) seen.tables = {std::string()};
    // An extent left standing after its rows changed would be trusted: a clear that fails fails the call.
    if (seen.tables.empty()) return hr;
    Statement s;
    HRESULT cleared = db_->Prepare("UPDATE gpkg_contents SET min_x = NULL, min_y = NULL, max_x = NULL, max_y = NULL "
                                   "WHERE (?1 IS NULL OR table_name = ?1) AND data_type = 'features' AND "
                                   "min_x IS NOT NULL",
                                   &s);
    for (const std::string& table : seen.tables) {
      if (FAILED(cleared)) break;
      // With ?1 bound to NULL the condition holds for every row, so one pass clears the extents of
      // all feature classes.
      if (unseen) s.BindNull(1);
      else s.BindText(1, std::string_view(table));
      const int rc = s.Step();
      if (rc != SQLITE_DONE) cleared = SqlError(rc);
      s.Reset();
    }
    // The statement's own failure is reported before a failure to clear. The clear is tried after
    // a failed statement as well; an extent cleared without need only has to be found again from
    // the rows.
    return FAILED(hr) ? hr : cleared;
  }
  HRESULT LogicalNetworks(IUnknown* keepAlive, IWorkspaceLogicalNetworks** out) override {
    return kxnet::CreateDatabaseNetworks(db_->handle(), keepAlive, out);
  }
  // A failure to prepare the lookup reads the same as an absent table.
  bool KeepsExtensionDatasets() override {
    Statement s;
    if (FAILED(db_->Prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", &s))) return false;
    s.BindText(1, std::wstring(c_tnExtensionDatasets));
    return s.Step() == SQLITE_ROW;
  }
  HRESULT KeepExtensionDatasets() override { return db_->Run(kExtensionDatasetsTable); }
  HRESULT Query(const std::wstring& tables, const std::wstring& subFields, const std::wstring& where,
                QueryResult* out) override;
  // Autocommit is off exactly while a transaction is open. S_FALSE tells the caller that one was
  // already running and that this call began nothing, so the matching Commit belongs to whoever
  // opened it.
  HRESULT Begin() override {
    if (sqlite3_get_autocommit(db_->handle()) == 0) return S_FALSE;
    return db_->Run("BEGIN");
  }
  HRESULT Commit() override {
    if (sqlite3_get_autocommit(db_->handle()) != 0) return GIS_E_NO_TRANSACTION;
    return db_->Run("COMMIT");
  }
  HRESULT Rollback() override {
    if (sqlite3_get_autocommit(db_->handle()) != 0) return GIS_E_NO_TRANSACTION;
    return db_->Run("ROLLBACK");
  }
  bool InTransaction() const override { return sqlite3_get_autocommit(db_->handle()) == 0; }

  // Runs body inside a savepoint: all of it lands, or none of it.
  // Outside a caller's transaction a failure rolls everything back, so the file is not touched.
  template <class F>
  HRESULT Atomically(F&& body) {
    // Read before the savepoint is set: outside a transaction SAVEPOINT opens one itself, and
    // afterwards the two cases look alike.
    const bool outermost = sqlite3_get_autocommit(db_->handle()) != 0;
    HRESULT hr = RunKept(kSavepoint);
    if (FAILED(hr)) return hr;
    hr = body();
    if (FAILED(hr)) {
      if (outermost) {
        // Ends the transaction that the savepoint opened, so no lock on the file stays behind.
        db_->Run("ROLLBACK");
      } else {
        // ROLLBACK TO undoes the changes but leaves the savepoint on the stack, so RELEASE must
        // follow to take it off. The caller's transaction stays open with its earlier work intact.
        RunKept(kRollbackTo);
        RunKept(kRelease);
      }
      // Rolling back to a savepoint does not end the transaction, so the marks are forgotten here
      // and not left to the rollback hook. A mark kept by mistake would make the next write in the
      // same second skip its update.
      ForgetMarks();
      return hr;
    }
    // For the outermost savepoint RELEASE is the commit, so it can fail although the body
    // succeeded. InTransaction is asked again because SQLite may already have rolled back by
    // itself, and a ROLLBACK would then have nothing to end.
    if (FAILED(hr = RunKept(kRelease)) && outermost && InTransaction()) {
      // A commit that could not take the file (still busy after the wait) leaves nothing open.
      ComPtr<IErrorInfo> record;
      // The error record of the failed commit is held across the ROLLBACK, which could replace it,
      // and put back afterwards so the caller learns why the commit failed.
      GetErrorInfo(0, &record);
      db_->Run("ROLLBACK");
      ForgetMarks();
      SetErrorInfo(0, record.Get());
    }
    return hr;
  }

  // Runs a write of a class's rows and moves the class's change mark with it, in one savepoint
  // when the mark moves.
  template <class F>
  HRESULT Written(const std::wstring& table, F&& body) {
    // With a fresh mark the body runs without a savepoint, so it must be a single statement or
    // undo itself. Writes that also change the stored extent take two statements and therefore go
    // through Atomically directly.
    if (MarkIsFresh(table)) return body();
    return Atomically([&]() -> HRESULT {
      const HRESULT hr = body();
      return FAILED(hr) ? hr : MarkChanged(table);
    });
  }
  // Moves a class's change mark (gpkg_contents.last_change) to now, once per class and second: a
  // batch of writes costs one statement, and the mark never lags the class's last write by a
  // second or more. Every rollback forgets what was marked, as the marks went with it.
  HRESULT MarkChanged(const std::wstring& table);
  // Fresh means marked within the same clock second: a write at 10:00:05.2 moves the mark, one at
  // 10:00:05.9 finds it fresh, and one at 10:00:06.0 moves it again.
  bool MarkIsFresh(const std::wstring& table) const {
    const auto found = marked_.find(table);
    return found != marked_.end() && found->second == std::time(nullptr);
  }
  void ForgetMarks() { marked_.clear(); }

  // The srs_id a spatial reference is stored under, adding a row for one not yet known.
  HRESULT SrsIdFor(ISpatialReference* reference, int32_t* out);

  // A statement of the connection, prepared on first use and kept while it is open.
  HRESULT Kept(Statement* slot, std::string_view sql);

 private:
  HRESULT ReadColumns(const std::wstring& name, std::vector<FieldDef>* out, int32_t* srsId);

  // The savepoint statements every write runs, prepared once.
  enum KeptStatement { kSavepoint, kRelease, kRollbackTo, kKeptCount };
  HRESULT RunKept(KeptStatement which) {
    // One savepoint name is enough for nested calls, such as DeleteDataset calling itself: SQLite
    // resolves RELEASE and ROLLBACK TO to the innermost savepoint of that name.
    static constexpr const char* kSql[kKeptCount] = {"SAVEPOINT kx_write", "RELEASE kx_write", "ROLLBACK TO kx_write"};
    HRESULT hr = Kept(&kept_[which], kSql[which]);
    if (FAILED(hr)) return hr;
    const int rc = kept_[which].Step();
    // The statement is reset whatever the result, so that it does not stay active and can be run
    // again by the next write.
    kept_[which].Reset();
    return rc == SQLITE_DONE ? S_OK : SqlError(rc);
  }

  std::wstring path_;
  std::unique_ptr<Database> db_;
  std::map<std::wstring, std::time_t> marked_;  // class -> the second its mark was last moved to
  // Declared after db_, so the kept statements are destroyed before the connection they belong to.
  Statement kept_[kKeptCount];
  Statement mark_;
};

// A filled slot is returned as it is and sql is not compared with it, so a slot must be used for
// one statement text only.
HRESULT Driver::Kept(Statement* slot, std::string_view sql) {
  return slot->get() ? S_OK : db_->Prepare(sql, slot);
}

HRESULT Driver::MarkChanged(const std::wstring& table) {
  if (MarkIsFresh(table)) return S_OK;
  // Taken before the update runs. If the second turns over meanwhile, the earlier one is recorded
  // and the next write marks again, which errs on the side of one statement too many.
  const std::time_t now = std::time(nullptr);
  HRESULT hr = Kept(&mark_, "UPDATE gpkg_contents SET last_change = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE "
                            "table_name = ?");
  if (FAILED(hr)) return hr;
  mark_.BindText(1, table);
  const int rc = mark_.Step();
  mark_.Reset();
  if (rc != SQLITE_DONE) return SqlError(rc);
  // Recorded only after the update succeeded, so a failed mark is tried again by the next write.
  marked_[table] = now;
  return S_OK;
}

// Maps a declared column type to a field type.
FieldDef FieldFromColumn(const std::wstring& name, std::wstring declared, bool notNull, bool primaryKey) {
  FieldDef f;
  f.name = name;
  f.nullable = !notNull && !primaryKey;
  declared = Lower(declared);
  auto starts = [&](const wchar_t* p) { return declared.rfind(p, 0) == 0; };
  // The tests go by prefix and the first match wins. INTEGER is the id only as primary key;
  // otherwise it falls through to the "int" prefix and becomes an ordinary integer. "date" also
  // covers DATETIME. A geometry type such as POINT matches none of them and becomes a string here,
  // until ReadColumns gives the field its geometry type.
  if (primaryKey && starts(L"integer")) f.type = kGisFieldOID;
  else if (starts(L"boolean") || starts(L"tinyint") || starts(L"smallint")) f.type = kGisFieldSmallInteger;
  else if (starts(L"mediumint") || starts(L"int")) f.type = kGisFieldInteger;
  else if (starts(L"float")) f.type = kGisFieldSingle;
  else if (starts(L"double") || starts(L"real") || starts(L"numeric")) f.type = kGisFieldDouble;
  else if (starts(L"date")) f.type = kGisFieldDate;
  else if (starts(L"blob")) f.type = kGisFieldBlob;
  else {
    f.type = kGisFieldString;
    const size_t open = declared.find(L'(');
    // The number after the parenthesis is the length, and parsing stops at the first character
    // that is no digit: TEXT(50) gives 50. Without a parenthesis the length keeps its default.
    if (open != std::wstring::npos) f.length = static_cast<int32_t>(std::wcstol(declared.c_str() + open + 1, nullptr, 10));
  }
  return f;
}

// The default of a column as SQLite reports it: a quoted text or a number.
Value DefaultFromColumn(const FieldDef& f, const std::wstring& literal) {
  if (literal.size() >= 2 && literal.front() == L'\'' && literal.back() == L'\'') {
    std::wstring text;
    // Walks between the outer quotes and takes a doubled quote as one: for 'it''s' the first inner
    // quote is appended, the second is skipped, and the result is it's.
    for (size_t i = 1; i + 1 < literal.size(); ++i) {
      text += literal[i];
      if (literal[i] == L'\'' && literal[i + 1] == L'\'') ++i;
    }
    return text;
  }
  if (literal.empty() || literal == L"NULL") return std::monostate{};
  if (f.type == kGisFieldSmallInteger || f.type == kGisFieldInteger) return static_cast<int64_t>(std::wcstoll(literal.c_str(), nullptr, 10));
  return std::wcstod(literal.c_str(), nullptr);
}

// Chooses names that FieldFromColumn maps back to the same field type, so a table reads back as it
// was made: MEDIUMINT returns as an integer field and FLOAT as a single. Change the two together.
// Any geometry that is not a point is declared as MULTILINESTRING, the same rule CreateTable uses
// for gpkg_geometry_columns.
std::string ColumnType(const FieldDef& f) {
  switch (f.type) {
    case kGisFieldOID: return "INTEGER PRIMARY KEY AUTOINCREMENT";
    case kGisFieldSmallInteger: return "SMALLINT";
    case kGisFieldInteger: return "MEDIUMINT";
    case kGisFieldSingle: return "FLOAT";
    case kGisFieldDouble: return "DOUBLE";
    case kGisFieldDate: return "DATETIME";
    case kGisFieldBlob: return "BLOB";
    case kGisFieldGeometry: return f.geometryType == kGisGeometryPoint ? "POINT" : "MULTILINESTRING";
    default: return f.length > 0 ? "TEXT(" + std::to_string(f.length) + ")" : "TEXT";
  }
}

// Without a reference the id is -1. A positive registry code is used as the id itself; a system
// with only a definition gets a private id; one with neither falls back to 0 for a geographic kind
// and -1 for the rest, the two undefined systems that kSchema adds. It may insert a row, so
// callers run it inside Atomically.
HRESULT Driver::SrsIdFor(ISpatialReference* reference, int32_t* out) {
  *out = -1;
  if (!reference) return S_OK;
  LONG code = 0, kind = 0;
  reference->get_SrsId(&code);
  reference->get_Kind(&kind);
  BSTR definition = nullptr, name = nullptr;
  reference->get_Definition(&definition);
  reference->get_Name(&name);
  std::wstring def(BstrView(definition)), n(BstrView(name));
  SysFreeString(definition);
  SysFreeString(name);
  Statement s;
  HRESULT hr;
  if (code > 0) {
    if (FAILED(hr = db_->Prepare("SELECT srs_id FROM gpkg_spatial_ref_sys WHERE srs_id = ?", &s))) return hr;
    s.BindInt(1, code);
    // A row already stored under this code is used as it stands; its name and definition are not
    // compared or updated.
    if (s.Step() == SQLITE_ROW) return (*out = code, S_OK);
    if (FAILED(hr = db_->Prepare("INSERT INTO gpkg_spatial_ref_sys VALUES (?, ?, 'EPSG', ?, ?, NULL)", &s))) return hr;
    s.BindText(1, n.empty() ? std::wstring(L"Unknown") : n);
    s.BindInt(2, code);
    s.BindInt(3, code);
    s.BindText(4, def.empty() ? std::wstring(L"undefined") : def);
    const int rc = s.Step();
    if (rc != SQLITE_DONE) return SqlError(rc);
    *out = code;
    return S_OK;
  }
  if (def.empty()) return (*out = kind == kGisSrGeographic ? 0 : -1, S_OK);
  // A system without a registry code: found by its definition, or added under a private code.
  if (FAILED(hr = db_->Prepare("SELECT srs_id FROM gpkg_spatial_ref_sys WHERE definition = ? AND srs_id >= 100000", &s)))
    return hr;
  s.BindText(1, def);
  if (s.Step() == SQLITE_ROW) return (*out = static_cast<int32_t>(s.Int(0)), S_OK);
  // The id is worked out inside the INSERT. With 4326 as the greatest id, max(100000, 4327) gives
  // 100000, and the next private system gets 100001. The organization 'NONE' is what later tells
  // such an id from a registry code when the reference is read back.
  if (FAILED(hr = db_->Prepare("INSERT INTO gpkg_spatial_ref_sys SELECT ?, max(100000, coalesce(max(srs_id), 0) + 1), "
                               "'NONE', max(100000, coalesce(max(srs_id), 0) + 1), ?, NULL FROM gpkg_spatial_ref_sys",
                               &s)))
    return hr;
  s.BindText(1, n.empty() ? std::wstring(L"Unknown") : n);
  s.BindText(2, def);
  const int rc = s.Step();
  if (rc != SQLITE_DONE) return SqlError(rc);
  // The INSERT chose the id in SQL, so it is read back with the same lookup that finds a known
  // system.
  if (FAILED(hr = db_->Prepare("SELECT srs_id FROM gpkg_spatial_ref_sys WHERE definition = ? AND srs_id >= 100000", &s)))
    return hr;
  s.BindText(1, def);
  if (s.Step() != SQLITE_ROW) return GIS_E_SQL;
  *out = static_cast<int32_t>(s.Int(0));
  return S_OK;
}

// Builds the fields in two steps: the plain column list first, then the geometry column's type,
// grid and reference from the GeoPackage and KX tables. srsId stays -1 for a table without a
// geometry row.
HRESULT Driver::ReadColumns(const std::wstring& name, std::vector<FieldDef>* out, int32_t* srsId) {
  out->clear();
  *srsId = -1;
  Statement s;
  HRESULT hr = db_->Prepare("SELECT name, type, \"notnull\", pk, dflt_value FROM pragma_table_info(?)", &s);
  if (FAILED(hr)) return hr;
  s.BindText(1, name);
  while (s.Step() == SQLITE_ROW) {
    out->push_back(FieldFromColumn(s.Text(0), s.Text(1), s.Int(2) != 0, s.Int(3) != 0));
    if (!s.IsNull(4)) out->back().defaultValue = DefaultFromColumn(out->back(), s.Text(4));
  }
  if (out->empty()) return GIS_E_NOT_FOUND;
  // Both joins are LEFT joins because the KX_ObjectClasses row, or the reference row, may be
  // absent. The NULLs that result are tested one by one below, and the defaults stay in place for
  // them.
  if (FAILED(hr = db_->Prepare("SELECT g.column_name, g.geometry_type_name, g.srs_id, r.definition, o.grid_size, "
                               "o.sr_name, o.sr_kind, o.false_x, o.false_y, o.xy_precision, o.xy_tolerance, "
                               "upper(coalesce(r.organization, '')) = 'NONE' FROM gpkg_geometry_columns g LEFT JOIN "
                               "gpkg_spatial_ref_sys r ON r.srs_id = g.srs_id LEFT JOIN KX_ObjectClasses o ON o.name = "
                               "g.table_name WHERE g.table_name = ? COLLATE NOCASE",
                               &s)))
    return hr;
  s.BindText(1, name);
  // No row here means a table without geometry, which is complete at this point.
  if (s.Step() != SQLITE_ROW) return S_OK;
  for (FieldDef& f : *out) {
    if (!SameName(f.name, s.Text(0))) continue;
    const std::wstring type = Lower(s.Text(1));
    f.type = kGisFieldGeometry;
    // Only a LINESTRING column is marked as single-part. Insert and Update check records against
    // this, and the flag is passed on when shapes are encoded.
    f.singlePart = type == L"linestring";
    f.geometryType = type == L"point" ? kGisGeometryPoint
                     : type == L"linestring" || type == L"multilinestring" ? kGisGeometryPolyline
                                                                          : kGisGeometryNull;
    *srsId = static_cast<int32_t>(s.Int(2));
    f.gridSize = s.IsNull(4) ? 0 : s.Double(4);
    GridRow grid;
    grid.name = s.IsNull(5) ? std::wstring(L"Unknown") : s.Text(5);
    const std::wstring def = s.Text(3);
    // Without a stored kind, the first word of the definition decides: GEOGCS means geographic,
    // PROJCS projected, anything else unknown.
    grid.kind = s.IsNull(6) ? (def.rfind(L"GEOGCS", 0) == 0 ? kGisSrGeographic
                               : def.rfind(L"PROJCS", 0) == 0 ? kGisSrProjected : kGisSrUnknown)
                            : static_cast<LONG>(s.Int(6));
    // The precision column stands for all three grid values, which CreateTable writes together;
    // when it is NULL the defaults of GridRow remain.
    if (!s.IsNull(9)) grid.falseX = s.Double(7), grid.falseY = s.Double(8), grid.precision = s.Double(9);
    if (!s.IsNull(10)) grid.tolerance = s.Double(10);
    // A code of the file's own (a system known by its text alone) is no registry code.
    const bool ownCode = s.Int(11) != 0;
    // A private id is passed as 0, so the reference rests on its definition and does not claim a
    // registry code it does not have.
    if (FAILED(hr = MakeReference(*srsId > 0 && !ownCode ? *srsId : 0, def, grid, &f.reference))) return hr;
  }
  return S_OK;
}

HRESULT Driver::OpenTable(const std::wstring& name, std::shared_ptr<TableSource>* out) {
  std::vector<FieldDef> fields;
  int32_t srsId = -1;
  HRESULT hr = ReadColumns(name, &fields, &srsId);
  if (FAILED(hr)) return hr;
  Statement s;
  // Looks in sqlite_master, so views and tables that have no KX_ObjectClasses row open too; the
  // latter get class id -1.
  if (FAILED(hr = db_->Prepare("SELECT m.name, o.id, o.feature_dataset FROM sqlite_master m LEFT JOIN "
                               "KX_ObjectClasses o ON o.name = m.name WHERE m.type IN ('table', 'view') AND m.name = ? "
                               "COLLATE NOCASE",
                               &s)))
    return hr;
  s.BindText(1, name);
  if (s.Step() != SQLITE_ROW) return GIS_E_NOT_FOUND;
  // The stored spelling of the name, not the caller's, goes into the table. gpkg_contents is
  // searched case-sensitively for the extent and the change mark, so opening "roads" must yield
  // "Roads" if that is how it is stored.
  const int32_t id = s.IsNull(1) ? -1 : static_cast<int32_t>(s.Int(1));
  *out = std::make_shared<GpkgTable>(shared_from_this(), s.Text(0), std::move(fields), id, s.Text(2), srsId);
  return S_OK;
}

HRESULT Driver::CreateTable(const std::wstring& name, const std::vector<FieldDef>& fields,
                            const std::wstring& featureDataset, std::shared_ptr<TableSource>* out) {
  const FieldDef* shape = nullptr;
  std::string columns;
  for (const FieldDef& f : fields) {
    if (!columns.empty()) columns += ", ";
    columns += Quote(f.name) + " " + ColumnType(f);
    // The id column gets no NOT NULL, as its type already makes it the primary key.
    if (!f.nullable && f.type != kGisFieldOID) columns += " NOT NULL";
    columns += SqlDefaultClause(f);
    if (f.type == kGisFieldGeometry) shape = &f;
  }
  // Everything is done in one savepoint, so a failure leaves no table without its catalogue rows.
  // The order follows the foreign keys: the spatial reference first, then gpkg_contents, then
  // gpkg_geometry_columns, which refers to both.
  HRESULT hr = Atomically([&]() -> HRESULT {
    HRESULT hr2 = db_->Run("CREATE TABLE " + Quote(name) + " (" + columns + ")");
    if (FAILED(hr2)) return hr2;
    int32_t srsId = -1;
    if (shape && FAILED(hr2 = SrsIdFor(shape->reference.Get(), &srsId))) return hr2;
    Statement s;
    if (FAILED(hr2 = db_->Prepare("INSERT INTO gpkg_contents (table_name, data_type, identifier, srs_id) VALUES (?, ?, ?, ?)",
                                  &s)))
      return hr2;
    s.BindText(1, name);
    s.BindText(2, std::string_view(shape ? "features" : "attributes"));
    s.BindText(3, name);
    if (shape) s.BindInt(4, srsId);
    else s.BindNull(4);
    int rc = s.Step();
    if (rc != SQLITE_DONE) return SqlError(rc);
    if (shape) {
      if (FAILED(hr2 = db_->Prepare("INSERT INTO gpkg_geometry_columns VALUES (?, ?, ?, ?, 0, 0)", &s))) return hr2;
      s.BindText(1, name);
      s.BindText(2, shape->name);
      s.BindText(3, std::string_view(shape->geometryType == kGisGeometryPoint ? "POINT" : "MULTILINESTRING"));
      s.BindInt(4, srsId);
      if ((rc = s.Step()) != SQLITE_DONE) return SqlError(rc);
    }
    if (FAILED(hr2 = db_->Prepare("INSERT INTO KX_ObjectClasses (name, feature_dataset, grid_size, sr_name, sr_kind, "
                                  "false_x, false_y, xy_precision, xy_tolerance) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                  &s)))
      return hr2;
    s.BindText(1, name);
    // NULL places the class at the top level, where List finds it by treating NULL as the empty
    // container.
    if (featureDataset.empty()) s.BindNull(2);
    else s.BindText(2, featureDataset);
    // A parameter left unbound is NULL in SQLite. A class without a reference thus stores only its
    // grid size, and a plain table stores none of these values; ReadColumns takes NULL as "use the
    // default".
    if (shape && shape->reference) {
      const GridRow g = GridOf(shape->reference.Get());
      s.BindDouble(3, shape->gridSize);
      s.BindText(4, g.name);
      s.BindInt(5, g.kind);
      s.BindDouble(6, g.falseX);
      s.BindDouble(7, g.falseY);
      s.BindDouble(8, g.precision);
      s.BindDouble(9, g.tolerance);
    } else if (shape) {
      s.BindDouble(3, shape->gridSize);
    }
    if ((rc = s.Step()) != SQLITE_DONE) return SqlError(rc);
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  // The table is opened by reading it back, so its fields are those the database reports and not
  // the list passed in.
  return OpenTable(name, out);
}

HRESULT Driver::DeleteDataset(const std::wstring& name) {
  ForgetMarks();
  std::vector<DatasetEntry> inside;
  // The members are listed before anything is deleted. For a name that is a class and no dataset
  // the list has no use, as only the dataset branch below reads it.
  HRESULT hr = List(name, &inside);
  if (FAILED(hr)) return hr;
  return Atomically([&]() -> HRESULT {
    Statement s;
    HRESULT hr2 = db_->Prepare("DELETE FROM KX_FeatureDatasets WHERE name = ?", &s);
    if (FAILED(hr2)) return hr2;
    s.BindText(1, name);
    if (s.Step() != SQLITE_DONE) return GIS_E_SQL;
    // A deleted row means the name was a feature dataset, and its members go by calling this
    // method for each. Those calls nest their savepoints inside this one, so one member that fails
    // brings the whole dataset back. When no row went, the name is taken as a table.
    if (sqlite3_changes(db_->handle()) > 0) {
      for (const DatasetEntry& e : inside)
        if (FAILED(hr2 = DeleteDataset(e.name))) return hr2;
      return S_OK;
    }
    std::wstring stored;
    {
      Statement exists;
      if (FAILED(hr2 = db_->Prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE",
                                    &exists)))
        return hr2;
      exists.BindText(1, name);
      if (exists.Step() != SQLITE_ROW) return GIS_E_NOT_FOUND;
      // The catalogue tables of GeoPackage compare names case-sensitively, so the deletes below
      // use the stored spelling.
      stored = exists.Text(0);
    }  // a statement still open would lock the table against DROP
    // The geometry row goes before the gpkg_contents row because its foreign key refers to it.
    for (const char* sql : {"DELETE FROM gpkg_geometry_columns WHERE table_name = ?",
                            "DELETE FROM gpkg_contents WHERE table_name = ?", "DELETE FROM KX_ObjectClasses WHERE name = ?"}) {
      if (FAILED(hr2 = db_->Prepare(sql, &s))) return hr2;
      s.BindText(1, stored);
      if (s.Step() != SQLITE_DONE) return GIS_E_SQL;
    }
    // Lets go of the last DELETE before the DROP runs.
    s = Statement();
    return db_->Run("DROP TABLE " + Quote(stored));
  });
}

HRESULT Driver::RenameDataset(const std::wstring& name, const std::wstring& newName) {
  ForgetMarks();
  return Atomically([&]() -> HRESULT {
    Statement s;
    HRESULT hr = db_->Prepare("UPDATE KX_FeatureDatasets SET name = ? WHERE name = ?", &s);
    if (FAILED(hr)) return hr;
    s.BindText(1, newName);
    s.BindText(2, name);
    if (s.Step() != SQLITE_DONE) return GIS_E_SQL;
    // The change count belongs to the statement run last, so it is read before another one runs. A
    // changed row means a feature dataset was renamed; then only the classes that name it have to
    // follow, and no table is altered.
    if (sqlite3_changes(db_->handle()) > 0) {
      if (FAILED(hr = db_->Prepare("UPDATE KX_ObjectClasses SET feature_dataset = ? WHERE feature_dataset = ?", &s))) return hr;
      s.BindText(1, newName);
      s.BindText(2, name);
      return s.Step() == SQLITE_DONE ? S_OK : GIS_E_SQL;
    }
    if (FAILED(hr = db_->Run("ALTER TABLE " + Quote(name) + " RENAME TO " + Quote(newName)))) return hr;
    // Numbered parameters let ?1 be used twice, so that identifier takes the new name together
    // with table_name. Both bindings are the same for all three statements.
    for (const char* sql : {"UPDATE gpkg_geometry_columns SET table_name = ?1 WHERE table_name = ?2",
                            "UPDATE gpkg_contents SET table_name = ?1, identifier = ?1 WHERE table_name = ?2",
                            "UPDATE KX_ObjectClasses SET name = ?1 WHERE name = ?2"}) {
      if (FAILED(hr = db_->Prepare(sql, &s))) return hr;
      s.BindText(1, newName);
      s.BindText(2, name);
      if (s.Step() != SQLITE_DONE) return GIS_E_SQL;
    }
    return S_OK;
  });
}

HRESULT Driver::CreateFeatureDataset(const std::wstring& name, ISpatialReference* reference) {
  return Atomically([&]() -> HRESULT {
    int32_t srsId = -1;
    // Done inside the savepoint, so a reference row added here does not stay behind when the
    // dataset itself cannot be inserted, for example because its name is taken.
    HRESULT hr = SrsIdFor(reference, &srsId);
    if (FAILED(hr)) return hr;
    Statement s;
    if (FAILED(hr = db_->Prepare("INSERT INTO KX_FeatureDatasets (Name, srs_id, sr_name, sr_kind, false_x, false_y, xy_precision, "
                                 "xy_tolerance) VALUES (?, ?, ?, ?, ?, ?, ?, ?)", &s))) return hr;
    const GridRow g = GridOf(reference);
    s.BindText(1, name);
    s.BindInt(2, srsId);
    s.BindText(3, g.name);
    s.BindInt(4, g.kind);
    s.BindDouble(5, g.falseX);
    s.BindDouble(6, g.falseY);
    s.BindDouble(7, g.precision);
    s.BindDouble(8, g.tolerance);
    const int rc = s.Step();
    return rc == SQLITE_DONE ? S_OK : SqlError(rc);
  });
}

HRESULT Driver::FeatureDatasetReference(const std::wstring& name, ISpatialReference** out) {
  Statement s;
  // The CASE turns a private id into 0, the same rule ReadColumns applies: the reference then
  // rests on the definition text alone.
  HRESULT hr = db_->Prepare("SELECT CASE WHEN upper(coalesce(r.organization, '')) = 'NONE' THEN 0 ELSE f.srs_id END, "
                            "r.definition, f.sr_name, f.sr_kind, f.false_x, f.false_y, f.xy_precision, "
                            "f.xy_tolerance FROM KX_FeatureDatasets f LEFT JOIN gpkg_spatial_ref_sys r ON r.srs_id = "
                            "f.srs_id WHERE f.name = ?",
                            &s);
  if (FAILED(hr)) return hr;
  s.BindText(1, name);
  if (s.Step() != SQLITE_ROW) return GIS_E_NOT_FOUND;
  if (s.IsNull(2)) return S_OK;  // made without a spatial reference
  GridRow g{s.Text(2), static_cast<LONG>(s.Int(3)), s.Double(4), s.Double(5), s.Double(6), s.Double(7)};
  return MakeReference(s.Int(0) > 0 ? static_cast<LONG>(s.Int(0)) : 0, s.Text(1), g, out);
}

// Rows of a prepared SELECT read into records of a table.
class TableReader final : public RowReader {
 public:
  TableReader(const GpkgTable* table, Statement s) : table_(table), s_(std::move(s)) {}
  HRESULT Next(Record* out) override {
    const int rc = s_.Step();
    // S_FALSE marks the end of the rows; a failure of the step comes back as an error code, so a
    // caller must tell the two apart.
    if (rc == SQLITE_DONE) return S_FALSE;
    if (rc != SQLITE_ROW) return SqlError(rc);
    return table_->ReadRow(s_, out);
  }

 private:
  // A plain pointer that does not keep the table alive: the table must outlast its readers.
  const GpkgTable* table_;
  Statement s_;
};

std::string GpkgTable::SelectList() const {
  std::string list;
  for (const FieldDef& f : fields_) {
    if (!list.empty()) list += ", ";
    // 2415018.5 is the Julian day of 1899-12-30 at midnight, so the text of 1970-01-01 reads as
    // 2440587.5 - 2415018.5 = 25569, the reverse of IsoFromOleDate. A NULL date stays NULL.
    list += f.type == kGisFieldDate ? "julianday(" + Quote(f.name) + ") - 2415018.5" : Quote(f.name);
  }
  return list;
}

// Columns are converted by the type SQLite stored, not by the declared one, as a SQLite column may
// hold either. The id goes to oid and the geometry to shape; their places in values stay empty, so
// values keeps the same indexes as fields_.
HRESULT GpkgTable::ReadRow(Statement& s, Record* out) const {
  out->oid = -1;
  out->values.assign(fields_.size(), Value{});
  out->shape.Clear();
  bool shapeUnreadable = false;
  for (size_t i = 0; i < fields_.size(); ++i) {
    const int c = static_cast<int>(i);
    const FieldDef& f = fields_[i];
    if (f.type == kGisFieldOID) {
      out->oid = static_cast<int32_t>(s.Int(c));
      continue;
    }
    const int stored = sqlite3_column_type(s.get(), c);
    // A text or number in the geometry column counts as damaged, just like a blob that cannot be
    // decoded.
    if (f.type == kGisFieldGeometry && stored != SQLITE_NULL && stored != SQLITE_BLOB) shapeUnreadable = true;
    switch (stored) {
      case SQLITE_NULL: break;
      case SQLITE_INTEGER: out->values[i] = s.Int(c); break;
      case SQLITE_FLOAT: out->values[i] = s.Double(c); break;
      case SQLITE_TEXT: out->values[i] = s.Text(c); break;
      default: {
        const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(s.get(), c));
        const size_t n = static_cast<size_t>(sqlite3_column_bytes(s.get(), c));
        if (f.type == kGisFieldGeometry) {
          if (!DecodeGeometry(p, n, &out->shape)) shapeUnreadable = true;
        } else {
          out->values[i] = std::vector<uint8_t>(p, p + n);
        }
      }
    }
    // Drops a text or number the switch may have put in the geometry's place, so that shape is the
    // only source of geometry.
    if (f.type == kGisFieldGeometry) out->values[i] = Value{};
  }
  // The object id names the row, so the report waits until every column is read.
  if (shapeUnreadable)
    return UnreadableRecord(driver_->Path() + L", table " + name_, out->oid, L"its geometry blob is damaged");
  return S_OK;
}

HRESULT GpkgTable::Select(const std::string& condition, Statement* out) {
  std::string sql = "SELECT " + SelectList() + " FROM " + Quote(name_);
  if (!condition.empty()) sql += " WHERE " + condition;
  const int32_t oid = OidIndex();
  // Rows come in id order when the table has an id column; otherwise the order is whatever SQLite
  // chooses.
  if (oid >= 0) sql += " ORDER BY " + Quote(fields_[oid].name);
  return driver_->Db().Prepare(sql, out);
}

HRESULT GpkgTable::Search(const std::wstring& where, std::unique_ptr<RowReader>* out) {
  Statement s;
  // The parentheses keep an OR inside the caller's condition. The line break ends a trailing SQL
  // comment: after "a = 1 -- note" the closing parenthesis would otherwise be part of the comment.
  const HRESULT hr = Select(where.empty() ? std::string() : "(" + WideToUtf8(where) + "\n)", &s);
  if (FAILED(hr)) return hr;
  *out = std::make_unique<TableReader>(this, std::move(s));
  return S_OK;
}

HRESULT GpkgTable::Get(int32_t oid, Record* out) {
  const int32_t o = OidIndex();
  if (o < 0) return GIS_E_NOT_FOUND;
  Statement s;
  HRESULT hr = Select(Quote(fields_[o].name) + " = ?", &s);
  if (FAILED(hr)) return hr;
  s.BindInt(1, oid);
  const int rc = s.Step();
  // A missing row is S_FALSE and not an error; only a table without an id column gives
  // GIS_E_NOT_FOUND.
  if (rc == SQLITE_DONE) return S_FALSE;
  if (rc != SQLITE_ROW) return SqlError(rc);
  return ReadRow(s, out);
}

void GpkgTable::BindValues(Statement& s, const Record& r, int first, Bound& into) {
  // Sized before the first bind, because SQLite is given pointers into these strings and a later
  // resize could move them.
  into.texts.resize(fields_.size());
  int at = first;
  for (size_t i = 0; i < fields_.size(); ++i) {
    const FieldDef& f = fields_[i];
    // The id is left to the caller, since its place differs: first parameter of an INSERT, last of
    // the UPDATE. at counts parameters, so a skipped id leaves no gap.
    if (f.type == kGisFieldOID) continue;
    if (f.type == kGisFieldGeometry) {
      // Only a shape of the null type is stored as NULL. An empty shape that has a type is still
      // encoded as a blob.
      if (r.shape.type == kGisGeometryNull) {
        s.BindNull(at++);
      } else {
        EncodeGeometryInto(r.shape, f.geometryType, srsId_, f.singlePart, &into.blob);
        // SQLITE_STATIC means SQLite keeps the pointer and makes no copy, so the buffer must stay
        // untouched until the statement has run.
        sqlite3_bind_blob(s.get(), at++, into.blob.data(), static_cast<int>(into.blob.size()), SQLITE_STATIC);
      }
      continue;
    }
    const Value& v = r.values[i];
    std::string& text = into.texts[i];
    auto bindText = [&] { sqlite3_bind_text(s.get(), at, text.data(), static_cast<int>(text.size()), SQLITE_STATIC); };
    if (std::holds_alternative<std::monostate>(v)) {
      s.BindNull(at);
    } else if (f.type == kGisFieldDate && std::holds_alternative<double>(v)) {
      text = IsoFromOleDate(std::get<double>(v));
      bindText();
    } else if (auto* n = std::get_if<int64_t>(&v)) {
      s.BindInt(at, *n);
    } else if (auto* d = std::get_if<double>(&v)) {
      s.BindDouble(at, *d);
    } else if (auto* t = std::get_if<std::wstring>(&v)) {
      text = WideToUtf8(*t);
      bindText();
    } else if (auto* b = std::get_if<std::vector<uint8_t>>(&v)) {
      // Bound straight from the record without a buffer, so the record must not change before the
      // statement has run.
      sqlite3_bind_blob(s.get(), at, b->data(), static_cast<int>(b->size()), SQLITE_STATIC);
    }
    ++at;
  }
}

HRESULT GpkgTable::PrepareWrites() {
  // insert_ stands for the whole set: it is prepared first, and a failure further on clears them
  // all.
  if (insert_.get()) return S_OK;
  // All of them or none, so that a failure (a busy file) is met again at the next write.
  const HRESULT hr = PrepareEachWrite();
  if (FAILED(hr)) ForgetWrites();
  return hr;
}

void GpkgTable::ForgetWrites() {
  insert_ = Statement(), insertMany_ = Statement(), update_ = Statement(), delete_ = Statement();
  oldShape_ = Statement(), anyShape_ = Statement(), readExtent_ = Statement(), growExtent_ = Statement();
  forgetExtent_ = Statement();
}

HRESULT GpkgTable::PrepareEachWrite() {
  // The id column comes first: NULL lets the table give the id, a set oid asks for that one.
  const int32_t oidIndex = OidIndex();
  // For an id, a shape and a name, names lists three columns, marks is "?, ?, ?", and sets holds
  // two assignments. The UPDATE then adds the id as its third parameter, which is why Update binds
  // it at the number of fields.
  std::string names = oidIndex >= 0 ? Quote(fields_[oidIndex].name) : std::string(), marks = oidIndex >= 0 ? "?" : "";
  std::string sets;
  for (const FieldDef& f : fields_) {
    if (f.type == kGisFieldOID) continue;
    if (!names.empty()) names += ", ", marks += ", ";
    if (!sets.empty()) sets += ", ";
    names += Quote(f.name);
    marks += "?";
    sets += Quote(f.name) + " = ?";
  }
  const std::string table = Quote(name_);
  Database& db = driver_->Db();
  // A table without columns to name cannot take an empty column list, so it uses DEFAULT VALUES.
  HRESULT hr = db.Prepare(names.empty() ? "INSERT INTO " + table + " DEFAULT VALUES"
                                        : "INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")",
                          &insert_);
  if (FAILED(hr)) return hr;
  if (oidIndex >= 0) {
    std::string rows;
    // The same group of marks repeated 32 times: a table of 5 columns makes a statement of 160
    // parameters, numbered row after row.
    for (size_t k = 0; k < kRowsPerInsert; ++k) rows += (k ? ", (" : "(") + marks + ")";
    // A table of too many columns for one statement's parameters stores its rows one by one.
    if (FAILED(db.Prepare("INSERT INTO " + table + " (" + names + ") VALUES " + rows, &insertMany_)))
      insertMany_ = Statement();
  }
  const std::string oid = oidIndex >= 0 ? Quote(fields_[oidIndex].name) : std::string();
  // A table with nothing but an id has no column to set; update_ then stays empty, and Update
  // treats that as nothing to do.
  if (oidIndex >= 0 && !sets.empty() &&
      FAILED(hr = db.Prepare("UPDATE " + table + " SET " + sets + " WHERE " + oid + " = ?", &update_)))
    return hr;
  if (oidIndex >= 0 && FAILED(hr = db.Prepare("DELETE FROM " + table + " WHERE " + oid + " = ?", &delete_))) return hr;
  const int32_t shapeIndex = ShapeIndex();
  if (shapeIndex < 0) return S_OK;
  const std::string shape = Quote(fields_[shapeIndex].name);
  if (oidIndex >= 0 &&
      FAILED(hr = db.Prepare("SELECT " + shape + " FROM " + table + " WHERE " + oid + " = ?", &oldShape_)))
    return hr;
  // EXISTS stops at the first stored shape, so the question stays cheap on a large table.
  if (FAILED(hr = db.Prepare("SELECT EXISTS (SELECT 1 FROM " + table + " WHERE " + shape + " IS NOT NULL)", &anyShape_)))
    return hr;
  if (FAILED(hr = db.Prepare("SELECT min_x, min_y, max_x, max_y FROM gpkg_contents WHERE table_name = ?", &readExtent_)))
    return hr;
  // From nothing (?6) the batch's bounds are the extent; otherwise they widen it.
  if (FAILED(hr = db.Prepare("UPDATE gpkg_contents SET min_x = iif(?6, ?1, min(min_x, ?1)), min_y = iif(?6, ?2, "
                             "min(min_y, ?2)), max_x = iif(?6, ?3, max(max_x, ?3)), max_y = iif(?6, ?4, max(max_y, "
                             "?4)) WHERE table_name = ?5",
                             &growExtent_)))
    return hr;
  return db.Prepare("UPDATE gpkg_contents SET min_x = NULL, min_y = NULL, max_x = NULL, max_y = NULL WHERE "
                    "table_name = ?",
                    &forgetExtent_);
}

// The extent gpkg_contents keeps is exact while every write keeps it so: an insert widens it, a
// change that may pull it in clears it, and a cleared extent is found by reading the rows.
HRESULT GpkgTable::StoredExtent(bool* known, double* xMin, double* yMin, double* xMax, double* yMax) {
  *known = false;
  if (ShapeIndex() < 0) return S_OK;
  HRESULT hr = PrepareWrites();
  if (FAILED(hr)) return hr;
  Statement& s = readExtent_;
  s.BindText(1, name_);
  const int rc = s.Step();
  // All four bounds must be present. One NULL makes the whole extent unknown, and the outputs are
  // then left as they were.
  if (rc == SQLITE_ROW && !s.IsNull(0) && !s.IsNull(1) && !s.IsNull(2) && !s.IsNull(3)) {
    *known = true;
    *xMin = s.Double(0), *yMin = s.Double(1), *xMax = s.Double(2), *yMax = s.Double(3);
  }
  // The bounds are copied out before the reset, which ends the read so that it does not stay open.
  s.Reset();
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? S_OK : SqlError(rc);
}

HRESULT GpkgTable::OldBounds(int32_t oid, bool* any, double box[4], std::vector<uint8_t>* blob) {
  *any = false;
  blob->clear();
  Statement& s = oldShape_;
  s.BindInt(1, oid);
  const int rc = s.Step();
  if (rc == SQLITE_ROW && !s.IsNull(0)) {
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(s.get(), 0));
    const size_t n = static_cast<size_t>(sqlite3_column_bytes(s.get(), 0));
    // Copied at once, because the memory belongs to the statement and goes with its reset.
    if (p) blob->assign(p, p + n);
    if (!p || !DecodeGeometry(p, n, &was_)) {
      *any = true;
      // An infinite box does not fit inside any stored extent, so Update and Delete clear the
      // extent when they replace a shape whose reach is not known.
      box[0] = box[1] = -HUGE_VAL;
      box[2] = box[3] = HUGE_VAL;
    } else if (!was_.Empty()) {
      *any = true;
      was_.Bounds(&box[0], &box[1], &box[2], &box[3]);
    }
  }
  s.Reset();
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? S_OK : SqlError(rc);
}

// After this StoredExtent reports the extent as unknown, since it needs all four bounds.
HRESULT GpkgTable::ForgetExtent() {
  forgetExtent_.BindText(1, name_);
  const int rc = forgetExtent_.Step();
  forgetExtent_.Reset();
  return rc == SQLITE_DONE ? S_OK : SqlError(rc);
}

HRESULT GpkgTable::GrowExtent(const double box[4], bool fromNothing) {
  Statement& s = growExtent_;
  for (int i = 0; i < 4; ++i) s.BindDouble(i + 1, box[i]);
  s.BindText(5, name_);
  // The flag is needed because SQLite's min and max of two values give NULL when one of them is
  // NULL, so a cleared extent could not be widened from its own NULLs.
  s.BindInt(6, fromNothing ? 1 : 0);
  const int rc = s.Step();
  s.Reset();
  return rc == SQLITE_DONE ? S_OK : SqlError(rc);
}

namespace {
bool Inside(const double inner[4], const double outer[4]) {
  // Strict on all four sides. With a kept extent of 0, 0 to 10, 10, a box of 2, 2 to 5, 5 is
  // inside, but one of 0, 2 to 5, 5 is not: it touches an edge and may be the only shape holding
  // that edge in place.
  return inner[0] > outer[0] && inner[1] > outer[1] && inner[2] < outer[2] && inner[3] < outer[3];
}
void Widen(double box[4], const double more[4]) {
  box[0] = std::min(box[0], more[0]), box[1] = std::min(box[1], more[1]);
  box[2] = std::max(box[2], more[2]), box[3] = std::max(box[3], more[3]);
}
}  // namespace

HRESULT GpkgTable::Insert(std::vector<Record>* records) {
  // The whole batch is checked before the first row is written, so a line that does not fit its
  // column is refused before a savepoint is opened.
  for (const Record& r : *records) {
    const HRESULT hr = CheckSingleLines(fields_, r);
    if (FAILED(hr)) return hr;
  }
  HRESULT hr = PrepareWrites();
  if (FAILED(hr)) return hr;
  const int32_t oidIndex = OidIndex();
  // With an id column, parameter 1 is the id and the values begin at 2.
  const int first = oidIndex >= 0 ? 2 : 1;
  const int32_t shapeIndex = ShapeIndex();
  return driver_->Atomically([&]() -> HRESULT {
    // An extent that is not kept while shapes are stored stays unknown: the batch alone is not it.
    bool known = false, fromNothing = false;
    double stored[4];
    HRESULT hr2 = shapeIndex >= 0 ? StoredExtent(&known, &stored[0], &stored[1], &stored[2], &stored[3]) : S_OK;
    if (FAILED(hr2)) return hr2;
    if (shapeIndex >= 0 && !known) {
      const int rc = anyShape_.Step();
      // Asked only when the extent is unknown. A table without shapes may take the batch's own
      // bounds as its extent; for one that has shapes, the extent remains unknown.
      fromNothing = rc == SQLITE_ROW && anyShape_.Int(0) == 0;
      anyShape_.Reset();
      if (rc != SQLITE_ROW) return SqlError(rc);
    }
    Statement& s = insert_;
    const int columns = static_cast<int>(fields_.size());
    std::vector<Record>& rows = *records;
    bool any = false;
    double box[4] = {0, 0, 0, 0};
    for (size_t at = 0; at < rows.size();) {
      // Rows that ask for their ids go several to a statement; the others one by one, each
      // taking the id the table gives.
      size_t n = 1;
      // The whole group of 32 must have ids set. Of 70 such rows, two statements store 64 and the
      // last 6 go singly. When a row in the group lacks an id, only the first row is stored alone
      // and the test is repeated from the next one.
      if (insertMany_.get() && rows.size() - at >= kRowsPerInsert &&
          std::all_of(rows.begin() + at, rows.begin() + at + kRowsPerInsert, [](const Record& r) { return r.oid >= 0; })) {
        n = kRowsPerInsert;
        for (size_t k = 0; k < n; ++k) {
          // Row k begins after the parameters of the rows before it: with 5 columns, row 2 has
          // base 10, its id at 11 and its values at 12 to 15.
          const int base = static_cast<int>(k) * columns;
          insertMany_.BindInt(base + 1, rows[at + k].oid);
          BindValues(insertMany_, rows[at + k], base + 2, bound_[k]);
        }
        const int rc = insertMany_.Step();
        insertMany_.Reset();
        if (rc != SQLITE_DONE) return SqlError(rc);
      } else {
        Record& r = rows[at];
        if (oidIndex >= 0) {
          if (r.oid >= 0) s.BindInt(1, r.oid);
          else s.BindNull(1);
        }
        BindValues(s, r, first, bound_[0]);
        const int rc = s.Step();
        s.Reset();
        if (rc != SQLITE_DONE) return SqlError(rc);
        const int64_t id = driver_->Db().LastRowId();
        // Records hold 32-bit ids. A larger one fails the batch, and the savepoint takes back the
        // rows already stored.
        if (id > INT32_MAX) return GIS_E_BAD_VALUE;
        // The id goes back to the caller's record, whether the table chose it or the record asked
        // for it.
        r.oid = static_cast<int32_t>(id);
      }
      for (size_t k = at; k < at + n; ++k) {
        const Record& r = rows[k];
        if (shapeIndex < 0 || r.shape.Empty()) continue;
        double b[4];
        r.shape.Bounds(&b[0], &b[1], &b[2], &b[3]);
        // The first shape sets the box; widening the initial zeros would pull the extent out to
        // the origin.
        if (!any) std::copy(b, b + 4, box);
        Widen(box, b);
        any = true;
      }
      at += n;
    }
    // The mark is moved here, in the same savepoint, because Insert calls Atomically and not
    // Written. An empty batch leaves it alone.
    if (!records->empty() && FAILED(hr2 = driver_->MarkChanged(name_))) return hr2;
    // Three cases need no extent update: the batch has no shapes, the extent is unknown while
    // other shapes exist, or the batch lies strictly inside the kept extent.
    if (!any || (!known && !fromNothing) || (known && Inside(box, stored))) return S_OK;
    return GrowExtent(box, fromNothing);
  });
}

HRESULT GpkgTable::Update(const Record& record) {
  const int32_t o = OidIndex();
  if (o < 0) return GIS_E_NOT_FOUND;
  if (const HRESULT hr = CheckSingleLines(fields_, record); FAILED(hr)) return hr;
  HRESULT hr = PrepareWrites();
  if (FAILED(hr)) return hr;
  // The table has no column besides its id, so there is nothing to set. Whether the row exists is
  // not looked up.
  if (!update_.get()) return S_OK;
  // What the change does to the kept extent, found before it is made.
  bool known = false, wasAny = false, nowAny = false;
  double stored[4], was[4], now[4];
  const int32_t shapeIndex = ShapeIndex();
  if (shapeIndex >= 0) {
    if (FAILED(hr = StoredExtent(&known, &stored[0], &stored[1], &stored[2], &stored[3]))) return hr;
    // The old shape is read only when there is a kept extent to protect, which saves a query on a
    // class whose extent is unknown.
    if (known && FAILED(hr = OldBounds(record.oid, &wasAny, was, &oldBlob_))) return hr;
    if (known && !record.shape.Empty()) {
      nowAny = true;
      record.shape.Bounds(&now[0], &now[1], &now[2], &now[3]);
    }
  }
  // Take a kept extent of 0, 0 to 10, 10. Moving a shape away from 0, 4 to 1, 5 may pull the left
  // edge in, so the extent is forgotten. Moving one from 2, 2 to 3, 3 out to 12, 5 only needs it
  // to grow. Forgetting comes first when both apply.
  const bool forget = known && wasAny && !Inside(was, stored);
  const bool grow = known && !forget && nowAny && !(Inside(now, stored));
  auto body = [&]() -> HRESULT {
    BindValues(update_, record, 1, bound_[0]);
    // One parameter for each field except the id comes before it, so the id's place equals the
    // number of fields.
    update_.BindInt(static_cast<int>(fields_.size()), record.oid);
    const int rc = update_.Step();
    update_.Reset();
    if (rc != SQLITE_DONE) return SqlError(rc);
    // No row with this id. The error makes the savepoint, where there is one, roll back.
    if (sqlite3_changes(driver_->Db().handle()) != 1) return GIS_E_NOT_FOUND;
    // The same shape again leaves the extent as it is.
    if (!forget && !grow) return S_OK;
    // BindValues has just encoded the new shape into this buffer, so equal bytes mean the geometry
    // did not change. The test for the null type is needed because a NULL shape is not encoded and
    // the buffer then still holds an earlier row's blob.
    if (shapeIndex >= 0 && record.shape.type != kGisGeometryNull && bound_[0].blob == oldBlob_) return S_OK;
    return forget ? ForgetExtent() : GrowExtent(now, false);
  };
  // Without an extent change the body is one statement, which Written may run without a savepoint
  // while the mark is fresh. Otherwise row, extent and mark have to land together.
  if (!forget && !grow) return driver_->Written(name_, body);
  return driver_->Atomically([&]() -> HRESULT {
    const HRESULT hr2 = body();
    return FAILED(hr2) ? hr2 : driver_->MarkChanged(name_);
  });
}

HRESULT GpkgTable::Delete(int32_t oid) {
  const int32_t o = OidIndex();
  if (o < 0) return GIS_E_NOT_FOUND;
  HRESULT hr = PrepareWrites();
  if (FAILED(hr)) return hr;
  bool known = false, wasAny = false;
  double stored[4], was[4];
  if (ShapeIndex() >= 0) {
    if (FAILED(hr = StoredExtent(&known, &stored[0], &stored[1], &stored[2], &stored[3]))) return hr;
    if (known && FAILED(hr = OldBounds(oid, &wasAny, was, &oldBlob_))) return hr;
  }
  // A row on the edge of the kept extent may pull it in.
  const bool forget = known && wasAny && !Inside(was, stored);
  auto body = [&]() -> HRESULT {
    delete_.BindInt(1, oid);
    const int rc = delete_.Step();
    delete_.Reset();
    if (rc != SQLITE_DONE) return SqlError(rc);
    if (sqlite3_changes(driver_->Db().handle()) != 1) return GIS_E_NOT_FOUND;
    return forget ? ForgetExtent() : S_OK;
  };
  // The same choice as in Update: a lone DELETE goes through Written, and one that also clears the
  // extent needs the savepoint.
  if (!forget) return driver_->Written(name_, body);
  return driver_->Atomically([&]() -> HRESULT {
    const HRESULT hr2 = body();
    return FAILED(hr2) ? hr2 : driver_->MarkChanged(name_);
  });
}

HRESULT GpkgTable::AddField(const FieldDef& field) {
  std::string sql = "ALTER TABLE " + Quote(name_) + " ADD COLUMN " + Quote(field.name) + " " + ColumnType(field) +
                    SqlDefaultClause(field);
  const HRESULT hr = driver_->Written(name_, [&] { return driver_->Db().Run(sql); });
  if (FAILED(hr)) return hr;
  // Only after the column exists, and at the end, where ADD COLUMN puts it, so fields_ stays in
  // the table's column order.
  fields_.push_back(field);
  ForgetWrites();  // the kept statements name the old columns
  return S_OK;
}

HRESULT GpkgTable::LastChange(int64_t* seconds) {
  *seconds = 0;
  Statement s;
  // strftime gives the Unix seconds as text, hence the CAST. A table without a gpkg_contents row
  // leaves the result at 0 and still succeeds.
  HRESULT hr = driver_->Db().Prepare("SELECT CAST(strftime('%s', last_change) AS INTEGER) FROM gpkg_contents WHERE "
                                     "table_name = ?",
                                     &s);
  if (FAILED(hr)) return hr;
  s.BindText(1, name_);
  const int rc = s.Step();
  if (rc == SQLITE_DONE) return S_OK;
  if (rc != SQLITE_ROW) return SqlError(rc);
  *seconds = s.Int(0);
  return S_OK;
}

HRESULT GpkgTable::NextOid(int32_t* out) {
  const int32_t o = OidIndex();
  if (o < 0) return GIS_E_NOT_FOUND;
  // The table's greatest id, or the greatest it ever gave when it never reuses one.
  std::string sql = "SELECT max(coalesce((SELECT max(" + Quote(fields_[o].name) + ") FROM " + Quote(name_) + "), 0)";
  Statement s;
  // SQLite creates sqlite_sequence only with the first AUTOINCREMENT table, and naming it in a
  // query without that table would fail.
  HRESULT hr = driver_->Db().Prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sqlite_sequence'", &s);
  if (FAILED(hr)) return hr;
  const bool sequence = s.Step() == SQLITE_ROW;
  // With ids up to 40 left and 50 once given, the sequence holds 50 and the result is 51; an empty
  // table that gave no id yields 1. Without the sequence the literal 0 stays as second argument,
  // because max with one argument would be the aggregate. The id is only read, not reserved.
  sql += sequence ? ", coalesce((SELECT seq FROM sqlite_sequence WHERE name = ?), 0)) + 1" : ", 0) + 1";
  if (FAILED(hr = driver_->Db().Prepare(sql, &s))) return hr;
  if (sequence) s.BindText(1, name_);
  const int rc = s.Step();
  if (rc != SQLITE_ROW) return SqlError(rc);
  if (s.Int(0) > INT32_MAX) return GIS_E_BAD_VALUE;
  *out = static_cast<int32_t>(s.Int(0));
  return S_OK;
}

HRESULT GpkgTable::Count(const std::wstring& where, int64_t* out) {
  std::string sql = "SELECT count(*) FROM " + Quote(name_);
  // Wrapped like the condition in Search, so that both select the same rows.
  if (!where.empty()) sql += " WHERE (" + WideToUtf8(where) + "\n)";
  Statement s;
  const HRESULT hr = driver_->Db().Prepare(sql, &s);
  if (FAILED(hr)) return hr;
  const int rc = s.Step();
  if (rc != SQLITE_ROW) return SqlError(rc);
  *out = s.Int(0);
  return S_OK;
}

// Query results: column kinds come from the declared types, or from the first row's values.
class QueryReader final : public RowReader {
 public:
  QueryReader(Statement s, std::vector<FieldDef> fields) : s_(std::move(s)), fields_(std::move(fields)) {}
  // Fetches the first row ahead of time, because a computed column has no declared type and only a
  // value can tell it. Must be called once, before Next. It also lets a query that fails on its
  // first step fail in Query and not later in the reader.
  HRESULT Prime(std::vector<FieldDef>* fields, const std::vector<bool>& declared) {
    rc_ = s_.Step();
    if (rc_ != SQLITE_ROW && rc_ != SQLITE_DONE) return SqlError(rc_);
    for (size_t i = 0; i < fields_.size(); ++i) {
      // Without a row, an undeclared column keeps the string type that FieldFromColumn gives an
      // empty declaration.
      if (declared[i] || rc_ != SQLITE_ROW) continue;
      switch (sqlite3_column_type(s_.get(), static_cast<int>(i))) {
        case SQLITE_INTEGER: {
          const int64_t v = s_.Int(static_cast<int>(i));
          // A first value beyond 32 bits, such as 3000000000, makes the column a double field, as
          // the integer field is 32 bits wide. Only the field type is affected; Next still hands
          // out the 64-bit value.
          fields_[i].type = v >= INT32_MIN && v <= INT32_MAX ? kGisFieldInteger : kGisFieldDouble;
          break;
        }
        case SQLITE_FLOAT: fields_[i].type = kGisFieldDouble; break;
        case SQLITE_BLOB: fields_[i].type = kGisFieldBlob; break;
        // Covers text and also NULL, which says nothing about the column's type.
        default: fields_[i].type = kGisFieldString;
      }
    }
    *fields = fields_;
    return S_OK;
  }
  HRESULT Next(Record* out) override {
    // The first call uses the row Prime already fetched; stepping here as well would lose it.
    if (!primed_) rc_ = s_.Step();
    primed_ = false;
    if (rc_ == SQLITE_DONE) return S_FALSE;
    if (rc_ != SQLITE_ROW) return SqlError(rc_);
    out->oid = -1;
    out->values.assign(fields_.size(), Value{});
    for (size_t i = 0; i < fields_.size(); ++i) {
      const int c = static_cast<int>(i);
      switch (sqlite3_column_type(s_.get(), c)) {
        case SQLITE_INTEGER: out->values[i] = s_.Int(c); break;
        case SQLITE_FLOAT: out->values[i] = s_.Double(c); break;
        case SQLITE_TEXT: out->values[i] = s_.Text(c); break;
        case SQLITE_BLOB: {
          const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(s_.get(), c));
          out->values[i] = std::vector<uint8_t>(p, p + sqlite3_column_bytes(s_.get(), c));
          break;
        }
        default: break;
      }
      if (fields_[i].type == kGisFieldOID && std::holds_alternative<int64_t>(out->values[i]))
        out->oid = static_cast<int32_t>(std::get<int64_t>(out->values[i]));
    }
    return S_OK;
  }

 private:
  Statement s_;
  std::vector<FieldDef> fields_;
  int rc_ = SQLITE_DONE;
  bool primed_ = true;
};

HRESULT Driver::Query(const std::wstring& tables, const std::wstring& subFields, const std::wstring& where,
                      QueryResult* out) {
  // Table names are quoted one by one; the expressions and the condition are SQL for SQLite to parse.
  std::vector<std::wstring> names;
  if (HRESULT hr = SplitTableList(tables, &names); FAILED(hr)) return hr;
  std::string from;
  for (const std::wstring& name : names) from += (from.empty() ? "" : ", ") + Quote(name);
  // The line break before FROM ends an SQL comment at the end of subFields, which would otherwise
  // swallow the rest of the statement.
  std::string sql = "SELECT " + WideToUtf8(subFields) + "\nFROM " + from;
  if (!where.empty()) sql += " WHERE (" + WideToUtf8(where) + "\n)";
  Statement s;
  HRESULT hr = db_->Prepare(sql, &s);
  if (FAILED(hr)) return hr;
  const int columns = sqlite3_column_count(s.get());
  std::vector<FieldDef> fields;
  std::vector<bool> declared;
  for (int c = 0; c < columns; ++c) {
    const char* decl = sqlite3_column_decltype(s.get(), c);
    const char* name = sqlite3_column_name(s.get(), c);
    // The key and NOT NULL flags are not looked up for a result, so both are passed as false: the
    // fields are nullable, and an INTEGER id column comes out as an ordinary integer field.
    FieldDef f = FieldFromColumn(Utf8ToWide(name ? name : ""), decl ? Utf8ToWide(decl) : L"", false, false);
    const char* table = sqlite3_column_table_name(s.get(), c);
    if (table) f.table = Utf8ToWide(table);
    // An expression such as count(*) has no declared type; Prime then takes it from the first row.
    declared.push_back(decl != nullptr);
    fields.push_back(std::move(f));
  }
  auto reader = std::make_unique<QueryReader>(std::move(s), fields);
  if (FAILED(hr = reader->Prime(&out->fields, declared))) return hr;
  // Handed over only after Prime succeeded, so a failed query leaves no reader behind.
  out->rows = std::move(reader);
  return S_OK;
}

}  // namespace
}  // namespace kxgis::gpkg

namespace kxgis {

HRESULT OpenGpkgDriver(const std::wstring& path, bool create, std::shared_ptr<WorkspaceDriver>* out) {
  std::error_code ec;
  // The error_code form does not throw; a path that cannot be examined counts as not existing.
  const bool exists = std::filesystem::exists(std::filesystem::path(WideToUtf8(path)), ec);
  if (create && exists) return GIS_E_ALREADY_EXISTS;
  if (!create && !exists) return STG_E_FILENOTFOUND;
  std::unique_ptr<gpkg::Database> db;
  HRESULT hr = gpkg::Database::Open(path, create, &db);
  if (FAILED(hr)) return hr;
  // Made as a shared_ptr because OpenTable calls shared_from_this.
  auto driver = std::make_shared<gpkg::Driver>(path, std::move(db));
  // On failure the driver goes out of scope here, which closes the connection, and out is not
  // touched.
  if (FAILED(hr = driver->Initialise(create))) return hr;
  *out = driver;
  return S_OK;
}

}  // namespace kxgis
