// The small reference-counted base of the core library's own objects (streams and host utility
// objects): QueryInterface over a list of interfaces, no aggregation. Internal to platform/core.
#pragma once

#include <atomic>
#include <new>

#include "platform/com/unknown.h"

namespace kbcore {

template <class First, class... Rest>
class HostObject : public First, public Rest... {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    IUnknown* found = nullptr;
    if (riid == IID_IUnknown) found = static_cast<IUnknown*>(static_cast<First*>(this));
    if (!found && InterfaceMatch<First>::Matches(riid)) found = static_cast<IUnknown*>(static_cast<First*>(this));
    ((found == nullptr && InterfaceMatch<Rest>::Matches(riid)
          ? (found = static_cast<IUnknown*>(static_cast<Rest*>(this)))
          : nullptr),
     ...);
    if (!found) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    found->AddRef();
    *ppv = found;
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  HostObject() = default;
  virtual ~HostObject() = default;
  IUnknown* Identity() { return static_cast<IUnknown*>(static_cast<First*>(this)); }

 private:
  std::atomic<ULONG> refs_{1};
};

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
