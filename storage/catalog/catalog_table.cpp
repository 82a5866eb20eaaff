// Rows of stored definitions in the system tables. Statements hold only the table's own names and
// integers; the where clauses of the rewrite and the delete select by row id.
#include "storage/catalog/catalog_table.h"

#include "platform/com/class_map.h"
#include "platform/core/variant_holder.h"
#include "platform/gis/sorbane_util.h"
#include "storage/catalog/catalog_rows.h"

namespace KalvexUtil {
namespace {

using namespace kalvex;
using namespace kalvex::storage;

// Inserts, rewrites and deletes stored definitions in the system table, and builds catalog entries
// from its rows. Each change first settles which table holds the rows, then works by cursor or by
// a delete statement, and invalidates the record cache only after the change has succeeded, so
// that later lookups do not answer from old rows. In the extension table each write also sets or
// tests the dataset type, because other kinds of dataset live there too. Reading goes the other
// way: blob, id and name parts of a row become one heap-allocated entry.
constexpr HRESULT kColumnMissing = static_cast<HRESULT>(0x80040653);
constexpr LONG kRewriteMajor = 2, kRewriteMinor = 2, kRewriteBuild = -1;

// FindField can succeed and still give -1 for an absent column; this makes that a failure, so no
// write goes to position -1.
HRESULT FindColumn(ICursor* cursor, const wchar_t* name, LONG* index) {
  const HRESULT hr = cursor->FindField(BString(name), index);
  if (FAILED(hr)) return hr;
  return *index == -1 ? kColumnMissing : S_OK;
}

HRESULT PutValue(IRowValues* buffer, LONG index, const VARIANT& value) { return buffer->put_Value(index, value); }

// A null string is written as empty text and not as NULL, which lets a column that refuses NULL
// still take a missing part.
HRESULT PutText(IRowValues* buffer, LONG index, const BString& text) {
  Variant value(text.Get() ? text.Get() : L"");
  return PutValue(buffer, index, value);
}

// Tells the insert whether the owner may be left out of the row.
HRESULT OwnerAcceptsNull(ICursor* cursor, LONG ownerIndex, bool* nullable) {
  ComPtr<IFields> fields;
  HRESULT hr = cursor->get_Fields(&fields);
  if (FAILED(hr)) return hr;
  ComPtr<IField> field;
  if (FAILED(hr = fields->get_Field(ownerIndex, &field))) return hr;
  VARIANT_BOOL accepts = VARIANT_TRUE;
  if (FAILED(hr = field->get_IsNullable(&accepts))) return hr;
  *nullable = accepts != VARIANT_FALSE;
  return S_OK;
}

HRESULT BlobValue(IStream* blob, Variant& value) {
  VARIANT v;
  VariantInit(&v);
  // The variant only borrows the blob and is not cleared here: clearing it would release a
  // reference that the caller's pointer still owns.
  v.vt = VT_UNKNOWN;
  v.punkVal = blob;
  value = v;  // copies, adding a reference
  return S_OK;
}

// The row buffer of an insert: name parts, feature-dataset id, definition blob and dataset type.
HRESULT FillInsertBuffer(IWorkspace* workspace, const KalvexRows& rows, ICursor* cursor, IRowValues* buffer,
                         LONG featureDatasetId, IDEKalvex* definition) {
  auto syntax = QueryAs<ISQLSyntax>(workspace);
  if (!syntax) return E_NOINTERFACE;
  BString qualified;
  HRESULT hr = DefinitionName(definition, qualified);
  if (FAILED(hr)) return hr;
  NameParts parts;
  if (FAILED(hr = ParseQualifiedName(syntax.Get(), qualified, &parts))) return hr;

  // The columns are resolved before any value is put, so a table lacking one fails with the buffer
  // still empty.
  LONG databaseIndex, ownerIndex, nameIndex, datasetIndex, propertiesIndex, typeIndex = -1;
  if (FAILED(hr = FindColumn(cursor, c_fnKalvexsDatabaseName, &databaseIndex)) ||
      FAILED(hr = FindColumn(cursor, c_fnKalvexsOwner, &ownerIndex)) ||
      FAILED(hr = FindColumn(cursor, c_fnKalvexsName, &nameIndex)) ||
      FAILED(hr = FindColumn(cursor, c_fnKalvexsDatasetID, &datasetIndex)) ||
      FAILED(hr = FindColumn(cursor, c_fnKalvexsProperties, &propertiesIndex)))
    return hr;
  if (rows.extensionTable && FAILED(hr = FindColumn(cursor, c_fnExtensionDatasetsDatasetType, &typeIndex))) return hr;

  // A missing database part is not written at all, so the column keeps what the new buffer holds.
  if (!parts.database.IsEmpty() && FAILED(hr = PutText(buffer, databaseIndex, parts.database))) return hr;
  bool ownerNullable = true;
  if (FAILED(hr = OwnerAcceptsNull(cursor, ownerIndex, &ownerNullable))) return hr;
  // An empty owner is skipped when the column accepts NULL and written as empty text when it does
  // not. A name without an owner can thus be stored in both kinds of table.
  if ((!ownerNullable || !parts.owner.IsEmpty()) && FAILED(hr = PutText(buffer, ownerIndex, parts.owner))) return hr;
  if (FAILED(hr = PutText(buffer, nameIndex, parts.name))) return hr;
  if (FAILED(hr = PutValue(buffer, datasetIndex, Variant(featureDatasetId)))) return hr;

  // Without the extension-dataset table the workspace reads the older document layout.
  ComPtr<IStream> blob;
  // Zero keeps the stream's default document version, used with the extension table; otherwise
  // version 1 is set.
  if (FAILED(hr = SaveDefinitionBlob(definition, rows.extensionTable ? 0 : KB_DOCUMENT_VERSION_1, &blob))) return hr;
  Variant blobValue;
  BlobValue(blob.Get(), blobValue);
  if (FAILED(hr = PutValue(buffer, propertiesIndex, blobValue))) return hr;
  // Marks the row as a Kalvex; the rewrite, the delete and the lookups all test this value in the
  // extension table.
  if (rows.extensionTable && FAILED(hr = PutValue(buffer, typeIndex, Variant(kKalvexDatasetType)))) return hr;
  return S_OK;
}

}  // namespace

// Returns the new row's id through *id, which is written only after the insert succeeded and its
// object id converted to a 32-bit value.
HRESULT WriteVTLKalvexsRecord(IWorkspace* workspace, LONG featureDatasetId, IDEKalvex* definition, LONG* id) {
  if (!workspace || !definition) return E_INVALIDARG;
  if (!id) return E_POINTER;
  KalvexRows rows;
  HRESULT hr = FindKalvexRows(workspace, &rows);
  if (FAILED(hr)) return hr;
  ComPtr<ITable> table;
  if (FAILED(hr = OpenKalvexRows(workspace, rows, &table))) return hr;
  ComPtr<ICursor> cursor;
  if (FAILED(hr = table->Insert(VARIANT_FALSE, &cursor))) return hr;
  ComPtr<IRowValues> buffer;
  if (FAILED(hr = table->CreateRowBuffer(&buffer))) return hr;
  if (FAILED(hr = FillInsertBuffer(workspace, rows, cursor.Get(), buffer.Get(), featureDatasetId, definition))) return hr;
  Variant oid;
  if (FAILED(hr = cursor->InsertRow(buffer.Get(), &oid))) return hr;
  Variant rowId;
  if (FAILED(hr = VariantChangeType(&rowId, &oid.Get(), 0, VT_I4))) return hr;
  *id = rowId.Get().lVal;
  // Comes after the insert, so a cache filled again from now on includes the new row.
  InvalidateRecordCache(workspace);
  return S_OK;
}

// Replaces only the Properties value of the row. Name and feature-dataset columns stay as they
// are, even if the definition's own name has changed.
HRESULT AlterVTLKalvexsRecord(IWorkspace* workspace, IDEKalvex* definition, LONG id) {
  if (!workspace || !definition) return E_INVALIDARG;
  KalvexRows rows;
  HRESULT hr = FindKalvexRows(workspace, &rows);
  if (FAILED(hr)) return hr;
  String where;
  // For id 42 the filter is id = 42 in the Kalvex table and id = 42 AND type = 19 in the extension
  // table, which keeps a row of another type from being overwritten.
  if (rows.extensionTable)
    where.Format(L"%s = %d AND %s = %d", c_fnKalvexsID, id, c_fnExtensionDatasetsDatasetType, kKalvexDatasetType);
  else
    where.Format(L"%s = %d", c_fnKalvexsID, id);
  ComPtr<IQueryFilter> filter;
  if (FAILED(hr = CreateByClsid(CLSID_GisQueryFilter, &filter))) return hr;
  if (FAILED(hr = filter->put_WhereClause(BString(where)))) return hr;

  ComPtr<ITable> table;
  if (FAILED(hr = OpenKalvexRows(workspace, rows, &table))) return hr;
  ComPtr<ICursor> cursor;
  if (FAILED(hr = table->Update(filter.Get(), VARIANT_FALSE, &cursor))) return hr;
  LONG propertiesIndex = -1;
  if (FAILED(hr = table->FindField(BString(c_fnKalvexsProperties), &propertiesIndex))) return hr;
  // The table's FindField, like the cursor's, can succeed with -1, so the position is tested
  // before it is used.
  if (propertiesIndex == -1) return kColumnMissing;
  ComPtr<IRow> row;
  if (FAILED(hr = cursor->NextRow(&row))) return hr;
  if (!row) return GIS_E_NOT_FOUND;  // nothing to rewrite: never a silent success

  VARIANT_BOOL current = VARIANT_FALSE;
  // The release the workspace says through its release face (current when it says none).
  IUnknown* releaseSource = workspace;
  // Here the document version follows the workspace's release, 2.2 or later against older, and not
  // the table mode as in an insert.
  if (FAILED(hr = SorbaneUtil::IsAtOrAboveRelease(releaseSource, kRewriteMajor, kRewriteMinor, kRewriteBuild, &current)))
    return hr;
  const LONG version = current != VARIANT_FALSE ? KB_DOCUMENT_VERSION_CURRENT : KB_DOCUMENT_VERSION_1;
  ComPtr<IStream> blob;
  if (FAILED(hr = SaveDefinitionBlob(definition, version, &blob)))
    return hr;
  Variant blobValue;
  BlobValue(blob.Get(), blobValue);
  if (FAILED(hr = row->put_Value(propertiesIndex, blobValue))) return hr;
  // put_Value changes only the row object; Store writes it to the table, so it must come before
  // the cache is told.
  if (FAILED(hr = row->Store())) return hr;
  InvalidateRecordCache(workspace);
  return S_OK;
}

// Deletes by statement and not by cursor, so no row is opened. Whether a row matched is not
// examined here; the result is that of ExecuteSQL.
HRESULT DeleteVTLKalvexsRecord(IWorkspace* workspace, LONG id) {
  if (!workspace) return E_INVALIDARG;
  auto syntax = QueryAs<ISQLSyntax>(workspace);
  auto systemTables = QueryAs<IWorkspaceSystemTables>(workspace);
  if (!syntax || !systemTables) return E_NOINTERFACE;
  KalvexRows rows;
  HRESULT hr = FindKalvexRows(workspace, &rows);
  if (FAILED(hr)) return hr;
  BString idColumn, typeColumn;
  if (FAILED(hr = syntax->QualifyColumnName(rows.fullName, BString(c_fnKalvexsID), &idColumn))) return hr;
  String statement;
  // Column names are qualified by the workspace's syntax, and the values are integers, so nothing
  // in the statement needs quoting.
  if (rows.extensionTable) {
    if (FAILED(hr = syntax->QualifyColumnName(rows.fullName, BString(c_fnExtensionDatasetsDatasetType), &typeColumn)))
      return hr;
    statement.Format(L"DELETE FROM %s WHERE %s = %d AND %s = %d", rows.fullName, idColumn, id, typeColumn,
                     kKalvexDatasetType);
  } else {
    statement.Format(L"DELETE FROM %s WHERE %s = %d", rows.fullName, idColumn, id);
  }
  if (FAILED(hr = workspace->ExecuteSQL(BString(statement)))) return hr;
  InvalidateRecordCache(workspace);
  return S_OK;
}

// Makes one catalog entry from a row of a cursor whose column positions the caller has already
// found. *record is written only on success, so the caller should set it to null beforehand.
HRESULT ReadSchemaRecord(IWorkspace* workspace, IRow* row, LONG idIndex, LONG datasetIdIndex, LONG ownerIndex,
                         LONG nameIndex, LONG databaseNameIndex, LONG propertiesIndex, KalvexRecord** record) {
  if (!record) return E_POINTER;
  if (!workspace || !row) return E_INVALIDARG;
  auto syntax = QueryAs<ISQLSyntax>(workspace);
  if (!syntax) return E_NOINTERFACE;
  Variant properties;
  HRESULT hr = row->get_Value(propertiesIndex, &properties);
  if (FAILED(hr)) return hr;
  ComPtr<IDEKalvex> definition;
  // A row without a definition blob fails with kRecordWithoutDefinition, so the caller can
  // recognise that case by its code.
  if (FAILED(hr = LoadRequiredDefinitionBlob(properties, &definition))) return hr;

  LONG id = -1, datasetId = -1;
  if (FAILED(hr = ReadLong(row, idIndex, &id))) return hr;
  auto state = QueryAs<ISchemaItemState>(definition.Get());
  if (!state) return E_NOINTERFACE;
  // The id lives in the row and not in the name parts, so it is given to the definition here; the
  // entry below carries the same id.
  if (FAILED(hr = state->put_ID(id))) return hr;
  if (FAILED(hr = ShowWorkspaceName(workspace, definition.Get()))) return hr;

  if (FAILED(hr = ReadLong(row, datasetIdIndex, &datasetId))) return hr;
  NameParts parts;
  if (FAILED(hr = ReadText(row, databaseNameIndex, parts.database)) ||
      FAILED(hr = ReadText(row, ownerIndex, parts.owner)) || FAILED(hr = ReadText(row, nameIndex, parts.name)))
    return hr;
  BString qualified;
  // Missing leading parts are passed as null and not as empty text. Database D, owner O and name N
  // compose from all three, O and N with a null database, and N alone with two nulls.
  if (!parts.database.IsEmpty())
    hr = syntax->ComposeTableName(parts.database, parts.owner, parts.name, &qualified);
  else if (!parts.owner.IsEmpty())
    hr = syntax->ComposeTableName(nullptr, parts.owner, parts.name, &qualified);
  else
    hr = syntax->ComposeTableName(nullptr, nullptr, parts.name, &qualified);
  if (FAILED(hr)) return hr;

  // Allocated last, after every step that can fail, so no error path has to free it.
  auto* entry = new (std::nothrow) KalvexRecord();
  if (!entry) return E_OUTOFMEMORY;
  entry->ID = id;
  entry->DatasetID = datasetId;
  entry->Name = String(qualified.View());
  // The entry takes over the reference held by the local pointer. KalvexRecord has no destructor
  // to release it, so whoever deletes the entry must release Definition first.
  entry->Definition = definition.Detach();
  *record = entry;
  return S_OK;
}

}  // namespace KalvexUtil
