// Creation of the network's host objects, which are built on the platform's plain
// reference-counted base. These objects are never aggregated.
#pragma once

#include <new>
#include <utility>

#include "platform/com/com_ptr.h"
#include "platform/com/ref_counted.h"

namespace kxnet {

template <class First, class... Rest>
using ComImpl = RefCounted<First, Rest...>;

// Makes an object and hands out I; the construction reference goes with it.
template <class T, class I, class... Args>
HRESULT MakeObject(I** out, Args&&... args) {
  if (!out) return E_POINTER;
  *out = nullptr;
  T* object = new (std::nothrow) T(std::forward<Args>(args)...);
  if (!object) return E_OUTOFMEMORY;
  const HRESULT hr = object->QueryInterface(iid_of<I>(), reinterpret_cast<void**>(out));
  object->Release();
  return hr;
}

}  // namespace kxnet
