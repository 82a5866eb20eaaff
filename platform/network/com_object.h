// Creation of the network's host objects, which are built on the platform's plain
// reference-counted base, and the out-value steps their getters share. These objects are never
// aggregated.
#pragma once

#include <cstdint>
#include <limits>
#include <utility>

#include "platform/com/com_ptr.h"
#include "platform/com/ref_counted.h"

namespace kxnet {

template <class First, class... Rest>
using ComImpl = RefCounted<First, Rest...>;

// Makes an object and hands out I; the construction reference goes with it.
template <class T, class I, class... Args>
HRESULT MakeObject(I** out, Args&&... args) {
  return MakeRefCounted<T>(out, std::forward<Args>(args)...);
}

// A getter's last step: a null out is refused, else the value goes out.
template <class T, class V>
HRESULT ValueOut(T* out, const V& value) {
  if (!out) return E_POINTER;
  *out = static_cast<T>(value);
  return S_OK;
}

// A 64-bit value handed out through a LONG: cut to fit, and E_FAIL when it did not fit.
inline HRESULT NarrowOut(int64_t wide, LONG* out) {
  *out = static_cast<LONG>(wide);
  return wide > std::numeric_limits<LONG>::max() || wide < std::numeric_limits<LONG>::min() ? E_FAIL : S_OK;
}

}  // namespace kxnet
