/*
 * Serves in-process COM creation from a shared table. Classes come from two places: creation
 * functions registered one by one, and providers asked in turn. CoCreateInstance looks for an
 * injected fault, gets a class factory through CoGetClassObject and has it make the object;
 * KbCreateInstance passes straight through to it. One mutex guards the table, and it is let go
 * before providers or creation functions run.
 */
#include "platform/com/class_map.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <new>
#include <vector>

namespace {

// Class object for a single creation function.
class CreatorFactory final : public IClassFactory {
 public:
  explicit CreatorFactory(classmap::Creator create) : create_(create) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // No AddRef follows a match: the factory belongs to the map and its count is fixed.
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Lives as long as the map: counting would only guard against nothing.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override { return create_(outer, riid, ppv); }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  classmap::Creator create_;
};

struct Map {
  std::recursive_mutex mutex;
  std::vector<ClassObjectProvider> providers;
  std::map<CLSID, CreatorFactory*> classes;
  std::map<CLSID, HRESULT> faults;
};

Map& TheMap() {
  static Map* m = new Map();  // process lifetime: at-exit code may still create objects
  return *m;
}

}  // namespace

namespace classmap {

void AddProvider(ClassObjectProvider provider) {
  std::lock_guard lock(TheMap().mutex);
  auto& v = TheMap().providers;
  // A provider added twice keeps its first place and is asked once.
  if (std::find(v.begin(), v.end(), provider) == v.end()) v.push_back(provider);
}

void RemoveProvider(ClassObjectProvider provider) {
  std::lock_guard lock(TheMap().mutex);
  auto& v = TheMap().providers;
  v.erase(std::remove(v.begin(), v.end(), provider), v.end());
}

void AddClass(REFCLSID clsid, Creator create) {
  std::lock_guard lock(TheMap().mutex);
  auto& slot = TheMap().classes[clsid];
  // A class new to the map starts with a null slot, and deleting null does nothing; a repeated one
  // has its factory replaced.
  delete slot;
  slot = new CreatorFactory(create);
}

void InjectCreateFailure(REFCLSID clsid, HRESULT code) {
  std::lock_guard lock(TheMap().mutex);
  if (code == S_OK)
    TheMap().faults.erase(clsid);
  else
    TheMap().faults[clsid] = code;
}

void ClearCreateFailures() {
  std::lock_guard lock(TheMap().mutex);
  TheMap().faults.clear();
}

}  // namespace classmap

HRESULT CoGetClassObject(REFCLSID clsid, DWORD, void*, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  std::vector<ClassObjectProvider> providers;
  {
    std::lock_guard lock(TheMap().mutex);
    // Single classes are looked up before providers, so AddClass overrides a provider for the same
    // identifier.
    auto it = TheMap().classes.find(clsid);
    if (it != TheMap().classes.end()) return it->second->QueryInterface(riid, ppv);
    // Providers run from a copy, outside the lock, so one may add or remove providers without
    // disturbing the loop below.
    providers = TheMap().providers;
  }
  for (auto provider : providers) {
    const HRESULT hr = provider(clsid, riid, ppv);
    // Only this code passes the question on: if the first provider returns E_NOINTERFACE, that is
    // the answer and the second is not asked.
    if (hr != CLASS_E_CLASSNOTAVAILABLE) return hr;
  }
  return REGDB_E_CLASSNOTREG;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  {
    // Faults are checked here and not in CoGetClassObject, so a caller that fetches the factory
    // itself does not meet them.
    std::lock_guard lock(TheMap().mutex);
    auto fault = TheMap().faults.find(clsid);
    if (fault != TheMap().faults.end()) return fault->second;
  }
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(outer, riid, ppv);
  factory->Release();
  return hr;
}

HRESULT OleRun(IUnknown* object) { return object ? S_OK : E_INVALIDARG; }

HRESULT KbCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv) {
  return CoCreateInstance(clsid, outer, context, riid, ppv);
}
