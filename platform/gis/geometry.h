// Geometry faces of the host stand-in: points, multipart polylines, envelopes, spatial references,
// and the per-vertex information the network build reads.
#pragma once

#include <cstddef>

#include "platform/com/bstr.h"
#include "platform/com/unknown.h"

enum GisGeometryType : int32_t {
  kGisGeometryNull = 0,
  kGisGeometryPoint = 1,
  kGisGeometryMultipoint = 2,
  kGisGeometryPolyline = 3,
  kGisGeometryPolygon = 4,
  kGisGeometryEnvelope = 5,
};

enum GisSpatialReferenceKind : int32_t {
  kGisSrUnknown = 0,
  kGisSrGeographic = 1,
  kGisSrProjected = 2,
};

// Result when two spatial references do not describe the same coordinate system.
constexpr HRESULT GIS_E_SPATIALREFERENCE_MISMATCH = MakeItfError(0x0A01);
// Result when a vertex-information buffer is smaller than the line's vertex count.
constexpr HRESULT GIS_E_BUFFER_TOO_SMALL = MakeItfError(0x0A02);
// Result when coordinates cannot be brought from one coordinate system into another.
constexpr HRESULT GIS_E_PROJECTION_FAILED = MakeItfError(0x0A03);

inline constexpr CLSID CLSID_GisPoint = MakeGuid("00A5CB41-52DA-11D0-A8F2-00608C85EDE5");
inline constexpr CLSID CLSID_GisEnvelope = MakeGuid("30707212-52D5-11D0-A8F2-00608C85EDE5");
inline constexpr CLSID CLSID_GisPolyline = MakeGuid("2B52FD14-ED76-45C6-8E4E-BCD518A2E5E2");
inline constexpr CLSID CLSID_GisSpatialReference = MakeGuid("B286C06B-0879-11D2-AACA-00C04FA33C20");

struct IEnvelope;

KX_INTERFACE(ISpatialReference, "934BDAE6-83C3-4CB2-B7B7-AB8E73F7913F") : IUnknown {
  virtual HRESULT get_Name(BSTR* out) = 0;
  virtual HRESULT get_Kind(LONG* out) = 0;  // GisSpatialReferenceKind
  // The registry code of the coordinate system (4326, 32633, ...); 0 when it has none.
  virtual HRESULT get_SrsId(LONG* out) = 0;
  // The well-known-text definition (may be empty).
  virtual HRESULT get_Definition(BSTR* out) = 0;
  virtual HRESULT get_SpheroidName(BSTR* out) = 0;
  virtual HRESULT get_SemiMajorAxis(double* out) = 0;
  virtual HRESULT get_InverseFlattening(double* out) = 0;
  // Same coordinate system (code, kind, spheroid); precision and tolerance are compared apart.
  virtual HRESULT IsEqual(ISpatialReference* other, VARIANT_BOOL* out) = 0;
  virtual HRESULT IsXYPrecisionEqual(ISpatialReference* other, VARIANT_BOOL* out) = 0;
};

// The definition is a well-known text (a .prj text); the registry code stands in for an empty one.
// When either can be read it is the system that projection uses, it fills an unknown kind and a
// missing spheroid (empty name, axis 0 or less), and an empty definition reads back as the text of
// the code's system.
KX_INTERFACE(ISpatialReferenceEdit, "ED24596B-FEF5-4573-B098-1BD19BF4C8F7") : IUnknown {
  virtual HRESULT Define(LONG srsId, BSTR name, LONG kind, BSTR spheroidName, double semiMajorAxis,
                         double inverseFlattening, BSTR definition) = 0;
};

// The geographic coordinate system a projected one is based on.
KX_INTERFACE(IProjectedCoordinateSystem, "C880537F-6AA6-4F39-BFD3-735865D51EDD") : IUnknown {
  // A new geographic reference with the defaults of its kind; S_FALSE and null when the reference is
  // not a projected system that can be read.
  virtual HRESULT get_GeographicCoordinateSystem(ISpatialReference** out) = 0;
};

// The XY grid: coordinates are stored as (value - false origin) * precision, rounded.
KX_INTERFACE(ISpatialReferenceUnits, "D7D902B4-45A5-4054-8797-25B5B7AD21A0") : IUnknown {
  virtual HRESULT QueryXYPrecision(double* falseX, double* falseY, double* xyPrecision) = 0;
  virtual HRESULT SetXYPrecision(double falseX, double falseY, double xyPrecision) = 0;
};

