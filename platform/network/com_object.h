// A minimal object base for the network's host objects: a reference count and a QueryInterface
// over a list of faces. These objects are never aggregated.
#pragma once

#include <atomic>
#include <new>
#include <utility>

#include "platform/com/com_ptr.h"

namespace kxnet {

template <class First, class... Rest>
class ComImpl : public First, public Rest... {
 public:
  ComImpl() = default;
  ComImpl(const ComImpl&) = delete;
  ComImpl& operator=(const ComImpl&) = delete;
  virtual ~ComImpl() = default;

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || InterfaceMatch<First>::Matches(riid)) {
      *ppv = static_cast<First*>(this);
    } else {
      ((*ppv == nullptr && InterfaceMatch<Rest>::Matches(riid) ? (*ppv = static_cast<Rest*>(this)) : nullptr), ...);
    }
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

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
