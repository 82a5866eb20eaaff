/*
 * Opens a shared library, resolves its three COM server entry points, registers it and creates one
 * object of each class in a fixed table through the library's own class objects.
 * ModuleSession::Load runs these steps in order, and a failure in one ends the sequence.
 * Registration precedes creation, so the listing can look up ProgIDs. The library is not closed
 * here, so the pointers stored in Module stay usable until Unregister calls the last of them.
 */
#include "tools/demo/module_loading.h"

#include <dlfcn.h>

#include <iterator>
#include <string>

#include "framework/guids.h"
#include "platform/com/class_map.h"
#include "platform/com/com_ptr.h"
#include "platform/com/guid.h"
#include "platform/com/registry.h"
#include "platform/core/text.h"
#include "tools/demo/steps.h"

namespace kalvex::demo {
namespace {

template <class Fn>
Fn Resolve(void* handle, const char* symbol) {
  void* address = dlsym(handle, symbol);
  if (!address) throw StepFailure{std::string("find the module's entry point ") + symbol, E_FAIL};
  return reinterpret_cast<Fn>(address);
}

// CreateEveryClass measures success against the length of this table, so a class left out of it
// goes unchecked.
const CLSID* const kClasses[] = {
    &CLSID_KalvexFDExtension,        &CLSID_KalvexWorkspaceExtension,
    &CLSID_KalvexEnumFactoryImpl,    &CLSID_NetworkJunction,
    &CLSID_NetworkEdge,              &CLSID_NetworkTurn,
    &CLSID_NetworkForwardStarAdjacencies, &CLSID_DEKalvexDataTypeFactory,
    &CLSID_DEKalvex,                 &CLSID_DEKalvexType,
    &CLSID_NetworkConstantEvaluator, &CLSID_NetworkFieldEvaluator,
    &CLSID_NetworkScriptEvaluator,   &CLSID_NetworkScriptEvaluatorFunctions,
    &CLSID_TurnFeatureClassInfo,     &CLSID_TurnUtilities,
    &CLSID_TurnTableSwizzler,        &CLSID_SignpostStreetsTableSwizzler,
    &CLSID_Kalvex,                   &CLSID_KalvexName,
    &CLSID_NetworkAssignment,        &CLSID_NetworkAttributeParameter,
    &CLSID_NetworkAttribute,         &CLSID_EvaluatedNetworkAttribute,
    &CLSID_NetworkSourceDirections,  &CLSID_Shields,
    &CLSID_XMLShield,                &CLSID_StreetNameFields,
    &CLSID_NetworkDirections,        &CLSID_NetworkSource,
    &CLSID_SystemJunctionSource,     &CLSID_JunctionFeatureSource,
    &CLSID_EdgeFeatureSource,        &CLSID_TurnFeatureSource,
    &CLSID_GPKalvexMembership,
};

std::string ProgIdOf(const CLSID& clsid) {
  LPOLESTR progId = nullptr;
  if (FAILED(ProgIDFromCLSID(clsid, &progId))) return "(not registered)";
  // ProgIDFromCLSID allocates the string for its caller, so the text is copied out before it is
  // freed.
  std::string text = WideToUtf8(progId);
  CoTaskMemFree(progId);
  return text;
}

}  // namespace

Module LoadModule(const char* path) {
  // RTLD_NOW makes an unresolved symbol fail the load here, not a later call; RTLD_LOCAL keeps the
  // module's symbols from resolving those of libraries loaded later.
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!handle) throw StepFailure{std::string("load ") + path + ": " + dlerror(), E_FAIL};
  Module module;
  module.getClassObject = Resolve<GetClassObjectFn>(handle, "DllGetClassObject");
  module.registerServer = Resolve<PlainFn>(handle, "DllRegisterServer");
  module.unregisterServer = Resolve<PlainFn>(handle, "DllUnregisterServer");
  Detail("Loaded %s\n", path);
  return module;
}

void RegisterModule(const Module& module) {
  const HRESULT hr = module.registerServer();
  Detail("DllRegisterServer: 0x%08X\n\n", static_cast<unsigned>(hr));
  Check(hr, "register the module");
}

void CreateEveryClass(const Module& module) {
  size_t created = 0;
  HRESULT firstFailure = S_OK;
  for (const CLSID* clsid : kClasses) {
    ComPtr<IClassFactory> factory;
    HRESULT hr = module.getClassObject(*clsid, IID_IClassFactory, factory.VoidAddress());
    ComPtr<IUnknown> object;
    if (SUCCEEDED(hr)) hr = factory->CreateInstance(nullptr, IID_IUnknown, object.VoidAddress());
    Detail("%-40s %s  %s\n", ProgIdOf(*clsid).c_str(), FormatGuidNarrow(*clsid).c_str(),
           SUCCEEDED(hr) ? "created" : "FAILED");
    // A failure does not stop the loop: the listing covers the whole table, and the first failing
    // code is kept for the exception.
    if (SUCCEEDED(hr)) ++created;
    else if (firstFailure == S_OK) firstFailure = hr;
  }
  Detail("\n%zu of %zu classes created\n\n", created, std::size(kClasses));
  if (created != std::size(kClasses)) throw StepFailure{"create every class", firstFailure};
}

void PrintRegistration() {
  const std::string dump = WideToUtf8(registry::Dump(HKEY_CLASSES_ROOT));
  constexpr int kShownLines = 12;
  int lines = 0;
  size_t cut = 0;
  // cut becomes the offset just after the twelfth newline. With fewer lines it stays 0, and the
  // whole dump is printed.
  for (size_t at = 0; at < dump.size(); ++at)
    if (dump[at] == '\n' && ++lines == kShownLines) cut = at + 1;
  // Counts a last line that has no newline: "a\nb" has one newline but two lines.
  if (!dump.empty() && dump.back() != '\n') ++lines;
  Detail("Registration written under HKEY_CLASSES_ROOT (%d lines, the first %d):\n%s  ...\n\n", lines,
         kShownLines, cut ? dump.substr(0, cut).c_str() : dump.c_str());
}

void ModuleSession::Load(const char* path) {
  module_ = LoadModule(path);
  RegisterModule(module_);
  // Set before the classes are created, so that a failure there still leaves Unregister a
  // registration to take back.
  registered_ = true;
  CreateEveryClass(module_);
  PrintRegistration();
}

bool ModuleSession::Unregister() {
  if (!registered_) return true;
  // Cleared before the call, so a second Unregister returns true without calling the module again,
  // even after a refusal.
  registered_ = false;
  const HRESULT unregistered = module_.unregisterServer();
  Detail("DllUnregisterServer: 0x%08X\n\n", static_cast<unsigned>(unregistered));
  return SUCCEEDED(unregistered);
}

}  // namespace kalvex::demo
