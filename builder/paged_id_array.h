// A paged array of 64-bit entries addressed by a dense 32-bit index: blocks of a power-of-two size,
// allocated once, so entries never move and no single huge block is needed. Entries are not
// initialised.
#pragma once

#include <cstdint>

namespace kalvex::builder {

class PagedIdArray {
 public:
  // Blocks of the smallest power of two (at least 2, at most 2^31) not below requestedBlockSize,
  // enough of them for elementCount entries (none for 0). Valid() tells whether all were allocated.
  PagedIdArray(uint32_t elementCount, uint32_t requestedBlockSize, uint32_t blockIncrement, bool bounded);
  ~PagedIdArray();
  PagedIdArray(const PagedIdArray&) = delete;
  PagedIdArray& operator=(const PagedIdArray&) = delete;

  // The entry's address, or null when there is no entry: beyond the allocated blocks, in a block
  // that could not be allocated, or (bounded) at or beyond the limit.
  uint64_t* At(uint32_t index);

  void SetLimit(uint32_t limit) { limit_ = limit; }
  bool Valid() const { return valid_; }
  bool Bounded() const { return bounded_; }
  uint32_t BlockSize() const { return blockSize_; }
  uint32_t Mask() const { return mask_; }
  uint32_t Shift() const { return shift_; }
  uint32_t BlockIncrement() const { return blockIncrement_; }
  uint64_t Capacity() const { return capacity_; }
  uint32_t Limit() const { return limit_; }
  uint32_t BlockCount() const { return blockCount_; }

 private:
  bool valid_ = false;
  bool bounded_;
  uint32_t blockSize_ = 2;
  uint32_t mask_ = 1;
  uint32_t shift_ = 1;
  uint32_t blockIncrement_;
  uint64_t capacity_ = 0;
  uint32_t limit_ = 0;
  uint32_t blockCount_ = 0;
  uint64_t** blocks_ = nullptr;
};

}  // namespace kalvex::builder
