// Memory budgets of the build sorts: the user's setting in megabytes, else a share of the physical
// memory available when the sorter is made.
#pragma once

#include <cstdint>

namespace kalvex::builder {

inline constexpr double kVertexSortShare = 0.7;
inline constexpr double kJunctionSortShare = 0.3;
inline constexpr double kEdgeSortShare = 0.4;

// Budgets are 64-bit: a setting of 4096 MB or more, or a share of a large memory, is not cut to 32 bits.
uint64_t SortBudget(double share);

}  // namespace kalvex::builder
