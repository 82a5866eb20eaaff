// The library's main job on a built-in example: loads the module as a host would, creates every
// class it serves by class identifier, registers the module and prints the keys it wrote.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "framework/guids.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/registry.h"

namespace {

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using PlainFn = HRESULT (*)();

const CLSID* const kClasses[] = {
    &kalvex::CLSID_KalvexFDExtension,        &kalvex::CLSID_KalvexWorkspaceExtension,
    &kalvex::CLSID_KalvexEnumFactoryImpl,    &kalvex::CLSID_NetworkJunction,
    &kalvex::CLSID_NetworkEdge,              &kalvex::CLSID_NetworkTurn,
    &kalvex::CLSID_NetworkForwardStarAdjacencies, &kalvex::CLSID_DEKalvexDataTypeFactory,
    &kalvex::CLSID_DEKalvex,                 &kalvex::CLSID_DEKalvexType,
    &kalvex::CLSID_NetworkConstantEvaluator, &kalvex::CLSID_NetworkFieldEvaluator,
    &kalvex::CLSID_NetworkScriptEvaluator,   &kalvex::CLSID_NetworkScriptEvaluatorFunctions,
    &kalvex::CLSID_TurnFeatureClassInfo,     &kalvex::CLSID_TurnUtilities,
    &kalvex::CLSID_TurnTableSwizzler,        &kalvex::CLSID_SignpostStreetsTableSwizzler,
    &kalvex::CLSID_Kalvex,                   &kalvex::CLSID_KalvexName,
    &kalvex::CLSID_NetworkAssignment,        &kalvex::CLSID_NetworkAttributeParameter,
    &kalvex::CLSID_NetworkAttribute,         &kalvex::CLSID_EvaluatedNetworkAttribute,
    &kalvex::CLSID_NetworkSourceDirections,  &kalvex::CLSID_Shields,
    &kalvex::CLSID_XMLShield,                &kalvex::CLSID_StreetNameFields,
    &kalvex::CLSID_NetworkDirections,        &kalvex::CLSID_NetworkSource,
    &kalvex::CLSID_SystemJunctionSource,     &kalvex::CLSID_JunctionFeatureSource,
    &kalvex::CLSID_EdgeFeatureSource,        &kalvex::CLSID_TurnFeatureSource,
    &kalvex::CLSID_GPKalvexMembership,
};

std::string ProgIdOf(const CLSID& clsid) {
  LPOLESTR progId = nullptr;
  if (FAILED(ProgIDFromCLSID(clsid, &progId))) return "(not registered)";
  std::string text = WideToUtf8(progId);
  CoTaskMemFree(progId);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : KX_MODULE_PATH;
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    return 1;
  }
  auto getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(module, "DllGetClassObject"));
  auto registerServer = reinterpret_cast<PlainFn>(dlsym(module, "DllRegisterServer"));
  auto unregisterServer = reinterpret_cast<PlainFn>(dlsym(module, "DllUnregisterServer"));
  if (!getClassObject || !registerServer || !unregisterServer) {
    std::fprintf(stderr, "%s lacks the module entry points\n", path);
    return 1;
  }

  const HRESULT registered = registerServer();
  std::printf("DllRegisterServer: 0x%08X\n\n", static_cast<unsigned>(registered));

  int created = 0;
  for (const CLSID* clsid : kClasses) {
    ComPtr<IClassFactory> factory;
    HRESULT hr = getClassObject(*clsid, IID_IClassFactory, factory.VoidAddress());
    ComPtr<IUnknown> object;
    if (SUCCEEDED(hr)) hr = factory->CreateInstance(nullptr, IID_IUnknown, object.VoidAddress());
    std::printf("%-40s %s  %s\n", ProgIdOf(*clsid).c_str(), FormatGuidNarrow(*clsid).c_str(),
                SUCCEEDED(hr) ? "created" : "FAILED");
    if (SUCCEEDED(hr)) ++created;
  }
  std::printf("\n%d of %zu classes created\n\n", created, std::size(kClasses));

  std::printf("Registration written under HKEY_CLASSES_ROOT:\n%s\n",
              WideToUtf8(registry::Dump(HKEY_CLASSES_ROOT)).c_str());
  const HRESULT unregistered = unregisterServer();
  std::printf("DllUnregisterServer: 0x%08X\n", static_cast<unsigned>(unregistered));

  const bool ok = SUCCEEDED(registered) && SUCCEEDED(unregistered) && created == static_cast<int>(std::size(kClasses));
  return ok ? 0 : 1;
}
