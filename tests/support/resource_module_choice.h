// A fixture for the choice of the resource module: a virtual module for the system itself and one
// for the resource library, a library loader that counts its loads, and the language, switches and
// loader put back after each test.
#pragma once

#include <gtest/gtest.h>

#include "platform/com/module.h"

namespace kxtest {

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

}  // namespace kxtest
