// Arbitrary bytes as a GeoPackage geometry blob and as plain WKB: a decode ends in false or in a
// shape, and a shape decoded encodes again into a blob that decodes to the same coordinates.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/gis/sql/geometry_blob.h"

namespace {

bool Same(const kxgis::ShapeData& a, const kxgis::ShapeData& b) {
  return a.type == b.type && a.partStarts == b.partStarts && a.points.size() == b.points.size() &&
         (a.points.empty() || std::memcmp(a.points.data(), b.points.data(), a.points.size() * sizeof(kxgis::XY)) == 0);
}

void RoundTrip(const kxgis::ShapeData& shape) {
  const std::vector<uint8_t> blob = kxgis::gpkg::EncodeGeometry(shape, 4326);
  kxgis::ShapeData again;
  if (!kxgis::gpkg::DecodeGeometry(blob.data(), blob.size(), &again) || !Same(shape, again)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kxgis::ShapeData shape;
  if (kxgis::gpkg::DecodeGeometry(data, size, &shape)) RoundTrip(shape);
  if (kxgis::gpkg::DecodeWkb(data, size, &shape)) RoundTrip(shape);
  return 0;
}
