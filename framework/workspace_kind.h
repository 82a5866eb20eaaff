// Which kind of workspace a Kalvex lives in (a spatial database or a shapefile folder), decided in
// one place, the catalog category text of a Kalvex, and the line ends of script texts.
#pragma once

#include "platform/com/bstr.h"

struct IWorkspace;

namespace KalvexUtil {

// Any workspace whose factory is not of the file-system type; also one that gives no factory.
bool IsVantrel(IWorkspace* workspace);
// By the class identifier of the workspace's factory; false when it gives none.
bool IsShapefileWorkspace(IWorkspace* workspace);
bool IsFileVTLWorkspace(IWorkspace* workspace);
// "<workspace description> Kalvex" (the second word from the resource module). A workspace that
// gives no description yields a null text.
void GetCategory(IWorkspace* workspace, BSTR* out);
// Every bare LF becomes CR LF, unless the text already holds a CR (before its first NUL) or no LF;
// then out is a plain copy (null stays null).
void EnforceCRLFInString(BSTR text, BSTR* out);

}  // namespace KalvexUtil
