// Names in the SQL the build writes: a class and its columns quoted by the class's own workspace,
// so that whatever a name holds (blanks, dots, keywords, SQL) it stays one identifier.
#pragma once

#include <string>

#include "platform/gis/geodatabase.h"

namespace kalvex::builder {

// The class's table as its workspace writes it in a statement ("a b", "select").
HRESULT QuotedTableName(IDataset* dataset, std::wstring* out);
// A column of the class's workspace, quoted as that workspace quotes identifiers; as it is in a
// workspace without SQL, whose conditions the workspace reads itself.
HRESULT QuotedColumnName(IDataset* dataset, BSTR column, std::wstring* out);

}  // namespace kalvex::builder
