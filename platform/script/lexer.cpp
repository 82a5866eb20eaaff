// Tokenizer for the language's lexical rules.
#include "platform/script/lexer.h"

#include <cmath>
#include <cwctype>
#include <unordered_map>

#include "platform/script/errors.h"

namespace kxscript {

namespace {

// The keys are in lower case, so a word must be folded before it is looked up, as Identifier does.
// "rem" is not a key: Scan tests for it, because it starts a comment and yields no token.
const std::unordered_map<std::wstring, Kw>& Keywords() {
  static const std::unordered_map<std::wstring, Kw> table = {
      {L"and", Kw::And}, {L"byref", Kw::ByRef}, {L"byval", Kw::ByVal}, {L"call", Kw::Call},
      {L"case", Kw::Case}, {L"class", Kw::Class}, {L"const", Kw::Const}, {L"dim", Kw::Dim},
      {L"do", Kw::Do}, {L"each", Kw::Each}, {L"else", Kw::Else}, {L"elseif", Kw::ElseIf},
      {L"empty", Kw::Empty}, {L"end", Kw::End}, {L"eqv", Kw::Eqv}, {L"error", Kw::Error},
      {L"exit", Kw::Exit}, {L"false", Kw::False}, {L"for", Kw::For}, {L"function", Kw::Function},
      {L"get", Kw::Get}, {L"goto", Kw::GoTo}, {L"if", Kw::If}, {L"imp", Kw::Imp}, {L"in", Kw::In},
      {L"is", Kw::Is}, {L"let", Kw::Let}, {L"loop", Kw::Loop}, {L"mod", Kw::Mod}, {L"new", Kw::New},
      {L"next", Kw::Next}, {L"not", Kw::Not}, {L"nothing", Kw::Nothing}, {L"null", Kw::Null},
      {L"on", Kw::On}, {L"or", Kw::Or}, {L"preserve", Kw::Preserve}, {L"private", Kw::Private},
      {L"property", Kw::Property}, {L"public", Kw::Public}, {L"redim", Kw::ReDim},
      {L"resume", Kw::Resume}, {L"select", Kw::Select}, {L"set", Kw::Set}, {L"step", Kw::Step},
      {L"sub", Kw::Sub}, {L"then", Kw::Then}, {L"to", Kw::To}, {L"true", Kw::True},
      {L"until", Kw::Until}, {L"wend", Kw::Wend}, {L"while", Kw::While}, {L"with", Kw::With},
      {L"xor", Kw::Xor},
  };
  return table;
}

// ASCII letters are matched by range and only characters above 127 go to iswalpha. '_' is not a
// letter, so it cannot start an identifier, though Identifier takes it after the first character.
bool IsLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c > 127 && std::iswalpha(c)); }
// Only ASCII digits count, which lets DecimalNumber narrow each character to char without loss.
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\f' || c == L'\v' || c == 0xA0 || c == 0x3000; }
bool IsBreak(wchar_t c) { return c == L'\r' || c == L'\n' || c == 0x2028 || c == 0x2029; }

// Walks the source once with a single cursor, so an instance serves one Run. Scan skips blanks,
// notes the position and picks a reader by the first character; the reader starts on that
// character and leaves pos_ just past its token. The source is held as a view and must outlive the
// lexer, while tokens copy their text.
class Lexer {
 public:
  explicit Lexer(std::wstring_view s) : s_(s) {}

  // The list ends with exactly one End or Error token, and the parser relies on that last token to
  // stop. Tokens read before a failure are kept, so the parser can still report an earlier error
  // of its own.
  std::vector<Token> Run() {
    std::vector<Token> out;
    try {
      Scan(out);
    } catch (const CompileError& e) {
      Token t;
      t.kind = Tok::Error;
      t.line = e.line;
      t.column = e.column;
      t.number = Value::Long(e.number);
      out.push_back(std::move(t));
    }
    return out;
  }

 private:
  void Scan(std::vector<Token>& out) {
    while (true) {
      SkipBlanksAndComments();
      Token t;
      // Taken after the blanks and before the token is read, so it marks the token's first
      // character. A Newline thus belongs to the line it ends, although Break has already moved
      // line_ on.
      t.line = line_;
      t.column = Column();
      if (pos_ >= s_.size()) {
        t.kind = Tok::End;
        out.push_back(std::move(t));
        return;
      }
      const wchar_t c = s_[pos_];
      if (IsBreak(c)) {
        Break();
        t.kind = Tok::Newline;
      } else if (IsLetter(c)) {
        Identifier(t);
        // Tested on the whole word, so "remark" stays an identifier. The line break after the
        // comment is left in place and still yields the Newline that ends the statement.
        if (t.keyword == Kw::None && EqualsNoCase(t.text, L"rem")) {
          SkipToLineEnd();
          continue;
        }
      } else if (c == L'[') {
        Bracketed(t);
      } else if (IsDigit(c) || (c == L'.' && pos_ + 1 < s_.size() && IsDigit(s_[pos_ + 1]) && !AfterOperand(out))) {
        DecimalNumber(t);
      } else if (c == L'&' && pos_ + 1 < s_.size() && (s_[pos_ + 1] == L'h' || s_[pos_ + 1] == L'H' ||
                                                      s_[pos_ + 1] == L'o' || s_[pos_ + 1] == L'O')) {
        // "&h" and "&o" start a number even right after an operand, so a & hb is a concatenation,
        // but a &hb is a followed by the number 11.
        BasedNumber(t);
      } else if (c == L'"') {
        StringLiteral(t);
      } else {
        Punctuation(t);
      }
      out.push_back(std::move(t));
    }
  }

