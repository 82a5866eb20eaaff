/*
 * Checks the text types: String, BString with its null and empty states, and StringArray. The
 * parts most easily broken are the clamping of out-of-range positions, printf-style formatting of
 * wide text, and the stream form, a 32-bit count of UTF-16 units followed by the units. That form
 * is the same whatever the width of wchar_t. A failed read leaves the text as it was.
 */
#include <gtest/gtest.h>

#include "platform/core/stream.h"
#include "platform/core/text.h"

namespace {

TEST(String, ConstructionAppendAndPieces) {
  EXPECT_EQ(String(L"abcdef", 3).str(), L"abc");
  EXPECT_EQ(String(L"abcdef").str(), L"abcdef");
  EXPECT_EQ(String(static_cast<const wchar_t*>(nullptr)).str(), L"");
  String s(L"Net");
  s += L"work";
  s.Append(L"Source!!", 6);
  EXPECT_EQ(s.str(), L"NetworkSource");
  EXPECT_EQ(s.GetLength(), 13);
  EXPECT_EQ(s.Left(3).str(), L"Net");
  EXPECT_EQ(s.Left(99).str(), L"NetworkSource");
  EXPECT_EQ(s.Mid(7).str(), L"Source");
  EXPECT_EQ(s.Mid(7, 3).str(), L"Sou");
  EXPECT_EQ(s.Mid(50).str(), L"");
  // A negative start moves to 0 without shortening the count: reducing the count by 3 as well
  // would have given an empty text.
  EXPECT_EQ(s.Mid(-3, 3).str(), L"Net");
  EXPECT_TRUE(String().IsEmpty());
  EXPECT_EQ(String(L"ab").MakeUpper().str(), L"AB");
}

TEST(String, CompareNoCase) {
  EXPECT_EQ(String(L"JcnX").CompareNoCase(L"JCNX"), 0);
  EXPECT_NE(String(L"JcnX").CompareNoCase(L"JcnY"), 0);
  // Tells folded from plain comparison: by raw code "a" (0x61) comes after "B" (0x42), but without
  // case it comes before.
  EXPECT_LT(String(L"a").CompareNoCase(L"B"), 0);
  EXPECT_EQ(BString(L"Edge").CompareNoCase(L"eDGE"), 0);
}

TEST(String, FormatReadsWideTextsAnd32BitIntegers) {
  const LONG id = 12;
  // %s takes wide text here, whereas standard C wide formatting reads it as narrow. %ld likewise
  // has to take a 32-bit LONG even where long has 64 bits.
  EXPECT_EQ(String().Format(L"%s%d", L"ConnPolicy", 0).str(), L"ConnPolicy0");
  EXPECT_EQ(String().Format(L"N_%ld_%s", id, L"Junctions").str(), L"N_12_Junctions");
  // 2.25 is exact in binary and lies halfway, so it rounds to the even digit, 2.2, then is padded
  // to five places before the percent sign.
  EXPECT_EQ(String().Format(L"%5.1f%%", 2.25).str(), L"  2.2%");
  const std::wstring longText(5000, L'x');
  // 5000 characters and two brackets, so a result this long must not be cut to a fixed buffer.
  EXPECT_EQ(String().Format(L"[%s]", longText.c_str()).GetLength(), 5002);
}

TEST(String, MakeBSTRGivesANewCopy) {
  String s(L"abc");
  BSTR b = s.MakeBSTR();
  EXPECT_EQ(BstrView(b), L"abc");
  // The BSTR belongs to the caller, who must free it.
  SysFreeString(b);
}

TEST(String, StreamFormRoundTripsAndIsUtf16LittleEndian) {
  ComPtr<IStream> stream;
  CreateMemoryStream(nullptr, &stream, 1);
  const std::wstring text = L"a\u00e9\U0001F600";  // the emoji takes two UTF-16 units
  ASSERT_EQ(String(text).Write(stream.Get()), S_OK);
  ASSERT_EQ(String().Write(stream.Get()), S_OK);
  std::string bytes;
  MemoryStreamBytes(stream.Get(), &bytes);
  // Three characters make four units, so the count is 4 and the first text takes 4 + 8 = 12 bytes.
  // The empty text is a bare zero count, which brings the total to 16.
  EXPECT_EQ(bytes, std::string("\x04\x00\x00\x00" "a\0" "\xE9\0" "\x3D\xD8\x00\xDE" "\0\0\0\0", 16));

  stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  // b starts with a text so that reading the empty one has to replace it.
  String a, b(L"old");
  ASSERT_EQ(a.Read(stream.Get()), S_OK);
  ASSERT_EQ(b.Read(stream.Get()), S_OK);
  EXPECT_EQ(a.str(), text);
  EXPECT_EQ(b.str(), L"");
}

TEST(String, FailedReadLeavesTheTextAndCostsNoMoreThanTheStream) {
  // A count of a billion units over a stream of six bytes.
  ComPtr<IStream> stream;
  CreateMemoryStreamOnBytes("\x00\xCA\x9A\x3B" "a\0", 6, &stream);
  String s(L"kept");
  // After the count only two bytes remain, one unit of the billion announced.
  EXPECT_EQ(s.Read(stream.Get()), STG_E_READFAULT);
  EXPECT_EQ(s.str(), L"kept");
}

TEST(BString, NullEmptyCopiesAndOutArguments) {
  BString none;
  EXPECT_EQ(none.Get(), nullptr);
  EXPECT_TRUE(none.IsEmpty());
  BString empty(L"");
  // An empty text is still an allocation, distinct from the null of a default BString, although
  // IsEmpty is true for null as well.
  EXPECT_NE(empty.Get(), nullptr);
  BString a(L"text");
  BString b = a;
  EXPECT_NE(a.Get(), b.Get());
  EXPECT_EQ(b.View(), L"text");
  b.Append(L"s");
  EXPECT_EQ(b.View(), L"texts");
  BString moved = std::move(b);
  EXPECT_EQ(moved.View(), L"texts");
  BSTR* out = &moved;  // frees the held text first
  EXPECT_EQ(*out, nullptr);
  *out = SysAllocString(L"new");
  EXPECT_EQ(moved.View(), L"new");
  EXPECT_EQ(BString(String(L"from String")).View(), L"from String");
}

TEST(StringArray, InsertAppendsOrPlacesBefore) {
  // The list grows as b, bd, abd, abcd, abcde. No index, -1 and an index past the end all append;
  // any other index places the text before the element now there.
  StringArray list;
  list.Insert(String(L"b"));
  list.Insert(String(L"d"), -1);
  list.Insert(String(L"a"), 0);
  list.Insert(String(L"c"), 2);
  list.Insert(String(L"e"), 99);
  ASSERT_EQ(list.GetSize(), 5);
  std::wstring joined;
  for (int i = 0; i < list.GetSize(); ++i) joined += list[i].str();
  EXPECT_EQ(joined, L"abcde");
}

}  // namespace
