// String, BString and StringArray, and the stream form of a text.
#include <algorithm>
#include <cstdarg>
#include <cwchar>
#include <cwctype>
#include <memory>

#include "platform/core/text.h"
#include "platform/core/text_form.h"

namespace {

// Implements the string classes and the stored form of a text. Pointer arguments pass through
// TextView, which turns null into an empty view and takes a length of 0 or less to mean "up to the
// terminator", so an explicit 0 does not give an empty text. String keeps its characters in a
// std::wstring, while BString owns one BSTR and replaces it through Attach. In a stream a text is
// a 32-bit count followed by UTF-16 units, low byte first; KbWriteText and KbReadText must agree
// on that.
std::wstring_view TextView(const wchar_t* text, int length) {
  if (!text) return {};
  return length > 0 ? std::wstring_view(text, static_cast<size_t>(length)) : std::wstring_view(text);
}

// Works character by character under the current C locale, so the length never changes.
std::wstring Upper(std::wstring_view text) {
  std::wstring out(text);
  for (wchar_t& c : out) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return out;
}

int CompareUpper(std::wstring_view a, std::wstring_view b) {
  const std::wstring ua = Upper(a), ub = Upper(b);
  return ua.compare(ub) < 0 ? -1 : ua == ub ? 0 : 1;
}

// The original platform's wide printf reads "%s" as a wide text and "%ld" as a 32-bit value;
// here "%s" must be "%ls" and "%ld" "%d".
std::wstring PortableFormat(const wchar_t* format) {
  // Copies the format and rewrites only the conversions: "%5s: %ld" becomes "%5ls: %d", while
  // "%%", "%ls" and "%lld" come out unchanged.
  std::wstring out;
  for (const wchar_t* p = format; *p; ++p) {
    out += *p;
    if (*p != L'%') continue;
    if (p[1] == L'%') {
      out += *++p;
      continue;
    }
    ++p;
    while (*p && std::wcschr(L"-+ #0123456789.*", *p)) out += *p++;
    // p[1] is tested first because wcschr also finds the terminating null, which would match at
    // the end of the format.
    if (*p == L'l' && p[1] && std::wcschr(L"diuxXo", p[1])) ++p;  // 32-bit "long"
    if (*p == L'h' && p[1] && std::wcschr(L"sc", p[1])) {          // narrow text, as on the original
      out += L'h';
      ++p;
    } else if (*p == L's' || *p == L'c') {
      out += L'l';
    }
    // A format ending inside a conversion stops here, before the loop's ++p would step past the
    // terminator.
    if (!*p) break;
    out += *p;
  }
  return out;
}

// Texts are read in bounded chunks, so a corrupt length costs no more memory than the stream holds.
constexpr ULONG kChunkUnits = 16384;

}  // namespace

