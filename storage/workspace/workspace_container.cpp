// The host's dataset-container calls on the workspace extension. In a spatial database Kalvexes
// live in feature datasets, so this face refuses or answers empty; beside shapefiles it answers
// from the dataset list; in any other workspace it hands the call to the workspace's own container.
#include "framework/enumerators.h"
#include "framework/module_texts.h"
#include "framework/storage_interfaces.h"
#include "framework/workspace_kind.h"
#include "platform/com/class_map.h"
#include "storage/catalog/kalvex_naming.h"
#include "storage/workspace/kalvex_workspace_extension.h"

namespace kalvex::storage {
namespace {

// Sorts the workspace into one of three kinds and sends each container call down the path for that
// kind. Most list and lookup methods go through RouteByKind, which either finishes the call or
// sets a flag that tells the method to go on by itself. Methods that then answer from datasets_
// run LoadShapefileDatasets first, so the list is filled before it is indexed, counted or
// searched. Entries marked Deleted keep their place in datasets_ and are passed over when an
// answer is built.
enum class Kind { SpatialDatabase, Shapefile, Other };

// The spatial-database test runs first and so wins if both tests should hold. A workspace that
// passes neither test is Other, and its calls are forwarded.
Kind KindOf(IWorkspace* workspace) {
  if (KalvexUtil::IsVantrel(workspace)) return Kind::SpatialDatabase;
  if (KalvexUtil::IsShapefileWorkspace(workspace)) return Kind::Shapefile;
  return Kind::Other;
}

// Kalvex-specific codes go through here and are tied to one interface id; plain COM codes such as
// E_POINTER are returned bare.
HRESULT Chain(HRESULT code) { return PemmetUtil::ChainError(code, IID_IDatasetContainer2, nullptr); }

// The "any" type passes as well as the Kalvex type, so a caller that asks for datasets of every
// type is served too.
bool AcceptedType(LONG datasetType) { return datasetType == kKalvexDatasetType || datasetType == kGisDatasetAny; }

HRESULT CheckType(LONG datasetType) { return AcceptedType(datasetType) ? S_OK : Chain(KX_E_DATASET_TYPE_REFUSED); }

// The current name of a listed Kalvex.
BString DatasetNameOf(const KalvexRecord& entry) {
  // Stays empty when the object does not offer IDataset; such an entry then matches no qualified
  // name in GetDatasetByName.
  BString name;
  if (auto dataset = QueryAs<IDataset>(entry.Object)) dataset->get_Name(&name);
  return name;
}

HRESULT WorkspaceNameOf(IWorkspace* workspace, IWorkspaceName** out) {
  auto dataset = QueryAs<IDataset>(workspace);
  if (!dataset) return E_NOINTERFACE;
  ComPtr<IUnknown> name;
  const HRESULT hr = dataset->get_FullName(&name);
  if (FAILED(hr)) return hr;
  // A call that succeeds but yields no name object becomes E_UNEXPECTED, so success never comes
  // with nothing to query. The reference from QueryInterface belongs to the caller.
  return name ? name->QueryInterface(iid_of<IWorkspaceName>(), reinterpret_cast<void**>(out)) : E_UNEXPECTED;
}

// Takes no arguments so that it can be passed to RouteByKind directly as the spatial-database
// answer.
HRESULT Refused() { return Chain(KX_E_CONTAINER_REFUSED); }

// Detach passes the only reference to the caller. On failure *names is not written and keeps the
// null the caller put there.
HRESULT EmptyNameList(IUnknown** names) {
  ComPtr<IEnumDatasetName> empty;
  const HRESULT hr = CreateObject<EmptyDatasetNameEnumerator>(&empty);
  if (FAILED(hr)) return hr;
  *names = static_cast<IUnknown*>(empty.Detach());
  return S_OK;
}

}  // namespace

// The workspace of a list method and, by its kind, where the answer comes from: a spatial database
// gives spatial()'s, a workspace of another kind its own container's (forwarded); beside
// shapefiles *fromList is set and the dataset list answers.
template <class Spatial, class Call>
HRESULT KalvexWorkspaceExtension::RouteByKind(ComPtr<IWorkspace>& workspace, Spatial spatial, Call forwarded,
                                              bool* fromList) {
  *fromList = false;
  // The workspace lands in the caller's own pointer because the method still needs it after the
  // return, to qualify a name or to build name objects.
  const HRESULT hr = GetWorkspace(workspace);
  if (FAILED(hr)) return hr;
  switch (KindOf(workspace.Get())) {
    case Kind::SpatialDatabase: return spatial();
    case Kind::Other: return CallForwarded(workspace.Get(), forwarded);
    case Kind::Shapefile: break;
  }
  *fromList = true;
  // S_OK alone does not mean the call is answered: the spatial path of GetDatasetCount returns
  // S_OK too, with a count of 0. Callers therefore test *fromList, not the code.
  return S_OK;
}

// The same after the check of the dataset type.
template <class Spatial, class Call>
HRESULT KalvexWorkspaceExtension::RouteByKind(LONG datasetType, ComPtr<IWorkspace>& workspace, Spatial spatial,
                                              Call forwarded, bool* fromList) {
  *fromList = false;
  // The type is checked before the workspace is fetched, so a refused type fails alike in all
  // three kinds, even where another container would have received the call.
  const HRESULT hr = CheckType(datasetType);
  return FAILED(hr) ? hr : RouteByKind(workspace, spatial, forwarded, fromList);
}

HRESULT KalvexWorkspaceExtension::ForwardedContainer(IWorkspace* workspace, IDatasetContainer** out) {
  *out = nullptr;
  auto provider = QueryAs<IWorkspaceContainerProvider>(workspace);
  // A workspace without a container provider has nowhere to forward to, and the caller sees that
  // as a refused dataset type.
  if (!provider) return Chain(KX_E_DATASET_TYPE_REFUSED);
  ComPtr<IUnknown> container;
  HRESULT hr = provider->get_Container(&container);
  if (FAILED(hr)) return hr;
  if (!container) return E_UNEXPECTED;
  return container->QueryInterface(IID_IDatasetContainer3, reinterpret_cast<void**>(out));
}

HRESULT KalvexWorkspaceExtension::AddDataset(IDataset* dataset) {
  if (!dataset) return E_POINTER;
  // The caller passes no type here, so the dataset is asked for its own and that is what gets
  // checked.
  LONG type = 0;
  HRESULT hr = dataset->get_Type(&type);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = CheckType(type))) return hr;
  ComPtr<IWorkspace> workspace;
  if (FAILED(hr = GetWorkspace(workspace))) return hr;
  if (KindOf(workspace.Get()) == Kind::SpatialDatabase) return Chain(KX_E_CONTAINER_REFUSED);
  return AppendKalvex(dataset, nullptr);
}

