// A server table's schema: column types both ways, fields and their defaults, spatial references
// and grids, the classes' change marks, their spatial indexes and the columns a class gains.
#include <chrono>

#include "platform/gis/postgres/postgres_driver.h"
#include "platform/gis/reference_rows.h"

namespace kxgis::pg {
namespace {

// Spatial references the server's registry lacks are added from here up, by their text.
constexpr int32_t kFirstOwnSrid = 900914;

// The server's text of a default ("5", "'O''Brien'::text", "nextval(...)") back as a value.
Value DefaultFromExpression(const FieldDef& f, std::string expression) {
  // A serial column's default draws from a sequence and has no fixed value to report.
  if (expression.rfind("nextval(", 0) == 0) return std::monostate{};
  // One enclosing pair goes, so "(-5)" is read as "-5".
  if (!expression.empty() && expression.front() == '(' && expression.back() == ')')
    expression = expression.substr(1, expression.size() - 2);
  if (!expression.empty() && expression.front() == '\'') {
    std::string text;
    size_t i = 1;
    // Walks to the closing quote and turns each doubled quote into one. For 'O''Brien'::text the
    // inner pair adds a single quote and the quote after the n ends the loop, which leaves O'Brien
    // and drops the cast.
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
    // Returning here keeps a quoted text out of the tests below: '' stays an empty string and
    // 'NULL' stays a word, and neither turns into a missing default. A quoted number such as
    // '-1'::integer goes on as -1.
    if (f.type == kGisFieldString) return Utf8ToWide(text);
    expression = text;
  }
  // For an unquoted default the cast is cut off here, so 5::smallint leaves 5.
  const size_t cast = expression.find("::");
  if (cast != std::string::npos) expression.resize(cast);
  if (expression.empty() || expression == "NULL") return std::monostate{};
  if (f.type == kGisFieldSmallInteger || f.type == kGisFieldInteger)
    return static_cast<int64_t>(std::strtoll(expression.c_str(), nullptr, 10));
  if (f.type == kGisFieldString) return Utf8ToWide(expression);
  return std::strtod(expression.c_str(), nullptr);
}

// Matches the start of the server's type name, so a suffix such as "(3) without time zone" does
// not matter. The primary key test has to come before the plain integer one, or an ID column would
// be taken for an ordinary number. A bigint key is not an OID field but an integer one.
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
    // "geometry(MultiLineString,3857)" contains "linestring" and gives a polyline. A multipoint
    // type counts as a point, and a bare "geometry" gives kGisGeometryNull.
    const std::string lower = WideToUtf8(Lower(Utf8ToWide(type)));
    f.geometryType = lower.find("point") != std::string::npos ? kGisGeometryPoint
                     : lower.find("linestring") != std::string::npos ? kGisGeometryPolyline
                                                                    : kGisGeometryNull;
    // The bracket is part of the search so that "(multilinestring" does not match: just a column
    // declared as plain LineString is single part by its type.
    f.singlePart = lower.find("(linestring") != std::string::npos;
  } else {
    f.type = kGisFieldString;
    const size_t open = type.find('(');
    // "character varying(50)" gives 50, as the number ends at the bracket. A type without a
    // bracket, such as text, keeps the default length.
    if (open != std::string::npos) f.length = static_cast<int32_t>(std::strtol(type.c_str() + open + 1, nullptr, 10));
  }
  return f;
}

std::wstring DefinitionOf(ISpatialReference* reference) {
  if (!reference) return {};
  BSTR definition = nullptr;
  reference->get_Definition(&definition);
  // The text is copied before the BSTR, which the caller of the getter owns, is freed.
  std::wstring text(BstrView(definition));
  SysFreeString(definition);
  return text;
}

LONG CodeOf(ISpatialReference* reference) {
  LONG code = 0;
  if (reference) reference->get_SrsId(&code);
  return code;
}

// Reads the reference columns from column first on.
HRESULT ReferenceFrom(const Result& r, int row, int first, ISpatialReference** out) {
  // A null sr_name marks a row stored without a reference, as AddReference writes it. The result
  // is then S_OK with out left as it was, so callers have to look at the pointer too.
  if (r.IsNull(row, first + 2)) return S_OK;
  GridRow g{r.Text(row, first + 2), static_cast<LONG>(r.Int(row, first + 3)), r.Double(row, first + 4),
            r.Double(row, first + 5), r.Double(row, first + 6), r.Double(row, first + 7)};
  const int64_t code = r.Int(row, first);
  return MakeReference(code > 0 ? static_cast<LONG>(code) : 0, r.Text(row, first + 1), g, out);
}

}  // namespace

