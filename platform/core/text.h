// Text holders of the core library: String (a wide text), BString (a BSTR) and StringArray (a
// list of texts), all with value semantics. String persists as UTF-16LE with an explicit length.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/module.h"

struct IStream;

// Texts go through printf-style argument lists as plain pointers (overloads below); everything
// else as it is.
template <class T>
const T& PassFormatArgument(const T& value) {
  return value;
}

class String {
 public:
  String() = default;
  // length 0 (or less): the text up to its terminator. A null text is the empty text.
  String(const wchar_t* text, int length = 0);
  String(std::wstring_view text) : text_(text) {}
  // The resource text of id in module (empty when the module has none).
  String(UINT resourceId, HMODULE module);

  String& operator=(const wchar_t* text);
  String& operator+=(const String& other) { text_ += other.text_; return *this; }
  String& operator+=(const wchar_t* text);
  String& Append(const wchar_t* text, int length = 0);

  // printf style with the wide conventions of the original platform: "%s" takes a wide text
  // (a String or BString may be passed as it is), "%d"/"%ld" a 32-bit integer. Replaces the held
  // text; returns it.
  template <class... Args>
  String& Format(const wchar_t* format, const Args&... args) {
    return FormatValues(format, PassFormatArgument(args)...);
  }
  String& FormatValues(const wchar_t* format, ...);

  // 0 when equal ignoring case, else <0 or >0 like wcscmp of the upper-cased texts.
  int CompareNoCase(const wchar_t* other) const;
  String& MakeUpper();
  bool IsEmpty() const { return text_.empty(); }
  int GetLength() const { return static_cast<int>(text_.size()); }
  String Left(int count) const;
  // count -1: to the end. Out-of-range starts and counts are clipped.
  String Mid(int start, int count = -1) const;
  // A new BSTR of the text; the receiver owns it.
  BSTR MakeBSTR() const;

  const wchar_t* c_str() const { return text_.c_str(); }
  operator const wchar_t*() const { return text_.c_str(); }
  const std::wstring& str() const { return text_; }
  friend bool operator==(const String& a, const String& b) { return a.text_ == b.text_; }
  // Compares the texts (never the pointers) when one side is a plain wide text.
  friend bool operator==(const String& a, const wchar_t* b) { return a.text_ == (b ? b : L""); }

  // Stream form: int32 count of UTF-16 code units, then the units little-endian. A failed Read
  // leaves the held text unchanged.
  HRESULT Write(IStream* stream) const;
  HRESULT Read(IStream* stream);

 private:
  std::wstring text_;
};

String operator+(const String& a, const String& b);

inline const wchar_t* PassFormatArgument(const String& text) { return text.c_str(); }

// Owns one BSTR (may be null: null and empty are different values).
class BString {
 public:
  BString() = default;
  BString(const wchar_t* text, int length = 0);
  BString(const String& text);
  BString(UINT resourceId, HMODULE module);
  BString(const BString& other);
  BString(BString&& other) noexcept;
  ~BString();

  BString& operator=(const BString& other);
  BString& operator=(BString&& other) noexcept;
  BString& operator=(const wchar_t* text);
  BString& operator+=(const wchar_t* text) { return Append(text); }
  BString& Append(const wchar_t* text, int length = 0);

  int CompareNoCase(const wchar_t* other) const;
  bool IsEmpty() const { return GetLength() == 0; }
  int GetLength() const { return static_cast<int>(SysStringLen(bstr_)); }

  operator BSTR() const { return bstr_; }
  BSTR Get() const { return bstr_; }
  std::wstring_view View() const { return BstrView(bstr_); }
  // For an out argument: frees the held text first.
  BSTR* operator&();
  // A new copy the caller owns (null stays null).
  BSTR Copy() const;
  BSTR Detach();
  void Attach(BSTR text);

 private:
  BSTR bstr_ = nullptr;
};

inline const wchar_t* PassFormatArgument(const BString& text) { return text.Get() ? text.Get() : L""; }

// A number in the US form: '.' before the decimals, no thousands separators, no trailing zeros
// (12 is "12", 2.5 is "2.5"), at most 15 significant digits.
String ValueToUSString(double value);

class StringArray {
 public:
  // index -1 (or at/after the end) appends; otherwise the text goes before the entry at index.
  void Insert(const String& text, int index = -1);
  int GetSize() const { return static_cast<int>(items_.size()); }
  String& operator[](int index) { return items_.at(static_cast<size_t>(index)); }
  const String& operator[](int index) const { return items_.at(static_cast<size_t>(index)); }

 private:
  std::vector<String> items_;
};
