// Connectivity matching and the system junctions it adds.
#include "builder/connectivity_matching.h"

#include <cinttypes>
#include <climits>
#include <cmath>
#include <vector>

#include "builder/build_codes.h"
#include "builder/build_steps.h"
#include "builder/prime_hash_map.h"
#include "framework/invariants.h"

namespace kalvex::builder {
namespace {

constexpr LONG kOverride = 1;      // junction policy
constexpr LONG kEndVertexOnly = 1; // edge policy

// (group, elevation) as one key; distinct pairs give distinct keys.
uint64_t ConnectivityKey(int32_t group, int32_t keyElevation) {
  return static_cast<uint64_t>(static_cast<int64_t>(group) * (int64_t{1} << 32) + static_cast<int64_t>(keyElevation));
}

// The records of one location: members lie within the tolerance of its first record (never
// tested against each other), in sort order.
struct Location {
  std::vector<JunctionPointRecord> points;
  std::vector<EdgeVertexRecord> vertices;
  int32_t level = INT32_MAX;  // smallest hierarchy level of its edge vertices
  bool allElevated = true;    // every record carries an elevation
};

// False when the sorter has no record left.
bool CollectLocation(VertexSorter& sorter, double tolerance, Location* at) {
  at->points.clear();
  at->vertices.clear();
  at->level = INT32_MAX;
  at->allElevated = true;
  const VertexRecord* first = sorter.Current();
  if (!first) return false;
  const double anchorX = first->junction.x;
  const double anchorY = first->junction.y;
  for (const VertexRecord* r = sorter.Current(); r; r = sorter.Current()) {
    if (!(std::fabs(r->junction.x - anchorX) < tolerance && std::fabs(r->junction.y - anchorY) < tolerance)) break;
    if (!r->junction.hasElevation) at->allElevated = false;
    if (r->IsJunctionPoint()) {
      at->points.push_back(r->junction);
    } else {
      if (r->edge.hierarchyLevel < at->level) at->level = r->edge.hierarchyLevel;
      at->vertices.push_back(r->edge);
    }
    sorter.Next();
  }
  return true;
}

class Matching {
 public:
  Matching(ExtractedVertices& extracted, double xyPrecision, MatchedLocations& out, SystemJunctionLoad& systemJunctions)
      : extracted_(extracted), tolerance_(2.0 / xyPrecision), out_(out), systemJunctions_(systemJunctions),
        overrides_(static_cast<size_t>(extracted.connectivity.GroupCount()), 0), owners_(0, true, 0.667) {}

  HRESULT Run(BuildContext& context);

 private:
  HRESULT MatchLocation();
  HRESULT AddJunctionPoints();
  HRESULT ConnectVertices();
  HRESULT Connect(EdgeVertexRecord& vertex, uint64_t key);
  HRESULT AddSystemJunction(const EdgeVertexRecord& vertex, uint64_t key);
  int32_t Owner(uint64_t key) const {
    uint32_t slot = 0;
    return owners_.Lookup(key, &slot) ? static_cast<int32_t>(slot) : -1;
  }

