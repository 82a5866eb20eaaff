/*
 * Checks the stream form of Variant: a two-byte type followed by a value whose layout depends on
 * that type. RoundTrip writes a value to a fresh memory stream, rewinds and reads it into a new
 * Variant, and the tests compare the two. Arrays of variants and held objects make the form
 * recursive, so depth is limited as well as size. Types that cannot be stored are refused on
 * writing, and a failed read leaves the receiving Variant with its old value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "platform/com/safearray.h"
#include "platform/core/host_objects.h"
#include "platform/core/stream.h"
#include "platform/core/variant_holder.h"
#include "tests/platform/core/test_item.h"

namespace {

// The rewind is needed because the write leaves the position behind the value. A failed step is
// reported without ending the test, so the caller's own checks still run.
Variant RoundTrip(const VARIANT& value) {
  ComPtr<IStream> s;
  CreateMemoryStream(nullptr, &s, 1);
  EXPECT_EQ(Variant(value).Write(s.Get(), false), S_OK);
  s->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  Variant read;
  EXPECT_EQ(read.Read(s.Get(), false), S_OK);
  return read;
}

VARIANT Make(VARTYPE vt) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  return v;
}

TEST(VariantStreamForm, ScalarsRoundTripWithTheirType) {
  std::vector<VARIANT> values;
  values.push_back(Make(VT_EMPTY));
  values.push_back(Make(VT_NULL));
  VARIANT i2 = Make(VT_I2); i2.iVal = -3; values.push_back(i2);
  VARIANT i4 = Make(VT_I4); i4.lVal = 123456789; values.push_back(i4);
  VARIANT r4 = Make(VT_R4); r4.fltVal = 1.5f; values.push_back(r4);
  VARIANT r8 = Make(VT_R8); r8.dblVal = -0.1; values.push_back(r8);
  VARIANT date = Make(VT_DATE); date.date = 45000.25; values.push_back(date);
  VARIANT b = Make(VT_BOOL); b.boolVal = VARIANT_TRUE; values.push_back(b);
  VARIANT ui1 = Make(VT_UI1); ui1.bVal = 200; values.push_back(ui1);
  for (const VARIANT& v : values) {
    SCOPED_TRACE(v.vt);
    Variant read = RoundTrip(v);
    EXPECT_EQ(read.Type(), v.vt);
    // Compares bits rather than values, so a double such as -0.1 must come back exactly. All eight
    // bytes of the value slot are compared, even for a one-byte type.
    EXPECT_EQ(std::memcmp(&read.Get().llVal, &v.llVal, 8), 0);
  }
}

TEST(VariantStreamForm, TextsKeepNullEmptyAndEmbeddedNuls) {
  VARIANT null = Make(VT_BSTR);
  null.bstrVal = nullptr;
  // Null and empty texts are different values here: null must come back as null, and the empty
  // text further down as an allocated BSTR of length 0.
  EXPECT_EQ(RoundTrip(null).Get().bstrVal, nullptr);

  const wchar_t raw[] = {L'a', 0, L'b'};
  Variant text;
  text.Ptr()->vt = VT_BSTR;
  text.Ptr()->bstrVal = SysAllocStringLen(raw, 3);
  Variant read = RoundTrip(text);
  ASSERT_EQ(read.Type(), VT_BSTR);
  // The view is built with its length of 3, since a comparison that stopped at the nul would see
  // only "a".
  EXPECT_EQ(BstrView(read.Get().bstrVal), std::wstring_view(raw, 3));

  Variant empty(L"");
  Variant readEmpty = RoundTrip(empty);
  ASSERT_NE(readEmpty.Get().bstrVal, nullptr);
  EXPECT_EQ(SysStringLen(readEmpty.Get().bstrVal), 0u);
}

TEST(VariantStreamForm, ArraysAndObjectsRoundTrip) {
  Variant list;
  list.Ptr()->vt = VT_ARRAY | VT_BSTR;
  list.Ptr()->parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
  LONG i = 0;
  BSTR first = SysAllocString(L"one");
  SafeArrayPutElement(list.Get().parray, &i, first);
  // SafeArrayPutElement stores its own copy of the text, so the original still has to be freed
  // here. The second element is never set and must come back as null.
  SysFreeString(first);
  Variant read = RoundTrip(list);
  ASSERT_EQ(read.Type(), VT_ARRAY | VT_BSTR);
  ASSERT_EQ(read.Get().parray->rgsabound[0].cElements, 2u);
  EXPECT_EQ(BstrView(static_cast<BSTR*>(read.Get().parray->pvData)[0]), L"one");
  EXPECT_EQ(static_cast<BSTR*>(read.Get().parray->pvData)[1], nullptr);

  Variant mixed;
  mixed.Ptr()->vt = VT_ARRAY | VT_VARIANT;
  // The lower bound is 1, so index 1 is the first element, found at position 0 of pvData. The
  // bound itself has to survive the round trip.
  mixed.Ptr()->parray = SafeArrayCreateVector(VT_VARIANT, 1, 2);
  Variant number(LONG{5});
  i = 1;
  SafeArrayPutElement(mixed.Get().parray, &i, number.Ptr());
  Variant readMixed = RoundTrip(mixed);
  ASSERT_EQ(readMixed.Type(), VT_ARRAY | VT_VARIANT);
  EXPECT_EQ(readMixed.Get().parray->rgsabound[0].lLbound, 1);
  EXPECT_EQ(static_cast<VARIANT*>(readMixed.Get().parray->pvData)[0].lVal, 5);

  Variant object;
  object.Ptr()->vt = VT_UNKNOWN;
  // Detach passes the item's reference on to the variant, so it is not released here.
  object.Ptr()->punkVal = testing_items::MakeItem(9, L"held").As<IUnknown>().Detach();
  Variant readObject = RoundTrip(object);
  ASSERT_EQ(readObject.Type(), VT_UNKNOWN);
  auto item = QueryAs<testing_items::ITestItem>(readObject.Get().punkVal);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->Number(), 9);
  // Reading creates a new object from the stored image; it does not hand back the one that was
  // written.
  EXPECT_NE(readObject.Get().punkVal, object.Get().punkVal);
}

TEST(VariantStreamForm, RefusesWhatItCannotStore) {
  ComPtr<IStream> s;
  CreateMemoryStream(nullptr, &s, 1);
  LONG target = 0;
  VARIANT byRef = Make(VT_I4 | VT_BYREF);
  // The pointer is valid, so the refusal is due to the by-reference type itself: an address means
  // nothing once stored.
  byRef.byref = &target;
  EXPECT_EQ(KbWriteVariant(s.Get(), byRef), DISP_E_BADVARTYPE);
  EXPECT_EQ(KbWriteVariant(s.Get(), Make(VT_VARIANT)), DISP_E_BADVARTYPE);
  EXPECT_EQ(KbWriteVariant(s.Get(), Make(VT_DECIMAL)), DISP_E_BADVARTYPE);
}

TEST(VariantStreamForm, CorruptImagesFailAndKeepTheHeldValue) {
  // Lengths are passed explicitly because the images contain nul bytes. An array puts a 4-byte
  // lower bound and a 4-byte count after its type, a text only a 4-byte count. The oversized
  // counts must fail on the bytes really present.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"unknown type", std::string("\x0E\x00", 2)},
      {"byref type", std::string("\x03\x40" "\x01\x00\x00\x00", 6)},
      {"cut number", std::string("\x05\x00\x01\x02", 4)},
      {"text count beyond the stream", std::string("\x08\x00\xFF\xFF\xFF\x0F", 6)},
      {"negative text count", std::string("\x08\x00\xFE\xFF\xFF\xFF", 6)},
      {"array count beyond the stream", std::string("\x03\x20" "\x00\x00\x00\x00" "\xFF\xFF\xFF\x0F", 10)},
      {"array of arrays", std::string("\x0C\x20" "\x00\x00\x00\x00" "\x01\x00\x00\x00" "\x03\x20", 12)},
      {"object of unknown class", std::string("\x0D\x00") + std::string(16, '\x7F') + std::string(4, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ComPtr<IStream> s;
    CreateMemoryStreamOnBytes(c.bytes.data(), c.bytes.size(), &s);
    // The held value differs from anything in the images, so a partly applied read would show as
    // another type or number.
    Variant held(LONG{77});
    EXPECT_TRUE(FAILED(held.Read(s.Get(), false)));
    EXPECT_EQ(held.Type(), VT_I4);
    EXPECT_EQ(held.Get().lVal, 77);
  }
}

TEST(VariantStreamForm, DeeplyNestedVariantArraysAreRefused) {
  // 200 levels of one-element VT_VARIANT arrays.
  std::string bytes;
  // Each level is 10 bytes: the type, lower bound 0 and count 1, with the next level as its single
  // element. The whole is 200 * 10 + 2 = 2002 bytes, complete at every level, so it is the depth
  // that has to be refused.
  for (int i = 0; i < 200; ++i) bytes += std::string("\x0C\x20" "\x00\x00\x00\x00" "\x01\x00\x00\x00", 10);
  // The innermost element is an empty variant, which has a type and no value bytes.
  bytes += std::string("\x00\x00", 2);
  ComPtr<IStream> s;
  CreateMemoryStreamOnBytes(bytes.data(), bytes.size(), &s);
  Variant v;
  EXPECT_EQ(v.Read(s.Get(), false), STG_E_DOCFILECORRUPT);
}

}  // namespace
