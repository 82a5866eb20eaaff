// Built-in functions: conversions, math, text, arrays and type tests, with the language's
// handling of Null and Empty.
#include "platform/script/builtins.h"

#include <cmath>
#include <cwctype>
#include <string_view>
#include <unordered_map>

#include "platform/script/budget.h"
#include "platform/script/errors.h"
#include "platform/script/operators.h"

namespace kxscript {

namespace {

using Args = std::vector<Value>;
using Impl = Value (*)(Args&);

// One row of the dispatch table. CallBuiltin checks the argument count against minArgs and
// maxArgs, both inclusive, before it calls impl, so an implementation may read its required
// arguments directly and must ask Has about the optional ones.
struct Builtin {
  const wchar_t* name;
  int minArgs;
  int maxArgs;
  Impl impl;
};

bool Has(Args& a, size_t i) { return a.size() > i; }

// Arguments that must not be Null.
const Value& NotNull(const Value& v) {
  if (v.IsNull()) Throw(kErrInvalidNull);
  // Returns the very reference it was given. In NotNull(Deref(x)) that is a temporary, so the
  // result must be used within the same full expression and not bound to a name.
  return v;
}

// Only objects go through Plain; every other value comes back as a copy of itself.
Value Deref(const Value& v) { return v.IsObject() ? Plain(v) : v; }

double Number(const Value& v) { return ToDouble(NotNull(Deref(v))); }

// NaN has to be tested first, because isfinite is false for it too: Exp(1000) reaches infinity and
// raises overflow, while the sine of an infinity is NaN and raises an invalid call.
Value CheckedDouble(double d) {
  if (std::isnan(d)) Throw(kErrInvalidCall);
  if (!std::isfinite(d)) Throw(kErrOverflow);
  return Value::Double(d);
}

// Reads a length argument: zero is allowed, Null and negative numbers raise different errors.
int32_t Count(const Value& v) {
  const int32_t n = ToLong(NotNull(v));
  if (n < 0) Throw(kErrInvalidCall);
  return n;
}

// Reads the optional compare mode at position i: absent or 0 compares exactly, 1 ignores case, and
// any other number is an error.
bool TextCompare(Args& a, size_t i) {
  if (!Has(a, i)) return false;
  const int32_t mode = ToLong(NotNull(a[i]));
  if (mode != 0 && mode != 1) Throw(kErrInvalidCall);
  return mode == 1;
}

// ---- conversions

Value CIntImpl(Args& a) { return Value::Integer(ToInteger(NotNull(Deref(a[0])))); }
// Each conversion takes an object's plain value first and tests for Null after, so an object whose
// plain value is Null fails just as Null itself does.
Value CLngImpl(Args& a) { return Value::Long(ToLong(NotNull(Deref(a[0])))); }
Value CByteImpl(Args& a) { return Value::Byte(ToByte(NotNull(Deref(a[0])))); }
Value CSngImpl(Args& a) { return Value::Single(ToSingle(NotNull(Deref(a[0])))); }
Value CDblImpl(Args& a) { return Value::Double(ToDouble(NotNull(Deref(a[0])))); }
Value CBoolImpl(Args& a) { return Value::Bool(ToBool(NotNull(Deref(a[0])))); }
Value CStrImpl(Args& a) { return Value::String(ToString(NotNull(Deref(a[0])))); }

// ---- math

// Int and Fix keep integer subtypes and work on the number otherwise.
Value Truncating(const Value& v0, double (*f)(double)) {
  const Value v = Deref(v0);
  switch (v.vt) {
    case VT_NULL: return v;
    case VT_EMPTY: return Value::Integer(0);
    // True counts as -1 here and in RoundImpl, whereas AbsImpl turns it into 1.
    case VT_BOOL: return Value::Integer(v.b ? -1 : 0);
    case VT_UI1:
    case VT_I2:
    case VT_I4: return v;
    case VT_R4: return Value::Single(static_cast<float>(f(v.r4)));
    case VT_DATE: return Value::Date(f(v.r8));
    default: return Value::Double(f(ToDouble(v)));
  }
}
// Floor and truncation differ only below zero: Int(-2.5) is -3 and Fix(-2.5) is -2.
Value IntImpl(Args& a) { return Truncating(a[0], [](double d) { return std::floor(d); }); }
Value FixImpl(Args& a) { return Truncating(a[0], [](double d) { return std::trunc(d); }); }

Value RoundImpl(Args& a) {
  const Value v = Deref(a[0]);
  if (v.IsNull()) return v;
  const int32_t places = Has(a, 1) ? ToLong(NotNull(a[1])) : 0;
  // Checked before the subtype switch, so a bad number of places fails even for an integer that
  // would come back unchanged. A Null number has already returned by now, without a look at the
  // places.
  if (places < 0 || places > 15) Throw(kErrInvalidCall);
  switch (v.vt) {
    case VT_EMPTY: return Value::Integer(0);
    case VT_BOOL: return Value::Integer(v.b ? -1 : 0);
    case VT_UI1:
    case VT_I2:
    case VT_I4: return v;
    default: break;
  }
  const double d = ToDouble(v);
  const double scale = std::pow(10.0, places);
  // Rounds at the wanted digit by scaling it up to the units: Round(1.25, 1) scales to 12.5, the
  // half goes to the even 12, and dividing by 10 gives 1.2.
  double r = RoundHalfEven(d * scale) / scale;
  // Scaling can overflow, as 1e300 with 15 places does. A number that large has no fractional
  // digits left to round, so it is returned as it was.
  if (!std::isfinite(d * scale)) r = d;
  if (v.vt == VT_R4) return Value::Single(static_cast<float>(r));
  return Value::Double(r);
}

Value AbsImpl(Args& a) {
  const Value v = Deref(a[0]);
  switch (v.vt) {
    case VT_NULL: return v;
    case VT_EMPTY: return Value::Integer(0);
    case VT_BOOL: return Value::Integer(v.b ? 1 : 0);
    case VT_UI1: return v;
    // The lowest 16-bit value has no positive counterpart in its own subtype, so -32768 widens to
    // a Long 32768.
    case VT_I2: return v.i2 == INT16_MIN ? Value::Long(32768) : Value::Integer(static_cast<int16_t>(std::abs(v.i2)));
    // The same widening one size up: std::abs of INT32_MIN would be undefined, so the result
    // becomes a Double.
    case VT_I4: return v.i4 == INT32_MIN ? Value::Double(2147483648.0) : Value::Long(std::abs(v.i4));
    case VT_R4: return Value::Single(std::fabs(v.r4));
    case VT_DATE: return Value::Date(std::fabs(v.r8));
    default: return Value::Double(std::fabs(ToDouble(v)));
  }
}

Value SgnImpl(Args& a) {
  const double d = Number(a[0]);
  return Value::Integer(static_cast<int16_t>(d > 0 ? 1 : d < 0 ? -1 : 0));
}

Value SqrImpl(Args& a) {
  const double d = Number(a[0]);
  if (d < 0) Throw(kErrInvalidCall);
  return Value::Double(std::sqrt(d));
}
Value ExpImpl(Args& a) { return CheckedDouble(std::exp(Number(a[0]))); }
Value LogImpl(Args& a) {
  const double d = Number(a[0]);
  // Zero is refused along with the negatives, since its logarithm would be minus infinity.
  if (d <= 0) Throw(kErrInvalidCall);
  return Value::Double(std::log(d));
}
Value SinImpl(Args& a) { return CheckedDouble(std::sin(Number(a[0]))); }
Value CosImpl(Args& a) { return CheckedDouble(std::cos(Number(a[0]))); }
Value TanImpl(Args& a) { return CheckedDouble(std::tan(Number(a[0]))); }
Value AtnImpl(Args& a) { return CheckedDouble(std::atan(Number(a[0]))); }

// ---- text

// The text of a value without copying a String; other subtypes are converted into scratch.
std::wstring_view TextOf(const Value& v, std::wstring& scratch) {
  // The view points into v or into scratch, so both must outlive it. That is why callers keep the
  // result of Deref in a local, and why two texts in use at once need two scratch strings.
  if (v.IsString()) return v.s.str();
  scratch = ToString(v);
  return scratch;
}

// Maps each character to exactly one character, so length and positions stay the same. The
// searches rely on this: an index found in folded text is used directly on the original.
std::wstring Fold(std::wstring_view s) {
  ChargeScan(s.size());
  std::wstring r(s);
  for (auto& c : r) c = static_cast<wchar_t>(std::towlower(c));
  return r;
}

// Finds a needle in texts in time linear in both (a prefix-function scan), so no needle makes a
// search cost text length times needle length. Forward: the first match at or after a position;
// backward: the last match that ends at or before a position. Every search is charged at least
// the characters it looked at and a match's own work, however short the needle and however
// close the matches lie.
class Searcher {
 public:
  // Keeps only a view of the needle, whose text must outlive the searcher. The needle must not be
  // empty, because Scan would read its first character; every caller returns early in that case.
  Searcher(std::wstring_view needle, bool backward = false) : needle_(needle), backward_(backward) {
    const size_t m = needle_.size();
    if (m <= kShortNeedle && !backward_) return;
    ChargeScan(2 * m);
    fail_.assign(m, 0);
    // fail_[i] becomes the length of the longest proper prefix of the needle that also ends at i.
    // A needle read as "abab" gives 0, 0, 1, 2.
    for (size_t i = 1, k = 0; i < m; ++i) {
      while (k > 0 && At(i) != At(k)) k = fail_[k - 1];
      if (At(i) == At(k)) ++k;
      fail_[i] = static_cast<int32_t>(k);
    }
  }

