/*
 * Tells kinds of workspace apart by asking the workspace's factory, once for its type and once for
 * its class id. When the factory cannot be reached the two answers differ: IsVantrel says true and
 * IsFileVTLWorkspace says false, so a null workspace counts as a non-file spatial database.
 */
#include "storage/workspace_kind.h"

#include "platform/com/com_ptr.h"
#include "platform/core/constants.h"
#include "platform/core/host_objects.h"

namespace kalvex::storage {

bool IsVantrel(IWorkspace* workspace) {
  ComPtr<IWorkspaceFactory> factory;
  if (!workspace || FAILED(workspace->get_WorkspaceFactory(&factory)) || !factory) return true;
  LONG type = 0;
  factory->get_WorkspaceType(&type);
  return type != kGisWorkspaceFileSystem;
}

bool IsFileVTLWorkspace(IWorkspace* workspace) {
  ComPtr<IWorkspaceFactory> factory;
  if (!workspace || FAILED(workspace->get_WorkspaceFactory(&factory)) || !factory) return false;
  ComPtr<IUID> uid;
  if (FAILED(factory->GetClassID(&uid)) || !uid) return false;
  auto guid = QueryAs<IUIDGuid>(uid.Get());
  GUID value{};
  if (!guid || FAILED(guid->GetGuid(&value, nullptr))) return false;
  return value == ulvoForwardDeclare::CLSID_FileVTLWorkspaceFactory;
}

}  // namespace kalvex::storage
