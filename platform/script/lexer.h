// Splits script text into tokens with their 1-based line and column. Comments and " _" line
// continuations disappear here; statement ends (line breaks and ':') remain as tokens.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/script/value.h"

namespace kxscript {

enum class Tok : uint8_t {
  End, Error, Newline, Colon, Ident, Number, String,
  LParen, RParen, Comma, Dot,
  Plus, Minus, Star, Slash, Backslash, Caret, Amp,
  Eq, Ne, Lt, Gt, Le, Ge,
};

// Reserved words, recognised in any letter case.
enum class Kw : uint8_t {
  None, And, ByRef, ByVal, Call, Case, Class, Const, Dim, Do, Each, Else, ElseIf, Empty, End, Eqv,
  Error, Exit, False, For, Function, Get, GoTo, If, Imp, In, Is, Let, Loop, Mod, New, Next, Not,
  Nothing, Null, On, Or, Preserve, Private, Property, Public, ReDim, Resume, Select, Set, Step, Sub,
  Then, To, True, Until, Wend, While, With, Xor,
};

struct Token {
  Tok kind = Tok::End;
  Kw keyword = Kw::None;  // for Ident: the reserved word it spells, if any
  int32_t line = 1;
  int32_t column = 1;
  std::wstring text;  // identifier spelling or string contents
  Value number;       // Integer, Long or Double literal
};

// A character or literal that cannot form a token ends the list with an Error token (its number
// in `number`), so that the parser reports the first error in source order.
std::vector<Token> Tokenize(std::wstring_view source);

}  // namespace kxscript
