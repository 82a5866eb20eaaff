// Point, envelope and polyline objects, and the conversions between them and plain shapes.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "platform/com/class_map.h"
#include "platform/com/com_ptr.h"
#include "platform/com/ref_counted.h"
#include "platform/gis/coordinate_systems.h"
#include "platform/gis/shape_data.h"

namespace kxgis {
namespace {

// NaN is the mark of emptiness here: an empty point or envelope stores it in its coordinates. It
// compares false with everything, itself included, so emptiness has to be tested with std::isnan
// and not with ==.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// What every geometry shares: its spatial reference.
template <class... Faces>
class GeometryBase : public RefCounted<IGeometry, Faces...> {
 public:
  HRESULT get_SpatialReference(ISpatialReference** out) override {
    if (!out) return E_POINTER;
    *out = reference_.CopyOut();
    return S_OK;
  }
  // The new reference replaces the old one without touching any coordinates. Polyline::Project is
  // the method that moves the vertices as well.
  HRESULT putref_SpatialReference(ISpatialReference* reference) override {
    reference_ = ComPtr<ISpatialReference>(reference);
    return S_OK;
  }

 protected:
  ComPtr<ISpatialReference> reference_;
};

class Point final : public GeometryBase<IPointShape, IPointOperator> {
 public:
  Point(double x, double y) : x_(x), y_(y) {}
  HRESULT get_GeometryType(LONG* out) override { return out ? (*out = kGisGeometryPoint, S_OK) : E_POINTER; }
  HRESULT get_IsEmpty(VARIANT_BOOL* out) override {
    if (!out) return E_POINTER;
    *out = std::isnan(x_) || std::isnan(y_) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT QueryEnvelope(IEnvelope* into) override {
    if (!into) return E_POINTER;
    // An empty point hands on four NaNs, which Envelope::PutCoords turns into an empty envelope.
    // Any other point gives a box of zero width and height.
    return std::isnan(x_) ? into->PutCoords(kNaN, kNaN, kNaN, kNaN) : into->PutCoords(x_, y_, x_, y_);
  }
  HRESULT SetEmpty() override {
    x_ = y_ = kNaN;
    return S_OK;
  }
  HRESULT QueryCoords(double* x, double* y) override {
    if (!x || !y) return E_POINTER;
    *x = x_;
    *y = y_;
    return S_OK;
  }
  HRESULT PutCoords(double x, double y) override {
    x_ = x;
    y_ = y;
    return S_OK;
  }
  HRESULT get_X(double* out) override { return out ? (*out = x_, S_OK) : E_POINTER; }
  HRESULT get_Y(double* out) override { return out ? (*out = y_, S_OK) : E_POINTER; }
  HRESULT Intersect(IGeometry* other, LONG dimension, IGeometry** result) override;

 private:
  double x_, y_;
};

class Envelope final : public GeometryBase<IEnvelope> {
 public:
  HRESULT get_GeometryType(LONG* out) override { return out ? (*out = kGisGeometryEnvelope, S_OK) : E_POINTER; }
  HRESULT get_IsEmpty(VARIANT_BOOL* out) override {
    if (!out) return E_POINTER;
    *out = IsEmpty() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT QueryEnvelope(IEnvelope* into) override {
    if (!into) return E_POINTER;
    return into->PutCoords(xMin_, yMin_, xMax_, yMax_);
  }
  HRESULT SetEmpty() override {
    xMin_ = yMin_ = xMax_ = yMax_ = kNaN;
    return S_OK;
  }
  HRESULT QueryCoords(double* xMin, double* yMin, double* xMax, double* yMax) override {
    if (!xMin || !yMin || !xMax || !yMax) return E_POINTER;
    *xMin = xMin_;
    *yMin = yMin_;
    *xMax = xMax_;
    *yMax = yMax_;
    return S_OK;
  }
  HRESULT PutCoords(double xMin, double yMin, double xMax, double yMax) override {
    // One NaN among the four empties the whole envelope, so the fields are either all NaN or all
    // numbers. IsEmpty relies on this when it looks at xMin_ alone.
    if (std::isnan(xMin) || std::isnan(yMin) || std::isnan(xMax) || std::isnan(yMax)) return SetEmpty();
    // Corners may come in any order. PutCoords(10, 0, 2, 5) stores x from 2 to 10 and y from 0 to
    // 5, so Union and Intersects can count on min <= max.
    xMin_ = std::min(xMin, xMax);
    xMax_ = std::max(xMin, xMax);
    yMin_ = std::min(yMin, yMax);
    yMax_ = std::max(yMin, yMax);
    return S_OK;
  }
  HRESULT Union(IEnvelope* other) override {
    if (!other) return E_POINTER;
    double a, b, c, d;
    const HRESULT hr = other->QueryCoords(&a, &b, &c, &d);
    if (FAILED(hr)) return hr;
    if (std::isnan(a)) return S_OK;
    // An empty envelope takes over the other's box. Without this step std::min would keep the
    // stored NaN as its first argument, and PutCoords would leave the result empty.
    if (IsEmpty()) return PutCoords(a, b, c, d);
    return PutCoords(std::min(xMin_, a), std::min(yMin_, b), std::max(xMax_, c), std::max(yMax_, d));
  }
  HRESULT Intersects(IEnvelope* other, VARIANT_BOOL* out) override {
    if (!other || !out) return E_POINTER;
    double a, b, c, d;
    const HRESULT hr = other->QueryCoords(&a, &b, &c, &d);
    if (FAILED(hr)) return hr;
    // The comparisons are inclusive, so boxes that merely share an edge or a corner count as
    // intersecting. An empty box on either side gives no hit.
    const bool hit = !IsEmpty() && !std::isnan(a) && a <= xMax_ && c >= xMin_ && b <= yMax_ && d >= yMin_;
    *out = hit ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

 private:
  bool IsEmpty() const { return std::isnan(xMin_); }
  double xMin_ = kNaN, yMin_ = kNaN, xMax_ = kNaN, yMax_ = kNaN;
};

// Compass direction from a to b in degrees: 0 along +y, growing clockwise. The x difference goes
// first into atan2 for that reason. A step of (1, 0) gives 90, and (-1, 0) gives -90 and then 270.
// Equal points would give 0, the same as due north, so QueryVertexInfo calls this only for
// segments longer than zero.
double Azimuth(const XY& a, const XY& b) {
  double degrees = std::atan2(b.x - a.x, b.y - a.y) * 180.0 / M_PI;
  if (degrees < 0) degrees += 360.0;
  // Adding 360 to a tiny negative angle can round to exactly 360, so this second step keeps the
  // result below 360.
  if (degrees >= 360.0) degrees -= 360.0;
  return degrees;
}

double Distance(const XY& a, const XY& b) { return std::hypot(b.x - a.x, b.y - a.y); }

class Polyline final : public GeometryBase<ILineParts, ILineVertices, ILineEdit, ICurve, ILineVertexInfo> {
 public:
  HRESULT get_GeometryType(LONG* out) override { return out ? (*out = kGisGeometryPolyline, S_OK) : E_POINTER; }
  HRESULT get_IsEmpty(VARIANT_BOOL* out) override {
    if (!out) return E_POINTER;
    *out = shape_.points.empty() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT QueryEnvelope(IEnvelope* into) override {
    if (!into) return E_POINTER;
    if (shape_.points.empty()) return into->PutCoords(kNaN, kNaN, kNaN, kNaN);
    double a, b, c, d;
    shape_.Bounds(&a, &b, &c, &d);
    return into->PutCoords(a, b, c, d);
  }
  HRESULT SetEmpty() override {
    shape_.points.clear();
    shape_.partStarts.clear();
    return S_OK;
  }
  HRESULT get_PartCount(LONG* out) override {
    return out ? (*out = static_cast<LONG>(shape_.partStarts.size()), S_OK) : E_POINTER;
  }
  HRESULT get_PartStart(LONG part, LONG* out) override {
    if (!out) return E_POINTER;
    if (part < 0 || part >= static_cast<LONG>(shape_.partStarts.size())) return E_INVALIDARG;
    *out = shape_.partStarts[part];
    return S_OK;
  }
  HRESULT get_PointCount(LONG* out) override {
    return out ? (*out = static_cast<LONG>(shape_.points.size()), S_OK) : E_POINTER;
  }
  HRESULT QueryPoint(LONG index, IPointShape* into) override {
    if (!into) return E_POINTER;
    if (index < 0 || index >= static_cast<LONG>(shape_.points.size())) return E_INVALIDARG;
    return into->PutCoords(shape_.points[index].x, shape_.points[index].y);
  }
  HRESULT QueryCoords(LONG index, double* x, double* y) override {
    if (!x || !y) return E_POINTER;
    if (index < 0 || index >= static_cast<LONG>(shape_.points.size())) return E_INVALIDARG;
    *x = shape_.points[index].x;
    *y = shape_.points[index].y;
    return S_OK;
  }
  // Only sets a flag; the part comes into being with the next AddVertex. Calling this twice in a
  // row, or after the last vertex, therefore creates no empty part.
  HRESULT StartPart() override {
    pendingPart_ = true;
    return S_OK;
  }
  HRESULT AddVertex(double x, double y) override {
    // The first vertex opens a part even if StartPart was not called, so no vertex lies outside a
    // part. Two vertices, StartPart and a third vertex give partStarts {0, 2}.
    if (pendingPart_ || shape_.partStarts.empty()) {
      shape_.partStarts.push_back(static_cast<int32_t>(shape_.points.size()));
      pendingPart_ = false;
    }
    shape_.points.push_back({x, y});
    return S_OK;
  }
  HRESULT get_Length(double* out) override {
    if (!out) return E_POINTER;
    *out = Length();
    return S_OK;
  }
  HRESULT Project(ISpatialReference* target) override;
  HRESULT IsPointOnLine(double x, double y, double tolerance, VARIANT_BOOL* on, double* position) override;
  HRESULT QueryVertexInfo(LONG capacity, LineVertexInfo* entries) override;

  // Gives direct access to the stored arrays for the shape conversions below. Whoever writes
  // through it must keep partStarts ascending and within the point array, because the loops over
  // parts index with it unchecked.
  ShapeData& Shape() { return shape_; }

 private:
  // One past the last vertex of a part: the next part's start, or the point count for the last
  // part. With 5 points and partStarts {0, 3}, part 0 covers vertices 0 to 2 and part 1 covers 3
  // and 4.
  size_t PartEnd(size_t part) const {
    return part + 1 < shape_.partStarts.size() ? shape_.partStarts[part + 1] : shape_.points.size();
  }
  // Each part is summed from its second vertex on, so the gap between the end of one part and the
  // start of the next adds nothing.
  double Length() const {
    double total = 0;
    for (size_t p = 0; p < shape_.partStarts.size(); ++p)
      for (size_t i = shape_.partStarts[p] + 1; i < PartEnd(p); ++i) total += Distance(shape_.points[i - 1], shape_.points[i]);
    return total;
  }

  // All parts share one flat point array, and partStarts holds the index of each part's first
  // vertex.
  ShapeData shape_{kGisGeometryPolyline, {}, {}};
  bool pendingPart_ = false;
};

// The text and code by which the coordinate systems are read.
HRESULT SystemOf(ISpatialReference* reference, std::wstring* wkt, LONG* srsId) {
  BSTR text = nullptr;
  HRESULT hr = reference->get_Definition(&text);
  if (FAILED(hr) || FAILED(hr = reference->get_SrsId(srsId))) {
    // The definition may already have been fetched when get_SrsId fails, so the string is freed
    // here too. SysFreeString accepts null.
    SysFreeString(text);
    return hr;
  }
  *wkt = std::wstring(BstrView(text));
  SysFreeString(text);
  return S_OK;
}

HRESULT Polyline::Project(ISpatialReference* target) {
  PointProjection projection;
  HRESULT hr = projection.Set(reference_.Get(), target);
  // When there is nothing to move, the method returns with both the vertices and the stored
  // reference unchanged.
  if (FAILED(hr) || projection.MovesNothing()) return hr;
  if (FAILED(hr = projection.Apply(shape_.points.data(), shape_.points.size()))) return hr;
  // The reference is switched only after the transformation has succeeded, so a failed call does
  // not label the line with the target system.
  reference_ = ComPtr<ISpatialReference>(target);
  return S_OK;
}

// Finds the closest place on the line by projecting the query point onto each segment, and
// compares that distance with the tolerance. position is optional and receives the share of the
// total length up to that place. For a line from (0, 0) to (10, 0) and the query (4, 1) with
// tolerance 1, t is 0.4, the distance 1 and the position 0.4.
HRESULT Polyline::IsPointOnLine(double x, double y, double tolerance, VARIANT_BOOL* on, double* position) {
  if (!on) return E_POINTER;
  *on = VARIANT_FALSE;
  if (position) *position = 0;
  const double total = Length();
  double best = std::numeric_limits<double>::infinity(), bestAlong = 0, along = 0;
  for (size_t p = 0; p < shape_.partStarts.size(); ++p) {
    for (size_t i = shape_.partStarts[p]; i < PartEnd(p); ++i) {
      const XY& a = shape_.points[i];
      // The last vertex of a part is paired with itself, a segment of zero length. That way a part
      // with a single vertex can still be hit.
      const XY& b = i + 1 < PartEnd(p) ? shape_.points[i + 1] : a;
      const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
      double t = len2 > 0 ? ((x - a.x) * dx + (y - a.y) * dy) / len2 : 0;
      // Clamping keeps the foot on the segment; beyond an end, the distance is measured to that
      // end vertex.
      t = std::clamp(t, 0.0, 1.0);
      const double d = std::hypot(a.x + t * dx - x, a.y + t * dy - y);
      // The strict comparison keeps the first of several equally near places, so where a line
      // crosses itself the smaller position wins.
      if (d < best) {
        best = d;
        bestAlong = along + t * std::sqrt(len2);
      }
      if (i + 1 < PartEnd(p)) along += std::sqrt(len2);
    }
  }
  // With no vertices best is still infinity, so a finite tolerance reports no hit.
  if (best <= tolerance) {
    *on = VARIANT_TRUE;
    if (position) *position = total > 0 ? bestAlong / total : 0;
  }
  return S_OK;
}

// Fills one entry per vertex, in vertex order across all parts. A first pass measures the
// segments, and a second adds up the distance and looks up directions. capacity counts entries,
// and if it is too small nothing is written.
HRESULT Polyline::QueryVertexInfo(LONG capacity, LineVertexInfo* entries) {
  if (!entries) return E_POINTER;
  const auto& pts = shape_.points;
  if (capacity < static_cast<LONG>(pts.size())) return GIS_E_BUFFER_TOO_SMALL;
  // Each segment's length and direction once; segment k runs from vertex k to k + 1 of a part.
  thread_local std::vector<double> lengths, azimuths;
  // The buffers stay with the thread between calls, so assign must reset every element; values
  // from an earlier line would otherwise remain at the last vertex of each part, which no segment
  // fills.
  lengths.assign(pts.size(), 0.0);
  azimuths.assign(pts.size(), kNaN);
  double total = 0;
  for (size_t p = 0; p < shape_.partStarts.size(); ++p)
    for (size_t k = shape_.partStarts[p]; k + 1 < PartEnd(p); ++k) {
      lengths[k] = Distance(pts[k], pts[k + 1]);
      // A segment of zero length has no direction and keeps its NaN, which the searches below
      // skip.
      if (lengths[k] > 0) azimuths[k] = Azimuth(pts[k], pts[k + 1]);
      total += lengths[k];
    }
  double along = 0;
  for (size_t p = 0; p < shape_.partStarts.size(); ++p) {
    const size_t begin = shape_.partStarts[p], end = PartEnd(p);
    // Direction leaving vertex i, skipping zero-length segments forward; NaN when there is none.
    auto forward = [&](size_t i) {
      for (size_t k = i; k + 1 < end; ++k)
        if (!std::isnan(azimuths[k])) return azimuths[k];
      return kNaN;
    };
    // Direction arriving at vertex i, found by walking back towards the start of the part. Segment
    // k - 1 is the one ending at vertex k, hence the shifted index.
    auto backward = [&](size_t i) {
      for (size_t k = i; k > begin; --k)
        if (!std::isnan(azimuths[k - 1])) return azimuths[k - 1];
      return kNaN;
    };
    for (size_t i = begin; i < end; ++i) {
      if (i > begin) along += lengths[i - 1];
      double out = forward(i), in = backward(i);
      // At the last vertex nothing leaves, so the arriving direction stands in; the next line does
      // the reverse for the first vertex. The order is harmless, since if one is NaN it simply
      // takes the other.
      if (std::isnan(out)) out = in;
      if (std::isnan(in)) in = out;
      LineVertexInfo& e = entries[i];
      e = LineVertexInfo{};
      e.x = pts[i].x;
      e.y = pts[i].y;
      e.partIndex = static_cast<int32_t>(p);
      // Position runs over the whole line, and gaps between parts do not count. Parts of length 3
      // and 4 with two vertices each give 0, 3/7, 3/7 and 1. The cap at 1 absorbs rounding in the
      // sum, and a line without length gets 0.
      e.position = total > 0 ? std::min(1.0, along / total) : 0;
      // Both directions are still NaN when the part has no segment longer than zero; the entry
      // then reports 0.
      e.inAzimuth = std::isnan(in) ? 0 : in;
      e.outAzimuth = std::isnan(out) ? 0 : out;
      // Numbering restarts at 0 in each part. The last vertex gets a number one higher than that
      // of the segment ending there.
      e.segmentId = static_cast<int32_t>(i - begin);
    }
  }
  return S_OK;
}

template <class T, class I>
HRESULT CreateFor(IUnknown* outer, REFIID riid, void** ppv, T* object) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) {
    delete object;
    return CLASS_E_NOAGGREGATION;
  }
  // The holder takes over the creation reference and drops it on return. The object then lives on
  // through the reference QueryInterface gave the caller, or is destroyed if the interface was
  // refused.
  auto hold = ComPtr<T>::Attach(object);
  return object->QueryInterface(riid, ppv);
}

// The initialiser runs for its side effect, registering the three classes when the module's static
// objects are set up. Objects created this way start out empty.
const bool registered = [] {
  classmap::AddClass(CLSID_GisPoint, [](IUnknown* outer, REFIID riid, void** ppv) {
    return CreateFor<Point, IPointShape>(outer, riid, ppv, new Point(kNaN, kNaN));
  });
  classmap::AddClass(CLSID_GisEnvelope, [](IUnknown* outer, REFIID riid, void** ppv) {
    return CreateFor<Envelope, IEnvelope>(outer, riid, ppv, new Envelope());
  });
  classmap::AddClass(CLSID_GisPolyline, [](IUnknown* outer, REFIID riid, void** ppv) {
    return CreateFor<Polyline, ILineEdit>(outer, riid, ppv, new Polyline());
  });
  return true;
}();

// Two segments meet if they properly cross or come within tol of each other. When they do not
// cross, the shortest distance between them always involves an end point, so testing the four end
// points is enough.
bool SegmentsIntersect(const XY& a, const XY& b, const XY& c, const XY& d, double tol) {
  auto pointSegment = [](const XY& p, const XY& s, const XY& e) {
    const double dx = e.x - s.x, dy = e.y - s.y, len2 = dx * dx + dy * dy;
    const double t = len2 > 0 ? std::clamp(((p.x - s.x) * dx + (p.y - s.y) * dy) / len2, 0.0, 1.0) : 0;
    return std::hypot(s.x + t * dx - p.x, s.y + t * dy - p.y);
  };
  auto cross = [](const XY& o, const XY& p, const XY& q) { return (p.x - o.x) * (q.y - o.y) - (p.y - o.y) * (q.x - o.x); };
  const double d1 = cross(c, d, a), d2 = cross(c, d, b), d3 = cross(a, b, c), d4 = cross(a, b, d);
  // Opposite signs mean that the ends of one segment lie on different sides of the other's line,
  // and this must hold both ways. For (0, 0)-(4, 4) and (0, 4)-(4, 0) the values are -16, 16, 16
  // and -16, a crossing. Touching or collinear segments yield a zero and are left to the distance
  // tests.
  if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) return true;
  return pointSegment(a, c, d) <= tol || pointSegment(b, c, d) <= tol || pointSegment(c, a, b) <= tol ||
         pointSegment(d, a, b) <= tol;
}

// Segments of a shape; a point is one degenerate segment.
std::vector<std::pair<XY, XY>> Segments(const ShapeData& s) {
  std::vector<std::pair<XY, XY>> out;
  if (s.type == kGisGeometryPoint || s.type == kGisGeometryMultipoint) {
    for (const XY& p : s.points) out.push_back({p, p});
    return out;
  }
  // An envelope must not come in here, as its two corners would be read as a diagonal.
  // ShapesIntersect replaces it with a closed ring first.
  for (size_t part = 0; part < s.partStarts.size(); ++part) {
    const size_t end = part + 1 < s.partStarts.size() ? s.partStarts[part + 1] : s.points.size();
    for (size_t i = s.partStarts[part]; i + 1 < end; ++i) out.push_back({s.points[i], s.points[i + 1]});
    // A part with one vertex yields no pair in the loop above, so it is added as a segment from
    // the vertex to itself.
    if (end - s.partStarts[part] == 1) out.push_back({s.points[s.partStarts[part]], s.points[s.partStarts[part]]});
  }
  return out;
}

// The XY tolerance of a geometry's spatial reference; 0 without one.
double ToleranceOf(IGeometry* geometry) {
  ComPtr<ISpatialReference> reference;
  double tolerance = 0;
  // A reference that does not offer the tolerance interface, or fails to answer, also counts as
  // tolerance 0.
  if (SUCCEEDED(geometry->get_SpatialReference(&reference)) && reference)
    if (auto t = QueryAs<ISpatialReferenceTolerance>(reference.Get()); !t || FAILED(t->get_XYTolerance(&tolerance)))
      tolerance = 0;
  return tolerance;
}

// A hit returns a new point with this point's own coordinates, not the nearest place on the other
// geometry. A miss is no error: it returns S_OK with an empty point.
HRESULT Point::Intersect(IGeometry* other, LONG dimension, IGeometry** result) {
  if (!other || !result) return E_POINTER;
  *result = nullptr;
  if (dimension != 1) return E_INVALIDARG;
  bool on = false;
  VARIANT_BOOL empty = VARIANT_TRUE;
  HRESULT hr = get_IsEmpty(&empty);
  // An empty point skips the look at other altogether, so the result is an empty point whatever
  // type other has.
  if (SUCCEEDED(hr) && !empty) {
    if (auto line = QueryAs<ICurve>(other)) {
      VARIANT_BOOL hit = VARIANT_FALSE;
      if (FAILED(hr = line->IsPointOnLine(x_, y_, ToleranceOf(other), &hit, nullptr))) return hr;
      on = hit != VARIANT_FALSE;
    } else if (auto point = QueryAs<IPointShape>(other)) {
      double x = 0, y = 0;
      if (FAILED(hr = point->QueryCoords(&x, &y))) return hr;
      // If the other point is empty its NaN carries into the distance, the comparison is false and
      // the result is a miss.
      on = std::hypot(x - x_, y - y_) <= ToleranceOf(other);
    } else {
      return E_NOTIMPL;
    }
  }
  ComPtr<IPointShape> made;
  if (FAILED(hr = MakeRefCounted<Point>(made.AddressOf(), on ? x_ : kNaN, on ? y_ : kNaN))) return hr;
  auto geometry = made.As<IGeometry>();
  geometry->putref_SpatialReference(reference_.Get());
  *result = geometry.Detach();
  return S_OK;
}

}  // namespace

// Without points the result is an inverted box from +infinity to -infinity, so callers check for
// emptiness first. The argument order matters: with the running value first, std::min and std::max
// ignore a NaN coordinate.
void ShapeData::Bounds(double* xMin, double* yMin, double* xMax, double* yMax) const {
  *xMin = *yMin = std::numeric_limits<double>::infinity();
  *xMax = *yMax = -std::numeric_limits<double>::infinity();
  for (const XY& p : points) {
    *xMin = std::min(*xMin, p.x);
    *yMin = std::min(*yMin, p.y);
    *xMax = std::max(*xMax, p.x);
    *yMax = std::max(*yMax, p.y);
  }
}

bool ShapesIntersect(const ShapeData& a, const ShapeData& b, double tolerance) {
  if (a.Empty() || b.Empty()) return false;
  if (a.type == kGisGeometryEnvelope || b.type == kGisGeometryEnvelope) {
    double a0, a1, a2, a3, b0, b1, b2, b3;
    a.Bounds(&a0, &a1, &a2, &a3);
    b.Bounds(&b0, &b1, &b2, &b3);
    // Quick rejection on bounding boxes, widened by the tolerance. For two envelopes this already
    // settles the answer.
    if (a0 > b2 + tolerance || b0 > a2 + tolerance || a1 > b3 + tolerance || b1 > a3 + tolerance) return false;
    const ShapeData& box = a.type == kGisGeometryEnvelope ? a : b;
    const ShapeData& other = a.type == kGisGeometryEnvelope ? b : a;
    if (other.type == kGisGeometryEnvelope) return true;
    double x0, y0, x1, y1;
    box.Bounds(&x0, &y0, &x1, &y1);
    for (const XY& p : other.points)
      if (p.x >= x0 - tolerance && p.x <= x1 + tolerance && p.y >= y0 - tolerance && p.y <= y1 + tolerance) return true;
    // No vertex lies in the box, but a segment may still pass through it, as (-5, 5)-(15, 5) does
    // with a box from 0 to 10. The outline is tested as a closed polyline; neither shape is an
    // envelope then, so the recursion goes one level deep.
    ShapeData ring{kGisGeometryPolyline, {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}, {0}};
    return ShapesIntersect(ring, other, tolerance);
  }
  for (const auto& s : Segments(a))
    for (const auto& t : Segments(b))
      if (SegmentsIntersect(s.first, s.second, t.first, t.second, tolerance)) return true;
  return false;
}

HRESULT NewPoint(double x, double y, IPointShape** out) { return MakeRefCounted<Point>(out, x, y); }
HRESULT NewEnvelope(IEnvelope** out) { return MakeRefCounted<Envelope>(out); }
HRESULT NewPolyline(ILineEdit** out) { return MakeRefCounted<Polyline>(out); }

// Prepares a conversion that Apply can run on many arrays without reading the definitions again.
// moves_ is set last, so it is true only when both systems are given, differ and could be read.
HRESULT PointProjection::Set(ISpatialReference* from, ISpatialReference* to) {
  *this = PointProjection{};
  set_ = true;
  from_ = from;
  to_ = to;
  heldFrom_ = ComPtr<ISpatialReference>(from);
  heldTo_ = ComPtr<ISpatialReference>(to);
  // With either system missing no conversion can be worked out; this counts as success and Apply
  // leaves the points as they are.
  if (!from || !to) return S_OK;
  VARIANT_BOOL same = VARIANT_FALSE;
  if (FAILED(failure_ = from->IsEqual(to, &same)) || same) return failure_;
  if (FAILED(failure_ = SystemOf(from, &fromWkt_, &fromSrsId_)) || FAILED(failure_ = SystemOf(to, &toWkt_, &toSrsId_)))
    return failure_;
  moves_ = true;
  return S_OK;
}

HRESULT PointProjection::Apply(XY* points, size_t count) const {
  // A failure from Set is kept and returned again here, so points are not transformed with
  // half-read definitions.
  if (FAILED(failure_) || !moves_) return failure_;
  return TransformPoints(fromWkt_, fromSrsId_, toWkt_, toSrsId_, points, count);
}

HRESULT ShapeFromGeometry(IGeometry* geometry, ShapeData* out) {
  if (!out) return E_POINTER;
  out->Clear();
  if (!geometry) return S_OK;
  LONG type = 0;
  HRESULT hr = geometry->get_GeometryType(&type);
  if (FAILED(hr)) return hr;
  VARIANT_BOOL empty = VARIANT_FALSE;
  hr = geometry->get_IsEmpty(&empty);
  if (FAILED(hr)) return hr;
  // The type is recorded before the emptiness check, so an empty geometry still yields a shape of
  // its own kind. A null geometry leaves the shape as Clear made it.
  out->type = type;
  if (empty) return S_OK;
  if (type == kGisGeometryPoint) {
    auto point = QueryAs<IPointShape>(geometry);
    if (!point) return E_NOINTERFACE;
    XY p{};
    hr = point->QueryCoords(&p.x, &p.y);
    if (FAILED(hr)) return hr;
    out->points.push_back(p);
    out->partStarts.push_back(0);
    return S_OK;
  }
  if (type == kGisGeometryEnvelope) {
    auto box = QueryAs<IEnvelope>(geometry);
    if (!box) return E_NOINTERFACE;
    double a, b, c, d;
    hr = box->QueryCoords(&a, &b, &c, &d);
    if (FAILED(hr)) return hr;
    // An envelope is kept as two points, lower left and upper right, from which Bounds recovers
    // the box.
    out->points = {{a, b}, {c, d}};
    out->partStarts = {0};
    return S_OK;
  }
  if (type != kGisGeometryPolyline) return E_NOTIMPL;
  if (auto* line = dynamic_cast<Polyline*>(geometry)) {  // our own: its coordinates as they are
    out->points = line->Shape().points;
    out->partStarts = line->Shape().partStarts;
    return S_OK;
  }
  // A polyline of another implementation is read through its interfaces, one vertex and one part
  // start at a time.
  auto vertices = QueryAs<ILineVertices>(geometry);
  auto parts = QueryAs<ILineParts>(geometry);
  if (!vertices || !parts) return E_NOINTERFACE;
  LONG count = 0, partCount = 0;
  if (FAILED(hr = vertices->get_PointCount(&count)) || FAILED(hr = parts->get_PartCount(&partCount))) return hr;
  out->points.resize(count);
  for (LONG i = 0; i < count; ++i)
    if (FAILED(hr = vertices->QueryCoords(i, &out->points[i].x, &out->points[i].y))) return hr;
  out->partStarts.resize(partCount);
  for (LONG p = 0; p < partCount; ++p) {
    LONG start = 0;
    if (FAILED(hr = parts->get_PartStart(p, &start))) return hr;
    out->partStarts[p] = start;
  }
  return S_OK;
}

// Builds a point or polyline from a plain shape; other types, envelopes included, give E_NOTIMPL
// and a null result. The caller owns the returned reference.
HRESULT GeometryFromShape(const ShapeData& shape, ISpatialReference* reference, IGeometry** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IGeometry> made;
  if (shape.type == kGisGeometryPoint) {
    const XY p = shape.points.empty() ? XY{kNaN, kNaN} : shape.points.front();
    HRESULT hr = MakeRefCounted<Point>(&made, p.x, p.y);
    if (FAILED(hr)) return hr;
  } else if (shape.type == kGisGeometryPolyline) {
    auto* line = new (std::nothrow) Polyline();
    if (!line) return E_OUTOFMEMORY;
    auto hold = ComPtr<Polyline>::Attach(line);
    line->Shape().points = shape.points;
    line->Shape().partStarts = shape.partStarts;
    // Points without part starts become a single part. Length and the other loops go over
    // partStarts and would otherwise see no segments.
    if (line->Shape().partStarts.empty() && !shape.points.empty()) line->Shape().partStarts.push_back(0);
    made = ComPtr<IGeometry>(static_cast<IGeometry*>(line));
  } else {
    return E_NOTIMPL;
  }
  made->putref_SpatialReference(reference);
  *out = made.Detach();
  return S_OK;
}

}  // namespace kxgis
