// The two workspace-kind tests the stored-definition functions branch on.
#pragma once

#include "platform/gis/geodatabase.h"

namespace kalvex::storage {

// False only for a workspace whose factory reports the file-system type (a shapefile folder).
bool IsVantrel(IWorkspace* workspace);
// Whether the workspace's factory is the file spatial-database factory.
bool IsFileVTLWorkspace(IWorkspace* workspace);

}  // namespace kalvex::storage
