// A server table's rows: searches, their readers, inserts (by COPY or by statements), updates and
// deletes, and the ids its sequence gives.
#include <algorithm>

#include "platform/gis/postgres/postgres_driver.h"
#include "platform/gis/postgres/postgres_names.h"
#include "platform/gis/sql/geometry_blob.h"

namespace kxgis::pg {
namespace {

// Rows of a finished query read into records of a table.
class TableReader final : public RowReader {
 public:
  TableReader(const ServerTable* table, Result r) : table_(table), r_(std::move(r)) {}
  // row_ moves on before the outcome is known, so a row that ReadRow cannot read is passed over by
  // the next call. Past the last row the answer stays S_FALSE.
  HRESULT Next(Record* out) override {
    if (row_ >= r_.Rows()) return S_FALSE;
    return table_->ReadRow(r_, row_++, out);
  }

 private:
  // Not owned: the table that made the reader must outlive it.
  const ServerTable* table_;
  Result r_;
  int row_ = 0;
};

}  // namespace

// A text-format column as a stored value of the field's kind.
Value ValueOf(const Result& r, int row, int c, int32_t type) {
  if (r.IsNull(row, c)) return std::monostate{};
  switch (type) {
    case kGisFieldOID:
    case kGisFieldSmallInteger:
    case kGisFieldInteger: {
      // PostgreSQL writes a boolean in text as t or f, and FieldTypeOf gives booleans the small
      // integer kind, so they become 1 and 0 here, before Int would read them as digits.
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

std::string ServerTable::SelectList() const {
  std::string list;
  for (const FieldDef& f : fields_) {
    if (!list.empty()) list += ", ";
    const std::string column = Quote(f.name);
    // Dates leave the server as a count of days in which 1970-01-01 is 25569: an epoch of 86400
    // seconds gives 1 + 25569 = 25570. Placeholder holds the inverse, and the two must change
    // together.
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
  return sql::Enclosed(ResolveNames(WideToUtf8(where), known));
}

// Field i is read from result column i, the order SelectList writes. The record may be reused from
// the row before, so its id, values and shape are reset first. Id and geometry fields go to oid
// and shape; their slots in values stay empty, so that values keeps the numbering of fields_.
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
  const std::string statement = sql::SelectSql(SelectList(), name_, fields_, condition);
  // In binary when every column's binary form is one this side reads: shapes and blobs come as
  // their bytes, not as hex text to decode.
  const bool binary = SUCCEEDED(LoadCopyKinds()) &&
                      std::none_of(kinds_.begin(), kinds_.end(), [](CopyKind k) { return k == CopyKind::kNone; });
  return driver_->Conn().Run(statement, params, out, binary);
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

// n is the parameter's number, counted from 1. A date of 25570 becomes (25570 - 25569) * 86400 =
// 86400 seconds, one day past the epoch. A geometry gets its SRID here, in the statement's text,
// not from the bytes AddValue sends.
std::string ServerTable::Placeholder(const FieldDef& f, int n) const {
  const std::string mark = "$" + std::to_string(n);
  if (f.type == kGisFieldGeometry)
    return "ST_SetSRID(ST_GeomFromWKB(" + mark + "), " + std::to_string(GeometrySrid(f)) + ")";
  if (f.type == kGisFieldDate) return "to_timestamp((" + mark + "::float8 - 25569) * 86400)::timestamp";
  return mark;
}

// A negative srid_ means not asked yet. One value serves the table, and a failed lookup is kept as
// 0, PostGIS's unknown SRID, so the server is not asked again for each row.
int32_t ServerTable::GeometrySrid(const FieldDef& f) const {
  if (srid_ < 0 && FAILED(driver_->ColumnSrid(name_, f.name, &srid_))) srid_ = 0;
  return srid_;
}

// Has to add one parameter per call, nulls included, or the later $n of the statement would point
// at the wrong values.
void ServerTable::AddValue(const FieldDef& f, const Record& r, size_t i, Params* p) const {
  if (f.type == kGisFieldGeometry) {
    if (r.shape.type == kGisGeometryNull) return p->Null();
    std::vector<uint8_t> wkb;
    gpkg::EncodeWkbInto(r.shape, f.geometryType, f.singlePart, 0, &wkb);
    return p->Blob(wkb.data(), wkb.size());
  }
  const Value& v = r.values[i];
  if (std::holds_alternative<std::monostate>(v)) p->Null();
  else if (auto* n = std::get_if<int64_t>(&v)) p->Untyped(std::to_string(*n));
  else if (auto* d = std::get_if<double>(&v)) {
    // Seventeen significant digits bring a double back unchanged; the longest such text, as in
    // -1.2345678901234567e-308, has 24 characters and fits the buffer.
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

// CopyRowsIn gives up with S_FALSE before it calls CopyIn, so no row has been sent and the whole
// batch can go by statements without doubling any.
HRESULT ServerTable::WriteRows(const std::vector<Record>& records, const std::vector<size_t>& order) {
  const HRESULT hr = CopyRowsIn(records, order);
  return hr == S_FALSE ? InsertStatements(records, order) : hr;
}

HRESULT ServerTable::InsertStatements(const std::vector<Record>& records, const std::vector<size_t>& order) {
  const std::string head = "INSERT INTO " + Quote(name_) + " (" + ColumnList(order) + ") VALUES ";
  // PostgreSQL takes at most 65535 parameters in a statement, and the cut at 20000 stays below
  // that. With 8 columns a statement holds 2500 rows, so 6000 records go in three: 2500, 2500 and
  // 1000. order must not be empty, or this divides by zero; Insert deals with that case before.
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

// Its query runs once per table object: afterwards kinds_ is as long as fields_. A field with no
// column of its exact name keeps kNone, which turns off binary reading in Select and COPY for
// writes that include it.
HRESULT ServerTable::LoadCopyKinds() {
  if (kinds_.size() == fields_.size()) return S_OK;
  Params p;
  // The cast to regclass folds unquoted names to lower case, so the name goes in quoted although
  // it is a parameter.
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
    // The binary COPY format opens each row with its field count, so the loop must put one field
    // for each index in order. When a field cannot be put, the rows gathered so far are dropped
    // unsent.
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
  // row counts from 1: row 3 is records[2]. For 0 or a number past the batch only the class is
  // named.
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
  // A negative oid asks for an id; 0 and above are the caller's own. For oids -1, 7, -1, given
  // becomes {0, 2} and explicitIds true.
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
      // pg_get_serial_sequence parses its first argument as an identifier, hence the quotes, but
      // takes the column name literally, hence none.
      p.Text(Quote(name_));
      p.Text(fields_[oidIndex].name);
      p.Int(static_cast<int64_t>(given.size()));
      Result ids;
      // One round trip takes the ids for the whole batch, in ascending order so that they follow
      // the order of the records. A sequence is not rolled back, so a failed insert leaves a gap.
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
    // With 7 as the greatest stored id and 3 as the last one given out, the sequence is set to 7
    // and next gives 8. The floor of 1 is for a table whose greatest id is 0, as a sequence that
    // starts at 1 refuses a lower value.
    return driver_->Conn().Run("SELECT setval($1::regclass, GREATEST(" + StoredOrGivenIds(sequence) + ", 1))", p);
  });
  // Ids taken here go back to -1, so that a second try takes new ones instead of treating them as
  // the caller's own.
  if (FAILED(hr)) {
    forget();
    driver_->ForgetMarks();
  } else {
    driver_->NoteWritten(name_);
  }
  return hr;
}

// Writes each field but the id, changed or not, so the record must be complete: a value left empty
// is stored as null.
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
  // The id is added last and so has number n + 1: after three fields, $1 to $3, it is $4.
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

// Unset means not asked yet, an empty string that the column has no sequence, so either answer is
// fetched once. The table must have an id field, which Insert and NextOid make sure of first.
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
  // A fresh sequence already shows last_value 1 though it has given nothing, so it counts as 0
  // until is_called is true. An empty table with a fresh sequence thus gives 0, and NextOid
  // answers 1.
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
  Result r;
  const HRESULT hr = driver_->Conn().Run(sql::CountSql(name_, Condition(where)), Params(), &r);
  if (FAILED(hr)) return hr;
  *out = r.Int(0, 0);
  return S_OK;
}

}  // namespace kxgis::pg
