/*
 * Allocates and frees BSTRs, and converts between wide, UTF-8 and UTF-16 text. Every BSTR comes
 * from Allocate, which puts a header in front of the text; the length and free functions step back
 * to that header, so they accept only null or pointers made here. The converters keep no state and
 * treat a wchar_t as a whole code point. The UTF-8 ones put U+FFFD in place of malformed input
 * instead of failing.
 */
#include "platform/com/bstr.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>

namespace {

// Layout: [UINT length][OLECHAR text[length]][OLECHAR 0]; the BSTR points at text.
struct BstrHeader {
  UINT length;
  UINT pad;  // keeps the text aligned like the header on 8-byte allocators
};

// Must not be given null; callers test for it first.
BstrHeader* HeaderOf(BSTR text) { return reinterpret_cast<BstrHeader*>(text) - 1; }

BSTR Allocate(UINT length) {
  // Keeps the text's size in bytes within a UINT, so SysStringByteLen cannot wrap. The block size
  // below is computed in size_t for the same reason.
  if (length > (std::numeric_limits<UINT>::max() / sizeof(OLECHAR)) - 64) return nullptr;
  void* block = std::malloc(sizeof(BstrHeader) + (size_t{length} + 1) * sizeof(OLECHAR));
  if (!block) return nullptr;
  auto* header = static_cast<BstrHeader*>(block);
  header->length = length;
  header->pad = 0;
  BSTR text = reinterpret_cast<BSTR>(header + 1);
  text[length] = 0;
  return text;
}

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  BSTR result = Allocate(length);
  if (!result) return nullptr;
  // Copies exactly length characters, embedded NULs included. Null text gives a zero-filled string
  // for the caller to fill.
  if (text)
    std::wmemcpy(result, text, length);
  else
    std::wmemset(result, 0, length);
  return result;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(std::wcslen(text)));
}

BSTR SysAllocStringView(std::wstring_view text) {
  return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

BSTR SysAllocStringByteLen(const char* bytes, UINT byteLength) {
  // Rounds up to whole characters: with a 4-byte OLECHAR, 5 bytes need (5 + 3) / 4 = 2 characters.
  // The memset zeroes the 3 bytes the copy leaves over.
  const UINT chars = (byteLength + sizeof(OLECHAR) - 1) / sizeof(OLECHAR);
  BSTR result = Allocate(chars);
  if (!result) return nullptr;
  std::memset(result, 0, size_t{chars} * sizeof(OLECHAR));
  if (bytes) std::memcpy(result, bytes, byteLength);
  return result;
}

INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length) {
  if (!target) return FALSE;
  // The copy is made before the old string is freed, so text may point into *target, and a failed
  // allocation leaves *target unchanged.
  BSTR fresh = SysAllocStringLen(text, length);
  if (!fresh) return FALSE;
  SysFreeString(*target);
  *target = fresh;
  return TRUE;
}

INT SysReAllocString(BSTR* target, const OLECHAR* text) {
  // Null text produces an empty BSTR here, whereas SysAllocString returns null for it.
  return SysReAllocStringLen(target, text, text ? static_cast<UINT>(std::wcslen(text)) : 0);
}

void SysFreeString(BSTR text) {
  if (text) std::free(HeaderOf(text));
}

UINT SysStringLen(BSTR text) { return text ? HeaderOf(text)->length : 0; }

UINT SysStringByteLen(BSTR text) { return SysStringLen(text) * sizeof(OLECHAR); }

// Zero bytes still request one, so a null result means only that memory ran out.
void* CoTaskMemAlloc(size_t bytes) { return std::malloc(bytes ? bytes : 1); }
void CoTaskMemFree(void* p) { std::free(p); }

std::string WideToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    auto c = static_cast<uint32_t>(wc);
    // Surrogate values and anything above U+10FFFF have no valid UTF-8 form.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // Three bytes carry 4 + 6 + 6 bits: U+20AC becomes E2 82 AC.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::wstring Utf8ToWide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the number of continuation bytes; -1 marks a stray
    // continuation byte or an impossible lead.
    int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    // A sequence cut off by the end of the text is rejected here, so the loop below cannot read
    // past it.
    if (extra < 0 || (extra > 0 && i + extra >= text.size())) {
      out += L'\xFFFD';
      ++i;
      continue;
    }
    // The mask keeps the lead byte's payload bits: for two continuation bytes it is 0x0F, so E2
    // gives 2.
    uint32_t c = extra == 0 ? b : b & (0x3F >> extra);
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      const auto cont = static_cast<unsigned char>(text[i + k]);
      if ((cont & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (cont & 0x3F);
    }
    if (!ok) {
      out += L'\xFFFD';
      // Advances one byte only, so a valid character after the break survives: E2 82 41 gives
      // U+FFFD, U+FFFD, "A".
      ++i;
      continue;
    }
    out += static_cast<wchar_t>(c);
    i += extra + 1;
  }
  return out;
}

std::u16string WideToUtf16(std::wstring_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    auto c = static_cast<uint32_t>(wc);
    if (c >= 0x10000 && c <= 0x10FFFF) {
      // Splits the remaining 20 bits in two halves: U+1F600 leaves 0xF600, which gives D83D and
      // DE00.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 | (c >> 10));
      out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    } else {
      // Surrogate values pass through unchanged, matching the lone surrogates that Utf16ToWide
      // keeps.
      out += static_cast<char16_t>(c > 0x10FFFF ? 0xFFFD : c);
    }
  }
  return out;
}

std::wstring Utf16ToWide(std::u16string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      out += static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      // Skips the low half, which the pair has already consumed.
      ++i;
    } else {
      // Lone surrogates are kept as they are so a round trip loses nothing.
      out += static_cast<wchar_t>(u);
    }
  }
  return out;
}
