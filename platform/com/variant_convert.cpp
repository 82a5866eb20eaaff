// VariantChangeType: conversions among the value types that cross automation interfaces.
//
// Rules (source type -> target type):
// - Same type: a deep copy. Target VT_EMPTY: always VT_EMPTY. VT_NULL: only from VT_NULL or VT_EMPTY.
// - From VT_EMPTY: numbers and dates 0, VT_BOOL false, VT_BSTR the empty text; objects: type mismatch.
// - From VT_NULL to anything but VT_NULL/VT_EMPTY: DISP_E_TYPEMISMATCH.
// - Numbers (I1..UI8, INT, UINT, R4, R8, DATE, BOOL) among each other: a boolean is -1 (true) or 0;
//   a number becomes VARIANT_TRUE when non-zero (NaN included). Floating values go to integers
//   rounded half to even; a result outside the target's range (or NaN/infinity) gives
//   DISP_E_OVERFLOW, as does a finite R8 beyond the range of R4. A DATE converts as its day number.
// - Numbers to VT_BSTR, in the C locale: integers in decimal, R4/R8 in the shortest form that
//   reads back to the same value ("12.5", "1e+20", "nan", "inf"); booleans "-1"/"0", or
//   "True"/"False" with VARIANT_ALPHABOOL; a DATE as "YYYY-MM-DD", with " hh:mm:ss" when it has a
//   time of day (to the nearest second).
// - VT_BSTR to numbers: leading and trailing blanks ignored, then a decimal number in the C locale
//   (sign, digits, optional fraction and exponent); anything else (empty text included) gives
//   DISP_E_TYPEMISMATCH, a number out of range DISP_E_OVERFLOW. To VT_BOOL also "True"/"False" in
//   any case. To VT_DATE the forms "YYYY-MM-DD", "YYYY-MM-DD hh:mm[:ss]" (or 'T' for the space).
// - VT_UNKNOWN <-> VT_DISPATCH by QueryInterface (E_NOINTERFACE becomes DISP_E_TYPEMISMATCH; a null
//   pointer stays null). An object to any other type: its value property (DISPID_VALUE, property
//   get) converted in turn, unless VARIANT_NOVALUEPROP is given; without IDispatch, or with that
//   flag, DISP_E_TYPEMISMATCH. Values to objects: DISP_E_TYPEMISMATCH.
// - A VT_BYREF | VT_VARIANT value converts as the value it refers to (scripts pass variables to
//   object members that way); other VT_ARRAY and VT_BYREF values convert only to their own type;
//   types outside these lists give DISP_E_BADVARTYPE.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "platform/com/variant.h"

namespace {

constexpr double kUnixEpochAsDate = 25569.0;  // 1970-01-01 as a day number from 1899-12-30

bool IsIntegerType(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4:
    case VT_INT: case VT_UINT: case VT_I8: case VT_UI8: return true;
    default: return false;
  }
}

bool IsNumberType(VARTYPE vt) {
  return IsIntegerType(vt) || vt == VT_R4 || vt == VT_R8 || vt == VT_DATE || vt == VT_BOOL;
}

// A number held by a VARIANT: exact for integers, as a double for the rest.
struct Number {
  bool isInteger = false;
  bool isUnsigned = false;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
};

Number ReadNumber(const VARIANT& v) {
  Number n;
  n.isInteger = true;
  switch (v.vt) {
    case VT_I1: n.i = v.cVal; break;
    case VT_UI1: n.i = v.bVal; break;
    case VT_I2: n.i = v.iVal; break;
    case VT_UI2: n.i = v.uiVal; break;
    case VT_I4: n.i = v.lVal; break;
    case VT_UI4: n.i = v.ulVal; break;
    case VT_INT: n.i = v.intVal; break;
    case VT_UINT: n.i = v.uintVal; break;
    case VT_I8: n.i = v.llVal; break;
    case VT_UI8: n.isUnsigned = true; n.u = v.ullVal; break;
    case VT_BOOL: n.i = v.boolVal ? -1 : 0; break;
    case VT_R4: n.isInteger = false; n.d = v.fltVal; break;
    case VT_R8: n.isInteger = false; n.d = v.dblVal; break;
    case VT_DATE: n.isInteger = false; n.d = v.date; break;
    default: break;
  }
  return n;
}