HRESULT KalvexWorkspaceExtension::GetDatasetByIndex(LONG datasetType, LONG index, IDataset** dataset) {
  if (!dataset) return E_POINTER;
  *dataset = nullptr;
  ComPtr<IWorkspace> workspace;
  bool fromList = false;
  HRESULT hr = RouteByKind(
      datasetType, workspace, Refused,
      [&](IDatasetContainer* container) { return container->GetDatasetByIndex(datasetType, index, dataset); },
      &fromList);
  if (!fromList) return hr;
  if (FAILED(hr = LoadShapefileDatasets())) return hr;
  // The range is that of the whole list, deleted entries included, so an index can pass here and
  // still have no live entry. With three entries, one of them deleted, index 2 passes this test
  // and the null from LiveRecordAt turns it into E_INVALIDARG.
  if (index < 0 || index >= datasets_.Count()) return E_INVALIDARG;
  const KalvexRecord* entry = LiveRecordAt(datasets_, index);
  if (!entry) return E_INVALIDARG;
  if (!entry->Object) return E_UNEXPECTED;  // let go by ReleaseCache
  entry->Object->QueryInterface(iid_of<IDataset>(), reinterpret_cast<void**>(dataset));
  return S_OK;
}

HRESULT KalvexWorkspaceExtension::GetDatasets(LONG datasetType, IEnumDataset** datasets) {
  if (!datasets) return E_POINTER;
  *datasets = nullptr;
  ComPtr<IWorkspace> workspace;
  bool fromList = false;
  // This is the overload without a type check: the type counts only when the call is forwarded,
  // and the other container judges it.
  HRESULT hr = RouteByKind(
      workspace, [&] { return CreateObject<EmptyDatasetEnumerator>(datasets); },
      [&](IDatasetContainer* container) { return container->GetDatasets(datasetType, datasets); }, &fromList);
  if (!fromList) return hr;
  ComPtr<IWorkspaceName> name;
  if (FAILED(hr = WorkspaceNameOf(workspace.Get(), &name))) return hr;
  ComPtr<IKalvexEnumFactory> factory;
  if (FAILED(hr = CreateByClsid(CLSID_KalvexEnumFactoryImpl, &factory))) return hr;
  // The enumerator is built from the workspace name alone; datasets_ is neither loaded nor read on
  // this path.
  return factory->CreateDatasetEnumerator(name.Get(), BString(L""), datasets);
}

HRESULT KalvexWorkspaceExtension::GetDatasetCount(LONG datasetType, LONG* count) {
  if (!count) return E_POINTER;
  *count = 0;
  ComPtr<IWorkspace> workspace;
  bool fromList = false;
  // Only the feature datasets hold Kalvexes in a spatial database; the shapefile loader has
  // nothing to read there.
  HRESULT hr = RouteByKind(
      datasetType, workspace, [] { return S_OK; },
      [&](IDatasetContainer* container) { return container->GetDatasetCount(datasetType, count); }, &fromList);
  if (!fromList) return hr;
  if (FAILED(hr = LoadShapefileDatasets())) return hr;
  *count = LiveRecordCount(datasets_);
  return S_OK;
}

