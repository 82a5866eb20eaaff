#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/module_texts.h"
#include "platform/com/bstr.h"

namespace kalvex {
namespace {

class ResourceModuleChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLibraryLoader([this](const wchar_t* name) -> HMODULE {
      ++loads;
      EXPECT_STREQ(name, L"ResKalvex.dll");
      return libraryPresent ? library : nullptr;
    });
  }
  void TearDown() override {
    SetLibraryLoader(nullptr);
    SetUserLanguageSource(nullptr);
    SetEnvironmentVariableW(L"ULVO_RTL", nullptr);
    SetEnvironmentVariableW(L"ULVO_RTLUI", nullptr);
  }

  HMODULE self = CreateVirtualModule(L"self");
  HMODULE library = CreateVirtualModule(L"ResKalvex");
  bool libraryPresent = true;
  int loads = 0;
};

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

TEST_F(ResourceModuleChoice, AttachLoadsTheLibraryAndDetachFreesItOnceWithTheDebugTexts) {
  std::vector<std::wstring> debug;
  SetDebugOutputSink([&](std::wstring_view text) { debug.emplace_back(text); });
  SetUserLanguageSource([] { return LANGID{0x0407}; });
  const HMODULE module = ModuleInstance();

  DllMain(module, DLL_PROCESS_DETACH, nullptr);
  InitializeLanguageSettings();
  DllMain(module, DLL_PROCESS_ATTACH, nullptr);
  EXPECT_EQ(ResourceModule(), library);
  EXPECT_EQ(loads, 1);
  DllMain(module, DLL_PROCESS_DETACH, nullptr);
  EXPECT_FALSE(FreeLibrary(library));  // already freed by the detach, exactly once

  SetUserLanguageSource(nullptr);
  InitializeLanguageSettings();
  DllMain(module, DLL_PROCESS_ATTACH, nullptr);
  EXPECT_EQ(ResourceModule(), module);
  SetDebugOutputSink(nullptr);
  EXPECT_EQ(debug, (std::vector<std::wstring>{L"Kalvex.DLL Terminating!\n", L"Kalvex.DLL Initializing!\n",
                                              L"Kalvex.DLL Terminating!\n", L"Kalvex.DLL Initializing!\n"}));
}

TEST(ResourceStrings, ComeFromTheResourceModule) {
  EXPECT_EQ(LoadModuleString(8), L"Kalvex");
  EXPECT_EQ(LoadModuleString(16), L"VB Script");
  EXPECT_EQ(LoadModuleString(5), L"");
}

}  // namespace
}  // namespace kalvex
