/*
 * Converts small hand-made VARIANTs with VariantChangeType and checks the status, the resulting
 * type and the value. The makers set a type tag and its matching union field, the table feeds one
 * source per row to the conversion, and Show turns the outcome into text so that one comparison
 * serves for all result types. Further tests cover what a table row can't show: flags, references,
 * in-place calls, copies and objects with a value property. Strings and arrays are owned by the
 * VARIANT that holds them, so the tests free them with VariantClear, and a borrowed pointer must
 * not be cleared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/com/safearray.h"
#include "platform/com/variant.h"

namespace {

// The tag in vt decides which union field a reader looks at, so each maker has to set the two as a
// pair.
VARIANT I2(SHORT v) { VARIANT r; VariantInit(&r); r.vt = VT_I2; r.iVal = v; return r; }
VARIANT I4(LONG v) { VARIANT r; VariantInit(&r); r.vt = VT_I4; r.lVal = v; return r; }
VARIANT R4(float v) { VARIANT r; VariantInit(&r); r.vt = VT_R4; r.fltVal = v; return r; }
VARIANT R8(double v) { VARIANT r; VariantInit(&r); r.vt = VT_R8; r.dblVal = v; return r; }
VARIANT Date(double v) { VARIANT r; VariantInit(&r); r.vt = VT_DATE; r.date = v; return r; }
// VARIANT_TRUE is -1, not 1, which is why the table expects "i4:-1" for a true converted to a
// LONG.
VARIANT Bool(bool v) { VARIANT r; VariantInit(&r); r.vt = VT_BOOL; r.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE; return r; }
VARIANT Empty() { VARIANT r; VariantInit(&r); return r; }
VARIANT Null() { VARIANT r; VariantInit(&r); r.vt = VT_NULL; return r; }
// Text VARIANTs are made per case and freed by the test.
VARIANT Text(const wchar_t* t) { VARIANT r; VariantInit(&r); r.vt = VT_BSTR; r.bstrVal = SysAllocString(t); return r; }

// The converted value in one comparable form: numbers as double, texts as text.
std::wstring Show(const VARIANT& v) {
  // The prefix carries the type, so the right number in the wrong type still fails: 12 shows as
  // "i4:12" or as "r8:12.000000".
  switch (v.vt) {
    case VT_EMPTY: return L"empty";
    case VT_NULL: return L"null";
    case VT_I2: return L"i2:" + std::to_wstring(v.iVal);
    case VT_I4: return L"i4:" + std::to_wstring(v.lVal);
    // std::to_wstring prints floating values with six decimals, so 0.5 becomes "r4:0.500000";
    // differences beyond the sixth decimal don't show.
    case VT_R4: return L"r4:" + std::to_wstring(v.fltVal);
    case VT_R8: return L"r8:" + std::to_wstring(v.dblVal);
    case VT_DATE: return L"date:" + std::to_wstring(v.date);
    case VT_BOOL: return L"bool:" + std::to_wstring(v.boolVal);
    case VT_BSTR: return L"bstr:" + std::wstring(BstrView(v.bstrVal));
    // A type without its own case shows its tag number, which makes an unexpected result readable
    // in the failure message.
    default: return L"vt" + std::to_wstring(v.vt);
  }
}

// One row of the table. The source is a plain struct, so copying a row or its source copies only
// the string pointer, not the string.
struct Case {
  const char* what;
  VARIANT source;
  VARTYPE target;
  HRESULT result;
  const wchar_t* expected;  // Show() of the result on success
};

TEST(VariantChangeType, TableOfConversions) {
  // All sources, strings included, are made when this array is initialised, before the first
  // conversion runs. Two rules decide many rows: halves round to the even neighbour, so 2.5 gives
  // 2, 3.5 gives 4 and the text "12.5" gives 12; and dates count days from 1899-12-30, so
  // 1899-12-31 is 1 and noon on 1900-01-01 is 2.5.
  const Case cases[] = {
      // numbers among each other
      {"i4 to i2", I4(32767), VT_I2, S_OK, L"i2:32767"},
      {"i4 to i2 overflow", I4(32768), VT_I2, DISP_E_OVERFLOW, nullptr},
      {"i4 to i2 negative overflow", I4(-32769), VT_I2, DISP_E_OVERFLOW, nullptr},
      {"i2 to r8", I2(-5), VT_R8, S_OK, L"r8:-5.000000"},
      {"r8 to i4 rounds half to even", R8(2.5), VT_I4, S_OK, L"i4:2"},
      {"r8 to i4 rounds half to even up", R8(3.5), VT_I4, S_OK, L"i4:4"},
      {"r8 to i4 negative", R8(-1.6), VT_I4, S_OK, L"i4:-2"},
      {"r8 to i4 overflow", R8(3e9), VT_I4, DISP_E_OVERFLOW, nullptr},
      {"nan to i4 overflows", R8(std::nan("")), VT_I4, DISP_E_OVERFLOW, nullptr},
      {"r8 to r4", R8(0.5), VT_R4, S_OK, L"r4:0.500000"},
      {"r8 to r4 overflow", R8(1e300), VT_R4, DISP_E_OVERFLOW, nullptr},
      {"r4 to r8", R4(1.25f), VT_R8, S_OK, L"r8:1.250000"},
      {"date to r8", Date(45000.5), VT_R8, S_OK, L"r8:45000.500000"},
      {"i4 to date", I4(2), VT_DATE, S_OK, L"date:2.000000"},
      // booleans: true is -1
      {"true to i4", Bool(true), VT_I4, S_OK, L"i4:-1"},
      {"false to r8", Bool(false), VT_R8, S_OK, L"r8:0.000000"},
      {"i2 to bool", I2(7), VT_BOOL, S_OK, L"bool:-1"},
      {"zero to bool", R8(0.0), VT_BOOL, S_OK, L"bool:0"},
      {"true to text", Bool(true), VT_BSTR, S_OK, L"bstr:-1"},
      // text to numbers, in the C locale
      {"digits to i4", Text(L"12"), VT_I4, S_OK, L"i4:12"},
      {"blanks and sign to i4", Text(L"  -12 "), VT_I4, S_OK, L"i4:-12"},
      {"plus sign to i2", Text(L"+7"), VT_I2, S_OK, L"i2:7"},
      {"decimal text to i4 rounds", Text(L"12.5"), VT_I4, S_OK, L"i4:12"},
      {"decimal point, not comma", Text(L"1.5"), VT_R8, S_OK, L"r8:1.500000"},
      {"exponent to r8", Text(L"2e3"), VT_R8, S_OK, L"r8:2000.000000"},
      {"comma decimal is not a number", Text(L"1,5"), VT_R8, DISP_E_TYPEMISMATCH, nullptr},
      {"letters to i4", Text(L"abc"), VT_I4, DISP_E_TYPEMISMATCH, nullptr},
      {"empty text to i4", Text(L""), VT_I4, DISP_E_TYPEMISMATCH, nullptr},
      {"hex text is not read", Text(L"0x10"), VT_I4, DISP_E_TYPEMISMATCH, nullptr},
      {"inf text is not read", Text(L"inf"), VT_R8, DISP_E_TYPEMISMATCH, nullptr},
      {"text overflow to i2", Text(L"40000"), VT_I2, DISP_E_OVERFLOW, nullptr},
      {"text overflow to r8", Text(L"1e999"), VT_R8, DISP_E_OVERFLOW, nullptr},
      {"tiny text rounds to zero", Text(L"1e-999"), VT_R8, S_OK, L"r8:0.000000"},
      {"huge integer text to i4", Text(L"99999999999999999999"), VT_I4, DISP_E_OVERFLOW, nullptr},
      {"True text to bool", Text(L"true"), VT_BOOL, S_OK, L"bool:-1"},
      {"False text to bool", Text(L" FALSE "), VT_BOOL, S_OK, L"bool:0"},
      {"number text to bool", Text(L"0"), VT_BOOL, S_OK, L"bool:0"},
      {"word to bool", Text(L"yes"), VT_BOOL, DISP_E_TYPEMISMATCH, nullptr},
      {"iso date text", Text(L"1899-12-31"), VT_DATE, S_OK, L"date:1.000000"},
      {"iso date and time", Text(L"1900-01-01T12:00:00"), VT_DATE, S_OK, L"date:2.500000"},
      {"bad date", Text(L"2023-02-30"), VT_DATE, DISP_E_TYPEMISMATCH, nullptr},
      // numbers to text
      {"i4 to text", I4(-42), VT_BSTR, S_OK, L"bstr:-42"},
      {"r8 to text is shortest exact", R8(0.1), VT_BSTR, S_OK, L"bstr:0.1"},
      {"r4 to text", R4(12.5f), VT_BSTR, S_OK, L"bstr:12.5"},
      {"date to text", Date(2.5), VT_BSTR, S_OK, L"bstr:1900-01-01 12:00:00"},
      {"whole date to text", Date(1.0), VT_BSTR, S_OK, L"bstr:1899-12-31"},
      // empty and null
      {"empty to i4", Empty(), VT_I4, S_OK, L"i4:0"},
      {"empty to text", Empty(), VT_BSTR, S_OK, L"bstr:"},
      {"empty to bool", Empty(), VT_BOOL, S_OK, L"bool:0"},
      {"empty to null", Empty(), VT_NULL, S_OK, L"null"},
      {"null to i4", Null(), VT_I4, DISP_E_TYPEMISMATCH, nullptr},
      {"null to text", Null(), VT_BSTR, DISP_E_TYPEMISMATCH, nullptr},
      {"anything to empty", I4(5), VT_EMPTY, S_OK, L"empty"},
      {"i4 to null", I4(5), VT_NULL, DISP_E_TYPEMISMATCH, nullptr},
      // objects and unsupported types
      {"number to object", I4(1), VT_UNKNOWN, DISP_E_TYPEMISMATCH, nullptr},
      {"text to dispatch", Text(L"x"), VT_DISPATCH, DISP_E_TYPEMISMATCH, nullptr},
      {"to currency", I4(1), VT_CY, DISP_E_BADVARTYPE, nullptr},
      {"to an array", I4(1), VT_ARRAY | VT_I4, DISP_E_BADVARTYPE, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A shallow copy: both hold the same string. Clearing the copy below frees it, and the row's
    // source isn't read again.
    VARIANT source = c.source;
    // Starts as a number, so a failing row passes only if the call really resets the output to
    // VT_EMPTY.
    VARIANT out = I4(99);
    const HRESULT hr = VariantChangeType(&out, &source, 0, c.target);
    // EXPECT rather than ASSERT, so a wrong row is reported and the loop still reaches the
    // clearing below and the remaining rows.
    EXPECT_EQ(hr, c.result);
    // Failing rows have a null expected text, so Show's result may be compared only after success.
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(out.vt, c.target);
      EXPECT_EQ(Show(out), c.expected);
    } else {
      EXPECT_EQ(out.vt, VT_EMPTY);  // no half value left behind
    }
    VariantClear(&out);
    VariantClear(&source);
  }
}

TEST(VariantChangeType, AlphaBoolFlagGivesWords) {
  VARIANT b = Bool(false), out = Empty();
  // Without this flag a boolean becomes its number as text, as in the table, where true gives
  // "-1".
  ASSERT_EQ(VariantChangeType(&out, &b, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
  EXPECT_EQ(BstrView(out.bstrVal), L"False");
  VariantClear(&out);
}

// Scripts hand variables to object members by reference.
TEST(VariantChangeType, ReferenceToAVariantConvertsTheValueReferredTo) {
  VARIANT referred = Text(L"42"), ref = Empty(), out = Empty();
  // This tag means that pvarVal points to another VARIANT. ref owns nothing, so only referred and
  // out are cleared.
  ref.vt = VT_BYREF | VT_VARIANT;
  ref.pvarVal = &referred;
  ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_I4), S_OK);
  EXPECT_EQ(out.lVal, 42);
  // out still holds the LONG 42 here; a number owns no memory, so it can be overwritten without
  // clearing.
  ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_BSTR), S_OK);
  EXPECT_EQ(BstrView(out.bstrVal), L"42");
  // Cleared before referred is checked: had the conversion shared the string instead of copying
  // it, the next line would find it gone.
  VariantClear(&out);
  EXPECT_EQ(BstrView(referred.bstrVal), L"42");  // the referred value is left alone
  VariantClear(&referred);
}

TEST(VariantChangeType, InPlaceConversionReplacesOrKeepsTheValue) {
  VARIANT v = Text(L"12");
  // Source and destination are the same VARIANT, so the text has to be read before it is replaced.
  // Afterwards v is a plain number and needs no clearing.
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 12);
  VARIANT t = Text(L"letters");
  // With a separate output a failure leaves VT_EMPTY, as the table checks; here that would destroy
  // the caller's only copy of the text.
  EXPECT_EQ(VariantChangeType(&t, &t, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(t.vt, VT_BSTR);  // a failed in-place conversion keeps the source
  VariantClear(&t);
}

TEST(VariantChangeType, SameTypeIsADeepCopy) {
  VARIANT a = Text(L"copy"), out = Empty();
  ASSERT_EQ(VariantChangeType(&out, &a, 0, VT_BSTR), S_OK);
  // The pointers must differ because each VARIANT frees its own string; a shared one would be
  // freed twice below.
  EXPECT_NE(out.bstrVal, a.bstrVal);
  EXPECT_EQ(BstrView(out.bstrVal), L"copy");
  VariantClear(&out);
  VariantClear(&a);

  VARIANT array;
  VariantInit(&array);
  array.vt = VT_ARRAY | VT_I4;
  // A vector of two LONGs with lower bound 0.
  array.parray = SafeArrayCreateVector(VT_I4, 0, 2);
  ASSERT_EQ(VariantChangeType(&out, &array, 0, VT_ARRAY | VT_I4), S_OK);
  EXPECT_NE(out.parray, array.parray);
  // An array is copied only as the type it has; changing the elements from I4 to R8 is refused.
  EXPECT_EQ(VariantChangeType(&out, &array, 0, VT_ARRAY | VT_R8), DISP_E_BADVARTYPE);
  VariantClear(&out);
  VariantClear(&array);
}

// An automation object whose value property is a number.
struct ValueObject final : IDispatch {
  // Starts at 1 for the test's own hold on the object, so a balanced conversion brings it back to
  // 1.
  ULONG refs = 1;
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == iid_of<IDispatch>()) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  // Doesn't delete at zero, since the object is a local variable of the test.
  ULONG Release() override { return --refs; }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    // Only reading the default property is answered. The flag is tested as a bit because a caller
    // may combine it with others.
    if (id != DISPID_VALUE || !(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
    *result = R8(7.0);
    return S_OK;
  }
};

TEST(VariantChangeType, ObjectsGiveTheirValueProperty) {
  ValueObject object;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  // The pointer is borrowed without AddRef, so v is never cleared; doing so would release a
  // reference nobody took.
  v.pdispVal = &object;
  VARIANT out = Empty();
  // Takes two steps: the value property gives the double 7.0, which is then converted to the LONG
  // 7.
  ASSERT_EQ(VariantChangeType(&out, &v, 0, VT_I4), S_OK);
  EXPECT_EQ(out.lVal, 7);
  // The flag forbids reading the value property, which leaves nothing to make a number from.
  EXPECT_EQ(VariantChangeType(&out, &v, VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);
  // Here the object itself is wanted, not its value; out gets a counted reference that the
  // VariantClear below gives back.
  ASSERT_EQ(VariantChangeType(&out, &v, 0, VT_UNKNOWN), S_OK);
  EXPECT_EQ(out.punkVal, static_cast<IUnknown*>(&object));
  VariantClear(&out);
  EXPECT_EQ(object.refs, 1u);
}

}  // namespace
