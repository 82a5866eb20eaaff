// The vertex, junction and edge orders.
#include "builder/sort_orders.h"

#include <cstring>

#include "builder/build_records.h"

namespace kalvex::builder {
namespace {

// Defines the order of each build sort as a comparator, plus 64-bit keys that agree with the
// comparators' leading fields. Vertices are grouped by exact x and y so that everything at one
// location is adjacent, while junctions and edges follow hierarchy level and grid cell. A key
// settles only those leading fields; equal keys still need the comparator.
template <class T>
int Ascending(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

int CompareJunctionPoints(const JunctionPointRecord& a, const JunctionPointRecord& b) {
  const bool aOverride = a.connectivityPolicy == 1;
  const bool bOverride = b.connectivityPolicy == 1;
  if (aOverride != bOverride) return aOverride ? -1 : 1;
  if (int c = Ascending(b.groupCount, a.groupCount)) return c;  // more groups first
  if (int c = Ascending(a.sourceID, b.sourceID)) return c;
  return Ascending(a.objectID, b.objectID);
}

int CompareEdgeVertices(const EdgeVertexRecord& a, const EdgeVertexRecord& b) {
  if (int c = Ascending(a.groupIndex, b.groupIndex)) return c;
  const bool aEnd = a.isEndVertex != 0;
  const bool bEnd = b.isEndVertex != 0;
  if (aEnd != bEnd) return aEnd ? -1 : 1;
  const bool aAny = a.connectivityPolicy == 0;
  const bool bAny = b.connectivityPolicy == 0;
  if (aAny != bAny) return aAny ? -1 : 1;
  // End vertices of the same group and policy tie here, as do inner ones, so nothing may rely on
  // their relative order.
  return 0;
}

// The fields both orders of created elements start with.
int CompareLevelCellAndFeature(const JunctionPointRecord& a, const JunctionPointRecord& b) {
  if (int c = Ascending(a.hierarchyLevel, b.hierarchyLevel)) return c;
  if (int c = Ascending(a.gridKey, b.gridKey)) return c;
  if (int c = Ascending(a.sourceID, b.sourceID)) return c;
  return Ascending(a.objectID, b.objectID);
}

}  // namespace

int CompareVertexRecords(const void* a, const void* b) {
  const auto& ra = *static_cast<const VertexRecord*>(a);
  const auto& rb = *static_cast<const VertexRecord*>(b);
  if (int c = Ascending(ra.junction.x, rb.junction.x)) return c;
  if (int c = Ascending(ra.junction.y, rb.junction.y)) return c;
  const bool aJunction = ra.IsJunctionPoint();
  // At one location junction points precede edge vertices, so a forward pass meets the points
  // first.
  if (aJunction != rb.IsJunctionPoint()) return aJunction ? -1 : 1;
  return aJunction ? CompareJunctionPoints(ra.junction, rb.junction) : CompareEdgeVertices(ra.edge, rb.edge);
}

int CompareJunctionRecords(const void* a, const void* b) {
  return CompareLevelCellAndFeature(*static_cast<const JunctionPointRecord*>(a),
                                    *static_cast<const JunctionPointRecord*>(b));
}

int CompareEdgeRecords(const void* a, const void* b) {
  const auto& ra = *static_cast<const VertexRecord*>(a);
  const auto& rb = *static_cast<const VertexRecord*>(b);
  // Edge records are read through the junction view here, so the level, cell, source and object
  // fields must lie at the same place in both record types.
  if (int c = CompareLevelCellAndFeature(ra.junction, rb.junction)) return c;
  if (int c = Ascending(ra.edge.partIndex, rb.edge.partIndex)) return c;
  return Ascending(ra.edge.segmentID, rb.edge.segmentID);
}

uint64_t VertexSortKey(const void* record) {
  double x = static_cast<const JunctionPointRecord*>(record)->x;
  if (x == 0) x = 0;  // -0 sorts with 0
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  // Makes unsigned order match numeric order: negatives have all bits flipped, others gain the top
  // bit. So -2 gives 0x3FFFFFFFFFFFFFFF, -1 gives 0x400FFFFFFFFFFFFF and 1 gives
  // 0xBFF0000000000000.
  return bits >> 63 ? ~bits : bits | (uint64_t{1} << 63);
}

uint64_t ElementSortKey(const void* record) {
  const auto& r = *static_cast<const JunctionPointRecord*>(record);
  // Flipping the sign bit puts negative levels first: -1 becomes 0x7FFFFFFF and 0 becomes
  // 0x80000000. The level fills the high half, so the cell decides only between equal levels.
  const uint32_t level = static_cast<uint32_t>(r.hierarchyLevel) ^ 0x80000000u;
  return (uint64_t{level} << 32) | r.gridKey;
}

}  // namespace kalvex::builder
