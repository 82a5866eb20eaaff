// The GeoPackage workspace: its datasets, raw SQL and queries, transactions and logical networks.
#include <set>

#include "platform/gis/gpkg/gpkg_driver.h"
#include "platform/gis/reference_rows.h"
#include "platform/gis/system_tables.h"
#include "platform/network/network_stores.h"

namespace kxgis::gpkg {
namespace {

// The extension-dataset table, made only in a database that keeps its extension datasets there.
constexpr const char* kExtensionDatasetsTable =
    "CREATE TABLE IF NOT EXISTS KX_ExtensionDatasets (ID INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT NOT NULL, "
    "Owner TEXT, DatabaseName TEXT, DatasetID INTEGER NOT NULL DEFAULT -1, DatasetType INTEGER NOT NULL, "
    "Properties BLOB)";

// Query results: column kinds come from the declared types, or from the first row's values.
class QueryReader final : public RowReader {
 public:
  QueryReader(Statement s, std::vector<FieldDef> fields) : s_(std::move(s)), fields_(std::move(fields)) {}
  // Must run once before the first Next. SQLite knows the type of an expression only when a row is
  // at hand, so this takes the first step, settles the undeclared columns and leaves that row for
  // Next to return.
  HRESULT Prime(std::vector<FieldDef>* fields, const std::vector<bool>& declared) {
    rc_ = s_.Step();
    if (rc_ != SQLITE_ROW && rc_ != SQLITE_DONE) return SqlError(rc_);
    for (size_t i = 0; i < fields_.size(); ++i) {
      // A declared type stands whatever the value is. With no rows at all an undeclared column
      // keeps the string type it was given from its empty declaration.
      if (declared[i] || rc_ != SQLITE_ROW) continue;
      switch (sqlite3_column_type(s_.get(), static_cast<int>(i))) {
        case SQLITE_INTEGER: {
          const int64_t v = s_.Int(static_cast<int>(i));
          // Only the first row is looked at. A count of 5 makes an integer field, while 3000000000
          // does not fit 32 bits and makes a double field; Next still delivers the value as an
          // integer.
          fields_[i].type = v >= INT32_MIN && v <= INT32_MAX ? kGisFieldInteger : kGisFieldDouble;
          break;
        }
        case SQLITE_FLOAT: fields_[i].type = kGisFieldDouble; break;
        case SQLITE_BLOB: fields_[i].type = kGisFieldBlob; break;
        // Text lands here, and so does NULL, which says nothing about its column.
        default: fields_[i].type = kGisFieldString;
      }
    }
    *fields = fields_;
    return S_OK;
  }
  HRESULT Next(Record* out) override {
    // The first call returns the row Prime already fetched; stepping again would lose it.
    if (!primed_) rc_ = s_.Step();
    primed_ = false;
    if (rc_ == SQLITE_DONE) return S_FALSE;
    if (rc_ != SQLITE_ROW) return SqlError(rc_);
    // Query rows have no id until an id column supplies one, and -1 marks that.
    out->oid = -1;
    // Assigning empty values also covers NULL columns, which the switch passes over.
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
  // The result of the latest step, carried from Prime to the first Next. Its starting value makes
  // a reader that was never primed look empty.
  int rc_ = SQLITE_DONE;
  bool primed_ = true;
};

}  // namespace

// An empty container means the top level: the feature datasets come first, then the classes and
// tables that belong to none. With a name given, only the members of that feature dataset are
// listed.
HRESULT Driver::List(const std::wstring& container, std::vector<DatasetEntry>* out) {
  out->clear();
  Statement s;
  HRESULT hr;
  if (container.empty()) {
    if (FAILED(hr = db_->Prepare("SELECT name FROM KX_FeatureDatasets ORDER BY name", &s))) return hr;
    while (s.Step() == SQLITE_ROW) out->push_back({s.Text(0), kGisDatasetFeatureDataset});
  }
  // coalesce turns a missing KX_ObjectClasses row and a NULL feature_dataset into the empty name,
  // so tables known only to gpkg_contents appear at the top level.
  if (FAILED(hr = db_->Prepare("SELECT c.table_name, c.data_type FROM gpkg_contents c LEFT JOIN KX_ObjectClasses o "
                               "ON o.name = c.table_name WHERE c.data_type IN ('features', 'attributes') AND "
                               "coalesce(o.feature_dataset, '') = ? COLLATE NOCASE ORDER BY c.table_name",
                               &s)))
    return hr;
  s.BindText(1, container);
  int rc;
  // The last result is kept so that a step that failed is not mistaken for the end of the list.
  while ((rc = s.Step()) == SQLITE_ROW)
    out->push_back({s.Text(0), s.Text(1) == L"features" ? kGisDatasetFeatureClass : kGisDatasetTable});
  return rc == SQLITE_DONE ? S_OK : SqlError(rc);
}

// Runs SQL whose effect is not known beforehand, then clears the kept extent of the tables it
// touched. SQLite's update hook names those tables, and the change counter reveals rows the hook
// did not report.
HRESULT Driver::ExecuteSql(const std::wstring& statement) {
  // The statement may change gpkg_contents itself, so remembered marks can no longer be relied on.
  ForgetMarks();
  struct Seen {
    std::set<std::string> tables;
    int64_t rows = 0;
  } seen;
  // The hook is called for each row and collects into seen, which lives on this stack frame, so it
  // must be removed before the function returns.
  sqlite3_update_hook(
      db_->handle(),
      [](void* into, int, const char*, const char* table, sqlite3_int64) {
        auto* seen = static_cast<Seen*>(into);
        seen->tables.insert(table);
        ++seen->rows;
      },
      &seen);
  const int64_t before = sqlite3_total_changes64(db_->handle());
  // The result is held back, because a text of several statements may have changed rows before one
  // of them failed.
  const HRESULT hr = db_->Run(WideToUtf8(statement));
  // Removed before the clearing below, whose own updates would otherwise add gpkg_contents to the
  // set while it is being walked.
  sqlite3_update_hook(db_->handle(), nullptr, nullptr);
  // SQLite empties a table without calling the hook when a DELETE has no WHERE. Deleting 50 rows
  // that way raises the counter by 50 while seen.rows stays 0.
  const bool unseen = sqlite3_total_changes64(db_->handle()) - before > seen.rows;
  // The tables are then unknown, so a single entry replaces the set; it is bound as NULL below and
  // matches every feature table.
  if (unseen) seen.tables = {std::string()};
  // An extent left standing after its rows changed would be trusted: a clear that fails fails the call.
  if (seen.tables.empty()) return hr;
  Statement s;
  // A NULL parameter selects all feature tables. Rows whose extent is already cleared are left
  // out, so they are not rewritten.
  HRESULT cleared = db_->Prepare("UPDATE gpkg_contents SET min_x = NULL, min_y = NULL, max_x = NULL, max_y = NULL "
                                 "WHERE (?1 IS NULL OR table_name = ?1) AND data_type = 'features' AND "
                                 "min_x IS NOT NULL",
                                 &s);
  for (const std::string& table : seen.tables) {
    if (FAILED(cleared)) break;
    if (unseen) s.BindNull(1);
    else s.BindText(1, std::string_view(table));
    const int rc = s.Step();
    if (rc != SQLITE_DONE) cleared = SqlError(rc);
    s.Reset();
  }
  // The error of the caller's own SQL comes before one from the clearing.
  return FAILED(hr) ? hr : cleared;
}

HRESULT Driver::LogicalNetworks(IUnknown* keepAlive, IWorkspaceLogicalNetworks** out) {
  return kxnet::CreateDatabaseNetworks(db_->handle(), keepAlive, out);
}

// A failed lookup is answered as no, since the result has no room for an error.
bool Driver::KeepsExtensionDatasets() {
  Statement s;
  if (FAILED(db_->Prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", &s))) return false;
  s.BindText(1, std::wstring(c_tnExtensionDatasets));
  return s.Step() == SQLITE_ROW;
}

// Calling it again does no harm, as the table is created only if it is missing.
HRESULT Driver::KeepExtensionDatasets() { return db_->Run(kExtensionDatasetsTable); }

// SQLite does not nest BEGIN, and autocommit is off while a transaction is open. S_FALSE tells the
// caller that one was already running and that this call did not start it.
HRESULT Driver::Begin() {
  if (sqlite3_get_autocommit(db_->handle()) == 0) return S_FALSE;
  return db_->Run("BEGIN");
}

HRESULT Driver::Commit() {
  // Autocommit being on means there is nothing to commit. That can also happen after a BEGIN,
  // since SQLite rolls a transaction back by itself on some errors.
  if (sqlite3_get_autocommit(db_->handle()) != 0) return GIS_E_NO_TRANSACTION;
  return db_->Run("COMMIT");
}

HRESULT Driver::Rollback() {
  if (sqlite3_get_autocommit(db_->handle()) != 0) return GIS_E_NO_TRANSACTION;
  return db_->Run("ROLLBACK");
}

// Prepares the statement on first use only. Later calls ignore the sql, so a slot must always be
// used with the same text, and its user must reset it after stepping.
HRESULT Driver::Kept(Statement* slot, std::string_view sql) {
  return slot->get() ? S_OK : db_->Prepare(sql, slot);
}

// Finds a table or view whatever the case of its name and opens it under the name the file stores.
// ReadColumns comes first and already refuses a name without columns.
HRESULT Driver::OpenTable(const std::wstring& name, std::shared_ptr<TableSource>* out) {
  std::vector<FieldDef> fields;
  int32_t srsId = -1;
  HRESULT hr = ReadColumns(name, &fields, &srsId);
  if (FAILED(hr)) return hr;
  Statement s;
  if (FAILED(hr = db_->Prepare("SELECT m.name, o.id, o.feature_dataset FROM sqlite_master m LEFT JOIN "
                               "KX_ObjectClasses o ON o.name = m.name WHERE m.type IN ('table', 'view') AND m.name = ? "
                               "COLLATE NOCASE",
                               &s)))
    return hr;
  s.BindText(1, name);
  if (s.Step() != SQLITE_ROW) return GIS_E_NOT_FOUND;
  // A table without a KX_ObjectClasses row has no class id and gets -1.
  const int32_t id = s.IsNull(1) ? -1 : static_cast<int32_t>(s.Int(1));
  *out = std::make_shared<GpkgTable>(shared_from_this(), s.Text(0), std::move(fields), id, s.Text(2), srsId);
  return S_OK;
}

// Creates the table and its rows in gpkg_contents, gpkg_geometry_columns and KX_ObjectClasses as
// one atomic step, then opens it. The presence of a geometry field decides between a feature class
// and a plain table.
HRESULT Driver::CreateTable(const std::wstring& name, const std::vector<FieldDef>& fields,
                            const std::wstring& featureDataset, std::shared_ptr<TableSource>* out) {
  const FieldDef* shape = nullptr;
  for (const FieldDef& f : fields)
    if (f.type == kGisFieldGeometry) shape = &f;
  const std::string columns = sql::ColumnDefinitions(fields, [](const FieldDef& f) { return ColumnType(f); });
  HRESULT hr = Atomically([&]() -> HRESULT {
    HRESULT hr2 = db_->Run("CREATE TABLE " + Quote(name) + " (" + columns + ")");
    if (FAILED(hr2)) return hr2;
    int32_t srsId = -1;
    // Called inside the atomic step because it may add a row to gpkg_spatial_ref_sys, which should
    // not remain if the table is not made.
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
      // The closing zeros are the z and m columns, which in GeoPackage means that shapes carry
      // neither value.
      if (FAILED(hr2 = db_->Prepare("INSERT INTO gpkg_geometry_columns VALUES (?, ?, ?, ?, 0, 0)", &s))) return hr2;
      s.BindText(1, name);
      s.BindText(2, shape->name);
      // Must name the same type as ColumnType gives the column, because ReadColumns takes the
      // geometry type from this row and not from the declaration.
      s.BindText(3, std::string_view(shape->geometryType == kGisGeometryPoint ? "POINT" : "MULTILINESTRING"));
      s.BindInt(4, srsId);
      if ((rc = s.Step()) != SQLITE_DONE) return SqlError(rc);
    }
    if (FAILED(hr2 = db_->Prepare("INSERT INTO KX_ObjectClasses (name, feature_dataset, grid_size, sr_name, sr_kind, "
                                  "false_x, false_y, xy_precision, xy_tolerance) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                  &s)))
      return hr2;
    s.BindText(1, name);
    // NULL places the class at the top level, where List finds it.
    if (featureDataset.empty()) s.BindNull(2);
    else s.BindText(2, featureDataset);
    if (shape && shape->reference) {
      // The grid is stored beside the class because the definition text does not hold it;
      // ReadColumns rebuilds the reference from both.
      const GridRow g = GridOf(shape->reference.Get());
      s.BindDouble(3, shape->gridSize);
      s.BindText(4, g.name);
      s.BindInt(5, g.kind);
      s.BindDouble(6, g.falseX);
      s.BindDouble(7, g.falseY);
      s.BindDouble(8, g.precision);
      s.BindDouble(9, g.tolerance);
    } else if (shape) {
      // Without a reference the grid columns are left unbound, and SQLite stores an unbound
      // parameter as NULL.
      s.BindDouble(3, shape->gridSize);
    }
    if ((rc = s.Step()) != SQLITE_DONE) return SqlError(rc);
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  // The table is read back from the file, so the caller gets its fields as any later OpenTable
  // would give them.
  return OpenTable(name, out);
}

// Deletes a feature dataset with all its classes, or a single table with its rows in the system
// tables. The name is tried as a feature dataset first.
HRESULT Driver::DeleteDataset(const std::wstring& name) {
  ForgetMarks();
  std::vector<DatasetEntry> inside;
  // The members are listed before anything is deleted; for the name of a plain table the list is
  // normally empty.
  HRESULT hr = List(name, &inside);
  if (FAILED(hr)) return hr;
  return Atomically([&]() -> HRESULT {
    Statement s;
    HRESULT hr2 = db_->Prepare("DELETE FROM KX_FeatureDatasets WHERE name = ?", &s);
    if (FAILED(hr2)) return hr2;
    s.BindText(1, name);
    if (s.Step() != SQLITE_DONE) return GIS_E_SQL;
    // A deleted row shows that the name was a feature dataset. Its members are then removed by
    // calling this method again, which runs Atomically within Atomically.
    if (sqlite3_changes(db_->handle()) > 0) {
      for (const DatasetEntry& e : inside)
        if (FAILED(hr2 = DeleteDataset(e.name))) return hr2;
      return S_OK;
    }
    std::wstring stored;
    {
      Statement exists;
      // The lookup ignores case, but the deletes below compare names as they stand, so they use
      // the stored spelling.
      if (FAILED(hr2 = db_->Prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE",
                                    &exists)))
        return hr2;
      exists.BindText(1, name);
      if (exists.Step() != SQLITE_ROW) return GIS_E_NOT_FOUND;
      stored = exists.Text(0);
    }  // a statement still open would lock the table against DROP
    // In GeoPackage gpkg_geometry_columns refers to gpkg_contents, so its row goes first.
    for (const char* sql : {"DELETE FROM gpkg_geometry_columns WHERE table_name = ?",
                            "DELETE FROM gpkg_contents WHERE table_name = ?", "DELETE FROM KX_ObjectClasses WHERE name = ?"}) {
      if (FAILED(hr2 = db_->Prepare(sql, &s))) return hr2;
      s.BindText(1, stored);
      if (s.Step() != SQLITE_DONE) return GIS_E_SQL;
    }
    // Lets go of the last DELETE too before the table is dropped.
    s = Statement();
    return db_->Run("DROP TABLE " + Quote(stored));
  });
}

// Renames a feature dataset or, if none has that name, a table. Either way the rows that refer to
// it by name must follow in the same atomic step.
HRESULT Driver::RenameDataset(const std::wstring& name, const std::wstring& newName) {
  ForgetMarks();
  return Atomically([&]() -> HRESULT {
    Statement s;
    HRESULT hr = db_->Prepare("UPDATE KX_FeatureDatasets SET name = ? WHERE name = ?", &s);
    if (FAILED(hr)) return hr;
    s.BindText(1, newName);
    s.BindText(2, name);
    if (s.Step() != SQLITE_DONE) return GIS_E_SQL;
    if (sqlite3_changes(db_->handle()) > 0) {
      // Classes belong to a feature dataset by its name alone, so without this they would drop out
      // of it.
      if (FAILED(hr = db_->Prepare("UPDATE KX_ObjectClasses SET feature_dataset = ? WHERE feature_dataset = ?", &s))) return hr;
      s.BindText(1, newName);
      s.BindText(2, name);
      return s.Step() == SQLITE_DONE ? S_OK : GIS_E_SQL;
    }
    if (FAILED(hr = db_->Run("ALTER TABLE " + Quote(name) + " RENAME TO " + Quote(newName)))) return hr;
    // Numbered parameters let one binding fill both table_name and identifier.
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

// The reference is split as for a class: its system goes to gpkg_spatial_ref_sys through SrsIdFor
// and its grid into this row. FeatureDatasetReference puts the two together again.
HRESULT Driver::CreateFeatureDataset(const std::wstring& name, ISpatialReference* reference) {
  return Atomically([&]() -> HRESULT {
    int32_t srsId = -1;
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

// Runs a query over one or more tables and describes its columns before handing out the rows. The
// types come from the declarations where SQLite knows them and from the first row where it does
// not.
HRESULT Driver::Query(const std::wstring& tables, const std::wstring& subFields, const std::wstring& where,
                      QueryResult* out) {
  // Table names are quoted one by one; the expressions and the condition are SQL for SQLite to parse.
  std::vector<std::wstring> names;
  if (HRESULT hr = SplitTableList(tables, &names); FAILED(hr)) return hr;
  Statement s;
  HRESULT hr = db_->Prepare(sql::QuerySql(WideToUtf8(subFields), names, WideToUtf8(where)), &s);
  if (FAILED(hr)) return hr;
  const int columns = sqlite3_column_count(s.get());
  std::vector<FieldDef> fields;
  std::vector<bool> declared;
  for (int c = 0; c < columns; ++c) {
    // Null for a computed column such as count(*), which leaves its type for Prime to settle.
    const char* decl = sqlite3_column_decltype(s.get(), c);
    const char* name = sqlite3_column_name(s.get(), c);
    // The key flag is passed as false, so even an INTEGER key column comes out as a plain integer
    // field.
    FieldDef f = FieldFromColumn(Utf8ToWide(name ? name : ""), decl ? Utf8ToWide(decl) : L"", false, false);
    const char* table = sqlite3_column_table_name(s.get(), c);
    // An expression has no source table, and its field then keeps the table name empty.
    if (table) f.table = Utf8ToWide(table);
    declared.push_back(decl != nullptr);
    fields.push_back(std::move(f));
  }
  // The statement moves into the reader, so everything asked of it directly has to be read before
  // this.
  auto reader = std::make_unique<QueryReader>(std::move(s), fields);
  // Fills out->fields with the settled types. The rows are handed over only if the first step
  // worked.
  if (FAILED(hr = reader->Prime(&out->fields, declared))) return hr;
  out->rows = std::move(reader);
  return S_OK;
}

}  // namespace kxgis::gpkg
