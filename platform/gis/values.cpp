// Names and values shared by the drivers: the name check, case-blind comparison, conversions
// between VARIANTs and stored values by field type, and the report of a record that cannot be read.
#include <cmath>
#include <cwctype>
#include <limits>

#include "platform/com/error_info.h"
#include "platform/core/stream.h"
#include "platform/gis/driver.h"

namespace kxgis {

// Length counts wchar_t units: 160 pass, 161 fail. Separators, quotes, colons and control
// characters are refused because names go into paths and quoted SQL. A dot inside a name passes,
// as in a.b, but ".." anywhere or "." alone does not.
HRESULT CheckName(std::wstring_view name) {
  if (name.empty() || name.size() > 160) return GIS_E_BAD_NAME;
  if (name.find(L"..") != std::wstring_view::npos) return GIS_E_BAD_NAME;
  for (wchar_t c : name)
    if (c < 0x20 || c == L'/' || c == L'\\' || c == L'"' || c == L'\'' || c == L':' || c == 0x7F) return GIS_E_BAD_NAME;
  if (name == L".") return GIS_E_BAD_NAME;
  return S_OK;
}

// Maps one wchar_t to one wchar_t, so the length stays the same. SameName relies on that when it
// compares sizes first and skips the lowering for names of different length.
std::wstring Lower(std::wstring_view text) {
  std::wstring out(text);
  for (wchar_t& c : out) c = static_cast<wchar_t>(std::towlower(c));
  return out;
}

namespace {
// A quote inside the text is doubled, so O'Neil in single quotes becomes 'O''Neil'. Without the
// doubling the quoted text would end at its first inner quote.
std::wstring Enclose(std::wstring_view text, wchar_t quote) {
  std::wstring out(1, quote);
  for (wchar_t c : text) {
    out += c;
    if (c == quote) out += quote;
  }
  return out + quote;
}
}  // namespace

std::wstring QuoteIdentifier(std::wstring_view name) { return Enclose(name, L'"'); }
std::wstring SqlLiteral(std::wstring_view text) { return Enclose(text, L'\''); }

bool SameName(std::wstring_view a, std::wstring_view b) { return a.size() == b.size() && Lower(a) == Lower(b); }

// For where "roads", oid 7 and why "bad header" the text is "roads: record 7 cannot be read: bad
// header".
HRESULT UnreadableRecord(std::wstring_view where, int32_t oid, std::wstring_view why) {
  std::wstring text(where);
  text += L": record " + std::to_wstring(oid) + L" cannot be read: ";
  text += why;
  return PemmetUtil::ChainError(GIS_E_IO, iid_of<ICursor>(), text.c_str());
}

std::string SqlDefaultClause(const FieldDef& f) {
  if (auto* i = std::get_if<int64_t>(&f.defaultValue)) return " DEFAULT " + std::to_string(*i);
  if (auto* d = std::get_if<double>(&f.defaultValue)) {
    char text[40];
    // Seventeen significant digits are enough for a double to read back as the same double.
    std::snprintf(text, sizeof text, "%.17g", *d);
    return std::string(" DEFAULT ") + text;
  }
  if (auto* t = std::get_if<std::wstring>(&f.defaultValue)) return " DEFAULT " + WideToUtf8(SqlLiteral(*t));
  return {};
}

// A shape with no parts or one part passes. Several parts fail only where a geometry field is
// marked singlePart.
HRESULT CheckSingleLines(const std::vector<FieldDef>& fields, const Record& r) {
  for (const FieldDef& f : fields)
    if (f.type == kGisFieldGeometry && f.singlePart && r.shape.partStarts.size() > 1) return GIS_E_BAD_VALUE;
  return S_OK;
}

// Names come back trimmed and unquoted, in list order. An empty list fails, since its one name is
// empty and CheckName refuses it. After a failure names still holds the entries read before the
// bad one.
HRESULT SplitTableList(const std::wstring& tables, std::vector<std::wstring>* names) {
  names->clear();
  size_t start = 0;
  while (start <= tables.size()) {
    // A comma inside a quoted name is part of the name.
    size_t comma = start;
    for (bool quoted = false; comma < tables.size() && (quoted || tables[comma] != L','); ++comma)
      if (tables[comma] == L'"') quoted = !quoted;
    std::wstring name = tables.substr(start, comma - start);
    while (!name.empty() && name.front() == L' ') name.erase(0, 1);
    while (!name.empty() && name.back() == L' ') name.pop_back();
    // The enclosing quotes must go before the check, because CheckName refuses a name that
    // contains a quote.
    name = UnquoteIdentifier(name);
    if (HRESULT hr = CheckName(name); FAILED(hr)) return hr;
    names->push_back(std::move(name));
    // After the last name start becomes size + 1 and the loop ends. In "a," start becomes 2, equal
    // to the size, so one more round finds an empty name and the list is refused.
    start = comma + 1;
  }
  return S_OK;
}

// Gives the first field of the type, or -1 if the table has none, so test the result before using
// it as an index.
int32_t TableSource::OidIndex() const {
  const auto& f = Fields();
  for (size_t i = 0; i < f.size(); ++i)
    if (f[i].type == kGisFieldOID) return static_cast<int32_t>(i);
  return -1;
}

int32_t TableSource::ShapeIndex() const {
  const auto& f = Fields();
  for (size_t i = 0; i < f.size(); ++i)
    if (f[i].type == kGisFieldGeometry) return static_cast<int32_t>(i);
  return -1;
}

int32_t TableSource::FindField(std::wstring_view name) const { return FindFieldIn(Fields(), name); }

std::wstring UnquoteIdentifier(std::wstring_view name) {
  if (name.size() < 2 || name.front() != L'"' || name.back() != L'"') return std::wstring(name);
  std::wstring inner;
  for (size_t i = 1; i + 1 < name.size(); ++i) {
    inner += name[i];
    // A doubled quote stands for one, so the second is skipped: "a""b" gives a"b. The bound on i +
    // 2 keeps the closing quote from being taken as half of a pair.
    if (name[i] == L'"' && i + 2 < name.size() && name[i + 1] == L'"') ++i;
  }
  return inner;
}

// The whole name is tried first, so a field whose own name holds a dot is found before the name is
// split. Where several fields match, the first one wins.
int32_t FindFieldIn(const std::vector<FieldDef>& fields, std::wstring_view name) {
  for (size_t i = 0; i < fields.size(); ++i)
    if (SameName(fields[i].name, name)) return static_cast<int32_t>(i);
  // The last dot outside quotes splits a qualified name.
  size_t dot = std::wstring_view::npos;
  bool quoted = false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == L'"') quoted = !quoted;
    else if (name[i] == L'.' && !quoted) dot = i;
  }
  // With roads.name the column is name and the table roads; a.b.c gives column c in table a.b.
  // Without a dot the table stays empty and a column of any table matches.
  const std::wstring column = UnquoteIdentifier(dot == std::wstring_view::npos ? name : name.substr(dot + 1));
  const std::wstring table = dot == std::wstring_view::npos ? std::wstring() : UnquoteIdentifier(name.substr(0, dot));
  for (size_t i = 0; i < fields.size(); ++i)
    if (SameName(fields[i].name, column) && (table.empty() || SameName(fields[i].table, table)))
      return static_cast<int32_t>(i);
  return -1;
}