KX_INTERFACE(ISpatialReferenceTolerance, "4D6AF013-BDE9-4835-B5C1-C543EEB69CEB") : IUnknown {
  virtual HRESULT get_XYTolerance(double* out) = 0;
  virtual HRESULT put_XYTolerance(double tolerance) = 0;
};

KX_INTERFACE(ISpatialReferencePrecision, "33D300B2-0DF8-46DF-9D3A-436A4108CF6A") : IUnknown {
  virtual HRESULT get_IsHighPrecision(VARIANT_BOOL* out) = 0;
  HRESULT get_PrecisionFlag(VARIANT_BOOL* out) { return get_IsHighPrecision(out); }
};

// Resets to the defaults of the coordinate system's kind, in this order when all are wanted.
KX_INTERFACE(ISpatialReferenceDefaults, "2F170808-B959-4F91-AC92-5434304083A5") : IUnknown {
  virtual HRESULT ResetXYPrecision() = 0;  // high precision, origin at the kind's lower-left corner
  virtual HRESULT ResetXYTolerance() = 0;  // ten grid steps
  virtual HRESULT ResetZPrecision() = 0;   // kept for symmetry; no Z is stored
};

// Makes spatial references. A high-precision copy has the coordinate system and tolerance of the
// source and the high-precision grid of its kind (ISpatialReferenceDefaults::ResetXYPrecision);
// the three doublers are kept for the callers' form and must be -1 (the default).
KX_INTERFACE(ISpatialReferenceFactory, "5DA5F0BE-ADD1-4F8F-81B6-37F08040469B") : IUnknown {
  virtual HRESULT ConstructHighPrecisionSpatialReference(ISpatialReference* source, LONG xyDoubler, LONG zDoubler,
                                                         LONG mDoubler, ISpatialReference** out) = 0;
};
inline constexpr CLSID CLSID_GisSpatialReferenceFactory = MakeGuid("3F5F1E7A-6C1B-4F0B-9A9E-2C8D7B41D5A3");

KX_INTERFACE(IGeometry, "FEA3FCE4-31EE-4B79-B1ED-FE549AEB757A") : IUnknown {
  virtual HRESULT get_GeometryType(LONG* out) = 0;  // GisGeometryType
  virtual HRESULT get_IsEmpty(VARIANT_BOOL* out) = 0;
  virtual HRESULT get_SpatialReference(ISpatialReference** out) = 0;
  virtual HRESULT putref_SpatialReference(ISpatialReference* reference) = 0;
  // Writes the geometry's bounding box into the given envelope (empty for an empty geometry).
  virtual HRESULT QueryEnvelope(IEnvelope* into) = 0;
  virtual HRESULT SetEmpty() = 0;
};

KX_INTERFACE(IPointShape, "3FC2DFB5-CDB3-491E-AC8C-607296A20019") : IUnknown {
  virtual HRESULT QueryCoords(double* x, double* y) = 0;
  virtual HRESULT PutCoords(double x, double y) = 0;
  virtual HRESULT get_X(double* out) = 0;
  virtual HRESULT get_Y(double* out) = 0;
};

// Set operations of a point with another geometry.
KX_INTERFACE(IPointOperator, "9B3E51C7-0D42-4A8E-B6F9-27C4E8A1D503") : IUnknown {
  // The part of the point that lies on other: a new point, empty when it lies off. A point lies on
  // a line within the XY tolerance of the line's spatial reference (exactly on it without one).
  // dimension 1 asks for the points in common; other values are E_INVALIDARG.
  virtual HRESULT Intersect(IGeometry* other, LONG dimension, IGeometry** result) = 0;
};

KX_INTERFACE(IEnvelope, "566CF628-18C5-4008-80F9-E3D811C039EA") : IUnknown {
  virtual HRESULT QueryCoords(double* xMin, double* yMin, double* xMax, double* yMax) = 0;
  virtual HRESULT PutCoords(double xMin, double yMin, double xMax, double yMax) = 0;
  // Grows to cover the other envelope; an empty one changes nothing.
  virtual HRESULT Union(IEnvelope* other) = 0;
  virtual HRESULT Intersects(IEnvelope* other, VARIANT_BOOL* out) = 0;
};

KX_INTERFACE(ILineParts, "7ED71267-ECD0-47FA-9BA2-52082C177B95") : IUnknown {
  virtual HRESULT get_PartCount(LONG* out) = 0;
  // Index of the part's first vertex in the line's vertex order.
  virtual HRESULT get_PartStart(LONG part, LONG* out) = 0;
};