struct IntegerRange {
  int64_t min;
  uint64_t max;
};

IntegerRange RangeOf(VARTYPE vt) {
  switch (vt) {
    case VT_I1: return {INT8_MIN, INT8_MAX};
    case VT_UI1: return {0, UINT8_MAX};
    case VT_I2: return {INT16_MIN, INT16_MAX};
    case VT_UI2: return {0, UINT16_MAX};
    case VT_I4: case VT_INT: return {INT32_MIN, INT32_MAX};
    case VT_UI4: case VT_UINT: return {0, UINT32_MAX};
    case VT_I8: return {INT64_MIN, INT64_MAX};
    default: return {0, UINT64_MAX};
  }
}

void StoreInteger(VARIANT* out, VARTYPE vt, int64_t i, uint64_t u, bool useUnsigned) {
  out->vt = vt;
  switch (vt) {
    case VT_I1: out->cVal = static_cast<int8_t>(i); break;
    case VT_UI1: out->bVal = static_cast<BYTE>(i); break;
    case VT_I2: out->iVal = static_cast<SHORT>(i); break;
    case VT_UI2: out->uiVal = static_cast<USHORT>(i); break;
    case VT_I4: out->lVal = static_cast<LONG>(i); break;
    case VT_UI4: out->ulVal = static_cast<ULONG>(i); break;
    case VT_INT: out->intVal = static_cast<INT>(i); break;
    case VT_UINT: out->uintVal = static_cast<UINT>(i); break;
    case VT_I8: out->llVal = i; break;
    case VT_UI8: out->ullVal = useUnsigned ? u : static_cast<uint64_t>(i); break;
    default: break;
  }
}

HRESULT NumberToInteger(const Number& n, VARTYPE vt, VARIANT* out) {
  const IntegerRange r = RangeOf(vt);
  if (n.isInteger && n.isUnsigned) {
    if (n.u > r.max) return DISP_E_OVERFLOW;
    StoreInteger(out, vt, static_cast<int64_t>(n.u), n.u, true);
    return S_OK;
  }
  if (n.isInteger) {
    if (n.i < r.min || (n.i >= 0 && static_cast<uint64_t>(n.i) > r.max)) return DISP_E_OVERFLOW;
    StoreInteger(out, vt, n.i, 0, false);
    return S_OK;
  }
  if (!std::isfinite(n.d)) return DISP_E_OVERFLOW;
  const double rounded = std::nearbyint(n.d);  // the default rounding mode: half to even
  // 2^63 and 2^64 are exact doubles; compare against them rather than the integer limits.
  if (rounded < static_cast<double>(r.min) || rounded >= 18446744073709551616.0) return DISP_E_OVERFLOW;
  if (rounded < 0) {
    StoreInteger(out, vt, static_cast<int64_t>(rounded), 0, false);
    return S_OK;
  }
  if (rounded >= 9223372036854775808.0) {
    const auto u = static_cast<uint64_t>(rounded);
    if (u > r.max) return DISP_E_OVERFLOW;
    StoreInteger(out, vt, 0, u, true);
    return S_OK;
  }
  const auto i = static_cast<int64_t>(rounded);
  if (static_cast<uint64_t>(i) > r.max) return DISP_E_OVERFLOW;
  StoreInteger(out, vt, i, 0, false);
  return S_OK;
}

double NumberAsDouble(const Number& n) {
  if (!n.isInteger) return n.d;
  return n.isUnsigned ? static_cast<double>(n.u) : static_cast<double>(n.i);
}

bool NumberIsZero(const Number& n) {
  if (n.isInteger) return n.isUnsigned ? n.u == 0 : n.i == 0;
  return n.d == 0;  // NaN is not zero: true
}

