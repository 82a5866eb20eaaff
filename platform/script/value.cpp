// Conversion rules of the language's variant subtypes.
#include "platform/script/value.h"

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <limits>

#include "platform/com/safearray.h"
#include "platform/script/dispatch.h"
#include "platform/script/errors.h"

namespace kxscript {

namespace {

// Bookkeeping bytes of a text or an array beside its contents.
constexpr size_t kBlockOverhead = 64;

}  // namespace

// An empty text gets no block and no charge: p_ stays null, which str() and size() read as the
// empty text.
SharedText::SharedText(std::wstring text) {
  if (text.empty()) return;
  MemoryAccount* account = CurrentAccount();
  // Sized by capacity, not length, because moving the string into the block keeps its spare room
  // as well.
  const size_t bytes = (text.capacity() + 1) * sizeof(wchar_t) + kBlockOverhead;
  // The bytes are added before the block exists. Once it is built its destructor gives them back;
  // if make_shared throws, no block was built, so the catch must do it.
  if (account) account->Add(bytes);
  try {
    p_ = std::make_shared<const Block>(std::move(text), account, bytes);
  } catch (...) {
    if (account) account->Remove(bytes);
    throw;
  }
}

SharedText SharedText::Fixed(std::wstring text) {
  SharedText fixed;
  // With a null account and 0 bytes the block's destructor has nothing to remove, so a fixed text
  // may outlive every account.
  if (!text.empty()) fixed.p_ = std::make_shared<const Block>(std::move(text), nullptr, 0);
  return fixed;
}

Value Value::String(std::wstring x) {
  // The length limit and the charge come before the text is stored, so a refused text never
  // reaches a Value.
  CheckTextLength(x.size());
  ChargeText(x.size());
  Value v;
  v.vt = VT_BSTR;
  v.s = SharedText(std::move(x));
  return v;
}

Value Value::String(SharedText x) {
  Value v;
  v.vt = VT_BSTR;
  v.s = std::move(x);
  return v;
}

// Items are copied one level deep: texts and inner arrays stay shared with the original, so only
// the Value slots are counted here.
ArrayData::ArrayData(const ArrayData& other) : lower(other.lower), count(other.count), depth(other.depth) {
  ChargeItems(other.items.size());
  MemoryAccount* account = CurrentAccount();
  const size_t bytes = other.items.size() * sizeof(Value) + kBlockOverhead;
  if (account) account->Add(bytes);
  try {
    items = other.items;
  } catch (...) {
    // A constructor that throws gets no destructor call, so the bytes added above must be taken
    // back here.
    if (account) account->Remove(bytes);
    throw;
  }
  // Set only once the copy has succeeded; from here on the destructor owes these bytes to this
  // account.
  account_ = account;
  bytes_ = bytes;
}

ArrayData::~ArrayData() {
  if (account_) account_->Remove(bytes_);
}

void ArrayData::Resize(size_t n) {
  if (n > kMaxArrayItems) MemoryBudgetSpent();
  ChargeItems(n);
  MemoryAccount* account = CurrentAccount();
  const size_t bytes = n * sizeof(Value) + kBlockOverhead;
  // The new size is added before the old one is removed, so the old charge still stands if growing
  // fails. The two may belong to different accounts, since the current one can have changed since
  // the last sizing.
  if (account) account->Add(bytes);
  try {
    items.resize(n);
  } catch (...) {
    if (account) account->Remove(bytes);
    throw;
  }
  if (account_) account_->Remove(bytes_);
  account_ = account;
  bytes_ = bytes;
}

Value Value::Object(IDispatch* x) {
  Value v;
  v.vt = VT_DISPATCH;
  v.obj = ComPtr<IDispatch>(x);
  return v;
}

Value Value::Array(std::shared_ptr<ArrayData> a) {
  Value v;
  v.vt = VT_ARRAY | VT_VARIANT;
  v.arr = std::move(a);
  return v;
}

bool Value::IsNumeric() const {
  switch (vt) {
    case VT_BOOL:
    case VT_UI1:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_DATE: return true;
    default: return false;
  }
}

// Bounds are inclusive, so {2, 3} makes 3 * 4 = 12 items, and a bound of -1 makes a dimension
// without items.
std::shared_ptr<ArrayData> MakeArray(const std::vector<int32_t>& upperBounds) {
  auto a = std::make_shared<ArrayData>();
  size_t total = 1;
  for (int32_t ub : upperBounds) {
    if (ub < -1) Throw(kErrSubscript);
    const size_t n = static_cast<size_t>(int64_t{ub} + 1);
    // Dividing the limit instead of multiplying first keeps the product from wrapping around. A
    // dimension of 0 is skipped because it cannot be a divisor.
    if (n != 0 && total > kMaxArrayItems / n) MemoryBudgetSpent();
    total *= n;
    a->lower.push_back(0);
    a->count.push_back(static_cast<int32_t>(n));
  }
  ChargeSteps(upperBounds.size());
  a->Resize(total);
  return a;
}

// Callers store items through here rather than assigning to the slot, since this is what keeps
// depth at least one more than that of an array held inside. A refused item leaves both the slot
// and depth unchanged.
void PutItem(ArrayData& a, Value* place, Value item) {
  if (item.IsArray()) {
    // A flat array has depth 1, so the array that holds it becomes 2; an item already at depth 32
    // would make 33 and is refused.
    const int32_t depth = item.arr->depth + 1;
    if (depth > kMaxArrayDepth) throw ScriptAbort{kErrTooComplex, L"Arrays nested too deeply"};
    a.depth = std::max(a.depth, depth);
  }
  *place = std::move(item);
}

// The pointer returned points into a.items and is good only until that vector is resized or the
// array is freed.
Value* ArrayItem(ArrayData& a, const std::vector<Value>& indices) {
  // A dynamic array not yet sized has no dimension: "a()" names no item of it.
  if (indices.empty() || indices.size() != a.count.size()) Throw(kErrSubscript);
  size_t offset = 0;
  size_t stride = 1;
  for (size_t d = 0; d < indices.size(); ++d) {
    // Taken in 64 bits, as an index near one end of the Long range minus a lower bound near the
    // other would overflow 32.
    const int64_t i = int64_t{ToLong(indices[d])} - a.lower[d];
    if (i < 0 || i >= a.count[d]) Throw(kErrSubscript);
    // The stride grows by each dimension passed, so the first index moves by single items. In a 3
    // by 4 array the indices (1, 2) give 1 + 2 * 3 = 7.
    offset += static_cast<size_t>(i) * stride;
    stride *= static_cast<size_t>(a.count[d]);
  }
  return &a.items[offset];
}

// v must hold an array, as arr is dereferenced unchecked. Call this before writing to an item, or
// the write shows in every Value that shares the array. Inner arrays are still shared after the
// copy, so writing into one needs the same call on its own Value.
ArrayData& UniqueArray(Value& v) {
  if (v.arr.use_count() > 1) v.arr = std::make_shared<ArrayData>(*v.arr);
  return *v.arr;
}

Value Plain(const Value& v) {
  if (v.vt != VT_DISPATCH) return v;
  if (!v.obj) Throw(kErrObjectNotSet);
  std::vector<Value> none;
  Value r = InvokeMember(v.obj.Get(), DISPID_VALUE, DISPATCH_PROPERTYGET | DISPATCH_METHOD, none, nullptr);
  if (r.vt == VT_DISPATCH) Throw(kErrTypeMismatch);
  return r;
}

// Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. The caller's rounding mode is put
// back afterwards.
double RoundHalfEven(double d) {
  // nearbyint follows the current rounding mode, which is to-nearest-even unless someone changed it.
  const int mode = std::fegetround();
  if (mode != FE_TONEAREST) std::fesetround(FE_TONEAREST);
  const double r = std::nearbyint(d);
  if (mode != FE_TONEAREST) std::fesetround(mode);
  return r;
}

// The whole text must be a number once outer blanks are trimmed, and out is written only when the
// result is true.
bool ParseNumber(std::wstring_view t, double* out) {
  ChargeText(t.size());
  size_t i = 0, n = t.size();
  auto blank = [](wchar_t c) { return c == L' ' || c == L'\t' || c == 0x3000 || c == 0xA0; };
  while (i < n && blank(t[i])) ++i;
  while (n > i && blank(t[n - 1])) --n;
  if (i == n) return false;
  bool negative = false;
  if (t[i] == L'+' || t[i] == L'-') {
    negative = t[i] == L'-';
    ++i;
    while (i < n && blank(t[i])) ++i;
  }
  if (i == n) return false;
  if (t[i] == L'&') {
    // &H and &O texts are 32-bit patterns.
    if (i + 2 > n) return false;
    const wchar_t kind = std::towupper(t[i + 1]);
    const int base = kind == L'H' ? 16 : kind == L'O' ? 8 : 0;
    // A prefix with no digit after it, such as "&H", is not a number.
    if (!base || i + 2 == n) return false;
    uint64_t value = 0;
    for (size_t k = i + 2; k < n; ++k) {
      const wchar_t c = std::towupper(t[k]);
      int digit = c >= L'0' && c <= L'9' ? c - L'0' : c >= L'A' && c <= L'F' ? c - L'A' + 10 : 99;
      // This one test refuses both characters that are no digits (99) and digits too large for the
      // base, such as 8 after &O.
      if (digit >= base) return false;
      value = value * base + digit;
      // Checked after every digit, so value stays within 32 bits before the next multiplication
      // and cannot wrap, however long the text is.
      if (value > 0xFFFFFFFFull) return false;
    }
    // The number of digits written decides the width, not just the value. "&HFFFF" has four digits
    // and is read as 16 bits, giving -1, while "&H0FFFF" has five and gives 65535. "&HFFFFFFFF"
    // fills 32 bits and gives -1 again.
    double d = value <= 0xFFFF && n - i - 2 <= (base == 16 ? 4u : 6u) ? static_cast<int16_t>(value)
                                                                      : static_cast<int32_t>(value);
    *out = negative ? -d : d;
    return true;
  }
  // Only checked characters are gathered for strtod, so forms it would accept by itself, such as
  // "inf", "nan" or "0x10", never reach it.
  std::string digits;
  bool any = false, dot = false;
  for (; i < n; ++i) {
    const wchar_t c = t[i];
    if (c >= L'0' && c <= L'9') {
      digits += static_cast<char>(c);
      any = true;
    } else if (c == L'.' && !dot) {
      digits += '.';
      dot = true;
    } else {
      break;
    }
  }
  // At least one digit is needed on either side of the point: ".5" and "5." pass, "." does not.
  if (!any) return false;
  if (i < n && (t[i] == L'e' || t[i] == L'E' || t[i] == L'd' || t[i] == L'D')) {
    // The letter d also marks an exponent, but strtod knows only e, so "1D3" is passed on as "1e3"
    // and gives 1000.
    digits += 'e';
    ++i;
    if (i < n && (t[i] == L'+' || t[i] == L'-')) digits += static_cast<char>(t[i++]);
    bool expDigits = false;
    for (; i < n && t[i] >= L'0' && t[i] <= L'9'; ++i) {
      digits += static_cast<char>(t[i]);
      expDigits = true;
    }
    if (!expDigits) return false;
  }
  // Anything left over, as in "12abc" or "1,000", makes the whole text no number.
  if (i != n) return false;
  const double d = std::strtod(digits.c_str(), nullptr);
  // An exponent too large, as in "1e999", comes back from strtod as infinity and counts as no
  // number.
  if (!std::isfinite(d)) return false;
  *out = negative ? -d : d;
  return true;
}

std::wstring FormatDouble(double d, int digits) {
  // Also catches negative zero, which printf would write as "-0".
  if (d == 0) return L"0";
  char buffer[64];
  // The G form drops trailing zeros and turns to an exponent when the number needs more places
  // than digits: with 15 digits, 0.1 + 0.2 prints as 0.3 and 1e15 as 1E+15.
  std::snprintf(buffer, sizeof buffer, "%.*G", digits, d);
  return std::wstring(buffer, buffer + std::char_traits<char>::length(buffer));
}

namespace {

// Days since 30 Dec 1899 to a civil date (proleptic Gregorian).
void DateParts(double date, int* y, int* m, int* d, int* hh, int* mm, int* ss) {
  // For -1.25 floor gives -2 and a fraction of 0.75. The correction below turns that into day -1
  // and 0.25, which is 6:00 on 29 Dec 1899.
  double days = std::floor(date);
  double frac = std::fabs(date - days);
  if (date < 0 && frac != 0) {
    // Negative dates count the time forward from the day's start.
    days = std::ceil(date);
    frac = std::fabs(date - days);
  }
  // Day 0 is 30 Dec 1899, 25569 days before 1 Jan 1970; civil date from days since 1970.
  const int64_t z = static_cast<int64_t>(days) - 25569 + 719468;
  // An era is 400 years, or 146097 days. The shift for negative z makes the division round down,
  // so doe stays between 0 and 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Years are counted from 1 March here, which puts the leap day last; January and February
  // therefore belong to the next civil year. Date 1 gives z = 693900, era 4, doe 109512, yoe 299,
  // doy 305 and mp 9: 31 Dec 1899.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yoe + era * 400 + (*m <= 2 ? 1 : 0));
  int64_t seconds = std::llround(frac * 86400.0);
  // A fraction just short of a full day, such as 0.999999, rounds to 86400 seconds. The day is
  // already fixed by then, so the time stops at 23:59:59 instead of showing hour 24.
  if (seconds >= 86400) seconds = 86399;
  *hh = static_cast<int>(seconds / 3600);
  *mm = static_cast<int>(seconds / 60 % 60);
  *ss = static_cast<int>(seconds % 60);
}

std::wstring FormatDate(double date) {
  // The range check must come before DateParts, which casts the day number to an integer.
  if (!std::isfinite(date) || std::fabs(date) > 3e6) Throw(kErrOverflow);
  int y, m, d, hh, mm, ss;
  DateParts(date, &y, &m, &d, &hh, &mm, &ss);
  wchar_t buffer[64];
  const bool hasDate = std::trunc(date) != 0;
  const bool hasTime = hh || mm || ss;
  std::wstring r;
  // Day 0 with a time prints only the time, so 0.5 gives "12:00:00 PM". Exactly 0 has neither part
  // and prints its date, 12/30/1899, so the result is never empty. 1.75 prints both: "12/31/1899
  // 6:00:00 PM".
  if (hasDate || !hasTime) {
    std::swprintf(buffer, 64, L"%d/%d/%d", m, d, y);
    r = buffer;
  }
  if (hasTime) {
    std::swprintf(buffer, 64, L"%d:%02d:%02d %ls", hh % 12 == 0 ? 12 : hh % 12, mm, ss, hh < 12 ? L"AM" : L"PM");
    if (!r.empty()) r += L' ';
    r += buffer;
  }
  return r;
}

bool TextBool(const std::wstring& s, bool* out) {
  // "true" and "false" with blanks around: a longer text is neither, whatever it holds.
  if (s.size() > 64) {
    size_t letters = 0;
    // Counting first keeps a long text from being copied into t: past this block t can hold five
    // characters at most, the length of "false".
    for (wchar_t c : s) letters += c != L' ' && c != L'\t';
    ChargeText(s.size());
    if (letters > 5) return false;
  }
  std::wstring t;
  for (wchar_t c : s)
    if (c != L' ' && c != L'\t') t += static_cast<wchar_t>(std::towlower(c));
  if (t == L"true") {
    *out = true;
    return true;
  }
  if (t == L"false") {
    *out = false;
    return true;
  }
  return false;
}

}  // namespace

double ToDouble(const Value& v) {
  switch (v.vt) {
    case VT_EMPTY: return 0;
    // True converts to -1, not 1, both here and for the text "True" below.
    case VT_BOOL: return v.b ? -1 : 0;
    case VT_UI1: return v.ui1;
    case VT_I2: return v.i2;
    case VT_I4: return v.i4;
    case VT_R4: return v.r4;
    case VT_R8:
    case VT_DATE: return v.r8;
    case VT_BSTR: {
      double d;
      bool b;
      if (ParseNumber(v.s.str(), &d)) return d;
      if (TextBool(v.s, &b)) return b ? -1 : 0;
      Throw(kErrTypeMismatch);
    }
    case VT_NULL: Throw(kErrInvalidNull);
    case VT_DISPATCH: return ToDouble(Plain(v));
    default: Throw(kErrTypeMismatch);
  }
}

int32_t ToLong(const Value& v) {
  // Long and Integer values skip the trip through double and the rounding, as they already fit.
  if (v.vt == VT_I4) return v.i4;
  if (v.vt == VT_I2) return v.i2;
  const double d = RoundHalfEven(ToDouble(v));
  // The range is tested after rounding, so 2147483647.4 still fits while 2147483647.5 becomes
  // 2147483648 and overflows. Written as a negation, the test refuses NaN too, before a cast that
  // would be undefined.
  if (!(d >= -2147483648.0 && d <= 2147483647.0)) Throw(kErrOverflow);
  return static_cast<int32_t>(d);
}

int16_t ToInteger(const Value& v) {
  if (v.vt == VT_I2) return v.i2;
  const double d = RoundHalfEven(ToDouble(v));
  if (!(d >= -32768.0 && d <= 32767.0)) Throw(kErrOverflow);
  return static_cast<int16_t>(d);
}

uint8_t ToByte(const Value& v) {
  const double d = RoundHalfEven(ToDouble(v));
  // Rounding comes first here too: 254.5 gives 254, while 255.5 gives 256 and overflows.
  if (!(d >= 0 && d <= 255)) Throw(kErrOverflow);
  return static_cast<uint8_t>(d);
}

float ToSingle(const Value& v) {
  const double d = ToDouble(v);
  if (std::fabs(d) > std::numeric_limits<float>::max()) Throw(kErrOverflow);
  return static_cast<float>(d);
}

bool ToBool(const Value& v) {
  switch (v.vt) {
    case VT_BOOL: return v.b;
    case VT_BSTR: {
      bool b;
      if (TextBool(v.s, &b)) return b;
      double d;
      if (ParseNumber(v.s.str(), &d)) return d != 0;
      Throw(kErrTypeMismatch);
    }
    default: return ToDouble(v) != 0;
  }
}

bool ToCondition(const Value& v) {
  // ToBool would raise an error for Null, so Null must be caught before it.
  if (v.vt == VT_NULL || v.vt == VT_EMPTY) return false;
  return ToBool(v);
}

std::wstring ToString(const Value& v) {
  switch (v.vt) {
    case VT_EMPTY: return L"";
    case VT_NULL: Throw(kErrInvalidNull);
    case VT_BOOL: return v.b ? L"True" : L"False";
    case VT_UI1: return std::to_wstring(v.ui1);
    case VT_I2: return std::to_wstring(v.i2);
    case VT_I4: return std::to_wstring(v.i4);
    // A Single holds about seven decimal digits; with 15, the Single 0.1 would print as
    // 0.100000001490116.
    case VT_R4: return FormatDouble(v.r4, 7);
    case VT_R8: return FormatDouble(v.r8, 15);
    case VT_DATE: return FormatDate(v.r8);
    case VT_BSTR: return v.s.str();
    case VT_DISPATCH: return ToString(Plain(v));
    default: Throw(kErrTypeMismatch);
  }
}

// A String is returned without a check or a charge, as no new text is made; other values are
// converted to a new text, which is checked and charged.
SharedText ToText(const Value& v) {
  if (v.IsString()) return v.s;
  std::wstring text = ToString(v);
  CheckTextLength(text.size());
  ChargeText(text.size());
  return SharedText(std::move(text));
}

Value FromVariant(const VARIANT& in) {
  const VARIANT* v = &in;
  // Only one such level is followed. If the VARIANT pointed to is itself a reference to a VARIANT,
  // it reaches the switch below and is a type mismatch.
  if (v->vt == (VT_BYREF | VT_VARIANT)) {
    if (!v->pvarVal) Throw(kErrTypeMismatch);
    v = v->pvarVal;
  }
  const VARTYPE vt = v->vt;
  if (vt & VT_BYREF) {
    // By-reference scalars: read the pointed-to value through a by-value copy.
    VARIANT copy;
    VariantInit(&copy);
    copy.vt = vt & ~VT_BYREF;
    if (!v->byref) Throw(kErrTypeMismatch);
    switch (copy.vt) {
      case VT_I2: copy.iVal = *static_cast<SHORT*>(v->byref); break;
      case VT_I4: copy.lVal = *static_cast<LONG*>(v->byref); break;
      case VT_R4: copy.fltVal = *static_cast<float*>(v->byref); break;
      case VT_R8:
      case VT_DATE: copy.dblVal = *static_cast<double*>(v->byref); break;
      case VT_BOOL: copy.boolVal = *static_cast<VARIANT_BOOL*>(v->byref); break;
      case VT_UI1: copy.bVal = *static_cast<BYTE*>(v->byref); break;
      case VT_BSTR: copy.bstrVal = *static_cast<BSTR*>(v->byref); break;
      case VT_DISPATCH: copy.pdispVal = *static_cast<IDispatch**>(v->byref); break;
      case VT_UNKNOWN: copy.punkVal = *static_cast<IUnknown**>(v->byref); break;
      default: Throw(kErrTypeMismatch);
    }
    return FromVariant(copy);  // copy borrows, FromVariant copies out what it keeps
  }
  if (vt & VT_ARRAY) {
    SAFEARRAY* sa = v->parray;
    // A null array pointer is read as a one-dimensional array without items.
    if (!sa) return Value::Array(MakeArray({-1}));
    VARTYPE element = 0;
    if (FAILED(SafeArrayGetVartype(sa, &element)) || SafeArrayGetDim(sa) != 1) Throw(kErrTypeMismatch);
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(sa, 1, &lower);
    SafeArrayGetUBound(sa, 1, &upper);
    // Taken in 64 bits, since the bounds may span the whole LONG range. Bounds 1 to 3 give 3, and
    // the empty array's upper bound, one below the lower, gives 0.
    const int64_t n = int64_t{upper} - lower + 1;
    if (n < 0 || static_cast<uint64_t>(n) > kMaxArrayItems) MemoryBudgetSpent();
    auto a = std::make_shared<ArrayData>();
    a->lower = {lower};
    a->count = {static_cast<int32_t>(n)};
    a->Resize(static_cast<size_t>(n));
    // The elements are read where they lie, never copied first: a host's text too long for the
    // engine is refused before any copy of it is made.
    if (element != VT_VARIANT && sa->cbElements > sizeof(LONGLONG)) Throw(kErrTypeMismatch);
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(sa, &data))) Throw(kErrTypeMismatch);
    // The guard ends the access on every way out, including an error or budget stop thrown while
    // an element is converted.
    struct Access {
      SAFEARRAY* sa;
      ~Access() { SafeArrayUnaccessData(sa); }
    } access{sa};
    for (int64_t i = 0; i < n; ++i) {
      const char* slot = static_cast<const char*>(data) + static_cast<size_t>(i) * sa->cbElements;
      Value* place = &a->items[static_cast<size_t>(i)];
      if (element == VT_VARIANT) {
        PutItem(*a, place, FromVariant(*reinterpret_cast<const VARIANT*>(slot)));
        continue;
      }
      VARIANT view;  // borrows the element: never cleared
      VariantInit(&view);
      view.vt = element;
      // The element's raw bytes are laid over the union, which the size check above keeps within
      // its eight bytes; FromVariant then reads the member that vt names.
      std::memcpy(&view.llVal, slot, sa->cbElements);
      PutItem(*a, place, FromVariant(view));
    }
    return Value::Array(std::move(a));
  }
  switch (vt) {
    case VT_EMPTY: return Value();
    case VT_NULL: return Value::Null();
    case VT_BOOL: return Value::Bool(v->boolVal != 0);
    case VT_UI1: return Value::Byte(v->bVal);
    case VT_I2: return Value::Integer(v->iVal);
    case VT_I4:
    case VT_INT: return Value::Long(v->lVal);
    case VT_ERROR: return Value::Long(v->scode);
    // The engine's Byte is unsigned, so a signed byte needs an Integer to keep its sign.
    case VT_I1: return Value::Integer(v->cVal);
    case VT_UI2: return Value::Long(v->uiVal);
    case VT_UI4:
    case VT_UINT:
      // Unsigned and 64-bit values become a Long when they fit and a Double otherwise: 3000000000
      // comes in as a Double.
      return v->ulVal <= 0x7FFFFFFFu ? Value::Long(static_cast<int32_t>(v->ulVal)) : Value::Double(v->ulVal);
    case VT_I8:
      return v->llVal >= INT32_MIN && v->llVal <= INT32_MAX ? Value::Long(static_cast<int32_t>(v->llVal))
                                                            : Value::Double(static_cast<double>(v->llVal));
    case VT_UI8:
      return v->ullVal <= 0x7FFFFFFFull ? Value::Long(static_cast<int32_t>(v->ullVal))
                                        : Value::Double(static_cast<double>(v->ullVal));
    case VT_R4: return Value::Single(v->fltVal);
    case VT_R8: return Value::Double(v->dblVal);
    // Currency is an integer count of ten-thousandths, so a stored 12500 is 1.25.
    case VT_CY: return Value::Double(static_cast<double>(v->llVal) / 10000.0);
    case VT_DATE: return Value::Date(v->date);
    case VT_BSTR: {
      // The length first: a host's text too long for the engine is never copied.
      const std::wstring_view text = BstrView(v->bstrVal);
      CheckTextLength(text.size());
      return Value::String(std::wstring(text));
    }
    case VT_DISPATCH: return Value::Object(v->pdispVal);
    case VT_UNKNOWN: {
      if (!v->punkVal) return Value::Object(nullptr);
      ComPtr<IDispatch> d = QueryAs<IDispatch>(v->punkVal);
      if (!d) Throw(kErrTypeMismatch);
      return Value::Object(d.Get());
    }
    default: Throw(kErrTypeMismatch);
  }
}

