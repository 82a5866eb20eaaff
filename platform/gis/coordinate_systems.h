// Coordinate systems read by PROJ, behind plain types: the facts a spatial reference keeps, the
// geographic system a projected one is based on, and point transforms. Only platform/gis sees it.
#pragma once

#include <cstddef>
#include <string>

#include "platform/com/unknown.h"
#include "platform/gis/shape_data.h"

namespace kxgis {

struct CoordinateSystemFacts {
  LONG kind = 0;     // GisSpatialReferenceKind
  LONG srsId = 0;    // the registry code the text names, 0 when none
  std::wstring name;
  std::wstring spheroidName;
  double semiMajorAxis = 0;
  double inverseFlattening = 0;  // 0 for a sphere
  std::wstring wkt;  // the system written back as well-known text
};

// Reads a well-known text, or the registry code when the text is empty. False when PROJ cannot
// read either (no text and no code, an unknown code, a text that is no coordinate system).
bool ReadCoordinateSystem(const std::wstring& wkt, LONG srsId, CoordinateSystemFacts* out);

// The geographic system a projected one is based on. False when the text is not a readable
// projected system.
bool GeographicOf(const std::wstring& wkt, LONG srsId, CoordinateSystemFacts* out);

// Transforms points in place from one system into another (each given as for
// ReadCoordinateSystem); x is the easting or the longitude. On failure no point changes.
HRESULT TransformPoints(const std::wstring& fromWkt, LONG fromSrsId, const std::wstring& toWkt, LONG toSrsId,
                        XY* points, size_t count);

}  // namespace kxgis
