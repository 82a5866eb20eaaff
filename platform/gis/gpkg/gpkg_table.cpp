// A GeoPackage table's rows: searches, their readers, inserts, updates and deletes, and the extent
// gpkg_contents keeps beside them.
#include <algorithm>
#include <cmath>
#include <ctime>

#include "platform/gis/gpkg/gpkg_driver.h"
#include "platform/gis/sql/geometry_blob.h"

namespace kxgis::gpkg {
namespace {

// OLE dates (days since 1899-12-30) and the ISO text GeoPackage keeps for DATETIME columns.
std::string IsoFromOleDate(double days) {
  // Day 25569 is 1970-01-01, so 25569.5 gives 43200 seconds and prints as
  // 1970-01-01T12:00:00.000Z. Rounding to milliseconds before the split carries 59.9996 seconds
  // into the next minute instead of printing 60.000.
  const double seconds = std::round((days - 25569.0) * 86400.0 * 1000.0) / 1000.0;
  // Floor rather than truncation keeps the fraction positive before 1970: -0.5 seconds splits into
  // -1 and 0.5.
  const std::time_t whole = static_cast<std::time_t>(std::floor(seconds));
  std::tm tm{};
  gmtime_r(&whole, &tm);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%06.3fZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec + (seconds - static_cast<double>(whole)));
  return text;
}

// Rows of a prepared SELECT read into records of a table.
class TableReader final : public RowReader {
 public:
  // The reader owns its statement but only points to the table, so the table must outlive it.
  TableReader(const GpkgTable* table, Statement s) : table_(table), s_(std::move(s)) {}
  HRESULT Next(Record* out) override {
    const int rc = s_.Step();
    // The end of the rows is S_FALSE, which is a success code; callers must compare with S_OK to
    // know that a record was filled.
    if (rc == SQLITE_DONE) return S_FALSE;
    if (rc != SQLITE_ROW) return SqlError(rc);
    return table_->ReadRow(s_, out);
  }

 private:
  const GpkgTable* table_;
  Statement s_;
};

}  // namespace

// Columns are listed in the order of fields_, and ReadRow depends on that by using a field's index
// as its column index.
std::string GpkgTable::SelectList() const {
  std::string list;
  for (const FieldDef& f : fields_) {
    if (!list.empty()) list += ", ";
    // A stored date becomes an OLE date. Julian day 2415018.5 is midnight of 1899-12-30, so
    // 1970-01-01 (2440587.5) gives 25569, the same number IsoFromOleDate subtracts.
    list += f.type == kGisFieldDate ? "julianday(" + Quote(f.name) + ") - 2415018.5" : Quote(f.name);
  }
  return list;
}

// Reads the current row of a statement made from SelectList. The id and the shape go to members of
// their own, and their places in values stay empty so that the indexes still match fields_.
HRESULT GpkgTable::ReadRow(Statement& s, Record* out) const {
  out->oid = -1;
  // The record may be reused from row to row, so the values of the last one are cleared first.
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
    // A geometry column holding text or a number counts as damaged, while NULL simply means no
    // shape.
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
          // SQLite returns a null pointer and size 0 for an empty blob, which makes an empty
          // vector here.
          out->values[i] = std::vector<uint8_t>(p, p + n);
        }
      }
    }
    // Drops the text or number the switch may have stored for a geometry column.
    if (f.type == kGisFieldGeometry) out->values[i] = Value{};
  }
  // The object id names the row, so the report waits until every column is read.
  if (shapeUnreadable)
    return UnreadableRecord(driver_->Path() + L", table " + name_, out->oid, L"its geometry blob is damaged");
  return S_OK;
}

// The condition may hold parameters, which the caller binds afterwards as Get does.
HRESULT GpkgTable::Select(const std::string& condition, Statement* out) {
  return driver_->Db().Prepare(sql::SelectSql(SelectList(), name_, fields_, condition), out);
}

// Only prepares the query; rows are fetched as the reader's Next is called, so an error while
// stepping shows up there.
HRESULT GpkgTable::Search(const std::wstring& where, std::unique_ptr<RowReader>* out) {
  Statement s;
  const HRESULT hr = Select(sql::Enclosed(WideToUtf8(where)), &s);
  if (FAILED(hr)) return hr;
  *out = std::make_unique<TableReader>(this, std::move(s));
  return S_OK;
}