// The counterpart of FieldFromType for new columns. The srid becomes part of a geometry column's
// type: a polyline field with 3857 gives "geometry(MultiLineString, 3857)". Each geometry that is
// not a point gets MultiLineString, and a string without a positive length becomes TEXT.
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

// The columns a reference is kept in: srs_id, definition, sr_name, sr_kind, false_x, false_y,
// xy_precision, xy_tolerance.
void AddReference(ISpatialReference* reference, Params* p) {
  if (!reference) {
    // Eight nulls, one for each reference column, keep the parameters that follow at their
    // numbers. The order of the values below must stay that of the offsets in ReferenceFrom.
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

// Builds the spatial index that was put off for a table, if one is pending. A table without an
// entry is a success with nothing to do.
HRESULT Driver::BuildIndex(const std::wstring& table) {
  const auto pending = pendingIndexes_.find(table);
  if (pending == pendingIndexes_.end()) return S_OK;
  // Copied first, because the erase destroys the entry. Erasing ahead of the statement means a
  // failed build is not tried again from this list, and that the loop in BuildIndexes gets shorter
  // at each pass.
  const std::wstring column = pending->second.column;
  pendingIndexes_.erase(pending);
  // Named by the server, which keeps an index name apart from the table's however long both are.
  const HRESULT hr = conn_->Atomically(
      [&] { return conn_->Exec("CREATE INDEX ON " + Quote(table) + " USING GIST (" + Quote(column) + ")"); });
  // A class a rolled-back section took away again has no rows to index.
  return hr == GIS_E_NOT_FOUND ? S_OK : hr;
}

// Builds just for a table that has been written to since its index was put off. One still without
// rows of its own stays pending until it is written or BuildIndexes runs.
HRESULT Driver::IndexIfWritten(const std::wstring& table) {
  const auto pending = pendingIndexes_.find(table);
  return pending != pendingIndexes_.end() && pending->second.written ? BuildIndex(table) : S_OK;
}

// Sets a flag on an existing entry and adds none, so a table whose index is already built is left
// alone.
void Driver::NoteWritten(const std::wstring& table) {
  const auto pending = pendingIndexes_.find(table);
  if (pending != pendingIndexes_.end()) pending->second.written = true;
}

HRESULT Driver::BuildIndexes() {
  while (!pendingIndexes_.empty()) {
    // A copy and not a reference to the key: BuildIndex still uses the name after it has erased
    // the entry that holds the key.
    const std::wstring table = pendingIndexes_.begin()->first;  // the entry goes as it is built
    if (HRESULT hr = BuildIndex(table); FAILED(hr)) return hr;
  }
  return S_OK;
}

// Records the time of a write to the class, unless MarkIsFresh says that the present mark will do.
// The time is this machine's clock, not the server's.
HRESULT Driver::MarkChanged(const std::wstring& table) {
  if (MarkIsFresh(table)) return S_OK;
  const auto now = std::chrono::system_clock::now();
  Params p;
  p.Text(table);
  p.Double(std::chrono::duration<double>(now.time_since_epoch()).count());
  // GREATEST keeps a mark from going backwards when clocks differ: with 12:00:05 stored, a client
  // that sends 12:00:03 leaves 12:00:05.
  const HRESULT hr = conn_->Run("INSERT INTO \"KX_ClassChanges\" (\"Name\", last_change) VALUES ($1, to_timestamp($2)) ON "
                                "CONFLICT (\"Name\") DO UPDATE SET last_change = GREATEST(\"KX_ClassChanges\".last_change, "
                                "EXCLUDED.last_change)",
                                p);
  if (FAILED(hr)) return hr;
  // Noted locally after the server has taken the mark; noted earlier, a failed insert could pass
  // for a fresh mark.
  marks_.Moved(table, std::chrono::system_clock::to_time_t(now));
  return S_OK;
}

// Finds the registry number for a new geometry column in three steps: the reference's own code if
// the registry has it, then a row added earlier with the same definition, then a new row. An out
// of 0 with S_OK means that the column goes without a reference.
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
  // Without a usable definition there is no text to look up or register, so out stays 0.
  if (definition.empty() || definition == L"undefined") return S_OK;
  Params p;
  p.Text(definition);
  p.Int(kFirstOwnSrid);
  // Another connection may add a row at the same time: the loser of the srid looks again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Looking first lets classes with the same definition share one srid. It also reads back what
    // the insert below added, since that statement does not return its number.
    if (FAILED(hr = conn_->Run("SELECT srid FROM spatial_ref_sys WHERE srtext = $1 AND srid >= $2 ORDER BY srid LIMIT 1",
                               p, &r)))
      return hr;
    if (r.Rows() > 0) return (*out = static_cast<int32_t>(r.Int(0, 0)), S_OK);
    // With no rows of its own range yet, MAX is null and the new srid is 900914; with 900920 as
    // the highest it is 900921. If another connection took the number first, DO NOTHING adds no
    // row and the next pass searches by text again before it tries a higher one.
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

// Reads the srid the column was declared with from PostGIS's geometry_columns. The schema test
// keeps a table of the same name elsewhere from answering. A column that is not listed gives 0 and
// S_OK.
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

// Joins two sources: the server's catalogue gives the columns, their types and defaults, and the
// class's row in KX_ObjectClasses gives what a column type cannot hold, such as the grid and the
// reference.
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
  // The query returns a row for each live column, so no rows is taken to mean that the table does
  // not exist in the current schema.
  if (r.Rows() == 0) return GIS_E_NOT_FOUND;
  for (int i = 0; i < r.Rows(); ++i) {
    FieldDef f = FieldFromType(r.Text(i, 0), std::string(r.Raw(i, 1)), r.Raw(i, 2) == "t", r.Raw(i, 3) == "t");
    // Comes after the type is known, since the same text is read differently for a string and for
    // a number.
    if (!r.IsNull(i, 4)) f.defaultValue = DefaultFromExpression(f, std::string(r.Raw(i, 4)));
    out->push_back(std::move(f));
  }
  // Uses p again, as $1 is the table name in both queries, and overwrites r, so the columns must
  // have been taken out of it by now.
  if (FAILED(hr = conn_->Run("SELECT grid_size, srs_id, definition, sr_name, sr_kind, false_x, false_y, xy_precision, "
                             "xy_tolerance, single_part FROM \"KX_ObjectClasses\" WHERE \"Name\" = $1",
                             p, &r)))
    return hr;
  for (FieldDef& f : *out) {
    if (f.type != kGisFieldGeometry) continue;
    // A table that is not registered as a class keeps its geometry field as the column type
    // describes it, without grid or reference.
    if (r.Rows() == 0) break;
    f.gridSize = r.IsNull(0, 0) ? 0 : r.Double(0, 0);
    // Either source can say so: a MultiLineString column whose row has single_part 1 is single
    // part too.
    f.singlePart = f.singlePart || r.Int(0, 9) != 0;
    // The reference columns start at 1 here because grid_size comes first in this query.
    if (FAILED(hr = ReferenceFrom(r, 0, 1, &f.reference))) return hr;
    // A registered class without a stored reference gets one named "Unknown", so its geometry
    // field does not come back with a null reference.
    if (!f.reference && FAILED(hr = MakeReference(0, L"", GridRow{L"Unknown"}, &f.reference))) return hr;
  }
  return S_OK;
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
  // A dataset stored without a reference gives S_OK and leaves out untouched, unlike a dataset
  // that is not there.
  return ReferenceFrom(r, 0, 0, out);
}

HRESULT ServerTable::AddField(const FieldDef& field) {
  // The srid passed is 0, so a geometry column added this way carries no reference in its type;
  // for other types the number is not used.
  const HRESULT hr = driver_->Written(name_, [&] {
    return driver_->Conn().Exec("ALTER TABLE " + Quote(name_) + " ADD COLUMN " + Quote(field.name) + " " +
                                ColumnType(field, 0) + SqlDefaultClause(field));
  });
  if (FAILED(hr)) return hr;
  // fields_ and kinds_ change after the server has accepted the column, so a refused one leaves
  // both as they were.
  fields_.push_back(field);
  kinds_.clear();
  return S_OK;
}

// Gives whole seconds since 1970, rounded down: a mark at 12:00:05.9 reads as 12:00:05. A class
// that has no mark gives 0.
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

}  // namespace kxgis::pg
