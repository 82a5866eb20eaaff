// One-dimensional SAFEARRAY of VT_I2, I4, R4, R8, BOOL, BSTR, UNKNOWN, DISPATCH or VARIANT elements.
#pragma once

#include "platform/com/variant.h"

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count);
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds);  // dims must be 1
HRESULT SafeArrayDestroy(SAFEARRAY* array);
HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** out);
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
UINT SafeArrayGetDim(SAFEARRAY* array);
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound);
// Element reads and writes copy: BSTRs, interfaces and VARIANTs are duplicated.
HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* value);
HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* value);
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
HRESULT SafeArrayRedim(SAFEARRAY* array, SAFEARRAYBOUND* bound);

// The two arrays a property list's GetAllProperties answers, names (VT_BSTR) and values
// (VT_VARIANT), made for count entries; put(index, names, values) fills one entry of both. On a
// failure the outputs stay as they were.
template <class Put>
HRESULT PropertyArraysOut(ULONG count, Put put, VARIANT* names, VARIANT* values) {
  if (!names || !values) return E_POINTER;
  SAFEARRAY* nameArray = SafeArrayCreateVector(VT_BSTR, 0, count);
  SAFEARRAY* valueArray = SafeArrayCreateVector(VT_VARIANT, 0, count);
  HRESULT hr = nameArray && valueArray ? S_OK : E_OUTOFMEMORY;
  for (ULONG i = 0; SUCCEEDED(hr) && i < count; ++i) hr = put(static_cast<LONG>(i), nameArray, valueArray);
  if (FAILED(hr)) {
    if (nameArray) SafeArrayDestroy(nameArray);
    if (valueArray) SafeArrayDestroy(valueArray);
    return hr;
  }
  VariantClear(names);
  VariantClear(values);
  names->vt = VT_ARRAY | VT_BSTR;
  names->parray = nameArray;
  values->vt = VT_ARRAY | VT_VARIANT;
  values->parray = valueArray;
  return S_OK;
}