  // Forward: the index of the first match starting at or after from, or npos.
  size_t Find(std::wstring_view hay, size_t from) const {
    // A start equal to the text's length is allowed and finds nothing, which happens when the
    // previous match ended the text.
    if (from > hay.size()) return std::wstring_view::npos;
    if (fail_.empty()) {
      // A short needle: the library's search is at most kShortNeedle comparisons a character.
      const size_t at = hay.find(needle_, from);
      if (at == std::wstring_view::npos) {
        ChargeScan(hay.size() - from);
      } else {
        // Charges from the starting point to the end of the match. With from 10, a match at 20 and
        // a needle of 3, that is 13 steps, plus 4 for the match itself.
        ChargeScan(at - from + needle_.size());
        ChargeSteps(kStepsPerMatch);
      }
      return at;
    }
    return Scan([&](size_t i) { return hay[i]; }, hay.size(), from);
  }

  // Backward: the index of the last match that ends at or before end, or npos.
  size_t FindLast(std::wstring_view hay, size_t end) const {
    // Scans the text from end towards the front against the reversed needle, then turns the index
    // round. For "abc" in "abcabc" with end 6, the reversed scan matches at 0, so the result is 6
    // - 0 - 3 = 3. The caller must keep end within the text.
    const size_t at = Scan([&](size_t i) { return hay[end - 1 - i]; }, end, 0);
    return at == std::wstring_view::npos ? at : end - at - needle_.size();
  }

