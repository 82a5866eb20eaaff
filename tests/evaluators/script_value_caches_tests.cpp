/*
 * Checks two stores of Variant values: an array split into pages that exist only while they hold
 * values, and a cache keyed by three numbers. The array tests follow page counters as values come
 * and go. The cache tests mix lookups and inserts, then read back through one reused Variant.
 */
#include <gtest/gtest.h>

#include "evaluators/script_value_caches.h"

namespace kalvex {
namespace {

Variant ValueAt(const PagedValueArray& array, LONG index) {
  Variant value;
  array.Get(index, value.Ptr());
  return value;
}

TEST(PagedValueArray, IndexesBeyondTheSlotsAreEmptyAndIgnored) {
  PagedValueArray array(251, 100);
  // 251 slots at 100 a page make pages 0-99, 100-199 and 200-250, so 250 is the last usable index.
  EXPECT_EQ(array.PageCount(), 3);
  array.Set(251, Variant(LONG{4}));
  array.Set(-1, Variant(LONG{4}));
  EXPECT_EQ(ValueAt(array, 251).Type(), VT_EMPTY);
  EXPECT_EQ(ValueAt(array, -1).Type(), VT_EMPTY);
  EXPECT_EQ(array.PagesCreated(), 0);
  array.Set(250, Variant(LONG{4}));
  EXPECT_EQ(ValueAt(array, 250).Get().lVal, 4);
}

TEST(PagedValueArray, PagesAreMadeOnlyWhereValuesLand) {
  PagedValueArray array(1000, 100);
  EXPECT_EQ(ValueAt(array, 150).Type(), VT_EMPTY);
  array.Set(150, Variant(2.5));
  EXPECT_TRUE(array.HasPage(1));
  EXPECT_FALSE(array.HasPage(0));
  EXPECT_EQ(array.PagesCreated(), 1);
  EXPECT_DOUBLE_EQ(ValueAt(array, 150).Get().dblVal, 2.5);
  // An empty value in an absent page makes none.
  array.Set(999, Variant());
  EXPECT_FALSE(array.HasPage(9));
}

TEST(PagedValueArray, AnEmptiedPageIsReusedByTheNextPage) {
  PagedValueArray array(1000, 100);
  array.Set(150, Variant(LONG{1}));
  array.Set(160, Variant(LONG{2}));
  // Index 160 is on the same page, so the page must outlive the clearing of 150.
  array.Set(150, Variant());
  EXPECT_TRUE(array.HasPage(1));
  array.Set(160, Variant());
  EXPECT_FALSE(array.HasPage(1));
  EXPECT_EQ(array.FreePageCount(), 1);
  // Index 720 belongs to page 7, which takes the free page, so the created count stays at 1.
  array.Set(720, Variant(LONG{3}));
  EXPECT_EQ(array.PagesCreated(), 1);
  EXPECT_EQ(array.FreePageCount(), 0);
  EXPECT_EQ(ValueAt(array, 720).Get().lVal, 3);
  // The reused page holds nothing of its former values.
  EXPECT_EQ(ValueAt(array, 760).Type(), VT_EMPTY);
  array.Free();
  EXPECT_EQ(array.PagesReleased(), 1);
}

TEST(PagedValueArray, PageSizeIsCutToTheSlotCount) {
  PagedValueArray one(1, 100);
  EXPECT_EQ(one.PageSize(), 1);
  EXPECT_EQ(one.PageCount(), 1);
  one.Set(0, Variant(LONG{9}));
  EXPECT_EQ(ValueAt(one, 0).Get().lVal, 9);
}

TEST(TurnValueCache, TriplesAreDistinctKeys) {
  TurnValueCache cache;
  Variant found;
  // A miss also returns S_OK, so callers must test the type of the result, not the HRESULT.
  EXPECT_EQ(cache.Find(5, 7, 9, found.Ptr()), S_OK);
  EXPECT_EQ(found.Type(), VT_EMPTY);
  EXPECT_EQ(cache.Insert(5, 7, 9, Variant(LONG{1})), S_OK);
  cache.Insert(5, 7, 10, Variant(LONG{2}));
  cache.Insert(5, 8, 9, Variant(LONG{3}));
  cache.Find(5, 7, 9, found.Ptr());
  EXPECT_EQ(found.Get().lVal, 1);
  cache.Find(5, 7, 10, found.Ptr());
  EXPECT_EQ(found.Get().lVal, 2);
  cache.Find(5, 8, 9, found.Ptr());
  EXPECT_EQ(found.Get().lVal, 3);
  EXPECT_EQ(cache.Count(), 3u);
  cache.Clear();
  // The Variant still holds 3 from the last hit, so VT_EMPTY proves that a miss overwrites it.
  cache.Find(5, 7, 9, found.Ptr());
  EXPECT_EQ(found.Type(), VT_EMPTY);
}

// A nested evaluation may look up other turns between the outer lookup and its insert.
TEST(TurnValueCache, InsertDoesNotDependOnTheLatestSearch) {
  TurnValueCache cache;
  Variant found;
  for (uint32_t i = 0; i < 1025; ++i) cache.Insert(i, 1, i + 1, Variant(static_cast<LONG>(i)));
  cache.Find(500, 1, 501, found.Ptr());
  cache.Find(3, 1, 4, found.Ptr());
  // The last search was for another key, so the insert must find its own place.
  cache.Insert(500, 2, 501, Variant(LONG{-1}));
  cache.Find(500, 2, 501, found.Ptr());
  EXPECT_EQ(found.Get().lVal, -1);
  cache.Find(1024, 1, 1025, found.Ptr());
  EXPECT_EQ(found.Get().lVal, 1024);
  // The key with 2 in the middle adds an entry to the 1025 and does not replace its neighbour.
  EXPECT_EQ(cache.Count(), 1026u);
}

}  // namespace
}  // namespace kalvex