KX_INTERFACE(ILineVertices, "8CA5F3A5-A49C-4F6F-8598-D39D002F3ADB") : IUnknown {
  virtual HRESULT get_PointCount(LONG* out) = 0;
  virtual HRESULT QueryPoint(LONG index, IPointShape* into) = 0;
  virtual HRESULT QueryCoords(LONG index, double* x, double* y) = 0;
};

KX_INTERFACE(ILineEdit, "A6E44A38-807D-48D4-8359-89970EB96961") : IUnknown {
  // Begins a new part; the vertices added next belong to it.
  virtual HRESULT StartPart() = 0;
  // Appends a vertex to the current part (a first call starts part 0).
  virtual HRESULT AddVertex(double x, double y) = 0;
};

// Lines: length, projection and the point-on-line test.
KX_INTERFACE(ICurve, "CF238925-CCB7-4A6F-BEA2-DECA148DBE09") : IUnknown {
  // Sum of the segment lengths of every part, in the coordinate units.
  virtual HRESULT get_Length(double* out) = 0;
  // Same coordinate system (or none on either side): nothing changes. Another system: the vertices
  // are transformed into it and the line takes the target reference; when either system cannot be
  // read or a vertex cannot be transformed, GIS_E_PROJECTION_FAILED and the line is unchanged.
  virtual HRESULT Project(ISpatialReference* target) = 0;
  // Whether (x, y) lies within tolerance of the line, and where: the position of the nearest point
  // along the line as a fraction of the whole length (the vertex-information convention).
  virtual HRESULT IsPointOnLine(double x, double y, double tolerance, VARIANT_BOOL* on, double* position) = 0;
};

// One entry per vertex, in vertex order, 56 bytes. Conventions:
// - position: distance along the line from its first vertex (over all parts, in vertex order)
//   divided by the whole length; 0 for every vertex of a line of length 0;
// - inAzimuth / outAzimuth: direction of the segment arriving at / leaving the vertex, in degrees
//   clockwise from north (grid north: +y), in [0, 360); at a part's first vertex inAzimuth equals
//   outAzimuth and at its last vertex outAzimuth equals inAzimuth; a zero-length segment takes
//   the direction of the nearest non-zero segment of the same part (0 when there is none);
// - segmentId: the vertex's index within its part, so ids increase along each part from 0.
struct LineVertexInfo {
  double x;
  double y;
  int32_t reserved0;
  int32_t partIndex;
  double position;
  double inAzimuth;
  double outAzimuth;
  int32_t segmentId;
  int32_t reserved1;
};
static_assert(sizeof(LineVertexInfo) == 56);
static_assert(offsetof(LineVertexInfo, partIndex) == 20 && offsetof(LineVertexInfo, position) == 24 &&
              offsetof(LineVertexInfo, inAzimuth) == 32 && offsetof(LineVertexInfo, outAzimuth) == 40 &&
              offsetof(LineVertexInfo, segmentId) == 48);

KX_INTERFACE(ILineVertexInfo, "6FC4E639-50D8-4CF5-A1CF-6590099647C1") : IUnknown {
  // Fills capacity >= vertex count entries; a smaller buffer gives GIS_E_BUFFER_TOO_SMALL.
  virtual HRESULT QueryVertexInfo(LONG capacity, LineVertexInfo* entries) = 0;
};

namespace kxgis {
// Stand-in objects made directly (the same as creating them by class identifier).
HRESULT NewPoint(double x, double y, IPointShape** out);
HRESULT NewEnvelope(IEnvelope** out);
HRESULT NewPolyline(ILineEdit** out);
// A spatial reference with the defaults of its kind (see ISpatialReferenceDefaults).
HRESULT NewSpatialReference(LONG srsId, const wchar_t* name, LONG kind, ISpatialReference** out);
// The longest definition (well-known text) a spatial reference takes, in UTF-8 bytes; a real one
// is a few KiB, and a longer text would be copied into every row and file that keeps it.
constexpr size_t kMaxReferenceDefinitionBytes = 64 * 1024;
// GIS_E_BAD_VALUE, with an error record naming the definition's size and the limit, past it. The
// second form checks a reference's own definition (none: S_OK).
HRESULT CheckReferenceDefinition(std::wstring_view definition);
HRESULT CheckReferenceDefinition(ISpatialReference* reference);
}  // namespace kxgis
