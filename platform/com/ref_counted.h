// The plain reference-counted object of the platform stand-ins (not the system's object base): an
// interlocked count from 1, QueryInterface over the interfaces given (IUnknown is the first of them),
// and deletion when the count reaches 0.
#pragma once

#include <atomic>
#include <new>
#include <utility>

#include "platform/com/unknown.h"

template <class First, class... Rest>
class RefCounted : public First, public Rest... {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    IUnknown* found = riid == IID_IUnknown ? static_cast<IUnknown*>(static_cast<First*>(this)) : nullptr;
    if (!found && InterfaceMatch<First>::Matches(riid)) found = static_cast<First*>(this);
    ((found == nullptr && InterfaceMatch<Rest>::Matches(riid) ? (found = static_cast<Rest*>(this)) : nullptr), ...);
    *ppv = found;
    if (!found) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  IUnknown* FirstInterface() { return static_cast<First*>(this); }

 protected:
  RefCounted() = default;
  virtual ~RefCounted() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

// Makes a plain object and hands it out as I; the construction reference goes with it.
template <class T, class I, class... Args>
HRESULT MakeRefCounted(I** out, Args&&... args) {
  if (!out) return E_POINTER;
  *out = nullptr;
  T* object = new (std::nothrow) T(std::forward<Args>(args)...);
  if (!object) return E_OUTOFMEMORY;
  const HRESULT hr = object->QueryInterface(iid_of<I>(), reinterpret_cast<void**>(out));
  object->Release();
  return hr;
}
