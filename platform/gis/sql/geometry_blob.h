// GeoPackage geometry blobs: the "GP" header with an XY envelope, then little-endian WKB.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gis/shape_data.h"

namespace kxgis::gpkg {

// Points as WKB Point, lines as MultiLineString (one LineString per part), or as a LineString
// for a column that holds single lines.
std::vector<uint8_t> EncodeGeometry(const ShapeData& shape, int32_t srsId, bool singleLine = false);
// The same into a buffer the caller keeps (its old bytes replaced), the shape read as of the given type.
void EncodeGeometryInto(const ShapeData& shape, int32_t type, int32_t srsId, bool singleLine,
                        std::vector<uint8_t>* blob);
// Accepts Point, LineString and MultiLineString in either byte order; false for anything else.
bool DecodeGeometry(const uint8_t* data, size_t size, ShapeData* out);
// The same geometry as plain WKB, without the blob header (what a server database takes), into a
// buffer the caller keeps; with an srid other than 0, as extended WKB carrying it.
void EncodeWkbInto(const ShapeData& shape, int32_t type, bool singleLine, int32_t srid, std::vector<uint8_t>* wkb);
bool DecodeWkb(const uint8_t* data, size_t size, ShapeData* out);

}  // namespace kxgis::gpkg
