// How an instance of one class is made for its class object or for a host's class map, by the
// class-object rules; the class objects themselves are the module's (module/class_objects.h).
#pragma once

#include <new>
#include <type_traits>

#include "framework/object_base.h"

namespace kalvex {

// Construction and first QueryInterface of one class, by the class-object rules. Classes on the
// object base hand out their non-delegating unknown to an outer; the two storage extensions are not
// on the base: they ignore the outer and are asked and released through their first interface.
template <class T>
HRESULT CreateClassInstance(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  T* object = nullptr;
  try {
    object = new T(outer);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if constexpr (std::is_base_of_v<ComObjectBase, T>) {
    if (outer) {
      *ppv = object->NonDelegatingUnknown();
      return S_OK;
    }
    const HRESULT hr = object->NonDelegatingQueryInterface(riid, ppv);
    if (FAILED(hr)) {
      delete object;
      return hr;
    }
    object->NonDelegatingRelease();
    return S_OK;
  } else {
    IUnknown* first = object->FirstInterface();
    const HRESULT hr = first->QueryInterface(riid, ppv);
    if (FAILED(hr)) {
      delete object;
      return hr;
    }
    first->Release();
    return S_OK;
  }
}

}  // namespace kalvex
