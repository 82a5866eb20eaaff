// Plain coordinates of a geometry, the form the drivers read and write: points, multipart lines.
#pragma once

#include <string>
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
  // No geometry, the buffers kept: a reader filling one shape after another allocates once.
  void Clear() {
    type = kGisGeometryNull;
    points.clear();
    partStarts.clear();
  }
  void Bounds(double* xMin, double* yMin, double* xMax, double* yMax) const;
};

// Reads any geometry through its public faces; a null geometry gives a null shape.
HRESULT ShapeFromGeometry(IGeometry* geometry, ShapeData* out);
// Makes a stand-in geometry (point or polyline) holding the shape, with the spatial reference.
HRESULT GeometryFromShape(const ShapeData& shape, ISpatialReference* reference, IGeometry** out);
// Exact intersection of two shapes (points and lines); tolerance widens the test.
bool ShapesIntersect(const ShapeData& a, const ShapeData& b, double tolerance);

// Brings points from one spatial reference into another as ICurve::Project brings a line's
// vertices. Both systems are read when it is set, so that a caller projecting shape after shape
// between the same two references reads them once; the references must not be redefined while
// it is kept.
class PointProjection {
 public:
  // The same system, or no reference on either side: nothing moves. A failure is what Project
  // answers (the systems cannot be compared or read); Apply then answers it too.
  HRESULT Set(ISpatialReference* from, ISpatialReference* to);
  // Whether it was last set for these two reference objects, with success or not.
  bool IsFor(ISpatialReference* from, ISpatialReference* to) const { return set_ && from_ == from && to_ == to; }
  bool MovesNothing() const { return !moves_; }
  // GIS_E_PROJECTION_FAILED, every point left as it was, when one cannot be transformed.
  HRESULT Apply(XY* points, size_t count) const;

 private:
  bool set_ = false;
  ISpatialReference* from_ = nullptr;  // compared only; held by the two below
  ISpatialReference* to_ = nullptr;
  ComPtr<ISpatialReference> heldFrom_, heldTo_;
  HRESULT failure_ = S_OK;
  bool moves_ = false;
  std::wstring fromWkt_, toWkt_;
  LONG fromSrsId_ = 0, toSrsId_ = 0;
};

}  // namespace kxgis
