// The updater's floor of [Shape] in metres on projected data.
#pragma once

#include <geodesic.h>
#include <proj.h>

#include <stdexcept>
#include <string>

#include "benchmarks/support/lattice.h"

namespace kxbench {

// The geodesic length of a projected line: its points to longitude and latitude with PROJ, then
// geod_inverse on the ellipsoid, as [Shape] measures in metres.
class GeodesicLength {
 public:
  explicit GeodesicLength(int epsg) {
    context_ = proj_context_create();
    const std::string code = "EPSG:" + std::to_string(epsg);
    PJ* raw = proj_create_crs_to_crs(context_, code.c_str(), "EPSG:4326", nullptr);
    transform_ = raw ? proj_normalize_for_visualization(context_, raw) : nullptr;
    proj_destroy(raw);
    if (!transform_) throw std::runtime_error("PROJ cannot transform " + code);
    geod_init(&ellipsoid_, 6378137.0, 1 / 298.257223563);
  }
  ~GeodesicLength() {
    proj_destroy(transform_);
    proj_context_destroy(context_);
  }
  GeodesicLength(const GeodesicLength&) = delete;
  GeodesicLength& operator=(const GeodesicLength&) = delete;

  double operator()(const Segment& s) const {
    PJ_COORD a = proj_trans(transform_, PJ_FWD, proj_coord(s.x0, s.y0, 0, 0));
    PJ_COORD b = proj_trans(transform_, PJ_FWD, proj_coord(s.x1, s.y1, 0, 0));
    double metres = 0, azimuth1 = 0, azimuth2 = 0;
    geod_inverse(&ellipsoid_, a.lp.phi, a.lp.lam, b.lp.phi, b.lp.lam, &metres, &azimuth1, &azimuth2);
    return metres;
  }

 private:
  PJ_CONTEXT* context_ = nullptr;
  PJ* transform_ = nullptr;
  geod_geodesic ellipsoid_{};
};

}  // namespace kxbench