 private:
  static constexpr size_t kShortNeedle = 8;
  // What a match costs its caller besides the characters: a part cut or a replacement made.
  static constexpr uint64_t kStepsPerMatch = kStepsPerItem;

  // Reads the needle in scan direction, which lets the constructor and Scan serve both directions
  // with the same code.
  wchar_t At(size_t i) const { return backward_ ? needle_[needle_.size() - 1 - i] : needle_[i]; }

  template <class Hay>
  size_t Scan(const Hay& hay, size_t n, size_t from) const {
    const size_t m = needle_.size();
    // k is how many needle characters match the text ending at the current position. On a mismatch
    // it falls back through fail_ to a shorter prefix while i only moves forward, which keeps the
    // scan linear.
    size_t k = 0;
    for (size_t i = from; i < n; ++i) {
      const wchar_t c = hay(i);
      while (k > 0 && c != At(k)) k = fail_[k - 1];
      if (c == At(k)) ++k;
      // Returning at a full match also keeps k below m, so At(k) and fail_ stay in range on the
      // next character.
      if (k == m) {
        ChargeScan(i + 1 - from);
        ChargeSteps(kStepsPerMatch);
        return i + 1 - m;
      }
    }
    ChargeScan(n - from);
    return std::wstring_view::npos;
  }

