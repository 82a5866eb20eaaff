// PROJ behind the spatial references. PROJ objects belong to the context that made them and a context
// to one thread, so each thread keeps its own context and caches; no PROJ object outlives a call
// outside them.
#include "platform/gis/coordinate_systems.h"

#include <proj.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kxgis {
namespace {

struct PjFree {
  void operator()(PJ* pj) const { proj_destroy(pj); }
};
using PjHandle = std::unique_ptr<PJ, PjFree>;

// Bounds of the per-thread caches; past them a cache starts again empty.
constexpr size_t kMaxCachedSystems = 256;
constexpr size_t kMaxCachedTransforms = 64;

class ThreadProj {
 public:
  ThreadProj() : context_(proj_context_create()) {
    // Unreadable texts are answered by a result; PROJ's own messages would only repeat it.
    if (context_) proj_log_level(context_, PJ_LOG_NONE);
  }
  ~ThreadProj() {
    transforms_.clear();
    if (context_) proj_context_destroy(context_);
  }
  ThreadProj(const ThreadProj&) = delete;
  ThreadProj& operator=(const ThreadProj&) = delete;

  PJ_CONTEXT* Context() const { return context_; }

  // The coordinate system of a text or a registry code, null when it cannot be read.
  PjHandle Create(const std::wstring& wkt, LONG srsId) const {
    if (!context_) return nullptr;
    PjHandle made;
    if (!wkt.empty()) {
      const char* const options[] = {"STRICT=NO", nullptr};
      made.reset(proj_create_from_wkt(context_, WideToUtf8(wkt).c_str(), options, nullptr, nullptr));
    } else if (srsId > 0) {
      made.reset(proj_create_from_database(context_, "EPSG", std::to_string(srsId).c_str(), PJ_CATEGORY_CRS, 0,
                                           nullptr));
    }
    if (made && !proj_is_crs(made.get())) made.reset();
    return made;
  }

  const CoordinateSystemFacts* Facts(const std::wstring& wkt, LONG srsId);
  const CoordinateSystemFacts* Geographic(const std::wstring& wkt, LONG srsId);
  PJ* Transform(const std::wstring& fromWkt, LONG fromSrsId, const std::wstring& toWkt, LONG toSrsId);
  // Room for the points of a transform, kept between calls.
  std::vector<XY>& Scratch() { return scratch_; }

 private:
  // The systems of the last transform asked for, and its answer: a caller projecting shape after
  // shape between the same two systems finds it without making and looking up a key.
  struct LastTransform {
    bool set = false;
    std::wstring fromWkt, toWkt;
    LONG fromSrsId = 0, toSrsId = 0;
    PJ* transform = nullptr;  // owned by transforms_
  };

