// The data-element face of the workspace extension: new empty definitions, a data element filled
// from an opened Kalvex, and the name object a data element stands for. Deletion is in
// workspace_deletion.cpp; creation from a copied data element in workspace_data_element_copy.cpp.
#include <string>

#include "framework/guids.h"
#include "platform/com/class_map.h"
#include "platform/gis/catalog_services.h"
#include "storage/workspace/kalvex_workspace_extension.h"

namespace kalvex::storage {
namespace {

bool ServedType(LONG datasetType) { return datasetType == kKalvexDatasetType || datasetType == kGisDatasetAny; }

// The value of a catalog-path key: from after the key up to the next "/" or the end; empty when
// the path does not hold the key.
std::wstring CatalogPathValue(BSTR path, std::wstring_view key) {
  const std::wstring_view text = BstrView(path);
  const size_t at = text.find(key);
  if (at == std::wstring_view::npos) return {};
  const size_t start = at + key.size();
  const size_t end = text.find(L'/', start);
  return std::wstring(text.substr(start, end == std::wstring_view::npos ? std::wstring_view::npos : end - start));
}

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
  element->get_FullPropsRetrieved(&fullProps);
  auto source = QueryAs<IKalvexDataElementSource>(dataset);
  if (!source) return E_INVALIDARG;
  ComPtr<IDEDataset> stored;
  HRESULT hr = source->get_DataElement(&stored);
  if (FAILED(hr)) return hr;
  auto target = QueryAs<IClone>(element);
  auto copied = QueryAs<IClone>(stored.Get());
  if (!target || !copied) return E_INVALIDARG;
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
  if (type != kKalvexDatasetType) return E_INVALIDARG;
  BString elementName, path;
  if (auto described = QueryAs<IDataElement>(element)) {
    described->get_Name(&elementName);
    described->get_CatalogPath(&path);
  }
  const std::wstring featureDataset = CatalogPathValue(path, L"FD=");
  ComPtr<IDatasetName> parent;
  if (!featureDataset.empty() && SUCCEEDED(CreateByClsid(CLSID_FeatureDatasetName, &parent))) {
    parent->put_Name(BString(featureDataset.c_str()));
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
