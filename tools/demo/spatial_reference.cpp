// The main job's view of a coordinate system.
#include "tools/demo/spatial_reference.h"

#include <cctype>
#include <cstdio>

#include "framework/kalvex_interfaces.h"

namespace kalvex::demo {
namespace {

// A number in its shortest exact-enough form: 0.0005, 2, 1e-09.
std::string FormatNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

}  // namespace

// The unit of the Length attribute: a projected reference's linear unit, read from its well-known
// text (its last UNIT); meters on geographic data, whose lines are then measured on the ellipsoid.
LONG LinearUnits(ISpatialReference* reference) {
  if (!reference) return ulvoNAUUnknown;
  LONG kind = kGisSrUnknown;
  if (SUCCEEDED(reference->get_Kind(&kind)) && kind == kGisSrGeographic) return ulvoNAUMeters;
  BString definition;
  if (FAILED(reference->get_Definition(&definition))) return ulvoNAUUnknown;
  std::string text = Narrow(definition);
  if (text.rfind("PROJCS", 0) != 0 && text.rfind("PROJCRS", 0) != 0) return ulvoNAUUnknown;
  const size_t unit = text.rfind("UNIT[");
  if (unit == std::string::npos) return ulvoNAUUnknown;
  std::string name = text.substr(unit, 24);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name.find("foot") != std::string::npos || name.find("feet") != std::string::npos) return ulvoNAUFeet;
  if (name.find("metre") != std::string::npos || name.find("meter") != std::string::npos) return ulvoNAUMeters;
  return ulvoNAUUnknown;
}

namespace {

// The coordinates' unit in words.
std::string DataUnitText(ISpatialReference* reference) {
  LONG kind = kGisSrUnknown;
  if (reference && SUCCEEDED(reference->get_Kind(&kind)) && kind == kGisSrGeographic) return "degrees";
  switch (LinearUnits(reference)) {
    case ulvoNAUMeters: return "meters";
    case ulvoNAUFeet: return "feet";
  }
  return "the data's units";
}

}  // namespace

// The input's coordinate system with the --tolerance: its XY tolerance, and an XY grid of half of
// it, since the build snaps points closer than two grid steps (2 / XY precision).
ComPtr<ISpatialReference> WithTolerance(ISpatialReference* input, double tolerance) {
  const std::string step = "set the XY tolerance to " + std::to_string(tolerance);
  if (!input) throw StepFailure{step, S_OK, "the edge class has no coordinate system"};
  ComPtr<ISpatialReference> copy;
  Check(Create<ISpatialReferenceFactory>(CLSID_GisSpatialReferenceFactory, "the spatial reference factory")
            ->ConstructHighPrecisionSpatialReference(input, -1, -1, -1, &copy),
        step);
  auto grid = Face<ISpatialReferenceUnits>(copy.Get(), "the reference's grid");
  double falseX = 0, falseY = 0, precision = 0;
  Check(grid->QueryXYPrecision(&falseX, &falseY, &precision), step);
  Check(grid->SetXYPrecision(falseX, falseY, 2.0 / tolerance), step);
  Check(Face<ISpatialReferenceTolerance>(copy.Get(), "the reference's tolerance")->put_XYTolerance(tolerance), step);
  return copy;
}

// The snapping tolerance the build takes from the reference: two steps of its XY grid.
void PrintTolerance(ISpatialReference* reference, const std::string& where) {
  auto grid = QueryAs<ISpatialReferenceUnits>(reference);
  double falseX = 0, falseY = 0, precision = 0;
  if (!grid || FAILED(grid->QueryXYPrecision(&falseX, &falseY, &precision)) || !(precision > 0)) {
    Say("Snapping tolerance in %s: unknown (the edges' coordinate system has no XY grid)\n", where.c_str());
    return;
  }
  Say("Snapping tolerance in %s: %s %s (ends closer than this meet; twice the XY resolution %s)\n",
      where.c_str(), FormatNumber(2.0 / precision).c_str(), DataUnitText(reference).c_str(),
      FormatNumber(1.0 / precision).c_str());
}

// The Length attribute's unit in words, for the line that says what the costs are in.
std::string LengthUnitText(ISpatialReference* reference) {
  LONG kind = kGisSrUnknown;
  const bool geographic = reference && SUCCEEDED(reference->get_Kind(&kind)) && kind == kGisSrGeographic;
  switch (LinearUnits(reference)) {
    case ulvoNAUMeters: return geographic ? "meters, measured on the ellipsoid (geodesic): the data is geographic"
                                          : "meters";
    case ulvoNAUFeet: return "feet";
  }
  return "the data's units (its coordinate system names no length unit)";
}

}  // namespace kalvex::demo