// A missing row is S_FALSE, whereas a table without an id column is GIS_E_NOT_FOUND.
HRESULT GpkgTable::Get(int32_t oid, Record* out) {
  const int32_t o = OidIndex();
  if (o < 0) return GIS_E_NOT_FOUND;
  Statement s;
  HRESULT hr = Select(Quote(fields_[o].name) + " = ?", &s);
  if (FAILED(hr)) return hr;
  s.BindInt(1, oid);
  const int rc = s.Step();
  if (rc == SQLITE_DONE) return S_FALSE;
  if (rc != SQLITE_ROW) return SqlError(rc);
  return ReadRow(s, out);
}

// Binds the fields except the id to consecutive parameters starting at first. Texts and blobs are
// bound without a copy (SQLITE_STATIC), so both the record and into must stay unchanged until the
// statement has been stepped.
void GpkgTable::BindValues(Statement& s, const Record& r, int first, Bound& into) {
  into.texts.resize(fields_.size());
  int at = first;
  for (size_t i = 0; i < fields_.size(); ++i) {
    const FieldDef& f = fields_[i];
    // The id takes no parameter here and at does not advance; callers bind it themselves, first in
    // an INSERT and last in an UPDATE.
    if (f.type == kGisFieldOID) continue;
    if (f.type == kGisFieldGeometry) {
      // Only a shape of null type is stored as NULL; an empty shape that has a type is still
      // encoded.
      if (r.shape.type == kGisGeometryNull) {
        s.BindNull(at++);
      } else {
        // The encoded bytes stay in into.blob after the step, where Update compares them with the
        // old blob.
        EncodeGeometryInto(r.shape, f.geometryType, srsId_, f.singlePart, &into.blob);
        sqlite3_bind_blob(s.get(), at++, into.blob.data(), static_cast<int>(into.blob.size()), SQLITE_STATIC);
      }
      continue;
    }
    const Value& v = r.values[i];
    std::string& text = into.texts[i];
    // It captures at by reference and so binds at whatever position the loop has reached.
    auto bindText = [&] { sqlite3_bind_text(s.get(), at, text.data(), static_cast<int>(text.size()), SQLITE_STATIC); };
    if (std::holds_alternative<std::monostate>(v)) {
      s.BindNull(at);
    } else if (f.type == kGisFieldDate && std::holds_alternative<double>(v)) {
      // Only a numeric date is converted; one given as text falls to the text case and is stored
      // as it is.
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
      sqlite3_bind_blob(s.get(), at, b->data(), static_cast<int>(b->size()), SQLITE_STATIC);
    }
    ++at;
  }
}

HRESULT GpkgTable::PrepareWrites() {
  // insert_ is prepared first and dropped again when a later one fails, so its presence stands for
  // the whole set.
  if (insert_.get()) return S_OK;
  // All of them or none, so that a failure (a busy file) is met again at the next write.
  const HRESULT hr = PrepareEachWrite();
  if (FAILED(hr)) ForgetWrites();
  return hr;
}

// Needed whenever fields_ changes. The next PrepareWrites then builds the SQL from the present
// columns.
void GpkgTable::ForgetWrites() {
  insert_ = Statement(), insertMany_ = Statement(), update_ = Statement(), delete_ = Statement();
  oldShape_ = Statement(), anyShape_ = Statement(), readExtent_ = Statement(), growExtent_ = Statement();
  forgetExtent_ = Statement();
}

