// The orders of the three build sorts, with every tie-break, and integer keys that agree with them
// (a smaller key always sorts first; equal keys fall back to the comparison).
#pragma once

#include <cstdint>

namespace kalvex::builder {

// Location (x, then y), junction points before edge vertices, then the kind's own tie-breaks.
// Locations must be numbers: the vertex sorter refuses a record whose x or y is not.
int CompareVertexRecords(const void* a, const void* b);
// Hierarchy level, grid key, source ID, object ID.
int CompareJunctionRecords(const void* a, const void* b);
// As junctions, then part index and segment ID.
int CompareEdgeRecords(const void* a, const void* b);

// x as an ordered integer (0 and -0 alike).
uint64_t VertexSortKey(const void* record);
// Hierarchy level and grid key, for either record kind.
uint64_t ElementSortKey(const void* record);

}  // namespace kalvex::builder
