// Reads of the system tables through a workspace's own faces, shared by the system-table cache
// and the spatial-database helpers. Names enter conditions only as literals with their quotes
// doubled; identifiers are quoted.
#pragma once

#include <string>

#include "platform/gis/geodatabase.h"

namespace kxgis {

// Conditions matching a qualified name, split by the workspace's SQL syntax face, on three
// columns: a part that is empty matches a NULL or empty column, the others compare without
// regard to case.
HRESULT QualifiedNameCondition(IUnknown* workspace, BSTR name, const wchar_t* nameColumn, const wchar_t* ownerColumn,
                               const wchar_t* databaseColumn, std::wstring* out);
// The rows of a table that meet a condition (empty: all); E_FAIL when there is no such table.
HRESULT SearchTable(IUnknown* workspace, const wchar_t* tableName, const std::wstring& where, ICursor** out);
// A row's value of a column found by name on its cursor: a 32-bit integer, or a text.
HRESULT IntValue(ICursor* cursor, IRow* row, const wchar_t* column, LONG* out);
HRESULT TextValue(ICursor* cursor, IRow* row, const wchar_t* column, BSTR* out);

}  // namespace kxgis
