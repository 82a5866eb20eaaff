// The dataset's identity: name, type, workspace, dataset id and the deleted flag. Copy, rename and
// delete are not offered by this object yet.
#include "dataset/kalvex.h"

namespace kalvex::dataset {

HRESULT Kalvex::OwnerFeatureDataset(IFeatureDataset** out) {
  *out = nullptr;
  ComPtr<IFeatureDatasetExtension> extension = QueryAs<IFeatureDatasetExtension>(owner_);
  if (!extension) return E_FAIL;
  HRESULT hr = extension->get_FeatureDataset(out);
  if (FAILED(hr)) return hr;
  return *out ? S_OK : E_FAIL;
}

HRESULT Kalvex::OwnerWorkspace(IWorkspace** out) {
  *out = nullptr;
  ComPtr<IWorkspaceExtension2> extension = QueryAs<IWorkspaceExtension2>(owner_);
  if (!extension) return E_FAIL;
  HRESULT hr = extension->get_Workspace(out);
  if (FAILED(hr)) return hr;
  return *out ? S_OK : E_FAIL;
}

HRESULT Kalvex::get_Name(BSTR* out) {
  if (!out) return E_POINTER;
  *out = name_.MakeBSTR();
  return S_OK;
}

HRESULT Kalvex::get_Type(LONG* out) {
  if (!out) return E_POINTER;
  *out = kKalvexDatasetType;
  return S_OK;
}

// The workspace extension's workspace, or the workspace of the feature dataset of a feature-dataset
// extension.
HRESULT Kalvex::get_Workspace(IWorkspace** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (QueryAs<IWorkspaceExtension2>(owner_)) return OwnerWorkspace(out);
  ComPtr<IFeatureDataset> featureDataset;
  if (FAILED(OwnerFeatureDataset(&featureDataset))) return E_FAIL;
  ComPtr<IDataset> dataset = featureDataset.As<IDataset>();
  if (!dataset) return E_FAIL;
  return dataset->get_Workspace(out);
}

HRESULT Kalvex::Delete() { return E_NOTIMPL; }
HRESULT Kalvex::Rename(BSTR) { return E_NOTIMPL; }
HRESULT Kalvex::get_FullName(IUnknown** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}
HRESULT Kalvex::DeleteSystemRecords() { return E_NOTIMPL; }

HRESULT Kalvex::CheckNotDeleted() { return deleted_ ? KX_E_DATASET_DELETED : S_OK; }

HRESULT Kalvex::get_IsDeleted(VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = deleted_ ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT Kalvex::RefreshRecord() { return S_OK; }

HRESULT Kalvex::get_DatasetID(LONG* out) {
  if (!out) return E_POINTER;
  *out = datasetId_;
  return S_OK;
}

HRESULT Kalvex::MarkDeleted() {
  if (deleted_) return PemmetUtil::ChainError(KX_E_DATASET_DELETED, iid_of<IDataset>(), nullptr);
  deleted_ = true;
  return S_OK;
}

}  // namespace kalvex::dataset
