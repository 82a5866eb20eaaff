// Distance between two longitude/latitude points along the ellipsoid, for lengths measured on
// geographic data.
#pragma once

#include <cstdint>
#include <memory>

struct geod_geodesic;

namespace kbcore {

// Length units of the distance, by the code the network attribute units use: 1 inches, 3 feet,
// 4 yards, 5 miles, 6 nautical miles, 7 millimetres, 8 centimetres, 9 metres, 10 kilometres,
// 11 decimal degrees (the arc on a sphere of the semi-major axis), 12 decimetres. Any other code
// gives metres.
double MetresPerUnit(int32_t unitCode);

// The ellipsoidal (inverse) geodesic distance from (lon1, lat1) to (lon2, lat2), in degrees, on the
// ellipsoid of the semi-major axis (metres) and eccentricity squared, in the unit of the code.
// startAzimuth and endAzimuth (either may be null) receive the direction of travel at the two ends, in
// degrees clockwise from north, in [0, 360). A semi-major axis of 0 or less gives 0. Solved by PROJ's
// geodesic routine, accurate to nanometres, antipodal points included.
double GeodesicDistance(double lon1, double lat1, double lon2, double lat2, int32_t unitCode,
                        double* startAzimuth, double* endAzimuth, double semiMajorAxis,
                        double eccentricitySquared);

// The same distances on one ellipsoid, set up once for a caller that measures many lines on it.
class Geodesic {
 public:
  Geodesic(double semiMajorAxis, double eccentricitySquared);
  // As GeodesicDistance on this ellipsoid.
  double Distance(double lon1, double lat1, double lon2, double lat2, int32_t unitCode, double* startAzimuth,
                  double* endAzimuth) const;

 private:
  double semiMajorAxis_;
  std::shared_ptr<const geod_geodesic> ellipsoid_;  // null when the ellipsoid gives no distances
};

}  // namespace kbcore
