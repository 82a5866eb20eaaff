// The shared dispatch bodies, the holders of the four scriptable classes and the module's library.
#include "framework/automation.h"

#include "framework/module_texts.h"

namespace kalvex {

// The null class id in these four records makes the objects refuse IProvideClassInfo. User count
// and type information start empty and are filled by DispatchImpl::GetTypeInfo.
TypeInfoHolder g_typeInfoNetworkEdge{L"NetworkEdge", L"", 0, nullptr, LIBID_Kalvex, IID_INetworkEdge, nullptr};
TypeInfoHolder g_typeInfoNetworkJunction{L"NetworkJunction", L"", 0, nullptr, LIBID_Kalvex, IID_INetworkJunction,
                                         nullptr};
TypeInfoHolder g_typeInfoNetworkTurn{L"NetworkTurn", L"", 0, nullptr, LIBID_Kalvex, IID_INetworkTurn, nullptr};
TypeInfoHolder g_typeInfoNetworkScriptEvaluatorFunctions{L"NetworkScriptEvaluatorFunctions", L"", 0, nullptr,
                                                         LIBID_Kalvex, IID_INetworkScriptEvaluatorFunctions, nullptr};

// The function-local static builds the library on first call, so a ModuleDispatchTable in another
// file can add its table whichever file's statics are initialised first.
TypeLibraryImage& ModuleTypeLibrary() {
  static TypeLibraryImage* image = [] {
    // Never destroyed: type-information objects may outlive static destruction order.
    auto* made = new TypeLibraryImage(LIBID_Kalvex, 1, 0);
    // The function's own address identifies the module this code is linked into, which need not be
    // the executable of the process.
    SetModuleTypeLibrary(ModuleFromAddress(reinterpret_cast<const void*>(&ModuleTypeLibrary)), made);
    return made;
  }();
  return *image;
}

DispatchImpl::~DispatchImpl() {
  if (typeLib_) typeLib_->Release();
}

// The first successful call for a class loads the information into the shared holder; later
// objects find it there and skip the library. A failure leaves the holder empty, so the next call
// tries again.
HRESULT DispatchImpl::GetTypeInfo(TypeInfoHolder& holder, UINT index, LCID lcid, ITypeInfo** out) {
  if (index != 0) return DISP_E_BADINDEX;
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!holder.typeInfo) {
    ComPtr<ITypeLib> library;
    HRESULT hr = GetTypeLib(holder, &library);
    if (FAILED(hr)) return hr;
    ComPtr<ITypeInfo> dispatchInfo;
    hr = library->GetTypeInfoOfGuid(holder.dualIid, &dispatchInfo);
    if (FAILED(hr)) return hr;
    HREFTYPE ref = 0;
    // Index -1 asks a dual interface's dispatch description for its vtable counterpart. Invoke
    // needs that form, because it calls through the interface's vtable.
    hr = dispatchInfo->GetRefTypeOfImplType(0xFFFFFFFFu, &ref);
    if (FAILED(hr)) return hr;
    hr = dispatchInfo->GetRefTypeInfo(ref, &holder.typeInfo);
    if (FAILED(hr)) return hr;
  }
  // An object counts once however often it asks, so that its single FinalRelease balances the
  // count.
  if (!countedAsUser_) {
    ++holder.userCount;
    countedAsUser_ = true;
  }
  // The holder keeps its own reference; this one belongs to the caller.
  holder.typeInfo->AddRef();
  *out = holder.typeInfo;
  return S_OK;
}

HRESULT DispatchImpl::GetIDsOfNames(TypeInfoHolder& holder, REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                    DISPID* ids) {
  if (riid != IID_NULL) return E_INVALIDARG;
  ComPtr<ITypeInfo> info;
  const HRESULT hr = GetTypeInfo(holder, 0, lcid, &info);
  if (FAILED(hr)) return hr;
  return info->GetIDsOfNames(names, count, ids);
}

HRESULT DispatchImpl::Invoke(TypeInfoHolder& holder, ComObjectBase& self, DISPID id, REFIID riid, LCID lcid,
                             WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argError) {
  if (riid != IID_NULL) return E_INVALIDARG;
  ComPtr<ITypeInfo> info;
  HRESULT hr = GetTypeInfo(holder, 0, lcid, &info);
  if (FAILED(hr)) return hr;
  // Clears error information left by earlier calls, so that what is found afterwards comes from
  // this one.
  SetErrorInfo(0, nullptr);
  ComPtr<IUnknown> dual;
  // The type information calls through the vtable of the interface it describes, so it must get
  // exactly that interface pointer. The object is asked directly, not through an outer object that
  // may aggregate it.
  hr = self.NonDelegatingQueryInterface(holder.dualIid, dual.VoidAddress());
  if (FAILED(hr)) return hr;
  return info->Invoke(dual.Get(), id, flags, params, result, exception, argError);
}

// The library is cached per object, unlike the type information, which the class shares. The
// cached reference is dropped in the destructor, and each caller gets one of its own.
HRESULT DispatchImpl::GetTypeLib(TypeInfoHolder& holder, ITypeLib** out) {
  *out = nullptr;
  if (!typeLib_) {
    ITypeLib* library = nullptr;
    HRESULT hr = LoadRegTypeLib(holder.libraryId, 1, 0, 0, &library);
    if (FAILED(hr)) {
      // Without a usable registration, the library is loaded from this module's own file.
      wchar_t path[MAX_PATH] = {};
      GetModuleFileNameW(ModuleInstance(), path, MAX_PATH);
      hr = LoadTypeLib(path, &library);
      if (FAILED(hr)) return hr;
    }
    typeLib_ = library;
  }
  typeLib_->AddRef();
  *out = typeLib_;
  return S_OK;
}

HRESULT DispatchImpl::GetClassInfo(TypeInfoHolder& holder, ITypeInfo** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!holder.classId) return E_NOTIMPL;
  ComPtr<ITypeLib> library;
  const HRESULT hr = GetTypeLib(holder, &library);
  if (FAILED(hr)) return hr;
  return library->GetTypeInfoOfGuid(*holder.classId, out);
}

// Objects that never obtained the type information have nothing to give back. With two users the
// first call lowers the count to 1 and keeps the information; the second reaches 0 and releases
// it, and a later object loads it anew.
void DispatchImpl::FinalRelease(TypeInfoHolder& holder) {
  if (!countedAsUser_) return;
  countedAsUser_ = false;
  if (--holder.userCount == 0 && holder.typeInfo) {
    ITypeInfo* info = holder.typeInfo;
    // The holder is emptied before the release, so it never points to information already given
    // up.
    holder.typeInfo = nullptr;
    info->Release();
  }
}

}  // namespace kalvex
