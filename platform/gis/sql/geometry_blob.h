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
// The same geometry as plain WKB, without the blob header (what a server database takes).
std::vector<uint8_t> EncodeWkb(const ShapeData& shape, bool singleLine = false);
bool DecodeWkb(const uint8_t* data, size_t size, ShapeData* out);

}  // namespace kxgis::gpkg
