// Grid keys: the interleave of the snapped cells, and the grid a build extent gives.
#include "builder/grid_key.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kalvex::builder {
namespace {

TEST(GridKey, InterleavesTheLow16BitsOfTheSnappedCells) {
  const Grid grid{100, -50, 2};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double x, y;
    uint32_t key;
  };
  const Case cases[] = {
      {100, -50, 0},
      {102, -50, 1},                        // one cell east
      {100, -48, 2},                        // one cell north
      {106, -44, 15},                       // three cells each way
      {100.9, -50.9, 0},                    // within half a cell of the origin
      {101, -50, 1},                        // half a cell rounds up
      {100 + 2.0 * 65536, -50, 0},          // qx 65536 keeps only its low 16 bits
      {100 + 2.0 * 65535, -50, 0x55555555}, // all 16 x bits
      {100, -50 + 2.0 * 65535, 0xAAAAAAAA}, // all 16 y bits
      {96, -50, 0x55555555},                // qx -1 (from -1.5) is 0xFFFF in its low bits
      {98.5, -50, 0},                       // -0.75 + 0.5 truncates toward zero, not down
      {nan, -48, 2},                        // not a number: the x bits are 0
      {1e300, -48, 2},                      // out of range: likewise
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
    EXPECT_EQ(GridKey(grid, c.x, c.y), c.key);
  }
}

TEST(GridKey, TheGridOfAnExtentAndAZeroCell) {
  const Grid grid = MakeGrid(10, 20, 32767 * 4.0, 32767 * 2.0);
  EXPECT_EQ(grid.originX, 10);
  EXPECT_EQ(grid.originY, 20);
  EXPECT_NEAR(grid.cellSize, 2.0, 1e-9);

  const Grid point = MakeGrid(5, 5, 0, 0);  // an extent of one point
  EXPECT_EQ(point.cellSize, 0);
  EXPECT_EQ(GridKey(point, 5, 5), 0u);
  EXPECT_EQ(GridKey(point, 1e6, -1e6), 0u);
}

}  // namespace
}  // namespace kalvex::builder
