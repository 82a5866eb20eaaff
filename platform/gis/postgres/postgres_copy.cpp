// Binary COPY rows of server classes.
#include "platform/gis/postgres/postgres_copy.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/com/bstr.h"
#include "platform/gis/sql/geometry_blob.h"

namespace kxgis::pg {

namespace {
// Day numbers count from 1899-12-30; the server's timestamps in microseconds from 2000-01-01.
constexpr double kUnixDay = 25569;
constexpr double kServerEpochSeconds = 946684800;
// Outside this (about 1200 to 5100) the server's own conversion answers, as it always has.
constexpr double kTimestampSeconds = 1e11;
}  // namespace

CopyKind CopyKindOf(Oid type, std::string_view typeName) {
  switch (type) {
    case 21: return CopyKind::kInt2;
    case 23: return CopyKind::kInt4;
    case 20: return CopyKind::kInt8;
    case 700: return CopyKind::kFloat4;
    case 701: return CopyKind::kFloat8;
    case 25: case 1042: case 1043: return CopyKind::kText;
    case 17: return CopyKind::kBytea;
    case 1114: case 1184: return CopyKind::kTimestamp;
    default: return typeName == "geometry" ? CopyKind::kGeometry : CopyKind::kNone;
  }
}

CopyRows::CopyRows() {
  static constexpr char kSignature[] = "PGCOPY\n\377\r\n";
  data_.assign(kSignature, sizeof kSignature);  // with its closing zero byte
  Big<int32_t>(0);                              // flags
  Big<int32_t>(0);                              // no header extension
}

template <class T>
void CopyRows::Big(T value) {
  using U = std::make_unsigned_t<T>;
  U v = static_cast<U>(value);
  char bytes[sizeof(T)];
  for (size_t i = sizeof(T); i-- > 0; v >>= 8) bytes[i] = static_cast<char>(v & 0xff);
  data_.append(bytes, sizeof(T));
}

void CopyRows::Bytes(const void* data, size_t size) {
  Big<int32_t>(static_cast<int32_t>(size));
  data_.append(static_cast<const char*>(data), size);
}

void CopyRows::BeginRow(int columns) { Big<int16_t>(static_cast<int16_t>(columns)); }

void CopyRows::Null() { Big<int32_t>(-1); }

std::string_view CopyRows::Finish() {
  Big<int16_t>(-1);
  return data_;
}

bool CopyRows::PutInt(CopyKind kind, int64_t v) {
  switch (kind) {
    case CopyKind::kInt2:
      if (v < INT16_MIN || v > INT16_MAX) return false;
      Big<int32_t>(2);
      Big<int16_t>(static_cast<int16_t>(v));
      return true;
    case CopyKind::kInt4:
      if (v < INT32_MIN || v > INT32_MAX) return false;
      Big<int32_t>(4);
      Big<int32_t>(static_cast<int32_t>(v));
      return true;
    case CopyKind::kInt8:
      Big<int32_t>(8);
      Big<int64_t>(v);
      return true;
    case CopyKind::kText: {
      const std::string text = std::to_string(v);
      Bytes(text.data(), text.size());
      return true;
    }
    case CopyKind::kFloat4:
    case CopyKind::kFloat8:
    case CopyKind::kTimestamp: return PutDouble(kind, static_cast<double>(v));
    default: return false;
  }
}

// As the server reads the value's text ("%.17g") into the column.
bool CopyRows::PutDouble(CopyKind kind, double v) {
  switch (kind) {
    case CopyKind::kFloat8:
      Big<int32_t>(8);
      Big<uint64_t>(std::bit_cast<uint64_t>(v));
      return true;
    case CopyKind::kFloat4: {
      if (std::isnan(v)) return false;
      char text[40];
      std::snprintf(text, sizeof text, "%.17g", v);
      const float f = std::strtof(text, nullptr);
      // The server refuses what the narrow type cannot hold; it says so itself.
      if (std::isfinite(v) && (std::isinf(f) || (f == 0 && v != 0))) return false;
      Big<int32_t>(4);
      Big<uint32_t>(std::bit_cast<uint32_t>(f));
      return true;
    }
    case CopyKind::kTimestamp: {
      // The server's to_timestamp((day - 25569) * 86400), step by step; it rounds to the column's
      // precision as it takes the value.
      const double seconds = (v - kUnixDay) * 86400;
      if (!(std::fabs(seconds) < kTimestampSeconds)) return false;
      Big<int32_t>(8);
      Big<int64_t>(static_cast<int64_t>(std::rint((seconds - kServerEpochSeconds) * 1e6)));
      return true;
    }
    case CopyKind::kInt2:
    case CopyKind::kInt4:
    case CopyKind::kInt8: {
      // "3" reads into an integer column; "3.5" or "1e+20" does not.
      if (v != std::trunc(v) || std::fabs(v) >= 1e15) return false;
      return PutInt(kind, static_cast<int64_t>(v));
    }
    case CopyKind::kText: {
      char text[40];
      std::snprintf(text, sizeof text, "%.17g", v);
      Bytes(text, std::strlen(text));
      return true;
    }
    default: return false;
  }
}

bool CopyRows::Put(CopyKind kind, const Value& value) {
  if (std::holds_alternative<std::monostate>(value)) return Null(), true;
  if (auto* n = std::get_if<int64_t>(&value)) return PutInt(kind, *n);
  if (auto* d = std::get_if<double>(&value)) return PutDouble(kind, *d);
  if (auto* t = std::get_if<std::wstring>(&value)) {
    if (kind != CopyKind::kText) return false;
    const std::string text = WideToUtf8(*t);
    // A bound text ends at its first zero byte; the copy would refuse it instead.
    if (text.find('\0') != std::string::npos) return false;
    Bytes(text.data(), text.size());
    return true;
  }
  const auto& bytes = std::get<std::vector<uint8_t>>(value);
  if (kind != CopyKind::kBytea) return false;
  Bytes(bytes.data(), bytes.size());
  return true;
}

// Extended WKB: the type word flags an srid, which follows it.
void CopyRows::PutShape(const FieldDef& field, const ShapeData& shape, int32_t srid) {
  if (shape.type == kGisGeometryNull) return Null();
  gpkg::EncodeWkbInto(shape, field.geometryType, field.singlePart, srid, &wkb_);
  Bytes(wkb_.data(), wkb_.size());
}

}  // namespace kxgis::pg