// The account is taken once, so Hold and the destructor work on the same one even if another is
// current by then. It must outlive the handout.
Handout::Handout() : account_(CurrentAccount()) {}

Handout::~Handout() {
  if (account_) account_->Remove(bytes_);
}

void Handout::Hold(size_t bytes) {
  if (!account_) return;
  account_->Add(bytes);
  // Counted only after Add has returned, so the destructor removes just what was really added.
  bytes_ += bytes;
}

namespace {

// The subtypes that cross as they are, with nothing to copy; false for texts and arrays.
bool CrossesAsItIs(const Value& v, VARIANT* out) {
  switch (v.vt) {
    // Writes nothing, so out must have been through VariantInit already, as both callers see to.
    case VT_EMPTY: return true;
    case VT_NULL: out->vt = VT_NULL; return true;
    case VT_BOOL: out->vt = VT_BOOL; out->boolVal = v.b ? VARIANT_TRUE : VARIANT_FALSE; return true;
    case VT_UI1: out->vt = VT_UI1; out->bVal = v.ui1; return true;
    case VT_I2: out->vt = VT_I2; out->iVal = v.i2; return true;
    case VT_I4: out->vt = VT_I4; out->lVal = v.i4; return true;
    case VT_R4: out->vt = VT_R4; out->fltVal = v.r4; return true;
    case VT_R8: out->vt = VT_R8; out->dblVal = v.r8; return true;
    case VT_DATE: out->vt = VT_DATE; out->date = v.r8; return true;
    case VT_DISPATCH:
      out->vt = VT_DISPATCH;
      out->pdispVal = v.obj.CopyOut();
      return true;
    default: return false;
  }
}

}  // namespace

