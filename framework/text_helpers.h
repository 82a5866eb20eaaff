// Small helpers shared by many classes: wide/narrow text conversion (logs, formatted messages),
// readers of optional XML elements that keep the caller's default, VARIANT builders for the
// describe-by-name answers, and a comparison of doubles that places NaN first or last.
#pragma once

#include "platform/com/com_ptr.h"
#include "platform/core/text.h"
#include "platform/xml/xml_serialize.h"

namespace kalvex {

// Lives on its user's stack; never owns its source, owns the copy it makes (at most once).
// Conversion uses the C runtime's rules for the process's code page. A character that has no form in
// the target becomes '?', and the result is always terminated.
class ConvertedString {
 public:
  explicit ConvertedString(const wchar_t* wide) : wide_(wide), wideIsSource_(true) {}
  explicit ConvertedString(const char* narrow) : narrow_(narrow), wideIsSource_(false) {}
  ~ConvertedString();
  ConvertedString(const ConvertedString&) = delete;
  ConvertedString& operator=(const ConvertedString&) = delete;

  const char* Narrow();
  const wchar_t* Wide();

 private:
  const char* narrow_ = nullptr;
  const wchar_t* wide_ = nullptr;
  bool wideIsSource_;
};

// Readers of optional elements. Each answers S_FALSE (1) when the element is absent, having changed
// nothing more; otherwise S_OK or the failure code of the read, and a failed read leaves the
// target as it was before the read.
// The text target is set to the empty text first, so an absent element leaves it empty.
HRESULT ReadOptionalXMLString(IXMLSerializeData* data, const wchar_t* name, BString& target);
HRESULT ReadOptionalXMLBoolean(IXMLSerializeData* data, const wchar_t* name, VARIANT_BOOL* target);
HRESULT ReadOptionalXMLInteger(IXMLSerializeData* data, const wchar_t* name, LONG* target);
// On a successful read the old object is released and replaced (by null when a null was written).
HRESULT ReadOptionalXMLObject(IXMLSerializeData* data, const wchar_t* name, const wchar_t* namespaceURI,
                              const wchar_t* typeName, IUnknown** target);

// The object form for a typed target: the object read must answer I (else E_NOINTERFACE, and the
// target stays).
template <class I>
HRESULT ReadOptionalXMLObject(IXMLSerializeData* data, const wchar_t* name, const wchar_t* namespaceURI,
                              const wchar_t* typeName, ComPtr<I>& target) {
  IUnknown* read = nullptr;
  HRESULT hr = ReadOptionalXMLObject(data, name, namespaceURI, typeName, &read);
  if (hr != S_OK) return hr;
  ComPtr<IUnknown> object = ComPtr<IUnknown>::Attach(read);
  ComPtr<I> typed;
  if (object && FAILED(hr = object->QueryInterface(iid_of<I>(), typed.VoidAddress()))) return hr;
  target = std::move(typed);
  return S_OK;
}

// VARIANT builders: the VARIANT is written without clearing what it held; E_POINTER for a null out.
HRESULT MakeBstrVariant(const BString& value, VARIANT* out);
HRESULT DescribeValueFromString(const String& value, VARIANT* out);
// A null pointer gives VT_NULL.
HRESULT MakeUnknownVariant(IUnknown* value, VARIANT* out);
HRESULT MakeLongVariant(LONG value, VARIANT* out);

// The name without its first (prefix length) and last (suffix length) characters, whatever they
// are, as a VT_BSTR; a name shorter than what is to be dropped gives the empty text.
HRESULT DescribeValueFromEnumName(const wchar_t* name, const wchar_t* prefix, const wchar_t* suffix, VARIANT* out);

// -1, 0 or 1; two NaNs are equal, and a NaN sorts after every number when nanLast, else before.
int CompareDoubles(double a, double b, bool nanLast);

}  // namespace kalvex
