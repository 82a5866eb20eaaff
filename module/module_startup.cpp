#include "module/module_startup.h"

#include "framework/module_texts.h"
#include "module/class_table.h"
#include "platform/com/categories.h"
#include "platform/com/class_map.h"
#include "platform/com/registry.h"

namespace kalvex {

BOOL DllMain(HMODULE instance, DWORD reason, void*) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      LoadResourceModule(instance);
      OutputDebugStringW(L"Kalvex.DLL Initializing!\n");
      break;
    case DLL_PROCESS_DETACH:
      OutputDebugStringW(L"Kalvex.DLL Terminating!\n");
      FreeResourceModule();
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
    DllMain(ModuleInstance(), DLL_PROCESS_DETACH, nullptr);
    classmap::RemoveProvider(&DllGetClassObject);
    RegFlushKey(HKEY_CLASSES_ROOT);
    RegCloseKey(HKEY_CLASSES_ROOT);
    ReleaseClassTable();
  }
};

ModuleLifetime g_lifetime;

}  // namespace
}  // namespace kalvex
