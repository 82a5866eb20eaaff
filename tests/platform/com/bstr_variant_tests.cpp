/*
 * Covers the string, variant and array types of COM automation, with the stress on who owns what.
 * Copies of strings and arrays must be independent of their source, while interface pointers are
 * shared and counted. Text conversion between UTF-8, UTF-16 and wide strings is checked as well.
 */
#include <gtest/gtest.h>

#include "platform/com/safearray.h"
#include "platform/com/variant.h"

namespace {

TEST(Bstr, KeepsEmbeddedNulsAndTellsNullFromEmpty) {
  const wchar_t text[] = {L'a', 0, L'b'};
  BSTR b = SysAllocStringLen(text, 3);
  EXPECT_EQ(SysStringLen(b), 3u);
  EXPECT_EQ(SysStringByteLen(b), 3u * sizeof(OLECHAR));
  EXPECT_EQ(b[1], 0);
  // Index 3 lies just past the three counted characters; the terminator is there but is not part
  // of the length.
  EXPECT_EQ(b[3], 0);  // always terminated
  SysFreeString(b);

  BSTR empty = SysAllocString(L"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  SysFreeString(empty);
  SysFreeString(nullptr);
}

TEST(Bstr, ReallocationReplacesTheText) {
  BSTR b = SysAllocString(L"old");
  ASSERT_TRUE(SysReAllocString(&b, L"longer text"));
  EXPECT_EQ(BstrView(b), L"longer text");
  SysFreeString(b);
}

TEST(TextConversion, Utf8AndUtf16RoundTripOutsideTheBasicPlane) {
  const std::wstring text = L"Stra\u00dfe \u6771\u4eac \U0001F697";
  EXPECT_EQ(Utf8ToWide(WideToUtf8(text)), text);
  const std::u16string utf16 = WideToUtf16(text);
  EXPECT_EQ(utf16.size(), text.size() + 1);  // the car needs a surrogate pair
  EXPECT_EQ(Utf16ToWide(utf16), text);
  // The expected text is split in two because a hexadecimal escape would otherwise swallow the A
  // as another digit.
  EXPECT_EQ(Utf8ToWide("\xff\x41"), L"\xFFFD" L"A");  // bad bytes are replaced, not fatal
}

// Release only counts and never deletes, since the object lives on the stack. refs starts at 1 for
// the test itself.
class CountingUnknown final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  ULONG refs = 1;
};

TEST(Variant, CopyAndClearOwnTheirContent) {
  CountingUnknown unknown;
  VARIANT a, b;
  VariantInit(&a);
  VariantInit(&b);
  a.vt = VT_UNKNOWN;
  a.punkVal = &unknown;
  // The variant needs a reference of its own, as VariantClear will release one. The count goes
  // from 1 to 2 here, to 3 with the copy, and back to 1 after both clears.
  unknown.AddRef();
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  EXPECT_EQ(unknown.refs, 3u);
  VariantClear(&a);
  VariantClear(&b);
  EXPECT_EQ(unknown.refs, 1u);
  EXPECT_EQ(b.vt, VT_EMPTY);

  a.vt = VT_BSTR;
  a.bstrVal = SysAllocString(L"text");
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  EXPECT_NE(a.bstrVal, b.bstrVal);
  EXPECT_EQ(BstrView(b.bstrVal), L"text");
  VariantClear(&a);
  VariantClear(&b);
}

TEST(SafeArray, OneDimensionalBstrArrayCopiesItsElements) {
  // Two elements from lower bound 0 make 0 and 1 the valid indices, so 2 is refused and the upper
  // bound is 1.
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 2);
  ASSERT_NE(array, nullptr);
  BSTR text = SysAllocString(L"first");
  LONG index = 0;
  ASSERT_EQ(SafeArrayPutElement(array, &index, text), S_OK);
  SysFreeString(text);  // the array holds its own copy
  index = 2;
  EXPECT_EQ(SafeArrayPutElement(array, &index, nullptr), DISP_E_BADINDEX);

  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(array, &copy), S_OK);
  // The source is destroyed before the copy is read, so the text can only come from the copy.
  SafeArrayDestroy(array);
  index = 0;
  BSTR out = nullptr;
  ASSERT_EQ(SafeArrayGetElement(copy, &index, &out), S_OK);
  EXPECT_EQ(BstrView(out), L"first");
  LONG upper = -1;
  SafeArrayGetUBound(copy, 1, &upper);
  EXPECT_EQ(upper, 1);
  SysFreeString(out);
  SafeArrayDestroy(copy);
}

}  // namespace
