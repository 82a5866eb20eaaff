// The dataset-names face of the workspace extension: the names and datasets of the workspace's
// Kalvexes as a whole, and the conversion of every class name a definition holds.
#include <functional>

#include "framework/enumerators.h"
#include "framework/evaluator_interfaces.h"
#include "framework/storage_interfaces.h"
#include "framework/workspace_kind.h"
#include "platform/com/class_map.h"
#include "storage/workspace/kalvex_workspace_extension.h"

namespace kalvex::storage {
namespace {

// Both the exact type and the "any" request are answered; the methods below test this before they
// touch the workspace, so another type is refused even when the workspace itself cannot be had.
bool ServedType(LONG datasetType) { return datasetType == kKalvexDatasetType || datasetType == kGisDatasetAny; }

// An enumerator over an empty array lets a caller walk the result as usual and simply find no
// strings.
HRESULT NewEmptyTexts(IEnumBSTR** out) { return CreateObject<EnumBSTRNames>(out, HeapArray<BSTR>()); }

// Reads a name, converts it and writes the answer back; the answers are not looked at.
using NameConversion = std::function<void(BSTR name, BSTR* converted)>;
// Getter and setter come in as callables, so one routine serves properties of unrelated
// interfaces. A getter that fails ends the step before the setter runs, which leaves that property
// as it was.
template <class Get, class Put>
void ConvertOne(const NameConversion& convert, Get get, Put put) {
  BString name;
  if (FAILED(get(&name))) return;
  BString converted;
  convert(name.Get(), &converted);
  put(converted.Get());
}

// Each item of the array that answers I, in array order.
template <class I, class Visit>
void ForEachItem(IArray* items, Visit visit) {
  LONG count = 0;
  if (!items || FAILED(items->get_Count(&count))) return;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IUnknown> item;
    if (FAILED(items->get_Element(i, &item))) continue;
    if (auto face = QueryAs<I>(item.Get())) visit(face.Get());
  }
}

void ConvertSourceName(const NameConversion& convert, INetworkSource* source) {
  ConvertOne(
      convert, [&](BSTR* out) { return source->get_Name(out); }, [&](BSTR name) { return source->put_Name(name); });
}

}  // namespace

// The type is judged before the out pointer, so a refused type leaves *names unwritten.
HRESULT KalvexWorkspaceExtension::GetNameEnumerator(LONG datasetType, IEnumDatasetName** names) {
  if (!ServedType(datasetType)) return KX_E_DATASET_TYPE_REFUSED;
  if (!names) return E_POINTER;
  *names = nullptr;
  ComPtr<IWorkspace> workspace;
  const HRESULT hr = GetWorkspace(workspace);
  if (FAILED(hr)) return hr;
  if (KalvexUtil::IsVantrel(workspace.Get())) {
    // S_FALSE still passes SUCCEEDED, so a caller that must tell this case from a real list has to
    // compare the code itself.
    CreateObject<EmptyDatasetNameEnumerator>(names);
    return S_FALSE;
  }
  // Elsewhere the catalog holds no rows to name: the names are the container face's, made from the
  // list loaded for the workspace's kind (beside shapefiles each with its opened Kalvex's dataset
  // id and definition).
  ComPtr<IUnknown> list;
  if (HRESULT made = GetDatasetNames(datasetType, &list); FAILED(made)) return made;
  // The query adds the caller's own reference, while the one held by list is released on return.
  // Success without a list is turned into E_UNEXPECTED, so that S_OK is not returned with a null
  // result.
  return list ? list->QueryInterface(iid_of<IEnumDatasetName>(), reinterpret_cast<void**>(names)) : E_UNEXPECTED;
}

