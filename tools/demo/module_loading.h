// The module as a host meets it: loaded from its file, its entry points found by name, its
// registration written, and every class it serves created through its own class objects.
#pragma once

#include "platform/com/guid.h"
#include "platform/com/types.h"

namespace kalvex::demo {

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using PlainFn = HRESULT (*)();

struct Module {
  GetClassObjectFn getClassObject = nullptr;
  PlainFn registerServer = nullptr;
  PlainFn unregisterServer = nullptr;
};

// Throws StepFailure when the file does not load or an entry point is missing.
Module LoadModule(const char* path);

void RegisterModule(const Module& module);

// Every class through the module's own class objects.
void CreateEveryClass(const Module& module);

// The registration's first lines: one class's keys show the layout, the count the rest.
void PrintRegistration();

// The module for the job's length: Load loads it, registers it, creates every class and prints the
// registration; Unregister takes back a registration that was made, false when the module refused.
class ModuleSession {
 public:
  void Load(const char* path);
  bool Unregister();

 private:
  Module module_;
  bool registered_ = false;
};

}  // namespace kalvex::demo