// Builds the SQL for every write from fields_. For an id, a name and a shape, the INSERT lists all
// three with three marks, and the UPDATE sets name and shape as parameters 1 and 2 and takes the
// id as parameter 3.
HRESULT GpkgTable::PrepareEachWrite() {
  // The id column comes first: NULL lets the table give the id, a set oid asks for that one.
  const int32_t oidIndex = OidIndex();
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
  // SQLite accepts no empty column list, so a table without columns to name needs DEFAULT VALUES.
  HRESULT hr = db.Prepare(names.empty() ? "INSERT INTO " + table + " DEFAULT VALUES"
                                        : "INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")",
                          &insert_);
  if (FAILED(hr)) return hr;
  // The several-row form exists only for tables with an id column, because Insert uses it just for
  // rows that bring their ids.
  if (oidIndex >= 0) {
    std::string rows;
    for (size_t k = 0; k < kRowsPerInsert; ++k) rows += (k ? ", (" : "(") + marks + ")";
    // A table of too many columns for one statement's parameters stores its rows one by one; that
    // refusal is expected and leaves the error record as it was.
    HeldErrorRecord held;
    if (FAILED(db.Prepare("INSERT INTO " + table + " (" + names + ") VALUES " + rows, &insertMany_)))
      insertMany_ = Statement();
  }
  const std::string oid = oidIndex >= 0 ? Quote(fields_[oidIndex].name) : std::string();
  // A table with nothing but an id has no SET list and leaves update_ empty, which Update checks
  // for.
  if (oidIndex >= 0 && !sets.empty() &&
      FAILED(hr = db.Prepare("UPDATE " + table + " SET " + sets + " WHERE " + oid + " = ?", &update_)))
    return hr;
  if (oidIndex >= 0 && FAILED(hr = db.Prepare("DELETE FROM " + table + " WHERE " + oid + " = ?", &delete_))) return hr;
  const int32_t shapeIndex = ShapeIndex();
  // The statements below serve only the extent, which a table without shapes does not have.
  if (shapeIndex < 0) return S_OK;
  const std::string shape = Quote(fields_[shapeIndex].name);
  if (oidIndex >= 0 &&
      FAILED(hr = db.Prepare("SELECT " + shape + " FROM " + table + " WHERE " + oid + " = ?", &oldShape_)))
    return hr;
  // EXISTS stops at the first stored shape, so the check need not count the table.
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
  // A table without shapes reports an unknown extent and success, not an error.
  if (ShapeIndex() < 0) return S_OK;
  HRESULT hr = PrepareWrites();
  if (FAILED(hr)) return hr;
  Statement& s = readExtent_;
  s.BindText(1, name_);
  const int rc = s.Step();
  // All four bounds must be there; a single NULL makes the whole extent unknown.
  if (rc == SQLITE_ROW && !s.IsNull(0) && !s.IsNull(1) && !s.IsNull(2) && !s.IsNull(3)) {
    *known = true;
    *xMin = s.Double(0), *yMin = s.Double(1), *xMax = s.Double(2), *yMax = s.Double(3);
  }
  // The reset follows the reading, since the column values are gone once a statement is reset.
  s.Reset();
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? S_OK : SqlError(rc);
}

