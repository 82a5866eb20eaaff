// Stored definitions as rows of the spatial database's system tables: insert, rewrite, delete,
// and a row made into a catalog entry.
#pragma once

#include "platform/gis/aliases.h"
#include "storage/catalog/catalog_entry.h"

namespace KalvexUtil {

// Inserts the definition's row; *id receives the new row id.
HRESULT WriteVTLKalvexsRecord(IWorkspace* workspace, LONG featureDatasetId, kalvex::IDEKalvex* definition, LONG* id);
// Rewrites the definition blob of the row with that id; no such row is GIS_E_NOT_FOUND.
HRESULT AlterVTLKalvexsRecord(IWorkspace* workspace, kalvex::IDEKalvex* definition, LONG id);
HRESULT DeleteVTLKalvexsRecord(IWorkspace* workspace, LONG id);
// A new entry for a row of any cursor over the Kalvex rows (field indexes found by the caller).
// A row whose Properties value holds no definition blob gives an error and no entry.
HRESULT ReadSchemaRecord(IWorkspace* workspace, IRow* row, LONG idIndex, LONG datasetIdIndex, LONG ownerIndex,
                         LONG nameIndex, LONG databaseNameIndex, LONG propertiesIndex, kalvex::KalvexRecord** record);

}  // namespace KalvexUtil
