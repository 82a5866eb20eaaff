// Encoding and decoding of GeoPackage geometry blobs.
#include "platform/gis/sql/geometry_blob.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace kxgis::gpkg {
namespace {

// A cursor over bytes it does not own, which must outlive it. at_ never passes n_, so n_ - at_
// cannot wrap; comparing against that remainder also avoids the overflow that at_ + k could have.
// A failed read does not move the cursor.
class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool Skip(size_t k) {
    if (k > n_ - at_) return false;
    at_ += k;
    return true;
  }
  template <class T>
  bool Get(T* v, bool swap = false) {
    if (sizeof(T) > n_ - at_) return false;
    // Values are copied through a byte array because they can lie at unaligned offsets: after a
    // 40-byte header, a point's x starts at 45. Swapping the bytes here also means no double is
    // ever formed from bytes in the wrong order.
    uint8_t b[sizeof(T)];
    std::memcpy(b, p_ + at_, sizeof(T));
    if (swap)
      for (size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(b[i], b[sizeof(T) - 1 - i]);
    std::memcpy(v, b, sizeof(T));
    at_ += sizeof(T);
    return true;
  }
  size_t Left() const { return n_ - at_; }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t at_ = 0;
};

bool ReadLineString(Reader& r, bool swap, ShapeData* out) {
  uint32_t count = 0;
  // A point takes 16 bytes, so 100 bytes left allow a count of 6 at most. Checking before the
  // reserve keeps a corrupt count from asking for a huge allocation.
  if (!r.Get(&count, swap) || count > r.Left() / 16) return false;
  // A part is recorded by the index of its first point, so this comes before the points are added:
  // parts of 3 and 2 points give starts 0 and 3.
  out->partStarts.push_back(static_cast<int32_t>(out->points.size()));
  out->points.reserve(out->points.size() + count);
  for (uint32_t i = 0; i < count; ++i) {
    XY p{};
    if (!r.Get(&p.x, swap) || !r.Get(&p.y, swap)) return false;
    out->points.push_back(p);
  }
  return true;
}

// Reads the byte order first, since the type word after it depends on it: 0 is big-endian and
// needs swapping, 1 is little-endian. When it returns false, out may already hold part of the
// geometry.
bool ReadWkb(Reader& r, ShapeData* out, int depth) {
  uint8_t order = 0;
  uint32_t type = 0;
  if (!r.Get(&order) || order > 1) return false;
  const bool swap = order == 0;
  if (!r.Get(&type, swap)) return false;
  switch (type) {
    case 1: {
      XY p{};
      if (!r.Get(&p.x, swap) || !r.Get(&p.y, swap)) return false;
      out->type = kGisGeometryPoint;
      // A NaN x marks an empty point, as WriteWkb writes it: the type is set, but no point and no
      // part are added.
      if (!std::isnan(p.x)) {
        out->points.push_back(p);
        out->partStarts.push_back(0);
      }
      return true;
    }
    case 2:
      out->type = kGisGeometryPolyline;
      return ReadLineString(r, swap, out);
    case 5: {
      if (depth > 0) return false;
      uint32_t parts = 0;
      // A part takes at least 9 bytes: 1 for the byte order, 4 for the type and 4 for the count.
      if (!r.Get(&parts, swap) || parts > r.Left() / 9) return false;
      out->type = kGisGeometryPolyline;
      out->partStarts.reserve(parts);
      for (uint32_t i = 0; i < parts; ++i) {
        uint8_t partOrder = 0;
        uint32_t partType = 0;
        // Each part states its own byte order, which may differ from that of the outer geometry.
        if (!r.Get(&partOrder) || partOrder > 1) return false;
        const bool partSwap = partOrder == 0;
        if (!r.Get(&partType, partSwap) || partType != 2 || !ReadLineString(r, partSwap, out)) return false;
      }
      return true;
    }
    default:
      // A type word with the srid flag that WriteWkb can set also ends here, so extended WKB is
      // refused.
      return false;
  }
}

}  // namespace

std::vector<uint8_t> EncodeGeometry(const ShapeData& shape, int32_t srsId, bool singleLine) {
  std::vector<uint8_t> out;
  EncodeGeometryInto(shape, shape.type, srsId, singleLine, &out);
  return out;
}

