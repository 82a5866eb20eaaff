#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/module_texts.h"
#include "platform/com/bstr.h"
#include "tests/support/resource_module_choice.h"

namespace kalvex {
namespace {

using kxtest::ResourceModuleChoice;

TEST_F(ResourceModuleChoice, FollowsLanguageAndBothSwitches) {
  struct Case {
    LANGID language;  // full language id; the primary language is its low 10 bits
    const wchar_t* rtl;
    const wchar_t* rtlUi;
    bool present;
    bool expectLibrary;
  };
  const std::vector<Case> cases = {
      {0x0409, nullptr, L"true", true, false},   // English: never loaded
      {0x0809, L"true", L"true", true, false},   // English (UK) too
      {0x0401, nullptr, nullptr, true, false},   // Arabic, RTLUI unset
      {0x0401, nullptr, L"yes", true, true},     // Arabic, RTLUI on, RTL unset (on)
      {0x040D, L"TRUE", L"1", true, true},       // Hebrew
      {0x040D, L"FALSE", L"on", true, false},    // RTL off in capitals turns RTLUI off
      {0x040D, L"", L"on", true, true},          // empty counts as unset
      {0x0401, nullptr, L"False", true, false},  // RTLUI off in any case
      {0x0407, L"false", nullptr, true, true},   // German: switches ignored
      {0x0407, nullptr, nullptr, false, false},  // German without the library: own texts
  };
  for (const Case& c : cases) {
    SetUserLanguageSource([&] { return c.language; });
    SetEnvironmentVariableW(L"ULVO_RTL", c.rtl);
    SetEnvironmentVariableW(L"ULVO_RTLUI", c.rtlUi);
    libraryPresent = c.present;
    const HMODULE chosen = ChooseResourceModule(self, ReadLanguageSettings());
    EXPECT_EQ(chosen, c.expectLibrary ? library : self)
        << std::hex << c.language << " RTL=" << (c.rtl ? WideToUtf8(c.rtl) : "unset")
        << " RTLUI=" << (c.rtlUi ? WideToUtf8(c.rtlUi) : "unset");
  }
}

TEST_F(ResourceModuleChoice, AValueTooLongForTheBufferCountsAsOn) {
  SetUserLanguageSource([] { return LANGID{0x0401}; });
  const std::wstring longValue(400, L'x');
  SetEnvironmentVariableW(L"ULVO_RTLUI", longValue.c_str());
  EXPECT_TRUE(ReadLanguageSettings().rtlUi);
}

TEST(ResourceStrings, ComeFromTheResourceModule) {
  EXPECT_EQ(LoadModuleString(8), L"Kalvex");
  EXPECT_EQ(LoadModuleString(16), L"VB Script");
  EXPECT_EQ(LoadModuleString(5), L"");
}

}  // namespace
}  // namespace kalvex
