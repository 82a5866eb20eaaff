/*
 * Builds one-dimensional SAFEARRAYs on the C heap and owns what their elements refer to. Two
 * switches on the element type, one to copy and one to release, carry the ownership rules, and the
 * calls for reading, writing, copying, resizing and destroying go through them. Element storage
 * starts zeroed, which for strings, interfaces and VARIANTs means empty and harmless to release.
 * Access to the raw data raises a lock count, and while it is above zero the array can be neither
 * destroyed nor resized.
 */
#include "platform/com/safearray.h"

#include <cstdlib>
#include <cstring>

namespace {

// The element type travels in fFeatures' upper byte-pair as the VARTYPE itself.
VARTYPE ElementType(const SAFEARRAY* a) { return a->fFeatures; }

// Zero means the type is not supported, and SafeArrayCreateVector relies on that to refuse it. A
// new type needs an entry here and, if it owns something, in ReleaseElement and CopyElement too.
ULONG ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_R4:
    case VT_ERROR: return 4;
    case VT_UI1:
    case VT_I1: return 1;
    case VT_R8:
    case VT_DATE:
    case VT_I8: return 8;
    case VT_BSTR: return sizeof(BSTR);
    case VT_UNKNOWN:
    case VT_DISPATCH: return sizeof(void*);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
  }
}

// A BSTR or interface slot keeps its old pointer afterwards, so the caller must overwrite or drop
// the slot, or it would be released twice.
void ReleaseElement(VARTYPE vt, void* slot) {
  switch (vt) {
    case VT_BSTR: SysFreeString(*static_cast<BSTR*>(slot)); break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      if (auto* p = *static_cast<IUnknown**>(slot)) p->Release();
      break;
    case VT_VARIANT: VariantClear(static_cast<VARIANT*>(slot)); break;
    default: break;
  }
}

// Treats dest as raw memory: whatever it held is overwritten without being released.
HRESULT CopyElement(VARTYPE vt, void* dest, const void* src, ULONG size) {
  switch (vt) {
    case VT_BSTR: {
      BSTR s = *static_cast<const BSTR*>(src);
      // Copying by stored length keeps null characters inside the string. A null BSTR stays null
      // and is not taken for a failed allocation.
      BSTR copy = s ? SysAllocStringLen(s, SysStringLen(s)) : nullptr;
      if (s && !copy) return E_OUTOFMEMORY;
      *static_cast<BSTR*>(dest) = copy;
      return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      auto* p = *static_cast<IUnknown* const*>(src);
      if (p) p->AddRef();
      *static_cast<IUnknown**>(dest) = p;
      return S_OK;
    }
    case VT_VARIANT:
      VariantInit(static_cast<VARIANT*>(dest));
      return VariantCopy(static_cast<VARIANT*>(dest), static_cast<const VARIANT*>(src));
    default: std::memcpy(dest, src, size); return S_OK;
  }
}

void* Slot(SAFEARRAY* a, ULONG index) { return static_cast<BYTE*>(a->pvData) + size_t{index} * a->cbElements; }

HRESULT Offset(SAFEARRAY* a, const LONG* indices, ULONG* out) {
  if (!a || !indices) return E_INVALIDARG;
  // Worked out in 64 bits because the difference may not fit a LONG: index 2147483647 with lower
  // bound -1 gives 2147483648. With lower bound 1 and 3 elements, indices 1 to 3 give offsets 0 to
  // 2.
  const int64_t offset = int64_t{indices[0]} - a->rgsabound[0].lLbound;
  if (offset < 0 || offset >= a->rgsabound[0].cElements) return DISP_E_BADINDEX;
  *out = static_cast<ULONG>(offset);
  return S_OK;
}

}  // namespace

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count) {
  const ULONG size = ElementSize(vt);
  if (size == 0 || count > (1u << 28)) return nullptr;
  auto* a = static_cast<SAFEARRAY*>(std::calloc(1, sizeof(SAFEARRAY)));
  if (!a) return nullptr;
  a->cDims = 1;
  a->fFeatures = vt;
  a->cbElements = size;
  a->rgsabound[0] = {count, lowerBound};
  // An empty array still gets room for one element, since calloc may return null for zero bytes
  // and that would look like a failure.
  a->pvData = std::calloc(count ? count : 1, size);
  if (!a->pvData) {
    std::free(a);
    return nullptr;
  }
  return a;
}

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds) {
  if (dims != 1 || !bounds) return nullptr;
  return SafeArrayCreateVector(vt, bounds[0].lLbound, bounds[0].cElements);
}

