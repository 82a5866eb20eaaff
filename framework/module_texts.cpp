#include "framework/module_texts.h"

#include <cwctype>

#include "module/class_table.h"
#include "framework/resource_strings.h"
#include "platform/com/categories.h"
#include "platform/com/class_map.h"
#include "platform/com/registry.h"

namespace kalvex {
namespace {

LanguageSettings g_language{};
HMODULE g_moduleInstance = nullptr;
HMODULE g_resourceModule = nullptr;

const wchar_t* ModuleString(UINT id) { return EnglishString(id); }

bool EqualsNoCase(const wchar_t* a, const wchar_t* b) {
  for (; *a && *b; ++a, ++b)
    if (std::towlower(*a) != std::towlower(*b)) return false;
  return *a == *b;
}

bool IsRightToLeftLanguage(LANGID id) { return id == kLangArabic || id == kLangHebrew; }

}  // namespace

bool ReadRtlSwitch(LANGID uiLanguageId, const wchar_t* name, bool fallback) {
  if (!IsRightToLeftLanguage(uiLanguageId)) return false;
  wchar_t buffer[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(name, buffer, MAX_PATH);
  if (length == 0) return fallback;
  if (length >= MAX_PATH) return true;  // too long to be "false"
  return !EqualsNoCase(buffer, L"false");
}

LanguageSettings ReadLanguageSettings() {
  LanguageSettings s{};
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

BOOL DllMain(HMODULE instance, DWORD reason, void*) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      g_moduleInstance = instance;
      SetModuleStringTable(instance, &ModuleString);
      g_resourceModule = ChooseResourceModule(instance, g_language);
      OutputDebugStringW(L"Kalvex.DLL Initializing!\n");
      break;
    case DLL_PROCESS_DETACH:
      OutputDebugStringW(L"Kalvex.DLL Terminating!\n");
      if (g_resourceModule && g_resourceModule != g_moduleInstance) FreeLibrary(g_resourceModule);
      g_resourceModule = nullptr;
      break;
    default: break;
  }
  return TRUE;
}

namespace {

// Stands for the loader: the constructor runs the static initialisation in its fixed order and
// then the attach step; the destructor runs the detach step and then the at-exit steps.
class ModuleLifetime {
 public:
  ModuleLifetime() {
    CreateClassTable();
    InitializeLanguageSettings();
    classmap::AddProvider(&DllGetClassObject);
    RegisterComponentCategoriesManager();
    DllMain(ModuleFromAddress(reinterpret_cast<const void*>(&DllGetClassObject)), DLL_PROCESS_ATTACH, nullptr);
  }
  ~ModuleLifetime() {
    DllMain(g_moduleInstance, DLL_PROCESS_DETACH, nullptr);
    classmap::RemoveProvider(&DllGetClassObject);
    RegFlushKey(HKEY_CLASSES_ROOT);
    RegCloseKey(HKEY_CLASSES_ROOT);
    ReleaseClassTable();
  }
};

ModuleLifetime g_lifetime;

}  // namespace
}  // namespace kalvex
