// The object base every class of the module is built on: reference count, the non-delegating
// unknown that makes aggregation possible, delegation of every interface's IUnknown members to the
// controlling unknown, the base QueryInterface with its two tear-offs, and the framework operations.
#pragma once

#include <atomic>
#include <new>
#include <type_traits>

#include "framework/guids.h"
#include "platform/com/com_ptr.h"
#include "platform/com/error_info.h"

namespace kalvex {

KX_INTERFACE_GUID(IComObjectBase, IID_IComObjectBase) : IUnknown {
  virtual HRESULT GetClassID(CLSID* out) = 0;
  virtual HRESULT GetProgID(BSTR* out) = 0;
};

class ComObjectBase {
 public:
  explicit ComObjectBase(IUnknown* outer);
  virtual ~ComObjectBase();
  ComObjectBase(const ComObjectBase&) = delete;
  ComObjectBase& operator=(const ComObjectBase&) = delete;

  // Framework operations. Every class's QueryInterface ends in the base one.
  virtual HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv);
  // Virtual so that an object counted apart from the base (late_owner.h) keeps one count.
  virtual ULONG NonDelegatingAddRef();
  virtual ULONG NonDelegatingRelease();
  virtual const wchar_t* GetClassName() const { return L"Unknown"; }
  // Registered classes write their CLSID; the default writes nothing and succeeds.
  virtual HRESULT GetClassID(CLSID* out) { return S_OK; }
  virtual void FinalRelease() {}

  // Error source: only classes with a source answer ISupportErrorInfo.
  virtual const wchar_t* ErrorSource() const { return nullptr; }
  virtual const wchar_t* HelpFile() const { return nullptr; }

  IUnknown* NonDelegatingUnknown() { return &inner_; }
  IUnknown* ControllingUnknown() const { return controlling_; }
  bool IsAggregated() const { return controlling_ != &inner_; }
  LONG RefCount() const { return refs_.load(); }

 private:
  // The object's own IUnknown: the one the creator (or the aggregating outer) holds.
  struct Inner final : IUnknown {
    ComObjectBase* owner;
    explicit Inner(ComObjectBase* o) : owner(o) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return owner->NonDelegatingQueryInterface(riid, ppv); }
    ULONG AddRef() override { return owner->NonDelegatingAddRef(); }
    ULONG Release() override { return owner->NonDelegatingRelease(); }
  };

  Inner inner_;
  IUnknown* controlling_;  // never AddRef'd
  std::atomic<LONG> refs_{1};
};

// Hands p out through ppv and counts the reference through the interface itself, so that an
// aggregated object's outer is counted.
template <class I>
HRESULT ReturnInterfaceAddRef(I* p, void** ppv) {
  *ppv = p;
  p->AddRef();
  return S_OK;
}

// An entry of a face list that answers more IIDs than the interface's own InterfaceMatch: IIDs
// only this class serves through the face, such as IDispatch through its dual interface, or
// IUnknown when the object's identity is a counted face rather than the base's own unknown.
template <class I, const IID&... Also>
struct Aliased {};

template <class Entry>
struct FaceEntry {
  using Face = Entry;
  static bool Matches(REFIID riid) { return InterfaceMatch<Entry>::Matches(riid); }
};
template <class I, const IID&... Also>
struct FaceEntry<Aliased<I, Also...>> {
  using Face = I;
  static bool Matches(REFIID riid) { return InterfaceMatch<I>::Matches(riid) || ((riid == Also) || ...); }
};

// A class on the object base with its face list: QueryInterface answers the faces (and their
// aliases) in the order given, then the base; every face's IUnknown members reach the controlling
// unknown.
template <class... Entries>
class ComObject : public ComObjectBase, public FaceEntry<Entries>::Face... {
 public:
  explicit ComObject(IUnknown* outer) : ComObjectBase(outer) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return ControllingUnknown()->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return ControllingUnknown()->AddRef(); }
  ULONG Release() override { return ControllingUnknown()->Release(); }

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    IUnknown* found = nullptr;
    ((found == nullptr && FaceEntry<Entries>::Matches(riid)
          ? (found = static_cast<IUnknown*>(static_cast<typename FaceEntry<Entries>::Face*>(this)))
          : nullptr),
     ...);
    if (found) return ReturnInterfaceAddRef(found, ppv);
    return ComObjectBase::NonDelegatingQueryInterface(riid, ppv);
  }
};

// Creates an object with no outer and asks it for I, following the class-object rules: the
// construction reference is dropped once the interface is handed out. For internal objects.
template <class T, class I, class... Args>
HRESULT CreateObject(I** out, Args&&... args) {
  if (!out) return E_POINTER;
  *out = nullptr;
  T* object = nullptr;
  try {
    object = new T(nullptr, std::forward<Args>(args)...);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  const HRESULT hr = object->NonDelegatingQueryInterface(iid_of<I>(), reinterpret_cast<void**>(out));
  if (FAILED(hr)) {
    delete object;
    return hr;
  }
  object->NonDelegatingRelease();
  return S_OK;
}

}  // namespace kalvex
