// The host's lock object and data-element check. Locks are kept in one table of the process, keyed
// by the locked name, so two objects that lock one folder see each other's locks.
#include "platform/gis/host_services.h"

#include <map>
#include <mutex>
#include <string>

#include "platform/com/class_map.h"
#include "platform/com/ref_counted.h"
#include "platform/core/host_object.h"
#include "platform/core/text.h"
#include "platform/gis/sorbane_util.h"

namespace kxgis {
namespace {

// The locks on one name, split by kind. A holder is keyed by its address, which keeps no
// reference, so a lock object has to take its entries out before it dies.
struct LockHolders {
  std::map<const void*, int> shared;     // holder -> count
  std::map<const void*, int> exclusive;  // holder -> count
};

// Held for the whole of each method that touches the table, so the conflict test and the count
// that follows it are one step.
std::mutex& LockTableMutex() {
  static std::mutex m;
  return m;
}
std::map<std::wstring, LockHolders>& LockTable() {
  static std::map<std::wstring, LockHolders> table;
  return table;
}

// Leaving out the asker's own locks lets a sole shared holder also take the exclusive lock.
bool OthersHold(const std::map<const void*, int>& holders, const void* self) {
  for (const auto& [holder, count] : holders)
    if (holder != self && count > 0) return true;
  return false;
}

class LockObject final : public RefCounted<ILockObject> {
 public:
  ~LockObject() override { Shutdown(0); }

  HRESULT Startup(LONG) override { return S_OK; }
  // Walks the whole table, since an object keeps no list of the names it locked. The destructor
  // calls it too, and a second run finds nothing to remove.
  HRESULT Shutdown(LONG) override {
    std::lock_guard<std::mutex> guard(LockTableMutex());
    for (auto it = LockTable().begin(); it != LockTable().end();) {
      it->second.shared.erase(this);
      it->second.exclusive.erase(this);
      it = it->second.shared.empty() && it->second.exclusive.empty() ? LockTable().erase(it) : std::next(it);
    }
    return S_OK;
  }
  HRESULT AcquireLock(BSTR name, LONG kind, LONG) override {
    if (kind != kGisLockShared && kind != kGisLockExclusive) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(LockTableMutex());
    // This may add an empty entry, but a refusal below means another object holds the name, so no
    // empty entry is left behind.
    LockHolders& holders = LockTable()[Key(name)];
    if (OthersHold(holders.exclusive, this)) return GIS_E_LOCKED;
    if (kind == kGisLockExclusive && OthersHold(holders.shared, this)) return GIS_E_LOCKED;
    // Locks are counted per object and kind: two shared acquires give 2 and need two releases, and
    // an exclusive one taken on top is released separately.
    ++(kind == kGisLockExclusive ? holders.exclusive : holders.shared)[this];
    return S_OK;
  }
  HRESULT ReleaseLock(BSTR name, LONG kind, LONG) override {
    std::lock_guard<std::mutex> guard(LockTableMutex());
    auto found = LockTable().find(Key(name));
    if (found == LockTable().end()) return S_OK;
    auto& holders = kind == kGisLockExclusive ? found->second.exclusive : found->second.shared;
    auto mine = holders.find(this);
    if (mine != holders.end() && --mine->second <= 0) holders.erase(mine);
    if (found->second.shared.empty() && found->second.exclusive.empty()) LockTable().erase(found);
    return S_OK;
  }

 private:
  static std::wstring Key(BSTR name) { return std::wstring(BstrView(name)); }
};

class DataElementCheck final : public RefCounted<IDataElementCheck> {
 public:
  HRESULT Check(IDataset* dataset, IUnknown* dataElement) override {
    if (!dataset || !dataElement) return E_POINTER;
    ComPtr<IWorkspace> workspace;
    HRESULT hr = dataset->get_Workspace(&workspace);
    if (FAILED(hr)) return hr;
    BString name;
    if (FAILED(hr = dataset->get_Name(&name))) return hr;
    if (name.IsEmpty()) return E_INVALIDARG;
    // Any answer but S_OK becomes a failure code, so a success code such as S_FALSE also refuses
    // the name.
    return SorbaneUtil::IsValidNameString(workspace.Get(), name) == S_OK ? S_OK : E_INVALIDARG;
  }
};

// Initialising this constant is what registers both classes; its value carries no information.
const bool registered = [] {
  classmap::AddClass(CLSID_GisLockObject, &kbcore::CreateHostObject<LockObject>);
  classmap::AddClass(CLSID_GisDataElementCheck, &kbcore::CreateHostObject<DataElementCheck>);
  return true;
}();

}  // namespace

HRESULT NewLockObject(ILockObject** out) { return MakeRefCounted<LockObject>(out); }

}  // namespace kxgis
