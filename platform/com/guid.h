// GUIDs: compile-time construction from the registry's text form, comparison, formatting and parsing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/com/types.h"

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];

  friend constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return false;
    return true;
  }
  friend constexpr bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
  friend constexpr bool operator<(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
    if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
    if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return a.Data4[i] < b.Data4[i];
    return false;
  }
};
static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;
using CATID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline constexpr GUID GUID_NULL{};
inline constexpr IID IID_NULL{};

namespace guid_detail {
constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr uint64_t HexRun(const char* s, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) {
    const int d = HexDigit(s[i]);
    if (d < 0) throw "bad GUID digit";  // only reachable in constant evaluation of a bad literal
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  return v;
}
}  // namespace guid_detail

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", with or without braces; a malformed literal fails to compile
// when used in a constant expression.
constexpr GUID MakeGuid(const char* text) {
  const char* s = text[0] == '{' ? text + 1 : text;
  GUID g{};
  g.Data1 = static_cast<uint32_t>(guid_detail::HexRun(s, 8));
  if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') throw "bad GUID separators";
  g.Data2 = static_cast<uint16_t>(guid_detail::HexRun(s + 9, 4));
  g.Data3 = static_cast<uint16_t>(guid_detail::HexRun(s + 14, 4));
  g.Data4[0] = static_cast<uint8_t>(guid_detail::HexRun(s + 19, 2));
  g.Data4[1] = static_cast<uint8_t>(guid_detail::HexRun(s + 21, 2));
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<uint8_t>(guid_detail::HexRun(s + 24 + 2 * i, 2));
  return g;
}

// Registry text form: "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}".
std::wstring FormatGuid(const GUID& g);
std::string FormatGuidNarrow(const GUID& g);
// Parses the registry form (braces required); false for anything else.
bool ParseGuid(const std::wstring& text, GUID* out);

// StringFromGUID2: writes the braced text and its terminator; returns the characters written
// including the terminator, or 0 when the buffer is too small.
int StringFromGUID2(REFGUID g, LPOLESTR buffer, int size);
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* out);

struct GuidHash {
  size_t operator()(const GUID& g) const noexcept {
    uint64_t a = (uint64_t{g.Data1} << 32) | (uint64_t{g.Data2} << 16) | g.Data3;
    uint64_t b = 0;
    for (int i = 0; i < 8; ++i) b = (b << 8) | g.Data4[i];
    return static_cast<size_t>(a * 0x9E3779B97F4A7C15ull ^ b);
  }
};
