// A GeoPackage table's schema: column types both ways, fields and their defaults, spatial
// references and grids, the classes' change marks and the columns a class gains.
#include <ctime>

#include "platform/gis/gpkg/gpkg_driver.h"
#include "platform/gis/reference_rows.h"

namespace kxgis::gpkg {
namespace {

// The default of a column as SQLite reports it: a quoted text or a number.
Value DefaultFromColumn(const FieldDef& f, const std::wstring& literal) {
  // The size test keeps a lone quote from counting as both the opening and the closing one. Inside
  // the quotes SQL writes a quote twice, so the literal 'it''s' becomes it's.
  if (literal.size() >= 2 && literal.front() == L'\'' && literal.back() == L'\'') {
    std::wstring text;
    for (size_t i = 1; i + 1 < literal.size(); ++i) {
      text += literal[i];
      // Skips the second half of a doubled quote, which has just been copied once.
      if (literal[i] == L'\'' && literal[i + 1] == L'\'') ++i;
    }
    return text;
  }
  // No default is an empty value, which is different from a default of zero or of empty text.
  if (literal.empty() || literal == L"NULL") return std::monostate{};
  // Integer fields get an int64_t and other unquoted defaults a double, so the field's type must
  // be settled before this is called.
  if (f.type == kGisFieldSmallInteger || f.type == kGisFieldInteger) return static_cast<int64_t>(std::wcstoll(literal.c_str(), nullptr, 10));
  return std::wcstod(literal.c_str(), nullptr);
}

}  // namespace

// Stamps the table's last_change in UTC with milliseconds. The UPDATE is prepared once into mark_
// and reused, and a table whose mark still counts as fresh is not written again.
HRESULT Driver::MarkChanged(const std::wstring& table) {
  if (MarkIsFresh(table)) return S_OK;
  // The time is taken before the UPDATE runs, so the moment remembered in marks_ is not later than
  // the one stored.
  const std::time_t now = std::time(nullptr);
  HRESULT hr = Kept(&mark_, "UPDATE gpkg_contents SET last_change = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE "
                            "table_name = ?");
  if (FAILED(hr)) return hr;
  mark_.BindText(1, table);
  const int rc = mark_.Step();
  // The reset comes before the result is judged, so the kept statement is ready for its next use
  // after a failure too.
  mark_.Reset();
  if (rc != SQLITE_DONE) return SqlError(rc);
  // Noted only after the row is written; a failed mark must not make the next call believe the
  // table is already marked.
  marks_.Moved(table, now);
  return S_OK;
}

// Maps a declared column type to a field type.
FieldDef FieldFromColumn(const std::wstring& name, std::wstring declared, bool notNull, bool primaryKey) {
  FieldDef f;
  f.name = name;
  // A primary key is reported as not nullable even when its column lacks an explicit NOT NULL.
  f.nullable = !notNull && !primaryKey;
  declared = Lower(declared);
  auto starts = [&](const wchar_t* p) { return declared.rfind(p, 0) == 0; };
  // The key test comes first because "integer" also matches the "int" prefix below. SQLite makes a
  // column its row id only when it is declared INTEGER PRIMARY KEY, so a key declared INT stays an
  // ordinary integer field.
  if (primaryKey && starts(L"integer")) f.type = kGisFieldOID;
  else if (starts(L"boolean") || starts(L"tinyint") || starts(L"smallint")) f.type = kGisFieldSmallInteger;
  else if (starts(L"mediumint") || starts(L"int")) f.type = kGisFieldInteger;
  else if (starts(L"float")) f.type = kGisFieldSingle;
  else if (starts(L"double") || starts(L"real") || starts(L"numeric")) f.type = kGisFieldDouble;
  else if (starts(L"date")) f.type = kGisFieldDate;
  else if (starts(L"blob")) f.type = kGisFieldBlob;
  else {
    // Whatever matched nothing above is text, and that includes geometry names such as POINT;
    // ReadColumns turns the geometry column into a shape field afterwards.
    f.type = kGisFieldString;
    const size_t open = declared.find(L'(');
    // TEXT(50) gives a length of 50. Without a parenthesis the field keeps its default length.
    if (open != std::wstring::npos) f.length = static_cast<int32_t>(std::wcstol(declared.c_str() + open + 1, nullptr, 10));
  }
  return f;
}

// The names are chosen so that FieldFromColumn reads the same field type back: MEDIUMINT returns
// as an integer, FLOAT as a single, TEXT(50) as a string of 50. A geometry column is the exception
// and needs its gpkg_geometry_columns row to be recognised.
std::string ColumnType(const FieldDef& f) {
  switch (f.type) {
    // With AUTOINCREMENT SQLite records the greatest id ever given in sqlite_sequence, which
    // NextOid consults.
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

// Finds the srs_id for a reference, adding a row to gpkg_spatial_ref_sys if there is none. A
// positive code is used as the id itself; a system without one is matched by its definition text
// among the ids from 100000 up. No reference gives -1.
HRESULT Driver::SrsIdFor(ISpatialReference* reference, int32_t* out) {
  *out = -1;
  if (!reference) return S_OK;
  LONG code = 0, kind = 0;
  reference->get_SrsId(&code);
  reference->get_Kind(&kind);
  BSTR definition = nullptr, name = nullptr;
  reference->get_Definition(&definition);
  reference->get_Name(&name);
  // The texts are copied before the BSTRs are freed, since the views only point into them.
  std::wstring def(BstrView(definition)), n(BstrView(name));
  SysFreeString(definition);
  SysFreeString(name);
  Statement s;
  HRESULT hr;
  if (code > 0) {
    if (FAILED(hr = db_->Prepare("SELECT srs_id FROM gpkg_spatial_ref_sys WHERE srs_id = ?", &s))) return hr;
    s.BindInt(1, code);
    // A row that already has this code is used as it stands; its name and definition are not
    // compared with the reference.
    if (s.Step() == SQLITE_ROW) return (*out = code, S_OK);
    // There is no column list, so the values rely on the table's order: name, srs_id,
    // organization, the organization's code, definition, description.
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
  // With neither code nor definition only the kind is left: GeoPackage reserves 0 for an undefined
  // geographic system and -1 for an undefined cartesian one.
  if (def.empty()) return (*out = kind == kGisSrGeographic ? 0 : -1, S_OK);
  // A system without a registry code: found by its definition, or added under a private code.
  if (FAILED(hr = db_->Prepare("SELECT srs_id FROM gpkg_spatial_ref_sys WHERE definition = ? AND srs_id >= 100000", &s)))
    return hr;
  s.BindText(1, def);
  if (s.Step() == SQLITE_ROW) return (*out = static_cast<int32_t>(s.Int(0)), S_OK);
  // The id is worked out inside the INSERT. If the greatest srs_id is 4326 the new one is 100000,
  // and the next is 100001. An aggregate without GROUP BY yields one row even from an empty table,
  // where coalesce supplies the 0.
  if (FAILED(hr = db_->Prepare("INSERT INTO gpkg_spatial_ref_sys SELECT ?, max(100000, coalesce(max(srs_id), 0) + 1), "
                               "'NONE', max(100000, coalesce(max(srs_id), 0) + 1), ?, NULL FROM gpkg_spatial_ref_sys",
                               &s)))
    return hr;
  s.BindText(1, n.empty() ? std::wstring(L"Unknown") : n);
  s.BindText(2, def);
  const int rc = s.Step();
  if (rc != SQLITE_DONE) return SqlError(rc);
  // The INSERT chose the id itself, so it is read back with the same condition as the first
  // lookup.
  if (FAILED(hr = db_->Prepare("SELECT srs_id FROM gpkg_spatial_ref_sys WHERE definition = ? AND srs_id >= 100000", &s)))
    return hr;
  s.BindText(1, def);
  if (s.Step() != SQLITE_ROW) return GIS_E_SQL;
  *out = static_cast<int32_t>(s.Int(0));
  return S_OK;
}

// Builds the plain fields from the table's declaration, then overlays the geometry column with its
// type, grid and reference. The srsId stays -1 for a table without a geometry row.
HRESULT Driver::ReadColumns(const std::wstring& name, std::vector<FieldDef>* out, int32_t* srsId) {
  out->clear();
  *srsId = -1;
  Statement s;
  HRESULT hr = db_->Prepare("SELECT name, type, \"notnull\", pk, dflt_value FROM pragma_table_info(?)", &s);
  if (FAILED(hr)) return hr;
  s.BindText(1, name);
  while (s.Step() == SQLITE_ROW) {
    out->push_back(FieldFromColumn(s.Text(0), s.Text(1), s.Int(2) != 0, s.Int(3) != 0));
    // The default is parsed after the field is made because its type decides how the text is read.
    if (!s.IsNull(4)) out->back().defaultValue = DefaultFromColumn(out->back(), s.Text(4));
  }
  if (out->empty()) return GIS_E_NOT_FOUND;
  // Both joins are LEFT so that a geometry table without a KX_ObjectClasses row or a known
  // reference system is still found; its missing parts arrive as NULL and get fallbacks below.
  if (FAILED(hr = db_->Prepare("SELECT g.column_name, g.geometry_type_name, g.srs_id, r.definition, o.grid_size, "
                               "o.sr_name, o.sr_kind, o.false_x, o.false_y, o.xy_precision, o.xy_tolerance, "
                               "upper(coalesce(r.organization, '')) = 'NONE' FROM gpkg_geometry_columns g LEFT JOIN "
                               "gpkg_spatial_ref_sys r ON r.srs_id = g.srs_id LEFT JOIN KX_ObjectClasses o ON o.name = "
                               "g.table_name WHERE g.table_name = ? COLLATE NOCASE",
                               &s)))
    return hr;
  s.BindText(1, name);
  if (s.Step() != SQLITE_ROW) return S_OK;
  for (FieldDef& f : *out) {
    if (!SameName(f.name, s.Text(0))) continue;
    const std::wstring type = Lower(s.Text(1));
    f.type = kGisFieldGeometry;
    // LINESTRING and MULTILINESTRING both become polylines, so this flag is what remembers that
    // the column takes single lines; BindValues hands it to the encoder.
    f.singlePart = type == L"linestring";
    f.geometryType = type == L"point" ? kGisGeometryPoint
                     : type == L"linestring" || type == L"multilinestring" ? kGisGeometryPolyline
                                                                          : kGisGeometryNull;
    *srsId = static_cast<int32_t>(s.Int(2));
    f.gridSize = s.IsNull(4) ? 0 : s.Double(4);
    GridRow grid;
    grid.name = s.IsNull(5) ? std::wstring(L"Unknown") : s.Text(5);
    const std::wstring def = s.Text(3);
    // Without a stored kind the first word of the definition decides, GEOGCS for geographic and
    // PROJCS for projected.
    grid.kind = s.IsNull(6) ? (def.rfind(L"GEOGCS", 0) == 0 ? kGisSrGeographic
                               : def.rfind(L"PROJCS", 0) == 0 ? kGisSrProjected : kGisSrUnknown)
                            : static_cast<LONG>(s.Int(6));
    // The offsets and the precision belong together and are taken only as a set; otherwise the
    // defaults of GridRow stand.
    if (!s.IsNull(9)) grid.falseX = s.Double(7), grid.falseY = s.Double(8), grid.precision = s.Double(9);
    if (!s.IsNull(10)) grid.tolerance = s.Double(10);
    // A code of the file's own (a system known by its text alone) is no registry code.
    const bool ownCode = s.Int(11) != 0;
    if (FAILED(hr = MakeReference(*srsId > 0 && !ownCode ? *srsId : 0, def, grid, &f.reference))) return hr;
  }
  return S_OK;
}

HRESULT Driver::FeatureDatasetReference(const std::wstring& name, ISpatialReference** out) {
  Statement s;
  // The CASE turns a private code into 0, as ReadColumns does, so that it is not passed on as a
  // registry code.
  HRESULT hr = db_->Prepare("SELECT CASE WHEN upper(coalesce(r.organization, '')) = 'NONE' THEN 0 ELSE f.srs_id END, "
                            "r.definition, f.sr_name, f.sr_kind, f.false_x, f.false_y, f.xy_precision, "
                            "f.xy_tolerance FROM KX_FeatureDatasets f LEFT JOIN gpkg_spatial_ref_sys r ON r.srs_id = "
                            "f.srs_id WHERE f.name = ?",
                            &s);
  if (FAILED(hr)) return hr;
  s.BindText(1, name);
  if (s.Step() != SQLITE_ROW) return GIS_E_NOT_FOUND;
  // Nothing is written to out here, so the caller must have cleared it beforehand.
  if (s.IsNull(2)) return S_OK;  // made without a spatial reference
  GridRow g{s.Text(2), static_cast<LONG>(s.Int(3)), s.Double(4), s.Double(5), s.Double(6), s.Double(7)};
  return MakeReference(s.Int(0) > 0 ? static_cast<LONG>(s.Int(0)) : 0, s.Text(1), g, out);
}

HRESULT GpkgTable::AddField(const FieldDef& field) {
  std::string sql = "ALTER TABLE " + Quote(name_) + " ADD COLUMN " + Quote(field.name) + " " + ColumnType(field) +
                    SqlDefaultClause(field);
  const HRESULT hr = driver_->Written(name_, [&] { return driver_->Db().Run(sql); });
  if (FAILED(hr)) return hr;
  // Appended only after the ALTER succeeded, so fields_ does not name a column the table lacks.
  fields_.push_back(field);
  ForgetWrites();  // the kept statements name the old columns
  return S_OK;
}

// Gives the change mark in whole seconds since 1970, or 0 with success when gpkg_contents has no
// row for the table. The CAST is needed because strftime returns text.
HRESULT GpkgTable::LastChange(int64_t* seconds) {
  *seconds = 0;
  Statement s;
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

}  // namespace kxgis::gpkg
