// Progress and cancellation events to the connected sinks, the lock mode (beside shapefiles a lock
// on the ".kx" folder, in a spatial database the source classes' own modes) and the element edits
// that only a dataset which is not built may take.
#include "dataset/kalvex.h"

#include <cfenv>
#include <string>
#include <vector>

#include "framework/enumerators.h"
#include "framework/workspace_kind.h"
#include "platform/com/class_map.h"

namespace kalvex::dataset {
namespace {

LONG LockKind(LONG mode) { return mode == kGisLockModeExclusive ? kGisLockExclusive : kGisLockShared; }

}  // namespace

bool Kalvex::IsDatabaseWorkspace() {
  ComPtr<IWorkspace> workspace;
  if (FAILED(get_Workspace(&workspace)) || !workspace) return false;
  return KalvexUtil::IsVantrel(workspace.Get());
}

// Asks every sink in connection order; with progress, when none asks to cancel, tells each the step.
// A sink that throws is passed over, with the floating-point state reset.
HRESULT Kalvex::CallSinks(LONG step, BSTR text, VARIANT_BOOL* cancel, bool progress) {
  ComPtr<IConnectionPoint> point;
  HRESULT hr = FindConnectionPoint(IID_IKalvexEventSink, &point);
  if (FAILED(hr) || !point) return S_OK;
  std::vector<ComPtr<IKalvexEventSink>> sinks;
  ComPtr<IEnumConnections> connections;
  // No connection at all is answered as a failure of the enumeration: nobody to ask.
  if (FAILED(point->EnumConnections(&connections)) || !connections) return S_OK;
  CONNECTDATA data{};
  ULONG fetched = 0;
  while (connections->Next(1, &data, &fetched) == S_OK && fetched == 1) {
    if (auto sink = QueryAs<IKalvexEventSink>(data.pUnk)) sinks.push_back(sink);
    if (data.pUnk) data.pUnk->Release();
  }
  for (const auto& sink : sinks) {
    try {
      sink->QueryCancel(cancel);
    } catch (...) {
      std::feclearexcept(FE_ALL_EXCEPT);
    }
  }
  if (!progress || *cancel) return S_OK;
  for (const auto& sink : sinks) {
    try {
      sink->Progress(step, text);
    } catch (...) {
      std::feclearexcept(FE_ALL_EXCEPT);
    }
  }
  return S_OK;
}

HRESULT Kalvex::FireProgress(LONG step, BSTR text) {
  VARIANT_BOOL cancel = VARIANT_FALSE;
  HRESULT hr = CallSinks(step, text, &cancel, true);
  if (FAILED(hr)) return hr;
  if (cancel) return PemmetUtil::ChainError(E_ABORT, IID_IKalvexBuild, nullptr);
  return S_OK;
}

HRESULT Kalvex::QueryCancel(VARIANT_BOOL* cancel) {
  if (!cancel) return E_POINTER;
  *cancel = VARIANT_FALSE;
  HRESULT hr = CallSinks(0, nullptr, cancel, false);
  return FAILED(hr) ? hr : S_OK;
}

// The new mode takes the place of the one held. Refused, the old one is taken back; when even that
// is refused the Kalvex holds no lock, says so, and from then on releases none.
HRESULT Kalvex::SetShapefileLockMode(LONG mode) {
  if (!lockObject_) {
    if (FAILED(CreateByClsid(CLSID_GisLockObject, lockObject_.AddressOf())) || FAILED(lockObject_->Startup(0))) {
      lockObject_ = nullptr;
      return E_FAIL;
    }
    lockMode_ = kNoLockMode;  // a new lock object holds nothing
  }
  if (mode == lockMode_) return S_OK;
  const LONG held = lockMode_;
  if (held != kNoLockMode) lockObject_->ReleaseLock(lockPath_, LockKind(held), 0);
  lockMode_ = kNoLockMode;
  if (SUCCEEDED(lockObject_->AcquireLock(lockPath_, LockKind(mode), 0))) {
    lockMode_ = mode;
    return S_OK;
  }
  if (held == kNoLockMode) return KX_E_LOCK_REFUSED;
  if (SUCCEEDED(lockObject_->AcquireLock(lockPath_, LockKind(held), 0))) {
    lockMode_ = held;
    return KX_E_LOCK_REFUSED;
  }
  const std::wstring text = L"The lock on \"" + std::wstring(lockPath_.View()) +
                            L"\" was refused, and the lock held before could not be taken back: "
                            L"the Kalvex holds no lock.";
  return PemmetUtil::ChainError(KX_E_LOCK_REFUSED, iid_of<IDatasetLockMode>(), text.c_str());
}

HRESULT Kalvex::SetLockMode(LONG mode) {
  if (!IsDatabaseWorkspace()) return SetShapefileLockMode(mode);
  return ForEachClass([&](LONG i, IFeatureClass* featureClass) {
    ComPtr<IDatasetLockMode> lock = QueryAs<IDatasetLockMode>(featureClass);
    HRESULT hr = S_OK;
    if (!lock || SUCCEEDED(hr = lock->SetLockMode(mode))) return S_OK;
    if (mode == kGisLockModeExclusive) {
      for (LONG back = i; back >= 0; --back) {
        ComPtr<IFeatureClass> earlier;
        if (SUCCEEDED(get_ClassByIndex(back, &earlier)))
          if (auto earlierLock = earlier.As<IDatasetLockMode>()) earlierLock->SetLockMode(kGisLockModeShared);
      }
    }
    return hr;
  });
}

// Beside shapefiles nothing to list; in a database the locks of every source class that has any.
HRESULT Kalvex::GetLocks(IEnumInterface** locks) {
  if (!locks) return E_POINTER;
  *locks = nullptr;
  if (!IsDatabaseWorkspace()) {
    HRESULT hr = CreateEmptyInterfaceEnumerator(locks);
    return FAILED(hr) ? hr : S_OK;
  }
  LONG count = 0;
  HRESULT hr = get_ClassCount(&count);
  if (FAILED(hr)) return hr;
  std::vector<ComPtr<IUnknown>> held;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IFeatureClass> featureClass;
    if (FAILED(hr = get_ClassByIndex(i, &featureClass))) return hr;
    ComPtr<IDatasetLockMode> lock = featureClass.As<IDatasetLockMode>();
    if (!lock) continue;
    ComPtr<IEnumInterface> theirs;
    if (FAILED(hr = lock->GetLocks(&theirs))) return hr;
    if (!theirs) continue;
    for (ComPtr<IUnknown> item; (hr = theirs->Next(&item)) == S_OK;) held.push_back(std::move(item));
    if (FAILED(hr)) return hr;
  }
  HeapArray<IUnknown*> items(held.empty() ? 1 : static_cast<LONG>(held.size()));
  for (const ComPtr<IUnknown>& item : held) items.Add(item.Get());
  return CreateObject<ENUM_TYPE<IEnumInterface, IUnknown>>(locks, nullptr, items, true);
}

