// Element bitmaps: plain words of 64 bits, the unused high bits of the last word kept clear.
#include "platform/network/element_bitmap.h"

#include <bit>
#include <cstddef>
#include <new>
#include <stdexcept>

namespace DR {

Bitmap::Bitmap(int64_t bits) { Allocate(bits); }

Bitmap::Bitmap(const Bitmap& other) : bits_(other.bits_), error_(other.error_) {
  try {
    words_ = other.words_;
  } catch (const std::bad_alloc&) {
    bits_ = 0;
    error_ = 1;
  }
}

Bitmap& Bitmap::operator=(const Bitmap& other) {
  if (this != &other) {
    Bitmap copy(other);
    bits_ = copy.bits_;
    error_ = copy.error_;
    words_.swap(copy.words_);
  }
  return *this;
}

void Bitmap::Allocate(int64_t bits) {
  if (bits < 0) bits = 0;
  try {
    words_.assign(static_cast<std::size_t>(bits / 64 + (bits % 64 != 0)), 0);  // no overflow near the top
    bits_ = bits;
  } catch (const std::bad_alloc&) {
    bits_ = 0;
    error_ = 1;
  } catch (const std::length_error&) {
    bits_ = 0;
    error_ = 1;
  }
}

void Bitmap::Set(int64_t index) {
  if (index >= 0 && index < bits_) words_[index / 64] |= uint64_t{1} << (index % 64);
}

void Bitmap::Clear(int64_t index) {
  if (index >= 0 && index < bits_) words_[index / 64] &= ~(uint64_t{1} << (index % 64));
}

bool Bitmap::Test(int64_t index) const {
  return index >= 0 && index < bits_ && (words_[index / 64] >> (index % 64) & 1) != 0;
}

void Bitmap::SetAll() {
  for (auto& w : words_) w = ~uint64_t{0};
  if (bits_ % 64) words_.back() = (uint64_t{1} << (bits_ % 64)) - 1;
}

void Bitmap::ClearAll() {
  for (auto& w : words_) w = 0;
}

// The unused high bits of the last word are clear, so the bits that come into use read as clear.
bool Bitmap::Grow(int64_t bits) {
  if (bits <= bits_) return true;
  try {
    words_.resize(static_cast<std::size_t>(bits / 64 + (bits % 64 != 0)), 0);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  bits_ = bits;
  error_ = 0;
  return true;
}

int64_t Bitmap::Next(int64_t position) const {
  if (position >= bits_ - 1) return -1;  // also keeps position + 1 from overflowing
  const int64_t start = position < 0 ? 0 : position + 1;
  std::size_t word = static_cast<std::size_t>(start / 64);
  uint64_t bits = words_[word] & (~uint64_t{0} << (start % 64));
  while (true) {
    if (bits) return static_cast<int64_t>(word * 64 + std::countr_zero(bits));
    if (++word >= words_.size()) return -1;
    bits = words_[word];
  }
}

}  // namespace DR
