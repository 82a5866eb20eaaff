// The server workspace: its datasets, raw SQL and queries, transactions and logical networks.
#include <cctype>

#include "platform/gis/postgres/postgres_driver.h"
#include "platform/gis/postgres/postgres_names.h"
#include "platform/gis/postgres/postgres_store_database.h"
#include "platform/gis/system_tables.h"
#include "platform/network/network_stores.h"

namespace kxgis::pg {
namespace {

constexpr const char* kExtensionDatasetsTable =
    "CREATE TABLE IF NOT EXISTS \"KX_ExtensionDatasets\" (\"ID\" SERIAL PRIMARY KEY, \"Name\" TEXT NOT NULL, "
    "\"Owner\" TEXT, \"DatabaseName\" TEXT, \"DatasetID\" INTEGER NOT NULL DEFAULT -1, \"DatasetType\" INTEGER NOT "
    "NULL, \"Properties\" BYTEA)";

// A query column's kind from its server type.
int32_t FieldTypeOf(Oid type) {
  // These are PostgreSQL's fixed ids of its built-in types. Numeric (1700) is read as a double and
  // may lose digits; int8 (20) shares the integer kind, whose values are held in 64 bits. A type
  // not listed, geometry included, comes as text.
  switch (type) {
    case 21: case 16: return kGisFieldSmallInteger;
    case 23: case 20: return kGisFieldInteger;
    case 700: return kGisFieldSingle;
    case 701: case 1700: return kGisFieldDouble;
    case 1114: case 1184: case 1082: return kGisFieldDate;
    case 17: return kGisFieldBlob;
    default: return kGisFieldString;
  }
}

// Query results: every row is fetched at once; column kinds come from the server's types.
class QueryReader final : public RowReader {
 public:
  QueryReader(Result r, std::vector<FieldDef> fields) : r_(std::move(r)), fields_(std::move(fields)) {}
  HRESULT Next(Record* out) override {
    if (row_ >= r_.Rows()) return S_FALSE;
    out->oid = -1;
    out->values.assign(fields_.size(), Value{});
    for (size_t i = 0; i < fields_.size(); ++i) out->values[i] = ValueOf(r_, row_, static_cast<int>(i), fields_[i].type);
    ++row_;
    return S_OK;
  }

