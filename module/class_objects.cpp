/*
 * Hands out COM class objects in two kinds. The ordinary one forwards creation to a function
 * pointer; the per-thread one looks up the calling thread's id in a map and builds an object only
 * on the first request from that thread. A single lock covers the map, the construction and the
 * release. The map keeps its own reference to each object, which is given up when the owning
 * thread calls ReleaseThreadInstance and no client reference remains.
 */
#include "module/class_objects.h"

namespace kalvex {

HRESULT ClassFactory::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IClassFactory) {
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG ClassFactory::AddRef() { return static_cast<ULONG>(++refs_); }

ULONG ClassFactory::Release() {
  const LONG n = --refs_;
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

SingletonClassFactory::~SingletonClassFactory() {
  ReleaseThreadInstance();
  // Other threads' instances are dropped without release: their threads own them.
  for (uint32_t bucket = 0; bucket < 17; ++bucket)
    instances_.ForEachInBucket(bucket, [](uint32_t, ThreadInstanceHolder* holder) { delete holder; });
  instances_.RemoveAll();
}

// The two bases have different addresses, so each answer needs its own cast; IUnknown goes through
// IClassFactory to give one identity.
HRESULT SingletonClassFactory::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IClassFactory) {
    *ppv = static_cast<IClassFactory*>(this);
  } else if (riid == iid_of<IThreadInstanceRelease>()) {
    *ppv = static_cast<IThreadInstanceRelease*>(this);
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG SingletonClassFactory::AddRef() { return static_cast<ULONG>(++refs_); }

ULONG SingletonClassFactory::Release() {
  const LONG n = --refs_;
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

HRESULT SingletonClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
  CriticalSectionLock hold(lock_);
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  const DWORD thread = GetCurrentThreadId();
  ThreadInstanceHolder* holder = nullptr;
  if (instances_.Lookup(thread, &holder)) return holder->instance->NonDelegatingQueryInterface(riid, ppv);

  ComObjectBase* instance = construct_();
  if (!instance) return E_OUTOFMEMORY;
  // The count is taken before the query below adds the caller's reference: an object built at 1
  // stands at 2 afterwards, and a return to 1 means no client is left.
  holder = new (std::nothrow) ThreadInstanceHolder{instance, instance->RefCount()};
  if (!holder) {
    instance->NonDelegatingRelease();
    return E_OUTOFMEMORY;
  }
  const HRESULT hr = instance->NonDelegatingQueryInterface(riid, ppv);
  if (FAILED(hr)) {
    instance->NonDelegatingRelease();
    delete holder;
    return hr;
  }
  instances_.SetAt(thread, holder);
  return hr;
}

HRESULT SingletonClassFactory::ReleaseThreadInstance() {
  CriticalSectionLock hold(lock_);
  const DWORD thread = GetCurrentThreadId();
  ThreadInstanceHolder* holder = nullptr;
  // An object still in use stays in the map, and the result is S_OK either way.
  if (instances_.Lookup(thread, &holder) && holder->instance->RefCount() == holder->countAtConstruction) {
    holder->instance->NonDelegatingRelease();
    delete holder;
    instances_.RemoveKey(thread);
  }
  return S_OK;
}

}  // namespace kalvex
