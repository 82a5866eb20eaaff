// Stored definitions found by the qualified name of their Kalvex, and the stored Kalvexes listed as
// dataset names for the catalog.
#pragma once

#include "platform/gis/aliases.h"
#include "framework/source_interfaces.h"

namespace KalvexUtil {

// S_OK with a definition when found, S_OK without one when no row matches (case-blind), S_FALSE
// when the record cache does not know the name. Outputs are written only on success.
HRESULT ReadVTLKalvexsRecord(IWorkspace* workspace, BSTR name, kalvex::IDEKalvex** definition, LONG* id);
// The row id (and, when asked, the feature-dataset id) of an exactly matching name: S_OK when
// found, S_FALSE with -1 when not.
HRESULT GetKalvexID(IWorkspace* workspace, BSTR name, LONG* id, LONG* featureDatasetId);
// Name objects of the cursor's rows; a positive filter keeps the rows of that feature dataset.
HRESULT GetDatasetNames(IWorkspace* workspace, ICursor* cursor, LONG featureDatasetFilter, IEnumDatasetName** names);
// The database, owner and name parts of a row; always S_OK.
HRESULT ExtractParsedName(IRow* row, LONG databaseIndex, LONG ownerIndex, LONG nameIndex, BSTR* database, BSTR* owner,
                          BSTR* name);

}  // namespace KalvexUtil