  // The position reported is the cursor's, not the token's start, so pos_ must already stand where
  // the error should point.
  [[noreturn]] void Fail(int32_t number) { throw CompileError{number, ErrorText(number), line_, Column()}; }

  int32_t Column() const { return static_cast<int32_t>(pos_ - lineStart_) + 1; }

  // Only a is folded; b must already be in lower case.
  static bool EqualsNoCase(const std::wstring& a, const wchar_t* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
      if (static_cast<wchar_t>(std::towlower(a[i])) != b[i]) return false;
    return i == a.size() && !b[i];
  }

  // A '.' right after an operand is member access, not the start of a number.
  static bool AfterOperand(const std::vector<Token>& out) {
    if (out.empty()) return false;
    const Token& t = out.back();
    return (t.kind == Tok::Ident && t.keyword == Kw::None) || t.kind == Tok::RParen;
  }

  // Expects the cursor on a break character. A carriage return with its line feed counts as one
  // break. line_ and lineStart_ must change together, or Column would measure from the wrong line.
  void Break() {
    if (s_[pos_] == L'\r' && pos_ + 1 < s_.size() && s_[pos_ + 1] == L'\n') ++pos_;
    ++pos_;
    ++line_;
    lineStart_ = pos_;
  }

  void SkipToLineEnd() {
    while (pos_ < s_.size() && !IsBreak(s_[pos_])) ++pos_;
  }

  void SkipBlanksAndComments() {
    while (pos_ < s_.size()) {
      const wchar_t c = s_[pos_];
      if (IsBlank(c) || c == 0) {
        ++pos_;
      } else if (c == L'\'') {
        SkipToLineEnd();
      } else if (c == L'_') {
        // Continuation: '_' then blanks and a line break joins the next line.
        size_t k = pos_ + 1;
        while (k < s_.size() && IsBlank(s_[k])) ++k;
        // The break is consumed without a Newline token, so the statement runs on while line_
        // still counts up. Anything but blanks after the '_', even a comment or the end of the
        // text, is an error.
        if (k < s_.size() && IsBreak(s_[k])) {
          pos_ = k;
          Break();
        } else {
          Fail(kErrInvalidCharacter);
        }
      } else {
        return;
      }
    }
  }

  void Identifier(Token& t) {
    const size_t start = pos_;
    while (pos_ < s_.size() && (IsLetter(s_[pos_]) || IsDigit(s_[pos_]) || s_[pos_] == L'_')) ++pos_;
    t.kind = Tok::Ident;
    t.text.assign(s_.substr(start, pos_ - start));
    if (t.text.size() > 255) Fail(kErrSyntax);
    std::wstring lower;
    lower.reserve(t.text.size());
    for (wchar_t c : t.text) lower += static_cast<wchar_t>(std::towlower(c));
    auto it = Keywords().find(lower);
    if (it != Keywords().end()) t.keyword = it->second;
  }

  // [any text]: an identifier that may hold blanks or reserved words.
  void Bracketed(Token& t) {
    const size_t start = ++pos_;
    while (pos_ < s_.size() && s_[pos_] != L']' && !IsBreak(s_[pos_])) ++pos_;
    if (pos_ >= s_.size() || s_[pos_] != L']') Fail(kErrExpectedIdentifier);
    t.kind = Tok::Ident;
    t.text.assign(s_.substr(start, pos_ - start));
    ++pos_;
    if (t.text.empty() || t.text.size() > 255) Fail(kErrExpectedIdentifier);
  }

