// The server driver: a spatial database on PostgreSQL with PostGIS. Feature classes are PostGIS
// geometry tables with a spatial index; feature datasets, class ids, grids, the stored definitions
// and the logical networks live in ordinary tables of the same database. The workspace's
// transactions are the connection's. Names in SQL are quoted; values are bound parameters.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <ctime>
#include <map>
#include <optional>

#include "platform/gis/driver.h"
#include "platform/gis/sql/geometry_blob.h"
#include "platform/gis/postgres/postgres_connection.h"
#include "platform/gis/postgres/postgres_copy.h"
#include "platform/gis/postgres/postgres_names.h"
#include "platform/gis/postgres/postgres_store_database.h"
#include "platform/gis/reference_rows.h"
#include "platform/gis/system_tables.h"
#include "platform/network/network_stores.h"

namespace kxgis::pg {
namespace {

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

// Spatial references the server's registry lacks are added from here up, by their text.
constexpr int32_t kFirstOwnSrid = 900914;

constexpr const char* kExtensionDatasetsTable =
    "CREATE TABLE IF NOT EXISTS \"KX_ExtensionDatasets\" (\"ID\" SERIAL PRIMARY KEY, \"Name\" TEXT NOT NULL, "
    "\"Owner\" TEXT, \"DatabaseName\" TEXT, \"DatasetID\" INTEGER NOT NULL DEFAULT -1, \"DatasetType\" INTEGER NOT "
    "NULL, \"Properties\" BYTEA)";

std::string ColumnType(const FieldDef& f, int32_t srid) {
  switch (f.type) {
    case kGisFieldOID: return "SERIAL PRIMARY KEY";
    case kGisFieldSmallInteger: return "SMALLINT";
    case kGisFieldInteger: return "INTEGER";
    case kGisFieldSingle: return "REAL";
    case kGisFieldDouble: return "DOUBLE PRECISION";
    case kGisFieldDate: return "TIMESTAMP(3)";
    case kGisFieldBlob: return "BYTEA";
    case kGisFieldGeometry:
      return std::string("geometry(") + (f.geometryType == kGisGeometryPoint ? "Point" : "MultiLineString") + ", " +
             std::to_string(srid) + ")";
    default: return f.length > 0 ? "VARCHAR(" + std::to_string(f.length) + ")" : "TEXT";
  }
}

// The server's text of a default ("5", "'O''Brien'::text", "nextval(...)") back as a value.
Value DefaultFromExpression(const FieldDef& f, std::string expression) {
  if (expression.rfind("nextval(", 0) == 0) return std::monostate{};
  if (!expression.empty() && expression.front() == '(' && expression.back() == ')')
    expression = expression.substr(1, expression.size() - 2);
  if (!expression.empty() && expression.front() == '\'') {
    std::string text;
    size_t i = 1;
    for (; i < expression.size(); ++i) {
      if (expression[i] == '\'') {
        if (i + 1 < expression.size() && expression[i + 1] == '\'') {
          text += '\'';
          ++i;
          continue;
        }
        break;
      }
      text += expression[i];
    }
    if (f.type == kGisFieldString) return Utf8ToWide(text);
    expression = text;
  }
  const size_t cast = expression.find("::");
  if (cast != std::string::npos) expression.resize(cast);
  if (expression.empty() || expression == "NULL") return std::monostate{};
  if (f.type == kGisFieldSmallInteger || f.type == kGisFieldInteger)
    return static_cast<int64_t>(std::strtoll(expression.c_str(), nullptr, 10));
  if (f.type == kGisFieldString) return Utf8ToWide(expression);
  return std::strtod(expression.c_str(), nullptr);
}

FieldDef FieldFromType(const std::wstring& name, const std::string& type, bool notNull, bool primaryKey) {
  FieldDef f;
  f.name = name;
  f.nullable = !notNull && !primaryKey;
  auto starts = [&](const char* p) { return type.rfind(p, 0) == 0; };
  if (primaryKey && starts("integer")) f.type = kGisFieldOID;
  else if (starts("smallint")) f.type = kGisFieldSmallInteger;
  else if (starts("integer") || starts("bigint")) f.type = kGisFieldInteger;
  else if (starts("real")) f.type = kGisFieldSingle;
  else if (starts("double") || starts("numeric")) f.type = kGisFieldDouble;
  else if (starts("timestamp") || starts("date")) f.type = kGisFieldDate;
  else if (starts("bytea")) f.type = kGisFieldBlob;
  else if (starts("geometry")) {
    f.type = kGisFieldGeometry;
    const std::string lower = WideToUtf8(Lower(Utf8ToWide(type)));
    f.geometryType = lower.find("point") != std::string::npos ? kGisGeometryPoint
                     : lower.find("linestring") != std::string::npos ? kGisGeometryPolyline
                                                                    : kGisGeometryNull;
    f.singlePart = lower.find("(linestring") != std::string::npos;
  } else {
    f.type = kGisFieldString;
    const size_t open = type.find('(');
    if (open != std::string::npos) f.length = static_cast<int32_t>(std::strtol(type.c_str() + open + 1, nullptr, 10));
  }
  return f;
}

// A query column's kind from its server type.
int32_t FieldTypeOf(Oid type) {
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

// A text-format column as a stored value of the field's kind.
Value ValueOf(const Result& r, int row, int c, int32_t type) {
  if (r.IsNull(row, c)) return std::monostate{};
  switch (type) {
    case kGisFieldOID:
    case kGisFieldSmallInteger:
    case kGisFieldInteger: {
      const std::string_view raw = r.Raw(row, c);
      if (raw == "t") return int64_t{1};
      if (raw == "f") return int64_t{0};
      return r.Int(row, c);
    }
    case kGisFieldSingle:
    case kGisFieldDouble:
    case kGisFieldDate: return r.Double(row, c);
    case kGisFieldBlob: return r.Bytes(row, c);
    default: return r.Text(row, c);
  }
}

// A table's name among the names a condition may use.
FieldDef NameOnly(const std::wstring& name) {
  FieldDef f;
  f.name = name;
  return f;
}

class Driver;

class ServerTable final : public TableSource {
 public:
  ServerTable(std::shared_ptr<Driver> driver, std::wstring name, std::vector<FieldDef> fields, int32_t id,
              std::wstring dataset)
      : driver_(std::move(driver)), name_(std::move(name)), fields_(std::move(fields)), id_(id),
        dataset_(std::move(dataset)) {}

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

  HRESULT ReadRow(const Result& r, int row, Record* out) const;

 private:
  std::string SelectList() const;
  std::string Condition(const std::wstring& where) const;
  HRESULT Select(const std::string& condition, const Params& params, Result* out);
  // "$n" for a value of the field, converted as the column takes it.
  std::string Placeholder(const FieldDef& f, int n) const;
  void AddValue(const FieldDef& f, const Record& r, size_t i, Params* params) const;
  int32_t GeometrySrid(const FieldDef& f) const;
  std::string ColumnList(const std::vector<size_t>& order) const;
  // The written fields of rows that have their ids, by multi-row statements or by one COPY.
  HRESULT WriteRows(const std::vector<Record>& records, const std::vector<size_t>& order);
  HRESULT InsertStatements(const std::vector<Record>& records, const std::vector<size_t>& order);
  // S_FALSE when a value is not of its column's kind: the rows are then not written.
  HRESULT CopyRowsIn(const std::vector<Record>& records, const std::vector<size_t>& order);
  // The binary form of each field's column, asked once.
  HRESULT LoadCopyKinds();
  // The sequence the id column takes its ids from, as the server names it ("": none), asked once.
  HRESULT Sequence(std::string* out);
  // The greatest id stored or given out by the sequence, as an expression.
  std::string StoredOrGivenIds(const std::string& sequence) const;

  std::shared_ptr<Driver> driver_;
  std::wstring name_;
  std::vector<FieldDef> fields_;
  int32_t id_;
  std::wstring dataset_;
  mutable int32_t srid_ = -1;  // of the geometry column, once asked
  std::vector<CopyKind> kinds_;  // per field, once asked
  std::optional<std::string> sequence_;
};

class Driver final : public WorkspaceDriver, public std::enable_shared_from_this<Driver> {
 public:
  Driver(std::wstring path, ConnectionSettings settings, std::shared_ptr<Connection> conn)
      : path_(std::move(path)), settings_(std::move(settings)), conn_(std::move(conn)) {}

  HRESULT Initialise() {
    HRESULT hr = conn_->Control("SET TimeZone = 'UTC'");
    if (FAILED(hr)) return hr;
    return conn_->Atomically([&]() -> HRESULT {
      for (const char* statement : kSchema)
        if (HRESULT hr2 = conn_->Exec(statement); FAILED(hr2)) return hr2;
      return S_OK;
    });
  }

  Connection& Conn() { return *conn_; }
  const std::wstring& Path() const override { return path_; }
  LONG WorkspaceType() const override { return kGisWorkspaceRemoteDatabase; }
  REFCLSID FactoryClassId() const override { return CLSID_GisServerWorkspaceFactory; }
  bool HasSql() const override { return true; }
  bool IsServer() const override { return true; }
  std::wstring DisplayName() const override { return Utf8ToWide(settings_.database); }
  std::wstring ServerName() const override { return Utf8ToWide(settings_.host); }

  HRESULT List(const std::wstring& container, std::vector<DatasetEntry>* out) override {
    out->clear();
    Result r;
    HRESULT hr;
    if (container.empty()) {
      if (FAILED(hr = conn_->Run("SELECT \"Name\" FROM \"KX_FeatureDatasets\" ORDER BY \"Name\"", Params(), &r))) return hr;
      for (int i = 0; i < r.Rows(); ++i) out->push_back({r.Text(i, 0), kGisDatasetFeatureDataset});
    }
    Params p;
    p.Text(container);
    if (FAILED(hr = conn_->Run("SELECT o.\"Name\", EXISTS (SELECT 1 FROM geometry_columns g WHERE g.f_table_schema = "
                               "current_schema() AND g.f_table_name = o.\"Name\") FROM \"KX_ObjectClasses\" o WHERE "
                               "lower(coalesce(o.feature_dataset, '')) = lower($1) ORDER BY o.\"Name\"",
                               p, &r)))
      return hr;
    for (int i = 0; i < r.Rows(); ++i)
      out->push_back({r.Text(i, 0), r.Raw(i, 1) == "t" ? kGisDatasetFeatureClass : kGisDatasetTable});
    return S_OK;
  }

  HRESULT OpenTable(const std::wstring& name, std::shared_ptr<TableSource>* out) override;
  HRESULT CreateTable(const std::wstring& name, const std::vector<FieldDef>& fields, const std::wstring& featureDataset,
                      std::shared_ptr<TableSource>* out) override;
  HRESULT DeleteDataset(const std::wstring& name) override;
  HRESULT RenameDataset(const std::wstring& name, const std::wstring& newName) override;
  HRESULT CreateFeatureDataset(const std::wstring& name, ISpatialReference* reference) override;
  HRESULT FeatureDatasetReference(const std::wstring& name, ISpatialReference** out) override;

  // A caller's own transaction statements run as they are; any other goes behind its savepoint.
  // Either may end a transaction or write the marks itself.
  HRESULT ExecuteSql(const std::wstring& statement) override {
    ForgetMarks();
    const std::string sql = WideToUtf8(statement);
    std::string head;
    for (char c : sql.substr(sql.find_first_not_of(" \t\r\n") == std::string::npos ? 0 : sql.find_first_not_of(" \t\r\n"))) {
      if (!std::isalpha(static_cast<unsigned char>(c))) break;
      head += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    for (const char* control : {"BEGIN", "START", "COMMIT", "END", "ROLLBACK", "SAVEPOINT", "RELEASE", "ABORT"}) {
      if (head != control) continue;
      if (head == "COMMIT" || head == "END")
        if (HRESULT hr = BuildIndexes(); FAILED(hr)) return hr;
      const HRESULT hr = conn_->Control(sql);
      if (!conn_->InTransaction()) pendingIndexes_.clear();
      return hr;
    }
    return conn_->Exec(sql);
  }
  HRESULT Query(const std::wstring& tables, const std::wstring& subFields, const std::wstring& where,
                QueryResult* out) override;
  HRESULT LogicalNetworks(IUnknown* keepAlive, IWorkspaceLogicalNetworks** out) override {
    if (!store_) store_ = NewStoreDatabase(conn_);
    return kxnet::CreateStoreNetworks(store_, keepAlive, out);
  }
  bool KeepsExtensionDatasets() override { return TableNamed(WideToUtf8(c_tnExtensionDatasets)).has_value(); }
  HRESULT KeepExtensionDatasets() override { return conn_->Exec(kExtensionDatasetsTable); }

  HRESULT Begin() override { return conn_->InTransaction() ? S_FALSE : conn_->Control("BEGIN"); }
  HRESULT Commit() override {
    if (!conn_->InTransaction()) return GIS_E_NO_TRANSACTION;
    if (HRESULT hr = BuildIndexes(); FAILED(hr)) return hr;
    const HRESULT hr = conn_->Control("COMMIT");
    if (FAILED(hr)) ForgetMarks();
    pendingIndexes_.clear();
    return hr;
  }
  HRESULT Rollback() override {
    ForgetMarks();
    pendingIndexes_.clear();
    return conn_->InTransaction() ? conn_->Control("ROLLBACK") : GIS_E_NO_TRANSACTION;
  }

  // A class made in the caller's transaction gets its spatial index once its rows are in: at the
  // first search after rows were written to it, or at the commit, whichever comes first. Built over
  // the loaded rows it costs a fraction of one that grows row by row; until then a search reads the
  // table without it.
  HRESULT BuildIndex(const std::wstring& table) {
    const auto pending = pendingIndexes_.find(table);
    if (pending == pendingIndexes_.end()) return S_OK;
    const std::wstring column = pending->second.column;
    pendingIndexes_.erase(pending);
    // Named by the server, which keeps an index name apart from the table's however long both are.
    const HRESULT hr = conn_->Atomically(
        [&] { return conn_->Exec("CREATE INDEX ON " + Quote(table) + " USING GIST (" + Quote(column) + ")"); });
    // A class a rolled-back section took away again has no rows to index.
    return hr == GIS_E_NOT_FOUND ? S_OK : hr;
  }
  // Before a search: an index still waiting for the class's first rows waits on.
  HRESULT IndexIfWritten(const std::wstring& table) {
    const auto pending = pendingIndexes_.find(table);
    return pending != pendingIndexes_.end() && pending->second.written ? BuildIndex(table) : S_OK;
  }
  void NoteWritten(const std::wstring& table) {
    const auto pending = pendingIndexes_.find(table);
    if (pending != pendingIndexes_.end()) pending->second.written = true;
  }
  HRESULT BuildIndexes() {
    while (!pendingIndexes_.empty()) {
      const std::wstring table = pendingIndexes_.begin()->first;  // the entry goes as it is built
      if (HRESULT hr = BuildIndex(table); FAILED(hr)) return hr;
    }
    return S_OK;
  }
  bool InTransaction() const override { return conn_->InTransaction(); }

  // The stored name of a table of the schema, found without regard to case. Both sides fold ASCII
  // letters only, as a stored name (of the name type) does and as names compare everywhere else;
  // folded by the database's own rules, an asked-for "ÄÖÜ" would never meet the stored one.
  std::optional<std::wstring> TableNamed(const std::string& name) {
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
  // The srid a geometry column is made with: the reference's registry code when the server knows
  // it, else the srid of a row of the reference's own text, found or added from kFirstOwnSrid up;
  // 0 for a reference with neither.
  HRESULT SridFor(ISpatialReference* reference, int32_t* out);
  // The srid the server keeps for a geometry column (0 when it keeps none).
  HRESULT ColumnSrid(const std::wstring& table, const std::wstring& column, int32_t* out);
  HRESULT ReadColumns(const std::wstring& name, std::vector<FieldDef>* out);

  // Runs a write of a class's rows and moves the class's change mark with it, in one atomic
  // section when the mark moves.
  template <class F>
  HRESULT Written(const std::wstring& table, F&& body) {
    if (MarkIsFresh(table)) return body();
    const HRESULT hr = conn_->Atomically([&]() -> HRESULT {
      const HRESULT hr2 = body();
      return FAILED(hr2) ? hr2 : MarkChanged(table);
    });
    if (FAILED(hr)) ForgetMarks();
    return hr;
  }
  // Moves a class's change mark ("KX_ClassChanges") to now, once per class and second: a batch of
  // writes costs one statement, and the mark never lags the class's last write by a second or
  // more. The time is this machine's, as a build's time is. A rollback forgets what was marked.
  HRESULT MarkChanged(const std::wstring& table);
  bool MarkIsFresh(const std::wstring& table) const {
    const auto found = marked_.find(table);
    return found != marked_.end() && found->second == std::time(nullptr);
  }
  void ForgetMarks() { marked_.clear(); }

 private:
  std::wstring path_;
  ConnectionSettings settings_;
  std::shared_ptr<Connection> conn_;
  std::shared_ptr<kxnet::StoreDatabase> store_;
  std::map<std::wstring, std::time_t> marked_;  // class -> the second its mark was last moved to
  struct PendingIndex {
    std::wstring column;   // the geometry column, not yet indexed
    bool written = false;  // rows were written to the class since it was made
  };
  std::map<std::wstring, PendingIndex> pendingIndexes_;
};

HRESULT Driver::MarkChanged(const std::wstring& table) {
  if (MarkIsFresh(table)) return S_OK;
  const auto now = std::chrono::system_clock::now();
  Params p;
  p.Text(table);
  p.Double(std::chrono::duration<double>(now.time_since_epoch()).count());
  const HRESULT hr = conn_->Run("INSERT INTO \"KX_ClassChanges\" (\"Name\", last_change) VALUES ($1, to_timestamp($2)) ON "
                                "CONFLICT (\"Name\") DO UPDATE SET last_change = GREATEST(\"KX_ClassChanges\".last_change, "
                                "EXCLUDED.last_change)",
                                p);
  if (FAILED(hr)) return hr;
  marked_[table] = std::chrono::system_clock::to_time_t(now);
  return S_OK;
}

std::wstring DefinitionOf(ISpatialReference* reference) {
  if (!reference) return {};
  BSTR definition = nullptr;
  reference->get_Definition(&definition);
  std::wstring text(BstrView(definition));
  SysFreeString(definition);
  return text;
}

LONG CodeOf(ISpatialReference* reference) {
  LONG code = 0;
  if (reference) reference->get_SrsId(&code);
  return code;
}

// The columns a reference is kept in: srs_id, definition, sr_name, sr_kind, false_x, false_y,
// xy_precision, xy_tolerance.
void AddReference(ISpatialReference* reference, Params* p) {
  if (!reference) {
    for (int i = 0; i < 8; ++i) p->Null();
    return;
  }
  const GridRow g = GridOf(reference);
  p->Int(CodeOf(reference));
  p->Text(DefinitionOf(reference));
  p->Text(g.name);
  p->Int(g.kind);
  p->Double(g.falseX);
  p->Double(g.falseY);
  p->Double(g.precision);
  p->Double(g.tolerance);
}

// Reads the reference columns from column first on.
HRESULT ReferenceFrom(const Result& r, int row, int first, ISpatialReference** out) {
  if (r.IsNull(row, first + 2)) return S_OK;
  GridRow g{r.Text(row, first + 2), static_cast<LONG>(r.Int(row, first + 3)), r.Double(row, first + 4),
            r.Double(row, first + 5), r.Double(row, first + 6), r.Double(row, first + 7)};
  const int64_t code = r.Int(row, first);
  return MakeReference(code > 0 ? static_cast<LONG>(code) : 0, r.Text(row, first + 1), g, out);
}

HRESULT Driver::SridFor(ISpatialReference* reference, int32_t* out) {
  *out = 0;
  const LONG code = CodeOf(reference);
  Result r;
  HRESULT hr;
  if (code > 0) {
    Params p;
    p.Int(code);
    if (FAILED(hr = conn_->Run("SELECT 1 FROM spatial_ref_sys WHERE srid = $1", p, &r))) return hr;
    if (r.Rows() > 0) return (*out = code, S_OK);
  }
  const std::wstring definition = DefinitionOf(reference);
  if (definition.empty() || definition == L"undefined") return S_OK;
  Params p;
  p.Text(definition);
  p.Int(kFirstOwnSrid);
  // Another connection may add a row at the same time: the loser of the srid looks again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (FAILED(hr = conn_->Run("SELECT srid FROM spatial_ref_sys WHERE srtext = $1 AND srid >= $2 ORDER BY srid LIMIT 1",
                               p, &r)))
      return hr;
    if (r.Rows() > 0) return (*out = static_cast<int32_t>(r.Int(0, 0)), S_OK);
    hr = conn_->Atomically([&] {
      return conn_->Run("INSERT INTO spatial_ref_sys (srid, srtext) SELECT GREATEST($2, COALESCE(MAX(srid) + 1, $2)), $1 "
                        "FROM spatial_ref_sys WHERE srid >= $2 ON CONFLICT (srid) DO NOTHING",
                        p);
    });
    // A registry this connection may not add to (or a text too long for it): the column goes
    // without, as before; the class keeps its reference in its own row all the same.
    if (FAILED(hr)) return S_OK;
  }
  return S_OK;
}

HRESULT Driver::ColumnSrid(const std::wstring& table, const std::wstring& column, int32_t* out) {
  *out = 0;
  Params p;
  p.Text(table);
  p.Text(column);
  Result r;
  const HRESULT hr = conn_->Run("SELECT srid FROM geometry_columns WHERE f_table_schema = current_schema() AND "
                                "f_table_name = $1 AND f_geometry_column = $2",
                                p, &r);
  if (FAILED(hr)) return hr;
  if (r.Rows() > 0 && !r.IsNull(0, 0)) *out = static_cast<int32_t>(r.Int(0, 0));
  return S_OK;
}

HRESULT Driver::ReadColumns(const std::wstring& name, std::vector<FieldDef>* out) {
  out->clear();
  Params p;
  p.Text(name);
  Result r;
  HRESULT hr = conn_->Run(
      "SELECT a.attname, format_type(a.atttypid, a.atttypmod), a.attnotnull, EXISTS (SELECT 1 FROM pg_index i WHERE "
      "i.indrelid = a.attrelid AND i.indisprimary AND a.attnum = ANY(i.indkey)), pg_get_expr(d.adbin, d.adrelid) FROM "
      "pg_attribute a JOIN pg_class c ON c.oid = a.attrelid JOIN pg_namespace n ON n.oid = c.relnamespace LEFT JOIN "
      "pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum WHERE n.nspname = current_schema() AND c.relname "
      "= $1 AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
      p, &r);
  if (FAILED(hr)) return hr;
  if (r.Rows() == 0) return GIS_E_NOT_FOUND;
  for (int i = 0; i < r.Rows(); ++i) {
    FieldDef f = FieldFromType(r.Text(i, 0), std::string(r.Raw(i, 1)), r.Raw(i, 2) == "t", r.Raw(i, 3) == "t");
    if (!r.IsNull(i, 4)) f.defaultValue = DefaultFromExpression(f, std::string(r.Raw(i, 4)));
    out->push_back(std::move(f));
  }
  if (FAILED(hr = conn_->Run("SELECT grid_size, srs_id, definition, sr_name, sr_kind, false_x, false_y, xy_precision, "
                             "xy_tolerance, single_part FROM \"KX_ObjectClasses\" WHERE \"Name\" = $1",
                             p, &r)))
    return hr;
  for (FieldDef& f : *out) {
    if (f.type != kGisFieldGeometry) continue;
    if (r.Rows() == 0) break;
    f.gridSize = r.IsNull(0, 0) ? 0 : r.Double(0, 0);
    f.singlePart = f.singlePart || r.Int(0, 9) != 0;
    if (FAILED(hr = ReferenceFrom(r, 0, 1, &f.reference))) return hr;
    if (!f.reference && FAILED(hr = MakeReference(0, L"", GridRow{L"Unknown"}, &f.reference))) return hr;
  }
  return S_OK;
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
  const int32_t id = r.Rows() ? static_cast<int32_t>(r.Int(0, 0)) : -1;
  const std::wstring dataset = r.Rows() && !r.IsNull(0, 1) ? r.Text(0, 1) : std::wstring();
  *out = std::make_shared<ServerTable>(shared_from_this(), *stored, std::move(fields), id, dataset);
  return S_OK;
}

HRESULT Driver::CreateTable(const std::wstring& name, const std::vector<FieldDef>& fields,
                            const std::wstring& featureDataset, std::shared_ptr<TableSource>* out) {
  if (TableNamed(WideToUtf8(name))) return GIS_E_ALREADY_EXISTS;
  const FieldDef* shape = nullptr;
  for (const FieldDef& f : fields)
    if (f.type == kGisFieldGeometry) shape = &f;
  int32_t srid = 0;
  HRESULT hr = shape ? SridFor(shape->reference.Get(), &srid) : S_OK;
  if (FAILED(hr)) return hr;
  std::string columns;
  for (const FieldDef& f : fields) {
    if (!columns.empty()) columns += ", ";
    columns += Quote(f.name) + " " + ColumnType(f, srid);
    if (!f.nullable && f.type != kGisFieldOID) columns += " NOT NULL";
    columns += SqlDefaultClause(f);
  }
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
    AddReference(shape ? shape->reference.Get() : nullptr, &p);
    if (FAILED(hr2 = conn_->Run("INSERT INTO \"KX_ObjectClasses\" (\"Name\", feature_dataset, grid_size, srs_id, "
                                "definition, sr_name, sr_kind, false_x, false_y, xy_precision, xy_tolerance) VALUES ($1, "
                                "$2, $3, $4, $5, $6, $7, $8, $9, $10, $11)",
                                p)))
      return hr2;
    marked_.erase(name);  // a class of the same name may have gone in this second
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
    if (r.Rows() > 0) {
      for (const DatasetEntry& e : inside)
        if (FAILED(hr2 = DeleteDataset(e.name))) return hr2;
      return S_OK;
    }
    const auto stored = TableNamed(WideToUtf8(name));
    if (!stored) return GIS_E_NOT_FOUND;
    Params q;
    q.Text(*stored);
    if (FAILED(hr2 = conn_->Run("DELETE FROM \"KX_ObjectClasses\" WHERE \"Name\" = $1", q)) ||
        FAILED(hr2 = conn_->Run("DELETE FROM \"KX_ClassChanges\" WHERE \"Name\" = $1", q)))
      return hr2;
    ForgetMarks();
    pendingIndexes_.erase(*stored);
    return conn_->Exec("DROP TABLE " + Quote(*stored));
  });
}

