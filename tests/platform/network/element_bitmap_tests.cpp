/*
 * Checks how DR::Bitmap treats its bounds, copies, growth and search: Set and Clear ignore indexes
 * outside the size, Test answers false for them, and Next ends with -1. Many checks read the whole
 * map back through SetBits and so lean on Next, which the last test examines by itself, up to the
 * extremes of int64_t.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/network/element_bitmap.h"

namespace {

// Starts at -1 because Next looks strictly after its argument, so bit 0 can be found too; a
// negative answer ends the walk.
std::vector<int64_t> SetBits(const DR::Bitmap& b) {
  std::vector<int64_t> out;
  for (int64_t i = b.Next(-1); i >= 0; i = b.Next(i)) out.push_back(i);
  return out;
}

TEST(ElementBitmap, SetClearAndTestStayInsideTheBounds) {
  struct Case {
    int64_t size;
    std::vector<int64_t> set;
    std::vector<int64_t> clear;
    std::vector<int64_t> expected;
  };
  const Case cases[] = {
      {8, {3, 7}, {}, {3, 7}},
      {8, {3, 7, 8, -1, 100}, {}, {3, 7}},  // out of range: ignored
      {130, {0, 63, 64, 127, 128, 129}, {64}, {0, 63, 127, 128, 129}},
      {0, {0}, {0}, {}},
      {-4, {0}, {}, {}},  // a negative size holds nothing
      {65, {64}, {-5, 65}, {64}},
  };
  for (const Case& c : cases) {
    DR::Bitmap b(c.size);
    for (int64_t i : c.set) b.Set(i);
    for (int64_t i : c.clear) b.Clear(i);
    EXPECT_EQ(SetBits(b), c.expected) << "size " << c.size;
    EXPECT_FALSE(b.Test(-1));
    // The size is the first index past the end; for the case of -4 it is just another negative
    // index.
    EXPECT_FALSE(b.Test(c.size));
    EXPECT_EQ(b.HasError(), 0);
  }
}

TEST(ElementBitmap, SetAllCoversExactlyTheSizeAndCopiesAreIndependent) {
  DR::Bitmap b(70);
  b.SetAll();
  EXPECT_EQ(SetBits(b).size(), 70u);
  EXPECT_EQ(b.Next(69), -1);
  DR::Bitmap copy(b);
  b.ClearAll();
  EXPECT_EQ(b.Next(-1), -1);
  EXPECT_EQ(SetBits(copy).size(), 70u);
  DR::Bitmap assigned(3);
  assigned = copy;
  EXPECT_EQ(assigned.Size(), 70);
  EXPECT_TRUE(assigned.Test(69));
}

TEST(ElementBitmap, GrowingKeepsTheBitsAndAddsClearOnes) {
  DR::Bitmap b(70);
  b.SetAll();
  ASSERT_TRUE(b.Grow(200));
  EXPECT_EQ(b.Size(), 200);
  EXPECT_EQ(SetBits(b).size(), 70u);
  // Bits 70 to 199 came with the growth and must be clear, although the old map was full.
  EXPECT_EQ(b.Next(69), -1);
  b.Set(150);
  EXPECT_TRUE(b.Test(150));
  ASSERT_TRUE(b.Grow(10));  // smaller: nothing changes
  EXPECT_EQ(b.Size(), 200);
  EXPECT_TRUE(b.Test(150));
  b.SetAll();
  EXPECT_EQ(SetBits(b).size(), 200u);
}

TEST(ElementBitmap, NextFindsTheFollowingSetBitAcrossWords) {
  DR::Bitmap b(300);
  b.Set(5);
  b.Set(200);
  EXPECT_EQ(b.Next(-1), 5);
  EXPECT_EQ(b.Next(5), 200);
  EXPECT_EQ(b.Next(200), -1);
  EXPECT_EQ(b.Next(299), -1);
  EXPECT_EQ(b.Next(1000), -1);
  // One past INT64_MAX would overflow, so the search has to stop before adding to its argument.
  EXPECT_EQ(b.Next(INT64_MAX), -1);
  EXPECT_EQ(b.Next(INT64_MIN), 5);
}

}  // namespace
