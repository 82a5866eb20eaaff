// Operator rules of the language's variants.
#include "platform/script/operators.h"

#include <cmath>
#include <cwctype>
#include <limits>

#include "platform/script/budget.h"
#include "platform/script/errors.h"

namespace kxscript {

namespace {

// Numeric ranks for the result type of arithmetic: the wider operand wins, and an overflowing
// integer result moves up a rank.
enum Rank { kByte = 1, kInteger = 2, kLong = 3, kSingle = 4, kDouble = 5, kDate = 6 };

Rank RankOf(const Value& v) {
  switch (v.vt) {
    case VT_UI1: return kByte;
    case VT_EMPTY:
    case VT_BOOL:
    case VT_I2: return kInteger;
    case VT_I4: return kLong;
    case VT_R4: return kSingle;
    case VT_DATE: return kDate;
    default: return kDouble;  // Double, and texts converted to numbers
  }
}

// Picks the narrowest type, from rank upwards, that holds r: Bytes 200 + 100 give Integer 300,
// Integers 32767 + 1 give Long 32768, and a result outside 32 bits becomes Double. With rank Long
// even a small result stays Long.
Value FromWide(int64_t r, Rank rank) {
  if (rank == kByte && r >= 0 && r <= 255) return Value::Byte(static_cast<uint8_t>(r));
  if (rank <= kInteger && r >= INT16_MIN && r <= INT16_MAX) return Value::Integer(static_cast<int16_t>(r));
  if (r >= INT32_MIN && r <= INT32_MAX) return Value::Long(static_cast<int32_t>(r));
  return Value::Double(static_cast<double>(r));
}

// NaN is reported as an invalid call and infinity as overflow, so no non-finite Double is returned
// from here.
Value CheckedDouble(double d) {
  if (!std::isfinite(d)) Throw(std::isnan(d) ? kErrInvalidCall : kErrOverflow);
  return Value::Double(d);
}

int64_t IntegerOf(const Value& v) {
  switch (v.vt) {
    case VT_UI1: return v.ui1;
    case VT_I2: return v.i2;
    case VT_I4: return v.i4;
    case VT_BOOL: return v.b ? -1 : 0;
    default: return 0;
  }
}

// Swaps an object for what Plain makes of it. The operators then call themselves with the results,
// so the recursion ends only once Plain yields something that is not an object.
Value Deref(const Value& v) { return v.vt == VT_DISPATCH ? Plain(v) : v; }

}  // namespace

Value Arithmetic(Op op, const Value& a0, const Value& b0) {
  if (a0.IsObject() || b0.IsObject()) return Arithmetic(op, Deref(a0), Deref(b0));
  const Value& a = a0;
  const Value& b = b0;
  // Checked before Null, so an array together with Null is a type mismatch and not Null.
  if (a.IsArray() || b.IsArray()) Throw(kErrTypeMismatch);
  if (a.IsNull() || b.IsNull()) return Value::Null();
  // + joins only text with text or text with Empty. A text with a number falls through to the sum
  // below, where the text is converted: "2" + 3 gives Double 5.
  if (op == Op::Add && (a.IsString() || b.IsString())) {
    if (a.IsString() && (b.IsString() || b.IsEmpty())) {
      CheckTextLength(a.s.size() + b.s.size());
      return Value::String(a.s.str() + b.s.str());
    }
    if (b.IsString() && a.IsEmpty()) return b;
  }
  switch (op) {
    case Op::Div: {
      const double y = ToDouble(b);
      const double x = ToDouble(a);
      // 0 / 0 is reported as overflow, while 1 / 0 is a division by zero.
      if (y == 0) Throw(x == 0 ? kErrOverflow : kErrDivisionByZero);
      return CheckedDouble(x / y);
    }
    case Op::Pow: {
      const double x = ToDouble(a), y = ToDouble(b);
      // A negative base has no real power for a fractional exponent: (-8) ^ 0.5 fails, while (-8)
      // ^ 3 gives -512.
      if (x < 0 && y != std::floor(y)) Throw(kErrInvalidCall);
      if (x == 0 && y < 0) Throw(kErrInvalidCall);
      return CheckedDouble(std::pow(x, y));
    }
    case Op::IntDiv:
    case Op::Mod: {
      const Rank ra = a.IsString() ? kLong : RankOf(a), rb = b.IsString() ? kLong : RankOf(b);
      const Rank rank = std::max(ra, rb) <= kInteger ? std::max(ra, rb) : kLong;
      const int64_t x = ToLong(a), y = ToLong(b);
      if (y == 0) Throw(kErrDivisionByZero);
      const int64_t r = op == Op::IntDiv ? x / y : x % y;
      return FromWide(r, rank);
    }
    default: break;
  }
  // + - * over the wider of the two operand types.
  Rank ra = a.IsString() ? kDouble : RankOf(a), rb = b.IsString() ? kDouble : RankOf(b);
  Rank rank = std::max(ra, rb);
  // A float has 24 significant bits and cannot hold every Long exactly, so Single with Long is
  // computed as Double.
  if (rank == kSingle && (ra == kLong || rb == kLong)) rank = kDouble;
  if (rank <= kLong) {
    // The largest case, the product of two Longs, is at most 2^62 and fits in 64 bits.
    const int64_t x = IntegerOf(a), y = IntegerOf(b);
    const int64_t r = op == Op::Add ? x + y : op == Op::Sub ? x - y : x * y;
    return FromWide(r, rank);
  }
  const double x = ToDouble(a), y = ToDouble(b);
  const double r = op == Op::Add ? x + y : op == Op::Sub ? x - y : x * y;
  if (rank == kSingle) {
    // A result too large for Single is kept as Double: 3e38 + 3e38 gives Double 6e38.
    if (std::isfinite(r) && std::fabs(r) <= std::numeric_limits<float>::max()) return Value::Single(static_cast<float>(r));
    return CheckedDouble(r);
  }
  // A Date plus or minus a number stays a Date; the difference of two Dates, and a product, fall
  // through to Double.
  if (rank == kDate && !(a.vt == VT_DATE && b.vt == VT_DATE && op == Op::Sub) && op != Op::Mul) {
    if (!std::isfinite(r)) Throw(kErrOverflow);
    return Value::Date(r);
  }
  return CheckedDouble(r);
}

Value Negate(const Value& a0) {
  const Value a = Deref(a0);
  switch (a.vt) {
    case VT_NULL: return a;
    case VT_EMPTY: return Value::Integer(0);
    case VT_BOOL:
    case VT_UI1:
    case VT_I2: return FromWide(-IntegerOf(a), kInteger);
    // Widened before the sign changes, since the negative of -2147483648 does not fit in 32 bits;
    // FromWide returns it as Double.
    case VT_I4: return FromWide(-int64_t{a.i4}, kLong);
    case VT_R4: return Value::Single(-a.r4);
    case VT_DATE: return Value::Date(-a.r8);
    case VT_R8: return Value::Double(-a.r8);
    case VT_BSTR: return Value::Double(-ToDouble(a));
    default: Throw(kErrTypeMismatch);
  }
}

// Null joins as if it were an empty text; only Null with Null gives Null.
Value Concatenate(const Value& a0, const Value& b0) {
  if (a0.IsObject() || b0.IsObject()) return Concatenate(Deref(a0), Deref(b0));
  const Value& a = a0;
  const Value& b = b0;
  if (a.IsNull() && b.IsNull()) return a;
  // Joining onto nothing keeps the text itself: no copy, no work.
  if (b.IsString() && (a.IsNull() || a.IsEmpty())) return b;
  if (a.IsString() && (b.IsNull() || b.IsEmpty())) return a;
  const size_t left = a.IsString() ? a.s.size() : 0;
  if (b.IsString()) CheckTextLength(left + b.s.size());
  std::wstring x;
  if (b.IsString()) x.reserve(left + b.s.size());
  if (a.IsString()) x = a.s.str();
  else if (!a.IsNull()) x = ToString(a);
  if (b.IsString()) {
    x += b.s;
  } else if (!b.IsNull()) {
    x += ToString(b);
  }
  return Value::String(std::move(x));
}

int CompareText(std::wstring_view a, std::wstring_view b, bool foldCase) {
  const size_t n = std::min(a.size(), b.size());
  // The whole shared length is charged before the loop, even when the first characters already
  // differ.
  if (foldCase) ChargeScan(n); else ChargeText(n);
  for (size_t i = 0; i < n; ++i) {
    wchar_t x = a[i], y = b[i];
    if (foldCase) {
      x = static_cast<wchar_t>(std::towlower(x));
      y = static_cast<wchar_t>(std::towlower(y));
    }
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

Value Compare(Op op, const Value& a0, const Value& b0, bool aLiteral, bool bLiteral) {
  // Must come before objects are swapped for their plain values, because Is compares the objects
  // themselves.
  if (op == Op::Is) return Value::Bool(SameObject(a0, b0));
  if (a0.IsObject() || b0.IsObject()) return Compare(op, Deref(a0), Deref(b0), aLiteral, bLiteral);
  const Value& a = a0;
  const Value& b = b0;
  if (a.IsArray() || b.IsArray()) Throw(kErrTypeMismatch);
  if (a.IsNull() || b.IsNull()) return Value::Null();
  int c = 0;
  const bool aText = a.IsString(), bText = b.IsString();
  if (aText && bText) {
    c = CompareText(a.s.str(), b.s.str(), false);
  } else if (aText || bText) {
    const Value& text = aText ? a : b;
    const Value& other = aText ? b : a;
    const bool otherLiteral = aText ? bLiteral : aLiteral;
    const bool textLiteral = aText ? aLiteral : bLiteral;
    if (other.IsEmpty()) {
      c = CompareText(a.s.str(), b.s.str(), false);  // Empty holds no text: ""
    } else if (otherLiteral) {
      // A number written in the script meets the text as a number.
      const double x = ToDouble(text), y = ToDouble(other);
      c = x == y ? 0 : x < y ? -1 : 1;
      // c was worked out as text against number, so it is turned round when the text is on the
      // right: 10 < "9" compares 9 with 10, gets -1, flips it to 1 and yields False.
      if (!aText) c = -c;
    } else if (textLiteral) {
      // A text literal turns the number into text instead: if n holds 10, n < "9" compares "10"
      // with "9" and is True.
      const std::wstring y = ToString(other);
      c = aText ? CompareText(a.s.str(), y, false) : CompareText(y, b.s.str(), false);
    } else {
      c = aText ? 1 : -1;  // a number is less than a text
    }
  } else {
    const double x = ToDouble(a), y = ToDouble(b);
    if (a.vt == VT_I4 && b.vt == VT_I4)
      c = a.i4 == b.i4 ? 0 : a.i4 < b.i4 ? -1 : 1;
    else
      c = x == y ? 0 : x < y ? -1 : 1;
  }
  switch (op) {
    case Op::Eq: return Value::Bool(c == 0);
    case Op::Ne: return Value::Bool(c != 0);
    case Op::Lt: return Value::Bool(c < 0);
    case Op::Gt: return Value::Bool(c > 0);
    case Op::Le: return Value::Bool(c <= 0);
    default: return Value::Bool(c >= 0);
  }
}

bool SameObject(const Value& a, const Value& b) {
  if (!a.IsObject() || !b.IsObject()) Throw(kErrObjectRequired);
  // Nothing is an object value with a null pointer, so it is the same only as another Nothing.
  if (!a.obj || !b.obj) return a.obj.Get() == b.obj.Get();
  return ::SameObject(a.obj.Get(), b.obj.Get());
}

namespace {

// Operands of the logical operators as bit patterns, with the width of the result.
struct Bits {
  int64_t value;
  Rank rank;
};

Bits BitsOf(const Value& v) {
  switch (v.vt) {
    case VT_EMPTY: return {0, kInteger};
    case VT_BOOL: return {v.b ? -1 : 0, kInteger};
    case VT_UI1: return {v.ui1, kByte};
    case VT_I2: return {v.i2, kInteger};
    default: return {ToLong(v), kLong};
  }
}

// Keeps just the low bits that fit the rank: Not of Byte 5 gives 250, Not of Integer 5 gives -6.
Value FromBits(int64_t r, Rank rank) {
  if (rank == kByte) return Value::Byte(static_cast<uint8_t>(r));
  if (rank == kInteger) return Value::Integer(static_cast<int16_t>(r));
  return Value::Long(static_cast<int32_t>(r));
}

int64_t Apply(Op op, int64_t x, int64_t y) {
  switch (op) {
    case Op::And: return x & y;
    case Op::Or: return x | y;
    case Op::Xor: return x ^ y;
    case Op::Eqv: return ~(x ^ y);
    default: return ~x | y;  // Imp
  }
}

}  // namespace

Value Logical(Op op, const Value& a0, const Value& b0) {
  if (a0.IsObject() || b0.IsObject()) return Logical(op, Deref(a0), Deref(b0));
  const Value& a = a0;
  const Value& b = b0;
  if (a.IsArray() || b.IsArray()) Throw(kErrTypeMismatch);
  if (a.IsNull() || b.IsNull()) {
    // Null is "unknown": the result is known only where the other side decides it.
    const Value& known = a.IsNull() ? b : a;
    if (known.IsNull()) return Value::Null();
    const bool falsy = !ToBool(known);
    // 0 And Null is 0, True Or Null is True, and both False Imp Null and Null Imp True are True.
    // With Or only a Boolean True decides; a number beside Null gives Null. Xor and Eqv always
    // need both sides.
    switch (op) {
      case Op::And:
        if (falsy) return known.vt == VT_BOOL ? Value::Bool(false) : FromBits(0, BitsOf(known).rank);
        return Value::Null();
      case Op::Or:
        if (known.vt == VT_BOOL && known.b) return known;
        return Value::Null();
      case Op::Imp:
        if (a.IsNull()) return known.vt == VT_BOOL && known.b ? known : Value::Null();
        if (falsy) return known.vt == VT_BOOL ? Value::Bool(true) : FromBits(-1, BitsOf(known).rank);
        return Value::Null();
      default: return Value::Null();
    }
  }
  // True has to be -1 here: with 1, True Eqv False would be ~1, that is -2, which is not zero and
  // would count as True.
  if (a.vt == VT_BOOL && b.vt == VT_BOOL) return Value::Bool(Apply(op, a.b ? -1 : 0, b.b ? -1 : 0) != 0);
  const Bits x = BitsOf(a), y = BitsOf(b);
  Rank rank = std::max(x.rank, y.rank);
  if (x.rank != y.rank && rank == kInteger) rank = kInteger;
  if (rank == kByte && (x.rank != kByte || y.rank != kByte)) rank = kInteger;
  return FromBits(Apply(op, x.value, y.value), rank);
}

Value LogicalNot(const Value& a0) {
  const Value a = Deref(a0);
  if (a.IsNull()) return a;
  if (a.vt == VT_BOOL) return Value::Bool(!a.b);
  if (a.IsArray()) Throw(kErrTypeMismatch);
  // Numbers are inverted bit by bit, so Not 1 is -2, which is still not zero.
  const Bits x = BitsOf(a);
  return FromBits(~x.value, x.rank);
}

}  // namespace kxscript
