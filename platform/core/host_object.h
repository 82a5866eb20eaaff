// Creation of the core library's own objects (streams and host utility objects, on the platform's
// plain reference-counted base) through the class map: no aggregation.
#pragma once

#include <new>

#include "platform/com/ref_counted.h"

namespace kbcore {

// A class-map creation function for a host object (no aggregation).
template <class T>
HRESULT CreateHostObject(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  T* object = new (std::nothrow) T();
  if (!object) return E_OUTOFMEMORY;
  const HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

}  // namespace kbcore