HRESULT NumberToTarget(const Number& n, VARTYPE vt, VARIANT* out) {
  if (IsIntegerType(vt)) return NumberToInteger(n, vt, out);
  const double d = NumberAsDouble(n);
  switch (vt) {
    case VT_R4:
      if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
      out->vt = VT_R4;
      out->fltVal = static_cast<float>(d);
      return S_OK;
    case VT_R8:
      out->vt = VT_R8;
      out->dblVal = d;
      return S_OK;
    case VT_DATE:
      if (!std::isfinite(d)) return DISP_E_OVERFLOW;
      out->vt = VT_DATE;
      out->date = d;
      return S_OK;
    case VT_BOOL:
      out->vt = VT_BOOL;
      out->boolVal = NumberIsZero(n) ? VARIANT_FALSE : VARIANT_TRUE;
      return S_OK;
    default: return DISP_E_BADVARTYPE;
  }
}

// Civil date <-> day count from 1970-01-01 (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

// A day number's whole days count towards the past for negative dates, but its fraction is the
// time of day either way (-1.25 is 1899-12-29 06:00).
std::wstring FormatDate(double date) {
  const double whole = std::trunc(date);
  int64_t seconds = std::llround(std::fabs(date - whole) * 86400.0);
  int64_t days = static_cast<int64_t>(whole);
  if (seconds >= 86400) {
    seconds -= 86400;
    days += date < 0 ? -1 : 1;
  }
  int64_t y;
  unsigned m, d;
  CivilFromDays(days - static_cast<int64_t>(kUnixEpochAsDate), &y, &m, &d);
  wchar_t buffer[64];
  if (seconds == 0)
    std::swprintf(buffer, 64, L"%04lld-%02u-%02u", static_cast<long long>(y), m, d);
  else
    std::swprintf(buffer, 64, L"%04lld-%02u-%02u %02u:%02u:%02u", static_cast<long long>(y), m, d,
                  static_cast<unsigned>(seconds / 3600), static_cast<unsigned>(seconds / 60 % 60),
                  static_cast<unsigned>(seconds % 60));
  return buffer;
}

std::string Trimmed(std::wstring_view text, bool* ascii) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == L' ' || text[b] == L'\t')) ++b;
  while (e > b && (text[e - 1] == L' ' || text[e - 1] == L'\t')) --e;
  std::string out;
  *ascii = true;
  for (size_t i = b; i < e; ++i) {
    if (text[i] <= 0 || text[i] > 0x7F) *ascii = false;
    out += static_cast<char>(text[i] & 0x7F);
  }
  return out;
}

// Reads a decimal number in the C locale; the whole text must be used.
HRESULT ParseNumber(std::wstring_view text, Number* n) {
  bool ascii;
  std::string s = Trimmed(text, &ascii);
  if (!ascii || s.empty()) return DISP_E_TYPEMISMATCH;
  const char* b = s.data();
  const char* e = b + s.size();
  if (*b == '+') ++b;  // from_chars takes no plus sign
  if (b == e || *b == '+' || (*b == '-' && b != s.data())) return DISP_E_TYPEMISMATCH;
  int64_t i = 0;
  auto ri = std::from_chars(b, e, i);
  if (ri.ec == std::errc() && ri.ptr == e) {
    n->isInteger = true;
    n->i = i;
    return S_OK;
  }
  if (ri.ec == std::errc::result_out_of_range && ri.ptr == e) {
    uint64_t u = 0;
    auto ru = std::from_chars(b, e, u);
    if (ru.ec == std::errc() && ru.ptr == e) {
      n->isInteger = true;
      n->isUnsigned = true;
      n->u = u;
      return S_OK;
    }
  }
  // Only plain decimal forms: no "inf", "nan" or hexadecimal texts.
  for (const char* p = b; p < e; ++p)
    if (!(std::isdigit(static_cast<unsigned char>(*p)) || *p == '.' || *p == 'e' || *p == 'E' || *p == '-' || *p == '+'))
      return DISP_E_TYPEMISMATCH;
  double d = 0;
  auto rd = std::from_chars(b, e, d, std::chars_format::general);
  if (rd.ptr != e) return DISP_E_TYPEMISMATCH;
  if (rd.ec == std::errc::result_out_of_range) {
    // Too large overflows; too small rounds to 0. The value is not given back, so tell the two
    // apart by the exponent's sign, or without one by a non-zero digit before the point.
    const char* exponent = std::find_if(b, e, [](char c) { return c == 'e' || c == 'E'; });
    bool tooLarge;
    if (exponent != e) {
      tooLarge = exponent + 1 == e || exponent[1] != '-';
    } else {
      const char* point = std::find(b, e, '.');
      tooLarge = std::any_of(b, point, [](char c) { return c >= '1' && c <= '9'; });
    }
    if (tooLarge) return DISP_E_OVERFLOW;
    d = 0;
  } else if (rd.ec != std::errc()) {
    return DISP_E_TYPEMISMATCH;
  }
  n->isInteger = false;
  n->d = d;
  return S_OK;
}

