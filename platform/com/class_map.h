// The in-process class map: every class the process can create by class identifier, the library's
// own (through its class-object entry point) and the host stand-ins. Creation never needs the registry.
#pragma once

#include "platform/com/unknown.h"

// A module's class-object entry point (the shape of DllGetClassObject): answers
// CLASS_E_CLASSNOTAVAILABLE for classes it does not serve.
using ClassObjectProvider = HRESULT (*)(REFCLSID clsid, REFIID riid, void** ppv);

namespace classmap {
// Providers are asked in the order they were added; one that serves the class answers.
void AddProvider(ClassObjectProvider provider);
void RemoveProvider(ClassObjectProvider provider);
// A single class served by a creation function (outer, riid, out), for host stand-ins.
using Creator = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);
void AddClass(REFCLSID clsid, Creator create);
// Makes every creation of clsid fail with code (S_OK removes the fault), for tests.
void InjectCreateFailure(REFCLSID clsid, HRESULT code);
void ClearCreateFailures();
}  // namespace classmap

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID riid, void** ppv);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv);
// Objects here are always running.
HRESULT OleRun(IUnknown* object);

// The core library's create-instance function, used for every object made by class identifier.
HRESULT KbCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv);

// Creates by class identifier (no outer, context 7, IUnknown), runs the object and asks it for I:
// the pattern the library uses everywhere. On failure *out stays null.
template <class I>
HRESULT CreateByClsid(REFCLSID clsid, I** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  IUnknown* unknown = nullptr;
  HRESULT hr = KbCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unknown));
  if (FAILED(hr)) return hr;
  hr = OleRun(unknown);
  if (SUCCEEDED(hr)) hr = unknown->QueryInterface(iid_of<I>(), reinterpret_cast<void**>(out));
  unknown->Release();
  return hr;
}