// These tags must agree with the ones VariantFromValue sets for the same field types. Types
// outside the list, such as blobs, are passed as objects.
USHORT ValueTypeTag(int32_t fieldType) {
  switch (fieldType) {
    case kGisFieldSmallInteger: return VT_I2;
    case kGisFieldInteger:
    case kGisFieldOID: return VT_I4;
    case kGisFieldSingle: return VT_R4;
    case kGisFieldDouble: return VT_R8;
    case kGisFieldString: return VT_BSTR;
    case kGisFieldDate: return VT_DATE;
    default: return VT_UNKNOWN;
  }
}

namespace {

// Returns false for tags outside the list, and callers turn that into GIS_E_BAD_VALUE.
bool VariantNumber(const VARIANT& v, double* out) {
  switch (v.vt) {
    case VT_I2: *out = v.iVal; return true;
    case VT_I4:
    case VT_INT: *out = v.lVal; return true;
    case VT_I8: *out = static_cast<double>(v.llVal); return true;
    case VT_UI1: *out = v.bVal; return true;
    case VT_UI2: *out = v.uiVal; return true;
    case VT_UI4:
    case VT_UINT: *out = v.ulVal; return true;
    case VT_I1: *out = v.cVal; return true;
    case VT_R4: *out = v.fltVal; return true;
    case VT_R8:
    case VT_DATE: *out = v.dblVal; return true;
    // True becomes -1, the numeric value of VARIANT_TRUE, so a boolean stored in an integer field
    // reads -1.
    case VT_BOOL: *out = v.boolVal ? -1 : 0; return true;
    case VT_BSTR: {
      // The copy gives wcstod a terminated string. Trailing spaces are skipped and then the text
      // must end, so "12 " reads as 12 while "12 m" is refused.
      const std::wstring text(BstrView(v.bstrVal));
      if (text.empty()) return false;
      wchar_t* end = nullptr;
      *out = std::wcstod(text.c_str(), &end);
      while (end && *end == L' ') ++end;
      return end && *end == 0;
    }
    default: return false;
  }
}

}  // namespace