  ExtractedVertices& extracted_;
  double tolerance_;
  MatchedLocations& out_;
  SystemJunctionLoad& systemJunctions_;
  Location at_;
  std::vector<uint8_t> overrides_;  // per group: the last new key of it was claimed by an Override junction
  PrimeHashMap64 owners_;           // connectivity key -> junction slot, for the current location
  int32_t nextSlot_ = 0;
};

HRESULT Matching::Run(BuildContext& context) {
  HRESULT hr = systemJunctions_.Start();
  if (FAILED(hr)) return hr;
  context.log.LogStep("\nMatching connectivity: ", true);
  while (CollectLocation(*extracted_.vertices, tolerance_, &at_)) {
    if (FAILED(hr = MatchLocation())) return hr;
    if (out_.locations % kPollInterval == 0) {
      context.log.LogStep(FormatText("    %6" PRIu64 " vertices: ", out_.locations), false);
      if (FAILED(hr = PollCancel(context.events))) return hr;
    }
    ++out_.locations;
  }
  if (FAILED(hr = extracted_.vertices->Error())) return SortFailure(hr);
  if (FAILED(hr = systemJunctions_.Finish())) return hr;
  out_.nodeCount = extracted_.vertices->RecordCount();
  out_.vertexSortPeakBytes = extracted_.vertices->Sorter().PeakBytes();
  out_.nodesThrownOut = out_.nodeCount - out_.edges->RecordCount();
  context.log.LogStep(FormatText("Matching connectivity done\n\n"
                                 "  Node Count:               %7" PRIu64 "\n"
                                 "  Nodes Thrown Out:         %7" PRIu64 "\n"
                                 "  System Junctions Created: %7" PRIu64 "\n\n       ",
                                 out_.nodeCount, out_.nodesThrownOut, out_.systemJunctionsCreated),
                      false);
  return S_OK;
}

HRESULT Matching::MatchLocation() {
  owners_.RemoveAll();
  std::fill(overrides_.begin(), overrides_.end(), 0);
  HRESULT hr = AddJunctionPoints();
  if (FAILED(hr)) return hr;
  return ConnectVertices();
}

// Every junction point becomes a junction of its own; the first of the location (in sort order:
// Override first, then more groups) to carry a key owns it.
HRESULT Matching::AddJunctionPoints() {
  for (JunctionPointRecord& point : at_.points) {
    point.junctionSlot = nextSlot_;
    point.hierarchyLevel = at_.level;
    if (!out_.junctions->Add(point)) return SortFailure(out_.junctions->Error());
    const JunctionConnectivity* rules =
        extracted_.connectivity.FindJunction(SourceIndex{point.sourceIndex}, point.subtype);
    KX_ASSERT(rules != nullptr);
    const bool override = point.connectivityPolicy == kOverride;
    const int32_t keyElevation = at_.allElevated && !override ? point.elevation : 0;
    const size_t groups = rules ? std::min(rules->groups.size(), static_cast<size_t>(point.groupCount)) : 0;
    for (size_t i = 0; i < groups; ++i) {
      const GroupIndex g = rules->groups[i];
      const uint64_t key = ConnectivityKey(g.value, keyElevation);
      if (Owner(key) != -1) continue;
      owners_.SetAt(key, static_cast<uint32_t>(nextSlot_));
      KX_ASSERT(static_cast<size_t>(g.value) < overrides_.size());
      overrides_[static_cast<size_t>(g.value)] = override ? 1 : 0;
    }
    ++nextSlot_;
  }
  return S_OK;
}

// End vertices always connect; an interior vertex of an EndVertex line only where an Override
// junction owns its group; an interior vertex of an AnyVertex line where a junction is, or where
// a second vertex of its group meets it (the first waits as the pending vertex).
HRESULT Matching::ConnectVertices() {
  int pending = -1;
  int32_t pendingGroup = -1;
  for (size_t i = 0; i < at_.vertices.size(); ++i) {
    EdgeVertexRecord& vertex = at_.vertices[i];
    const int32_t g = vertex.groupIndex;
    KX_ASSERT(g >= 0 && static_cast<size_t>(g) < overrides_.size());
    const bool overridden = overrides_[static_cast<size_t>(g)] != 0;
    const uint64_t key = ConnectivityKey(g, at_.allElevated && !overridden ? vertex.elevation : 0);
    int32_t slot = Owner(key);
    HRESULT hr = S_OK;
    if (vertex.isEndVertex) {
      if (slot == -1 && FAILED(hr = AddSystemJunction(vertex, key))) return hr;
      if (FAILED(hr = Connect(vertex, key))) return hr;
      continue;
    }
    if (vertex.connectivityPolicy == kEndVertexOnly) {
      if (overridden && FAILED(hr = Connect(vertex, key))) return hr;
      continue;
    }
    if (slot == -1) {
      if (pending == -1 || pendingGroup != g) {
        pending = static_cast<int>(i);
        pendingGroup = g;
        continue;
      }
      if (FAILED(hr = AddSystemJunction(vertex, key))) return hr;
    }
    if (FAILED(hr = Connect(vertex, key))) return hr;
    // The waiting vertex joins the junction this one found, whatever its own group.
    if (pending != -1) {
      if (FAILED(hr = Connect(at_.vertices[static_cast<size_t>(pending)], key))) return hr;
      pending = -1;
      pendingGroup = -1;
    }
  }
  return S_OK;
}

HRESULT Matching::Connect(EdgeVertexRecord& vertex, uint64_t key) {
  vertex.junctionSlot = Owner(key);
  KX_ASSERT(vertex.junctionSlot >= 0 && vertex.junctionSlot < nextSlot_);
  return out_.edges->Add(vertex) ? S_OK : SortFailure(out_.edges->Error());
}

HRESULT Matching::AddSystemJunction(const EdgeVertexRecord& vertex, uint64_t key) {
  LONG objectId = 0;
  HRESULT hr = systemJunctions_.Add(vertex.x, vertex.y, vertex.hasElevation ? vertex.elevation : 0, &objectId);
  if (FAILED(hr)) return hr;
  ++out_.systemJunctionsCreated;
  JunctionPointRecord junction{};
  junction.sourceID = systemJunctions_.SourceId();
  junction.objectID = objectId;
  junction.x = vertex.x;
  junction.y = vertex.y;
  junction.elevation = vertex.elevation;
  junction.hasElevation = vertex.hasElevation;
  junction.isJunctionPoint = 1;
  junction.junctionSlot = nextSlot_;
  junction.hierarchyLevel = at_.level;
  if (!out_.junctions->Add(junction)) return SortFailure(out_.junctions->Error());
  owners_.SetAt(key, static_cast<uint32_t>(nextSlot_));
  ++nextSlot_;
  return S_OK;
}

}  // namespace

HRESULT MatchConnectivity(ExtractedVertices&& extracted, double xyPrecision, std::unique_ptr<JunctionSorter> junctions,
                          std::unique_ptr<EdgeSorter> edges, SystemJunctionLoad& systemJunctions,
                          BuildContext& context, MatchedLocations* out) {
  out->junctions = std::move(junctions);
  out->edges = std::move(edges);
  ExtractedVertices consumed = std::move(extracted);
  HRESULT hr = context.events.FireProgress(kConnectivityMatchingStarts);
  if (FAILED(hr)) return hr;
  Matching matching(consumed, xyPrecision, *out, systemJunctions);
  return matching.Run(context);
}

}  // namespace kalvex::builder
