/*
 * Tests the conversion between GUID values and text. MakeGuid takes the form with or without
 * braces and works at compile time, while ParseGuid insists on braces.
 */
#include <gtest/gtest.h>

#include "platform/com/guid.h"

namespace {

constexpr GUID kSample = MakeGuid("FF8808B7-E50C-45FE-84EA-1C061D7431F6");

TEST(Guid, ParsesAtCompileTimeAndFormatsInRegistryForm) {
  static_assert(kSample.Data1 == 0xFF8808B7 && kSample.Data2 == 0xE50C && kSample.Data3 == 0x45FE);
  // The last two text groups fill Data4 byte by byte: 84EA gives the first two bytes and F6 is the
  // eighth.
  static_assert(kSample.Data4[0] == 0x84 && kSample.Data4[7] == 0xF6);
  EXPECT_EQ(FormatGuid(kSample), L"{FF8808B7-E50C-45FE-84EA-1C061D7431F6}");
  EXPECT_EQ(MakeGuid("{ff8808b7-e50c-45fe-84ea-1c061d7431f6}"), kSample);
}

TEST(Guid, TextParsingAcceptsOnlyTheBracedForm) {
  GUID g{};
  EXPECT_TRUE(ParseGuid(L"{FF8808B7-E50C-45FE-84EA-1C061D7431F6}", &g));
  EXPECT_EQ(g, kSample);
  // In turn: no braces, one digit short, a plus for the last hyphen, a letter that is no
  // hexadecimal digit, and empty text.
  for (const wchar_t* bad : {L"FF8808B7-E50C-45FE-84EA-1C061D7431F6", L"{FF8808B7-E50C-45FE-84EA-1C061D7431F}",
                             L"{FF8808B7-E50C-45FE-84EA+1C061D7431F6}", L"{GF8808B7-E50C-45FE-84EA-1C061D7431F6}",
                             L""})
    EXPECT_FALSE(ParseGuid(bad, &g)) << bad;
}

TEST(Guid, StringFromGuid2NeedsRoomForTheTerminator) {
  wchar_t buffer[39];
  // The braced text has 38 characters, so 39 are needed with the terminator. The return value
  // counts the terminator too.
  EXPECT_EQ(StringFromGUID2(kSample, buffer, 38), 0);
  EXPECT_EQ(StringFromGUID2(kSample, buffer, 39), 39);
  EXPECT_STREQ(buffer, L"{FF8808B7-E50C-45FE-84EA-1C061D7431F6}");
}

}  // namespace