HRESULT KbWriteText(IStream* stream, std::wstring_view text, bool isNull) {
  if (!stream) return E_POINTER;
  const std::u16string units = WideToUtf16(text);
  // Keeps the byte count, twice the unit count, within 31 bits.
  if (units.size() > 0x3FFFFFFF) return STG_E_MEDIUMFULL;
  // The count is in UTF-16 units: "Hi" is stored as 02 00 00 00 48 00 69 00. Null is -1 and empty
  // is 0, and neither has any bytes after the count.
  const LONG count = isNull ? -1 : static_cast<LONG>(units.size());
  HRESULT hr = KbStreamWrite(stream, &count, sizeof count);
  if (FAILED(hr) || count <= 0) return hr;
  std::string bytes(units.size() * 2, '\0');
  for (size_t i = 0; i < units.size(); ++i) {
    bytes[2 * i] = static_cast<char>(units[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(units[i] >> 8);
  }
  return KbStreamWriteBytes(stream, bytes.data(), static_cast<ULONG>(bytes.size()));
}

HRESULT KbReadText(IStream* stream, std::wstring* text, bool* isNull, bool allowNull) {
  if (!stream || !text) return E_POINTER;
  LONG count = 0;
  HRESULT hr = KbStreamRead(stream, &count, sizeof count);
  if (FAILED(hr)) return hr;
  if (isNull) *isNull = false;
  if (count == -1 && allowNull) {
    if (isNull) *isNull = true;
    text->clear();
    return S_OK;
  }
  // A stored null also ends here, as corrupt, when the caller does not allow it.
  if (count < 0 || count > 0x3FFFFFFF) return STG_E_DOCFILECORRUPT;
  std::u16string units;
  std::string chunk;
  // A count of 40000 is read as 16384, 16384 and 7232 units. *text is assigned only after the last
  // chunk, so a failed read leaves it as it was.
  for (ULONG left = static_cast<ULONG>(count); left > 0;) {
    const ULONG n = std::min(left, kChunkUnits);
    chunk.resize(size_t{n} * 2);
    hr = KbStreamReadBytes(stream, chunk.data(), n * 2);
    if (FAILED(hr)) return hr;
    for (ULONG i = 0; i < n; ++i)
      units += static_cast<char16_t>(static_cast<BYTE>(chunk[2 * i]) | (static_cast<BYTE>(chunk[2 * i + 1]) << 8));
    left -= n;
  }
  *text = Utf16ToWide(units);
  return S_OK;
}

// ---- String

String::String(const wchar_t* text, int length) : text_(TextView(text, length)) {}

String::String(UINT resourceId, HMODULE module) : text_(LoadResourceString(module, resourceId)) {}

String& String::operator=(const wchar_t* text) {
  text_ = TextView(text, 0);
  return *this;
}

String& String::operator+=(const wchar_t* text) { return Append(text); }

String& String::Append(const wchar_t* text, int length) {
  text_ += TextView(text, length);
  return *this;
}

String& String::FormatValues(const wchar_t* format, ...) {
  if (!format) {
    text_.clear();
    return *this;
  }
  const std::wstring portable = PortableFormat(format);
  std::wstring buffer(256, L'\0');
  for (;;) {
    // The list is started afresh for each try, because vswprintf uses it up.
    va_list args;
    va_start(args, format);
    const int n = std::vswprintf(buffer.data(), buffer.size(), portable.c_str(), args);
    va_end(args);
    if (n >= 0 && static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      break;
    }
    // vswprintf gives no size hint; grow until it fits, within reason.
    if (buffer.size() >= (1u << 24)) {
      buffer.clear();
      break;
    }
    buffer.resize(buffer.size() * 4);
  }
  // Replaced last, so arguments may point into this string's own text.
  text_ = std::move(buffer);
  return *this;
}

int String::CompareNoCase(const wchar_t* other) const { return CompareUpper(text_, TextView(other, 0)); }

String& String::MakeUpper() {
  text_ = Upper(text_);
  return *this;
}

String String::Left(int count) const {
  if (count <= 0) return String();
  return String(std::wstring_view(text_).substr(0, static_cast<size_t>(count)));
}

String String::Mid(int start, int count) const {
  // A negative start counts as 0 without shortening count: Mid(-2, 3) of "abcdef" is "abc". A
  // count of -1 takes the rest.
  if (start < 0) start = 0;
  if (static_cast<size_t>(start) >= text_.size() || count == 0 || count < -1) return String();
  const size_t n = count == -1 ? std::wstring_view::npos : static_cast<size_t>(count);
  return String(std::wstring_view(text_).substr(static_cast<size_t>(start), n));
}

BSTR String::MakeBSTR() const { return SysAllocStringLen(text_.data(), static_cast<UINT>(text_.size())); }

HRESULT String::Write(IStream* stream) const { return KbWriteText(stream, text_, false); }

HRESULT String::Read(IStream* stream) {
  std::wstring text;
  const HRESULT hr = KbReadText(stream, &text, nullptr, false);
  if (SUCCEEDED(hr)) text_ = std::move(text);
  return hr;
}

String operator+(const String& a, const String& b) {
  String r(a);
  r += b;
  return r;
}

// ---- BString

BString::BString(const wchar_t* text, int length) {
  // Null text leaves a null BSTR, whereas empty text allocates an empty one.
  if (!text) return;
  const std::wstring_view view = TextView(text, length);
  bstr_ = SysAllocStringLen(view.data(), static_cast<UINT>(view.size()));
}

BString::BString(const String& text) : bstr_(text.MakeBSTR()) {}

BString::BString(UINT resourceId, HMODULE module) : BString(String(resourceId, module)) {}

BString::BString(const BString& other) : bstr_(other.Copy()) {}

BString::BString(BString&& other) noexcept : bstr_(other.Detach()) {}

BString::~BString() { SysFreeString(bstr_); }

BString& BString::operator=(const BString& other) {
  // std::addressof is needed because the class's own operator& frees the string it holds.
  if (this != std::addressof(other)) Attach(other.Copy());
  return *this;
}

BString& BString::operator=(BString&& other) noexcept {
  if (this != std::addressof(other)) Attach(other.Detach());
  return *this;
}

BString& BString::operator=(const wchar_t* text) {
  if (text == bstr_) return *this;
  Attach(text ? SysAllocString(text) : nullptr);
  return *this;
}

BString& BString::Append(const wchar_t* text, int length) {
  const std::wstring_view add = TextView(text, length);
  // The joined text is built before Attach frees the old string, so text may point into it.
  std::wstring joined(View());
  joined += add;
  Attach(SysAllocStringLen(joined.data(), static_cast<UINT>(joined.size())));
  return *this;
}

int BString::CompareNoCase(const wchar_t* other) const { return CompareUpper(View(), TextView(other, 0)); }

// Meant for output parameters: the held string is freed first, since a callee overwriting the
// pointer would leak it.
BSTR* BString::operator&() {
  Attach(nullptr);
  return &bstr_;
}

// Copying by stored length keeps null characters inside the text.
BSTR BString::Copy() const { return bstr_ ? SysAllocStringLen(bstr_, SysStringLen(bstr_)) : nullptr; }

BSTR BString::Detach() {
  BSTR b = bstr_;
  bstr_ = nullptr;
  return b;
}

// Takes ownership of text. Attaching the string already held must do nothing, or it would be freed
// and then kept.
void BString::Attach(BSTR text) {
  if (text == bstr_) return;
  SysFreeString(bstr_);
  bstr_ = text;
}

// ---- StringArray

void StringArray::Insert(const String& text, int index) {
  // An index that is negative or past the last item appends instead of failing.
  if (index < 0 || static_cast<size_t>(index) >= items_.size())
    items_.push_back(text);
  else
    items_.insert(items_.begin() + index, text);
}

String ValueToUSString(double value) {
  wchar_t text[64];
  // Fifteen significant digits hide binary rounding: 0.1 + 0.2 gives 0.3.
  std::swprintf(text, 64, L"%.15g", value);
  return String(text);
}
