// Ids that cross the build stages, each a type of its own so that one cannot be passed for another.
#pragma once

#include <cstdint>

namespace kalvex::builder {

// A source's position in the builder's source list.
struct SourceIndex {
  int32_t value = -1;
  friend bool operator==(SourceIndex, SourceIndex) = default;
};

// A dense junction number handed out by matching, 0 .. junction records - 1.
struct JunctionSlot {
  int32_t value = -1;
  friend bool operator==(JunctionSlot, JunctionSlot) = default;
};

// An element of the logical network.
struct ElementId {
  int64_t value = -1;
  friend bool operator==(ElementId, ElementId) = default;
};

// A connectivity group's position in the builder's group list.
struct GroupIndex {
  int32_t value = -1;
  friend bool operator==(GroupIndex, GroupIndex) = default;
};

}  // namespace kalvex::builder
