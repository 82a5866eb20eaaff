// The small steps the copy-support methods share.
#include "storage/copy/transfer_helpers.h"

namespace kalvex::storage {

// Provides the look-ups that lead from a name, map entry or Kalvex to the object behind it. Where
// a required interface is absent the usual answer is E_NOINTERFACE, and failures of the called
// objects are mostly passed back unchanged. AddUnlessMapped builds on two of the others:
// DescribeDataset supplies the name and type that FindMapEntry then searches for.
HRESULT OpenWorkspaceOfName(IUnknown* datasetName, ComPtr<IWorkspace>& out) {
  out = nullptr;
  auto name = QueryAs<IDatasetName>(datasetName);
  if (!name) return E_NOINTERFACE;
  ComPtr<IWorkspaceName> workspaceName;
  const HRESULT hr = name->get_WorkspaceName(&workspaceName);
  if (FAILED(hr)) return hr;
  return workspaceName ? OpenNamed(workspaceName.Get(), out) : E_INVALIDARG;
}

BString QualifiedIn(IWorkspace* workspace, BSTR name) {
  BString qualified;
  auto qualifier = QueryAs<IWorkspaceNameQualifier>(workspace);
  if (qualifier && SUCCEEDED(qualifier->QualifyDatasetName(name, &qualified)) && qualified.Get()) return qualified;
  // SysStringLen gives 0 for a null BSTR, so a null name becomes an empty string.
  return BString(name ? name : L"", static_cast<int>(SysStringLen(name)));
}

HRESULT FindMapEntry(ITransferNameMap* map, BSTR name, LONG type, ComPtr<ITransferNameEntry>& out) {
  out = nullptr;
  const HRESULT hr = map->FindEntry(name, type, &out);
  // A success code without an entry becomes S_FALSE below, so out is set exactly when the result
  // is S_OK.
  if (hr == S_OK && out) return S_OK;
  out = nullptr;
  return FAILED(hr) ? hr : S_FALSE;
}

HRESULT DescribeDataset(IUnknown* dataset, BString& name, LONG* type, ComPtr<IUnknown>& fullName) {
  auto described = QueryAs<IDataset>(dataset);
  if (!described) return E_NOINTERFACE;
  HRESULT hr = described->get_Name(&name);
  if (SUCCEEDED(hr)) hr = described->get_Type(type);
  if (SUCCEEDED(hr)) hr = described->get_FullName(&fullName);
  return hr;
}

HRESULT AddUnlessMapped(ITransferNameMap* map, IUnknown* dataset, IUnknown* extra, bool addResultMatters) {
  BString name;
  LONG type = 0;
  ComPtr<IUnknown> fullName;
  HRESULT hr = DescribeDataset(dataset, name, &type, fullName);
  if (FAILED(hr)) return hr;
  ComPtr<ITransferNameEntry> held;
  // Only S_OK counts as held; after a failed look-up the name is still added.
  if (FindMapEntry(map, name, type, held) == S_OK) return S_OK;
  auto edit = QueryAs<ITransferNameMapEdit>(map);
  if (!edit) return E_NOINTERFACE;
  hr = edit->AddName(fullName.Get(), extra);
  return addResultMatters && FAILED(hr) ? hr : S_OK;
}

HRESULT EntrySourceName(ITransferNameEntry* entry, BString& name) {
  ComPtr<IUnknown> source;
  HRESULT hr = entry->get_Source(&source);
  if (FAILED(hr)) return hr;
  auto datasetName = source.As<IDatasetName>();
  return datasetName ? datasetName->get_Name(&name) : E_NOINTERFACE;
}

HRESULT SignpostSettingsOf(IUnknown* kalvex, ComPtr<INetworkDirections2>& out) {
  out = nullptr;
  auto source = QueryAs<IKalvexDataElementSource>(kalvex);
  if (!source) return E_NOINTERFACE;
  ComPtr<IDEDataset> element;
  HRESULT hr = source->get_DataElement(&element);
  if (FAILED(hr)) return hr;
  auto definition = element.As<IDEKalvex>();
  if (!definition) return E_NOINTERFACE;
  ComPtr<INetworkDirections> directions;
  if (FAILED(hr = definition->get_NetworkDirections(&directions))) return hr;
  // This can leave out null and still return S_OK, so callers must test the pointer as well as the
  // result.
  out = directions.As<INetworkDirections2>();
  return S_OK;
}

HRESULT SourcesOf(IDEKalvex* definition, ComPtr<IArray>& array, std::vector<ComPtr<INetworkSource>>& sources) {
  sources.clear();
  HRESULT hr = definition->get_Sources(&array);
  // A definition without an array gives a success code and an empty list.
  if (FAILED(hr) || !array) return hr;
  LONG count = 0;
  array->get_Count(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IUnknown> item;
    array->get_Element(i, &item);
    // Elements of other types are skipped, so positions can shift: if element 1 of 3 is no source,
    // sources[1] is element 2.
    if (auto source = item.As<INetworkSource>()) sources.push_back(source);
  }
  return S_OK;
}

}  // namespace kalvex::storage
