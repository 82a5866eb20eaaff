// The main job's view of a coordinate system: the Length attribute's unit, the snapping tolerance
// the build takes from it, and a copy of it with the --tolerance.
#pragma once

#include <string>

#include "platform/gis/geometry.h"
#include "tools/demo/steps.h"

namespace kalvex::demo {

// The unit of the Length attribute (ulvoNAU...): a projected reference's linear unit; meters on
// geographic data, whose lines are then measured on the ellipsoid.
LONG LinearUnits(ISpatialReference* reference);
// That unit in words, for the line that says what the costs are in.
std::string LengthUnitText(ISpatialReference* reference);
// The input's coordinate system with the --tolerance as its XY tolerance and the grid the build snaps by.
ComPtr<ISpatialReference> WithTolerance(ISpatialReference* input, double tolerance);
// "Snapping tolerance in <where>: 0.0002 feet (...)".
void PrintTolerance(ISpatialReference* reference, const std::string& where);

}  // namespace kalvex::demo