bool ParseDigits(const std::string& s, size_t& pos, size_t count, unsigned* value) {
  if (pos + count > s.size()) return false;
  unsigned v = 0;
  for (size_t k = 0; k < count; ++k) {
    const char c = s[pos + k];
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  pos += count;
  *value = v;
  return true;
}

HRESULT ParseDate(std::wstring_view text, double* out) {
  bool ascii;
  const std::string s = Trimmed(text, &ascii);
  if (!ascii) return DISP_E_TYPEMISMATCH;
  size_t p = 0;
  unsigned y, mo, d, h = 0, mi = 0, sec = 0;
  if (!ParseDigits(s, p, 4, &y) || p >= s.size() || s[p++] != '-' || !ParseDigits(s, p, 2, &mo) ||
      p >= s.size() || s[p++] != '-' || !ParseDigits(s, p, 2, &d))
    return DISP_E_TYPEMISMATCH;
  if (p < s.size()) {
    if (s[p] != ' ' && s[p] != 'T') return DISP_E_TYPEMISMATCH;
    ++p;
    if (!ParseDigits(s, p, 2, &h) || p >= s.size() || s[p++] != ':' || !ParseDigits(s, p, 2, &mi))
      return DISP_E_TYPEMISMATCH;
    if (p < s.size() && (s[p++] != ':' || !ParseDigits(s, p, 2, &sec))) return DISP_E_TYPEMISMATCH;
    if (p != s.size()) return DISP_E_TYPEMISMATCH;
  }
  static constexpr unsigned kDaysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mo < 1 || mo > 12 || d < 1 || d > kDaysInMonth[mo - 1] || (mo == 2 && d == 29 && !leap) || h > 23 ||
      mi > 59 || sec > 59)
    return DISP_E_TYPEMISMATCH;
  const double days = static_cast<double>(DaysFromCivil(y, mo, d)) + kUnixEpochAsDate;
  const double fraction = (h * 3600.0 + mi * 60.0 + sec) / 86400.0;
  *out = days < 0 ? days - fraction : days + fraction;
  return S_OK;
}

std::wstring FormatDouble(double d, bool single) {
  char buffer[64];
  const auto r = single ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(d))
                        : std::to_chars(buffer, buffer + sizeof buffer, d);
  return std::wstring(buffer, r.ptr);
}

std::wstring NumberToText(const VARIANT& v, USHORT flags) {
  switch (v.vt) {
    case VT_BOOL:
      if (flags & VARIANT_ALPHABOOL) return v.boolVal ? L"True" : L"False";
      return v.boolVal ? L"-1" : L"0";
    case VT_R4: return FormatDouble(v.fltVal, true);
    case VT_R8: return FormatDouble(v.dblVal, false);
    case VT_DATE: return FormatDate(v.date);
    default: break;
  }
  const Number n = ReadNumber(v);
  return n.isUnsigned ? std::to_wstring(n.u) : std::to_wstring(n.i);
}

HRESULT TextToTarget(BSTR text, VARTYPE vt, VARIANT* out) {
  const std::wstring_view view = BstrView(text);
  if (vt == VT_BOOL) {
    bool ascii;
    std::string s = Trimmed(view, &ascii);
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ascii && (s == "true" || s == "false")) {
      out->vt = VT_BOOL;
      out->boolVal = s == "true" ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    }
  }
  if (vt == VT_DATE) {
    double date;
    if (SUCCEEDED(ParseDate(view, &date))) {
      out->vt = VT_DATE;
      out->date = date;
      return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
  }
  Number n;
  const HRESULT hr = ParseNumber(view, &n);
  if (FAILED(hr)) return hr;
  return NumberToTarget(n, vt, out);
}

bool IsSupportedTarget(VARTYPE vt) {
  return vt == VT_EMPTY || vt == VT_NULL || vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH ||
         IsNumberType(vt);
}

