// Column names in SQL that callers write for any database: an unquoted name folds to lower case
// on the server, so each name that matches a known column without regard to case is written
// quoted, as the column is stored. Literals, the server's reserved words and everything else pass
// unchanged.
#pragma once

#include <string>
#include <vector>

#include "platform/gis/driver.h"

namespace kxgis::pg {

std::string ResolveNames(const std::string& sql, const std::vector<FieldDef>& known);

}  // namespace kxgis::pg