HRESULT KalvexWorkspaceExtension::GetDatasetByName(LONG datasetType, BSTR name, IDataset** dataset) {
  // SysStringLen gives 0 for a null BSTR, so null and empty names are refused alike, before the
  // workspace kind is known.
  if (SysStringLen(name) == 0) return Chain(KX_E_DATASET_NAME_INVALID);
  if (!dataset) return E_POINTER;
  *dataset = nullptr;
  ComPtr<IWorkspace> workspace;
  bool fromList = false;
  HRESULT hr = RouteByKind(
      datasetType, workspace, Refused,
      [&](IDatasetContainer* container) { return container->GetDatasetByName(datasetType, name, dataset); }, &fromList);
  if (!fromList) return hr;
  if (FAILED(hr = LoadShapefileDatasets())) return hr;
  BString qualified;
  // The listed names are compared in qualified form, so the requested name has to be qualified
  // first or a short name would miss its entry.
  if (FAILED(hr = KalvexUtil::QualifyKalvexName(workspace.Get(), name, &qualified))) return hr;
  // A deleted entry is passed over: a Kalvex made again under its name is found.
  for (int i = 0; i < datasets_.Count(); ++i) {
    const KalvexRecord& entry = *datasets_[i];
    // The name is read from the open object and not from the record, so the comparison follows the
    // object's present name. Letter case is ignored.
    if (entry.Deleted || !entry.Object || String(DatasetNameOf(entry).View()).CompareNoCase(qualified.Get()) != 0)
      continue;
    return entry.Object->QueryInterface(iid_of<IDataset>(), reinterpret_cast<void**>(dataset));
  }
  // A name that matches nothing gives the same code as an empty name.
  return Chain(KX_E_DATASET_NAME_INVALID);
}

HRESULT KalvexWorkspaceExtension::GetDatasetNames(LONG datasetType, IUnknown** names) {
  if (!names) return E_POINTER;
  *names = nullptr;
  ComPtr<IWorkspace> workspace;
  bool fromList = false;
  HRESULT hr = RouteByKind(
      datasetType, workspace, [&] { return EmptyNameList(names); },
      [&](IDatasetContainer* container) { return container->GetDatasetNames(datasetType, names); }, &fromList);
  if (!fromList) return hr;
  if (FAILED(hr = LoadShapefileDatasets())) return hr;
  const BString category = KalvexNameCategory(workspace.Get());
  ComPtr<IWorkspaceName> workspaceName;
  if (FAILED(hr = WorkspaceNameOf(workspace.Get(), &workspaceName))) return hr;

  // The names are gathered here first; if one cannot be created, the early return releases those
  // already made and the caller gets no partial list.
  std::vector<ComPtr<IDatasetName>> made;
  for (int i = 0; i < datasets_.Count(); ++i) {
    const KalvexRecord& entry = *datasets_[i];
    if (entry.Deleted || !entry.Object) continue;
    ComPtr<IDatasetName> name;
    if (FAILED(hr = CreateByClsid(CLSID_KalvexName, &name))) return hr;
    name->put_Name(DatasetNameOf(entry));
    name->putref_WorkspaceName(workspaceName.Get());
    name->put_Category(category);
    if (auto properties = name.As<IKalvexNameProperties>()) {
      // -1 remains as the id when the object does not offer IDatasetSchemaRecords.
      LONG id = -1;
      if (auto records = QueryAs<IDatasetSchemaRecords>(entry.Object)) records->get_DatasetID(&id);
      properties->put_DatasetID(id);
      PutOpenedDefinition(properties.Get(), entry.Object);
    }
    made.push_back(std::move(name));
  }
  return HandOutNameList(made, names);
}

HRESULT KalvexWorkspaceExtension::GetDatasetTypes(IIntegerList** types) { return MakeKalvexTypeList(types); }

// Switches on the kind itself instead of using RouteByKind, because no path here ends in the
// dataset list. Beside shapefiles the Kalvexes report one shared id, so an id could not single one
// out.
HRESULT KalvexWorkspaceExtension::GetDatasetByID(LONG datasetType, LONG id, IDataset** dataset) {
  if (!dataset) return E_POINTER;
  *dataset = nullptr;
  HRESULT hr = CheckType(datasetType);
  if (FAILED(hr)) return hr;
  ComPtr<IWorkspace> workspace;
  if (FAILED(hr = GetWorkspace(workspace))) return hr;
  switch (KindOf(workspace.Get())) {
    case Kind::SpatialDatabase: return Chain(KX_E_CONTAINER_REFUSED);
    case Kind::Shapefile: return E_NOTIMPL;
    case Kind::Other: break;
  }
  return CallForwarded(workspace.Get(), [&](IDatasetContainer* container) {
    return container->GetDatasetByID(datasetType, id, dataset);
  });
}

}  // namespace kalvex::storage
