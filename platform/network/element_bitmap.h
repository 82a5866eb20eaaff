// Element bitmaps of the network engine: one bit per element id, used for barriers and for the
// bitmap enumerator. Out-of-range ids read as clear and are ignored when set or cleared; a bitmap
// grows when its network has grown.
#pragma once

#include <cstdint>
#include <vector>

namespace DR {

class Bitmap {
 public:
  explicit Bitmap(int64_t bits);
  Bitmap(const Bitmap& other);
  Bitmap& operator=(const Bitmap& other);

  int64_t Size() const { return bits_; }
  // Non-zero when the storage could not be had; such a bitmap holds no bits.
  int32_t HasError() const { return error_; }

  void Set(int64_t index);
  void Clear(int64_t index);
  bool Test(int64_t index) const;
  void SetAll();
  void ClearAll();
  // Enlarges the bitmap to bits, the bits it held kept and the new ones clear; a smaller size
  // changes nothing. False when the storage cannot be had: the bitmap then stays as it was.
  bool Grow(int64_t bits);
  // The first set bit after position (-1 starts at 0), or -1 when there is none.
  int64_t Next(int64_t position) const;

 private:
  void Allocate(int64_t bits);

  int64_t bits_ = 0;
  int32_t error_ = 0;
  std::vector<uint64_t> words_;
};

}  // namespace DR
