// BSTR: a length-prefixed wide text. The length (in characters) sits just before the first
// character, so embedded NULs survive; a null BSTR and an empty one are different values.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/types.h"

BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);  // text may be null: uninitialised content
BSTR SysAllocStringByteLen(const char* bytes, UINT byteLength);
INT SysReAllocString(BSTR* target, const OLECHAR* text);
INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);      // 0 for null
UINT SysStringByteLen(BSTR text);  // characters times sizeof(OLECHAR)

// Conveniences for the platform layers and tests.
BSTR SysAllocStringView(std::wstring_view text);
inline std::wstring_view BstrView(BSTR text) { return text ? std::wstring_view(text, SysStringLen(text)) : std::wstring_view(); }

// Task memory (ProgIDFromCLSID and similar calls hand it out).
void* CoTaskMemAlloc(size_t bytes);
void CoTaskMemFree(void* p);

// UTF-8 <-> wide conversion for narrow texts (logs, paths) and UTF-16LE for persisted texts.
std::string WideToUtf8(std::wstring_view text);
std::wstring Utf8ToWide(std::string_view text);
std::u16string WideToUtf16(std::wstring_view text);
std::wstring Utf16ToWide(std::u16string_view text);
