// Plain coordinates of a geometry, the form the drivers read and write: points, multipart lines.
#pragma once

#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/gis/geometry.h"

namespace kxgis {

struct XY {
  double x;
  double y;
};

struct ShapeData {
  int32_t type = kGisGeometryNull;  // GisGeometryType; null means no geometry
  std::vector<XY> points;
  std::vector<int32_t> partStarts;  // first vertex of each part (lines)

  bool Empty() const { return points.empty(); }
  void Bounds(double* xMin, double* yMin, double* xMax, double* yMax) const;
};

// Reads any geometry through its public faces; a null geometry gives a null shape.
HRESULT ShapeFromGeometry(IGeometry* geometry, ShapeData* out);
// Makes a stand-in geometry (point or polyline) holding the shape, with the spatial reference.
HRESULT GeometryFromShape(const ShapeData& shape, ISpatialReference* reference, IGeometry** out);
// Exact intersection of two shapes (points and lines); tolerance widens the test.
bool ShapesIntersect(const ShapeData& a, const ShapeData& b, double tolerance);

}  // namespace kxgis
