// One call to write, read, rewrite or delete a stored definition, wherever the workspace keeps it:
// rows of the system tables in a spatial database, a schema file beside shapefiles.
#pragma once

#include "framework/source_interfaces.h"
#include "platform/gis/aliases.h"

namespace KalvexUtil {

HRESULT WriteKalvexsRecord(IWorkspace* workspace, LONG featureDatasetId, kalvex::IDEKalvex* definition, LONG* id);
HRESULT ReadKalvexsRecord(IWorkspace* workspace, BSTR name, kalvex::IDEKalvex** definition, LONG* id);
HRESULT AlterKalvexsRecord(IWorkspace* workspace, kalvex::IDEKalvex* definition, LONG id);
HRESULT DeleteKalvexsRecord(IWorkspace* workspace, LONG id, BSTR name);

}  // namespace KalvexUtil
