// What the floors share: a stopwatch, the geometry encodings the drivers store (GeoPackage blobs,
// EWKB), shapelib's reading of lines, and the extraction's vertex records with their sort.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "benchmarks/mainjob/shapelib_hooks.h"
#include "benchmarks/support/lattice.h"

namespace kxbench {

class Stopwatch {
 public:
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// A floor that read fewer rows than the lattice has measured nothing.
inline void ExpectRows(size_t read, int64_t lattice, const char* what) {
  if (read != static_cast<size_t>(lattice))
    throw std::runtime_error(std::string("the floor read ") + std::to_string(read) + " " + what + ", not " +
                             std::to_string(lattice));
}

class Bytes {
 public:
  template <class T>
  Bytes& Put(T value) {
    const size_t at = data_.size();
    data_.resize(at + sizeof(T));
    std::memcpy(data_.data() + at, &value, sizeof(T));
    return *this;
  }
  Bytes& Clear() {
    data_.clear();
    return *this;
  }
  const uint8_t* data() const { return data_.data(); }
  size_t size() const { return data_.size(); }

 private:
  std::vector<uint8_t> data_;
};

// The GeoPackage header with its XY envelope, then WKB: a MultiLineString of one part for a line.
inline void GpkgHeader(Bytes& b, int32_t srsId, double xmin, double xmax, double ymin, double ymax) {
  b.Clear().Put('G').Put('P').Put(uint8_t{0}).Put(uint8_t{0x03}).Put(srsId);
  b.Put(xmin).Put(xmax).Put(ymin).Put(ymax);
}
inline void GpkgLine(Bytes& b, const Segment& s, int32_t srsId) {
  GpkgHeader(b, srsId, std::min(s.x0, s.x1), std::max(s.x0, s.x1), std::min(s.y0, s.y1), std::max(s.y0, s.y1));
  b.Put(uint8_t{1}).Put(uint32_t{5}).Put(uint32_t{1}).Put(uint8_t{1}).Put(uint32_t{2}).Put(uint32_t{2});
  b.Put(s.x0).Put(s.y0).Put(s.x1).Put(s.y1);
}
inline void GpkgPoint(Bytes& b, double x, double y, int32_t srsId) {
  GpkgHeader(b, srsId, x, x, y, y);
  b.Put(uint8_t{1}).Put(uint32_t{1}).Put(x).Put(y);
}

// Little-endian EWKB with its SRID, as the server's geometry type takes it in binary COPY.
constexpr uint32_t kEwkbSrid = 0x20000000;
inline void EwkbLine(Bytes& b, const Segment& s, int32_t srid) {
  b.Put(uint8_t{1}).Put(uint32_t{5} | kEwkbSrid).Put(srid).Put(uint32_t{1});
  b.Put(uint8_t{1}).Put(uint32_t{2}).Put(uint32_t{2}).Put(s.x0).Put(s.y0).Put(s.x1).Put(s.y1);
}
inline void EwkbPoint(Bytes& b, double x, double y, int32_t srid) {
  b.Put(uint8_t{1}).Put(uint32_t{1} | kEwkbSrid).Put(srid).Put(x).Put(y);
}

// The first and last point of a WKB or EWKB MultiLineString or LineString, little-endian.
inline bool WkbLineEnds(const uint8_t* p, size_t n, Segment* s) {
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, p + at, 4);
    return v;
  };
  if (n < 9 || p[0] != 1) return false;
  size_t at = 5 + ((u32(1) & kEwkbSrid) ? 4 : 0);
  if ((u32(1) & 0xFF) == 5) at += 4 + 5 + ((u32(at + 5) & kEwkbSrid) ? 4 : 0);
  if (at + 4 > n) return false;
  const uint32_t count = u32(at);
  at += 4;
  if (count < 2 || at + 16 * size_t{count} > n) return false;
  std::memcpy(&s->x0, p + at, 8);
  std::memcpy(&s->y0, p + at + 8, 8);
  std::memcpy(&s->x1, p + at + 16 * (count - 1), 8);
  std::memcpy(&s->y1, p + at + 16 * (count - 1) + 8, 8);
  return true;
}
inline bool GpkgLineEnds(const uint8_t* p, size_t n, Segment* s) {
  if (n < 8 || p[0] != 'G' || p[1] != 'P') return false;
  static constexpr size_t kEnvelope[] = {0, 32, 48, 48, 64};
  const size_t envelope = (p[3] >> 1) & 7;
  const size_t header = 8 + (envelope < 5 ? kEnvelope[envelope] : 0);
  return header < n && WkbLineEnds(p + header, n - header, s);
}

// Every line of a shapefile, with its first field's integer where `withFields` (else 0), read
// with shapelib over buffered stdio.
template <class F>
void ReadShapefileLines(const std::string& shp, bool withFields, F&& line) {
  SHPHandle in = SHPOpenLL(shp.c_str(), "rb", BufferedShapelibHooks());
  DBFHandle fields = withFields ? DBFOpenLL(shp.c_str(), "rb", BufferedShapelibHooks()) : nullptr;
  if (!in || (withFields && !fields)) throw std::runtime_error("shapelib cannot open " + shp);
  int count = 0;
  SHPGetInfo(in, &count, nullptr, nullptr, nullptr);
  for (int row = 0; row < count; ++row) {
    SHPObject* object = SHPReadObject(in, row);
    if (object && object->nVertices >= 2) {
      const int last = object->nVertices - 1;
      line(row, Segment{object->padfX[0], object->padfY[0], object->padfX[last], object->padfY[last]},
           fields ? DBFReadIntegerAttribute(fields, row, 0) : 0);
    }
    SHPDestroyObject(object);
  }
  SHPClose(in);
  if (fields) DBFClose(fields);
}

// What extraction hands on: both ends of every line, sorted by place.
struct VertexRecord {
  double x, y;
  int64_t line;
  int32_t end;
};
class VertexRecords {
 public:
  void Add(int64_t line, const Segment& s) {
    records_.push_back({s.x0, s.y0, line, 0});
    records_.push_back({s.x1, s.y1, line, 1});
  }
  void Sort() {
    std::sort(records_.begin(), records_.end(),
              [](const VertexRecord& a, const VertexRecord& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
  }
  size_t size() const { return records_.size(); }

 private:
  std::vector<VertexRecord> records_;
};

}  // namespace kxbench
