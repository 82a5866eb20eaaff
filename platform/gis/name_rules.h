// The names each kind of workspace takes for a new table, feature class or feature dataset. The
// rules are the whole of what the workspace can hold and find again: a name they pass is created,
// listed, opened and queried under that very name, so a caller that checks first never fails late.
#pragma once

#include <string_view>

#include "platform/gis/geodatabase.h"

namespace kxgis {

enum class NameRules { kGeoPackage, kShapefileFolder, kServerDatabase };

// The rules of the workspaces a factory makes and opens.
NameRules NameRulesFor(REFCLSID factory);
// "a GeoPackage", "a shapefile folder", "a server database".
const wchar_t* NameRulesKind(NameRules rules);

// S_OK, or GIS_E_BAD_NAME with an error record whose text names the name, the rule it breaks and
// the kind of workspace: `a GeoPackage cannot hold a dataset named "a.b": it holds a dot, ...`.
HRESULT CheckDatasetName(NameRules rules, std::wstring_view name);

class WorkspaceDriver;
// The check of a new dataset's name in the driver's workspace, by the rules of its kind.
HRESULT CheckNewName(const WorkspaceDriver& driver, std::wstring_view name);

}  // namespace kxgis
