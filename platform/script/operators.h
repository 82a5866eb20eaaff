// The language's operators over values: arithmetic with its integer promotion, concatenation,
// comparison (with the literal rule for numbers against texts) and the bitwise logical operators.
#pragma once

#include "platform/script/value.h"

namespace kxscript {

enum class Op : uint8_t {
  Pow, Neg, Mul, Div, IntDiv, Mod, Add, Sub, Concat,
  Eq, Ne, Lt, Gt, Le, Ge, Is,
  Not, And, Or, Xor, Eqv, Imp,
};

Value Arithmetic(Op op, const Value& a, const Value& b);
Value Negate(const Value& a);
Value Concatenate(const Value& a, const Value& b);
// aLiteral / bLiteral: the operand is written as a literal in the script, which decides how a
// number meets a text. Null on either side gives Null.
Value Compare(Op op, const Value& a, const Value& b, bool aLiteral, bool bLiteral);
Value Logical(Op op, const Value& a, const Value& b);
Value LogicalNot(const Value& a);
bool SameObject(const Value& a, const Value& b);  // Is

// -1, 0 or 1; text compare folds letter case.
int CompareText(std::wstring_view a, std::wstring_view b, bool foldCase);

}  // namespace kxscript
