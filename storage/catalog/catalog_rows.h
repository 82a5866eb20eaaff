// What the system-table record functions share: the choice of the Kalvex rows' table, the record
// cache, the Properties blob, SQL literals, name parts and the workspace's name object.
#pragma once

#include <string>
#include <string_view>

#include "framework/source_interfaces.h"
#include "platform/core/stream.h"
#include "platform/core/text.h"
#include "platform/gis/aliases.h"
#include "platform/gis/system_tables.h"

namespace kalvex::storage {

// The record cache's key of the Kalvex rows.
constexpr LONG kKalvexRecordCacheKey = 25;
// A row whose Properties value is not a definition blob (a type no definition load gives).
constexpr HRESULT kRecordWithoutDefinition = DISP_E_TYPEMISMATCH;

// Where the Kalvex rows live: the extension-dataset table (each row with dataset type 19) when the
// workspace property of group 1, type 11 is true, else the Kalvex table.
struct KalvexRows {
  bool extensionTable = false;
  BString fullName;

  const wchar_t* ShortName() const { return extensionTable ? c_tnExtensionDatasets : c_tnKalvexs; }
};

// The record cache's Kalvex rows, when the workspace has a cache that holds them.
ComPtr<ICachedSystemTable> CachedKalvexRows(IWorkspace* workspace);
// Reads the workspace property (a workspace without the property face keeps the Kalvex table).
HRESULT ReadTableMode(IWorkspace* workspace, bool* extensionTable);
// The table mode and the table's full name from the system-table face.
HRESULT FindKalvexRows(IWorkspace* workspace, KalvexRows* rows);
HRESULT OpenKalvexRows(IWorkspace* workspace, const KalvexRows& rows, ITable** table);
// Tells the record cache (the workspace's refresh face), when the workspace has one, that the Kalvex
// rows changed.
void InvalidateRecordCache(IWorkspace* workspace);

// A new memory blob stream holding the definition's stream form, rewound. A version of 0 leaves
// the stream's default document version.
HRESULT SaveDefinitionBlob(IDEKalvex* definition, LONG documentVersion, IStream** blob);
// Loads a new definition from a Properties value; S_FALSE and no definition when the value is no
// blob, the load's own code when the blob does not load.
HRESULT LoadDefinitionBlob(const VARIANT& value, IDEKalvex** definition);
// As above, with a value that is no blob reported as kRecordWithoutDefinition.
HRESULT LoadRequiredDefinitionBlob(const VARIANT& value, IDEKalvex** definition);
// Hands the workspace's name object to the definition, which keeps nothing of it.
HRESULT ShowWorkspaceName(IWorkspace* workspace, IDEKalvex* definition);
HRESULT WorkspaceName(IWorkspace* workspace, IWorkspaceName** name);

// The text between single quotes, each inner single quote doubled. A text holding a NUL cannot be
// written as a literal: E_INVALIDARG.
HRESULT SqlLiteral(std::wstring_view text, std::wstring* literal);

struct NameParts {
  BString database, owner, name;
};
HRESULT ParseQualifiedName(ISQLSyntax* syntax, BSTR qualifiedName, NameParts* parts);
// The definition's name (its data-element name).
HRESULT DefinitionName(IDEKalvex* definition, BString& name);
// A 32-bit value of a row field (VT_I4 or anything that converts to it).
HRESULT ReadLong(IRow* row, LONG index, LONG* value);
// A text value; NULL and non-text values give an empty text.
HRESULT ReadText(IRow* row, LONG index, BString& text);

}  // namespace kalvex::storage
