// The small object base of the host stand-in classes: a counted object answering a fixed list of
// interfaces. Host objects are never aggregated, so there is no outer unknown here.
#pragma once

#include <atomic>
#include <new>
#include <utility>

#include "platform/com/com_ptr.h"

namespace kxgis {

template <class... Interfaces>
class GisObject : public Interfaces... {
 public:
  GisObject() = default;
  virtual ~GisObject() = default;
  GisObject(const GisObject&) = delete;
  GisObject& operator=(const GisObject&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IUnknown* found = nullptr;
    if (riid == IID_IUnknown) found = static_cast<IUnknown*>(static_cast<First*>(this));
    ((found == nullptr && InterfaceMatch<Interfaces>::Matches(riid)
          ? (found = static_cast<IUnknown*>(static_cast<Interfaces*>(this)))
          : nullptr),
     ...);
    if (!found) return E_NOINTERFACE;
    found->AddRef();
    *ppv = found;
    return S_OK;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG Release() override {
    const LONG left = --refs_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 private:
  template <class F, class...>
  struct FirstOf {
    using type = F;
  };
  using First = typename FirstOf<Interfaces...>::type;
  std::atomic<LONG> refs_{0};
};

// Makes a new object and hands it out as I with one reference.
template <class T, class I, class... Args>
HRESULT MakeObject(I** out, Args&&... args) {
  if (!out) return E_POINTER;
  *out = nullptr;
  T* object = new (std::nothrow) T(std::forward<Args>(args)...);
  if (!object) return E_OUTOFMEMORY;
  object->AddRef();
  const HRESULT hr = object->QueryInterface(iid_of<I>(), reinterpret_cast<void**>(out));
  object->Release();
  return hr;
}

// A new object held by a ComPtr of its own class, for code that keeps using the concrete type.
template <class T, class... Args>
ComPtr<T> MakeShared(Args&&... args) {
  T* object = new T(std::forward<Args>(args)...);
  return ComPtr<T>(object);
}

}  // namespace kxgis
