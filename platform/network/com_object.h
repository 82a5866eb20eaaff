// Creation of the network's host objects, which are built on the platform's plain
// reference-counted base. These objects are never aggregated.
#pragma once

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

}  // namespace kxnet