namespace {

// WkbSize and WriteWkb both decide through this, which keeps the size and the bytes in step. A
// shape of several parts becomes a MultiLineString even when single lines are asked for.
bool IsSingleLine(const ShapeData& shape, int32_t type, bool singleLine) {
  return type != kGisGeometryPoint && singleLine && shape.partStarts.size() <= 1;
}

// The bytes of the shape as WKB read as of the given type, with an srid after the type word when
// one is given (the server's extended form).
size_t WkbSize(const ShapeData& shape, int32_t type, bool singleLine, bool withSrid) {
  const size_t srid = withSrid ? 4 : 0;
  if (type == kGisGeometryPoint) return 21 + srid;
  if (IsSingleLine(shape, type, singleLine)) return 9 + srid + 16 * shape.points.size();
  // Two parts of 3 and 2 points without an srid: 9 for the outer head, 2 * 9 for the part heads
  // and 5 * 16 for the points make 107 bytes.
  size_t body = 9 + srid + 9 * shape.partStarts.size();
  for (size_t p = 0; p < shape.partStarts.size(); ++p)
    body += 16 * ((p + 1 < shape.partStarts.size() ? shape.partStarts[p + 1] : shape.points.size()) -
                  shape.partStarts[p]);
  return body;
}

// Writes without bounds checks: the buffer must hold what WkbSize returns for the same arguments,
// with withSrid equal to srid != 0.
void WriteWkb(const ShapeData& shape, int32_t type, bool singleLine, int32_t srid, uint8_t* at) {
  auto put = [&at](auto value) {
    std::memcpy(at, &value, sizeof value);  // the machine is little-endian, as the blob
    at += sizeof value;
  };
  auto putPoints = [&](size_t begin, size_t end) {
    // An empty last part begins at points.size(), where points[begin] would be out of range, so
    // the copy is skipped.
    if (end > begin) std::memcpy(at, &shape.points[begin], 16 * (end - begin));
    at += 16 * (end - begin);
  };
  // Points are copied as a block, which works only while XY is two doubles without padding.
  static_assert(sizeof(XY) == 16);
  constexpr uint32_t kHasSrid = 0x20000000;
  auto putType = [&](uint32_t code) {
    put(srid != 0 ? code | kHasSrid : code);
    if (srid != 0) put(srid);
  };
  put(uint8_t(1));
  if (type == kGisGeometryPoint) {
    putType(1);
    const bool empty = shape.points.empty();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    put(empty ? nan : shape.points[0].x);
    put(empty ? nan : shape.points[0].y);
    return;
  }
  if (IsSingleLine(shape, type, singleLine)) {
    putType(2);
    put(static_cast<uint32_t>(shape.points.size()));
    putPoints(0, shape.points.size());
    return;
  }
  putType(5);
  put(static_cast<uint32_t>(shape.partStarts.size()));
  for (size_t p = 0; p < shape.partStarts.size(); ++p) {
    const size_t begin = shape.partStarts[p];
    const size_t end = p + 1 < shape.partStarts.size() ? shape.partStarts[p + 1] : shape.points.size();
    put(uint8_t(1));
    // Only the outer type word carries the srid; the parts have plain types, and WkbSize counts
    // the 4 bytes once.
    put(uint32_t(2));
    put(static_cast<uint32_t>(end - begin));
    putPoints(begin, end);
  }
}

}  // namespace

void EncodeGeometryInto(const ShapeData& shape, int32_t type, int32_t srsId, bool singleLine,
                        std::vector<uint8_t>* blob) {
  const bool empty = shape.points.empty();
  // 8 bytes of fixed header, then four doubles of envelope unless the shape is empty.
  const size_t header = 8 + (empty ? 0 : 32);
  // Sized once and written in place: the buffer is kept from row to row.
  blob->resize(header + WkbSize(shape, type, singleLine, false));
  uint8_t* at = blob->data();
  auto put = [&at](auto value) {
    std::memcpy(at, &value, sizeof value);
    at += sizeof value;
  };
  put(uint8_t('G'));
  put(uint8_t('P'));
  put(uint8_t(0));
  // Flags: little-endian (bit 0), an XY envelope (indicator 1) unless empty (bit 4).
  put(static_cast<uint8_t>(empty ? 0x11 : 0x03));
  put(srsId);
  if (!empty) {
    double a, b, c, d;
    shape.Bounds(&a, &b, &c, &d);
    put(a);
    // The envelope's order is min x, max x, min y, max y, so the values from Bounds are written as
    // a, c, b, d.
    put(c);
    put(b);
    put(d);
  }
  WriteWkb(shape, type, singleLine, 0, at);
}

bool DecodeGeometry(const uint8_t* data, size_t size, ShapeData* out) {
  out->Clear();
  if (size < 8 || data[0] != 'G' || data[1] != 'P') return false;
  const uint8_t flags = data[3];
  static constexpr size_t kEnvelopeBytes[8] = {0, 32, 48, 48, 64, 0, 0, 0};
  // Bits 1 to 3 of the flags select the envelope: 0x03 gives indicator 1, thus 32 bytes, and the
  // WKB starts at offset 40.
  const size_t envelope = kEnvelopeBytes[(flags >> 1) & 7];
  if ((flags & 0x20) != 0) return false;  // extended blobs are not ours to read
  Reader r(data, size);
  if (!r.Skip(8 + envelope)) return false;
  return ReadWkb(r, out, 0);
}

void EncodeWkbInto(const ShapeData& shape, int32_t type, bool singleLine, int32_t srid, std::vector<uint8_t>* wkb) {
  // srid 0 stands for none, here and in WriteWkb; the two must agree or the buffer would have the
  // wrong size.
  wkb->resize(WkbSize(shape, type, singleLine, srid != 0));
  WriteWkb(shape, type, singleLine, srid, wkb->data());
}

bool DecodeWkb(const uint8_t* data, size_t size, ShapeData* out) {
  out->Clear();
  Reader r(data, size);
  return ReadWkb(r, out, 0);
}

}  // namespace kxgis::gpkg
