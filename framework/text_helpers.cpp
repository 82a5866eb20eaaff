// Text and value helpers. The conversions go character by character so that one character without
// a form in the other code page costs only itself, never the terminator.
#include "framework/text_helpers.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <string_view>

#include "platform/com/module.h"

namespace kalvex {
namespace {

// Languages whose characters often take two bytes in their code page: Chinese, Japanese, Korean.
bool IsDoubleByteLanguage(LANGID primary) { return primary == 4 || primary == 17 || primary == 18; }

// Bytes of the narrow form, with one byte for each character that has none.
size_t NarrowLengthWithReplacements(const wchar_t* wide) {
  std::mbstate_t state{};
  char bytes[MB_LEN_MAX];
  size_t total = 0;
  for (const wchar_t* p = wide; *p; ++p) {
    // wcrtomb returns the bytes this one character takes, or -1 when the code page has no form for
    // it. The count leaves out the terminator, which the caller adds.
    const size_t n = std::wcrtomb(bytes, *p, &state);
    if (n == static_cast<size_t>(-1)) {
      // After a failed conversion the state is unspecified, so it starts afresh before the next
      // character.
      state = std::mbstate_t{};
      ++total;
    } else {
      total += n;
    }
  }
  return total;
}

// Needs a size of at least 1. Text that doesn't fit is cut at a character boundary and still
// terminated.
void ConvertToNarrow(const wchar_t* wide, char* buffer, size_t size) {
  std::mbstate_t state{};
  char bytes[MB_LEN_MAX];
  size_t used = 0;
  for (const wchar_t* p = wide; *p; ++p) {
    size_t n = std::wcrtomb(bytes, *p, &state);
    if (n == static_cast<size_t>(-1)) {
      state = std::mbstate_t{};
      bytes[0] = '?';
      n = 1;
    }
    // The equals sign keeps one byte for the terminator. With size 4, used 2 and a two-byte
    // character, 2 + 2 >= 4 stops the loop, and the NUL goes to index 2 rather than past the
    // buffer.
    if (used + n >= size) break;
    std::memcpy(buffer + used, bytes, n);
    used += n;
  }
  buffer[used] = '\0';
}

// At most one wide character per byte, so strlen + 1 characters always hold the result.
void ConvertToWide(const char* narrow, wchar_t* buffer) {
  std::mbstate_t state{};
  size_t remaining = std::strlen(narrow);
  const char* p = narrow;
  wchar_t* out = buffer;
  while (remaining > 0) {
    wchar_t c = 0;
    const size_t n = std::mbrtowc(&c, p, remaining, &state);
    if (n == 0) break;
    // -1 is an invalid sequence, -2 a character cut off by the end of the text. Either way one
    // byte becomes '?' and decoding resumes at the next byte, with the state cleared because it
    // may hold part of a character.
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
      state = std::mbstate_t{};
      *out++ = L'?';
      ++p;
      --remaining;
      continue;
    }
    *out++ = c;
    p += n;
    remaining -= n;
  }
  *out = L'\0';
}

// Hands the text over to the VARIANT. The caller decides what counts as failure, because a null
// BSTR can also be a valid empty value. On failure the VARIANT is untouched.
HRESULT WriteBstr(BSTR text, bool failed, VARIANT* out) {
  if (failed) return E_OUTOFMEMORY;
  out->vt = VT_BSTR;
  out->bstrVal = text;
  return S_OK;
}

}  // namespace

// Frees only the converted copy, which is null if no conversion was made.
ConvertedString::~ConvertedString() {
  if (wideIsSource_)
    delete[] narrow_;
  else
    delete[] wide_;
}

// Converts on the first call and returns the same pointer afterwards. The pointer lives as long as
// this object. Null means a null source or a failed allocation, and after the latter the next call
// tries again.
const char* ConvertedString::Narrow() {
  if (!wideIsSource_ || narrow_) return narrow_;
  if (!wide_) return nullptr;
  // With a null buffer wcstombs only measures, without the terminator. It returns -1 as soon as
  // one character has no narrow form.
  size_t count = std::wcstombs(nullptr, wide_, 0);
  if (count != static_cast<size_t>(-1)) {
    ++count;
  } else {
    count = std::wcslen(wide_);
    if (IsDoubleByteLanguage(static_cast<LANGID>(GetUserDefaultLangID() & 0x3ff))) count *= 2;
    // The estimate has no room for a terminator, so the exact count plus one sets the minimum.
    // Three characters, one of them without a form, in a single-byte code page: the estimate is 3,
    // the exact need 3 + 1, so 4 bytes are allocated.
    count = std::max(count, NarrowLengthWithReplacements(wide_) + 1);
  }
  char* buffer = new (std::nothrow) char[count];
  if (!buffer) return nullptr;
  ConvertToNarrow(wide_, buffer, count);
  narrow_ = buffer;
  return narrow_;
}