 private:
  Result r_;
  std::vector<FieldDef> fields_;
  int row_ = 0;
};

}  // namespace

HRESULT Driver::List(const std::wstring& container, std::vector<DatasetEntry>* out) {
  out->clear();
  Result r;
  HRESULT hr;
  // An empty container lists the feature datasets first and then the classes outside a dataset; a
  // named one lists its classes alone.
  if (container.empty()) {
    if (FAILED(hr = conn_->Run("SELECT \"Name\" FROM \"KX_FeatureDatasets\" ORDER BY \"Name\"", Params(), &r))) return hr;
    for (int i = 0; i < r.Rows(); ++i) out->push_back({r.Text(i, 0), kGisDatasetFeatureDataset});
  }
  Params p;
  p.Text(container);
  // A null feature_dataset counts as the empty name, so the same statement serves both cases.
  // PostGIS's geometry_columns view tells feature classes from plain tables.
  if (FAILED(hr = conn_->Run("SELECT o.\"Name\", EXISTS (SELECT 1 FROM geometry_columns g WHERE g.f_table_schema = "
                             "current_schema() AND g.f_table_name = o.\"Name\") FROM \"KX_ObjectClasses\" o WHERE "
                             "lower(coalesce(o.feature_dataset, '')) = lower($1) ORDER BY o.\"Name\"",
                             p, &r)))
    return hr;
  for (int i = 0; i < r.Rows(); ++i)
    out->push_back({r.Text(i, 0), r.Raw(i, 1) == "t" ? kGisDatasetFeatureClass : kGisDatasetTable});
  return S_OK;
}

HRESULT Driver::ExecuteSql(const std::wstring& statement) {
  ForgetMarks();
  const std::string sql = WideToUtf8(statement);
  std::string head;
  // Takes the first word in upper case: "  commit;" gives COMMIT. A blank statement gives an empty
  // head, matches no word below and goes to Exec.
  for (char c : sql.substr(sql.find_first_not_of(" \t\r\n") == std::string::npos ? 0 : sql.find_first_not_of(" \t\r\n"))) {
    if (!std::isalpha(static_cast<unsigned char>(c))) break;
    head += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // Transaction words go through Control, not Exec, as in Begin, Commit and Rollback. Pending
  // indexes are built before the COMMIT so that they belong to the same transaction.
  for (const char* control : {"BEGIN", "START", "COMMIT", "END", "ROLLBACK", "SAVEPOINT", "RELEASE", "ABORT"}) {
    if (head != control) continue;
    if (head == "COMMIT" || head == "END")
      if (HRESULT hr = BuildIndexes(); FAILED(hr)) return hr;
    const HRESULT hr = conn_->Control(sql);
    // ROLLBACK TO a savepoint leaves the transaction open, and the pending indexes stay; once it
    // has ended the list has nothing left to serve.
    if (!conn_->InTransaction()) pendingIndexes_.clear();
    return hr;
  }
  return conn_->Exec(sql);
}

HRESULT Driver::LogicalNetworks(IUnknown* keepAlive, IWorkspaceLogicalNetworks** out) {
  if (!store_) store_ = NewStoreDatabase(conn_);
  return kxnet::CreateStoreNetworks(store_, keepAlive, out);
}

// A failed lookup also reads as false, since TableNamed gives nothing in both cases.
bool Driver::KeepsExtensionDatasets() { return TableNamed(WideToUtf8(c_tnExtensionDatasets)).has_value(); }

HRESULT Driver::KeepExtensionDatasets() { return conn_->Exec(kExtensionDatasetsTable); }

// Transactions do not nest: S_FALSE tells the caller that one was already open and nothing was
// begun.
HRESULT Driver::Begin() { return conn_->InTransaction() ? S_FALSE : conn_->Control("BEGIN"); }

HRESULT Driver::Commit() {
  if (!conn_->InTransaction()) return GIS_E_NO_TRANSACTION;
  // If an index cannot be built, COMMIT is not sent and the caller still has to end the
  // transaction.
  if (HRESULT hr = BuildIndexes(); FAILED(hr)) return hr;
  const HRESULT hr = conn_->Control("COMMIT");
  if (FAILED(hr)) ForgetMarks();
  pendingIndexes_.clear();
  return hr;
}

HRESULT Driver::Rollback() {
  ForgetMarks();
  pendingIndexes_.clear();
  return conn_->InTransaction() ? conn_->Control("ROLLBACK") : GIS_E_NO_TRANSACTION;
}

// Matches without regard to case, but a table spelled exactly as asked sorts first: with Roads and
// roads both stored, roads finds roads. Callers must go on with the returned spelling, because
// quoted names are case-sensitive in later statements.
std::optional<std::wstring> Driver::TableNamed(const std::string& name) {
  Params p;
  p.Text(name);
  Result r;
  if (FAILED(conn_->Run("SELECT tablename FROM pg_catalog.pg_tables WHERE schemaname = current_schema() AND "
                        "lower(tablename) = lower($1::text COLLATE \"C\") ORDER BY tablename = $1 DESC LIMIT 1",
                        p, &r)) ||
      r.Rows() == 0)
    return std::nullopt;
  return r.Text(0, 0);
}

HRESULT Driver::OpenTable(const std::wstring& name, std::shared_ptr<TableSource>* out) {
  const auto stored = TableNamed(WideToUtf8(name));
  if (!stored) return GIS_E_NOT_FOUND;
  std::vector<FieldDef> fields;
  HRESULT hr = ReadColumns(*stored, &fields);
  if (FAILED(hr)) return hr;
  Params p;
  p.Text(*stored);
  Result r;
  if (FAILED(hr = conn_->Run("SELECT \"ID\", feature_dataset FROM \"KX_ObjectClasses\" WHERE \"Name\" = $1", p, &r)))
    return hr;
  // A table that KX_ObjectClasses does not know still opens, with id -1 and no feature dataset.
  const int32_t id = r.Rows() ? static_cast<int32_t>(r.Int(0, 0)) : -1;
  const std::wstring dataset = r.Rows() && !r.IsNull(0, 1) ? r.Text(0, 1) : std::wstring();
  *out = std::make_shared<ServerTable>(shared_from_this(), *stored, std::move(fields), id, dataset);
  return S_OK;
}

HRESULT Driver::CreateTable(const std::wstring& name, const std::vector<FieldDef>& fields,
                            const std::wstring& featureDataset, std::shared_ptr<TableSource>* out) {
  if (TableNamed(WideToUtf8(name))) return GIS_E_ALREADY_EXISTS;
  const FieldDef* shape = nullptr;
  // If there are several geometry fields, the last one sets the SRID, the index and the class row.
  for (const FieldDef& f : fields)
    if (f.type == kGisFieldGeometry) shape = &f;
  int32_t srid = 0;
  HRESULT hr = shape ? SridFor(shape->reference.Get(), &srid) : S_OK;
  if (FAILED(hr)) return hr;
  const std::string columns = sql::ColumnDefinitions(fields, [&](const FieldDef& f) { return ColumnType(f, srid); });
  // Read before Atomically starts, so that it tells of the caller's transaction and not of the one
  // used here. Within a caller's transaction the index is left in pendingIndexes_ for later;
  // otherwise it is built at once.
  const bool deferIndex = conn_->InCallersTransaction();
  hr = conn_->Atomically([&]() -> HRESULT {
    HRESULT hr2 = conn_->Exec("CREATE TABLE " + Quote(name) + " (" + columns + ")");
    if (FAILED(hr2)) return hr2;
    if (shape) {
      pendingIndexes_[name] = PendingIndex{shape->name};
      if (!deferIndex && FAILED(hr2 = BuildIndex(name))) return hr2;
    }
    Params p;
    p.Text(name);
    if (featureDataset.empty()) p.Null();
    else p.Text(featureDataset);
    if (shape) p.Double(shape->gridSize);
    else p.Null();
    // AddReference has to supply the eight values $4 to $11, also when there is no geometry field
    // and the reference is null.
    AddReference(shape ? shape->reference.Get() : nullptr, &p);
    if (FAILED(hr2 = conn_->Run("INSERT INTO \"KX_ObjectClasses\" (\"Name\", feature_dataset, grid_size, srs_id, "
                                "definition, sr_name, sr_kind, false_x, false_y, xy_precision, xy_tolerance) VALUES ($1, "
                                "$2, $3, $4, $5, $6, $7, $8, $9, $10, $11)",
                                p)))
      return hr2;
    marks_.Forget(name);  // a class of the same name may have gone in this second
    return MarkChanged(name);
  });
  if (FAILED(hr)) {
    ForgetMarks();
    pendingIndexes_.erase(name);
    return hr;
  }
  return OpenTable(name, out);
}

HRESULT Driver::DeleteDataset(const std::wstring& name) {
  std::vector<DatasetEntry> inside;
  HRESULT hr = List(name, &inside);
  if (FAILED(hr)) return hr;
  return conn_->Atomically([&]() -> HRESULT {
    Params p;
    p.Text(name);
    Result r;
    HRESULT hr2 = conn_->Run("DELETE FROM \"KX_FeatureDatasets\" WHERE lower(\"Name\") = lower($1) RETURNING 1", p, &r);
    if (FAILED(hr2)) return hr2;
    // A returned row means the name was a feature dataset. Its classes, listed before the delete,
    // then go one by one through this same method inside the outer Atomically, and the first
    // failure ends the whole call. Without a row the name is taken for a table.
    if (r.Rows() > 0) {
      for (const DatasetEntry& e : inside)
        if (FAILED(hr2 = DeleteDataset(e.name))) return hr2;
      return S_OK;
    }
    const auto stored = TableNamed(WideToUtf8(name));
    if (!stored) return GIS_E_NOT_FOUND;
    Params q;
    q.Text(*stored);
    // The table's rows in the two system tables go along with it, or List would still show the
    // class.
    if (FAILED(hr2 = conn_->Run("DELETE FROM \"KX_ObjectClasses\" WHERE \"Name\" = $1", q)) ||
        FAILED(hr2 = conn_->Run("DELETE FROM \"KX_ClassChanges\" WHERE \"Name\" = $1", q)))
      return hr2;
    ForgetMarks();
    pendingIndexes_.erase(*stored);
    return conn_->Exec("DROP TABLE " + Quote(*stored));
  });
}

HRESULT Driver::RenameDataset(const std::wstring& name, const std::wstring& newName) {
  // pendingIndexes_ is keyed by table name, so pending indexes are built before the rename; an old
  // key would name no table afterwards.
  if (HRESULT hr = BuildIndexes(); FAILED(hr)) return hr;
  return conn_->Atomically([&]() -> HRESULT {
    Params p;
    // The statements below share these parameters: $1 is the new name, $2 the old.
    p.Text(newName);
    p.Text(name);
    Result r;
    HRESULT hr = conn_->Run("UPDATE \"KX_FeatureDatasets\" SET \"Name\" = $1 WHERE \"Name\" = $2 RETURNING 1", p, &r);
    if (FAILED(hr)) return hr;
    // Classes hold their dataset's name as text, so they have to follow it. If no dataset has the
    // old name, it is taken for a table.
    if (r.Rows() > 0) return conn_->Run("UPDATE \"KX_ObjectClasses\" SET feature_dataset = $1 WHERE feature_dataset = $2", p);
    if (FAILED(hr = conn_->Exec("ALTER TABLE " + Quote(name) + " RENAME TO " + Quote(newName)))) return hr;
    ForgetMarks();
    if (FAILED(hr = conn_->Run("UPDATE \"KX_ClassChanges\" SET \"Name\" = $1 WHERE \"Name\" = $2", p))) return hr;
    return conn_->Run("UPDATE \"KX_ObjectClasses\" SET \"Name\" = $1 WHERE \"Name\" = $2", p);
  });
}

HRESULT Driver::CreateFeatureDataset(const std::wstring& name, ISpatialReference* reference) {
  Params p;
  p.Text(name);
  // Fills $2 to $9, the same eight values as in CreateTable.
  AddReference(reference, &p);
  return conn_->Run("INSERT INTO \"KX_FeatureDatasets\" (\"Name\", srs_id, definition, sr_name, sr_kind, false_x, "
                    "false_y, xy_precision, xy_tolerance) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
                    p);
}

HRESULT Driver::Query(const std::wstring& tables, const std::wstring& subFields, const std::wstring& where,
                      QueryResult* out) {
  // Table names are quoted one by one; the expressions and the condition are SQL for the server,
  // with the tables' column names written as they are stored.
  std::vector<FieldDef> known;
  std::vector<std::wstring> names, storedNames;
  if (HRESULT hr = SplitTableList(tables, &names); FAILED(hr)) return hr;
  // The expressions and the condition may name columns of any listed table, so the columns of all
  // of them are gathered before either is resolved.
  for (const std::wstring& name : names) {
    HRESULT hr;
    const auto stored = TableNamed(WideToUtf8(name));
    if (!stored) return GIS_E_NOT_FOUND;
    if (FAILED(hr = IndexIfWritten(*stored))) return hr;
    std::vector<FieldDef> columns;
    if (FAILED(hr = ReadColumns(*stored, &columns))) return hr;
    known.insert(known.end(), columns.begin(), columns.end());
    known.push_back(NameOnly(*stored));
    storedNames.push_back(*stored);
  }
  const std::string statement = sql::QuerySql(ResolveNames(WideToUtf8(subFields), known), storedNames,
                                              where.empty() ? std::string() : ResolveNames(WideToUtf8(where), known));
  Result r;
  HRESULT hr = conn_->Run(statement, Params(), &r);
  if (FAILED(hr)) return hr;
  std::vector<FieldDef> fields;
  std::map<Oid, std::wstring> tableNames;
  for (int c = 0; c < r.Columns(); ++c) {
    FieldDef f;
    f.name = Utf8ToWide(r.Name(c));
    f.type = FieldTypeOf(r.Type(c));
    const Oid table = r.TableOid(c);
    // A computed column, such as a sum, belongs to no table and leaves f.table empty. The others
    // cost one lookup per table, however many columns it gives; after a failed lookup the indexing
    // below stores an empty name, which is not asked for again.
    if (table != InvalidOid) {
      if (!tableNames.count(table)) {
        Params p;
        p.Int(table);
        Result t;
        if (SUCCEEDED(conn_->Run("SELECT relname FROM pg_class WHERE oid = $1", p, &t)) && t.Rows() > 0)
          tableNames[table] = t.Text(0, 0);
      }
      f.table = tableNames[table];
    }
    fields.push_back(std::move(f));
  }
  // Copied first, because the next line moves fields into the reader.
  out->fields = fields;
  out->rows = std::make_unique<QueryReader>(std::move(r), std::move(fields));
  return S_OK;
}

}  // namespace kxgis::pg
