// The names creation works out for a new Kalvex: its qualified name in the workspace and the name of
// its logical network, which must be one the workspace does not hold yet.
#pragma once

#include "platform/gis/aliases.h"

namespace KalvexUtil {

// The name itself when free, else the first free "<name>_<n>" for n from 0 to 999; E_FAIL when all
// are taken.
HRESULT MakeLogicalNetworkName(IWorkspace* workspace, BSTR name, BSTR* out);
// The database's fully qualified form of the name in a spatial database, else the name itself.
HRESULT QualifyKalvexName(IWorkspace* workspace, BSTR name, BSTR* out);

}  // namespace KalvexUtil
