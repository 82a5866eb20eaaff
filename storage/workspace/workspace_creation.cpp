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
#include "storage/extensions/creation_request.h"
#include "storage/catalog/schema_files.h"
#include "storage/workspace/kalvex_workspace_extension.h"

namespace kalvex::storage {
namespace {

constexpr wchar_t kJunctionsDbf[] = L"_Junctions.dbf";

}  // namespace

// Beside shapefiles the request also knows the folder this creation made, and whether a
// system-junction shapefile of the name was there before it (then clean-up leaves it alone).
struct KalvexWorkspaceExtension::WorkspaceCreation : CreationRequest {
  bool spatialDatabase = false;
  BString folder;
  bool junctionsExisted = false;
};

HRESULT KalvexWorkspaceExtension::CreateDataset(IUnknown* definition, IDataset** dataset) {
  WorkspaceCreation request;
  HRESULT hr = request.ReadName(definition, dataset);
  if (FAILED(hr) || FAILED(hr = request.ReadReference()) || FAILED(hr = request.ReadSettings())) return hr;

  ComPtr<IWorkspace> workspace;
  if (FAILED(hr = GetWorkspace(workspace))) return hr;
  request.spatialDatabase = KalvexUtil::IsVantrel(workspace.Get());
  if (!request.spatialDatabase && FAILED(hr = LoadShapefileDatasets())) return hr;
  // The workspace must take a Kalvex of this name.
  if (FAILED(hr = CheckKalvexCreationAllowed(workspace.Get(), request.name, request.spatialDatabase))) return hr;
  if (FAILED(hr = request.MakeNames(workspace.Get()))) return hr;

  ComPtr<IKalvex> kalvex;
  if (FAILED(hr = CreateByClsid(CLSID_Kalvex, &kalvex))) return hr;
  if (FAILED(hr = SetUpKalvex(workspace.Get(), request, kalvex.Get()))) return hr;
  return ListCreated(workspace.Get(), kalvex.Detach(), request, dataset);
}

// The folder (beside shapefiles), the transaction and the Kalvex's own set-up. On failure what was
// made is removed and the set-up's error record is the one left.
HRESULT KalvexWorkspaceExtension::SetUpKalvex(IWorkspace* workspace, WorkspaceCreation& request, IKalvex* kalvex) {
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
  if (SUCCEEDED(hr = InitializeAndCommit(workspace, owned, ContainerFace(), kalvex, request))) return S_OK;
  // The caller's creation reference then destroys the Kalvex.
  EndOwnerLink(kalvex);
  RemoveCreated(workspace, request);
  return hr;
}

// Lists the new Kalvex and tells the workspace about it; a notice the workspace refuses takes the
// entry out again and removes what was made. In a spatial database the Kalvex is committed by then
// and deletes itself, as one that a feature dataset cannot register does.
HRESULT KalvexWorkspaceExtension::ListCreated(IWorkspace* workspace, IKalvex* created,
                                              const WorkspaceCreation& request, IDataset** dataset) {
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

void KalvexWorkspaceExtension::RemoveCreated(IWorkspace* workspace, const WorkspaceCreation& request) {
  if (request.spatialDatabase) return RemoveCreatedDataset(workspace, request.qualifiedName);
  HeldErrorRecord record;
  if (request.junctionsExisted) {
    File::DeleteDirectory(request.folder.Get());
  } else {
    KalvexUtil::DeleteByName(workspace, request.qualifiedName);
  }
}

}  // namespace kalvex::storage
