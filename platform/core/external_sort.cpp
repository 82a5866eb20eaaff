// The external sort: runs formed in chunked memory under the budget, each record stored as an
// 8-byte header (its size) and its bytes padded to 8, so records stay aligned in memory and in the
// spill file alike.
#include "platform/core/external_sort.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/com/bstr.h"
#include "platform/com/module.h"

namespace kbcore {
namespace {

constexpr size_t kHeader = 8;
constexpr size_t kMinChunk = 64 * 1024;
constexpr size_t kMaxChunk = 64 * 1024 * 1024;
constexpr size_t kMaxReadBuffer = 4 * 1024 * 1024;
constexpr size_t kMaxWriteBuffer = 1024 * 1024;
constexpr size_t kRunLevels = 4;
constexpr size_t kIndexBytes = 32;  // an index entry and its place in the radix sort's scratch copy

constexpr size_t Stride(uint32_t size) { return kHeader + ((size + 7u) & ~size_t{7}); }

uint32_t HeaderSize(const uint8_t* header) {
  uint32_t size;
  std::memcpy(&size, header, sizeof size);
  return size;
}

HRESULT WriteError(int err) { return err == ENOSPC || err == EDQUOT ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT; }

uint8_t* AllocateBytes(size_t bytes) { return static_cast<uint8_t*>(std::malloc(bytes ? bytes : 1)); }

}  // namespace

// One spill file, unlinked as soon as it exists: the descriptor is the only way to it.
class ExternalSort::SpillFile {
 public:
  static HRESULT Create(WriteFunction write, ReadFunction read, SpillFile** out) {
    *out = nullptr;
    std::string path = WideToUtf8(GetTempFolder()) + "kx-sort-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? STG_E_FILENOTFOUND : WriteError(errno);
    unlink(path.c_str());
    *out = new SpillFile(fd, write, read);
    return S_OK;
  }
  ~SpillFile() { close(fd_); }

  void SetBuffer(uint8_t* buffer, size_t capacity) {
    buffer_ = buffer;
    capacity_ = capacity;
    used_ = 0;
  }
  // Logical end of the file, buffered bytes included.
  uint64_t End() const { return written_ + used_; }

  HRESULT Append(const void* data, size_t bytes) {
    if (used_ + bytes > capacity_) {
      if (HRESULT hr = Flush(); FAILED(hr)) return hr;
      if (bytes > capacity_) return WriteAll(static_cast<const uint8_t*>(data), bytes);
    }
    std::memcpy(buffer_ + used_, data, bytes);
    used_ += bytes;
    return S_OK;
  }

  // Gives the space of a range that is no longer read back to the file system (where it can).
  void Discard(uint64_t offset, uint64_t bytes) {
    fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(bytes));
  }

  HRESULT Flush() {
    const size_t bytes = used_;
    used_ = 0;
    return WriteAll(buffer_, bytes);
  }