// Makes one name object per loaded entry, in list order, without opening a Kalvex. Loading comes
// first and returns at once when the list is already there.
HRESULT KalvexWorkspaceExtension::BuildCatalogNames(LONG datasetType, IEnumDatasetName** names) {
  if (!ServedType(datasetType)) return KX_E_DATASET_TYPE_REFUSED;
  HRESULT hr = LoadSystemTableDatasets();
  if (FAILED(hr)) return hr;
  ComPtr<IWorkspace> workspace;
  if (FAILED(hr = GetWorkspace(workspace))) return hr;
  // The names all share this one workspace name object, so it is fetched once, ahead of the loop.
  ComPtr<IUnknown> fullName;
  if (FAILED(hr = QueryAs<IDataset>(workspace.Get())->get_FullName(&fullName))) return hr;
  auto workspaceName = QueryAs<IWorkspaceName>(fullName.Get());
  if (!workspaceName) return E_NOINTERFACE;
  const BString category = KalvexNameCategory(workspace.Get());
  std::vector<ComPtr<IDatasetName>> made;
  for (int i = 0; i < datasets_.Count(); ++i) {
    const KalvexRecord& entry = *datasets_[i];
    // Stays -1 when the definition gives no id.
    LONG datasetId = -1;
    if (auto element = QueryAs<IDEDataset>(entry.Definition)) element->get_DSID(&datasetId);
    ComPtr<IDatasetName> name;
    // One name that cannot be created fails the whole call; the names made so far are released
    // with the vector, and no partial list goes out.
    if (FAILED(hr = CreateByClsid(CLSID_KalvexName, &name))) return hr;
    name->put_Name(BString(entry.Name.c_str()));
    name->putref_WorkspaceName(workspaceName.Get());
    name->put_Category(category.Get());
    if (auto properties = name.As<IKalvexNameProperties>()) {
      // Two different ids are set here: the entry's DatasetID is that of the feature dataset,
      // while the Kalvex's own id was read from its definition above.
      properties->put_FeatureDatasetID(entry.DatasetID);
      properties->put_DatasetID(datasetId);
      properties->putref_Definition(entry.Definition);
    }
    made.push_back(name);
  }
  ComPtr<IUnknown> list;
  if (FAILED(hr = HandOutNameList(made, &list))) return hr;
  return list->QueryInterface(iid_of<IEnumDatasetName>(), reinterpret_cast<void**>(names));
}

// Chooses among three sources by workspace kind: an empty enumerator for a Vantrel workspace, the
// enumerator factory beside shapefiles, and otherwise the container that the workspace itself
// provides.
HRESULT KalvexWorkspaceExtension::GetDatasetEnumerator(LONG datasetType, IEnumDataset** datasets) {
  if (!ServedType(datasetType)) return KX_E_DATASET_TYPE_REFUSED;
  if (!datasets) return E_POINTER;
  *datasets = nullptr;
  ComPtr<IWorkspace> workspace;
  HRESULT hr = GetWorkspace(workspace);
  if (FAILED(hr)) return hr;
  if (KalvexUtil::IsVantrel(workspace.Get())) {
    CreateObject<EmptyDatasetEnumerator>(datasets);
    return S_FALSE;
  }
  if (KalvexUtil::IsShapefileWorkspace(workspace.Get())) {
    ComPtr<IUnknown> fullName;
    if (FAILED(hr = QueryAs<IDataset>(workspace.Get())->get_FullName(&fullName))) return hr;
    ComPtr<IKalvexEnumFactory> factory;
    if (FAILED(hr = CreateByClsid(CLSID_KalvexEnumFactoryImpl, &factory))) return hr;
    return factory->CreateDatasetEnumerator(fullName.Get(), BString(L""), datasets);
  }
  // The remaining kinds are served by forwarding. The requested type is passed on unchanged, so an
  // "any" request reaches the container as "any". A workspace that provides no container is
  // reported as a refused type, with an error record.
  auto provider = QueryAs<IWorkspaceContainerProvider>(workspace.Get());
  if (!provider) return PemmetUtil::ChainError(KX_E_DATASET_TYPE_REFUSED, IID_IDatasetContainer2, nullptr);
  ComPtr<IUnknown> container;
  if (FAILED(hr = provider->get_Container(&container))) return hr;
  auto forwarded = QueryAs<IDatasetContainer>(container.Get());
  return forwarded ? forwarded->GetDatasets(datasetType, datasets) : E_NOINTERFACE;
}

// Accepts only a dataset that reports the Kalvex type itself; "any" is not enough here, unlike in
// ServedType. A null dataset or an unreadable type is refused the same way, with both out pointers
// already null.
HRESULT KalvexWorkspaceExtension::GetNameLists(IDataset* dataset, IEnumBSTR** first, IEnumBSTR** second) {
  if (!first || !second) return E_POINTER;
  *first = *second = nullptr;
  LONG type = 0;
  if (!dataset || FAILED(dataset->get_Type(&type)) || type != kKalvexDatasetType) return KX_E_DATASET_TYPE_REFUSED;
  NewEmptyTexts(first);
  NewEmptyTexts(second);
  return S_FALSE;
}

