// The paged id array.
#include "builder/paged_id_array.h"

#include <cstdlib>

namespace kalvex::builder {

PagedIdArray::PagedIdArray(uint32_t elementCount, uint32_t requestedBlockSize, uint32_t blockIncrement, bool bounded)
    : bounded_(bounded), blockIncrement_(blockIncrement) {
  while (blockSize_ < requestedBlockSize && shift_ < 31) {
    blockSize_ <<= 1;
    ++shift_;
  }
  mask_ = blockSize_ - 1;
  blockCount_ = elementCount == 0 ? 0 : ((elementCount - 1) >> shift_) + 1;
  blocks_ = static_cast<uint64_t**>(std::calloc(blockCount_ ? blockCount_ : 1, sizeof(uint64_t*)));
  valid_ = blocks_ != nullptr;
  for (uint32_t b = 0; valid_ && b < blockCount_; ++b) {
    blocks_[b] = static_cast<uint64_t*>(std::malloc(sizeof(uint64_t) * blockSize_));
    if (!blocks_[b]) {
      valid_ = false;
      break;
    }
    capacity_ += blockSize_;
  }
  // Later build steps that draw from rand() see the same sequence on every build.
  std::srand(3);
}

PagedIdArray::~PagedIdArray() {
  if (blocks_)
    for (uint32_t b = 0; b < blockCount_; ++b) std::free(blocks_[b]);
  std::free(blocks_);
}

uint64_t* PagedIdArray::At(uint32_t index) {
  if (bounded_ && index >= limit_) return nullptr;
  if (index >= capacity_) return nullptr;  // blocks are allocated in order, so this covers them all
  return blocks_[index >> shift_] + (index & mask_);
}

}  // namespace kalvex::builder
