/*
 * Decides from the user's language and two environment switches whether localised texts come from
 * this module or from a separate library, and keeps the choice in globals.
 * InitializeLanguageSettings has to run before LoadResourceModule, which reads the stored
 * settings. After FreeResourceModule, ResourceModule falls back to the module itself.
 */
#include "framework/module_texts.h"

#include <cwctype>

#include "framework/resource_strings.h"

namespace kalvex {
namespace {

LanguageSettings g_language{};
HMODULE g_moduleInstance = nullptr;
HMODULE g_resourceModule = nullptr;

const wchar_t* ModuleString(UINT id) { return EnglishString(id); }

bool EqualsNoCase(const wchar_t* a, const wchar_t* b) {
  for (; *a && *b; ++a, ++b)
    if (std::towlower(*a) != std::towlower(*b)) return false;
  // At least one string has ended here, so they are equal only if both have: "fals" against
  // "false" compares the terminator with 'e' and fails.
  return *a == *b;
}

bool IsRightToLeftLanguage(LANGID id) { return id == kLangArabic || id == kLangHebrew; }

}  // namespace

bool ReadRtlSwitch(LANGID uiLanguageId, const wchar_t* name, bool fallback) {
  if (!IsRightToLeftLanguage(uiLanguageId)) return false;
  wchar_t buffer[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(name, buffer, MAX_PATH);
  // Zero covers an empty variable as well as an unset one.
  if (length == 0) return fallback;
  if (length >= MAX_PATH) return true;  // too long to be "false"
  return !EqualsNoCase(buffer, L"false");
}

LanguageSettings ReadLanguageSettings() {
  LanguageSettings s{};
  // The mask drops the sublanguage bits: 0x040D becomes 13, which is kLangHebrew.
  s.uiLanguageId = static_cast<LANGID>(GetUserDefaultLangID() & 0x3ff);
  s.rtl = ReadRtlSwitch(s.uiLanguageId, L"ULVO_RTL", true);
  s.rtlUi = s.rtl && ReadRtlSwitch(s.uiLanguageId, L"ULVO_RTLUI", false);
  return s;
}

void InitializeLanguageSettings() { g_language = ReadLanguageSettings(); }

const LanguageSettings& CurrentLanguageSettings() { return g_language; }

HMODULE ChooseResourceModule(HMODULE self, const LanguageSettings& settings) {
  if (settings.uiLanguageId == kLangEnglish) return self;
  if (!settings.rtlUi && IsRightToLeftLanguage(settings.uiLanguageId)) return self;
  HMODULE library = LoadLibraryW(kResourceLibraryName);
  return library ? library : self;
}

HMODULE ModuleInstance() { return g_moduleInstance; }
HMODULE ResourceModule() { return g_resourceModule ? g_resourceModule : g_moduleInstance; }

std::wstring LoadModuleString(UINT id) { return LoadResourceString(ResourceModule(), id); }

void LoadResourceModule(HMODULE self) {
  g_moduleInstance = self;
  SetModuleStringTable(self, &ModuleString);
  g_resourceModule = ChooseResourceModule(self, g_language);
}

void FreeResourceModule() {
  // ChooseResourceModule may have returned the module's own handle, for which LoadLibraryW took no
  // reference, so only a different handle is freed.
  if (g_resourceModule && g_resourceModule != g_moduleInstance) FreeLibrary(g_resourceModule);
  g_resourceModule = nullptr;
}

}  // namespace kalvex
