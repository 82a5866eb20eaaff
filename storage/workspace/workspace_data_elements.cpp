// The data-element face of the workspace extension: new empty definitions, a data element filled
// from an opened Kalvex, and the name object a data element stands for. Deletion is in
// workspace_deletion.cpp; creation from a copied data element in workspace_data_element_copy.cpp.
#include "framework/guids.h"
#include "platform/com/class_map.h"
#include "platform/gis/catalog_services.h"
#include "storage/workspace/kalvex_workspace_extension.h"

namespace kalvex::storage {
namespace {

// Makes and fills data elements and turns one into a name object that can be opened.
// CreateDataElement and FillDataElement accept the types tested here and return the refusal code
// directly. FillDataElement copies a Kalvex's own element into the caller's, and
// GetNameFromDataElement rebuilds the name from the element's name and catalog path.
bool ServedType(LONG datasetType) { return datasetType == kKalvexDatasetType || datasetType == kGisDatasetAny; }

}  // namespace

HRESULT KalvexWorkspaceExtension::CreateDataElement(LONG datasetType, IDataElement** element) {
  if (!element) return E_POINTER;
  if (!ServedType(datasetType)) return KX_E_DATASET_TYPE_REFUSED;
  ComPtr<IDEKalvex> definition;
  const HRESULT hr = CreateByClsid(CLSID_DEKalvex, &definition);
  if (FAILED(hr)) return hr;
  return definition->QueryInterface(iid_of<IDataElement>(), reinterpret_cast<void**>(element));
}

HRESULT KalvexWorkspaceExtension::FillDataElement(LONG datasetType, IUnknown* dataset, IDataElement* element) {
  if (!dataset || !element) return E_INVALIDARG;
  if (!ServedType(datasetType)) return KX_E_DATASET_TYPE_REFUSED;
  VARIANT_BOOL fullProps = VARIANT_FALSE;
  // Read before Assign, which overwrites the element's properties; the value is put back
  // afterwards so that the caller's setting survives the copy.
  element->get_FullPropsRetrieved(&fullProps);
  auto source = QueryAs<IKalvexDataElementSource>(dataset);
  if (!source) return E_INVALIDARG;
  ComPtr<IDEDataset> stored;
  HRESULT hr = source->get_DataElement(&stored);
  if (FAILED(hr)) return hr;
  auto target = QueryAs<IClone>(element);
  auto copied = QueryAs<IClone>(stored.Get());
  if (!target || !copied) return E_INVALIDARG;
  // Assign fills the caller's existing object, so pointers the caller already holds see the new
  // content.
  if (FAILED(hr = target->Assign(copied.Get()))) return hr;
  element->put_FullPropsRetrieved(fullProps);
  return S_OK;
}

HRESULT KalvexWorkspaceExtension::GetNameFromDataElement(IUnknown* element, INameOpen** name) {
  if (!name) return E_POINTER;
  *name = nullptr;
  auto dataset = QueryAs<IDEDataset>(element);
  if (!dataset) return E_INVALIDARG;
  ComPtr<IWorkspace> workspace;
  HRESULT hr = GetWorkspace(workspace);
  if (FAILED(hr)) return hr;
  ComPtr<IUnknown> workspaceName;
  if (auto self = QueryAs<IDataset>(workspace.Get())) self->get_FullName(&workspaceName);
  LONG type = 0;
  dataset->get_DatasetType(&type);
  // Stricter than ServedType: the element must state the Kalvex type itself, and the "any" type is
  // turned down.
  if (type != kKalvexDatasetType) return E_INVALIDARG;
  BString elementName, path;
  if (auto described = QueryAs<IDataElement>(element)) {
    described->get_Name(&elementName);
    described->get_CatalogPath(&path);
  }
  BString featureDataset;
  GetCatalogPathValue(path, kCatalogPathFeatureDatasetKey, &featureDataset);
  ComPtr<IDatasetName> parent;
  // The parent name is made only when the catalog path gives a feature dataset. Otherwise, or if
  // it cannot be created, parent stays null and null is what putref_Parent receives below.
  if (!featureDataset.IsEmpty() && SUCCEEDED(CreateByClsid(CLSID_FeatureDatasetName, &parent))) {
    parent->put_Name(featureDataset);
    // The temporary pointer from QueryAs lives until the end of this statement, long enough for
    // the call.
    parent->putref_WorkspaceName(QueryAs<IWorkspaceName>(workspaceName.Get()).Get());
  }
  ComPtr<IDatasetName> made;
  if (FAILED(hr = CreateByClsid(CLSID_KalvexName, &made))) return hr;
  if (auto child = made.As<IKalvexNameParent>()) child->putref_Parent(parent.Get());
  made->put_Name(elementName);
  made->QueryInterface(iid_of<INameOpen>(), reinterpret_cast<void**>(name));
  return S_OK;
}

}  // namespace kalvex::storage
