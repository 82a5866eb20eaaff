// The inverse geodesic problem, solved by PROJ's geodesic routine.
#include "platform/core/geodesic.h"

#include <geodesic.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace kbcore {
namespace {

// Measures ellipsoidal distances and end directions between points given in degrees. The
// constructor prepares the ellipsoid once, Distance asks PROJ for metres and azimuths and converts
// them, and the free function builds a temporary ellipsoid for a single line.
constexpr double kDegree = std::numbers::pi / 180.0;

// PROJ gives azimuths in (-180, 180]; callers read them in [0, 360).
double Clockwise(double degrees) { return degrees < 0 ? degrees + 360.0 : degrees; }

}  // namespace

double MetresPerUnit(int32_t unitCode) {
  switch (unitCode) {
    case 1: return 0.0254;
    case 3: return 0.3048;
    case 4: return 0.9144;
    case 5: return 1609.344;
    case 6: return 1852.0;
    case 7: return 0.001;
    case 8: return 0.01;
    case 10: return 1000.0;
    case 12: return 0.1;
    default: return 1.0;
  }
}

Geodesic::Geodesic(double semiMajorAxis, double eccentricitySquared) : semiMajorAxis_(semiMajorAxis) {
  // The negated comparisons refuse NaN too; ellipsoid_ then stays null and Distance gives 0.
  if (!(semiMajorAxis > 0.0) || !(eccentricitySquared < 1.0)) return;
  auto ellipsoid = std::make_shared<geod_geodesic>();
  // PROJ wants the flattening, 1 - sqrt(1 - e2): 0.00669438 gives about 0.00335281.
  geod_init(ellipsoid.get(), semiMajorAxis, 1.0 - std::sqrt(1.0 - eccentricitySquared));
  ellipsoid_ = std::move(ellipsoid);
}

double Geodesic::Distance(double lon1, double lat1, double lon2, double lat2, int32_t unitCode, double* startAzimuth,
                          double* endAzimuth) const {
  if (startAzimuth) *startAzimuth = 0.0;
  if (endAzimuth) *endAzimuth = 0.0;
  if (!ellipsoid_) return 0.0;
  double metres = 0, azimuth1 = 0, azimuth2 = 0;
  // PROJ takes latitude before longitude, the reverse of this method's parameters.
  geod_inverse(ellipsoid_.get(), lat1, lon1, lat2, lon2, &metres, &azimuth1, &azimuth2);
  if (metres == 0.0) return 0.0;
  if (startAzimuth) *startAzimuth = Clockwise(azimuth1);
  if (endAzimuth) *endAzimuth = Clockwise(azimuth2);
  // Divides by the length of one degree of arc: a semi-major axis of 6378137 gives about 111319.49
  // metres. MetresPerUnit has no case for 11, so this must come first.
  if (unitCode == 11) return metres / (semiMajorAxis_ * kDegree);
  return metres / MetresPerUnit(unitCode);
}

double GeodesicDistance(double lon1, double lat1, double lon2, double lat2, int32_t unitCode,
                        double* startAzimuth, double* endAzimuth, double a, double e2) {
  return Geodesic(a, e2).Distance(lon1, lat1, lon2, lat2, unitCode, startAzimuth, endAzimuth);
}

}  // namespace kbcore
