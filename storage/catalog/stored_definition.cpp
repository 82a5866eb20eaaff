/*
 * Sends each operation on a stored definition to one of two stores, chosen on every call by
 * testing the workspace with IsVantrel. The table store rewrites and deletes by row id, while the
 * file store goes by name and ignores both the row id and the feature dataset id. A caller that
 * does not know the workspace kind must therefore supply both id and name when deleting.
 */
#include "storage/catalog/stored_definition.h"

#include "framework/workspace_kind.h"
#include "storage/catalog/catalog_lookups.h"
#include "storage/catalog/schema_files.h"
#include "storage/catalog/catalog_table.h"

namespace KalvexUtil {

using kalvex::IDEKalvex;

HRESULT WriteKalvexsRecord(IWorkspace* workspace, LONG featureDatasetId, IDEKalvex* definition, LONG* id) {
  if (IsVantrel(workspace)) return WriteVTLKalvexsRecord(workspace, featureDatasetId, definition, id);
  return WriteShapefileKalvexsFile(workspace, definition, id);
}

HRESULT ReadKalvexsRecord(IWorkspace* workspace, BSTR name, IDEKalvex** definition, LONG* id) {
  if (IsVantrel(workspace)) return ReadVTLKalvexsRecord(workspace, name, definition, id);
  // The file reader returns no id, so the pointer is checked before any reading, and the fixed id
  // is stored only on success.
  if (!id) return E_POINTER;
  const HRESULT hr = ReadShapefileKalvexsFile(workspace, name, definition);
  if (FAILED(hr)) return hr;
  *id = kShapefileDatasetID;
  return S_OK;
}

HRESULT AlterKalvexsRecord(IWorkspace* workspace, IDEKalvex* definition, LONG id) {
  if (IsVantrel(workspace)) return AlterVTLKalvexsRecord(workspace, definition, id);
  return AlterShapefileKalvexsFile(workspace, definition);
}

HRESULT DeleteKalvexsRecord(IWorkspace* workspace, LONG id, BSTR name) {
  if (IsVantrel(workspace)) return DeleteVTLKalvexsRecord(workspace, id);
  return DeleteShapefileKalvexsDirectory(workspace, name);
}

}  // namespace KalvexUtil