HRESULT SafeArrayDestroy(SAFEARRAY* a) {
  if (!a) return S_OK;
  // Someone still holds the data pointer from SafeArrayAccessData, so nothing is freed and the
  // caller keeps the array.
  if (a->cLocks) return static_cast<HRESULT>(0x8002000D);  // DISP_E_ARRAYISLOCKED
  for (ULONG i = 0; i < a->rgsabound[0].cElements; ++i) ReleaseElement(ElementType(a), Slot(a, i));
  std::free(a->pvData);
  std::free(a);
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (!source) return S_OK;
  SAFEARRAY* copy =
      SafeArrayCreateVector(ElementType(source), source->rgsabound[0].lLbound, source->rgsabound[0].cElements);
  if (!copy) return E_OUTOFMEMORY;
  for (ULONG i = 0; i < source->rgsabound[0].cElements; ++i) {
    const HRESULT hr = CopyElement(ElementType(source), Slot(copy, i), Slot(source, i), source->cbElements);
    if (FAILED(hr)) {
      // Slots not reached yet are still zero, so destroying the partial copy releases just what
      // was copied.
      SafeArrayDestroy(copy);
      return hr;
    }
  }
  *out = copy;
  return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* a, VARTYPE* vt) {
  if (!a || !vt) return E_INVALIDARG;
  *vt = ElementType(a);
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* a) { return a ? a->cDims : 0; }

HRESULT SafeArrayGetLBound(SAFEARRAY* a, UINT dim, LONG* bound) {
  if (!a || !bound) return E_INVALIDARG;
  if (dim != 1) return DISP_E_BADINDEX;
  *bound = a->rgsabound[0].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* a, UINT dim, LONG* bound) {
  if (!a || !bound) return E_INVALIDARG;
  // The upper bound is inclusive: lower bound 1 with 3 elements gives 3. An empty array reports
  // one less than its lower bound, for example -1 for 0.
  if (dim != 1) return DISP_E_BADINDEX;
  *bound = static_cast<LONG>(int64_t{a->rgsabound[0].lLbound} + a->rgsabound[0].cElements - 1);
  return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* a, LONG* indices, void* value) {
  ULONG offset = 0;
  if (HRESULT hr = Offset(a, indices, &offset); FAILED(hr)) return hr;
  if (!value) return E_INVALIDARG;
  // The caller owns the copy and must release it, and value should hold nothing that needs
  // releasing beforehand.
  return CopyElement(ElementType(a), value, Slot(a, offset), a->cbElements);
}

HRESULT SafeArrayPutElement(SAFEARRAY* a, LONG* indices, void* value) {
  ULONG offset = 0;
  if (HRESULT hr = Offset(a, indices, &offset); FAILED(hr)) return hr;
  const VARTYPE vt = ElementType(a);
  // BSTR and interface elements are passed by value (the pointer itself), like the original call.
  const void* src = value;
  BSTR bstr = nullptr;
  IUnknown* unk = nullptr;
  if (vt == VT_BSTR) {
    bstr = static_cast<BSTR>(value);
    src = &bstr;
  } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
    unk = static_cast<IUnknown*>(value);
    src = &unk;
  } else if (!value) {
    return E_INVALIDARG;
  }
  alignas(VARIANT) BYTE fresh[sizeof(VARIANT)];
  // The copy is made before the old element is released, so a failure leaves the array unchanged
  // and storing an element's own value back works.
  if (HRESULT hr = CopyElement(vt, fresh, src, a->cbElements); FAILED(hr)) return hr;
  ReleaseElement(vt, Slot(a, offset));
  // Moves the bytes, and with them the ownership, into the slot; fresh is a plain byte buffer and
  // releases nothing at the end.
  std::memcpy(Slot(a, offset), fresh, a->cbElements);
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* a, void** data) {
  if (!a || !data) return E_INVALIDARG;
  // Pair each successful call with SafeArrayUnaccessData; calls may nest, as this is a count.
  ++a->cLocks;
  *data = a->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* a) {
  if (!a || a->cLocks == 0) return E_UNEXPECTED;
  --a->cLocks;
  return S_OK;
}

HRESULT SafeArrayRedim(SAFEARRAY* a, SAFEARRAYBOUND* bound) {
  if (!a || !bound) return E_INVALIDARG;
  if (a->cLocks) return static_cast<HRESULT>(0x8002000D);
  const ULONG oldCount = a->rgsabound[0].cElements;
  const ULONG newCount = bound->cElements;
  if (newCount > (1u << 28)) return E_OUTOFMEMORY;
  // Shrinking from 5 to 3 releases elements 3 and 4, which realloc would otherwise cut off with
  // their references still held.
  for (ULONG i = newCount; i < oldCount; ++i) ReleaseElement(ElementType(a), Slot(a, i));
  // Lowered before realloc, because if that fails the old block stays in use and a later destroy
  // must not release the dropped elements again.
  if (newCount < oldCount) a->rgsabound[0].cElements = newCount;
  void* data = std::realloc(a->pvData, size_t{newCount ? newCount : 1} * a->cbElements);
  if (!data) return E_OUTOFMEMORY;
  a->pvData = data;
  // realloc leaves the added part undefined, and a later release would take those bytes for
  // pointers.
  if (newCount > oldCount)
    std::memset(Slot(a, oldCount), 0, size_t{newCount - oldCount} * a->cbElements);
  a->rgsabound[0] = {newCount, bound->lLbound};
  return S_OK;
}
