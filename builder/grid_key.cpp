// Grid keys of snapped locations.
#include "builder/grid_key.h"

#include <algorithm>
#include <cmath>

namespace kalvex::builder {
namespace {

constexpr double kCellFraction = 3.051850947599719e-05;  // 1 / 32767

// Truncated toward zero; a value that is not a number or does not fit becomes the value with only
// the top bit set, as a hardware conversion gives.
int64_t SnapToCell(double offset, double inverseCell) {
  const double q = offset * inverseCell + 0.5;
  if (!(q > -9223372036854775808.0 && q < 9223372036854775808.0)) return INT64_MIN;
  return static_cast<int64_t>(q);
}

// Spreads the 16 bits of v to the even bits of the result.
uint32_t SpreadBits(uint32_t v) {
  v &= 0xFFFF;
  v = (v | (v << 8)) & 0x00FF00FF;
  v = (v | (v << 4)) & 0x0F0F0F0F;
  v = (v | (v << 2)) & 0x33333333;
  v = (v | (v << 1)) & 0x55555555;
  return v;
}

}  // namespace

Grid MakeGrid(double xmin, double ymin, double width, double height) {
  return Grid{xmin, ymin, std::min(width, height) * kCellFraction};
}

uint32_t GridKey(const Grid& grid, double x, double y) {
  if (grid.cellSize == 0) return 0;
  const double inverse = 1 / grid.cellSize;
  const auto qx = static_cast<uint32_t>(static_cast<uint64_t>(SnapToCell(x - grid.originX, inverse)));
  const auto qy = static_cast<uint32_t>(static_cast<uint64_t>(SnapToCell(y - grid.originY, inverse)));
  return SpreadBits(qx) | (SpreadBits(qy) << 1);
}

}  // namespace kalvex::builder
