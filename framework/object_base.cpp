/*
 * Supplies the reference count and the last step of QueryInterface for the module's objects, with
 * two small tear-off objects made on demand for error info and class identity. A ComObject tries
 * its own faces first and falls through to the base query here. Each tear-off has a count of its
 * own and sends its queries back to its owner.
 */
#include "framework/object_base.h"

#include "platform/com/registry.h"

namespace kalvex {
namespace {

// A tear-off holds one reference on its owner for as long as it lives.
class TearOffBase {
 protected:
  // Goes through the virtual counting call, so an object that overrides it, such as
  // LateOwnedObject, finds this reference in its own count.
  explicit TearOffBase(ComObjectBase* owner) : owner_(owner) { owner_->NonDelegatingAddRef(); }
  virtual ~TearOffBase() { owner_->NonDelegatingRelease(); }
  HRESULT OwnerQueryInterface(REFIID riid, void** ppv) { return owner_->NonDelegatingQueryInterface(riid, ppv); }
  ULONG TearOffAddRef() { return static_cast<ULONG>(++refs_); }
  ULONG TearOffRelease() {
    const LONG n = --refs_;
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  ComObjectBase* owner_;

 private:
  std::atomic<LONG> refs_{1};
};

class ErrorInfoTearOff final : public ISupportErrorInfo, private TearOffBase {
 public:
  explicit ErrorInfoTearOff(ComObjectBase* owner) : TearOffBase(owner) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return OwnerQueryInterface(riid, ppv); }
  ULONG AddRef() override { return TearOffAddRef(); }
  ULONG Release() override { return TearOffRelease(); }
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }
};

class ClassIdentityTearOff final : public IComObjectBase, private TearOffBase {
 public:
  explicit ClassIdentityTearOff(ComObjectBase* owner) : TearOffBase(owner) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return OwnerQueryInterface(riid, ppv); }
  ULONG AddRef() override { return TearOffAddRef(); }
  ULONG Release() override { return TearOffRelease(); }

  HRESULT GetClassID(CLSID* out) override { return owner_->GetClassID(out); }

  HRESULT GetProgID(BSTR* out) override {
    if (!out) return E_POINTER;
    // Stays null when a class keeps the default GetClassID, which succeeds without writing; the
    // lookup below then decides the result.
    CLSID clsid = GUID_NULL;
    if (FAILED(GetClassID(&clsid))) return E_FAIL;
    LPOLESTR progId = nullptr;
    const HRESULT hr = ProgIDFromCLSID(clsid, &progId);
    if (FAILED(hr)) return hr;
    *out = SysAllocString(progId);
    CoTaskMemFree(progId);
    return S_OK;
  }
};

template <class T>
HRESULT NewTearOff(ComObjectBase* owner, void** ppv) {
  // The count starts at one and that reference becomes the caller's, so no AddRef follows.
  T* tearOff = new (std::nothrow) T(owner);
  *ppv = tearOff ? static_cast<IUnknown*>(tearOff) : nullptr;
  return tearOff ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

// The outer is not counted because it already holds this object; a reference back would form a
// cycle and keep both alive.
ComObjectBase::ComObjectBase(IUnknown* outer) : inner_(this), controlling_(outer ? outer : &inner_) {}

ComObjectBase::~ComObjectBase() = default;

HRESULT ComObjectBase::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IUnknown) {
    *ppv = &inner_;
    NonDelegatingAddRef();
    return S_OK;
  }
  if (riid == iid_of<ISupportErrorInfo>()) {
    if (!ErrorSource()) return E_NOINTERFACE;
    return NewTearOff<ErrorInfoTearOff>(this, ppv);
  }
  if (riid == iid_of<IComObjectBase>()) return NewTearOff<ClassIdentityTearOff>(this, ppv);
  return E_NOINTERFACE;
}

ULONG ComObjectBase::NonDelegatingAddRef() { return static_cast<ULONG>(refs_.fetch_add(1) + 1); }

ULONG ComObjectBase::NonDelegatingRelease() {
  // Uses the value the atomic subtraction returned, not a second read: when two threads release
  // from 2, only one of them gets 0.
  const LONG n = refs_.fetch_sub(1) - 1;
  if (n == 0) {
    // Runs before the delete, while virtual calls still reach the derived class.
    FinalRelease();
    delete this;
  }
  return static_cast<ULONG>(n);
}

}  // namespace kalvex