HRESULT Convert(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT* out, int depth);

// The value property of an object, converted in turn.
HRESULT ConvertObject(IUnknown* object, USHORT flags, VARTYPE vt, VARIANT* out, int depth) {
  if (!object || (flags & VARIANT_NOVALUEPROP) || depth > 4) return DISP_E_TYPEMISMATCH;
  IDispatch* dispatch = nullptr;
  if (FAILED(object->QueryInterface(iid_of<IDispatch>(), reinterpret_cast<void**>(&dispatch))) || !dispatch)
    return DISP_E_TYPEMISMATCH;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT value;
  VariantInit(&value);
  HRESULT hr = dispatch->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
  dispatch->Release();
  if (SUCCEEDED(hr)) hr = Convert(value, flags, vt, out, depth + 1);
  else hr = DISP_E_TYPEMISMATCH;
  VariantClear(&value);
  return hr;
}

HRESULT Convert(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT* out, int depth) {
  if (src.vt == vt) return VariantCopy(out, &src);
  if (src.vt == (VT_BYREF | VT_VARIANT) && src.pvarVal && depth < 8) return Convert(*src.pvarVal, flags, vt, out, depth + 1);
  if (vt == VT_EMPTY) return S_OK;
  if ((vt & ~VT_TYPEMASK) || !IsSupportedTarget(vt)) return DISP_E_BADVARTYPE;
  if (src.vt & (VT_ARRAY | VT_BYREF)) return DISP_E_TYPEMISMATCH;

  if (vt == VT_NULL) {
    if (src.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
    out->vt = VT_NULL;
    return S_OK;
  }
  switch (src.vt) {
    case VT_NULL: return DISP_E_TYPEMISMATCH;
    case VT_EMPTY:
      if (vt == VT_UNKNOWN || vt == VT_DISPATCH) return DISP_E_TYPEMISMATCH;
      if (vt == VT_BSTR) {
        out->bstrVal = SysAllocString(L"");
        if (!out->bstrVal) return E_OUTOFMEMORY;
        out->vt = VT_BSTR;
        return S_OK;
      }
      return NumberToTarget(Number{true, false, 0, 0, 0}, vt, out);
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      IUnknown* object = src.punkVal;
      if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
        out->vt = vt;
        out->punkVal = nullptr;
        if (!object) return S_OK;
        const IID& want = vt == VT_UNKNOWN ? IID_IUnknown : iid_of<IDispatch>();
        const HRESULT hr = object->QueryInterface(want, reinterpret_cast<void**>(&out->punkVal));
        if (FAILED(hr)) {
          out->vt = VT_EMPTY;
          out->punkVal = nullptr;
          return hr == E_NOINTERFACE ? DISP_E_TYPEMISMATCH : hr;
        }
        return S_OK;
      }
      return ConvertObject(object, flags, vt, out, depth);
    }
    case VT_BSTR:
      if (vt == VT_UNKNOWN || vt == VT_DISPATCH) return DISP_E_TYPEMISMATCH;
      return TextToTarget(src.bstrVal, vt, out);
    default: break;
  }
  if (!IsNumberType(src.vt)) return DISP_E_BADVARTYPE;
  if (vt == VT_UNKNOWN || vt == VT_DISPATCH) return DISP_E_TYPEMISMATCH;
  if (vt == VT_BSTR) {
    const std::wstring text = NumberToText(src, flags);
    out->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!out->bstrVal) return E_OUTOFMEMORY;
    out->vt = VT_BSTR;
    return S_OK;
  }
  return NumberToTarget(ReadNumber(src), vt, out);
}

}  // namespace

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  // Convert into a temporary first: dest may be src, and a failure must leave no half value.
  VARIANT result;
  VariantInit(&result);
  const HRESULT hr = Convert(*src, flags, vt, &result, 0);
  if (FAILED(hr)) {
    VariantClear(&result);
    if (dest != src) VariantClear(dest);
    return hr;
  }
  VariantClear(dest);
  *dest = result;
  return S_OK;
}

HRESULT VariantChangeTypeEx(VARIANT* dest, const VARIANT* src, LCID, USHORT flags, VARTYPE vt) {
  return VariantChangeType(dest, src, flags, vt);
}
