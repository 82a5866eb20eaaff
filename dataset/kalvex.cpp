// The Kalvex object itself: construction, destruction, the order in which it answers its faces,
// and the data element and container it hands out.
#include "dataset/kalvex.h"

#include "platform/com/class_map.h"

namespace kalvex::dataset {

// The builder and updater receive this object while it is still being constructed.
Kalvex::Kalvex(IUnknown* outer) : LateOwnedObject<KalvexFaces>(outer), builder_(static_cast<IKalvex*>(this)) {
  updater_.Init(static_cast<IKalvex*>(this), this);
  querySources_.reserve(16);
  // A failure to create the envelope is not reported; construction goes on without it.
  if (SUCCEEDED(CreateByClsid(CLSID_GisEnvelope, buildExtent_.AddressOf()))) {
    if (auto geometry = buildExtent_.As<IGeometry>()) geometry->SetEmpty();
  }
}

Kalvex::~Kalvex() {
  if (lockObject_) {
    // The lock object can exist with no lock held, so the release depends on the mode while
    // Shutdown does not. A mode other than exclusive is released as shared.
    if (lockMode_ != kNoLockMode)
      lockObject_->ReleaseLock(lockPath_, lockMode_ == kGisLockModeExclusive ? kGisLockExclusive : kGisLockShared, 0);
    lockObject_->Shutdown(0);
  }
  // These notifications go through network_, so they must come before ReleaseLogicalNetwork. The
  // open operation is ended before the edit session that contains it.
  if (editNotified_ && network_) {
    if (auto events = network_.As<ISchemaEvents2>()) {
      events->StopEditOperation();
      events->StopEdits(VARIANT_TRUE);
    }
  }
  ReleaseLogicalNetwork();
  evaluators_.Clear();
}

HRESULT Kalvex::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = CLSID_Kalvex;
  return S_OK;
}

HRESULT Kalvex::get_Buildable(VARIANT_BOOL* buildable) {
  if (!buildable) return E_POINTER;
  *buildable = buildable_;
  return S_OK;
}

HRESULT Kalvex::get_SupportsTurns(VARIANT_BOOL* supportsTurns) {
  if (!supportsTurns) return E_POINTER;
  *supportsTurns = supportsTurns_;
  return S_OK;
}

// Every call gives a fresh copy of the stored definition.
HRESULT Kalvex::get_DataElement(IDEDataset** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  // The stored definition itself is never handed out, so a caller's changes to the result cannot
  // reach it.
  ComPtr<IClone> clone = stored_.As<IClone>();
  if (!clone) return E_NOINTERFACE;
  ComPtr<IClone> copy;
  HRESULT hr = clone->Clone(&copy);
  if (FAILED(hr)) return hr;
  return copy->QueryInterface(iid_of<IDEDataset>(), reinterpret_cast<void**>(element));
}

// The feature dataset of a feature-dataset extension, else the workspace of a workspace extension.
HRESULT Kalvex::get_Container(IDataset** container) {
  if (!container) return E_POINTER;
  *container = nullptr;
  ComPtr<IUnknown> object;
  if (ComPtr<IFeatureDatasetExtension> extension = QueryAs<IFeatureDatasetExtension>(owner_)) {
    ComPtr<IFeatureDataset> dataset;
    HRESULT hr = extension->get_FeatureDataset(&dataset);
    if (FAILED(hr)) return hr;
    object = dataset.As<IUnknown>();
  } else {
    ComPtr<IWorkspace> workspace;
    HRESULT hr = OwnerWorkspace(&workspace);
    if (FAILED(hr)) return hr;
    object = workspace.As<IUnknown>();
  }
  // A getter can succeed and still yield no object; that counts as a failure here.
  if (!object) return E_FAIL;
  return object->QueryInterface(iid_of<IDataset>(), reinterpret_cast<void**>(container));
}

HRESULT Kalvex::GetWorkspaceDatasetInfo(IUnknown** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  ComPtr<IWorkspace> workspace;
  // The specific error is dropped: a failure to get the workspace comes back as E_FAIL.
  if (FAILED(get_Workspace(&workspace))) return E_FAIL;
  ComPtr<IWorkspaceDatasetInfo> datasetInfo = workspace.As<IWorkspaceDatasetInfo>();
  // A workspace without this interface is not an error: the call succeeds with a null info, so
  // callers must test the pointer as well as the result.
  if (!datasetInfo) return S_OK;
  BString name(name_);
  return datasetInfo->GetDatasetInfo(kKalvexDatasetType, name, info);
}

}  // namespace kalvex::dataset
