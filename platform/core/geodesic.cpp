// The inverse geodesic problem by iteration on the auxiliary sphere (longitude difference refined
// until it settles), then the series for the distance along the ellipsoid.
#include "platform/core/geodesic.h"

#include <cmath>
#include <numbers>

namespace kbcore {
namespace {

constexpr double kDegree = std::numbers::pi / 180.0;
constexpr int kMaxIterations = 500;

double Azimuth(double y, double x) {
  double degrees = std::atan2(y, x) / kDegree;
  if (degrees < 0) degrees += 360.0;
  return degrees;
}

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

double GeodesicDistance(double lon1, double lat1, double lon2, double lat2, int32_t unitCode,
                        double* startAzimuth, double* endAzimuth, double a, double e2) {
  if (startAzimuth) *startAzimuth = 0.0;
  if (endAzimuth) *endAzimuth = 0.0;
  if (!(a > 0.0)) return 0.0;
  const double f = 1.0 - std::sqrt(1.0 - e2);
  const double b = a * (1.0 - f);

  // Longitude difference within (-180, 180].
  double dl = std::remainder(lon2 - lon1, 360.0) * kDegree;
  const double u1 = std::atan((1.0 - f) * std::tan(lat1 * kDegree));
  const double u2 = std::atan((1.0 - f) * std::tan(lat2 * kDegree));
  const double sinU1 = std::sin(u1), cosU1 = std::cos(u1);
  const double sinU2 = std::sin(u2), cosU2 = std::cos(u2);

  double lambda = dl, sinLambda = 0, cosLambda = 1;
  double sinSigma = 0, cosSigma = 1, sigma = 0, cos2Alpha = 1, cos2SigmaM = 0;
  for (int i = 0; i < kMaxIterations; ++i) {
    sinLambda = std::sin(lambda);
    cosLambda = std::cos(lambda);
    const double p = cosU2 * sinLambda;
    const double q = cosU1 * sinU2 - sinU1 * cosU2 * cosLambda;
    sinSigma = std::sqrt(p * p + q * q);
    if (sinSigma == 0.0) return 0.0;  // the same point
    cosSigma = sinU1 * sinU2 + cosU1 * cosU2 * cosLambda;
    sigma = std::atan2(sinSigma, cosSigma);
    const double sinAlpha = cosU1 * cosU2 * sinLambda / sinSigma;
    cos2Alpha = 1.0 - sinAlpha * sinAlpha;
    // On the equator cos2Alpha is 0 and the term vanishes.
    cos2SigmaM = cos2Alpha != 0.0 ? cosSigma - 2.0 * sinU1 * sinU2 / cos2Alpha : 0.0;
    const double c = f / 16.0 * cos2Alpha * (4.0 + f * (4.0 - 3.0 * cos2Alpha));
    const double previous = lambda;
    lambda = dl + (1.0 - c) * f * sinAlpha *
                      (sigma + c * sinSigma * (cos2SigmaM + c * cosSigma * (-1.0 + 2.0 * cos2SigmaM * cos2SigmaM)));
    if (std::fabs(lambda - previous) < 1e-13) break;
  }

  const double uSquared = cos2Alpha * (a * a - b * b) / (b * b);
  const double bigA = 1.0 + uSquared / 16384.0 * (4096.0 + uSquared * (-768.0 + uSquared * (320.0 - 175.0 * uSquared)));
  const double bigB = uSquared / 1024.0 * (256.0 + uSquared * (-128.0 + uSquared * (74.0 - 47.0 * uSquared)));
  const double deltaSigma =
      bigB * sinSigma *
      (cos2SigmaM + bigB / 4.0 *
                        (cosSigma * (-1.0 + 2.0 * cos2SigmaM * cos2SigmaM) -
                         bigB / 6.0 * cos2SigmaM * (-3.0 + 4.0 * sinSigma * sinSigma) *
                             (-3.0 + 4.0 * cos2SigmaM * cos2SigmaM)));
  const double metres = b * bigA * (sigma - deltaSigma);

  if (startAzimuth) *startAzimuth = Azimuth(cosU2 * sinLambda, cosU1 * sinU2 - sinU1 * cosU2 * cosLambda);
  if (endAzimuth) *endAzimuth = Azimuth(cosU1 * sinLambda, -sinU1 * cosU2 + cosU1 * sinU2 * cosLambda);
  if (unitCode == 11) return metres / (a * kDegree);
  return metres / MetresPerUnit(unitCode);
}

}  // namespace kbcore
