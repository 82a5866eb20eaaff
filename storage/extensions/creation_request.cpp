// The steps both extensions' CreateDataset share.
#include "storage/extensions/creation_request.h"

#include "framework/storage_interfaces.h"
#include "platform/com/error_info.h"
#include "platform/gis/sorbane_util.h"
#include "storage/catalog/kalvex_naming.h"
#include "storage/extensions/extension_support.h"

namespace kalvex::storage {
// Fills definition, geo and name. ReadReference calls through geo and ReadSettings through
// definition without a null check, so this step must have succeeded before either runs.
HRESULT CreationRequest::ReadName(IUnknown* definitionObject, IDataset** out) {
  if (!definitionObject) return E_INVALIDARG;
  if (!out) return E_POINTER;
  *out = nullptr;
  definition = QueryAs<IDEKalvex>(definitionObject);
  if (!definition) return ChainCreation(KX_E_NOT_A_DEFINITION);
  auto element = QueryAs<IDataElement>(definitionObject);
  geo = QueryAs<IDEGeoDataset>(definitionObject);
  if (!element || !geo) return E_NOINTERFACE;
  // An empty name passes here; it is refused at the end of ReadSettings.
  return element->get_Name(&name);
}

HRESULT CreationRequest::ReadReference() { return geo->get_SpatialReference(&reference); }

HRESULT CreationRequest::ReadSettings() {
  // The flags start as VARIANT_FALSE, so one whose getter writes nothing counts as not set.
  definition->get_Buildable(&buildable);
  definition->get_SupportsTurns(&supportsTurns);
  definition->get_ConfigurationKeyword(&keyword);
  return name.IsEmpty() ? ChainCreation(KX_E_DATASET_NAME_INVALID) : S_OK;
}

// Qualifying gives the name itself outside a spatial database.
HRESULT CreationRequest::MakeNames(IWorkspace* workspace) {
  HRESULT hr = KalvexUtil::QualifyKalvexName(workspace, name, &qualifiedName);
  if (FAILED(hr)) return hr;
  // Built from the qualified name, so the qualifying above must come first.
  return KalvexUtil::MakeLogicalNetworkName(workspace, qualifiedName, &networkName);
}

HRESULT InitializeAndCommit(IWorkspace* workspace, bool owned, IUnknown* container, IKalvex* kalvex,
                            const CreationRequest& request) {
  const HRESULT hr = kalvex->Initialize(container, request.qualifiedName, request.supportsTurns, request.buildable,
                                        request.networkName, request.reference.Get(), request.keyword,
                                        request.definition.Get());
  if (SUCCEEDED(hr)) {
    const HRESULT committed = SorbaneUtil::CommitTransaction(workspace, owned);
    // Any success code of the commit becomes S_OK, so callers see either S_OK or a failure.
    return FAILED(committed) ? committed : S_OK;
  }
  // Held before the abort, whose own calls could replace the thread's error record; the set-up's
  // record is still current when hr is returned.
  HeldErrorRecord record;
  SorbaneUtil::AbortTransaction(workspace, owned);
  return hr;
}

}  // namespace kalvex::storage