// Writes *out only on success. Object id and geometry fields have no case here, so a value that is
// not null is refused for them.
HRESULT ValueFromVariant(const FieldDef& field, const VARIANT& in, Value* out) {
  if (in.vt == VT_EMPTY || in.vt == VT_NULL) {
    if (!field.nullable) return GIS_E_BAD_VALUE;
    *out = std::monostate{};
    return S_OK;
  }
  double number = 0;
  switch (field.type) {
    case kGisFieldSmallInteger:
    case kGisFieldInteger: {
      // NaN needs its own test: it compares false with both bounds below and would reach the
      // integer cast, which is undefined for it.
      if (!VariantNumber(in, &number) || std::isnan(number)) return GIS_E_BAD_VALUE;
      const double r = std::round(number);
      const double lo = field.type == kGisFieldSmallInteger ? -32768.0 : -2147483648.0;
      const double hi = field.type == kGisFieldSmallInteger ? 32767.0 : 2147483647.0;
      // The range is tested after rounding, with halves going away from zero. For a small integer
      // 32767.4 becomes 32767 and passes, while 32767.5 becomes 32768 and is refused.
      if (r < lo || r > hi) return GIS_E_BAD_VALUE;
      *out = static_cast<int64_t>(r);
      return S_OK;
    }
    case kGisFieldSingle:
    case kGisFieldDouble:
    case kGisFieldDate:
      if (!VariantNumber(in, &number)) return GIS_E_BAD_VALUE;
      *out = field.type == kGisFieldSingle ? static_cast<double>(static_cast<float>(number)) : number;
      return S_OK;
    case kGisFieldString: {
      std::wstring text;
      if (in.vt == VT_BSTR) {
        text = std::wstring(BstrView(in.bstrVal));
      } else if (VariantNumber(in, &number)) {
        text = std::to_wstring(number);
        // Whole numbers are written without decimals, so 3.0 gives "3" and not "3.000000". Below
        // 1e15 the cast to int64_t is exact and cannot overflow.
        if (number == std::floor(number) && std::fabs(number) < 1e15) text = std::to_wstring(static_cast<int64_t>(number));
      } else {
        return GIS_E_BAD_VALUE;
      }
      // The length counts wchar_t units, and a field length of zero or less means no limit. Text
      // that is too long is refused, not cut.
      if (field.length > 0 && static_cast<int32_t>(text.size()) > field.length) return GIS_E_BAD_VALUE;
      *out = std::move(text);
      return S_OK;
    }
    case kGisFieldBlob: {
      auto stream = in.vt == VT_UNKNOWN ? QueryAs<IStream>(in.punkVal) : ComPtr<IStream>();
      if (!stream) return GIS_E_BAD_VALUE;
      std::vector<uint8_t> bytes;
      const HRESULT hr = BytesFromStream(stream.Get(), &bytes);
      if (FAILED(hr)) return hr;
      *out = std::move(bytes);
      return S_OK;
    }
    default:
      return GIS_E_BAD_VALUE;
  }
}

HRESULT VariantFromValue(const FieldDef& field, const Value& in, VARIANT* out) {
  // VariantInit does not free what the variant held, so pass one that owns nothing.
  VariantInit(out);
  if (std::holds_alternative<std::monostate>(in)) {
    out->vt = VT_NULL;
    return S_OK;
  }
  switch (field.type) {
    case kGisFieldSmallInteger:
    case kGisFieldInteger:
    case kGisFieldOID: {
      int64_t v = 0;
      if (auto* i = std::get_if<int64_t>(&in)) v = *i;
      else if (auto* d = std::get_if<double>(&in)) v = static_cast<int64_t>(std::llround(*d));
      else return GIS_E_BAD_VALUE;
      if (field.type == kGisFieldSmallInteger) {
        out->vt = VT_I2;
        out->iVal = static_cast<SHORT>(v);
      } else {
        out->vt = VT_I4;
        out->lVal = static_cast<LONG>(v);
      }
      return S_OK;
    }
    case kGisFieldSingle:
    case kGisFieldDouble:
    case kGisFieldDate: {
      double v = 0;
      if (auto* d = std::get_if<double>(&in)) v = *d;
      else if (auto* i = std::get_if<int64_t>(&in)) v = static_cast<double>(*i);
      else return GIS_E_BAD_VALUE;
      if (field.type == kGisFieldSingle) {
        out->vt = VT_R4;
        out->fltVal = static_cast<float>(v);
      } else {
        out->vt = field.type == kGisFieldDate ? VT_DATE : VT_R8;
        out->dblVal = v;
      }
      return S_OK;
    }
    case kGisFieldString: {
      std::wstring text;
      if (auto* s = std::get_if<std::wstring>(&in)) text = *s;
      else if (auto* i = std::get_if<int64_t>(&in)) text = std::to_wstring(*i);
      else if (auto* d = std::get_if<double>(&in)) text = std::to_wstring(*d);
      out->vt = VT_BSTR;
      // Passing the length keeps zero characters inside the text. If the allocation fails, the
      // variant is left as a null BSTR, which VariantClear accepts.
      out->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      return out->bstrVal ? S_OK : E_OUTOFMEMORY;
    }
    case kGisFieldBlob: {
      auto* bytes = std::get_if<std::vector<uint8_t>>(&in);
      if (!bytes) return GIS_E_BAD_VALUE;
      IStream* stream = nullptr;
      const HRESULT hr = NewBlobStream(*bytes, &stream);
      if (FAILED(hr)) return hr;
      out->vt = VT_UNKNOWN;
      // The stream's reference moves to the variant without another AddRef; VariantClear on the
      // variant releases it.
      out->punkVal = stream;
      return S_OK;
    }
    default:
      return GIS_E_BAD_VALUE;
  }
}

}  // namespace kxgis
