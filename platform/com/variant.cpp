/*
 * Copies and frees the resources a VARIANT owns, chosen by its type tag. VariantCopy finishes the
 * duplicate in a local before it clears dest through VariantClear, so a failed allocation leaves
 * dest as it was.
 */
#include "platform/com/variant.h"

#include <cstring>

#include "platform/com/safearray.h"

// Overwrites without releasing, so a VARIANT that already owns something must go through
// VariantClear instead.
void VariantInit(VARIANT* v) {
  if (!v) return;
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  if (v->vt & VT_BYREF) {
    VariantInit(v);
    return S_OK;
  }
  if (v->vt & VT_ARRAY) {
    SafeArrayDestroy(v->parray);
  } else {
    switch (v->vt) {
      case VT_BSTR: SysFreeString(v->bstrVal); break;
      case VT_UNKNOWN:
        if (v->punkVal) v->punkVal->Release();
        break;
      case VT_DISPATCH:
        if (v->pdispVal) v->pdispVal->Release();
        break;
      default: break;
    }
  }
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (dest == src) return S_OK;
  VARIANT copy = *src;
  if (src->vt & VT_ARRAY) {
    copy.parray = nullptr;
    const HRESULT hr = SafeArrayCopy(src->parray, &copy.parray);
    if (FAILED(hr)) return hr;
  } else if (!(src->vt & VT_BYREF)) {
    switch (src->vt) {
      case VT_BSTR:
        if (src->bstrVal) {
          // Copied by stored length, so text after an embedded null character survives.
          copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
          if (!copy.bstrVal) return E_OUTOFMEMORY;
        }
        break;
      case VT_UNKNOWN:
        if (src->punkVal) src->punkVal->AddRef();
        break;
      case VT_DISPATCH:
        if (src->pdispVal) src->pdispVal->AddRef();
        break;
      default: break;
    }
  }
  // The references in copy are taken by now, so an object that dest alone kept alive survives this
  // clear.
  VariantClear(dest);
  *dest = copy;
  return S_OK;
}