HRESULT Driver::RenameDataset(const std::wstring& name, const std::wstring& newName) {
  if (HRESULT hr = BuildIndexes(); FAILED(hr)) return hr;
  return conn_->Atomically([&]() -> HRESULT {
    Params p;
    p.Text(newName);
    p.Text(name);
    Result r;
    HRESULT hr = conn_->Run("UPDATE \"KX_FeatureDatasets\" SET \"Name\" = $1 WHERE \"Name\" = $2 RETURNING 1", p, &r);
    if (FAILED(hr)) return hr;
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
  AddReference(reference, &p);
  return conn_->Run("INSERT INTO \"KX_FeatureDatasets\" (\"Name\", srs_id, definition, sr_name, sr_kind, false_x, "
                    "false_y, xy_precision, xy_tolerance) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
                    p);
}

HRESULT Driver::FeatureDatasetReference(const std::wstring& name, ISpatialReference** out) {
  Params p;
  p.Text(name);
  Result r;
  HRESULT hr = conn_->Run("SELECT srs_id, definition, sr_name, sr_kind, false_x, false_y, xy_precision, xy_tolerance "
                          "FROM \"KX_FeatureDatasets\" WHERE \"Name\" = $1",
                          p, &r);
  if (FAILED(hr)) return hr;
  if (r.Rows() == 0) return GIS_E_NOT_FOUND;
  return ReferenceFrom(r, 0, 0, out);
}

// Rows of a finished query read into records of a table.
class TableReader final : public RowReader {
 public:
  TableReader(const ServerTable* table, Result r) : table_(table), r_(std::move(r)) {}
  HRESULT Next(Record* out) override {
    if (row_ >= r_.Rows()) return S_FALSE;
    return table_->ReadRow(r_, row_++, out);
  }

 private:
  const ServerTable* table_;
  Result r_;
  int row_ = 0;
};

std::string ServerTable::SelectList() const {
  std::string list;
  for (const FieldDef& f : fields_) {
    if (!list.empty()) list += ", ";
    const std::string column = Quote(f.name);
    if (f.type == kGisFieldGeometry) list += "ST_AsBinary(" + column + ")";
    else if (f.type == kGisFieldDate) list += "EXTRACT(EPOCH FROM " + column + ")::float8 / 86400 + 25569";
    else list += column;
  }
  return list;
}

// A condition may name the table itself, as in a nested select over it.
std::string ServerTable::Condition(const std::wstring& where) const {
  if (where.empty()) return {};
  std::vector<FieldDef> known = fields_;
  known.push_back(NameOnly(name_));
  return "(" + ResolveNames(WideToUtf8(where), known) + "\n)";
}

HRESULT ServerTable::ReadRow(const Result& r, int row, Record* out) const {
  out->oid = -1;
  out->values.assign(fields_.size(), Value{});
  out->shape.Clear();
  for (size_t i = 0; i < fields_.size(); ++i) {
    const int c = static_cast<int>(i);
    const FieldDef& f = fields_[i];
    if (f.type == kGisFieldOID) {
      out->oid = static_cast<int32_t>(r.Int(row, c));
      continue;
    }
    if (f.type == kGisFieldGeometry) {
      if (r.IsNull(row, c)) continue;
      const std::vector<uint8_t> wkb = r.Bytes(row, c);
      if (!gpkg::DecodeWkb(wkb.data(), wkb.size(), &out->shape))
        return UnreadableRecord(driver_->Path() + L", table " + name_, out->oid, L"its geometry cannot be read");
      continue;
    }
    out->values[i] = ValueOf(r, row, c, f.type);
  }
  return S_OK;
}

HRESULT ServerTable::Select(const std::string& condition, const Params& params, Result* out) {
  std::string sql = "SELECT " + SelectList() + " FROM " + Quote(name_);
  if (!condition.empty()) sql += " WHERE " + condition;
  const int32_t oid = OidIndex();
  if (oid >= 0) sql += " ORDER BY " + Quote(fields_[oid].name);
  // In binary when every column's binary form is one this side reads: shapes and blobs come as
  // their bytes, not as hex text to decode.
  const bool binary = SUCCEEDED(LoadCopyKinds()) &&
                      std::none_of(kinds_.begin(), kinds_.end(), [](CopyKind k) { return k == CopyKind::kNone; });
  return driver_->Conn().Run(sql, params, out, binary);
}

HRESULT ServerTable::Search(const std::wstring& where, std::unique_ptr<RowReader>* out) {
  if (HRESULT hr = driver_->IndexIfWritten(name_); FAILED(hr)) return hr;
  Result r;
  const HRESULT hr = Select(Condition(where), Params(), &r);
  if (FAILED(hr)) return hr;
  *out = std::make_unique<TableReader>(this, std::move(r));
  return S_OK;
}

HRESULT ServerTable::Get(int32_t oid, Record* out) {
  const int32_t o = OidIndex();
  if (o < 0) return GIS_E_NOT_FOUND;
  Params p;
  p.Int(oid);
  Result r;
  HRESULT hr = Select(Quote(fields_[o].name) + " = $1", p, &r);
  if (FAILED(hr)) return hr;
  if (r.Rows() == 0) return S_FALSE;
  return ReadRow(r, 0, out);
}

std::string ServerTable::Placeholder(const FieldDef& f, int n) const {
  const std::string mark = "$" + std::to_string(n);
  if (f.type == kGisFieldGeometry)
    return "ST_SetSRID(ST_GeomFromWKB(" + mark + "), " + std::to_string(GeometrySrid(f)) + ")";
  if (f.type == kGisFieldDate) return "to_timestamp((" + mark + "::float8 - 25569) * 86400)::timestamp";
  return mark;
}

int32_t ServerTable::GeometrySrid(const FieldDef& f) const {
  if (srid_ < 0 && FAILED(driver_->ColumnSrid(name_, f.name, &srid_))) srid_ = 0;
  return srid_;
}

void ServerTable::AddValue(const FieldDef& f, const Record& r, size_t i, Params* p) const {
  if (f.type == kGisFieldGeometry) {
    if (r.shape.type == kGisGeometryNull) return p->Null();
    ShapeData typed = r.shape;
    typed.type = f.geometryType;
    const std::vector<uint8_t> wkb = gpkg::EncodeWkb(typed, f.singlePart);
    return p->Blob(wkb.data(), wkb.size());
  }
  const Value& v = r.values[i];
  if (std::holds_alternative<std::monostate>(v)) p->Null();
  else if (auto* n = std::get_if<int64_t>(&v)) p->Untyped(std::to_string(*n));
  else if (auto* d = std::get_if<double>(&v)) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", *d);
    p->Untyped(text);
  } else if (auto* t = std::get_if<std::wstring>(&v)) p->Text(*t);
  else if (auto* b = std::get_if<std::vector<uint8_t>>(&v)) p->Blob(b->data(), b->size());
}

std::string ServerTable::ColumnList(const std::vector<size_t>& order) const {
  std::string names;
  for (size_t i : order) names += (names.empty() ? "" : ", ") + Quote(fields_[i].name);
  return names;
}

HRESULT ServerTable::WriteRows(const std::vector<Record>& records, const std::vector<size_t>& order) {
  const HRESULT hr = CopyRowsIn(records, order);
  return hr == S_FALSE ? InsertStatements(records, order) : hr;
}

HRESULT ServerTable::InsertStatements(const std::vector<Record>& records, const std::vector<size_t>& order) {
  const std::string head = "INSERT INTO " + Quote(name_) + " (" + ColumnList(order) + ") VALUES ";
  const size_t perStatement = std::max<size_t>(1, 20000 / order.size());
  for (size_t first = 0; first < records.size(); first += perStatement) {
    const size_t last = std::min(records.size(), first + perStatement);
    std::string sql = head;
    Params p;
    int n = 0;
    for (size_t k = first; k < last; ++k) {
      sql += k > first ? ", (" : "(";
      for (size_t c = 0; c < order.size(); ++c) {
        const FieldDef& f = fields_[order[c]];
        if (c > 0) sql += ", ";
        sql += Placeholder(f, ++n);
        if (f.type == kGisFieldOID) p.Int(records[k].oid);
        else AddValue(f, records[k], order[c], &p);
      }
      sql += ")";
    }
    if (HRESULT hr = driver_->Conn().Run(sql, p); FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT ServerTable::LoadCopyKinds() {
  if (kinds_.size() == fields_.size()) return S_OK;
  Params p;
  p.Text(Quote(name_));
  Result r;
  const HRESULT hr = driver_->Conn().Run(
      "SELECT a.attname, a.atttypid, t.typname FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid WHERE "
      "a.attrelid = $1::regclass AND a.attnum > 0 AND NOT a.attisdropped",
      p, &r);
  if (FAILED(hr)) return hr;
  kinds_.assign(fields_.size(), CopyKind::kNone);
  for (int i = 0; i < r.Rows(); ++i) {
    const std::wstring column = r.Text(i, 0);
    for (size_t f = 0; f < fields_.size(); ++f)
      if (fields_[f].name == column)
        kinds_[f] = CopyKindOf(static_cast<Oid>(r.Int(i, 1)), r.Raw(i, 2));
  }
  return S_OK;
}

// One COPY for the whole batch: nothing parsed or planned per row. A row the server refuses
// is named by its object id, and the batch goes with it.
HRESULT ServerTable::CopyRowsIn(const std::vector<Record>& records, const std::vector<size_t>& order) {
  if (HRESULT hr = LoadCopyKinds(); FAILED(hr)) return hr;
  for (size_t i : order)
    if (kinds_[i] == CopyKind::kNone) return S_FALSE;
  CopyRows rows;
  for (const Record& record : records) {
    rows.BeginRow(static_cast<int>(order.size()));
    for (size_t i : order) {
      const FieldDef& f = fields_[i];
      if (f.type == kGisFieldOID) {
        if (!rows.PutInt(kinds_[i], record.oid)) return S_FALSE;
      } else if (f.type == kGisFieldGeometry) {
        if (kinds_[i] != CopyKind::kGeometry) return S_FALSE;
        rows.PutShape(f, record.shape, GeometrySrid(f));
      } else if (kinds_[i] == CopyKind::kGeometry || !rows.Put(kinds_[i], record.values[i])) {
        return S_FALSE;
      }
    }
  }
  const auto place = [&](int64_t row) {
    std::wstring text = L"class " + name_;
    if (row > 0 && static_cast<size_t>(row) <= records.size())
      text += L", the row with object id " + std::to_wstring(records[static_cast<size_t>(row - 1)].oid);
    return text + L": ";
  };
  return driver_->Conn().CopyIn("COPY " + Quote(name_) + " (" + ColumnList(order) + ") FROM STDIN (FORMAT binary)",
                                rows.Finish(), place);
}

// Rows go in many to a statement. The ids of rows without one are taken from the table's sequence
// first, so every row is written with its id and none needs reading back.
HRESULT ServerTable::Insert(std::vector<Record>* records) {
  for (const Record& r : *records)
    if (const HRESULT hr = CheckSingleLines(fields_, r); FAILED(hr)) return hr;
  if (records->empty()) return S_OK;
  const int32_t oidIndex = OidIndex();
  std::vector<size_t> order;  // the fields written, the id first
  if (oidIndex >= 0) order.push_back(static_cast<size_t>(oidIndex));
  for (size_t i = 0; i < fields_.size(); ++i)
    if (fields_[i].type != kGisFieldOID) order.push_back(i);
  if (order.empty()) {
    const HRESULT hr = driver_->Conn().Atomically([&]() -> HRESULT {
      for (size_t k = 0; k < records->size(); ++k)
        if (HRESULT hr2 = driver_->Conn().Exec("INSERT INTO " + Quote(name_) + " DEFAULT VALUES"); FAILED(hr2)) return hr2;
      return driver_->MarkChanged(name_);
    });
    if (FAILED(hr)) driver_->ForgetMarks();
    return hr;
  }
  std::vector<size_t> given;  // records whose id this call takes from the sequence
  bool explicitIds = false;
  for (size_t k = 0; k < records->size(); ++k) {
    if ((*records)[k].oid < 0) given.push_back(k);
    else explicitIds = true;
  }
  auto forget = [&] {
    for (size_t k : given) (*records)[k].oid = -1;
  };
  const HRESULT hr = driver_->Conn().Atomically([&]() -> HRESULT {
    if (oidIndex >= 0 && !given.empty()) {
      Params p;
      p.Text(Quote(name_));
      p.Text(fields_[oidIndex].name);
      p.Int(static_cast<int64_t>(given.size()));
      Result ids;
      HRESULT hr2 = driver_->Conn().Run(
          "SELECT nextval(pg_get_serial_sequence($1, $2)) AS id FROM generate_series(1, $3) ORDER BY id", p, &ids);
      if (FAILED(hr2)) return hr2;
      if (ids.Rows() != static_cast<int>(given.size())) return GIS_E_SQL;
      for (size_t k = 0; k < given.size(); ++k) {
        const int64_t id = ids.Int(static_cast<int>(k), 0);
        if (id > INT32_MAX) return GIS_E_BAD_VALUE;
        (*records)[given[k]].oid = static_cast<int32_t>(id);
      }
    }
    if (HRESULT hr2 = WriteRows(*records, order); FAILED(hr2)) return hr2;
    if (HRESULT hr2 = driver_->MarkChanged(name_); FAILED(hr2)) return hr2;
    if (!explicitIds || oidIndex < 0) return S_OK;
    // Ids given by the caller move the sequence past them, so the next id it gives is new.
    std::string sequence;
    if (HRESULT hr2 = Sequence(&sequence); FAILED(hr2) || sequence.empty()) return hr2;
    Params p;
    p.Text(sequence);
    return driver_->Conn().Run("SELECT setval($1::regclass, GREATEST(" + StoredOrGivenIds(sequence) + ", 1))", p);
  });
  if (FAILED(hr)) {
    forget();
    driver_->ForgetMarks();
  } else {
    driver_->NoteWritten(name_);
  }
  return hr;
}

HRESULT ServerTable::Update(const Record& record) {
  const int32_t o = OidIndex();
  if (o < 0) return GIS_E_NOT_FOUND;
  if (const HRESULT hr = CheckSingleLines(fields_, record); FAILED(hr)) return hr;
  std::string sets;
  Params p;
  int n = 0;
  for (size_t i = 0; i < fields_.size(); ++i) {
    const FieldDef& f = fields_[i];
    if (f.type == kGisFieldOID) continue;
    if (!sets.empty()) sets += ", ";
    sets += Quote(f.name) + " = " + Placeholder(f, ++n);
    AddValue(f, record, i, &p);
  }
  if (sets.empty()) return S_OK;
  p.Int(record.oid);
  return driver_->Written(name_, [&]() -> HRESULT {
    Result r;
    HRESULT hr = driver_->Conn().Run("UPDATE " + Quote(name_) + " SET " + sets + " WHERE " + Quote(fields_[o].name) +
                                         " = $" + std::to_string(n + 1) + " RETURNING 1",
                                     p, &r);
    if (FAILED(hr)) return hr;
    return r.Rows() == 1 ? S_OK : GIS_E_NOT_FOUND;
  });
}

HRESULT ServerTable::Delete(int32_t oid) {
  const int32_t o = OidIndex();
  if (o < 0) return GIS_E_NOT_FOUND;
  Params p;
  p.Int(oid);
  return driver_->Written(name_, [&]() -> HRESULT {
    Result r;
    HRESULT hr = driver_->Conn().Run("DELETE FROM " + Quote(name_) + " WHERE " + Quote(fields_[o].name) +
                                         " = $1 RETURNING 1",
                                     p, &r);
    if (FAILED(hr)) return hr;
    return r.Rows() == 1 ? S_OK : GIS_E_NOT_FOUND;
  });
}

HRESULT ServerTable::AddField(const FieldDef& field) {
  const HRESULT hr = driver_->Written(name_, [&] {
    return driver_->Conn().Exec("ALTER TABLE " + Quote(name_) + " ADD COLUMN " + Quote(field.name) + " " +
                                ColumnType(field, 0) + SqlDefaultClause(field));
  });
  if (FAILED(hr)) return hr;
  fields_.push_back(field);
  kinds_.clear();
  return S_OK;
}

HRESULT ServerTable::LastChange(int64_t* seconds) {
  *seconds = 0;
  Params p;
  p.Text(name_);
  Result r;
  const HRESULT hr = driver_->Conn().Run(
      "SELECT floor(extract(epoch FROM last_change))::bigint FROM \"KX_ClassChanges\" WHERE \"Name\" = $1", p, &r);
  if (FAILED(hr)) return hr;
  if (r.Rows() > 0) *seconds = r.Int(0, 0);
  return S_OK;
}

HRESULT ServerTable::Sequence(std::string* out) {
  if (!sequence_) {
    Params p;
    p.Text(Quote(name_));
    p.Text(fields_[OidIndex()].name);
    Result r;
    if (HRESULT hr = driver_->Conn().Run("SELECT pg_get_serial_sequence($1, $2)", p, &r); FAILED(hr)) return hr;
    sequence_ = r.Rows() > 0 && !r.IsNull(0, 0) ? std::string(r.Raw(0, 0)) : std::string();
  }
  *out = *sequence_;
  return S_OK;
}

// The sequence's name is the server's own quoted text, so it goes into the statement as it is.
std::string ServerTable::StoredOrGivenIds(const std::string& sequence) const {
  const std::string stored =
      "(SELECT COALESCE(MAX(" + Quote(fields_[OidIndex()].name) + "), 0) FROM " + Quote(name_) + ")";
  if (sequence.empty()) return stored;
  return "GREATEST(" + stored + ", (SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM " + sequence + "))";
}

HRESULT ServerTable::NextOid(int32_t* out) {
  const int32_t o = OidIndex();
  if (o < 0) return GIS_E_NOT_FOUND;
  // The greatest id stored or given out by the sequence, plus one; nothing is taken from it.
  std::string sequence;
  HRESULT hr = Sequence(&sequence);
  if (FAILED(hr)) return hr;
  Result r;
  hr = driver_->Conn().Run("SELECT " + StoredOrGivenIds(sequence) + " + 1", Params(), &r);
  if (FAILED(hr)) return hr;
  if (r.Rows() == 0 || r.Int(0, 0) > INT32_MAX) return GIS_E_BAD_VALUE;
  *out = static_cast<int32_t>(r.Int(0, 0));
  return S_OK;
}

HRESULT ServerTable::Count(const std::wstring& where, int64_t* out) {
  if (HRESULT hr = driver_->IndexIfWritten(name_); FAILED(hr)) return hr;
  std::string sql = "SELECT count(*) FROM " + Quote(name_);
  if (!where.empty()) sql += " WHERE " + Condition(where);
  Result r;
  const HRESULT hr = driver_->Conn().Run(sql, Params(), &r);
  if (FAILED(hr)) return hr;
  *out = r.Int(0, 0);
  return S_OK;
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

HRESULT Driver::Query(const std::wstring& tables, const std::wstring& subFields, const std::wstring& where,
                      QueryResult* out) {
  // Table names are quoted one by one; the expressions and the condition are SQL for the server,
  // with the tables' column names written as they are stored.
  std::string from;
  std::vector<FieldDef> known;
  std::vector<std::wstring> names;
  if (HRESULT hr = SplitTableList(tables, &names); FAILED(hr)) return hr;
  for (const std::wstring& name : names) {
    HRESULT hr;
    const auto stored = TableNamed(WideToUtf8(name));
    if (!stored) return GIS_E_NOT_FOUND;
    if (FAILED(hr = IndexIfWritten(*stored))) return hr;
    std::vector<FieldDef> columns;
    if (FAILED(hr = ReadColumns(*stored, &columns))) return hr;
    known.insert(known.end(), columns.begin(), columns.end());
    known.push_back(NameOnly(*stored));
    if (!from.empty()) from += ", ";
    from += Quote(*stored);
  }
  std::string sql = "SELECT " + ResolveNames(WideToUtf8(subFields), known) + "\nFROM " + from;
  if (!where.empty()) sql += " WHERE (" + ResolveNames(WideToUtf8(where), known) + "\n)";
  Result r;
  HRESULT hr = conn_->Run(sql, Params(), &r);
  if (FAILED(hr)) return hr;
  std::vector<FieldDef> fields;
  std::map<Oid, std::wstring> tableNames;
  for (int c = 0; c < r.Columns(); ++c) {
    FieldDef f;
    f.name = Utf8ToWide(r.Name(c));
    f.type = FieldTypeOf(r.Type(c));
    const Oid table = r.TableOid(c);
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
  out->fields = fields;
  out->rows = std::make_unique<QueryReader>(std::move(r), std::move(fields));
  return S_OK;
}

}  // namespace
}  // namespace kxgis::pg

namespace kxgis {

HRESULT OpenServerDriver(const std::wstring& connection, std::shared_ptr<WorkspaceDriver>* out) {
  using namespace pg;
  ConnectionSettings settings;
  HRESULT hr = ParseConnection(connection, &settings);
  if (FAILED(hr)) return hr;
  std::unique_ptr<Connection> conn;
  if (FAILED(hr = Connection::Open(settings, &conn))) return hr;
  auto driver = std::make_shared<Driver>(ConnectionText(settings), settings, std::shared_ptr<Connection>(std::move(conn)));
  if (FAILED(hr = driver->Initialise())) return hr;
  *out = driver;
  return S_OK;
}

}  // namespace kxgis
