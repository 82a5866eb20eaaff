/*
 * Calls DllMain by hand to detach and attach the module, and checks which resource module is in
 * use and that the loaded library is freed. A sink collects the debug texts in the order they are
 * written.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/module_texts.h"
#include "module/module_startup.h"
#include "tests/support/resource_module_choice.h"

namespace kalvex {
namespace {

using kxtest::ResourceModuleChoice;

TEST_F(ResourceModuleChoice, AttachLoadsTheLibraryAndDetachFreesItOnceWithTheDebugTexts) {
  std::vector<std::wstring> debug;
  SetDebugOutputSink([&](std::wstring_view text) { debug.emplace_back(text); });
  SetUserLanguageSource([] { return LANGID{0x0407}; });
  const HMODULE module = ModuleInstance();

  // The module is detached before anything else, so the collected texts begin with Terminating and
  // alternate from there.
  DllMain(module, DLL_PROCESS_DETACH, nullptr);
  InitializeLanguageSettings();
  DllMain(module, DLL_PROCESS_ATTACH, nullptr);
  EXPECT_EQ(ResourceModule(), library);
  EXPECT_EQ(loads, 1);
  DllMain(module, DLL_PROCESS_DETACH, nullptr);
  EXPECT_FALSE(FreeLibrary(library));  // already freed by the detach, exactly once

  // With the language source removed, the last attach falls back to the module's own resources,
  // and the test ends attached.
  SetUserLanguageSource(nullptr);
  InitializeLanguageSettings();
  DllMain(module, DLL_PROCESS_ATTACH, nullptr);
  EXPECT_EQ(ResourceModule(), module);
  SetDebugOutputSink(nullptr);
  EXPECT_EQ(debug, (std::vector<std::wstring>{L"Kalvex.DLL Terminating!\n", L"Kalvex.DLL Initializing!\n",
                                              L"Kalvex.DLL Terminating!\n", L"Kalvex.DLL Initializing!\n"}));
}

}  // namespace
}  // namespace kalvex
