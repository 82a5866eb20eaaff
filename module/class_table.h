// The class table: the module's 35 classes with their class objects and registration data, and the
// class-object entry points that work on it.
#pragma once

#include "platform/com/unknown.h"

namespace kalvex {

enum ThreadingModel : int32_t { kApartment = 0, kFree = 1, kBoth = 2 };

struct ClassTableEntry {
  const CLSID* clsid;  // null ends the table
  const wchar_t* name;  // null ends the registration walk
  IClassFactory* classObject;
  const GUID* categories[5];
  int32_t perThread;
  const CLSID* errorLookup;
  int32_t threadingModel;
  int32_t categoryDefinition;
};

constexpr int kClassCount = 35;

// The table, ended by an entry of zeros. Filled by CreateClassTable at start-up.
ClassTableEntry* ClassTable();
void CreateClassTable();
// Releases every class object and clears the entries (module exit).
void ReleaseClassTable();

}  // namespace kalvex

extern "C" {
HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
HRESULT DllCanUnloadNow();
HRESULT DllRegisterServer();
HRESULT DllUnregisterServer();
}
