// Until the framework's text and value helpers land: the optional XML readers and the VARIANT
// builders the definition's parts call, with the same names and results.
#pragma once

#include "platform/core/text.h"
#include "platform/xml/xml_serialize.h"

namespace kalvex {

// 1 when the element is absent (the target stays; a text target becomes empty), 0 when read, or
// the read's failure.
inline HRESULT ReadOptionalXMLString(IXMLSerializeData* data, LPCOLESTR name, BString& target) {
  // Emptied before the lookup, so neither an absent element nor a failed read leaves the caller's
  // old text behind.
  target = BString(L"");
  LONG index = -1;
  // Whatever Find returns other than S_OK counts as absent. The 1 equals S_FALSE, so callers that
  // care must compare with S_OK.
  if (data->Find(name, &index) != S_OK) return 1;
  BString text;
  const HRESULT hr = data->GetString(index, &text);
  if (FAILED(hr)) return hr;
  target = std::move(text);
  return 0;
}

// The target is not touched when the element is absent, so a caller can put its default there
// first.
inline HRESULT ReadOptionalXMLBoolean(IXMLSerializeData* data, LPCOLESTR name, VARIANT_BOOL* target) {
  LONG index = -1;
  if (data->Find(name, &index) != S_OK) return 1;
  const HRESULT hr = data->GetBoolean(index, target);
  return FAILED(hr) ? hr : 0;
}

inline HRESULT ReadOptionalXMLInteger(IXMLSerializeData* data, LPCOLESTR name, LONG* target) {
  LONG index = -1;
  if (data->Find(name, &index) != S_OK) return 1;
  const HRESULT hr = data->GetInteger(index, target);
  // Success codes are folded into 0, which keeps 1 free to mean absent.
  return FAILED(hr) ? hr : 0;
}

inline HRESULT ReadOptionalXMLObject(IXMLSerializeData* data, LPCOLESTR name, LPCOLESTR namespaceURI,
                                     LPCOLESTR typeName, IUnknown** target) {
  LONG index = -1;
  if (data->Find(name, &index) != S_OK) return 1;
  // The old object is released only once a replacement element is found, and the slot is nulled so
  // that it never holds a released pointer. The target must be null or a valid object on entry.
  if (*target) {
    (*target)->Release();
    *target = nullptr;
  }
  const HRESULT hr = data->GetObject(index, namespaceURI, typeName, target);
  return FAILED(hr) ? hr : 0;
}

// The old content of out is overwritten, not cleared, so pass an empty VARIANT. The copy goes by
// length, and null text becomes an empty string.
inline HRESULT MakeBstrVariant(const BString& text, VARIANT* out) {
  if (!out) return E_POINTER;
  out->vt = VT_BSTR;
  out->bstrVal = SysAllocStringLen(text.Get() ? text.Get() : L"", static_cast<UINT>(text.GetLength()));
  return S_OK;
}

inline HRESULT DescribeValueFromString(const String& text, VARIANT* out) {
  if (!out) return E_POINTER;
  out->vt = VT_BSTR;
  out->bstrVal = text.MakeBSTR();
  return S_OK;
}

inline HRESULT MakeUnknownVariant(IUnknown* object, VARIANT* out) {
  if (!out) return E_POINTER;
  // A null object becomes VT_NULL, so readers need not check for a VT_UNKNOWN with no pointer.
  if (!object) {
    out->vt = VT_NULL;
    return S_OK;
  }
  out->vt = VT_UNKNOWN;
  out->punkVal = object;
  // The VARIANT holds its own reference, which VariantClear gives back.
  object->AddRef();
  return S_OK;
}

inline HRESULT MakeLongVariant(LONG value, VARIANT* out) {
  if (!out) return E_POINTER;
  out->vt = VT_I4;
  out->lVal = value;
  return S_OK;
}

// Prefix and suffix are cut by length alone, without checking that the name has them.
// "PreMiddleEnd" with "Pre" and "End" becomes "MiddleEnd", then its first 9 - 3 = 6 characters,
// "Middle".
inline HRESULT DescribeValueFromEnumName(const wchar_t* name, const wchar_t* prefix, const wchar_t* suffix,
                                         VARIANT* out) {
  if (!out) return E_POINTER;
  String text(name);
  const int prefixLength = prefix ? String(prefix).GetLength() : 0;
  const int suffixLength = suffix ? String(suffix).GetLength() : 0;
  if (prefixLength > 0) text = text.Mid(prefixLength);
  if (suffixLength > 0) text = text.Left(text.GetLength() - suffixLength);
  return DescribeValueFromString(text, out);
}

}  // namespace kalvex
