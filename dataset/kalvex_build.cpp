// The build entry: the checks, the exclusive lock for the whole build, the builder and then the
// attribute updater, and the build time written into the stored definition only after success.
#include <ctime>

#include "builder/build_steps.h"
#include "dataset/kalvex.h"
#include "platform/com/bstr.h"
#include "platform/com/error_info.h"
#include "platform/com/module.h"
#include "platform/com/class_map.h"
#include "platform/core/host_objects.h"
#include "platform/gis/sorbane_util.h"
#include "storage/catalog/stored_definition.h"

namespace kalvex::dataset {
namespace {

// The Kalvex's own sinks as the build stages see them: every step with an empty text.
class SinkEvents final : public builder::BuildEvents {
 public:
  explicit SinkEvents(Kalvex& kalvex) : kalvex_(kalvex) {}
  HRESULT FireProgress(LONG step) override { return kalvex_.FireProgress(step, empty_); }
  HRESULT QueryCancel(VARIANT_BOOL* cancel) override { return kalvex_.QueryCancel(cancel); }

 private:
  Kalvex& kalvex_;
  BString empty_{L""};
};

// A copy of the area: its own clone, or a new envelope of its corners and reference.
HRESULT CopyOfArea(IEnvelope* area, IEnvelope** out) {
  if (auto clone = QueryAs<IClone>(area)) {
    ComPtr<IClone> copy;
    HRESULT hr = clone->Clone(&copy);
    if (FAILED(hr)) return hr;
    return copy->QueryInterface(iid_of<IEnvelope>(), reinterpret_cast<void**>(out));
  }
  ComPtr<IEnvelope> copy;
  HRESULT hr = CreateByClsid(CLSID_GisEnvelope, copy.AddressOf());
  if (FAILED(hr)) return hr;
  double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
  if (FAILED(hr = area->QueryCoords(&xmin, &ymin, &xmax, &ymax)) || FAILED(hr = copy->PutCoords(xmin, ymin, xmax, ymax)))
    return hr;
  auto from = QueryAs<IGeometry>(area);
  auto to = copy.As<IGeometry>();
  ComPtr<ISpatialReference> reference;
  if (from && to && SUCCEEDED(from->get_SpatialReference(&reference)) && reference)
    to->putref_SpatialReference(reference.Get());
  *out = copy.Detach();
  return S_OK;
}

}  // namespace

HRESULT Kalvex::BuildNetwork(IEnvelope* area, IEnvelope** builtArea) {
  if (!buildable_) return PemmetUtil::ChainError(KX_E_NOT_BUILDABLE, IID_IKalvexBuild, nullptr);
  if (!builtArea) return E_POINTER;
  *builtArea = nullptr;
  if (!area) return E_INVALIDARG;
  VARIANT_BOOL empty = VARIANT_FALSE;
  if (auto geometry = QueryAs<IGeometry>(area); geometry && SUCCEEDED(geometry->get_IsEmpty(&empty)) && empty) {
    builder::NetworkBuilder::ResetLogFiles();
    builder::NetworkAttributeUpdater::ClearLog();
    return S_FALSE;
  }
  // Exclusive in both stores: beside shapefiles nobody else may open the folder while it is built.
  if (FAILED(SetLockMode(kGisLockModeExclusive)))
    return PemmetUtil::ChainError(KX_E_LOCK_REFUSED, IID_IKalvexBuild, nullptr);
  // On a server the build is one transaction: another connection reads the last build whole until
  // this one is done. What the build leaves, on a failure too, is kept as without a transaction.
  ComPtr<IWorkspace> workspace;
  bool owned = false;
  if (SUCCEEDED(get_Workspace(&workspace)) && QueryAs<IServerDatabaseWorkspace>(workspace.Get()))
    SorbaneUtil::StartTransaction(workspace.Get(), &owned);
  HRESULT hr = BuildLocked(area, builtArea);
  if (owned) {
    HRESULT committed;
    {
      HeldErrorRecord held;
      committed = SorbaneUtil::CommitTransaction(workspace.Get(), owned);
    }
    if (SUCCEEDED(hr) && FAILED(committed)) hr = committed;
  }
  return hr;
}

HRESULT Kalvex::BuildLocked(IEnvelope* area, IEnvelope** builtArea) {
  HRESULT hr = OpenLogicalNetwork();
  if (FAILED(hr)) {
    SetLockMode(kGisLockModeShared);
    return hr;
  }
  if (FAILED(hr = BuildNetworkSteps(area))) {
    HeldErrorRecord held;
    SetLockMode(kGisLockModeShared);
    return hr;
  }
  if (FAILED(hr = StampBuildTime())) {
    SetLockMode(kGisLockModeShared);
    return hr;
  }
  SetLockMode(kGisLockModeShared);
  return CopyOfArea(area, builtArea);
}

HRESULT Kalvex::StampBuildTime() {
  const auto now = static_cast<LONG>(std::time(nullptr));
  ComPtr<IWorkspace> workspace;
  HRESULT hr = get_Workspace(&workspace);
  if (FAILED(hr)) return hr;
  if (!working_) return E_UNEXPECTED;
  if (FAILED(hr = working_->put_BuildTime(now))) return hr;
  return KalvexUtil::AlterKalvexsRecord(workspace.Get(), working_.Get(), datasetId_);
}

HRESULT Kalvex::BuildNetworkSteps(IEnvelope* area) {
  SinkEvents events(*this);
  OutputDebugStringW(L"BuildNetwork() - PointLine Assembly... \n");
  HRESULT hr = events.FireProgress(builder::kBuildStarts);
  if (FAILED(hr)) return hr;
  hr = builder_.Build(area, events);
  builder_.ReleaseNetwork();
  if (FAILED(hr)) return hr;
  OutputDebugStringW(L"BuildNetwork() - Updating Attributes... \n");
  if (FAILED(hr = events.FireProgress(builder::kAttributeUpdateStarts))) return hr;
  if (FAILED(hr = updater_.UpdateAttributes(events))) return hr;
  OutputDebugStringW(L"BuildNetwork() - Done. \n");
  return S_OK;
}

}  // namespace kalvex::dataset
