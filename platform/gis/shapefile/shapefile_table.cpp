// A shapefile class's records: its three files opened and checked, records read, searched and
// written.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>

#include "platform/gis/shapefile/shapefile_driver.h"
#include "platform/gis/sql/sqlite_db.h"

namespace kxgis::shp {
namespace {

using gpkg::Database;
using gpkg::Quote;
using gpkg::Statement;

std::wstring TrimRight(std::wstring s) {
  while (!s.empty() && s.back() == L' ') s.pop_back();
  return s;
}

bool KnownShapeType(int type) {
  static constexpr int kTypes[] = {SHPT_NULL,   SHPT_POINT,  SHPT_ARC,      SHPT_POLYGON,     SHPT_MULTIPOINT,
                                   SHPT_POINTZ, SHPT_ARCZ,   SHPT_POLYGONZ, SHPT_MULTIPOINTZ, SHPT_POINTM,
                                   SHPT_ARCM,   SHPT_POLYGONM, SHPT_MULTIPOINTM, SHPT_MULTIPATCH};
  return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

std::wstring ShapeTypeText(int type) {
  return std::to_wstring(type) + L" (" + (KnownShapeType(type) ? Utf8ToWide(SHPTypeName(type)) : L"no shape type") + L")";
}

// Whether a record of content bytes holds exactly a shape of its type with its counts of parts and
// points: the counts are read from the record, so a count that was damaged reads coordinates from
// the wrong bytes unless the sum is checked. Z and M values are optional where files leave them out.
bool ContentFits(int type, int64_t parts, int64_t points, int64_t bytes) {
  const int64_t line = 44 + 4 * parts + 16 * points, measures = 16 + 8 * points;
  switch (type) {
    case SHPT_POINT: return bytes == 20;
    case SHPT_POINTM: return bytes == 28;
    case SHPT_POINTZ: return bytes == 28 || bytes == 36;
    case SHPT_ARC: return bytes == line;
    case SHPT_ARCM: return bytes == line || bytes == line + measures;
    case SHPT_ARCZ: return bytes == line + measures || bytes == line + 2 * measures;
    default: return false;
  }
}

uint32_t BigEndian32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
uint32_t LittleEndian32(const unsigned char* p) {
  return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
}

// The first bytes of a file (fewer when it is shorter).
std::string FileStart(const std::string& path, size_t bytes) {
  std::string head(bytes, '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(head.data(), static_cast<std::streamsize>(bytes));
  head.resize(in ? bytes : static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return head;
}

// The records of a list of ids, or of a range of ids (the whole table by default).
class ListReader final : public RowReader {
 public:
  ListReader(const ShapefileTable* table, bool withShapes, std::vector<int32_t> oids)
      : table_(table), withShapes_(withShapes), oids_(std::move(oids)), listed_(true) {}
  ListReader(const ShapefileTable* table, bool withShapes, int64_t first, int64_t last)
      : table_(table), withShapes_(withShapes), next_(std::max<int64_t>(first, 0)), last_(last) {}
  HRESULT Next(Record* out) override {
    for (;;) {
      int32_t oid;
      if (listed_) {
        if (next_ >= static_cast<int64_t>(oids_.size())) return S_FALSE;
        oid = oids_[static_cast<size_t>(next_++)];
      } else {
        if (next_ >= table_->RecordCount() || next_ > last_) return S_FALSE;
        oid = static_cast<int32_t>(next_++);
      }
      if (table_->Live(oid)) return table_->Read(oid, out, withShapes_);
    }
  }

 private:
  const ShapefileTable* table_;
  bool withShapes_;
  std::vector<int32_t> oids_;
  bool listed_ = false;
  int64_t next_ = 0;
  int64_t last_ = INT64_MAX;
};

// "FID BETWEEN a AND b", the condition of a batch over ids, needs no SQL: its bounds.
bool OidRange(const std::wstring& where, int64_t* first, int64_t* last) {
  static const std::wregex range(LR"(^\s*FID\s+BETWEEN\s+(-?\d{1,18})\s+AND\s+(-?\d{1,18})\s*$)",
                                 std::regex::icase | std::regex::ECMAScript);
  std::wsmatch match;
  if (!std::regex_match(where, match, range)) return false;
  *first = std::stoll(match[1].str());
  *last = std::stoll(match[2].str());
  return true;
}

bool IsLineType(int type) {
  return type == SHPT_ARC || type == SHPT_ARCZ || type == SHPT_ARCM || type == SHPT_POLYGON || type == SHPT_POLYGONZ ||
         type == SHPT_POLYGONM || type == SHPT_MULTIPATCH;
}

void PutBig32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}
void PutLittle32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void PutLittleDouble(unsigned char* p, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(bits >> (8 * i));
}

}  // namespace

HRESULT ShapefileTable::Open() {
  const std::string base = base_.string();
  std::error_code ec;
  const bool hasShp = !FileOf(".shp").empty(), hasDbf = !FileOf(".dbf").empty();
  if (!hasShp && !hasDbf) return GIS_E_NOT_FOUND;
  // A file without write permission stays untouched even for a user that could override it.
  const auto permissions = fs::status(FileOf(hasShp ? ".shp" : ".dbf"), ec).permissions();
  const bool readOnly = ec || (permissions & fs::perms::owner_write) == fs::perms::none;
  std::wstring shpWhy, dbfWhy;
  bool shpFailed = false, dbfFailed = false;
  for (const char* mode : {"rb+", "rb"}) {
    if (readOnly && std::string_view(mode) == "rb+") continue;
    TakeShapelibMessage();
    if (hasShp) shp_ = SHPOpenLL(base.c_str(), mode, TrackedHooks());
    shpWhy = TakeShapelibMessage();
    if (hasDbf) dbf_ = DBFOpenLL(base.c_str(), mode, TrackedHooks());
    dbfWhy = TakeShapelibMessage();
    writable_ = std::string_view(mode) == "rb+";
    shpFailed = hasShp && !shp_;
    dbfFailed = hasDbf && !dbf_;
    if (!shpFailed && !dbfFailed) break;
    if (shp_) SHPClose(shp_), shp_ = nullptr;
    if (dbf_) DBFClose(dbf_), dbf_ = nullptr;
  }
  // The class is there but its files are not readable: never reported as a class that is missing,
  // nor as a table without shapes when it is its index that is missing.
  if (shpFailed) {
    if (FileOf(".shx").empty()) return Refuse(".shx", L"the file is missing; the shapes of its .shp cannot be found without it");
    return Refuse(".shp", L"the shapefile cannot be opened: its .shp or .shx file is damaged" + shpWhy);
  }
  if (dbfFailed) return Refuse(".dbf", L"the shapefile cannot be opened: its .shp or .dbf file is damaged" + dbfWhy);
  HRESULT hr = CheckFiles();
  if (FAILED(hr)) return hr;
  return ReadFields();
}

HRESULT ShapefileTable::CheckFiles() {
  HRESULT hr = S_OK;
  if (shp_ && FAILED(hr = CheckShapes())) return hr;
  if (dbf_ && FAILED(hr = CheckAttributes())) return hr;
  TakeShapelibMessage();
  return S_OK;
}

// The .shp and its index before any record is read: the headers agree on the shape type and the
// lengths, and every record the index names lies after the header and inside the file.
HRESULT ShapefileTable::CheckShapes() {
  SHPGetInfo(shp_, &shpCount_, &shpType_, nullptr, nullptr);
  const std::string shpPath = FileOf(".shp"), shxPath = FileOf(".shx");
  std::error_code ec;
  const auto shpSize = static_cast<int64_t>(fs::file_size(shpPath, ec));
  if (ec) return Refuse(".shp", L"its length cannot be read");
  const auto shxSize = static_cast<int64_t>(fs::file_size(shxPath, ec));
  if (ec) return Refuse(".shx", L"its length cannot be read");
  const std::string head = FileStart(shpPath, 100);
  if (head.size() < 100) return Refuse(".shp", L"the file is shorter than the 100 bytes of its header");
  const auto* h = reinterpret_cast<const unsigned char*>(head.data());
  if (BigEndian32(h) != 9994) return Refuse(".shp", L"the file does not start as a shapefile does");
  const int shpType = static_cast<int>(LittleEndian32(h + 32));
  if (shpType != shpType_)
    return Refuse(".shx", L"its header gives shape type " + ShapeTypeText(shpType_) + L", and the .shp's " + ShapeTypeText(shpType));
  if (!KnownShapeType(shpType_)) return Refuse(".shp", L"its header gives shape type " + ShapeTypeText(shpType_));
  if (GeometryOfShapeType(shpType_) == kGisGeometryNull) {
    const std::wstring text = Utf8ToWide(shpPath) + L": it holds shapes of type " + ShapeTypeText(shpType_) +
                              L", and only points and lines are read";
    return PemmetUtil::ChainError(E_NOTIMPL, iid_of<IFeatureWorkspace>(), text.c_str());
  }
  const int64_t length = 2 * static_cast<int64_t>(BigEndian32(h + 24));
  if (length < 100 || shpSize > length)
    return Refuse(".shp", L"its header gives a length of " + std::to_wstring(length) + L" bytes, and the file holds " +
                              std::to_wstring(shpSize));
  // A file shorter than its header says is cut short: the records it holds whole read, and the first
  // it does not fails its read.
  shpBytes_ = shpSize;
  if (shxSize != 100 + 8 * static_cast<int64_t>(shpCount_))
    return Refuse(".shx", L"its header counts " + std::to_wstring(shpCount_) + L" records, which take " +
                              std::to_wstring(100 + 8 * static_cast<int64_t>(shpCount_)) + L" bytes, and the file holds " +
                              std::to_wstring(shxSize));
  int64_t end = 100;
  for (int i = 0; i < shpCount_; ++i) {
    const int64_t offset = shp_->panRecOffset[i], bytes = shp_->panRecSize[i];
    // Worded only when refused: a class of many records opens without a text per record.
    const auto record = [i] { return L"its record " + std::to_wstring(i); };
    if (offset < 100)
      return Refuse(".shx", record() + L" starts at byte " + std::to_wstring(offset) + L" of the .shp, inside its header of 100 bytes");
    if (bytes < 4) return Refuse(".shx", record() + L" is " + std::to_wstring(bytes) + L" bytes long, too short for a shape type");
    if (offset + 8 + bytes > length)
      return Refuse(".shx", record() + L" ends at byte " + std::to_wstring(offset + 8 + bytes) +
                                L", past the length of the .shp in its header, " + std::to_wstring(length) + L" bytes");
    end = std::max(end, offset + 8 + bytes);
  }
  // An index cut to fewer entries leaves records of the .shp out of sight: the bytes after the last
  // record it names would start the next record.
  if (end + 8 <= shpSize) {
    std::ifstream in(shpPath, std::ios::binary);
    unsigned char next[8] = {};
    if (in.seekg(end) && in.read(reinterpret_cast<char*>(next), 8) &&
        BigEndian32(next) == static_cast<uint32_t>(shpCount_) + 1)
      return Refuse(".shx", L"it counts " + std::to_wstring(shpCount_) + L" records, and the .shp holds more: record " +
                                std::to_wstring(shpCount_) + L" starts at byte " + std::to_wstring(end));
  }
  return S_OK;
}

// The .dbf's header against its fields, the .shp's record count and its own length.
HRESULT ShapefileTable::CheckAttributes() {
  std::error_code ec;
  const auto size = static_cast<int64_t>(fs::file_size(FileOf(".dbf"), ec));
  if (ec) return Refuse(".dbf", L"its length cannot be read");
  const int64_t header = dbf_->nHeaderLength, record = dbf_->nRecordLength, count = dbf_->nRecords;
  const int fields = dbf_->nFields;
  int64_t widths = 1;  // the deletion mark
  for (int i = 0; i < fields; ++i) widths += dbf_->panFieldSize[i];
  if (header < 32 + 32 * static_cast<int64_t>(fields) + 1)
    return Refuse(".dbf", L"its header gives a header length of " + std::to_wstring(header) + L" bytes, too short for its " +
                              std::to_wstring(fields) + L" fields");
  if (widths != record)
    return Refuse(".dbf", L"its header gives records of " + std::to_wstring(record) + L" bytes, and the " +
                              std::to_wstring(fields) + L" fields it describes in a header of " + std::to_wstring(header) +
                              L" bytes take " + std::to_wstring(widths));
  if (count < 0) return Refuse(".dbf", L"its header counts " + std::to_wstring(count) + L" records");
  if (shp_ && count != shpCount_)
    return Refuse(".dbf", L"its header counts " + std::to_wstring(count) + L" records, and the .shx " +
                              std::to_wstring(shpCount_) + L": each shape needs one record of attributes");
  // One byte after the records may mark the end of the file.
  if (size > header + count * record + 1)
    return Refuse(".dbf", L"its header counts " + std::to_wstring(count) + L" records of " + std::to_wstring(record) +
                              L" bytes, and the file holds more: " + std::to_wstring(size) + L" bytes, where they end at byte " +
                              std::to_wstring(header + count * record));
  // A file cut short reads up to the cut, and the first record it does not hold fails its read.
  dbfCounted_ = count;
  dbfHeld_ = std::min(count, size > header ? (size - header) / record : 0);
  return S_OK;
}

// One record's shape. shapelib gives no object for a record past the end of a cut-short file or
// with impossible counts; a type of another family, parts out of order or coordinates that are no
// numbers are damaged bytes it lets through.
HRESULT ShapefileTable::ReadShape(int32_t oid, int32_t geometryType, ShapeData* out) const {
  if (oid >= shpCount_) return Unreadable(".shp", oid, L"the file holds no shape for it");
  const int64_t bytes = shp_->panRecSize[oid], end = shp_->panRecOffset[oid] + 8 + bytes;
  if (end > shpBytes_)
    return Unreadable(".shp", oid, L"the file is cut short inside it: it ends at byte " + std::to_wstring(end) +
                                       L", and the file holds " + std::to_wstring(shpBytes_));
  const std::unique_ptr<SHPObject, void (*)(SHPObject*)> o(SHPReadObject(shp_, oid), SHPDestroyObject);
  if (!o) return Unreadable(".shp", oid, L"its shape is cut short or damaged" + TakeShapelibMessage());
  // A null shape is no geometry at all, never an empty one; it is the shape type alone.
  if (o->nSHPType == SHPT_NULL) {
    if (bytes != 4)
      return Unreadable(".shp", oid, L"its shape type is null, and its record holds " + std::to_wstring(bytes) +
                                         L" bytes where a null shape takes 4");
    return S_OK;
  }
  if (GeometryOfShapeType(o->nSHPType) != geometryType)
    return Unreadable(".shp", oid, L"its shape type " + ShapeTypeText(o->nSHPType) + L" is not the file's");
  if (geometryType == kGisGeometryPolyline && o->nParts < 1 && o->nVertices > 0)
    return Unreadable(".shp", oid, L"its line of " + std::to_wstring(o->nVertices) + L" points has " +
                                       std::to_wstring(o->nParts) + L" parts, and a line has at least 1");
  if (!ContentFits(o->nSHPType, o->nParts, o->nVertices, bytes))
    return Unreadable(".shp", oid, L"its record holds " + std::to_wstring(bytes) + L" bytes, which is not what a shape of its type with " +
                                       std::to_wstring(o->nParts) + L" parts and " + std::to_wstring(o->nVertices) +
                                       L" points takes");
  out->type = geometryType;
  if (o->nVertices <= 0) return S_OK;
  out->points.resize(o->nVertices);
  for (int v = 0; v < o->nVertices; ++v) {
    if (!std::isfinite(o->padfX[v]) || !std::isfinite(o->padfY[v]))
      return Unreadable(".shp", oid, L"a coordinate of its shape is not a number");
    out->points[v] = {o->padfX[v], o->padfY[v]};
  }
  if (geometryType == kGisGeometryPoint) {
    out->points.resize(1);
    out->partStarts = {0};
    return S_OK;
  }
  if (o->nParts <= 0) {
    out->partStarts = {0};
    return S_OK;
  }
  for (int p = 0; p < o->nParts; ++p) {
    const int start = o->panPartStart[p];
    if (start < (p == 0 ? 0 : o->panPartStart[p - 1] + 1) || start >= o->nVertices || (p == 0 && start != 0))
      return Unreadable(".shp", oid, L"the parts of its shape are out of order");
  }
  out->partStarts.assign(o->panPartStart, o->panPartStart + o->nParts);
  return S_OK;
}

HRESULT ShapefileTable::Read(int32_t oid, Record* out, bool withShape) const {
  out->oid = oid;
  out->values.assign(fields_.size(), Value{});
  out->shape.Clear();
  // shapelib reads a record it cannot load as nulls, and a record of no fields it does not load at
  // all: one the file does not hold is refused first.
  if (dbf_ && oid >= dbfHeld_) return DbfCutShort(oid);
  if (dbf_ && DBFGetFieldCount(dbf_) > 0 && !DBFReadTuple(dbf_, oid))
    return Unreadable(".dbf", oid, L"its attributes are cut short" + TakeShapelibMessage());
  int dbfField = dbfOffset_;
  for (size_t i = 0; i < fields_.size(); ++i) {
    const FieldDef& f = fields_[i];
    if (f.type == kGisFieldOID) continue;
    if (f.type == kGisFieldGeometry) {
      if (!withShape) continue;
      const HRESULT hr = ReadShape(oid, f.geometryType, &out->shape);
      if (FAILED(hr)) return hr;
      continue;
    }
    const int c = dbfField++;
    if (DBFIsAttributeNULL(dbf_, oid, c)) continue;
    switch (f.type) {
      case kGisFieldSmallInteger:
      case kGisFieldInteger: {
        const double v = DBFReadDoubleAttribute(dbf_, oid, c);
        if (v >= INT32_MIN && v <= INT32_MAX) out->values[i] = static_cast<int64_t>(std::llround(v));
        else out->values[i] = v;
        break;
      }
      case kGisFieldDouble: out->values[i] = DBFReadDoubleAttribute(dbf_, oid, c); break;
      case kGisFieldDate: {
        const char* text = DBFReadStringAttribute(dbf_, oid, c);
        int y = 0, m = 0, d = 0;
        if (text && std::sscanf(text, "%4d%2d%2d", &y, &m, &d) == 3) {
          std::tm tm{};
          tm.tm_year = y - 1900;
          tm.tm_mon = m - 1;
          tm.tm_mday = d;
          out->values[i] = static_cast<double>(timegm(&tm)) / 86400.0 + 25569.0;
        }
        break;
      }
      default: out->values[i] = TrimRight(DecodeText(DBFReadStringAttribute(dbf_, oid, c)));
    }
  }
  return S_OK;
}

HRESULT ShapefileTable::Matching(const std::wstring& where, std::vector<int32_t>* out) {
  std::unique_ptr<Database> db;
  HRESULT hr = Database::Open(L":memory:", true, &db);
  if (FAILED(hr)) return hr;
  std::string columns = Quote(std::wstring_view(kOidName)) + " INTEGER PRIMARY KEY", marks = "?";
  std::vector<size_t> attributes;
  for (size_t i = 0; i < fields_.size(); ++i) {
    const FieldDef& f = fields_[i];
    if (f.type == kGisFieldOID || f.type == kGisFieldGeometry) continue;
    const char* type = f.type == kGisFieldString ? "TEXT" : f.type == kGisFieldSmallInteger || f.type == kGisFieldInteger ? "INTEGER" : "REAL";
    columns += ", " + Quote(f.name) + " " + type;
    marks += ", ?";
    attributes.push_back(i);
  }
  if (FAILED(hr = db->Run("CREATE TABLE t (" + columns + ")"))) return hr;
  if (FAILED(hr = db->Run("BEGIN"))) return hr;
  Statement insert;
  if (FAILED(hr = db->Prepare("INSERT INTO t VALUES (" + marks + ")", &insert))) return hr;
  Record r;
  for (int32_t oid = 0; oid < RecordCount(); ++oid) {
    if (!Live(oid)) continue;
    // Attributes only: reading shapes would cost more than the filter itself.
    if (FAILED(hr = Read(oid, &r, false))) return hr;
    insert.BindInt(1, oid);
    for (size_t k = 0; k < attributes.size(); ++k) {
      const Value& v = r.values[attributes[k]];
      const int at = static_cast<int>(k) + 2;
      if (auto* n = std::get_if<int64_t>(&v)) insert.BindInt(at, *n);
      else if (auto* d = std::get_if<double>(&v)) insert.BindDouble(at, *d);
      else if (auto* t = std::get_if<std::wstring>(&v)) insert.BindText(at, *t);
      else insert.BindNull(at);
    }
    const int rc = insert.Step();
    insert.Reset();
    if (rc != SQLITE_DONE) return gpkg::SqlError(rc);
  }
  if (FAILED(hr = db->Run("COMMIT"))) return hr;
  Statement select;
  if (FAILED(hr = db->Prepare("SELECT " + Quote(std::wstring_view(kOidName)) + " FROM t WHERE (" + WideToUtf8(where) +
                                  "\n) ORDER BY 1",
                              &select)))
    return hr;
  int rc;
  while ((rc = select.Step()) == SQLITE_ROW) out->push_back(static_cast<int32_t>(select.Int(0)));
  return rc == SQLITE_DONE ? S_OK : gpkg::SqlError(rc);
}

HRESULT ShapefileTable::Find(const std::wstring& where, bool withShapes, std::unique_ptr<RowReader>* out) {
  int64_t first = 0, last = INT64_MAX;
  if (where.empty() || OidRange(where, &first, &last)) {
    *out = std::make_unique<ListReader>(this, withShapes, first, last);
    return S_OK;
  }
  std::vector<int32_t> oids;
  const HRESULT hr = Matching(where, &oids);
  if (FAILED(hr)) return hr;
  *out = std::make_unique<ListReader>(this, withShapes, std::move(oids));
  return S_OK;
}

HRESULT ShapefileTable::Get(int32_t oid, Record* out) { return Live(oid) ? Read(oid, out) : S_FALSE; }

HRESULT ShapefileTable::Count(const std::wstring& where, int64_t* out) {
  std::vector<int32_t> oids;
  if (!where.empty()) {
    const HRESULT hr = Matching(where, &oids);
    if (FAILED(hr)) return hr;
    *out = static_cast<int64_t>(oids.size());
    return S_OK;
  }
  // A count of a .dbf cut short would be one of records that cannot be read, or of billions of them.
  if (dbf_ && dbfHeld_ < dbfCounted_) return DbfCutShort(static_cast<int32_t>(dbfHeld_));
  int64_t n = 0;
  for (int32_t oid = 0; oid < RecordCount(); ++oid) n += Live(oid);
  *out = n;
  return S_OK;
}

// Checks a record against the file's field widths before anything is written.
HRESULT ShapefileTable::Check(const Record& r) const {
  for (size_t i = 0; i < fields_.size(); ++i) {
    const FieldDef& f = fields_[i];
    const Value& v = r.values.size() > i ? r.values[i] : Value{};
    if (f.type == kGisFieldString) {
      if (auto* t = std::get_if<std::wstring>(&v); t && static_cast<int32_t>(WideToUtf8(*t).size()) > f.length)
        return GIS_E_BAD_VALUE;
    } else if (f.type == kGisFieldGeometry) {
      if (r.shape.type != kGisGeometryNull && r.shape.type != f.geometryType) return GIS_E_BAD_VALUE;
    }
  }
  return S_OK;
}

// The object shapelib's SHPCreateObject makes of a shape (its parts, one at least for a line type,
// the first starting at 0; Z and M of 0 and no measures), over arrays the table keeps: a record
// costs no allocations of its own.
SHPObject ShapefileTable::ShapeObject(int type, int32_t oid, const ShapeData& shape) {
  SHPObject o{};
  o.nSHPType = type;
  o.nShapeId = oid;
  if (IsLineType(type)) {
    starts_.assign(shape.partStarts.begin(), shape.partStarts.end());
    if (starts_.empty()) starts_.push_back(0);
    starts_[0] = 0;
    partTypes_.assign(starts_.size(), SHPP_RING);
    o.nParts = static_cast<int>(starts_.size());
    o.panPartStart = starts_.data();
    o.panPartType = partTypes_.data();
  }
  const size_t count = type == SHPT_NULL ? 0 : shape.points.size();
  if (count > 0) {
    xs_.resize(count);
    ys_.resize(count);
    for (size_t i = 0; i < count; ++i) xs_[i] = shape.points[i].x, ys_[i] = shape.points[i].y;
    if (zeros_.size() < count) zeros_.resize(count, 0.0);  // only ever read
    o.padfX = xs_.data();
    o.padfY = ys_.data();
    o.padfZ = o.padfM = zeros_.data();
  }
  o.nVertices = static_cast<int>(count);
  SHPComputeExtents(&o);
  return o;
}

HRESULT ShapefileTable::Write(int32_t oid, const Record& r) {
  int dbfField = dbfOffset_;
  if (dbfOffset_ && !DBFWriteNULLAttribute(dbf_, oid, 0)) return GIS_E_IO;
  for (size_t i = 0; i < fields_.size(); ++i) {
    const FieldDef& f = fields_[i];
    if (f.type == kGisFieldOID) continue;
    if (f.type == kGisFieldGeometry) {
      const int type = r.shape.Empty() ? SHPT_NULL : shpType_;
      SHPObject o = ShapeObject(type, oid, r.shape);
      if (SHPWriteObject(shp_, oid < shpCount_ ? oid : -1, &o) < 0) return GIS_E_IO;
      SHPGetInfo(shp_, &shpCount_, nullptr, nullptr, nullptr);
      shpBytes_ = std::max<int64_t>(shpBytes_, shp_->nFileSize);
      continue;
    }
    const int c = dbfField++;
    const Value& v = r.values[i];
    int ok = 1;
    if (std::holds_alternative<std::monostate>(v)) ok = DBFWriteNULLAttribute(dbf_, oid, c);
    else if (f.type == kGisFieldDate) {
      const double days = std::holds_alternative<double>(v) ? std::get<double>(v) : 0;
      const std::time_t t = static_cast<std::time_t>(std::floor((days - 25569.0) * 86400.0));
      std::tm tm{};
      gmtime_r(&t, &tm);
      char text[40];
      std::snprintf(text, sizeof text, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
      ok = DBFWriteStringAttribute(dbf_, oid, c, text);
    } else if (auto* n = std::get_if<int64_t>(&v)) {
      ok = f.type == kGisFieldDouble ? DBFWriteDoubleAttribute(dbf_, oid, c, static_cast<double>(*n))
                                     : DBFWriteIntegerAttribute(dbf_, oid, c, static_cast<int>(*n));
    } else if (auto* d = std::get_if<double>(&v)) {
      ok = DBFWriteDoubleAttribute(dbf_, oid, c, *d);
    } else if (auto* s = std::get_if<std::wstring>(&v)) {
      ok = DBFWriteStringAttribute(dbf_, oid, c, WideToUtf8(*s).c_str());
    }
    if (!ok) return GIS_E_BAD_VALUE;
  }
  return S_OK;
}

// The index entries [first, end) of the .shp's records, as shapelib's own header write puts them.
// Only they are written: the entries before are on disk already, so that a batch costs its own
// records and not the whole index again.
HRESULT ShapefileTable::WriteIndexEntries(int first, int end) {
  if (end <= first) return S_OK;
  std::vector<unsigned char> entries(8 * static_cast<size_t>(end - first));
  for (int i = first; i < end; ++i) {
    unsigned char* entry = entries.data() + 8 * static_cast<size_t>(i - first);
    PutBig32(entry, shp_->panRecOffset[i] / 2);
    PutBig32(entry + 4, shp_->panRecSize[i] / 2);
  }
  const SAHooks& hooks = shp_->sHooks;
  const auto count = static_cast<SAOffset>(end - first);
  if (hooks.FSeek(shp_->fpSHX, 100 + 8 * static_cast<SAOffset>(first), SEEK_SET) != 0 ||
      hooks.FWrite(entries.data(), 8, count, shp_->fpSHX) != count)
    return GIS_E_IO;
  return S_OK;
}

// The headers of the .shp and of its index, byte for byte as shapelib writes them; then both files
// leave their buffers, where another reader of the folder sees them whole.
HRESULT ShapefileTable::WriteShapeHeaders() {
  unsigned char header[100] = {};
  PutBig32(header, 9994);
  PutBig32(header + 24, shp_->nFileSize / 2);
  PutLittle32(header + 28, 1000);
  PutLittle32(header + 32, static_cast<uint32_t>(shp_->nShapeType));
  const double bounds[8] = {shp_->adBoundsMin[0], shp_->adBoundsMin[1], shp_->adBoundsMax[0], shp_->adBoundsMax[1],
                            shp_->adBoundsMin[2], shp_->adBoundsMax[2], shp_->adBoundsMin[3], shp_->adBoundsMax[3]};
  for (int i = 0; i < 8; ++i) PutLittleDouble(header + 36 + 8 * i, bounds[i]);
  const SAHooks& hooks = shp_->sHooks;
  if (hooks.FSeek(shp_->fpSHP, 0, SEEK_SET) != 0 || hooks.FWrite(header, 100, 1, shp_->fpSHP) != 1) return GIS_E_IO;
  PutBig32(header + 24, static_cast<uint32_t>((100 + 8 * static_cast<uint64_t>(shp_->nRecords)) / 2));
  if (hooks.FSeek(shp_->fpSHX, 0, SEEK_SET) != 0 || hooks.FWrite(header, 100, 1, shp_->fpSHX) != 1) return GIS_E_IO;
  return hooks.FFlush(shp_->fpSHP) == 0 && hooks.FFlush(shp_->fpSHX) == 0 ? S_OK : GIS_E_IO;
}

HRESULT ShapefileTable::Insert(std::vector<Record>* records) {
  if (!writable_) return E_ACCESSDENIED;
  // Records take the next record numbers; one that asks for another id is refused before any write.
  int32_t next = RecordCount();
  for (const Record& r : *records) {
    const HRESULT hr = Check(r);
    if (FAILED(hr)) return hr;
    if (r.oid >= 0 && r.oid != next) return GIS_E_BAD_VALUE;
    ++next;
  }
  const int first = shpCount_;
  for (Record& r : *records) {
    r.oid = RecordCount();
    const HRESULT hr = Write(r.oid, r);
    if (FAILED(hr)) return hr;
  }
  if (shp_) {
    HRESULT hr = WriteIndexEntries(first, shpCount_);
    if (FAILED(hr) || FAILED(hr = WriteShapeHeaders())) return hr;
  }
  if (dbf_) DBFUpdateHeader(dbf_);
  if (dbfHeld_ == dbfCounted_) dbfHeld_ = dbfCounted_ = RecordCount();
  return S_OK;
}

HRESULT ShapefileTable::Update(const Record& record) {
  if (!writable_) return E_ACCESSDENIED;
  if (!Live(record.oid)) return GIS_E_NOT_FOUND;
  HRESULT hr = Check(record);
  const int before = shpCount_;
  if (FAILED(hr) || FAILED(hr = Write(record.oid, record))) return hr;
  // The record's own entry, and any shapelib appended.
  if (shp_ && (FAILED(hr = WriteIndexEntries(std::min(record.oid, before), std::min(record.oid + 1, before))) ||
               FAILED(hr = WriteIndexEntries(before, shpCount_)) || FAILED(hr = WriteShapeHeaders())))
    return hr;
  // The record would otherwise wait in the attribute file's buffer until another record is touched,
  // out of sight of any other reader of the folder.
  if (dbf_) DBFUpdateHeader(dbf_);
  return S_OK;
}

HRESULT ShapefileTable::Delete(int32_t oid) {
  if (!writable_) return E_ACCESSDENIED;
  if (!Live(oid)) return GIS_E_NOT_FOUND;
  if (!dbf_ || !DBFMarkRecordDeleted(dbf_, oid, TRUE)) return GIS_E_IO;
  DBFUpdateHeader(dbf_);  // as for an update: out of the buffer, where other readers see it
  return S_OK;
}

}  // namespace kxgis::shp
