// External merge sort of fixed-layout records under a byte budget. Records (of any sizes up to
// kMaxRecordSize, mixed in one sort) are kept in memory while they fit; past the budget, sorted runs
// are spilled to one file in the temporary folder (TMPDIR, read when the first run is spilled) and
// merged k ways, in levels, so that each record is rewritten only a few times whatever the budget. The spill file is unlinked as soon as it is
// created, so no file is left behind whatever ends the sort: success, failure or the owner giving up.
// A failed write or read is an error of the call that met it, never a shorter result.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/com/types.h"

namespace kbcore {

class ExternalSort {
 public:
  // Three-way order of two records: negative, 0 or positive.
  using Compare = int (*)(const void* a, const void* b);
  // Optional key that agrees with the order: key(a) < key(b) must mean a sorts before b; records of
  // equal keys are ordered by Compare. It lets most comparisons run on integers.
  using SortKey = uint64_t (*)(const void* record);
  // File access, replaceable for tests (fault injection); the same contract as write(2)/pread(2).
  using WriteFunction = ssize_t (*)(int fd, const void* data, size_t bytes);
  using ReadFunction = ssize_t (*)(int fd, void* data, size_t bytes, off_t offset);

  static constexpr uint32_t kMaxRecordSize = 1024;
  // Smaller budgets are raised to this: the merge needs room for a few whole records.
  static constexpr uint64_t kMinBudget = 16 * 1024;

  ExternalSort() = default;
  ~ExternalSort();
  ExternalSort(const ExternalSort&) = delete;
  ExternalSort& operator=(const ExternalSort&) = delete;

  HRESULT Init(uint64_t budgetBytes, Compare compare, SortKey key = nullptr);
  // Copies the record in. E_INVALIDARG for a size of 0 or above kMaxRecordSize; a spill that
  // fails gives its error and the sort can go no further.
  HRESULT Add(uint32_t size, const void* record);
  // Ends the adding; once sorted, records are read with Next.
  HRESULT Sort();
  // S_OK with the next record (valid until the next call), S_FALSE at the end, or the error of a
  // failed read.
  HRESULT Next(uint32_t* size, const void** record);

  uint64_t Count() const { return count_; }
  uint64_t Budget() const { return budget_; }
  // The most bytes held at once: records, their index, file buffers and the list of runs.
  uint64_t PeakBytes() const { return peak_; }
  // Sorted runs written to the spill file over the whole sort (0: the sort stayed in memory).
  uint64_t SpilledRuns() const { return spilledRuns_; }

  void SetFileFunctions(WriteFunction write, ReadFunction read);

 private:
  struct Entry {
    uint64_t key;
    const uint8_t* record;  // just after its 8-byte header
  };
  struct Run {
    uint64_t offset;
    uint64_t bytes;
    uint32_t level;  // merges it has been through
  };
  struct Chunk {
    uint8_t* data;
    size_t capacity;
    size_t used;
  };
  // A run being read: the valid bytes are buffer[begin, length); record points into them.
  struct Cursor {
    uint8_t* buffer = nullptr;
    size_t capacity = 0;
    size_t begin = 0;
    size_t length = 0;
    size_t stride = 0;
    uint64_t filePos = 0;
    uint64_t fileEnd = 0;
    const uint8_t* record = nullptr;  // null once the run is used up
    uint32_t size = 0;
    uint64_t key = 0;
  };
  static const uint64_t kCursorBytes;  // a cursor and its heap slot
  class SpillFile;

  enum class Phase { Empty, Adding, ReadingMemory, ReadingMerge, Done, Failed };

  HRESULT Fail(HRESULT hr);
  uint64_t RunLimit() const;
  uint8_t* Reserve(size_t stride);
  HRESULT BuildIndex();
  void FreeIndex();
  void FreeChunks();
  void ResetChunks();
  void AccountRuns();
  HRESULT SpillRun();
  HRESULT MergePass();
  HRESULT MergeRuns(size_t first, size_t count);
  size_t TrailingRunsOfOneLevel() const;
  size_t FanIn() const;
  static size_t ReadBufferBytes(uint64_t room, size_t count);
  HRESULT OpenCursors(const Run* runs, size_t count, size_t bufferBytes);
  void CloseCursors();
  HRESULT Advance(size_t cursor);
  bool Before(size_t a, size_t b) const;
  void SiftDown(size_t slot);
  void Hold(uint64_t bytes);
  void Release(uint64_t bytes) { held_ -= bytes; }

  Compare compare_ = nullptr;
  SortKey key_ = nullptr;
  WriteFunction write_ = nullptr;
  ReadFunction read_ = nullptr;
  uint64_t budget_ = 0;
  uint64_t count_ = 0;
  uint64_t held_ = 0;
  uint64_t peak_ = 0;
  uint64_t spilledRuns_ = 0;
  uint32_t largestStride_ = 0;
  Phase phase_ = Phase::Empty;
  HRESULT error_ = S_OK;

  // Records of the run being formed.
  std::vector<Chunk> chunks_;
  size_t chunkCursor_ = 0;
  uint64_t chunkBytes_ = 0;
  uint64_t runCount_ = 0;
  Entry* index_ = nullptr;
  uint64_t indexCount_ = 0;
  uint64_t readPos_ = 0;

  // Spilled runs and the merge.
  SpillFile* spill_ = nullptr;
  std::vector<Run> runs_;
  uint64_t runsBytes_ = 0;
  uint8_t* writeBuffer_ = nullptr;
  size_t writeBufferBytes_ = 0;
  std::vector<Cursor> cursors_;
  std::vector<uint32_t> heap_;
  bool advancePending_ = false;
};

}  // namespace kbcore
