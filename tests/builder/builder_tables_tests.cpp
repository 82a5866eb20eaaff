// The builder's hash maps, paged id array and record arrays.
#include <gtest/gtest.h>

#include <vector>

#include "builder/paged_id_array.h"
#include "builder/prime_hash_map.h"
#include "builder/record_arrays.h"

namespace kalvex::builder {
namespace {

// One map is filled to 120000 keys while the test keeps its own index into kHashPrimes, so every
// growth is checked at the key that causes it. The first threshold is 11 * 0.667 = 7.3, cut to 7.
TEST(PrimeHashMap, GrowsThroughThePrimesAsKeysArrive) {
  PrimeHashMap map(0, true, 0.667);
  EXPECT_EQ(map.BucketCount(), 11u);
  EXPECT_EQ(map.GrowThreshold(), 7u);
  // The map grows when a key arrives while the count already stands at the threshold.
  size_t index = 0;
  for (uint32_t key = 1; key <= 120000; ++key) {
    const uint64_t before = map.Count();
    // The threshold is taken against the count before the key is added and cut to a whole number,
    // as in the map. A plain if is enough, because one key moves the table on by at most one
    // prime.
    if (before >= static_cast<uint64_t>(kHashPrimes[index] * 0.667)) ++index;
    // SetAt returns false for a new key and true when it replaces a value. Multiples of 16 are
    // used because neighbours such as 16 and 17 share a hash.
    EXPECT_FALSE(map.SetAt(key * 16, key));
    ASSERT_EQ(map.BucketCount(), kHashPrimes[index]) << "at key " << key;
  }
  EXPECT_EQ(index, 14u);
  for (uint32_t key = 1; key <= 120000; ++key) {
    uint32_t value = 0;
    ASSERT_TRUE(map.Lookup(key * 16, &value));
    ASSERT_EQ(value, key);
  }
  uint32_t value = 0;
  // The first key past the inserted range must miss, and so must 17, which only a comparison of
  // the key itself can tell from 16.
  EXPECT_FALSE(map.Lookup(16 * 120001, &value));
  EXPECT_FALSE(map.Lookup(17, &value));  // same hash as 16, another key
}

TEST(PrimeHashMap, FirstGrowthsAtTheEighthAndSixteenthKey) {
  PrimeHashMap map(0, true, 0.667);
  // Each pair of steps stands on both sides of a growth: 7, 15 and 31 are 11, 23 and 47 times
  // 0.667, cut to whole numbers, and one key more moves to the next prime.
  const struct {
    uint32_t keys;
    uint32_t buckets;
  } steps[] = {{7, 11}, {8, 23}, {15, 23}, {16, 47}, {31, 47}, {32, 97}};
  uint32_t added = 0;
  for (const auto& step : steps) {
    // The counter runs on across the steps, so the same map grows from one step to the next.
    for (; added < step.keys; ++added) map.SetAt(added + 1, added);
    EXPECT_EQ(map.BucketCount(), step.buckets) << step.keys << " keys";
  }
}

TEST(PrimeHashMap, ReplacesValuesAndKeepsChainsInHashOrder) {
  PrimeHashMap map(0, false, 0.667);
  for (uint32_t key = 0; key < 500; ++key) map.SetAt(key * 37, key);
  EXPECT_EQ(map.BucketCount(), 11u);  // not growable
  EXPECT_TRUE(map.SetAt(37, 9999));
  EXPECT_EQ(map.Count(), 500u);
  uint32_t value = 0;
  ASSERT_TRUE(map.Lookup(37, &value));
  EXPECT_EQ(value, 9999u);
  for (uint32_t b = 0; b < map.BucketCount(); ++b) {
    // The order holds within one chain only, so the last hash starts again at 0 for each bucket.
    // Equal hashes may follow each other.
    uint32_t last = 0;
    map.ForEachInBucket(b, [&](uint32_t key, uint32_t) {
      EXPECT_GE(PrimeHashMap::HashOf(key), last);
      EXPECT_EQ(PrimeHashMap::HashOf(key) % 11, b);
      last = PrimeHashMap::HashOf(key);
    });
  }
  map.RemoveAll();
  EXPECT_EQ(map.Count(), 0u);
  EXPECT_EQ(map.BucketCount(), 11u);
  EXPECT_FALSE(map.Lookup(37, &value));
  // False here shows that RemoveAll really dropped key 37, since replacing it returned true above.
  EXPECT_FALSE(map.SetAt(37, 1));
}

TEST(PrimeHashMap64, KeysThatDifferOnlyInTheHighBitsAreToldApart) {
  PrimeHashMap64 map(0, true, 0.667);
  const uint64_t low = 0x12345;
  const uint64_t keys[] = {low, low | (uint64_t{1} << 36), low | (uint64_t{7} << 32), low | (uint64_t{1} << 63)};
  for (uint32_t i = 0; i < 4; ++i) EXPECT_FALSE(map.SetAt(keys[i], i));
  // Equal hashes put both keys in one chain, so only a comparison of all 64 bits separates them.
  EXPECT_EQ(PrimeHashMap64::HashOf(keys[0]), PrimeHashMap64::HashOf(keys[3]));
  for (uint32_t i = 0; i < 4; ++i) {
    // The preset 99 is no expected value, so a lookup that succeeds without writing its result is
    // caught.
    uint32_t value = 99;
    EXPECT_TRUE(map.Lookup(keys[i], &value));
    EXPECT_EQ(value, i);
  }
  uint32_t value;
  EXPECT_FALSE(map.Lookup(low | (uint64_t{2} << 32), &value));
  // The builder's connectivity key: (source index << 32) + subtype.
  for (uint64_t source = 0; source < 50; ++source)
    for (uint64_t subtype = 0; subtype < 50; ++subtype) map.SetAt((source << 32) + subtype, static_cast<uint32_t>(source * 100 + subtype));
  ASSERT_TRUE(map.Lookup((uint64_t{17} << 32) + 3, &value));
  EXPECT_EQ(value, 1703u);
  // 50 * 50 pairs plus the first four keys. None coincide, because the low half 0x12345 is far
  // above the largest subtype, 49.
  EXPECT_EQ(map.Count(), 2504u);
}

// With a load factor the target is the count divided by it, and with 0 it is the count itself. A
// target equal to a prime keeps that prime, so 97 stays at 97 while 98 goes to 193.
TEST(PrimeHashMap, ExpectedCountChoosesTheFirstPrimeNotBelowTheTarget) {
  EXPECT_EQ(PrimeHashMap(100, true, 0.667).BucketCount(), 193u);  // 100 / 0.667 = 149
  EXPECT_EQ(PrimeHashMap(97, true, 0).BucketCount(), 97u);
  EXPECT_EQ(PrimeHashMap(98, true, 0).BucketCount(), 193u);
}

TEST(PagedIdArray, BlockSizesAndCounts) {
  // The requested size is rounded up to a power of two, at least 2 and at most 2^31, the largest
  // that 32 bits hold. Blocks are the elements divided by that size, rounded up: 10 elements in
  // blocks of 4 need 3.
  const struct {
    uint32_t elements, requested, blockSize, shift, blocks;
  } cases[] = {
      {1, 10240, 16384, 14, 1}, {16384, 10240, 16384, 14, 1}, {16385, 10240, 16384, 14, 2},
      {10, 0, 2, 1, 5},         {10, 1, 2, 1, 5},             {10, 2, 2, 1, 5},
      {10, 3, 4, 2, 3},         {0, 10240, 16384, 14, 0},     {0, 0xFFFFFFFF, 0x80000000, 31, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.elements << " elements, block " << c.requested);
    PagedIdArray array(c.elements, c.requested, 16, true);
    EXPECT_TRUE(array.Valid());
    EXPECT_EQ(array.BlockSize(), c.blockSize);
    EXPECT_EQ(array.Shift(), c.shift);
    EXPECT_EQ(array.Mask(), c.blockSize - 1);
    EXPECT_EQ(array.BlockCount(), c.blocks);
    EXPECT_EQ(array.Capacity(), uint64_t{c.blocks} * c.blockSize);
    EXPECT_EQ(array.Limit(), 0u);
    EXPECT_EQ(array.At(0), nullptr);  // no limit set yet
  }
}

TEST(PagedIdArray, EntriesAcrossBlocksAndNoneBeyondTheLimitOrTheEnd) {
  PagedIdArray bounded(40000, 10240, 16, true);
  bounded.SetLimit(40000);
  EXPECT_EQ(bounded.BlockCount(), 3u);
  // Every entry is written before any is read back, so two indexes that reached the same slot
  // would show up as a wrong upper half.
  for (uint32_t i = 0; i < 40000; ++i) *bounded.At(i) = (uint64_t{i} << 32) | 0xABCD;
  for (uint32_t i = 0; i < 40000; ++i) ASSERT_EQ(*bounded.At(i), (uint64_t{i} << 32) | 0xABCD);
  // Three blocks of 16384 hold 49152 entries, so index 40000 has memory behind it and is refused
  // by the limit alone.
  EXPECT_EQ(bounded.At(40000), nullptr);

  bounded.SetLimit(100);
  EXPECT_NE(bounded.At(99), nullptr);
  EXPECT_EQ(bounded.At(100), nullptr);

  // Unbounded: every allocated entry, and nothing past the blocks.
  PagedIdArray unbounded(100, 64, 16, false);
  // 100 elements in blocks of 64 take two blocks, so entries up to 127 can be reached although
  // only 100 were asked for.
  EXPECT_NE(unbounded.At(127), nullptr);
  EXPECT_EQ(unbounded.At(128), nullptr);
  EXPECT_EQ(unbounded.At(0xFFFFFFFF), nullptr);
}

template <class Record>
std::vector<int> Capacities(int appends) {
  RecordArray<Record> array;
  // The list starts with the capacity before the first append and then gains an entry only when
  // the capacity changes.
  std::vector<int> seen{array.Capacity()};
  for (int i = 0; i < appends; ++i) {
    Record r{};
    r.objectID = i;
    array.Add(r);
    if (array.Capacity() != seen.back()) seen.push_back(array.Capacity());
  }
  // Reading all records back shows that the moves to larger storage kept their contents and order.
  for (int i = 0; i < appends; ++i) EXPECT_EQ(array[i].objectID, i);
  return seen;
}

// In the kilobyte steps the capacity is the number of whole records that fit: 1024 / 72 gives 14
// and 5120 / 72 gives 71, which is why the last step adds 15 instead of 14.
TEST(RecordArrays, GrowByTwoRecordsThenToWholeKilobytes) {
  // 72 bytes: multiples of 64 bytes while capacity + 1 is below 15, then kilobytes.
  EXPECT_EQ(Capacities<JunctionPointRecord>(60), (std::vector<int>{0, 2, 4, 6, 8, 10, 12, 14, 28, 42, 56, 71}));
  // 128 bytes: kilobytes once the new capacity would reach 9 records.
  EXPECT_EQ(Capacities<EdgeVertexRecord>(40), (std::vector<int>{0, 2, 4, 6, 8, 16, 24, 32, 40}));
}

TEST(RecordArrays, InsertAtMovesLaterRecordsUp) {
  EdgeRecordArray array;
  for (int i = 0; i < 10; ++i) {
    EdgeVertexRecord r{};
    r.objectID = i;
    // Position -1 appends, so the records stand in the order 0 to 9 before the insertion at the
    // front.
    array.InsertAt(r, -1);
  }
  EdgeVertexRecord first{};
  first.objectID = -1;
  array.InsertAt(first, 0);
  ASSERT_EQ(array.Count(), 11);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(array[i].objectID, i - 1);
}

}  // namespace
}  // namespace kalvex::builder
