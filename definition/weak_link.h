// Links that do not keep their object alive and read as null once it has gone. An assignment
// names its attribute and its source this way: the attribute owns the assignment and the
// definition owns the source, so neither link may count, yet a caller can keep an assignment
// (or an attribute) longer than the objects it names.
#pragma once

#include <memory>

#include "platform/com/com_ptr.h"
#include "platform/com/unknown.h"

namespace kalvex {

// Module-internal face of an object that can be linked to weakly: a token that lives exactly as
// long as the object.
KX_INTERFACE(ILifetimeWatch, "2859C4D7-1B11-4E60-A7C9-F5136698689A") : IUnknown {
  virtual HRESULT WatchLifetime(std::weak_ptr<void>* token) = 0;
};

// The object's side: the token goes with the object, and every watch taken from it expires.
class LifetimeToken {
 public:
  HRESULT Watch(std::weak_ptr<void>* token) {
    if (!token) return E_POINTER;
    if (!token_) token_ = std::make_shared<char>(0);
    *token = token_;
    return S_OK;
  }

 private:
  std::shared_ptr<char> token_;
};

// The holder's side. An object that cannot be watched is kept as a plain pointer, alive as long
// as its owner keeps it.
template <class I>
class WeakLink {
 public:
  void Set(I* object) {
    object_ = object;
    token_.reset();
    const ComPtr<ILifetimeWatch> watch = QueryAs<ILifetimeWatch>(object);
    watched_ = watch && SUCCEEDED(watch->WatchLifetime(&token_));
  }
  I* Get() const { return watched_ && token_.expired() ? nullptr : object_; }
  // A counted pointer, for the length of a call.
  ComPtr<I> Lock() const { return ComPtr<I>(Get()); }
  // A counted copy into a caller's out parameter; null once the object has gone.
  HRESULT CopyTo(I** out) const {
    if (!out) return E_POINTER;
    *out = Get();
    if (*out) (*out)->AddRef();
    return S_OK;
  }

 private:
  I* object_ = nullptr;
  std::weak_ptr<void> token_;
  bool watched_ = false;
};

}  // namespace kalvex