// Looks up the shape a row has now, before a write replaces it. any stays false for a missing row,
// a NULL or an empty shape, since none of them can hold the extent in place. The raw bytes are
// kept for Update's comparison.
HRESULT GpkgTable::OldBounds(int32_t oid, bool* any, double box[4], std::vector<uint8_t>* blob) {
  *any = false;
  blob->clear();
  Statement& s = oldShape_;
  s.BindInt(1, oid);
  const int rc = s.Step();
  if (rc == SQLITE_ROW && !s.IsNull(0)) {
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(s.get(), 0));
    const size_t n = static_cast<size_t>(sqlite3_column_bytes(s.get(), 0));
    // Copied because SQLite's buffer does not survive the reset below.
    if (p) blob->assign(p, p + n);
    // A damaged shape gets endless bounds. They lie inside no stored extent, so the caller clears
    // the extent instead of trusting one it cannot check.
    if (!p || !DecodeGeometry(p, n, &was_)) {
      *any = true;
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

// Sets the four bounds to NULL, the state StoredExtent reports as unknown.
HRESULT GpkgTable::ForgetExtent() {
  forgetExtent_.BindText(1, name_);
  const int rc = forgetExtent_.Step();
  forgetExtent_.Reset();
  return rc == SQLITE_DONE ? S_OK : SqlError(rc);
}

// The box is min x, min y, max x, max y, matching parameters 1 to 4. With fromNothing it replaces
// what is stored; otherwise a stored min_x of 10 and a box starting at 4 give 4.
HRESULT GpkgTable::GrowExtent(const double box[4], bool fromNothing) {
  Statement& s = growExtent_;
  for (int i = 0; i < 4; ++i) s.BindDouble(i + 1, box[i]);
  s.BindText(5, name_);
  s.BindInt(6, fromNothing ? 1 : 0);
  const int rc = s.Step();
  s.Reset();
  return rc == SQLITE_DONE ? S_OK : SqlError(rc);
}

namespace {
// The comparison is strict on purpose. In an extent from 0 to 10 a shape from 0 to 5 touches the
// edge and may be the one holding it there, so it does not count as inside.
bool Inside(const double inner[4], const double outer[4]) {
  return inner[0] > outer[0] && inner[1] > outer[1] && inner[2] < outer[2] && inner[3] < outer[3];
}
void Widen(double box[4], const double more[4]) {
  box[0] = std::min(box[0], more[0]), box[1] = std::min(box[1], more[1]);
  box[2] = std::max(box[2], more[2]), box[3] = std::max(box[3], more[3]);
}
}  // namespace

// Stores the batch, puts ids given by the table back into the records and widens the kept extent.
// All records are checked before the first is written.
HRESULT GpkgTable::Insert(std::vector<Record>* records) {
  for (const Record& r : *records) {
    const HRESULT hr = CheckSingleLines(fields_, r);
    if (FAILED(hr)) return hr;
  }
  HRESULT hr = PrepareWrites();
  if (FAILED(hr)) return hr;
  const int32_t oidIndex = OidIndex();
  // Parameter 1 is the id when there is an id column, so the other values start at 2.
  const int first = oidIndex >= 0 ? 2 : 1;
  const int32_t shapeIndex = ShapeIndex();
  // The rows, the change mark and the extent go together, so a failure partway must not leave some
  // of them behind.
  return driver_->Atomically([&]() -> HRESULT {
    // An extent that is not kept while shapes are stored stays unknown: the batch alone is not it.
    bool known = false, fromNothing = false;
    double stored[4];
    HRESULT hr2 = shapeIndex >= 0 ? StoredExtent(&known, &stored[0], &stored[1], &stored[2], &stored[3]) : S_OK;
    if (FAILED(hr2)) return hr2;
    // An unknown extent means either no shapes yet or an extent cleared earlier. The check has to
    // run before the inserts, or the batch's own shapes would answer it.
    if (shapeIndex >= 0 && !known) {
      const int rc = anyShape_.Step();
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
      // Needs a full group of consecutive rows that all carry ids; a shorter remainder goes
      // through the single-row branch.
      if (insertMany_.get() && rows.size() - at >= kRowsPerInsert &&
          std::all_of(rows.begin() + at, rows.begin() + at + kRowsPerInsert, [](const Record& r) { return r.oid >= 0; })) {
        n = kRowsPerInsert;
        for (size_t k = 0; k < n; ++k) {
          // Each row takes as many parameters as there are fields. With 3 fields the second row (k
          // = 1) has its id at 4 and its values from 5. Every row has its own bound_ buffers, as
          // all of them must last until the one step.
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
        // One buffer is enough here because each row is stepped before the next is bound.
        BindValues(s, r, first, bound_[0]);
        const int rc = s.Step();
        s.Reset();
        if (rc != SQLITE_DONE) return SqlError(rc);
        const int64_t id = driver_->Db().LastRowId();
        // Record ids are 32 bits wide, so a larger row id fails the batch rather than being cut
        // short.
        if (id > INT32_MAX) return GIS_E_BAD_VALUE;
        r.oid = static_cast<int32_t>(id);
      }
      for (size_t k = at; k < at + n; ++k) {
        const Record& r = rows[k];
        if (shapeIndex < 0 || r.shape.Empty()) continue;
        double b[4];
        r.shape.Bounds(&b[0], &b[1], &b[2], &b[3]);
        // The first shape sets the box. Widening from the zeros would pull in the origin: a shape
        // from 5 to 8 would give 0 to 8.
        if (!any) std::copy(b, b + 4, box);
        Widen(box, b);
        any = true;
      }
      at += n;
    }
    // An empty batch changes nothing and leaves the mark alone.
    if (!records->empty() && FAILED(hr2 = driver_->MarkChanged(name_))) return hr2;
    // Nothing to do when the batch had no shapes, when the extent was unknown although shapes were
    // stored, or when the batch lies strictly inside the kept extent.
    if (!any || (!known && !fromNothing) || (known && Inside(box, stored))) return S_OK;
    return GrowExtent(box, fromNothing);
  });
}

// Writes every field of the record except the id, so the record must be complete. The kept extent
// is left alone, widened or cleared depending on where the old and the new shape lie.
HRESULT GpkgTable::Update(const Record& record) {
  const int32_t o = OidIndex();
  if (o < 0) return GIS_E_NOT_FOUND;
  if (const HRESULT hr = CheckSingleLines(fields_, record); FAILED(hr)) return hr;
  HRESULT hr = PrepareWrites();
  if (FAILED(hr)) return hr;
  // With only an id column there is nothing to set, and the call succeeds without looking the row
  // up.
  if (!update_.get()) return S_OK;
  // What the change does to the kept extent, found before it is made.
  bool known = false, wasAny = false, nowAny = false;
  double stored[4], was[4], now[4];
  const int32_t shapeIndex = ShapeIndex();
  if (shapeIndex >= 0) {
    if (FAILED(hr = StoredExtent(&known, &stored[0], &stored[1], &stored[2], &stored[3]))) return hr;
    // The old shape matters only while an extent is kept; an unknown one cannot be made wrong.
    if (known && FAILED(hr = OldBounds(record.oid, &wasAny, was, &oldBlob_))) return hr;
    if (known && !record.shape.Empty()) {
      nowAny = true;
      record.shape.Bounds(&now[0], &now[1], &now[2], &now[3]);
    }
  }
  // If the extent ends at x = 10 and the old shape reached 10, moving it may pull the edge in, and
  // only a read of all rows could tell. Clearing wins over growing.
  const bool forget = known && wasAny && !Inside(was, stored);
  const bool grow = known && !forget && nowAny && !(Inside(now, stored));
  auto body = [&]() -> HRESULT {
    BindValues(update_, record, 1, bound_[0]);
    // The id follows the SET values: with 4 fields, parameters 1 to 3 are values and 4 is the id.
    update_.BindInt(static_cast<int>(fields_.size()), record.oid);
    const int rc = update_.Step();
    update_.Reset();
    if (rc != SQLITE_DONE) return SqlError(rc);
    // Read straight after the step, before another statement replaces the count. Zero rows means
    // the id does not exist.
    if (sqlite3_changes(driver_->Db().handle()) != 1) return GIS_E_NOT_FOUND;
    // The same shape again leaves the extent as it is.
    if (!forget && !grow) return S_OK;
    // The null test matters because BindValues leaves the blob buffer untouched for a null shape,
    // so it could still hold the bytes of an earlier row.
    if (shapeIndex >= 0 && record.shape.type != kGisGeometryNull && bound_[0].blob == oldBlob_) return S_OK;
    return forget ? ForgetExtent() : GrowExtent(now, false);
  };
  if (!forget && !grow) return driver_->Written(name_, body);
  // Here the row and the extent are two statements, so they are joined with the mark into one
  // atomic step.
  return driver_->Atomically([&]() -> HRESULT {
    const HRESULT hr2 = body();
    return FAILED(hr2) ? hr2 : driver_->MarkChanged(name_);
  });
}

// Removes the row and clears the kept extent if its shape touched the edge; a row strictly inside
// leaves the extent exact.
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
    // No deleted row means an unknown id, reported as an error rather than passed over.
    if (sqlite3_changes(driver_->Db().handle()) != 1) return GIS_E_NOT_FOUND;
    return forget ? ForgetExtent() : S_OK;
  };
  if (!forget) return driver_->Written(name_, body);
  return driver_->Atomically([&]() -> HRESULT {
    const HRESULT hr2 = body();
    return FAILED(hr2) ? hr2 : driver_->MarkChanged(name_);
  });
}

// Works out the next id without reserving it. With a greatest row id of 7 and a sequence of 9 the
// answer is 10; an empty table with no sequence gives 1.
HRESULT GpkgTable::NextOid(int32_t* out) {
  const int32_t o = OidIndex();
  if (o < 0) return GIS_E_NOT_FOUND;
  // The table's greatest id, or the greatest it ever gave when it never reuses one.
  std::string sql = "SELECT max(coalesce((SELECT max(" + Quote(fields_[o].name) + ") FROM " + Quote(name_) + "), 0)";
  Statement s;
  // sqlite_sequence exists only once a table with AUTOINCREMENT has been made, and naming it
  // before then would fail the statement.
  HRESULT hr = driver_->Db().Prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sqlite_sequence'", &s);
  if (FAILED(hr)) return hr;
  const bool sequence = s.Step() == SQLITE_ROW;
  // The constant 0 in the second form keeps max at two arguments; with one it would be an
  // aggregate.
  sql += sequence ? ", coalesce((SELECT seq FROM sqlite_sequence WHERE name = ?), 0)) + 1" : ", 0) + 1";
  if (FAILED(hr = driver_->Db().Prepare(sql, &s))) return hr;
  if (sequence) s.BindText(1, name_);
  const int rc = s.Step();
  if (rc != SQLITE_ROW) return SqlError(rc);
  if (s.Int(0) > INT32_MAX) return GIS_E_BAD_VALUE;
  *out = static_cast<int32_t>(s.Int(0));
  return S_OK;
}

// Takes the same kind of condition as Search but returns only the number of matching rows.
HRESULT GpkgTable::Count(const std::wstring& where, int64_t* out) {
  Statement s;
  const HRESULT hr = driver_->Db().Prepare(sql::CountSql(name_, sql::Enclosed(WideToUtf8(where))), &s);
  if (FAILED(hr)) return hr;
  const int rc = s.Step();
  if (rc != SQLITE_ROW) return SqlError(rc);
  *out = s.Int(0);
  return S_OK;
}

}  // namespace kxgis::gpkg
