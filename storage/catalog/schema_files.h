// Stored definitions beside shapefiles: a folder "<name>.kx" in the workspace folder holding the
// schema file "<name>_kx_schema.kxs", whose whole content is the definition's stream form.
#pragma once

#include "framework/source_interfaces.h"
#include "platform/gis/aliases.h"

namespace KalvexUtil {

// The dataset id every definition stored beside shapefiles reports.
constexpr LONG kShapefileDatasetID = -2;

// The folder and the schema file of a name. A name that is not one plain path component (empty,
// holding a separator or a NUL, "." or "..") gives E_INVALIDARG and a null path.
HRESULT GetShapefileSubdirectoryName(IWorkspace* workspace, BSTR name, BSTR* path);
HRESULT GetShapefileSchemaFileName(IWorkspace* workspace, BSTR name, BSTR* path);
// Writes the schema file (the folder must exist): a new file renamed over the old one, so a failed
// write leaves what was there. *id is -2 on success, -1 on failure.
HRESULT WriteShapefileKalvexsFile(IWorkspace* workspace, kalvex::IDEKalvex* definition, LONG* id);
HRESULT AlterShapefileKalvexsFile(IWorkspace* workspace, kalvex::IDEKalvex* definition);
HRESULT ReadShapefileKalvexsFile(IWorkspace* workspace, BSTR name, kalvex::IDEKalvex** definition);
// Removes the folder with everything in it; a folder that cannot be removed is reported.
HRESULT DeleteShapefileKalvexsDirectory(IWorkspace* workspace, BSTR name);
HRESULT GetShapefileKalvexNames(IWorkspace* workspace, IEnumDatasetName** names);
// Puts a definition read from a file on the high-precision grid of its spatial reference.
HRESULT AdjustSpatialReferenceForShapefiles(IWorkspace* workspace, kalvex::IDEKalvex* definition);

}  // namespace KalvexUtil
