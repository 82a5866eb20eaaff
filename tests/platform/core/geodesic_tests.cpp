/*
 * Compares GeodesicDistance with published lines on several spheroids, then checks its symmetry,
 * unit codes, the equator, the date line and degenerate input. Spheroids are kept as published, by
 * radius and inverse flattening, and turned into the squared eccentricity the function takes.
 * Angles in degrees, minutes and seconds pass through Dms into decimal degrees. The parameterised
 * test runs once per table row; the later tests reuse the last row.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/core/geodesic.h"

namespace {

struct Spheroid {
  double a;
  double inverseFlattening;
  // Squared eccentricity from the flattening f: for 1/297, (2 - f) * f is about 0.0067227.
  double e2() const {
    const double f = 1.0 / inverseFlattening;
    return (2.0 - f) * f;
  }
};

constexpr Spheroid kBessel{6377397.155, 299.1528128};
constexpr Spheroid kInternational{6378388.0, 297.0};
constexpr Spheroid kGrs80{6378137.0, 298.257222101};

// Dms(55, 45, 0) is 55.75. With negative degrees the parts are subtracted: Dms(-10, 30, 0) is
// -10.5. The table negates the whole result instead, as 0 degrees can't carry a sign.
double Dms(double d, double m, double s) { return d < 0 || (d == 0 && m < 0) ? d - m / 60 - s / 3600 : d + m / 60 + s / 3600; }

struct PublishedLine {
  const char* name;
  Spheroid spheroid;
  double lat1, lon1, lat2, lon2;  // degrees
  double metres;
  double startAzimuth;            // degrees
  double endAzimuth;              // direction of travel at the second point
};

// Vincenty's five test lines (1975) and the Flinders Peak - Buninyong line of the Australian
// geodetic datum manual.
const PublishedLine kLines[] = {
    {"bessel_a", kBessel, Dms(55, 45, 0), 0, -Dms(33, 26, 0), Dms(108, 13, 0), 14110526.170, Dms(96, 36, 8.79960),
     Dms(137, 52, 22.01454)},
    {"international_b", kInternational, Dms(37, 19, 54.95367), 0, Dms(26, 7, 42.83946), Dms(41, 28, 35.50729),
     4085966.703, Dms(95, 27, 59.63089), Dms(118, 5, 58.96161)},
    {"international_c", kInternational, Dms(35, 16, 11.24862), 0, Dms(67, 22, 14.77638), Dms(137, 47, 28.31435),
     8084823.839, Dms(15, 44, 23.74850), Dms(144, 55, 39.92147)},
    {"international_d", kInternational, 1, 0, -Dms(0, 59, 53.83076), Dms(179, 17, 48.02997), 19960000.000, 89,
     Dms(91, 0, 6.11733)},
    {"international_e", kInternational, 1, 0, Dms(1, 1, 15.18952), Dms(179, 46, 17.84244), 19780006.558,
     Dms(4, 59, 59.99995), Dms(174, 59, 59.88481)},
    {"flinders_buninyong", kGrs80, -Dms(37, 57, 3.72030), Dms(144, 25, 29.52440), -Dms(37, 39, 10.15610),
     Dms(143, 55, 35.38390), 54972.271, Dms(306, 52, 5.37), Dms(127, 10, 25.07) + 180},
};

class PublishedGeodesics : public ::testing::TestWithParam<PublishedLine> {};

TEST_P(PublishedGeodesics, DistanceWithinAMillimetreAndAzimuthsMatch) {
  const PublishedLine& line = GetParam();
  // -1 matches no expected azimuth, so both outputs must really be written.
  double start = -1, end = -1;
  // The function takes longitude before latitude, the reverse of the table's fields. Unit code 9
  // gives metres.
  const double metres = kbcore::GeodesicDistance(line.lon1, line.lat1, line.lon2, line.lat2, 9, &start, &end,
                                                 line.spheroid.a, line.spheroid.e2());
  EXPECT_NEAR(metres, line.metres, 0.001);
  // A hundredth of an arc second, in degrees.
  EXPECT_NEAR(start, line.startAzimuth, 0.01 / 3600);
  // Folding both sides at 360 lets the same direction match when one side is a full turn larger.
  EXPECT_NEAR(std::fmod(end, 360.0), std::fmod(line.endAzimuth, 360.0), 0.01 / 3600);
}

// The row name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Lines, PublishedGeodesics, ::testing::ValuesIn(kLines),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GeodesicDistance, SwappedEndsGiveTheSameDistance) {
  // Index 5 is the Flinders Peak row; a row inserted before it would shift what these tests use.
  const PublishedLine& line = kLines[5];
  const double there = kbcore::GeodesicDistance(line.lon1, line.lat1, line.lon2, line.lat2, 9, nullptr, nullptr,
                                                kGrs80.a, kGrs80.e2());
  const double back = kbcore::GeodesicDistance(line.lon2, line.lat2, line.lon1, line.lat1, 9, nullptr, nullptr,
                                               kGrs80.a, kGrs80.e2());
  EXPECT_NEAR(there, back, 1e-6);
}

TEST(GeodesicDistance, UnitCodesScaleTheMetres) {
  const PublishedLine& line = kLines[5];
  auto in = [&](int32_t unit) {
    return kbcore::GeodesicDistance(line.lon1, line.lat1, line.lon2, line.lat2, unit, nullptr, nullptr, kGrs80.a,
                                    kGrs80.e2());
  };
  // Code 10 gives kilometres, 5 miles, 3 feet and 6 nautical miles; 54972.271 / 1852 is about
  // 29.68.
  EXPECT_NEAR(in(10), 54.972271, 1e-6);
  EXPECT_NEAR(in(5), 54972.271 / 1609.344, 1e-6);
  EXPECT_NEAR(in(3), 54972.271 / 0.3048, 0.01);
  EXPECT_NEAR(in(6), 54972.271 / 1852.0, 1e-6);
  EXPECT_NEAR(in(0), 54972.271, 0.001);  // no length unit: metres
}

TEST(GeodesicDistance, AlongTheEquatorAndOverTheDateLine) {
  // One degree of the equator is a / 180 * pi.
  EXPECT_NEAR(kbcore::GeodesicDistance(10, 0, 11, 0, 9, nullptr, nullptr, kGrs80.a, kGrs80.e2()),
              kGrs80.a * M_PI / 180, 1e-6);
  // The longitudes differ by 359 degrees as plain numbers, but the short way across the date line
  // is 1 degree.
  EXPECT_NEAR(kbcore::GeodesicDistance(179.5, 0, -179.5, 0, 9, nullptr, nullptr, kGrs80.a, kGrs80.e2()),
              kGrs80.a * M_PI / 180, 1e-6);
  // In decimal degrees the equatorial arc is its angle.
  EXPECT_NEAR(kbcore::GeodesicDistance(10, 0, 12.5, 0, 11, nullptr, nullptr, kGrs80.a, kGrs80.e2()), 2.5, 1e-9);
}

TEST(GeodesicDistance, SamePointAndNoSpheroidGiveZero) {
  EXPECT_EQ(kbcore::GeodesicDistance(5, 50, 5, 50, 9, nullptr, nullptr, kGrs80.a, kGrs80.e2()), 0.0);
  // With a zero radius even distinct points give exactly zero, not NaN.
  EXPECT_EQ(kbcore::GeodesicDistance(5, 50, 6, 51, 9, nullptr, nullptr, 0.0, 0.0), 0.0);
}

}  // namespace
