// The external sort: the same order in memory and spilled, the budget held, spill files gone, and
// failed writes and reads reported as errors.
#include "platform/core/external_sort.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "tests/support/scratch_temp_folder.h"

namespace {

using kbcore::ExternalSort;

// A test record: ordered by key, then tie; id and the bytes after it only say which record it is.
struct Head {
  uint64_t key;
  uint32_t tie;
  // The record's index in Input::records. It takes no part in the ordering, so records equal in
  // key and tie may come out in either order.
  uint32_t id;
};

// Compares instead of subtracting, since the difference of two 64-bit keys doesn't fit the int
// result.
int CompareHeads(const void* a, const void* b) {
  const auto* x = static_cast<const Head*>(a);
  const auto* y = static_cast<const Head*>(b);
  if (x->key != y->key) return x->key < y->key ? -1 : 1;
  if (x->tie != y->tie) return x->tie < y->tie ? -1 : 1;
  return 0;
}
// Agrees with CompareHeads: a smaller key always compares as less, and equal keys still need the
// comparison for their ties.
uint64_t HeadKey(const void* record) { return static_cast<const Head*>(record)->key; }

// Depends on both record and position, modulo 256, so swapped or shifted bytes show up: id 3 at
// offset 16 gives 93 + 16 = 109.
uint8_t Filler(uint32_t id, size_t at) { return static_cast<uint8_t>(id * 31 + at); }

// size must be at least sizeof(Head), 16 bytes, because the head is copied in without a check.
std::vector<uint8_t> MakeRecord(uint32_t size, uint64_t key, uint32_t tie, uint32_t id) {
  std::vector<uint8_t> bytes(size);
  const Head head{key, tie, id};
  std::memcpy(bytes.data(), &head, sizeof head);
  for (size_t at = sizeof head; at < size; ++at) bytes[at] = Filler(id, at);
  return bytes;
}

// A record's position here equals its id; ReadAll and OrderOfKeys look up the original that way.
struct Input {
  std::vector<std::vector<uint8_t>> records;
};

// Mixed 72- and 128-byte records with many equal keys and ties.
Input RandomInput(size_t count, uint32_t seed) {
  // The fixed seed gives the same records on each run, so a failure can be repeated.
  std::mt19937_64 random(seed);
  Input input;
  for (uint32_t id = 0; id < count; ++id) {
    const uint32_t size = random() % 2 ? 72 : 128;
    // For 20000 records the keys fall in 0 to 5000, about four records to a key, and ties in 0 to
    // 2. The + 1 keeps the divisor above zero for fewer than four records.
    input.records.push_back(MakeRecord(size, random() % (count / 4 + 1), random() % 3, id));
  }
  return input;
}

// Stops at the first error and hands it back. Adding can already spill, so file errors may surface
// here and not only in Sort.
HRESULT AddAll(ExternalSort& sort, const Input& input) {
  for (const auto& r : input.records)
    if (HRESULT hr = sort.Add(static_cast<uint32_t>(r.size()), r.data()); FAILED(hr)) return hr;
  return S_OK;
}

// Reads the sort to its end, checking that each record comes back whole and in order; the ids in
// output order.
std::vector<uint32_t> ReadAll(ExternalSort& sort, const Input& input) {
  std::vector<uint32_t> ids;
  std::vector<uint8_t> last;
  uint32_t size;
  const void* record;
  HRESULT hr;
  // Any code but S_OK ends the loop; the check after it accepts only S_FALSE, so a read error
  // can't pass for the end of the data.
  while ((hr = sort.Next(&size, &record)) == S_OK) {
    const auto* head = static_cast<const Head*>(record);
    EXPECT_LT(head->id, input.records.size());
    // EXPECT doesn't stop the test, so the loop must be left before a bad id is used as an index.
    if (head->id >= input.records.size()) break;
    const auto& original = input.records[head->id];
    EXPECT_EQ(size, original.size());
    EXPECT_EQ(0, std::memcmp(record, original.data(), original.size())) << "record " << head->id;
    // Comparing neighbours is enough to prove the whole order. Equal neighbours are allowed.
    if (!last.empty()) {
      EXPECT_LE(CompareHeads(last.data(), record), 0) << "out of order at " << ids.size();
    }
    // A copy is kept because record is set anew by the following Next.
    last.assign(static_cast<const uint8_t*>(record), static_cast<const uint8_t*>(record) + size);
    ids.push_back(head->id);
  }
  EXPECT_EQ(hr, S_FALSE);
  return ids;
}

// Packs key and tie into one number per record; ties stay below 4, so nothing collides: key 5 with
// tie 2 gives 22. Two sorts are compared by these numbers and not by ids, whose order among equals
// may differ.
std::vector<uint32_t> OrderOfKeys(const Input& input, const std::vector<uint32_t>& ids) {
  std::vector<uint32_t> out;
  for (uint32_t id : ids) {
    const auto* head = reinterpret_cast<const Head*>(input.records[id].data());
    out.push_back(static_cast<uint32_t>(head->key * 4 + head->tie));
  }
  return out;
}

TEST(ExternalSort, GivesTheSameOrderInMemoryAndSpilledWithinItsBudget) {
  struct Case {
    size_t count;
    uint64_t budget;
    bool withKey;
    bool spills;
  };
  // Records average 100 bytes, so 5000 of them take about 500 kB and fit in 64 MiB, while 20000
  // take about 2 MB and can't fit in 256 KiB.
  const Case cases[] = {
      {0, 1 << 20, true, false},
      {1, 1 << 20, true, false},
      {5000, 64 << 20, true, false},
      {5000, 64 << 20, false, false},
      {20000, 256 * 1024, true, true},   // one merge pass
      {20000, 256 * 1024, false, true},
      {20000, 0, true, true},            // the smallest budget: several merge passes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " records, budget " << c.budget << (c.withKey ? ", key" : ""));
    kxtest::ScratchTempFolder temp;
    const Input input = RandomInput(c.count, 7);
    ExternalSort sort;
    // The order of calls matters: Init, then Add for the records, one Sort, then Next until
    // S_FALSE.
    ASSERT_EQ(sort.Init(c.budget, CompareHeads, c.withKey ? HeadKey : nullptr), S_OK);
    ASSERT_EQ(AddAll(sort, input), S_OK);
    // Adding may already have spilled, yet the folder has to look empty while the sort is still
    // alive.
    EXPECT_TRUE(temp.Empty());
    ASSERT_EQ(sort.Sort(), S_OK);
    const std::vector<uint32_t> ids = ReadAll(sort, input);
    ASSERT_EQ(ids.size(), c.count);
    // As many distinct ids as records means that none came out twice and, with the count above,
    // that none was lost.
    EXPECT_EQ(std::set<uint32_t>(ids.begin(), ids.end()).size(), c.count);
    EXPECT_EQ(sort.SpilledRuns() > 0, c.spills);
    // Measured against Budget() and not the row's figure, since a request of 0 stands for the
    // smallest budget.
    EXPECT_LE(sort.PeakBytes(), sort.Budget());
    EXPECT_TRUE(temp.Empty());

    // The same records with room for all of them come out in the same order of keys.
    ExternalSort inMemory;
    ASSERT_EQ(inMemory.Init(uint64_t{1} << 30, CompareHeads, HeadKey), S_OK);
    ASSERT_EQ(AddAll(inMemory, input), S_OK);
    ASSERT_EQ(inMemory.Sort(), S_OK);
    EXPECT_EQ(OrderOfKeys(input, ReadAll(inMemory, input)), OrderOfKeys(input, ids));
    EXPECT_EQ(inMemory.SpilledRuns(), 0u);
  }
}

TEST(ExternalSort, ABudgetFarBelowTheDataHoldsAtMostTheBudget) {
  kxtest::ScratchTempFolder temp;
  const Input input = RandomInput(40000, 11);  // about 4 MB of records
  ExternalSort sort;
  ASSERT_EQ(sort.Init(64 * 1024, CompareHeads, HeadKey), S_OK);
  ASSERT_EQ(AddAll(sort, input), S_OK);
  ASSERT_EQ(sort.Sort(), S_OK);
  EXPECT_EQ(ReadAll(sort, input).size(), input.records.size());
  // About 4,000,000 bytes against 65,536 is some 60 fillings of the budget, so more than 10 runs
  // is a loose lower bound.
  EXPECT_GT(sort.SpilledRuns(), 10u);
  EXPECT_LE(sort.PeakBytes(), 64u * 1024);
  EXPECT_GT(sort.PeakBytes(), 32u * 1024);  // the budget is used, not left idle
  EXPECT_TRUE(temp.Empty());
}

TEST(ExternalSort, GivingUpHalfwayLeavesNoFile) {
  kxtest::ScratchTempFolder temp;
  const Input input = RandomInput(20000, 4);
  {
    ExternalSort sort;
    ASSERT_EQ(sort.Init(0, CompareHeads, HeadKey), S_OK);
    ASSERT_EQ(AddAll(sort, input), S_OK);
    ASSERT_EQ(sort.Sort(), S_OK);
    uint32_t size;
    const void* record;
    // Reads only 100 of the 20000 records, so the sort is destroyed with most of its spilled data
    // unread.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(sort.Next(&size, &record), S_OK);
    EXPECT_GT(sort.SpilledRuns(), 0u);
  }
  // Checked after the inner block, when the sort is destroyed but the scratch folder still exists.
  EXPECT_TRUE(temp.Empty());
}

TEST(ExternalSort, LargerRecordsLateInTheSortStillMergeWithinTheBudget) {
  kxtest::ScratchTempFolder temp;
  Input input;
  std::mt19937_64 random(13);
  for (uint32_t id = 0; id < 12000; ++id) {
    // 16 bytes is a bare Head. The 2000 largest records arrive last, so room planned from the
    // small ones alone would be too little for the merges.
    const uint32_t size = id < 10000 ? 16 : ExternalSort::kMaxRecordSize;  // the merges' fan-in shrinks
    input.records.push_back(MakeRecord(size, random() % 5000, 0, id));
  }
  ExternalSort sort;
  ASSERT_EQ(sort.Init(0, CompareHeads, HeadKey), S_OK);
  ASSERT_EQ(AddAll(sort, input), S_OK);
  ASSERT_EQ(sort.Sort(), S_OK);
  EXPECT_EQ(ReadAll(sort, input).size(), input.records.size());
  EXPECT_LE(sort.PeakBytes(), sort.Budget());
  EXPECT_TRUE(temp.Empty());
}

// Fault injection: the write or read that fails, counted down per test.
int g_writesLeft = 0;
// Plain globals, because the replacement functions have fixed signatures with no place for state.
// A test must set the counter before the first call that may use it.
int g_readsLeft = 0;
int g_writeErrno = ENOSPC;
ssize_t FailingWrite(int fd, const void* data, size_t bytes) {
  // Counts down and goes on failing once used up: with 5 left, five writes succeed and the sixth
  // and all later ones fail.
  if (g_writesLeft-- <= 0) {
    errno = g_writeErrno;
    return -1;
  }
  return ::write(fd, data, bytes);
}
// Moves at most 100 bytes per call, so a larger block takes several calls and the caller has to
// continue from where the last one stopped.
ssize_t TrickleWrite(int fd, const void* data, size_t bytes) { return ::write(fd, data, std::min<size_t>(bytes, 100)); }
ssize_t TrickleRead(int fd, void* data, size_t bytes, off_t offset) {
  return ::pread(fd, data, std::min<size_t>(bytes, 100), offset);
}
ssize_t EndingRead(int fd, void* data, size_t bytes, off_t offset) {
  if (g_readsLeft-- <= 0) return 0;  // the file seems to end early
  return ::pread(fd, data, bytes, offset);
}
// Unlike EndingRead, which returns 0 as at the end of a file, this reports a real error through
// errno.
ssize_t FailingRead(int fd, void* data, size_t bytes, off_t offset) {
  if (g_readsLeft-- <= 0) {
    errno = EIO;
    return -1;
  }
  return ::pread(fd, data, bytes, offset);
}

TEST(ExternalSort, ShortWritesAndReadsStillGiveEveryRecord) {
  kxtest::ScratchTempFolder temp;
  const Input input = RandomInput(5000, 3);
  ExternalSort sort;
  ASSERT_EQ(sort.Init(0, CompareHeads, HeadKey), S_OK);
  // Set before the first Add, since adding may already write and read spill files.
  sort.SetFileFunctions(TrickleWrite, TrickleRead);
  ASSERT_EQ(AddAll(sort, input), S_OK);
  ASSERT_EQ(sort.Sort(), S_OK);
  EXPECT_EQ(ReadAll(sort, input).size(), input.records.size());
}

TEST(ExternalSort, AFailedWriteIsAnErrorAndLeavesNoFile) {
  struct Case {
    int writesBefore;
    int err;
    HRESULT expected;
  };
  // The first spill, a later spill, and a write of a merge pass (the smallest budget needs them).
  const Case cases[] = {{0, ENOSPC, STG_E_MEDIUMFULL}, {5, EIO, STG_E_WRITEFAULT}, {400, ENOSPC, STG_E_MEDIUMFULL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writesBefore);
    kxtest::ScratchTempFolder temp;
    const Input input = RandomInput(20000, 5);
    ExternalSort sort;
    ASSERT_EQ(sort.Init(0, CompareHeads, HeadKey), S_OK);
    g_writesLeft = c.writesBefore;
    g_writeErrno = c.err;
    sort.SetFileFunctions(FailingWrite, nullptr);
    HRESULT hr = AddAll(sort, input);
    // Sort runs only if adding went well, so hr keeps the first error, whichever call met it.
    if (SUCCEEDED(hr)) hr = sort.Sort();
    EXPECT_EQ(hr, c.expected);
    // The error sticks: later calls return the same code, so a caller that missed it can't carry
    // on with part of the data.
    EXPECT_EQ(sort.Add(72, input.records[0].data()), c.expected);  // nothing more is taken
    uint32_t size;
    const void* record;
    EXPECT_EQ(sort.Next(&size, &record), c.expected);
    EXPECT_TRUE(temp.Empty());
  }
}

TEST(ExternalSort, AFailedReadIsAnErrorNeverAShorterResult) {
  for (auto read : {EndingRead, FailingRead}) {
    for (int readsBefore : {0, 30, 300}) {
      SCOPED_TRACE(readsBefore);
      kxtest::ScratchTempFolder temp;
      const Input input = RandomInput(20000, 9);
      ExternalSort sort;
      ASSERT_EQ(sort.Init(0, CompareHeads, HeadKey), S_OK);
      g_readsLeft = readsBefore;
      sort.SetFileFunctions(nullptr, read);
      // Merges run while adding too, so the failure may come from any of the calls.
      HRESULT hr = AddAll(sort, input);
      if (hr == S_OK) hr = sort.Sort();
      uint64_t seen = 0;
      uint32_t size;
      const void* record;
      while (hr == S_OK && (hr = sort.Next(&size, &record)) == S_OK) ++seen;
      // An early end of file gives the same code as EIO. Taken for the end of a run, it would
      // silently drop records and finish with S_FALSE.
      EXPECT_EQ(hr, STG_E_READFAULT);
      EXPECT_LT(seen, input.records.size());
      EXPECT_TRUE(temp.Empty());
    }
  }
}

TEST(ExternalSort, ASpillWithNoTemporaryFolderFails) {
  kxtest::ScratchTempFolder temp;
  // Points the temporary folder at a path that doesn't exist, so the first spill can't create its
  // file.
  setenv("TMPDIR", (temp.path() / "missing").c_str(), 1);
  const Input input = RandomInput(5000, 1);
  ExternalSort sort;
  ASSERT_EQ(sort.Init(0, CompareHeads, HeadKey), S_OK);
  EXPECT_EQ(AddAll(sort, input), STG_E_FILENOTFOUND);
}

TEST(ExternalSort, RefusesBadCalls) {
  ExternalSort sort;
  uint32_t size;
  const void* record;
  const uint8_t bytes[8] = {};
  EXPECT_EQ(sort.Init(0, nullptr), E_POINTER);
  EXPECT_EQ(sort.Add(8, bytes), E_UNEXPECTED);  // not initialised
  // Succeeds although the Init above failed: a refused call leaves the object uninitialised, and
  // only a second successful one is barred.
  ASSERT_EQ(sort.Init(0, CompareHeads), S_OK);
  EXPECT_EQ(sort.Init(0, CompareHeads), E_UNEXPECTED);
  // Sizes must lie in 1 to kMaxRecordSize. Unlike a file error, a refused size doesn't stick: the
  // Sort below still succeeds.
  EXPECT_EQ(sort.Add(0, bytes), E_INVALIDARG);
  EXPECT_EQ(sort.Add(ExternalSort::kMaxRecordSize + 1, bytes), E_INVALIDARG);
  EXPECT_EQ(sort.Next(&size, &record), E_UNEXPECTED);  // not sorted
  ASSERT_EQ(sort.Sort(), S_OK);
  EXPECT_EQ(sort.Add(8, bytes), E_UNEXPECTED);
  // Sorting nothing is valid, and the end is reported again however often Next is called here.
  EXPECT_EQ(sort.Next(&size, &record), S_FALSE);
  EXPECT_EQ(sort.Next(&size, &record), S_FALSE);
}

}  // namespace