namespace {
HRESULT RefuseWhenBuildable(VARIANT_BOOL buildable) {
  return buildable ? PemmetUtil::ChainError(KX_E_EDIT_ON_BUILDABLE, IID_IKalvexFlags, nullptr) : S_OK;
}
}  // namespace

HRESULT Kalvex::AddJunction(IUnknown* classObject, LONG oid, IGeometry* point, LONG* eid) {
  if (FAILED(RefuseWhenBuildable(buildable_))) return KX_E_EDIT_ON_BUILDABLE;
  return AddJunctionElement(classObject, oid, point, eid);
}

HRESULT Kalvex::AddEdge(IUnknown* classObject, LONG oid, LONG fromJunction, LONG toJunction, double fromPosition,
                        double toPosition, double fromAzimuth, double toAzimuth, LONG* eid) {
  if (FAILED(RefuseWhenBuildable(buildable_))) return KX_E_EDIT_ON_BUILDABLE;
  return AddEdgeElement(classObject, oid, fromJunction, toJunction, fromPosition, toPosition, fromAzimuth, toAzimuth,
                        eid);
}

HRESULT Kalvex::AddTurn(IUnknown* classObject, LONG oid, LONG junction, IIntegerList* edges, LONG* eid) {
  if (FAILED(RefuseWhenBuildable(buildable_))) return KX_E_EDIT_ON_BUILDABLE;
  return AddTurnElement(classObject, oid, junction, edges, eid);
}

HRESULT Kalvex::SetAttributeValue(INetworkAttribute* attribute, LONG direction, LONG elementType, LONG eid,
                                  VARIANT value) {
  if (FAILED(RefuseWhenBuildable(buildable_))) return KX_E_EDIT_ON_BUILDABLE;
  return SetElementAttributeValue(attribute, direction, elementType, eid, value);
}

HRESULT Kalvex::putref_KeptReference(IUnknown* kept) {
  if (kept != kept_.Get()) kept_ = ComPtr<IUnknown>(kept);
  return S_OK;
}

}  // namespace kalvex::dataset