  // Exactly bytes from offset; a file that ends early is a read fault.
  HRESULT ReadAt(uint64_t offset, uint8_t* data, size_t bytes) {
    while (bytes > 0) {
      const ssize_t n = read_(fd_, data, bytes, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return STG_E_READFAULT;
      data += n;
      bytes -= static_cast<size_t>(n);
      offset += static_cast<uint64_t>(n);
    }
    return S_OK;
  }

 private:
  SpillFile(int fd, WriteFunction write, ReadFunction read) : fd_(fd), write_(write), read_(read) {}

  HRESULT WriteAll(const uint8_t* data, size_t bytes) {
    while (bytes > 0) {
      const ssize_t n = write_(fd_, data, bytes);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return WriteError(errno);
      if (n == 0) return STG_E_WRITEFAULT;
      data += n;
      bytes -= static_cast<size_t>(n);
      written_ += static_cast<uint64_t>(n);
    }
    return S_OK;
  }

  int fd_;
  WriteFunction write_;
  ReadFunction read_;
  uint8_t* buffer_ = nullptr;
  size_t capacity_ = 0;
  size_t used_ = 0;
  uint64_t written_ = 0;
};

const uint64_t ExternalSort::kCursorBytes = sizeof(ExternalSort::Cursor) + sizeof(uint32_t);

ExternalSort::~ExternalSort() {
  CloseCursors();
  FreeIndex();
  FreeChunks();
  std::free(writeBuffer_);
  delete spill_;
}

HRESULT ExternalSort::Init(uint64_t budgetBytes, Compare compare, SortKey key) {
  if (!compare) return E_POINTER;
  if (phase_ != Phase::Empty || compare_) return E_UNEXPECTED;
  compare_ = compare;
  key_ = key;
  if (!write_) write_ = ::write;
  if (!read_) read_ = ::pread;
  budget_ = std::max(budgetBytes, kMinBudget);
  // The spill buffer is set aside from the start, so that a run always leaves room for it.
  writeBufferBytes_ = static_cast<size_t>(std::min<uint64_t>(kMaxWriteBuffer, budget_ / 16)) & ~size_t{7};
  phase_ = Phase::Adding;
  return S_OK;
}

void ExternalSort::SetFileFunctions(WriteFunction write, ReadFunction read) {
  write_ = write ? write : ::write;
  read_ = read ? read : ::pread;
}

HRESULT ExternalSort::Fail(HRESULT hr) {
  phase_ = Phase::Failed;
  error_ = hr;
  CloseCursors();
  FreeIndex();
  FreeChunks();
  delete spill_;  // gives its disk space back now
  spill_ = nullptr;
  return hr;
}

void ExternalSort::Hold(uint64_t bytes) {
  held_ += bytes;
  peak_ = std::max(peak_, held_);
}

uint64_t ExternalSort::RunLimit() const {
  const uint64_t reserved = writeBufferBytes_ + runsBytes_;
  return reserved < budget_ ? budget_ - reserved : 0;
}

HRESULT ExternalSort::Add(uint32_t size, const void* record) {
  if (phase_ == Phase::Failed) return error_;
  if (phase_ != Phase::Adding) return E_UNEXPECTED;
  if (!record) return E_POINTER;
  if (size == 0 || size > kMaxRecordSize) return E_INVALIDARG;
  const size_t stride = Stride(size);
  uint8_t* slot = Reserve(stride);
  if (!slot) {
    if (runCount_ == 0) return Fail(E_OUTOFMEMORY);
    if (HRESULT hr = SpillRun(); FAILED(hr)) return Fail(hr);
    slot = Reserve(stride);
    if (!slot) return Fail(E_OUTOFMEMORY);
  }
  const uint64_t header = size;  // little-endian: the size, then zeros
  std::memcpy(slot, &header, kHeader);
  std::memcpy(slot + kHeader, record, size);
  if (kHeader + size < stride) std::memset(slot + kHeader + size, 0, stride - kHeader - size);
  largestStride_ = std::max<uint32_t>(largestStride_, static_cast<uint32_t>(stride));
  ++runCount_;
  ++count_;
  return S_OK;
}

// Room for one more record in the run being formed, its index entry counted; null when the run is
// full (or memory is short).
uint8_t* ExternalSort::Reserve(size_t stride) {
  const uint64_t limit = RunLimit();
  const uint64_t indexBytes = (runCount_ + 1) * kIndexBytes;
  if (chunkBytes_ + indexBytes > limit) return nullptr;
  // Records go to the first chunk with room; their order in a run does not matter.
  while (chunkCursor_ < chunks_.size() && chunks_[chunkCursor_].capacity - chunks_[chunkCursor_].used < stride)
    ++chunkCursor_;
  if (chunkCursor_ < chunks_.size()) {
    Chunk& chunk = chunks_[chunkCursor_];
    uint8_t* slot = chunk.data + chunk.used;
    chunk.used += stride;
    return slot;
  }
  const uint64_t room = limit - chunkBytes_ - indexBytes;
  if (room < stride) return nullptr;
  // Leave the index room for the records the new chunk will hold.
  uint64_t size = room * stride / (stride + kIndexBytes);
  size = std::min<uint64_t>({size, kMaxChunk, std::max<uint64_t>(kMinChunk, chunkBytes_)});
  size = std::max<uint64_t>(size, stride) & ~uint64_t{7};
  uint8_t* data = AllocateBytes(size);
  if (!data) return nullptr;
  chunks_.push_back({data, size, stride});
  chunkBytes_ += size;
  Hold(size);
  return data;
}

// Empties the chunks for the next run, giving back any that would leave the index of their records
// no room (the run list's room may have grown since the chunks were made).
void ExternalSort::ResetChunks() {
  uint64_t used = 0;
  for (const Chunk& chunk : chunks_) used += chunk.used;
  const uint64_t stride = runCount_ ? std::max<uint64_t>(used / runCount_, 8) : 8;
  for (Chunk& chunk : chunks_) chunk.used = 0;
  chunkCursor_ = 0;
  runCount_ = 0;
  while (!chunks_.empty() && chunkBytes_ + chunkBytes_ / stride * kIndexBytes > RunLimit()) {
    std::free(chunks_.back().data);
    chunkBytes_ -= chunks_.back().capacity;
    Release(chunks_.back().capacity);
    chunks_.pop_back();
  }
}

// The run list is counted at its capacity.
void ExternalSort::AccountRuns() {
  const uint64_t bytes = runs_.capacity() * sizeof(Run);
  Release(runsBytes_);
  runsBytes_ = bytes;
  Hold(runsBytes_);
}

void ExternalSort::FreeChunks() {
  for (Chunk& chunk : chunks_) std::free(chunk.data);
  chunks_.clear();
  chunkCursor_ = 0;
  Release(chunkBytes_);
  chunkBytes_ = 0;
  runCount_ = 0;
}

void ExternalSort::FreeIndex() {
  if (!index_) return;
  std::free(index_);
  index_ = nullptr;
  Release(indexCount_ * sizeof(Entry));
  indexCount_ = 0;
  readPos_ = 0;
}

// Indexes and sorts the records of the run being formed: a radix sort on the keys (passes over
// digits that every key shares are skipped), then each run of equal keys by the comparison.
HRESULT ExternalSort::BuildIndex() {
  const uint64_t n = runCount_;
  index_ = static_cast<Entry*>(std::malloc(std::max<uint64_t>(n, 1) * sizeof(Entry)));
  if (!index_) return E_OUTOFMEMORY;
  indexCount_ = n;
  Hold(n * sizeof(Entry));
  auto* scratch = static_cast<Entry*>(std::malloc(std::max<uint64_t>(n, 1) * sizeof(Entry)));
  if (!scratch) return E_OUTOFMEMORY;
  Hold(n * sizeof(Entry));

  static constexpr int kDigits = 8;
  std::vector<uint64_t> counts(kDigits * 256, 0);
  Entry* out = index_;
  for (const Chunk& chunk : chunks_) {
    for (size_t at = 0; at < chunk.used;) {
      const uint8_t* record = chunk.data + at + kHeader;
      const uint64_t key = key_ ? key_(record) : 0;
      *out++ = {key, record};
      for (int d = 0; d < kDigits; ++d) ++counts[d * 256 + ((key >> (8 * d)) & 0xFF)];
      at += Stride(HeaderSize(chunk.data + at));
    }
  }
  Entry* from = index_;
  Entry* to = scratch;
  for (int d = 0; d < kDigits && n > 1; ++d) {
    uint64_t* count = &counts[d * 256];
    if (*std::max_element(count, count + 256) == n) continue;  // every key has this digit
    uint64_t start = 0;
    for (int b = 0; b < 256; ++b) start += std::exchange(count[b], start);
    const int shift = 8 * d;
    for (uint64_t i = 0; i < n; ++i) to[count[(from[i].key >> shift) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  index_ = from;
  std::free(to);
  Release(n * sizeof(Entry));

  const Compare compare = compare_;
  auto byRecord = [compare](const Entry& a, const Entry& b) { return compare(a.record, b.record) < 0; };
  for (uint64_t first = 0; first < n;) {
    uint64_t last = first + 1;
    while (last < n && index_[last].key == index_[first].key) ++last;
    if (last - first > 1) std::sort(index_ + first, index_ + last, byRecord);
    first = last;
  }
  return S_OK;
}

HRESULT ExternalSort::SpillRun() {
  if (!spill_) {
    if (HRESULT hr = SpillFile::Create(write_, read_, &spill_); FAILED(hr)) return hr;
  }
  if (!writeBuffer_) {
    writeBuffer_ = AllocateBytes(writeBufferBytes_);
    if (!writeBuffer_) return E_OUTOFMEMORY;
    Hold(writeBufferBytes_);
  }
  spill_->SetBuffer(writeBuffer_, writeBufferBytes_);
  if (HRESULT hr = BuildIndex(); FAILED(hr)) return hr;
  const Run run{spill_->End(), 0, 0};
  for (uint64_t i = 0; i < indexCount_; ++i) {
    if (i + 8 < indexCount_) __builtin_prefetch(index_[i + 8].record - kHeader);
    const uint8_t* header = index_[i].record - kHeader;
    if (HRESULT hr = spill_->Append(header, Stride(HeaderSize(header))); FAILED(hr)) return hr;
  }
  if (HRESULT hr = spill_->Flush(); FAILED(hr)) return hr;
  FreeIndex();
  if (runs_.capacity() == 0) {
    // The run list's room is set aside once. Runs merge in levels, a merge's fan-in at a time, so a
    // few levels' worth is all the list holds; a full list is merged down in one pass.
    runs_.reserve(kRunLevels * FanIn());
    AccountRuns();
  }
  runs_.push_back({run.offset, spill_->End() - run.offset, 0});
  ++spilledRuns_;
  if (TrailingRunsOfOneLevel() < FanIn() && runs_.size() < runs_.capacity()) {
    ResetChunks();
    return S_OK;
  }
  // The merges need the budget for their buffers; the next run makes its chunks again.
  FreeChunks();
  for (;;) {
    const size_t fanIn = FanIn();
    if (TrailingRunsOfOneLevel() >= fanIn) {
      if (HRESULT hr = MergeRuns(runs_.size() - fanIn, fanIn); FAILED(hr)) return hr;
    } else if (runs_.size() >= runs_.capacity()) {
      if (HRESULT hr = MergePass(); FAILED(hr)) return hr;
    } else {
      return S_OK;
    }
  }
}

size_t ExternalSort::TrailingRunsOfOneLevel() const {
  size_t count = 0;
  while (count < runs_.size() && runs_[runs_.size() - 1 - count].level == runs_.back().level) ++count;
  return count;
}

// Runs one merge reads at once, beside the spill buffer and the run list: as many as the budget
// gives each a buffer of two of the largest records, but no more than keep buffers of 64 KB where
// the budget allows (more runs would only make smaller reads).
size_t ExternalSort::FanIn() const {
  const uint64_t perRun = 2 * static_cast<uint64_t>(largestStride_) + kCursorBytes;
  const uint64_t reserved = writeBufferBytes_ + runsBytes_;
  const uint64_t fit = reserved < budget_ ? (budget_ - reserved) / perRun : 0;
  const uint64_t useful = std::max<uint64_t>(16, budget_ / (64 * 1024));
  return static_cast<size_t>(std::max<uint64_t>(2, std::min(fit, useful)));
}

HRESULT ExternalSort::Sort() {
  if (phase_ == Phase::Failed) return error_;
  if (phase_ != Phase::Adding) return E_UNEXPECTED;
  if (runs_.empty()) {
    if (HRESULT hr = BuildIndex(); FAILED(hr)) return Fail(hr);
    phase_ = Phase::ReadingMemory;
    return S_OK;
  }
  if (runCount_ > 0) {
    if (HRESULT hr = SpillRun(); FAILED(hr)) return Fail(hr);
  }
  FreeChunks();
  // The last merge reads every run at once, with the whole budget for its buffers.
  while (runs_.size() * (2 * static_cast<uint64_t>(largestStride_) + kCursorBytes) + runsBytes_ > budget_)
    if (HRESULT hr = MergePass(); FAILED(hr)) return Fail(hr);
  std::free(writeBuffer_);
  writeBuffer_ = nullptr;
  Release(writeBufferBytes_);
  const size_t buffer = ReadBufferBytes(budget_ - runsBytes_, runs_.size());
  if (HRESULT hr = OpenCursors(runs_.data(), runs_.size(), buffer); FAILED(hr)) return Fail(hr);
  phase_ = Phase::ReadingMerge;
  return S_OK;
}

// One pass over the whole list: each group of as many runs as one merge reads becomes one run.
HRESULT ExternalSort::MergePass() {
  const size_t fanIn = FanIn();
  for (size_t first = 0; first < runs_.size(); ++first)
    if (HRESULT hr = MergeRuns(first, std::min(fanIn, runs_.size() - first)); FAILED(hr)) return hr;
  return S_OK;
}

// Merges count runs of the list from first into one run at the end of the spill file, which takes
// their place in the list; the space of the runs read is given back to the file system.
HRESULT ExternalSort::MergeRuns(size_t first, size_t count) {
  const size_t buffer = ReadBufferBytes(budget_ - writeBufferBytes_ - runsBytes_, count);
  if (HRESULT hr = OpenCursors(runs_.data() + first, count, buffer); FAILED(hr)) return hr;
  Run merged{spill_->End(), 0, 0};
  for (size_t i = first; i < first + count; ++i) merged.level = std::max(merged.level, runs_[i].level + 1);
  spill_->SetBuffer(writeBuffer_, writeBufferBytes_);
  while (!heap_.empty()) {
    const Cursor& top = cursors_[heap_[0]];
    if (HRESULT hr = spill_->Append(top.record - kHeader, top.stride); FAILED(hr)) return hr;
    if (HRESULT hr = Advance(heap_[0]); FAILED(hr)) return hr;
    if (!cursors_[heap_[0]].record) {
      heap_[0] = heap_.back();
      heap_.pop_back();
    }
    if (!heap_.empty()) SiftDown(0);
  }
  if (HRESULT hr = spill_->Flush(); FAILED(hr)) return hr;
  CloseCursors();
  merged.bytes = spill_->End() - merged.offset;
  for (size_t i = first; i < first + count; ++i) spill_->Discard(runs_[i].offset, runs_[i].bytes);
  runs_[first] = merged;
  runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(first + 1), runs_.begin() + static_cast<std::ptrdiff_t>(first + count));
  return S_OK;
}

// Each of count cursors' share of room, within the largest useful read.
size_t ExternalSort::ReadBufferBytes(uint64_t room, size_t count) {
  if (room / count <= kCursorBytes) return 0;
  const uint64_t share = room / count - kCursorBytes;
  return static_cast<size_t>(std::min<uint64_t>(share, kMaxReadBuffer)) & ~size_t{7};
}

HRESULT ExternalSort::OpenCursors(const Run* runs, size_t count, size_t bufferBytes) {
  CloseCursors();
  if (bufferBytes < largestStride_) return E_OUTOFMEMORY;  // not even one record per run fits
  cursors_.assign(count, Cursor{});
  heap_.reserve(count);
  Hold(count * (kCursorBytes));
  for (size_t i = 0; i < count; ++i) {
    Cursor& c = cursors_[i];
    c.buffer = AllocateBytes(bufferBytes);
    if (!c.buffer) return E_OUTOFMEMORY;
    Hold(bufferBytes);
    c.capacity = bufferBytes;
    c.filePos = runs[i].offset;
    c.fileEnd = runs[i].offset + runs[i].bytes;
    if (HRESULT hr = Advance(i); FAILED(hr)) return hr;
    if (c.record) heap_.push_back(static_cast<uint32_t>(i));
  }
  for (size_t slot = heap_.size() / 2; slot-- > 0;) SiftDown(slot);
  advancePending_ = false;
  return S_OK;
}

void ExternalSort::CloseCursors() {
  if (cursors_.empty()) return;
  for (Cursor& c : cursors_) {
    if (c.buffer) Release(c.capacity);
    std::free(c.buffer);
  }
  Release(cursors_.size() * (kCursorBytes));
  cursors_.clear();
  heap_.clear();
}

// Moves a cursor to its run's next record, reading more of the run when the buffer runs short.
HRESULT ExternalSort::Advance(size_t which) {
  Cursor& c = cursors_[which];
  c.begin += c.stride;
  c.stride = 0;
  c.record = nullptr;
  auto refill = [&]() -> HRESULT {
    const size_t kept = c.length - c.begin;
    if (c.begin > 0 && kept > 0) std::memmove(c.buffer, c.buffer + c.begin, kept);
    c.begin = 0;
    c.length = kept;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(c.capacity - kept, c.fileEnd - c.filePos));
    if (HRESULT hr = spill_->ReadAt(c.filePos, c.buffer + kept, want); FAILED(hr)) return hr;
    c.filePos += want;
    c.length += want;
    return S_OK;
  };
  if (c.length - c.begin < kHeader) {
    if (HRESULT hr = refill(); FAILED(hr)) return hr;
    if (c.length == c.begin) return S_OK;  // the run is used up
    if (c.length - c.begin < kHeader) return STG_E_READFAULT;
  }
  const uint32_t size = HeaderSize(c.buffer + c.begin);
  if (size == 0 || size > kMaxRecordSize) return STG_E_READFAULT;
  const size_t stride = Stride(size);
  if (c.length - c.begin < stride) {
    if (HRESULT hr = refill(); FAILED(hr)) return hr;
    if (c.length - c.begin < stride) return STG_E_READFAULT;
  }
  c.stride = stride;
  c.size = size;
  c.record = c.buffer + c.begin + kHeader;
  c.key = key_ ? key_(c.record) : 0;
  return S_OK;
}

bool ExternalSort::Before(size_t a, size_t b) const {
  const Cursor& x = cursors_[a];
  const Cursor& y = cursors_[b];
  return x.key != y.key ? x.key < y.key : compare_(x.record, y.record) < 0;
}

void ExternalSort::SiftDown(size_t slot) {
  const size_t n = heap_.size();
  const uint32_t moving = heap_[slot];
  for (;;) {
    size_t child = 2 * slot + 1;
    if (child >= n) break;
    if (child + 1 < n && Before(heap_[child + 1], heap_[child])) ++child;
    if (!Before(heap_[child], moving)) break;
    heap_[slot] = heap_[child];
    slot = child;
  }
  heap_[slot] = moving;
}

HRESULT ExternalSort::Next(uint32_t* size, const void** record) {
  if (!size || !record) return E_POINTER;
  *size = 0;
  *record = nullptr;
  switch (phase_) {
    case Phase::Failed:
      return error_;
    case Phase::Done:
      return S_FALSE;
    case Phase::ReadingMemory: {
      if (readPos_ == indexCount_) {
        phase_ = Phase::Done;
        return S_FALSE;
      }
      // Records come in key order, not memory order: the first three cache lines of one a little
      // ahead (a build record and its header fill up to three).
      if (readPos_ + 16 < indexCount_) {
        const uint8_t* ahead = index_[readPos_ + 16].record - kHeader;
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + 64);
        __builtin_prefetch(ahead + 128);
      }
      const uint8_t* at = index_[readPos_++].record;
      *size = HeaderSize(at - kHeader);
      *record = at;
      return S_OK;
    }
    case Phase::ReadingMerge:
      break;
    default:
      return E_UNEXPECTED;
  }
  if (advancePending_) {
    advancePending_ = false;
    if (HRESULT hr = Advance(heap_[0]); FAILED(hr)) return Fail(hr);
    if (!cursors_[heap_[0]].record) {
      heap_[0] = heap_.back();
      heap_.pop_back();
    }
    if (!heap_.empty()) SiftDown(0);
  }
  if (heap_.empty()) {
    phase_ = Phase::Done;
    CloseCursors();
    return S_FALSE;
  }
  const Cursor& top = cursors_[heap_[0]];
  *size = top.size;
  *record = top.record;
  advancePending_ = true;
  return S_OK;
}

}  // namespace kbcore
