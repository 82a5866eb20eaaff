// The module's texts: the right-to-left switches, the choice of the resource module every localised
// text comes from, and the texts themselves. Attach and detach (module/module_startup.h) load and
// free the resource module through this file.
#pragma once

#include "platform/com/module.h"

namespace kalvex {

constexpr LANGID kLangEnglish = 9;
constexpr LANGID kLangArabic = 1;
constexpr LANGID kLangHebrew = 13;

inline constexpr wchar_t kResourceLibraryName[] = L"ResKalvex.dll";

struct LanguageSettings {
  LANGID uiLanguageId;  // primary language of the user's default UI language
  bool rtl;
  bool rtlUi;
};

// Reads an on/off switch; only Arabic and Hebrew user interfaces read it at all.
bool ReadRtlSwitch(LANGID uiLanguageId, const wchar_t* name, bool fallback);
LanguageSettings ReadLanguageSettings();
// Re-reads the settings into the module's globals (start-up does this once).
void InitializeLanguageSettings();
const LanguageSettings& CurrentLanguageSettings();

// The module itself, or the resource library when the language asks for it and it loads.
HMODULE ChooseResourceModule(HMODULE self, const LanguageSettings& settings);

// Attach: the module becomes the texts' home and the resource module is chosen for the current
// language settings. Detach: a loaded resource library is freed.
void LoadResourceModule(HMODULE self);
void FreeResourceModule();

HMODULE ModuleInstance();
HMODULE ResourceModule();
// A text of the resource module.
std::wstring LoadModuleString(UINT id);

}  // namespace kalvex
