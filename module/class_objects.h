// Class objects: one ClassFactory per class, and the per-thread SingletonClassFactory of the
// data-type factory, which keeps one instance for each thread.
#pragma once

#include <atomic>
#include <new>

#include "framework/containers.h"
#include "framework/instance_creation.h"
#include "framework/object_base.h"
#include "platform/com/sync.h"

namespace kalvex {

// Lets DllCanUnloadNow reach the per-thread factory from a plain IClassFactory pointer; an
// ordinary ClassFactory answers E_NOINTERFACE.
KX_INTERFACE_GUID(IThreadInstanceRelease, IID_IThreadInstanceRelease) : IUnknown {
  virtual HRESULT ReleaseThreadInstance() = 0;
};

using InstanceCreator = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);

class ClassFactory final : public IClassFactory {
 public:
  explicit ClassFactory(InstanceCreator create) : create_(create) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override { return create_(outer, riid, ppv); }
  // Keeps no lock count: DllCanUnloadNow answers S_FALSE whatever happens, so there is nothing for
  // a count to decide.
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  // The first reference belongs to whoever calls new, here the class table, which drops it in
  // ReleaseClassTable.
  std::atomic<LONG> refs_{1};
  InstanceCreator create_;
};

// Instance creation for the per-thread factory: a new object with no outer, at count 1.
using SingletonConstructor = ComObjectBase* (*)();

class SingletonClassFactory final : public IClassFactory, public IThreadInstanceRelease {
 public:
  explicit SingletonClassFactory(SingletonConstructor construct) : construct_(construct) {}
  ~SingletonClassFactory();

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
  HRESULT LockServer(BOOL) override { return S_OK; }
  HRESULT ReleaseThreadInstance() override;

 private:
  struct ThreadInstanceHolder {
    ComObjectBase* instance;
    LONG countAtConstruction;
  };
  struct ThreadHash {
    // Drops the low four bits, so ids 0x1230 and 0x123F both give 0x123.
    uint32_t operator()(uint32_t key) const { return key >> 4; }
  };

  std::atomic<LONG> refs_{1};
  SingletonConstructor construct_;
  // The 17 here must match the bucket loop in the destructor; with more buckets than the loop
  // visits, holders would leak.
  LongMap<ThreadInstanceHolder*, ThreadHash> instances_{17};
  CriticalSection lock_;
};

template <class T>
ComObjectBase* ConstructWithoutOuter() {
  // A failed allocation gives null, which CreateInstance turns into E_OUTOFMEMORY. T must accept a
  // null outer pointer.
  return new (std::nothrow) T(nullptr);
}

}  // namespace kalvex
