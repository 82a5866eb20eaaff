// Objects whose owner is set after construction: the Kalvex, opened or initialised by a container
// extension, and the two extensions, which learn their workspace or feature dataset in an init
// call. Until an owner is set the object keeps a plain count of its own; from then on every AddRef
// and Release of its faces reaches the owner, which is held without a reference, so the object
// lives as long as the owner. Detaching (a null owner) leaves the owner's count untouched; the
// detaching party then releases the object on its own count.
#pragma once

#include <type_traits>

#include "framework/dataset_interfaces.h"
#include "framework/object_base.h"

namespace kalvex {

// The count itself, for objects that are not on the object base.
class LateOwnerCount {
 public:
  IUnknown* Owner() const { return owner_; }
  void SetOwner(IUnknown* owner) { owner_ = owner; }
  LONG OwnCount() const { return refs_; }

  ULONG AddRef() { return owner_ ? owner_->AddRef() : OwnAddRef(); }
  // *last is set when the object's own count reached zero: the caller destroys it.
  ULONG Release(bool* last) {
    *last = false;
    return owner_ ? owner_->Release() : OwnRelease(last);
  }
  ULONG OwnAddRef() { return static_cast<ULONG>(++refs_); }
  ULONG OwnRelease(bool* last) {
    *last = --refs_ == 0;
    return static_cast<ULONG>(refs_);
  }

 private:
  IUnknown* owner_ = nullptr;  // never counted
  LONG refs_ = 1;              // not interlocked: the objects are apartment-bound
};

// A class on the object base (a ComObject or ConnectionPointContainer instantiation whose face list
// holds IAggregationOwner) counted this way. QueryInterface never goes to the owner.
template <class Base>
class LateOwnedObject : public Base {
  static_assert(std::is_base_of_v<IAggregationOwner, Base>, "the face list must hold IAggregationOwner");

 public:
  explicit LateOwnedObject(IUnknown* outer) : Base(outer) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return this->NonDelegatingQueryInterface(riid, ppv); }
  ULONG AddRef() override { return count_.AddRef(); }
  ULONG Release() override {
    bool last = false;
    const ULONG n = count_.Release(&last);
    if (last) Destroy();
    return n;
  }
  ULONG NonDelegatingAddRef() override { return count_.OwnAddRef(); }
  ULONG NonDelegatingRelease() override {
    bool last = false;
    const ULONG n = count_.OwnRelease(&last);
    if (last) Destroy();
    return n;
  }

  HRESULT put_OuterUnknown(IUnknown* outer) override {
    count_.SetOwner(outer);
    return S_OK;
  }
  HRESULT get_OuterUnknown(IUnknown** outer) override {
    if (!outer) return E_POINTER;
    *outer = count_.Owner();
    if (*outer) (*outer)->AddRef();
    return S_OK;
  }

 protected:
  IUnknown* OuterUnknown() const { return count_.Owner(); }
  void SetOuterUnknown(IUnknown* outer) { count_.SetOwner(outer); }
  LONG OwnRefCount() const { return count_.OwnCount(); }

 private:
  void Destroy() {
    this->FinalRelease();
    delete this;
  }

  LateOwnerCount count_;
};

}  // namespace kalvex
