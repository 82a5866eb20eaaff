// Doubles of the host's copy machinery for the copy-support tests: a copy name map that places
// source class ids and counts how often it is asked.
#pragma once

#include <map>

#include "framework/transfer_interfaces.h"
#include "platform/com/ref_counted.h"

namespace kalvex::testing {

class PlacedEntry final : public RefCounted<ITransferNameEntry, ITransferNameEntryState> {
 public:
  explicit PlacedEntry(LONG target) : target_(target) {}
  HRESULT get_Source(IUnknown** out) override { return out ? (*out = nullptr, S_OK) : E_POINTER; }
  HRESULT get_TargetName(BSTR* out) override { return out ? (*out = SysAllocString(L""), S_OK) : E_POINTER; }
  HRESULT put_TargetName(BSTR) override { return S_OK; }
  HRESULT get_TransferEnabled(VARIANT_BOOL* out) override { return *out = VARIANT_TRUE, S_OK; }
  HRESULT put_TransferEnabled(VARIANT_BOOL) override { return S_OK; }
  HRESULT get_TargetClassID(LONG* out) override { return *out = target_, S_OK; }
  HRESULT put_TargetClassID(LONG) override { return S_OK; }
  HRESULT get_TargetCreated(VARIANT_BOOL* out) override { return *out = VARIANT_TRUE, S_OK; }
  HRESULT put_TargetCreated(VARIANT_BOOL) override { return S_OK; }
  HRESULT get_RenameState(LONG* out) override { return *out = 0, S_OK; }
  HRESULT put_RenameState(LONG) override { return S_OK; }

 private:
  LONG target_;
};

// Source class id to the id of its copy; ids it does not hold have no entry.
class ClassIdMap final : public RefCounted<ITransferNameMap, ITransferNameMapEdit> {
 public:
  explicit ClassIdMap(std::map<LONG, LONG> placed) : placed_(std::move(placed)) {}
  int lookups = 0;

  HRESULT FindEntry(BSTR, LONG, ITransferNameEntry** out) override { return *out = nullptr, S_FALSE; }
  HRESULT AddName(IUnknown*, IUnknown*) override { return E_NOTIMPL; }
  HRESULT NextEntry(LONG*, ITransferNameEntry** out) override { return *out = nullptr, S_FALSE; }
  HRESULT FindEntryByClassID(LONG classId, LONG datasetType, ITransferNameEntry** out) override {
    ++lookups;
    *out = nullptr;
    auto it = placed_.find(classId);
    if (datasetType != kFeatureClassDatasetType || it == placed_.end()) return S_FALSE;
    return MakeRefCounted<PlacedEntry>(out, it->second);
  }

 private:
  std::map<LONG, LONG> placed_;
};

inline ComPtr<ClassIdMap> NewClassIdMap(std::map<LONG, LONG> placed) {
  return ComPtr<ClassIdMap>::Attach(new ClassIdMap(std::move(placed)));
}

}  // namespace kalvex::testing
