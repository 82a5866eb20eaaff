// Creating a Kalvex through the workspace extension: the checks of the definition's name against
// the workspace, the qualified and logical-network names, the ".kx" folder beside shapefiles, the
// set-up of a new Kalvex inside a transaction and its entry in the list.
//
// Nothing is left half made: a set-up that fails, a commit that fails and a notice the workspace
// refuses each remove what this creation made (never what was there before it) and report the
// first failure with its error record; a transaction that does not start leaves no folder. A
// Kalvex committed in a spatial database is taken back by its own deletion.
#include "framework/storage_interfaces.h"
#include "framework/workspace_kind.h"
#include "platform/com/class_map.h"
#include "platform/core/files.h"
#include "platform/gis/sorbane_util.h"
#include "storage/deletion/delete_by_name.h"
#include "storage/catalog/schema_files.h"
#include "storage/catalog/kalvex_naming.h"
#include "storage/workspace/kalvex_workspace_extension.h"

namespace kalvex::storage {
namespace {

HRESULT Chain(HRESULT code) { return PemmetUtil::ChainError(code, IID_IDatasetContainer2, nullptr); }

constexpr wchar_t kJunctionsDbf[] = L"_Junctions.dbf";

}  // namespace

struct KalvexWorkspaceExtension::CreationRequest {
  ComPtr<IDEKalvex> definition;
  BString name;
  ComPtr<ISpatialReference> reference;
  VARIANT_BOOL buildable = VARIANT_FALSE;
  VARIANT_BOOL supportsTurns = VARIANT_FALSE;
  BString keyword;
  bool spatialDatabase = false;
  BString qualifiedName;
  BString networkName;
  // Beside shapefiles: the folder this creation made, and whether a system-junction shapefile of
  // the name was there before it (then clean-up leaves it alone).
  BString folder;
  bool junctionsExisted = false;
};

HRESULT KalvexWorkspaceExtension::CreateDataset(IUnknown* definition, IDataset** dataset) {
  if (!definition) return E_INVALIDARG;
  if (!dataset) return E_POINTER;
  *dataset = nullptr;
  CreationRequest request;
  request.definition = QueryAs<IDEKalvex>(definition);
  if (!request.definition) return Chain(KX_E_NOT_A_DEFINITION);
  auto element = QueryAs<IDataElement>(definition);
  auto geo = QueryAs<IDEGeoDataset>(definition);
  if (!element || !geo) return E_NOINTERFACE;
  HRESULT hr = element->get_Name(&request.name);
  if (FAILED(hr) || FAILED(hr = geo->get_SpatialReference(&request.reference))) return hr;
  request.definition->get_Buildable(&request.buildable);
  request.definition->get_SupportsTurns(&request.supportsTurns);
  request.definition->get_ConfigurationKeyword(&request.keyword);
  if (request.name.IsEmpty()) return Chain(KX_E_DATASET_NAME_INVALID);

  ComPtr<IWorkspace> workspace;
  if (FAILED(hr = GetWorkspace(workspace))) return hr;
  request.spatialDatabase = KalvexUtil::IsVantrel(workspace.Get());
  if (!request.spatialDatabase && FAILED(hr = LoadShapefileDatasets())) return hr;
  if (FAILED(hr = CheckCreationAllowed(workspace.Get(), request))) return hr;

  // The qualified name, and a logical network name the workspace does not hold yet.
  if (request.spatialDatabase) {
    if (FAILED(hr = KalvexUtil::QualifyKalvexName(workspace.Get(), request.name, &request.qualifiedName))) return hr;
  } else {
    request.qualifiedName = request.name;
  }
  if (FAILED(hr = KalvexUtil::MakeLogicalNetworkName(workspace.Get(), request.qualifiedName, &request.networkName)))
    return hr;

  ComPtr<IKalvex> kalvex;
  if (FAILED(hr = CreateByClsid(CLSID_Kalvex, &kalvex))) return hr;
  if (FAILED(hr = SetUpKalvex(workspace.Get(), request, kalvex.Get()))) return hr;
  return ListCreated(workspace.Get(), kalvex.Detach(), request, dataset);
}

// The workspace must take a Kalvex of this name.
HRESULT KalvexWorkspaceExtension::CheckCreationAllowed(IWorkspace* workspace, CreationRequest& request) {
  return CheckKalvexCreationAllowed(workspace, request.name, request.spatialDatabase);
}

// The folder (beside shapefiles), the transaction and the Kalvex's own set-up. On failure what was
// made is removed and the set-up's error record is the one left.
HRESULT KalvexWorkspaceExtension::SetUpKalvex(IWorkspace* workspace, CreationRequest& request, IKalvex* kalvex) {
  HRESULT hr = S_OK;
  if (!request.spatialDatabase) {
    if (FAILED(hr = KalvexUtil::GetShapefileSubdirectoryName(workspace, request.qualifiedName, &request.folder)))
      return hr;
    BString root;
    if (FAILED(hr = workspace->get_PathName(&root))) return hr;
    FileSystemPath junctions(std::wstring(root.View()));
    junctions.AppendFile((std::wstring(request.qualifiedName.View()) + kJunctionsDbf).c_str());
    request.junctionsExisted = File::Exists(junctions.c_str());
    if (FAILED(File::CreateDirectory(request.folder.Get()))) return E_FAIL;
  }
  bool owned = false;
  if (FAILED(hr = SorbaneUtil::StartTransaction(workspace, &owned))) {
    if (!request.spatialDatabase) {
      HeldErrorRecord record;
      File::DeleteDirectory(request.folder.Get());
    }
    return hr;
  }
  // Beside shapefiles the definition is said to live there; a database's definition keeps its type.
  if (!request.spatialDatabase) request.definition->put_NetworkType(ulvoKXTShapefile);
  hr = kalvex->Initialize(ContainerFace(), request.qualifiedName, request.supportsTurns, request.buildable,
                          request.networkName, request.reference.Get(), request.keyword, request.definition.Get());
  if (SUCCEEDED(hr)) {
    const HRESULT committed = SorbaneUtil::CommitTransaction(workspace, owned);
    if (SUCCEEDED(committed)) return S_OK;
    hr = committed;
  } else {
    HeldErrorRecord record;
    SorbaneUtil::AbortTransaction(workspace, owned);
  }
  // The caller's creation reference then destroys the Kalvex.
  EndOwnerLink(kalvex);
  RemoveCreated(workspace, request);
  return hr;
}

// Lists the new Kalvex and tells the workspace about it; a notice the workspace refuses takes the
// entry out again and removes what was made. In a spatial database the Kalvex is committed by then
// and deletes itself, as one that a feature dataset cannot register does.
HRESULT KalvexWorkspaceExtension::ListCreated(IWorkspace* workspace, IKalvex* created, const CreationRequest& request,
                                              IDataset** dataset) {
  const int position = datasets_.Count();
  HRESULT hr = AppendCreatedRecord(datasets_, created, String(request.qualifiedName.View()));
  if (FAILED(hr)) {
    RemoveCreated(workspace, request);
    return hr;
  }
  if (FAILED(hr = NotifyDatasetAdded(workspace, created))) {
    if (request.spatialDatabase) {
      UndoListedCreation(workspace, datasets_, datasets_[position], request.qualifiedName);
    } else {
      TruncateRecords(datasets_, position);
      RemoveCreated(workspace, request);
    }
    return hr;
  }
  return created->QueryInterface(iid_of<IDataset>(), reinterpret_cast<void**>(dataset));
}

void KalvexWorkspaceExtension::RemoveCreated(IWorkspace* workspace, const CreationRequest& request) {
  if (request.spatialDatabase) return RemoveCreatedDataset(workspace, request.qualifiedName);
  HeldErrorRecord record;
  if (request.junctionsExisted) {
    File::DeleteDirectory(request.folder.Get());
  } else {
    KalvexUtil::DeleteByName(workspace, request.qualifiedName);
  }
}

}  // namespace kalvex::storage