  void DecimalNumber(Token& t) {
    const size_t start = pos_;
    bool real = false;
    while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
    if (pos_ < s_.size() && s_[pos_] == L'.') {
      real = true;
      ++pos_;
      while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == L'e' || s_[pos_] == L'E' || s_[pos_] == L'd' || s_[pos_] == L'D')) {
      size_t k = pos_ + 1;
      if (k < s_.size() && (s_[k] == L'+' || s_[k] == L'-')) ++k;
      // An exponent letter counts only when a digit follows, with or without a sign. In "1e+" the
      // number is 1 and the 'e' starts the next token.
      if (k < s_.size() && IsDigit(s_[k])) {
        real = true;
        pos_ = k;
        while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
      }
    }
    std::string text;
    // strtod does not know 'd' as an exponent mark, so "1d3" is passed to it as "1e3".
    for (size_t k = start; k < pos_; ++k) text += s_[k] == L'd' || s_[k] == L'D' ? 'e' : static_cast<char>(s_[k]);
    const double d = std::strtod(text.c_str(), nullptr);
    // A literal beyond the range of a double, such as 1e999, comes back from strtod as infinity.
    if (!std::isfinite(d)) Fail(kErrInvalidNumber);
    t.kind = Tok::Number;
    // The smallest type that holds the value wins, but a point or an exponent forces Double: 32767
    // is Integer, 32768 is Long, 2147483648 and 1.0 are Double.
    if (!real && d <= 32767)
      t.number = Value::Integer(static_cast<int16_t>(d));
    else if (!real && d <= 2147483647.0)
      t.number = Value::Long(static_cast<int32_t>(d));
    else
      t.number = Value::Double(d);
    // A type suffix ('&', '#', '!') is not part of the language here.
  }

  void BasedNumber(Token& t) {
    const int base = (s_[pos_ + 1] == L'h' || s_[pos_ + 1] == L'H') ? 16 : 8;
    pos_ += 2;
    uint64_t value = 0;
    int digits = 0;
    while (pos_ < s_.size()) {
      const wchar_t c = static_cast<wchar_t>(std::towupper(s_[pos_]));
      const int digit = c >= L'0' && c <= L'9' ? c - L'0' : (c >= L'A' && c <= L'F') ? c - L'A' + 10 : 99;
      if (digit >= base) break;
      value = value * base + digit;
      // Testing after every digit keeps value within 32 bits before the next multiplication, so
      // the 64-bit sum cannot wrap.
      if (value > 0xFFFFFFFFull) Fail(kErrInvalidNumber);
      ++digits;
      ++pos_;
    }
    if (digits == 0) Fail(kErrInvalidNumber);
    if (pos_ < s_.size() && s_[pos_] == L'&') ++pos_;
    t.kind = Tok::Number;
    // For hex the digit count matters too: &HFFFF has four digits and becomes Integer -1, while
    // &H0FFFF has five and becomes Long 65535. A Long keeps the bit pattern, so &HFFFFFFFF is -1.
    if (value <= 0xFFFF && (base == 16 ? digits <= 4 : value <= 0177777))
      t.number = Value::Integer(static_cast<int16_t>(value));
    else
      t.number = Value::Long(static_cast<int32_t>(static_cast<uint32_t>(value)));
  }

  void StringLiteral(Token& t) {
    ++pos_;
    t.kind = Tok::String;
    while (true) {
      if (pos_ >= s_.size() || IsBreak(s_[pos_])) Fail(kErrUnterminatedString);
      if (s_[pos_] == L'"') {
        // A doubled quote inside the literal stands for one quote character and does not end it.
        if (pos_ + 1 < s_.size() && s_[pos_ + 1] == L'"') {
          t.text += L'"';
          pos_ += 2;
          continue;
        }
        ++pos_;
        return;
      }
      t.text += s_[pos_++];
    }
  }

  void Punctuation(Token& t) {
    const wchar_t c = s_[pos_];
    const wchar_t next = pos_ + 1 < s_.size() ? s_[pos_ + 1] : 0;
    ++pos_;
    switch (c) {
      case L':': t.kind = Tok::Colon; return;
      case L'(': t.kind = Tok::LParen; return;
      case L')': t.kind = Tok::RParen; return;
      case L',': t.kind = Tok::Comma; return;
      case L'.': t.kind = Tok::Dot; return;
      case L'+': t.kind = Tok::Plus; return;
      case L'-': t.kind = Tok::Minus; return;
      case L'*': t.kind = Tok::Star; return;
      case L'/': t.kind = Tok::Slash; return;
      case L'\\': t.kind = Tok::Backslash; return;
      case L'^': t.kind = Tok::Caret; return;
      case L'&': t.kind = Tok::Amp; return;
      case L'=': t.kind = Tok::Eq; return;
      case L'<':
        if (next == L'>') { ++pos_; t.kind = Tok::Ne; return; }
        if (next == L'=') { ++pos_; t.kind = Tok::Le; return; }
        t.kind = Tok::Lt;
        return;
      case L'>':
        if (next == L'=') { ++pos_; t.kind = Tok::Ge; return; }
        t.kind = Tok::Gt;
        return;
      default:
        // Step back so that Fail reports the column of the offending character, not the one after
        // it.
        --pos_;
        Fail(kErrInvalidCharacter);
    }
  }

  std::wstring_view s_;
  size_t pos_ = 0;
  size_t lineStart_ = 0;
  int32_t line_ = 1;
};

}  // namespace

std::vector<Token> Tokenize(std::wstring_view source) { return Lexer(source).Run(); }

}  // namespace kxscript