// The two codes differ on purpose for the caller: E_NOTIMPL says the type is known but this
// operation is not offered, the other that the type does not belong here.
HRESULT KalvexWorkspaceExtension::HandleDatasetOfType(IUnknown*, LONG datasetType, IUnknown*, IUnknown*) {
  return ServedType(datasetType) ? E_NOTIMPL : KX_E_DATASET_TYPE_REFUSED;
}

// Converts with the rules of this extension's workspace; the one-argument overload below needs no
// workspace at all.
HRESULT KalvexWorkspaceExtension::ConvertDefinitionNamesForWorkspace(IUnknown* definition) {
  auto kalvex = QueryAs<IDEKalvex>(definition);
  if (!kalvex) return E_INVALIDARG;
  ComPtr<IWorkspace> workspace;
  const HRESULT hr = GetWorkspace(workspace);
  if (FAILED(hr)) return hr;
  return ConvertDefinitionNames(workspace.Get(), kalvex.Get(), false);
}

HRESULT KalvexWorkspaceExtension::ConvertDefinitionNames(IUnknown* definition) {
  auto kalvex = QueryAs<IDEKalvex>(definition);
  if (!kalvex) return E_INVALIDARG;
  // The null workspace is never used, because the true flag selects the conversion that takes
  // none.
  return ConvertDefinitionNames(nullptr, kalvex.Get(), true);
}

// Rewrites the definition in place: network name, signpost names, sources, then the sources of the
// assignments. A failure to read one of these parts ends the work, and names already written back
// stay converted.
HRESULT KalvexWorkspaceExtension::ConvertDefinitionNames(IWorkspace* workspace, IDEKalvex* definition,
                                                         bool noWorkspace) {
  ComPtr<IClassNameConverter> converter;
  HRESULT hr = CreateByClsid(CLSID_ClassNameConverter, &converter);
  if (FAILED(hr)) return hr;
  // Captures by reference, so it must not outlive this call.
  const NameConversion convert = [&](BSTR name, BSTR* converted) {
    if (noWorkspace)
      converter->ConvertName(name, converted);
    else
      converter->ConvertNameForWorkspace(workspace, name, converted);
  };
  BString network;
  if (FAILED(hr = definition->get_LogicalNetworkName(&network))) return hr;
  BString convertedNetwork;
  convert(network.Get(), &convertedNetwork);
  definition->put_LogicalNetworkName(convertedNetwork.Get());

  ComPtr<INetworkDirections> directions;
  if (FAILED(hr = definition->get_NetworkDirections(&directions))) return hr;
  // The signpost names exist only on the second interface; directions without it are skipped and
  // the conversion goes on.
  if (auto named = directions.As<INetworkDirections2>()) {
    ConvertOne(
        convert, [&](BSTR* out) { return named->get_SignpostFeatureClassName(out); },
        [&](BSTR name) { return named->put_SignpostFeatureClassName(name); });
    ConvertOne(
        convert, [&](BSTR* out) { return named->get_SignpostStreetsTableName(out); },
        [&](BSTR name) { return named->put_SignpostStreetsTableName(name); });
  }
  ComPtr<IArray> sources;
  if (FAILED(hr = definition->get_Sources(&sources))) return hr;
  ForEachItem<INetworkSource>(sources.Get(), [&](INetworkSource* source) { ConvertSourceName(convert, source); });
  ComPtr<IArray> assignments;
  if (FAILED(hr = definition->get_NetworkAssignments(&assignments))) return hr;
  // Assignments reach their source through their own property, so those names are converted here
  // as well; an assignment without a source is passed over.
  ForEachItem<INetworkAssignment>(assignments.Get(), [&](INetworkAssignment* assignment) {
    ComPtr<INetworkSource> source;
    if (SUCCEEDED(assignment->get_NetworkSource(&source)) && source) ConvertSourceName(convert, source.Get());
  });
  return S_OK;
}

}  // namespace kalvex::storage