  PJ_CONTEXT* context_;
  std::map<std::wstring, std::unique_ptr<CoordinateSystemFacts>> systems_;  // null: unreadable
  // The geographic system of a projected one; null: not a readable projected system.
  std::map<std::wstring, std::unique_ptr<CoordinateSystemFacts>> geographics_;
  std::map<std::wstring, PjHandle> transforms_;                            // null: impossible
  LastTransform last_;
  std::vector<XY> scratch_;
};

ThreadProj& Proj() {
  thread_local ThreadProj proj;
  return proj;
}

std::wstring KeyOf(const std::wstring& wkt, LONG srsId) {
  return wkt.empty() ? L"EPSG:" + std::to_wstring(srsId) : wkt;
}

std::wstring Text(const char* text) { return text ? Utf8ToWide(text) : std::wstring(); }

// A coordinate system bound to a datum transformation answers for the system it binds.
PjHandle Unbound(PJ_CONTEXT* context, PjHandle crs) {
  if (crs && proj_get_type(crs.get()) == PJ_TYPE_BOUND_CRS) {
    PjHandle source(proj_get_source_crs(context, crs.get()));
    if (source) return source;
  }
  return crs;
}

LONG KindOf(PJ* crs) {
  switch (proj_get_type(crs)) {
    case PJ_TYPE_GEOGRAPHIC_CRS:
    case PJ_TYPE_GEOGRAPHIC_2D_CRS:
    case PJ_TYPE_GEOGRAPHIC_3D_CRS:
      return kGisSrGeographic;
    case PJ_TYPE_PROJECTED_CRS:
      return kGisSrProjected;
    default:
      return kGisSrUnknown;
  }
}

CoordinateSystemFacts FactsOf(PJ_CONTEXT* context, PJ* crs) {
  CoordinateSystemFacts facts;
  facts.kind = KindOf(crs);
  facts.name = Text(proj_get_name(crs));
  const char* authority = proj_get_id_auth_name(crs, 0);
  const char* code = proj_get_id_code(crs, 0);
  if (authority && code && std::strcmp(authority, "EPSG") == 0) facts.srsId = static_cast<LONG>(std::atol(code));
  if (PjHandle ellipsoid{proj_get_ellipsoid(context, crs)}) {
    double a = 0, b = 0, inverseFlattening = 0;
    int computed = 0;
    if (proj_ellipsoid_get_parameters(context, ellipsoid.get(), &a, &b, &computed, &inverseFlattening)) {
      facts.semiMajorAxis = a;
      facts.inverseFlattening = inverseFlattening;
    }
    facts.spheroidName = Text(proj_get_name(ellipsoid.get()));
  }
  const char* wkt = proj_as_wkt(context, crs, PJ_WKT1_GDAL, nullptr);
  if (!wkt) wkt = proj_as_wkt(context, crs, PJ_WKT2_2019, nullptr);
  facts.wkt = Text(wkt);
  return facts;
}

const CoordinateSystemFacts* ThreadProj::Facts(const std::wstring& wkt, LONG srsId) {
  const std::wstring key = KeyOf(wkt, srsId);
  if (auto found = systems_.find(key); found != systems_.end()) return found->second.get();
  if (systems_.size() >= kMaxCachedSystems) systems_.clear();
  std::unique_ptr<CoordinateSystemFacts> facts;
  if (PjHandle crs = Unbound(context_, Create(wkt, srsId)))
    facts = std::make_unique<CoordinateSystemFacts>(FactsOf(context_, crs.get()));
  return systems_.emplace(key, std::move(facts)).first->second.get();
}

PJ* ThreadProj::Transform(const std::wstring& fromWkt, LONG fromSrsId, const std::wstring& toWkt, LONG toSrsId) {
  if (last_.set && last_.fromSrsId == fromSrsId && last_.toSrsId == toSrsId && last_.fromWkt == fromWkt &&
      last_.toWkt == toWkt)
    return last_.transform;
  const std::wstring key = KeyOf(fromWkt, fromSrsId) + L'\x1f' + KeyOf(toWkt, toSrsId);
  auto found = transforms_.find(key);
  if (found == transforms_.end()) {
    if (transforms_.size() >= kMaxCachedTransforms) transforms_.clear();
    PjHandle transform;
    PjHandle from = Create(fromWkt, fromSrsId), to = Create(toWkt, toSrsId);
    if (from && to) {
      PjHandle raw(proj_create_crs_to_crs_from_pj(context_, from.get(), to.get(), nullptr, nullptr));
      // Easting before northing and longitude before latitude, whatever order the systems declare.
      if (raw) transform.reset(proj_normalize_for_visualization(context_, raw.get()));
    }
    found = transforms_.emplace(key, std::move(transform)).first;
  }
  last_ = {true, fromWkt, toWkt, fromSrsId, toSrsId, found->second.get()};
  return last_.transform;
}

const CoordinateSystemFacts* ThreadProj::Geographic(const std::wstring& wkt, LONG srsId) {
  const std::wstring key = KeyOf(wkt, srsId);
  if (auto found = geographics_.find(key); found != geographics_.end()) return found->second.get();
  if (geographics_.size() >= kMaxCachedSystems) geographics_.clear();
  std::unique_ptr<CoordinateSystemFacts> facts;
  PjHandle crs = Unbound(context_, Create(wkt, srsId));
  if (crs && KindOf(crs.get()) == kGisSrProjected) {
    PjHandle geographic(proj_crs_get_geodetic_crs(context_, crs.get()));
    if (geographic && KindOf(geographic.get()) == kGisSrGeographic)
      facts = std::make_unique<CoordinateSystemFacts>(FactsOf(context_, geographic.get()));
  }
  return geographics_.emplace(key, std::move(facts)).first->second.get();
}

}  // namespace

bool ReadCoordinateSystem(const std::wstring& wkt, LONG srsId, CoordinateSystemFacts* out) {
  const CoordinateSystemFacts* facts = Proj().Facts(wkt, srsId);
  if (!facts) return false;
  *out = *facts;
  return true;
}

bool GeographicOf(const std::wstring& wkt, LONG srsId, CoordinateSystemFacts* out) {
  const CoordinateSystemFacts* facts = Proj().Geographic(wkt, srsId);
  if (!facts) return false;
  *out = *facts;
  return true;
}

HRESULT TransformPoints(const std::wstring& fromWkt, LONG fromSrsId, const std::wstring& toWkt, LONG toSrsId,
                        XY* points, size_t count) {
  ThreadProj& proj = Proj();
  PJ* transform = proj.Transform(fromWkt, fromSrsId, toWkt, toSrsId);
  if (!transform) return GIS_E_PROJECTION_FAILED;
  if (count == 0) return S_OK;
  std::vector<XY>& moved = proj.Scratch();
  moved.assign(points, points + count);
  constexpr size_t stride = sizeof(XY);
  proj_errno_reset(transform);
  const size_t done = proj_trans_generic(transform, PJ_FWD, &moved[0].x, stride, count, &moved[0].y, stride, count,
                                         nullptr, 0, 0, nullptr, 0, 0);
  if (done != count) return GIS_E_PROJECTION_FAILED;
  for (const XY& p : moved)
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return GIS_E_PROJECTION_FAILED;
  std::copy(moved.begin(), moved.end(), points);
  return S_OK;
}

}  // namespace kxgis
