// A counted interface pointer that releases what it holds when it goes out of scope.
#pragma once

#include <memory>
#include <utility>

#include "platform/com/unknown.h"

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference on p.
  explicit ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~ComPtr() { Reset(); }

  ComPtr& operator=(const ComPtr& o) {
    if (o.p_) o.p_->AddRef();
    Reset();
    p_ = o.p_;
    return *this;
  }
  ComPtr& operator=(ComPtr&& o) noexcept {
    if (this != std::addressof(o)) {
      Reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) {
    Reset();
    return *this;
  }

  // Adopts a reference the caller already owns.
  static ComPtr Attach(T* p) {
    ComPtr r;
    r.p_ = p;
    return r;
  }
  T* Detach() { return std::exchange(p_, nullptr); }
  void Reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }

  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out arguments: releases what is held first.
  T** operator&() {
    Reset();
    return &p_;
  }
  T** AddressOf() { return &(*this); }
  void** VoidAddress() { return reinterpret_cast<void**>(&(*this)); }

  // Hands out a new reference (null stays null).
  T* CopyOut() const {
    if (p_) p_->AddRef();
    return p_;
  }

  template <class U>
  HRESULT As(ComPtr<U>* out) const {
    if (!p_) return E_POINTER;
    return p_->QueryInterface(iid_of<U>(), out->VoidAddress());
  }
  template <class U>
  ComPtr<U> As() const {
    ComPtr<U> r;
    if (p_) p_->QueryInterface(iid_of<U>(), r.VoidAddress());
    return r;
  }

  friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.p_ == b.p_; }
  friend bool operator==(const ComPtr& a, std::nullptr_t) { return a.p_ == nullptr; }

 private:
  T* p_ = nullptr;
};

// Queries any interface pointer for I; null when it does not answer.
template <class I, class T>
ComPtr<I> QueryAs(T* p) {
  ComPtr<I> r;
  if (p) p->QueryInterface(iid_of<I>(), r.VoidAddress());
  return r;
}

// Identity test: two pointers name one object when their IUnknown is the same.
template <class A, class B>
bool SameObject(A* a, B* b) {
  if (!a || !b) return a == nullptr && b == nullptr;
  return QueryAs<IUnknown>(a).Get() == QueryAs<IUnknown>(b).Get();
}
