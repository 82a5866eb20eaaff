/*
 * Pins down the storage rules of three containers: HeapArray, a single block that grows and
 * shrinks in rounded steps; SimpleArray, fixed pages that never move an item; and LongMap, a
 * chained hash table. The tests check capacities and addresses as well as contents, because
 * callers may keep pointers into the storage or rely on when it is reallocated.
 */
#include <gtest/gtest.h>

#include <vector>

#include "framework/containers.h"

namespace kalvex {
namespace {

// In these cases a size of up to 1024 bytes goes to the next multiple of 64 above it, even when it
// is a multiple already: 16 items of 4 are 64 bytes and take 128. Larger sizes go up to a multiple
// of 1024: 257 items of 4 are 1028 bytes and take 2048.
TEST(HeapArray, RoundedSizesFollowTheGrowthRule) {
  struct Case {
    int n, size, bytes;
  };
  for (const Case& c : std::vector<Case>{{0, 4, 64}, {16, 4, 128}, {256, 4, 1088}, {257, 4, 2048}, {513, 4, 3072},
                                         {1, 8, 64}, {7, 8, 64}, {8, 8, 128}, {128, 8, 1088}, {129, 8, 2048}})
    EXPECT_EQ(RoundedSize(c.n, c.size), c.bytes) << c.n << " items of " << c.size;
}

TEST(HeapArray, DefaultArrayTakesSixteenAppendsThenGrowsBySixteen) {
  HeapArray<int32_t> a;
  EXPECT_EQ(a.Capacity(), 16);
  for (int i = 0; i < 16; ++i) a.Add(i);
  const int32_t* block = a.Data();
  EXPECT_EQ(a.Capacity(), 16);
  EXPECT_EQ(a.Data(), block);
  // The 17th item needs 68 bytes, which round to 128, room for 32 items of 4 bytes.
  a.Add(16);
  EXPECT_EQ(a.Capacity(), 32);
  // Pointer items keep the capacities of 4-byte items.
  HeapArray<void*> pointers;
  EXPECT_EQ(pointers.Capacity(), 16);
}

TEST(HeapArray, InsertAtTheFrontOfAFullArrayKeepsTheOrder) {
  HeapArray<int32_t> a;
  for (int i = 1; i <= 16; ++i) a.Add(i);
  // The array is full, so this insert has to grow the block and also shift all sixteen items by
  // one.
  a.InsertAt(0, 0);
  ASSERT_EQ(a.Count(), 17);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(a[i], i);
}

// An index of -1 removes from the end. An index too near the end is pulled back so that n items
// fit: removing 3 at 5 of 6 starts at 3 and takes items 3, 4 and 5.
TEST(HeapArray, RemoveAtCases) {
  struct Case {
    int size, n, index;
    std::vector<int> left;
  };
  for (const Case& c : std::vector<Case>{{1, 1, -1, {}},
                                         {6, 3, 5, {0, 1, 2}},
                                         {6, 2, 1, {0, 3, 4, 5}},
                                         {6, 0, 2, {0, 1, 2, 3, 4, 5}},
                                         {4, 1, -1, {0, 1, 2}}}) {
    HeapArray<int32_t> a;
    for (int i = 0; i < c.size; ++i) a.Add(i);
    a.RemoveAt(c.n, c.index);
    std::vector<int> left(a.Data(), a.Data() + a.Count());
    EXPECT_EQ(left, c.left) << "remove " << c.n << " at " << c.index << " of " << c.size;
  }
}

TEST(HeapArray, ShrinksOnlyWhenMoreThanAKilobyteWouldStandUnused) {
  HeapArray<int32_t> a;
  for (int i = 0; i < 600; ++i) a.Add(i);
  // 600 items are 2400 bytes, rounded to 3072, which is 768 items.
  ASSERT_EQ(a.Capacity(), 768);
  a.RemoveAt(88, -1);
  EXPECT_EQ(a.Capacity(), 768);  // 512 + 256 is not below 768
  a.RemoveAt(1, -1);
  EXPECT_EQ(a.Capacity(), 512);  // 511 + 256 < 768
  EXPECT_EQ(a[510], 510);
}

TEST(HeapArray, StorageItDoesNotOwnIsNeverGrown) {
  int32_t storage[2] = {1, 2};
  // The array works in the caller's buffer, which is already full, so an append has to throw
  // instead of reallocating. Once an item is removed, the free slot can be written again.
  HeapArray<int32_t> a(storage, 2, 2);
  EXPECT_THROW(a.Add(3), const char*);
  a.RemoveAt(1, -1);
  a.Add(5);
  EXPECT_EQ(storage[1], 5);
}

TEST(SimpleArray, SecondPageAndPageTableComeWithItem1025AndNothingMoves) {
  SimpleArray<int64_t, 1024> ids;
  for (int i = 0; i < 1024; ++i) ids.Add(i);
  const int64_t* first = &ids[0];
  const int64_t* last = &ids[1023];
  // A single page needs no page table; the table is allocated only when a second page arrives.
  EXPECT_EQ(ids.TableCapacity(), 0);
  ids.Add(1024);
  EXPECT_EQ(ids.TableCapacity(), 64);
  EXPECT_EQ(ids.LastPage(), 1);
  EXPECT_EQ(&ids[0], first);
  EXPECT_EQ(&ids[1023], last);
  EXPECT_EQ(ids[1024], 1024);
  for (int i = 1025; i < 1024 * 70; ++i) ids.Add(i);  // past 64 pages the table grows by 64
  EXPECT_EQ(ids.TableCapacity(), 128);
  EXPECT_EQ(ids[1024 * 70 - 1], 1024 * 70 - 1);
  ids.Clear(false);
  ids.Add(7);
  EXPECT_EQ(ids[0], 7);
  EXPECT_EQ(ids.TableCapacity(), 128);  // kept for reuse
}

TEST(SimpleArray, InterfaceArrayHoldsAndReleasesReferences) {
  struct Counted final : IUnknown {
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    ULONG refs = 1;
  } item;
  {
    SimpleArray<IUnknown*, 256> list;
    // 300 items need two pages of 256, so the release in the destructor has to cover both. The
    // item is on the stack and its Release never deletes, so refs can be read afterwards.
    for (int i = 0; i < 300; ++i) list.Add(&item);
    EXPECT_EQ(item.refs, 301u);
  }
  EXPECT_EQ(item.refs, 1u);
}

TEST(LongMap, ChainsKeepHashOrderAndSetAtReplaces) {
  // With 17 buckets, 20 and 3 both fall into bucket 3 (20 = 17 + 3). Key 3 is listed first
  // although it was added later, so the chain is not in insertion order.
  LongMap<uint32_t> map(17);
  EXPECT_FALSE(map.SetAt(20, 1));
  EXPECT_FALSE(map.SetAt(3, 2));
  EXPECT_TRUE(map.SetAt(3, 5));
  EXPECT_EQ(map.Count(), 2u);
  std::vector<uint32_t> keys;
  map.ForEachInBucket(3, [&](uint32_t key, uint32_t) { keys.push_back(key); });
  EXPECT_EQ(keys, (std::vector<uint32_t>{3, 20}));
  uint32_t value = 0;
  EXPECT_TRUE(map.Lookup(3, &value));
  EXPECT_EQ(value, 5u);
  // 37 also leads to bucket 3, so this walks a filled chain and must still miss.
  EXPECT_FALSE(map.Lookup(37, &value));
  EXPECT_TRUE(map.RemoveKey(20));
  EXPECT_FALSE(map.RemoveKey(20));
  EXPECT_EQ(map.Count(), 1u);
}

}  // namespace
}  // namespace kalvex
