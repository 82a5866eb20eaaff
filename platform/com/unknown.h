// IUnknown, IClassFactory and the IID trait that ties every interface to its identifier.
#pragma once

#include "platform/com/guid.h"
#include "platform/com/types.h"

// Declares an interface struct and binds its IID: KX_INTERFACE(IFoo, "...") : IUnknown { ... };
// The binding is found by argument-dependent lookup, so interfaces can live in any namespace.
#define KX_INTERFACE_GUID(Name, iidValue)                 \
  struct Name;                                            \
  constexpr IID kx_iid_of(Name*) { return (iidValue); }   \
  struct Name
#define KX_INTERFACE(Name, iidText) KX_INTERFACE_GUID(Name, MakeGuid(iidText))

template <class I>
struct IidHolder {
  static constexpr IID value = kx_iid_of(static_cast<I*>(nullptr));
};

template <class I>
constexpr const IID& iid_of() {
  return IidHolder<I>::value;
}

// Which IIDs an interface answers to in an object's QueryInterface: its own, and for interfaces
// that extend another (IPersistStream of IPersist) the base's too, by specialisation.
template <class I>
struct InterfaceMatch {
  static bool Matches(REFIID riid) { return riid == iid_of<I>(); }
};

KX_INTERFACE(IUnknown, "00000000-0000-0000-C000-000000000046") {
  virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

  template <class I>
  HRESULT QueryInterface(I** ppv) {
    return QueryInterface(iid_of<I>(), reinterpret_cast<void**>(ppv));
  }

 protected:
  ~IUnknown() = default;
};

KX_INTERFACE(IClassFactory, "00000001-0000-0000-C000-000000000046") : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;
};

inline constexpr const IID& IID_IUnknown = iid_of<IUnknown>();
inline constexpr const IID& IID_IClassFactory = iid_of<IClassFactory>();

// Class contexts of object creation.
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_ALL = 0x7;
