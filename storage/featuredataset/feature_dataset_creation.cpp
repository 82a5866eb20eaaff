// Creating a Kalvex in the feature dataset: the definition's spatial reference must be the
// feature dataset's; its name is checked against the spatial database and qualified; the new
// Kalvex is set up inside a transaction with this extension as its container, then listed here
// and in the workspace extension's list.
//
// Nothing is left half made: a set-up or commit that fails removes the dataset of the qualified
// name, and a Kalvex that is listed but cannot be registered or announced deletes itself and leaves
// both lists; each reports the first failure with its error record.
#include "framework/storage_interfaces.h"
#include "platform/com/class_map.h"
#include "platform/gis/sorbane_util.h"
#include "storage/extensions/creation_request.h"
#include "storage/featuredataset/kalvex_fd_extension.h"

namespace kalvex::storage {
namespace {

HRESULT Chain(HRESULT code) { return PemmetUtil::ChainError(code, IID_IDatasetContainer2, nullptr); }

constexpr HRESULT KX_E_SPATIAL_REFERENCE_DIFFERS = static_cast<HRESULT>(0x80041203);

}  // namespace

HRESULT KalvexFDExtension::CreateDataset(IUnknown* definition, IDataset** dataset) {
  CreationRequest request;
  HRESULT hr = request.ReadName(definition, dataset);
  if (FAILED(hr)) return hr;
  // The definition's spatial reference must be the feature dataset's.
  ComPtr<IFeatureDataset> featureDataset;
  if (FAILED(hr = get_FeatureDataset(&featureDataset))) return hr;
  auto featureGeo = featureDataset.As<IGeoDataset>();
  if (!featureGeo) return E_UNEXPECTED;
  ComPtr<ISpatialReference> featureReference;
  if (FAILED(hr = featureGeo->get_SpatialReference(&featureReference))) return hr;
  if (FAILED(hr = request.ReadReference())) return hr;
  hr = SorbaneUtil::SpatialReferencesEqual(featureReference.Get(), request.reference.Get());
  if (FAILED(hr) || hr == S_FALSE) return Chain(KX_E_SPATIAL_REFERENCE_DIFFERS);
  if (FAILED(hr = request.ReadSettings())) return hr;

  if (FAILED(hr = LoadDatasetCache())) return hr;
  ComPtr<IWorkspace> workspace;
  if (FAILED(hr = GetWorkspace(featureDataset, workspace))) return hr;
  // The spatial database must take a Kalvex of this name.
  if (FAILED(hr = CheckKalvexCreationAllowed(workspace.Get(), request.name, true))) return hr;
  if (FAILED(hr = request.MakeNames(workspace.Get()))) return hr;

  ComPtr<IKalvex> kalvex;
  if (FAILED(CreateByClsid(CLSID_Kalvex, &kalvex))) return Chain(E_OUTOFMEMORY);
  if (FAILED(hr = SetUpKalvex(workspace.Get(), request, kalvex.Get()))) return hr;
  return ListCreated(workspace.Get(), featureDataset.Get(), kalvex.Detach(), request, dataset);
}

HRESULT KalvexFDExtension::SetUpKalvex(IWorkspace* workspace, const CreationRequest& request, IKalvex* kalvex) {
  bool owned = false;
  HRESULT hr = SorbaneUtil::StartTransaction(workspace, &owned);
  if (FAILED(hr)) return hr;
  request.definition->put_NetworkType(ulvoKXTVantrel);
  if (SUCCEEDED(hr = InitializeAndCommit(workspace, owned, ContainerFace(), kalvex, request))) return S_OK;
  // A failed set-up has ended the Kalvex's owner link, a failed commit has not; without it the
  // caller's creation reference destroys the Kalvex.
  EndOwnerLink(kalvex);
  RemoveCreated(workspace, request);
  return hr;
}

// Lists the new Kalvex here (its creation reference goes to the entry), registers it with the
// workspace extension under the feature dataset's id, and tells the workspace about it.
HRESULT KalvexFDExtension::ListCreated(IWorkspace* workspace, IFeatureDataset* featureDataset, IKalvex* created,
                                       const CreationRequest& request, IDataset** dataset) {
  const int position = datasets_.Count();
  HRESULT hr = AppendCreatedRecord(datasets_, created, String(request.qualifiedName.View()));
  if (FAILED(hr)) {
    RemoveCreated(workspace, request);
    return hr;
  }
  LONG featureDatasetId = -1;
  ComPtr<IDatasetContainerItems> items;
  if (SUCCEEDED(hr = FeatureDatasetId(featureDataset, &featureDatasetId)) &&
      SUCCEEDED(hr = WorkspaceItems(workspace, &items))) {
    auto element = QueryAs<IDEDataset>(request.definition.Get());
    hr = items->RegisterEntry(request.qualifiedName, element.Get(), nullptr, featureDatasetId);
  }
  if (SUCCEEDED(hr)) hr = NotifyDatasetAdded(workspace, created);
  if (FAILED(hr)) {
    UndoListed(workspace, request, position);
    return hr;
  }
  return created->QueryInterface(iid_of<IDataset>(), reinterpret_cast<void**>(dataset));
}

// The Kalvex is stored and committed: its own deletion takes what it stored and its entries in
// both lists; then its entry here and the Kalvex go.
void KalvexFDExtension::UndoListed(IWorkspace* workspace, const CreationRequest& request, int position) {
  UndoListedCreation(workspace, datasets_, datasets_[position], request.qualifiedName);
}

void KalvexFDExtension::RemoveCreated(IWorkspace* workspace, const CreationRequest& request) {
  RemoveCreatedDataset(workspace, request.qualifiedName);
}

}  // namespace kalvex::storage
