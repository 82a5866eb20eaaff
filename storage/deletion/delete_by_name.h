// What a Kalvex leaves in a workspace outside its definition, named and deleted by the Kalvex's
// name or id: the ".kx" folder and the system-junction shapefile with its side files beside
// shapefiles, and the "KXS_" state tables.
#pragma once

#include "platform/gis/aliases.h"

namespace KalvexUtil {

// Beside shapefiles: removes the Kalvex's folder, then the system-junction shapefile with the side
// files the host's tools write, when its ".dbf" file is there. A name that is not one plain path
// component deletes nothing (E_INVALIDARG); a file that cannot be removed is passed over. A
// spatial database: E_NOTIMPL.
HRESULT DeleteByName(IWorkspace* workspace, BSTR name);
// Drops a table by name: S_FALSE when it cannot be opened (taken as not there).
HRESULT DeleteTable(IWorkspace* workspace, const char* name);
// Drops the state table "KXS_<id>_<suffix>".
HRESULT DeleteTableByExtension(IWorkspace* workspace, LONG id, const char* suffix);
// The name of that state table, as a new BSTR.
HRESULT GetStateTableName(LONG id, const char* suffix, BSTR* out);

}  // namespace KalvexUtil
