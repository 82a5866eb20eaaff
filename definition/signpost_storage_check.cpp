// The signpost check of the directions settings against the container of a Kalvex.
#include "definition/signpost_storage_check.h"

#include <memory>

#include "framework/kalvex_interfaces.h"
#include "platform/com/com_ptr.h"
#include "platform/core/variant_holder.h"
#include "platform/gis/geodatabase.h"

namespace kalvex {
namespace {

// The workspace property that decides where Kalvex rows are kept.
constexpr LONG kPropertyGroup = 1;
constexpr LONG kExtensionDatasetsProperty = 11;

}  // namespace

HRESULT WorkspaceOfFeatureDataset(IFeatureDatasetExtension* extension, ComPtr<IWorkspace>* workspace) {
  ComPtr<IFeatureDataset> featureDataset;
  HRESULT hr = extension->get_FeatureDataset(&featureDataset);
  if (FAILED(hr)) return hr;
  const ComPtr<IDataset> dataset = QueryAs<IDataset>(featureDataset.Get());
  if (!dataset) return E_FAIL;  // a link that answers success with nothing: no check can be made
  hr = dataset->get_Workspace(&*workspace);
  if (FAILED(hr)) return hr;
  return *workspace ? S_OK : E_FAIL;
}

HRESULT ContainerCanHoldSignposts(IUnknown* container, bool* canHold) {
  *canHold = true;
  if (!container) return S_OK;
  // Kept directly in a workspace: the workspace extension is the container.
  ComPtr<IUnknown> workspaceExtension;
  if (SUCCEEDED(container->QueryInterface(IID_IWorkspaceExtension2, workspaceExtension.VoidAddress()))) return S_OK;
  const ComPtr<IFeatureDatasetExtension> extension = QueryAs<IFeatureDatasetExtension>(container);
  if (!extension) return S_OK;  // a container of no known kind holds no further rule

  ComPtr<IWorkspace> workspace;
  const HRESULT hr = WorkspaceOfFeatureDataset(extension.Get(), std::addressof(workspace));
  if (FAILED(hr)) return hr;
  // The results of the property calls are not tested: a property that cannot be read is false.
  Variant value;
  if (const ComPtr<IWorkspacePropertyQuery> properties = QueryAs<IWorkspacePropertyQuery>(workspace.Get())) {
    ComPtr<IWorkspaceProperty> property;
    properties->GetProperty(kPropertyGroup, kExtensionDatasetsProperty, &property);
    if (property) property->get_PropertyValue(&value);
  }
  Variant flag;
  if (FAILED(VariantChangeType(&flag, &value.Get(), 0, VT_BOOL)) || flag.Get().boolVal == VARIANT_FALSE)
    *canHold = false;
  return S_OK;
}

}  // namespace kalvex
