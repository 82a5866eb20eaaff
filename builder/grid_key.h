// The grid key: a Morton (Z-order) code of a location snapped to the build grid, so that elements
// near each other in space are near each other in creation order.
#pragma once

#include <cstdint>

namespace kalvex::builder {

struct Grid {
  double originX = 0;
  double originY = 0;
  double cellSize = 0;
};

// The grid of a build's extent: origin at its lower left corner, cells of 1/32767 of its smaller
// side.
Grid MakeGrid(double xmin, double ymin, double width, double height);

// Bit 2i of the key is bit i of the snapped x cell, bit 2i + 1 bit i of the y cell; only the low 16
// bits of each count. A cell size of 0 gives 0 everywhere.
uint32_t GridKey(const Grid& grid, double x, double y);

}  // namespace kalvex::builder
