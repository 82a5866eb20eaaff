// The automation base of the scriptable classes: IDispatch written once over the type information
// of the class's dual interface, which all objects of the class share and the last user drops.
#pragma once

#include "framework/guids.h"
#include "framework/object_base.h"
#include "platform/com/automation.h"

namespace kalvex {

// One static record per scriptable class.
struct TypeInfoHolder {
  const wchar_t* className;
  const wchar_t* secondText;
  LONG userCount;        // objects that counted themselves as users of the cached information
  ITypeInfo* typeInfo;   // the dual interface's information, loaded on first use
  GUID libraryId;
  IID dualIid;
  const CLSID* classId;  // null: IProvideClassInfo is refused
};

extern TypeInfoHolder g_typeInfoNetworkEdge;
extern TypeInfoHolder g_typeInfoNetworkJunction;
extern TypeInfoHolder g_typeInfoNetworkTurn;
extern TypeInfoHolder g_typeInfoNetworkScriptEvaluatorFunctions;

// The module's type library: the dispatch tables of its scriptable interfaces, carried by the
// module's file so that the fallback load by file name finds them.
TypeLibraryImage& ModuleTypeLibrary();

// Adds a dispatch table to the module's library; a static of each scriptable class's file.
struct ModuleDispatchTable {
  explicit ModuleDispatchTable(const DispatchTable& table) { ModuleTypeLibrary().Add(&table); }
};

// The shared IDispatch bodies and the state each object keeps for them.
class DispatchImpl {
 public:
  DispatchImpl() = default;
  ~DispatchImpl();
  DispatchImpl(const DispatchImpl&) = delete;
  DispatchImpl& operator=(const DispatchImpl&) = delete;

  HRESULT GetTypeInfo(TypeInfoHolder& holder, UINT index, LCID lcid, ITypeInfo** out);
  HRESULT GetIDsOfNames(TypeInfoHolder& holder, REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids);
  HRESULT Invoke(TypeInfoHolder& holder, ComObjectBase& self, DISPID id, REFIID riid, LCID lcid, WORD flags,
                 DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argError);
  // The object's library: its cached one, else the registered one, else the module file's.
  HRESULT GetTypeLib(TypeInfoHolder& holder, ITypeLib** out);
  HRESULT GetClassInfo(TypeInfoHolder& holder, ITypeInfo** out);
  // Drops this object's use of the class's information; the last user releases it.
  void FinalRelease(TypeInfoHolder& holder);

 private:
  bool countedAsUser_ = false;
  ITypeLib* typeLib_ = nullptr;
};

// A scriptable class's faces: its dual interface first (IDispatch too), IProvideClassInfo, then its
// other interfaces.
template <class Dual, class... Others>
using AutomationFaces = ComObject<Aliased<Dual, IidHolder<IDispatch>::value>, IProvideClassInfo, Others...>;

// Base of a scriptable class. A class overrides GetTypeInfoHolder, and calls this FinalRelease when
// it overrides its own.
template <class Dual, class... Others>
class AutomationObjectBase : public AutomationFaces<Dual, Others...> {
  using Base = AutomationFaces<Dual, Others...>;

 public:
  explicit AutomationObjectBase(IUnknown* outer) : Base(outer) {}

  virtual TypeInfoHolder& GetTypeInfoHolder() const = 0;
  void FinalRelease() override { dispatch_.FinalRelease(GetTypeInfoHolder()); }

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == iid_of<IProvideClassInfo>() && !GetTypeInfoHolder().classId) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return Base::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** out) override {
    return dispatch_.GetTypeInfo(GetTypeInfoHolder(), index, lcid, out);
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    return dispatch_.GetIDsOfNames(GetTypeInfoHolder(), riid, names, count, lcid, ids);
  }
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT* argError) override {
    return dispatch_.Invoke(GetTypeInfoHolder(), *this, id, riid, lcid, flags, params, result, exception, argError);
  }
  HRESULT GetClassInfo(ITypeInfo** out) override { return dispatch_.GetClassInfo(GetTypeInfoHolder(), out); }

 private:
  DispatchImpl dispatch_;
};

}  // namespace kalvex
