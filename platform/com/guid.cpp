/*
 * Converts GUIDs to and from the braced 38-character text. Formatting builds the narrow form and
 * widens it; parsing checks the whole text first and then leaves the conversion to MakeGuid.
 */
#include "platform/com/guid.h"

#include <cstdio>
#include <cwchar>

std::string FormatGuidNarrow(const GUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return buf;
}

std::wstring FormatGuid(const GUID& g) {
  const std::string narrow = FormatGuidNarrow(g);
  return std::wstring(narrow.begin(), narrow.end());
}

bool ParseGuid(const std::wstring& text, GUID* out) {
  if (!out || text.size() != 38 || text.front() != L'{' || text.back() != L'}') return false;
  char narrow[39] = {};
  for (size_t i = 0; i < text.size(); ++i) {
    // Without this test the narrowing cast could turn a wide character into a digit: 0x130 would
    // become 0x30, which is '0'.
    if (text[i] > 0x7F) return false;
    narrow[i] = static_cast<char>(text[i]);
  }
  // MakeGuid throws on a bad digit or separator, so every position between the braces is checked
  // before it is called. Its dash offsets 8, 13, 18 and 23 are one higher here because of the
  // opening brace.
  for (int i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? narrow[i] != '-' : guid_detail::HexDigit(narrow[i]) < 0) return false;
  }
  *out = MakeGuid(narrow);
  return true;
}

int StringFromGUID2(REFGUID g, LPOLESTR buffer, int size) {
  const std::wstring text = FormatGuid(g);
  // The buffer needs 39 characters, 38 of text and the terminator; with fewer it is left
  // untouched.
  if (!buffer || size < static_cast<int>(text.size()) + 1) return 0;
  std::wmemcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<int>(text.size()) + 1;
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* out) {
  if (!text || !out) return E_INVALIDARG;
  return ParseGuid(text, out) ? S_OK : static_cast<HRESULT>(0x800401F3);  // CO_E_CLASSSTRING
}