  std::wstring_view needle_;
  bool backward_;
  // Empty when a forward needle is short enough for the library search; Find picks its path by
  // that. Backward searches need the table whatever the length.
  std::vector<int32_t> fail_;
};

Value LenImpl(Args& a) {
  const Value v = Deref(a[0]);
  if (v.IsNull()) return v;
  if (v.IsString()) return Value::Long(static_cast<int32_t>(v.s.size()));
  // Other subtypes are measured by their converted text, so Len(123) is 3.
  return Value::Long(static_cast<int32_t>(ToString(v).size()));
}

Value LeftImpl(Args& a) {
  const Value v = Deref(a[0]);
  // The count is checked before the Null test, so a negative count fails even when the text is
  // Null.
  const int32_t n = Count(a[1]);
  if (v.IsNull()) return v;
  std::wstring scratch;
  const std::wstring_view s = TextOf(v, scratch);
  return Value::String(std::wstring(s.substr(0, std::min<size_t>(s.size(), n))));
}

Value RightImpl(Args& a) {
  const Value v = Deref(a[0]);
  const int32_t n = Count(a[1]);
  if (v.IsNull()) return v;
  std::wstring scratch;
  const std::wstring_view s = TextOf(v, scratch);
  // Clamping to the text's length keeps the subtraction below from wrapping around.
  const size_t k = std::min<size_t>(s.size(), n);
  return Value::String(std::wstring(s.substr(s.size() - k)));
}

Value MidImpl(Args& a) {
  const Value v = Deref(a[0]);
  const int32_t start = ToLong(NotNull(a[1]));
  if (start < 1) Throw(kErrInvalidCall);
  // Without a length the largest one is used, and substr stops at the end of the text.
  const int32_t length = Has(a, 2) ? Count(a[2]) : INT32_MAX;
  if (v.IsNull()) return v;
  std::wstring scratch;
  const std::wstring_view s = TextOf(v, scratch);
  // substr throws when its offset lies beyond the text, so a start past the end is answered here
  // with an empty string. Otherwise Mid("abcdef", 3, 2) takes offset 2 and gives "cd".
  if (static_cast<size_t>(start) > s.size()) return Value::String(L"");
  return Value::String(std::wstring(s.substr(start - 1, static_cast<size_t>(length))));
}

Value InStrImpl(Args& a) {
  size_t first = 0;
  int32_t start = 1;
  // With three or more arguments the first is the start and the texts move up by one. A compare
  // mode can therefore only be given together with a start.
  if (a.size() >= 3) {
    start = ToLong(NotNull(a[0]));
    if (start < 1) Throw(kErrInvalidCall);
    first = 1;
  }
  const bool text = a.size() == 4 && TextCompare(a, 3);
  const Value x = Deref(a[first]), y = Deref(a[first + 1]);
  if (x.IsNull() || y.IsNull()) return Value::Null();
  std::wstring xs, ys;
  std::wstring_view s = TextOf(x, xs), f = TextOf(y, ys);
  // A start past the end finds nothing, except that an empty text searched for an empty one at
  // start 1 gives 1.
  if (static_cast<size_t>(start) > s.size()) return Value::Long(f.empty() && s.empty() && start == 1 ? 1 : 0);
  if (f.empty()) return Value::Long(start);
  if (f.size() > s.size()) return Value::Long(0);
  if (text) {
    // s may be a view of xs itself. Fold finishes its own copy before the assignment replaces xs,
    // and s must then be pointed at the new text.
    xs = Fold(s);
    ys = Fold(f);
    s = xs;
    f = ys;
  }
  // The index counts from the beginning of the text, not from start: InStr(4, "abcabc", "a")
  // searches from index 3 and returns 4.
  const size_t at = Searcher(f).Find(s, start - 1);
  return Value::Long(at == std::wstring_view::npos ? 0 : static_cast<int32_t>(at + 1));
}

Value InStrRevImpl(Args& a) {
  const Value x = Deref(a[0]), y = Deref(a[1]);
  const int32_t start = Has(a, 2) ? ToLong(NotNull(a[2])) : -1;
  // -1 stands for the end of the text; zero and other negatives are errors.
  if (start == 0 || start < -1) Throw(kErrInvalidCall);
  const bool text = TextCompare(a, 3);
  if (x.IsNull() || y.IsNull()) return Value::Null();
  std::wstring xs, ys;
  std::wstring_view s = TextOf(x, xs), f = TextOf(y, ys);
  // The whole match must end at or before this position: InStrRev("abcabc", "c", 5) passes over
  // the last "c" and returns 3.
  const size_t limit = start == -1 ? s.size() : static_cast<size_t>(start);
  // Besides giving the answer 0, this keeps the end handed to FindLast inside the text.
  if (limit > s.size()) return Value::Long(0);
  if (f.empty()) return Value::Long(static_cast<int32_t>(limit));
  if (f.size() > limit) return Value::Long(0);
  if (text) {
    xs = Fold(s);
    ys = Fold(f);
    s = xs;
    f = ys;
  }
  const size_t at = Searcher(f, true).FindLast(s, limit);
  return Value::Long(at == std::wstring_view::npos ? 0 : static_cast<int32_t>(at + 1));
}

Value CaseImpl(const Value& v, bool upper) {
  if (v.IsNull()) return v;
  std::wstring s = v.IsString() ? v.s.str() : ToString(Deref(v));
  ChargeScan(s.size());
  for (auto& c : s) c = static_cast<wchar_t>(upper ? std::towupper(c) : std::towlower(c));
  return Value::String(std::move(s));
}
Value UCaseImpl(Args& a) { return CaseImpl(a[0], true); }
Value LCaseImpl(Args& a) { return CaseImpl(a[0], false); }

Value TrimSides(const Value& v0, bool left, bool right) {
  const Value v = Deref(v0);
  if (v.IsNull()) return v;
  std::wstring scratch;
  const std::wstring_view s = TextOf(v, scratch);
  size_t b = 0, e = s.size();
  // Only the blank character is trimmed; tabs and line breaks stay.
  if (left)
    while (b < e && s[b] == L' ') ++b;
  if (right)
    while (e > b && s[e - 1] == L' ') --e;
  // Charges for the blanks passed over, rounded up: 40 of them cost 3 steps.
  ChargeText(s.size() - (e - b));
  // A String with nothing to trim is returned as it is, without building a new text.
  if (b == 0 && e == s.size() && v.IsString()) return v;
  return Value::String(std::wstring(s.substr(b, e - b)));
}
Value TrimImpl(Args& a) { return TrimSides(a[0], true, true); }
Value LTrimImpl(Args& a) { return TrimSides(a[0], true, false); }
Value RTrimImpl(Args& a) { return TrimSides(a[0], false, true); }

Value ReplaceImpl(Args& a) {
  const Value sv = Deref(a[0]), fv = Deref(a[1]), wv = Deref(a[2]);
  std::wstring ss, fs, ws;
  const std::wstring_view s = TextOf(NotNull(sv), ss);
  const std::wstring_view find = TextOf(NotNull(fv), fs);
  const std::wstring_view with = TextOf(NotNull(wv), ws);
  const int32_t start = Has(a, 3) ? ToLong(NotNull(a[3])) : 1;
  const int32_t count = Has(a, 4) ? ToLong(NotNull(a[4])) : -1;
  if (start < 1 || count < -1) Throw(kErrInvalidCall);
  const bool text = TextCompare(a, 5);
  if (static_cast<size_t>(start) > s.size()) return Value::String(L"");
  // Text before start is dropped from the result, not copied: Replace("abcabc", "a", "x", 4) gives
  // "xbc".
  const std::wstring_view rest = s.substr(start - 1);
  // An empty needle must not reach the loop below, where it would match without moving pos
  // forward.
  if (find.empty() || count == 0 || find.size() > rest.size()) return Value::String(std::wstring(rest));
  std::wstring foldedHay, foldedNeedle;
  // hay and needle are only searched and may be folded; output is cut from rest, so the original
  // case survives.
  std::wstring_view hay = rest, needle = find;
  if (text) {
    foldedHay = Fold(rest);
    foldedNeedle = Fold(find);
    hay = foldedHay;
    needle = foldedNeedle;
  }
  const Searcher searcher(needle);
  std::wstring out;
  size_t pos = 0;
  int32_t done = 0;
  while (count == -1 || done < count) {
    const size_t at = searcher.Find(hay, pos);
    if (at == std::wstring_view::npos) break;
    // The length is checked before the append, so an oversized result is stopped before it is
    // built.
    CheckTextLength(out.size() + (at - pos) + with.size());
    out.append(rest, pos, at - pos);
    out.append(with);
    // Continues behind the match, so matches do not overlap and inserted text is not searched
    // again: Replace("aaa", "aa", "b") gives "ba".
    pos = at + needle.size();
    ++done;
  }
  CheckTextLength(out.size() + rest.size() - pos);
  out.append(rest, pos, std::wstring_view::npos);
  return Value::String(std::move(out));
}

Value StringArray(const std::vector<std::wstring>& parts) {
  // MakeArray takes the upper bound: three parts pass 2, and no parts pass -1 for an array without
  // items.
  auto arr = MakeArray({static_cast<int32_t>(parts.size()) - 1});
  for (size_t i = 0; i < parts.size(); ++i) arr->items[i] = Value::String(parts[i]);
  return Value::Array(std::move(arr));
}

// A delimiter argument (a blank when absent), read in place.
std::wstring_view Delimiter(Args& a, size_t i, Value& held, std::wstring& scratch) {
  if (!Has(a, i)) return L" ";
  // The returned view may point into held or scratch, so the caller owns both and keeps them as
  // long as it uses the delimiter.
  held = Deref(a[i]);
  return TextOf(NotNull(held), scratch);
}

Value SplitImpl(Args& a) {
  const Value sv = Deref(a[0]);
  std::wstring ss;
  const std::wstring_view s = TextOf(NotNull(sv), ss);
  Value dv;
  std::wstring ds;
  const std::wstring_view delim = Delimiter(a, 1, dv, ds);
  const int32_t count = Has(a, 2) ? ToLong(NotNull(a[2])) : -1;
  if (count < -1) Throw(kErrInvalidCall);
  const bool text = TextCompare(a, 3);
  std::vector<std::wstring> parts;
  if (s.empty() || count == 0) return StringArray(parts);
  // An empty delimiter cuts nothing and gives the whole text as the single item.
  if (delim.empty()) return StringArray({std::wstring(s)});
  std::wstring foldedHay, foldedNeedle;
  std::wstring_view hay = s, needle = delim;
  if (text) {
    foldedHay = Fold(s);
    foldedNeedle = Fold(delim);
    hay = foldedHay;
    needle = foldedNeedle;
  }
  const Searcher searcher(needle);
  size_t pos = 0;
  // Stops one part short of count, because the last part takes all that remains: Split("a,b,c",
  // ",", 2) gives "a" and "b,c".
  while (count == -1 || static_cast<int32_t>(parts.size()) < count - 1) {
    const size_t at = searcher.Find(hay, pos);
    if (at == std::wstring_view::npos) break;
    parts.emplace_back(s.substr(pos, at - pos));
    // Tested as the list grows, so a text made of delimiters ends the run here and not after all
    // its parts are collected.
    if (parts.size() >= kMaxArrayItems) MemoryBudgetSpent();
    pos = at + needle.size();
  }
  // Runs even when nothing remains, so a trailing delimiter yields an empty last item: "a," gives
  // "a" and "".
  parts.emplace_back(s.substr(pos));
  return StringArray(parts);
}

const ArrayData& OneDimensional(const Value& v) {
  if (!v.IsArray()) Throw(kErrTypeMismatch);
  if (v.arr->count.size() != 1) Throw(kErrSubscript);
  // The reference points into the array held by v and is valid only as long as that array lives.
  return *v.arr;
}

Value JoinImpl(Args& a) {
  const ArrayData& arr = OneDimensional(a[0]);
  Value dv;
  std::wstring ds;
  const std::wstring_view delim = Delimiter(a, 1, dv, ds);
  ChargeItems(arr.items.size());
  std::wstring out;
  std::wstring scratch;
  for (size_t i = 0; i < arr.items.size(); ++i) {
    if (i) {
      CheckTextLength(out.size() + delim.size());
      out += delim;
    }
    // A Null item adds no text but keeps its delimiters: "a", Null, "b" joined with "," gives
    // "a,,b".
    if (!arr.items[i].IsNull()) {
      // One scratch serves all items, since each view is copied into out before the next
      // conversion overwrites it.
      const std::wstring_view item = TextOf(arr.items[i], scratch);
      CheckTextLength(out.size() + item.size());
      out += item;
    }
  }
  return Value::String(std::move(out));
}

Value StrCompImpl(Args& a) {
  const Value x = Deref(a[0]), y = Deref(a[1]);
  const bool text = TextCompare(a, 2);
  if (x.IsNull() || y.IsNull()) return Value::Null();
  // Both views are alive during the comparison, so each needs its own scratch.
  std::wstring xs, ys;
  return Value::Integer(static_cast<int16_t>(CompareText(TextOf(x, xs), TextOf(y, ys), text)));
}

Value SpaceImpl(Args& a) {
  const int32_t n = Count(a[0]);
  // Must come before the string is built, or a huge count would allocate first.
  CheckTextLength(static_cast<size_t>(n));
  return Value::String(std::wstring(static_cast<size_t>(n), L' '));
}

// ---- type tests

Value IsNullImpl(Args& a) { return Value::Bool(a[0].IsNull()); }
// The type tests look at the argument itself without Deref, so an object is judged as an object
// and not by its plain value.
Value IsEmptyImpl(Args& a) { return Value::Bool(a[0].IsEmpty()); }
Value IsArrayImpl(Args& a) { return Value::Bool(a[0].IsArray()); }
Value IsObjectImpl(Args& a) { return Value::Bool(a[0].IsObject()); }

Value IsNumericImpl(Args& a) {
  const Value& v = a[0];
  switch (v.vt) {
    case VT_EMPTY:
    case VT_BOOL:
    case VT_UI1:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8: return Value::Bool(true);
    case VT_BSTR: {
      double d;
      // Text is numeric when ParseNumber accepts it; the parsed number itself is dropped.
      return Value::Bool(ParseNumber(v.s.str(), &d));
    }
    // Null, dates, objects and arrays all end here.
    default: return Value::Bool(false);
  }
}

Value VarTypeImpl(Args& a) {
  const Value& v = a[0];
  // 8192 + 12 = 8204, which a script can write as vbArray + vbVariant.
  if (v.IsArray()) return Value::Integer(static_cast<int16_t>(VT_ARRAY | VT_VARIANT));
  return Value::Integer(static_cast<int16_t>(v.vt));
}

Value TypeNameImpl(Args& a) {
  const Value& v = a[0];
  const wchar_t* name = L"Unknown";
  switch (v.vt) {
    case VT_EMPTY: name = L"Empty"; break;
    case VT_NULL: name = L"Null"; break;
    case VT_BOOL: name = L"Boolean"; break;
    case VT_UI1: name = L"Byte"; break;
    case VT_I2: name = L"Integer"; break;
    case VT_I4: name = L"Long"; break;
    case VT_R4: name = L"Single"; break;
    case VT_R8: name = L"Double"; break;
    case VT_DATE: name = L"Date"; break;
    case VT_BSTR: name = L"String"; break;
    // A null object reference reads "Nothing"; for a real object its own class name is not asked
    // for.
    case VT_DISPATCH: name = v.obj ? L"Object" : L"Nothing"; break;
    default:
      if (v.IsArray()) name = L"Variant()";
      break;
  }
  return Value::String(name);
}

// ---- arrays

Value ArrayImpl(Args& a) {
  // Array() without arguments passes -1 and gives an array with no items.
  auto arr = MakeArray({static_cast<int32_t>(a.size()) - 1});
  for (size_t i = 0; i < a.size(); ++i) PutItem(*arr, &arr->items[i], a[i]);
  return Value::Array(std::move(arr));
}

Value Bound(Args& a, bool upper) {
  const Value& v = a[0];
  if (!v.IsArray()) Throw(kErrTypeMismatch);
  // Dimensions count from 1 in the script and from 0 in the vectors, hence the dim - 1 below.
  const int32_t dim = Has(a, 1) ? ToLong(NotNull(a[1])) : 1;
  if (dim < 1 || static_cast<size_t>(dim) > v.arr->count.size()) Throw(kErrSubscript);
  const int64_t lower = v.arr->lower[dim - 1];
  // With lower bound 0, a count of 3 gives an upper bound of 2, and a count of 0 gives -1.
  return Value::Long(static_cast<int32_t>(upper ? lower + v.arr->count[dim - 1] - 1 : lower));
}
Value UBoundImpl(Args& a) { return Bound(a, true); }
Value LBoundImpl(Args& a) { return Bound(a, false); }

// A row's position is the id that FindBuiltin returns and CallBuiltin takes. Names must be lower
// case, because the lookup compares them exactly.
const Builtin kBuiltins[] = {
    {L"cint", 1, 1, CIntImpl},        {L"clng", 1, 1, CLngImpl},       {L"cdbl", 1, 1, CDblImpl},
    {L"csng", 1, 1, CSngImpl},        {L"cbool", 1, 1, CBoolImpl},     {L"cstr", 1, 1, CStrImpl},
    {L"cbyte", 1, 1, CByteImpl},      {L"int", 1, 1, IntImpl},         {L"fix", 1, 1, FixImpl},
    {L"round", 1, 2, RoundImpl},      {L"abs", 1, 1, AbsImpl},         {L"sgn", 1, 1, SgnImpl},
    {L"sqr", 1, 1, SqrImpl},          {L"exp", 1, 1, ExpImpl},         {L"log", 1, 1, LogImpl},
    {L"sin", 1, 1, SinImpl},          {L"cos", 1, 1, CosImpl},         {L"tan", 1, 1, TanImpl},
    {L"atn", 1, 1, AtnImpl},          {L"len", 1, 1, LenImpl},         {L"left", 2, 2, LeftImpl},
    {L"right", 2, 2, RightImpl},      {L"mid", 2, 3, MidImpl},         {L"instr", 2, 4, InStrImpl},
    {L"instrrev", 2, 4, InStrRevImpl}, {L"ucase", 1, 1, UCaseImpl},    {L"lcase", 1, 1, LCaseImpl},
    {L"trim", 1, 1, TrimImpl},        {L"ltrim", 1, 1, LTrimImpl},     {L"rtrim", 1, 1, RTrimImpl},
    {L"replace", 3, 6, ReplaceImpl},  {L"split", 1, 4, SplitImpl},     {L"join", 1, 2, JoinImpl},
    {L"strcomp", 2, 3, StrCompImpl},  {L"space", 1, 1, SpaceImpl},     {L"isnull", 1, 1, IsNullImpl},
    {L"isempty", 1, 1, IsEmptyImpl},  {L"isnumeric", 1, 1, IsNumericImpl}, {L"isarray", 1, 1, IsArrayImpl},
    {L"isobject", 1, 1, IsObjectImpl}, {L"vartype", 1, 1, VarTypeImpl}, {L"typename", 1, 1, TypeNameImpl},
    {L"array", 0, 1 << 20, ArrayImpl}, {L"ubound", 1, 2, UBoundImpl},  {L"lbound", 1, 2, LBoundImpl},
};

}  // namespace

// The index is built once, on the first call, and its keys are views of the table's literals,
// which live as long as the program. Returns -1 for an unknown name, which the caller must not
// pass on to CallBuiltin.
int FindBuiltin(std::wstring_view lowerName) {
  static const std::unordered_map<std::wstring_view, int> index = [] {
    std::unordered_map<std::wstring_view, int> m;
    for (size_t i = 0; i < std::size(kBuiltins); ++i) m.emplace(kBuiltins[i].name, static_cast<int>(i));
    return m;
  }();
  auto it = index.find(lowerName);
  return it == index.end() ? -1 : it->second;
}

bool FindBuiltinConstant(std::wstring_view lowerName, Value* out) {
  static const std::unordered_map<std::wstring_view, Value> constants = [] {
    // The table outlives every control: its texts count against none of them.
    AccountScope uncounted(nullptr);
    // Lifts the meter as well, so the run that happens to ask first does not pay steps for
    // building the table.
    MeterScope unmetered(nullptr);
    std::unordered_map<std::wstring_view, Value> m;
    m[L"vbcrlf"] = Value::String(L"\r\n");
    m[L"vbnewline"] = Value::String(L"\r\n");
    m[L"vbcr"] = Value::String(L"\r");
    m[L"vblf"] = Value::String(L"\n");
    m[L"vbtab"] = Value::String(L"\t");
    m[L"vbnullstring"] = Value::String(L"");
    // Built with an explicit length of 1, because a plain literal would end at the NUL and give an
    // empty text.
    m[L"vbnullchar"] = Value::String(std::wstring(1, L'\0'));
    m[L"vbtrue"] = Value::Integer(-1);
    m[L"vbfalse"] = Value::Integer(0);
    m[L"vbusedefault"] = Value::Integer(-2);
    m[L"vbbinarycompare"] = Value::Integer(0);
    m[L"vbtextcompare"] = Value::Integer(1);
    // These are the codes VarTypeImpl returns, so a script can compare its result with the names.
    const std::pair<const wchar_t*, int16_t> types[] = {
        {L"vbempty", 0},   {L"vbnull", 1},     {L"vbinteger", 2}, {L"vblong", 3},        {L"vbsingle", 4},
        {L"vbdouble", 5},  {L"vbcurrency", 6}, {L"vbdate", 7},    {L"vbstring", 8},      {L"vbobject", 9},
        {L"vberror", 10},  {L"vbboolean", 11}, {L"vbvariant", 12}, {L"vbdataobject", 13}, {L"vbbyte", 17},
        {L"vbarray", 8192},
    };
    for (const auto& [name, code] : types) m[name] = Value::Integer(code);
    // The value lies above INT32_MAX, so the cast makes it the negative Long -2147221504.
    m[L"vbobjecterror"] = Value::Long(static_cast<int32_t>(0x80040000u));
    return m;
  }();
  auto it = constants.find(lowerName);
  // On a miss, out is left untouched.
  if (it == constants.end()) return false;
  *out = it->second;
  return true;
}

// The id is used as an index without a range check, so it must come from a successful FindBuiltin.
// The count test here is what lets implementations read their required arguments unchecked.
Value CallBuiltin(int id, std::vector<Value>& args) {
  const Builtin& b = kBuiltins[id];
  if (static_cast<int>(args.size()) < b.minArgs || static_cast<int>(args.size()) > b.maxArgs) Throw(kErrWrongArgCount);
  return b.impl(args);
}

}  // namespace kxscript
