// The two build record kinds: the fixed byte layouts that the builder's sorts carry. Both start with
// the same fields up to isJunctionPoint, so either can be read through VertexRecord until its kind
// is known.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kalvex::builder {

// One point feature of a junction source (72 bytes).
struct JunctionPointRecord {
  int32_t objectID;
  int32_t reserved0;
  double x;
  double y;
  uint32_t gridKey;
  int32_t sourceID;
  int32_t sourceIndex;
  int32_t subtype;
  int32_t hierarchyLevel;
  int32_t elevation;
  uint8_t hasElevation;
  uint8_t isJunctionPoint;  // 1
  uint8_t reserved1[6];
  int32_t junctionSlot;
  int32_t groupCount;
  int32_t connectivityPolicy;  // 0 honor, 1 override
  int32_t reserved2;
};

// One kept vertex of a line part of an edge source (128 bytes).
struct EdgeVertexRecord {
  int32_t objectID;
  int32_t reserved0;
  double x;
  double y;
  uint32_t gridKey;
  int32_t sourceID;
  int32_t sourceIndex;
  int32_t subtype;
  int32_t hierarchyLevel;
  int32_t elevation;
  uint8_t hasElevation;
  uint8_t isJunctionPoint;  // 0
  uint8_t reserved1[6];
  uint8_t isEndVertex;
  uint8_t reserved2[7];
  double anchorX;
  double anchorY;
  int32_t junctionSlot;
  int32_t reserved3;
  double position;
  double inAzimuth;
  double outAzimuth;
  int32_t partIndex;
  int32_t segmentID;
  int32_t groupIndex;
  int32_t connectivityPolicy;  // 0 any vertex, 1 end vertex
};

inline constexpr uint32_t kJunctionRecordSize = 72;
inline constexpr uint32_t kEdgeRecordSize = 128;

static_assert(sizeof(JunctionPointRecord) == kJunctionRecordSize);
static_assert(sizeof(EdgeVertexRecord) == kEdgeRecordSize);
static_assert(offsetof(JunctionPointRecord, gridKey) == 24 && offsetof(JunctionPointRecord, hasElevation) == 48);
static_assert(offsetof(JunctionPointRecord, junctionSlot) == 56 && offsetof(JunctionPointRecord, connectivityPolicy) == 64);
static_assert(offsetof(EdgeVertexRecord, isEndVertex) == 56 && offsetof(EdgeVertexRecord, anchorX) == 64);
static_assert(offsetof(EdgeVertexRecord, junctionSlot) == 80 && offsetof(EdgeVertexRecord, position) == 88);
static_assert(offsetof(EdgeVertexRecord, partIndex) == 112 && offsetof(EdgeVertexRecord, connectivityPolicy) == 124);

// A record of either kind; the common fields may be read through either member.
union VertexRecord {
  JunctionPointRecord junction;
  EdgeVertexRecord edge;

  bool IsJunctionPoint() const { return junction.isJunctionPoint != 0; }
  uint32_t Size() const { return IsJunctionPoint() ? kJunctionRecordSize : kEdgeRecordSize; }
};

}  // namespace kalvex::builder