HRESULT Handout::Copy(const Value& v, VARIANT* out) {
  VariantInit(out);
  if (CrossesAsItIs(v, out)) return S_OK;
  if (v.IsString()) {
    const size_t n = v.s.size();
    ChargeScan(n);
    // Held before the text is allocated, so a budget stop comes before the host's copy exists; the
    // one extra character is the terminator.
    Hold((n + 1) * sizeof(OLECHAR) + kBlockOverhead);
    out->bstrVal = SysAllocStringView(v.s.str());
    if (!out->bstrVal) return E_OUTOFMEMORY;
    // The type is set only once there is a text to own, so a failed allocation leaves out empty
    // and fit for VariantClear.
    out->vt = VT_BSTR;
    return S_OK;
  }
  if (!v.IsArray()) return DISP_E_TYPEMISMATCH;
  const ArrayData& a = *v.arr;
  if (a.count.empty()) {
    // A dynamic array not yet sized crosses as an array without elements.
    Hold(sizeof(SAFEARRAY) + kBlockOverhead);
    out->parray = SafeArrayCreateVector(VT_VARIANT, 0, 0);
    if (!out->parray) return E_OUTOFMEMORY;
    out->vt = VT_ARRAY | VT_VARIANT;
    return S_OK;
  }
  if (a.count.size() != 1) return DISP_E_TYPEMISMATCH;
  ChargeItems(a.items.size());
  Hold(a.items.size() * sizeof(VARIANT) + sizeof(SAFEARRAY) + kBlockOverhead);
  // Until ownership passes to out, an early return or a throw destroys the new array along with
  // the items already copied into it.
  struct Owned {
    SAFEARRAY* sa;
    ~Owned() { SafeArrayDestroy(sa); }
  } owned{SafeArrayCreateVector(VT_VARIANT, a.lower[0], static_cast<ULONG>(a.count[0]))};
  if (!owned.sa) return E_OUTOFMEMORY;
  // The items go straight into the new array's storage: putting them in would copy each again.
  auto* slots = static_cast<VARIANT*>(owned.sa->pvData);
  for (size_t i = 0; i < a.items.size(); ++i) {
    // An array inside an array recurses, as deep as the nesting that PutItem allows.
    const HRESULT hr = Copy(a.items[i], &slots[i]);
    if (FAILED(hr)) return hr;
  }
  out->vt = VT_ARRAY | VT_VARIANT;
  out->parray = owned.sa;
  // Letting go here keeps the guard from destroying the array that out now owns.
  owned.sa = nullptr;
  return S_OK;
}

HRESULT ToVariant(const Value& v, VARIANT* out) {
  VariantInit(out);
  if (CrossesAsItIs(v, out)) return S_OK;
  // Made only for texts and arrays. It goes when this function returns, which takes the bytes off
  // the account while the copy stays with the caller.
  Handout handout;
  return handout.Copy(v, out);
}

}  // namespace kxscript