const wchar_t* ConvertedString::Wide() {
  if (wide_ || wideIsSource_ || !narrow_) return wide_;
  wchar_t* buffer = new (std::nothrow) wchar_t[std::strlen(narrow_) + 1];
  if (!buffer) return nullptr;
  ConvertToWide(narrow_, buffer);
  wide_ = buffer;
  return wide_;
}

// Null arguments are refused before the target is emptied. Any answer from Find other than S_OK,
// error codes included, counts as an absent element.
HRESULT ReadOptionalXMLString(IXMLSerializeData* data, const wchar_t* name, BString& target) {
  if (!data || !name) return E_POINTER;
  target = L"";
  LONG index = -1;
  if (data->Find(name, &index) != S_OK) return S_FALSE;
  BString read;
  const HRESULT hr = data->GetString(index, &read);
  if (FAILED(hr)) return hr;
  target = std::move(read);
  return S_OK;
}

// The value is read into a local and stored only on success, so a caller can put its default in
// the target beforehand.
HRESULT ReadOptionalXMLBoolean(IXMLSerializeData* data, const wchar_t* name, VARIANT_BOOL* target) {
  if (!data || !name || !target) return E_POINTER;
  LONG index = -1;
  if (data->Find(name, &index) != S_OK) return S_FALSE;
  VARIANT_BOOL read = VARIANT_FALSE;
  const HRESULT hr = data->GetBoolean(index, &read);
  if (FAILED(hr)) return hr;
  *target = read;
  return S_OK;
}

HRESULT ReadOptionalXMLInteger(IXMLSerializeData* data, const wchar_t* name, LONG* target) {
  if (!data || !name || !target) return E_POINTER;
  LONG index = -1;
  if (data->Find(name, &index) != S_OK) return S_FALSE;
  LONG read = 0;
  const HRESULT hr = data->GetInteger(index, &read);
  if (FAILED(hr)) return hr;
  *target = read;
  return S_OK;
}

HRESULT ReadOptionalXMLObject(IXMLSerializeData* data, const wchar_t* name, const wchar_t* namespaceURI,
                              const wchar_t* typeName, IUnknown** target) {
  if (!data || !name || !target) return E_POINTER;
  LONG index = -1;
  if (data->Find(name, &index) != S_OK) return S_FALSE;
  // Read into a holder of its own: a failed read must not cost the caller the object it had.
  IUnknown* read = nullptr;
  const HRESULT hr = data->GetObject(index, namespaceURI, typeName, &read);
  if (FAILED(hr)) {
    if (read) read->Release();
    return hr;
  }
  // The old object is released only once the new one is in hand. The reference GetObject gave
  // passes to the target, so no AddRef is needed.
  if (*target) (*target)->Release();
  *target = read;
  return S_OK;
}

HRESULT MakeBstrVariant(const BString& value, VARIANT* out) {
  if (!out) return E_POINTER;
  BSTR copy = value.Copy();
  // A null copy means out of memory only if the value itself was not null. A null value succeeds
  // as a VT_BSTR holding null.
  return WriteBstr(copy, value.Get() && !copy, out);
}

HRESULT DescribeValueFromString(const String& value, VARIANT* out) {
  if (!out) return E_POINTER;
  BSTR copy = value.MakeBSTR();
  return WriteBstr(copy, !copy, out);
}

HRESULT MakeUnknownVariant(IUnknown* value, VARIANT* out) {
  if (!out) return E_POINTER;
  if (!value) {
    out->vt = VT_NULL;
    return S_OK;
  }
  // The VARIANT holds a reference of its own, which clearing it releases.
  value->AddRef();
  out->vt = VT_UNKNOWN;
  out->punkVal = value;
  return S_OK;
}

HRESULT MakeLongVariant(LONG value, VARIANT* out) {
  if (!out) return E_POINTER;
  out->vt = VT_I4;
  out->lVal = value;
  return S_OK;
}

HRESULT DescribeValueFromEnumName(const wchar_t* name, const wchar_t* prefix, const wchar_t* suffix, VARIANT* out) {
  if (!out) return E_POINTER;
  std::wstring_view text = name ? std::wstring_view(name) : std::wstring_view();
  // The lengths are dropped without comparing the characters, but never past either end.
  if (prefix && *prefix) text.remove_prefix(std::min(std::wcslen(prefix), text.size()));
  // The suffix is limited to what the prefix left. "abcd" with a prefix of length 3 leaves "d",
  // and a suffix of length 2 then drops just that one character, giving the empty text.
  if (suffix && *suffix) text.remove_suffix(std::min(std::wcslen(suffix), text.size()));
  return DescribeValueFromString(String(text), out);
}

// NaN is handled first because every < or > with a NaN is false. Without that a NaN would compare
// equal to every number, and a sort would have no consistent order.
int CompareDoubles(double a, double b, bool nanLast) {
  const bool aNan = std::isnan(a), bNan = std::isnan(b);
  if (aNan && bNan) return 0;
  if (aNan) return nanLast ? 1 : -1;
  if (bNan) return nanLast ? -1 : 1;
  if (a < b) return -1;
  return a > b ? 1 : 0;
}

}  // namespace kalvex
