// Lookups of stored definitions by name. Name parts reach SQL only as quoted literals with their
// quotes doubled; column and table names come from the workspace's own syntax.
#include "storage/catalog/catalog_lookups.h"

#include <vector>

#include "framework/containers.h"
#include "framework/enumerators.h"
#include "framework/kalvex_interfaces.h"
#include "framework/module_texts.h"
#include "platform/com/class_map.h"
#include "platform/core/variant_holder.h"
#include "storage/catalog/catalog_rows.h"
#include "framework/workspace_kind.h"

namespace KalvexUtil {
namespace {

using namespace kalvex;
using namespace kalvex::storage;

// Finds stored definitions by name, in the workspace's record cache or by SQL on the system table,
// and turns cursor rows into dataset name objects. Both lookups ask the cache first; when there is
// one its answer is final, so a miss is not followed by a query. Otherwise the workspace's syntax
// splits the name, a where clause is built from the parts and the first row of the query is taken.
// One lookup compares upper-cased parts, the other compares them as given. The listing instead
// walks a cursor supplied by the caller and hands its name objects out through an enumerator.
constexpr UINT kTextPLV = 6, kTextPersonal = 7, kTextKalvex = 8, kTextFileVantrel = 9;

// The definition of a cached row, from the cached rows themselves.
HRESULT CachedDefinition(ICachedSystemTable* cached, LONG id, IDEKalvex** definition) {
  // The cache's name lookup yields only ids, so the definition has to be read from the cached rows
  // themselves, by a linear walk that stops at the first row with the id.
  auto table = QueryAs<ICachedTableRows>(cached);
  if (!table) return E_NOINTERFACE;
  ComPtr<ICursor> rows;
  HRESULT hr = table->GetRows(&rows);
  if (FAILED(hr)) return hr;
  LONG idIndex = -1, propertiesIndex = -1;
  if (FAILED(hr = rows->FindField(BString(c_fnKalvexsID), &idIndex)) ||
      FAILED(hr = rows->FindField(BString(c_fnKalvexsProperties), &propertiesIndex)))
    return hr;
  ComPtr<IRow> row;
  // Running out of rows leaves hr a success code, which the return after the loop turns into
  // GIS_E_NOT_FOUND; a failing NextRow keeps its own code.
  while ((hr = rows->NextRow(&row)) == S_OK && row) {
    LONG rowId = -1;
    if (FAILED(hr = ReadLong(row.Get(), idIndex, &rowId))) return hr;
    if (rowId != id) continue;
    Variant properties;
    if (FAILED(hr = row->get_Value(propertiesIndex, &properties))) return hr;
    return LoadRequiredDefinitionBlob(properties, definition);
  }
  return FAILED(hr) ? hr : GIS_E_NOT_FOUND;  // the cache named a row it does not hold
}

// Prepares the literal side of a case-blind comparison; the column side is wrapped in the
// database's own upper function.
std::wstring Upper(std::wstring_view text) {
  String s{text};
  s.MakeUpper();
  return s.str();
}

// "UPPER(column) = 'PART'" for each part the name has, joined by AND.
HRESULT CaseBlindCondition(ISQLSyntax* syntax, IWorkspaceSystemTables* systemTables, const KalvexRows& rows,
                           const NameParts& parts, std::wstring* where) {
  BString upper;
  HRESULT hr = systemTables->GetUpperFunctionName(&upper);
  if (FAILED(hr)) return hr;
  struct Part {
    const wchar_t* column;
    const BString* value;
  };
  // Holds pointers into parts, so parts must outlive the loop below.
  std::vector<Part> compared;
  // A database part is compared only together with an owner. A bare name is compared by the name
  // column alone, so it can match rows of several owners, of which the caller takes the first.
  if (!parts.owner.IsEmpty()) {
    if (!parts.database.IsEmpty()) compared.push_back({c_fnKalvexsDatabaseName, &parts.database});
    compared.push_back({c_fnKalvexsOwner, &parts.owner});
  }
  compared.push_back({c_fnKalvexsName, &parts.name});
  where->clear();
  // With owner gis and name road's the clause becomes UPPER(owner column) = 'GIS' AND UPPER(name
  // column) = 'ROAD''S'.
  for (const Part& part : compared) {
    BString column;
    if (FAILED(hr = syntax->QualifyColumnName(rows.fullName, BString(part.column), &column))) return hr;
    std::wstring literal;
    if (FAILED(hr = SqlLiteral(Upper(part.value->View()), &literal))) return hr;
    if (!where->empty()) *where += L" AND ";
    *where += std::wstring(upper.View()) + L"(" + std::wstring(column.View()) + L") = " + literal;
  }
  // The extension table is shared with other dataset types, so a name match alone could pick a row
  // that is no Kalvex.
  if (rows.extensionTable) {
    BString column;
    if (FAILED(hr = syntax->QualifyColumnName(rows.fullName, BString(c_fnExtensionDatasetsDatasetType), &column)))
      return hr;
    *where += L" AND " + std::wstring(column.View()) + L" = " + std::to_wstring(kKalvexDatasetType);
  }
  return S_OK;
}

// "column = 'part'", or "column IS NULL" for a missing part.
HRESULT ExactComparison(const wchar_t* column, const BString& part, bool nullWhenEmpty, std::wstring* where) {
  // Conditions accumulate in the caller's string, which must start empty; the joining AND is put
  // before every condition but the first.
  if (!where->empty()) *where += L" AND ";
  // In SQL a comparison with = is not true for NULL, so a part missing from the name needs IS NULL
  // to match a row stored without it.
  if (nullWhenEmpty && part.IsEmpty()) {
    *where += std::wstring(column) + L" IS NULL";
    return S_OK;
  }
  std::wstring literal;
  const HRESULT hr = SqlLiteral(part.View(), &literal);
  if (FAILED(hr)) return hr;
  *where += std::wstring(column) + L" = " + literal;
  return S_OK;
}

// Runs a one-table query over the chosen rows and returns its cursor. The clauses go into the SQL
// as given, so callers must have quoted their literals through SqlLiteral.
HRESULT EvaluateQuery(IWorkspace* workspace, const KalvexRows& rows, const std::wstring& subFields,
                      const std::wstring& where, ICursor** cursor) {
  auto featureWorkspace = QueryAs<IFeatureWorkspace>(workspace);
  if (!featureWorkspace) return E_NOINTERFACE;
  ComPtr<IQueryDefinition> query;
  HRESULT hr = featureWorkspace->CreateQueryDef(&query);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = query->put_Tables(rows.fullName)) || FAILED(hr = query->put_SubFields(BString(subFields.c_str()))) ||
      FAILED(hr = query->put_WhereClause(BString(where.c_str()))))
    return hr;
  return query->Evaluate(cursor);
}

// Builds the category shown for each name from two module strings, one for the kind of workspace
// and one for the Kalvex. The server face is tested first, then the file kind; whatever is neither
// counts as personal.
HRESULT CategoryText(IWorkspace* workspace, BString& category) {
  const UINT kind = QueryAs<IServerDatabaseWorkspace>(workspace) ? kTextPLV
                    : IsFileVTLWorkspace(workspace) ? kTextFileVantrel
                                                              : kTextPersonal;
  category = BString((LoadModuleString(kind) + L" " + LoadModuleString(kTextKalvex)).c_str());
  return S_OK;
}

// Column positions in the listing cursor, resolved once before the walk so that rows are read by
// index and not searched by name each time.
struct ListIndexes {
  LONG database = -1, owner = -1, name = -1, id = -1, datasetId = -1, properties = -1;
};

// Stops at the first lookup that fails, so on failure the later positions may still be -1 and the
// caller must not use them.
HRESULT FindListIndexes(ICursor* cursor, ListIndexes* at) {
  HRESULT hr;
  if (FAILED(hr = cursor->FindField(BString(c_fnKalvexsDatabaseName), &at->database)) ||
      FAILED(hr = cursor->FindField(BString(c_fnKalvexsOwner), &at->owner)) ||
      FAILED(hr = cursor->FindField(BString(c_fnKalvexsName), &at->name)) ||
      FAILED(hr = cursor->FindField(BString(c_fnKalvexsID), &at->id)) ||
      FAILED(hr = cursor->FindField(BString(c_fnKalvexsDatasetID), &at->datasetId)) ||
      FAILED(hr = cursor->FindField(BString(c_fnKalvexsProperties), &at->properties)))
    return hr;
  return S_OK;
}

// One row as a Kalvex name object; S_FALSE (and no name) for a row without a definition blob.
HRESULT NameOfRow(IWorkspace* workspace, ISQLSyntax* syntax, IWorkspaceName* workspaceName, const BString& category,
                  IRow* row, const ListIndexes& at, LONG datasetId, IDatasetName** out) {
  Variant properties;
  HRESULT hr = row->get_Value(at.properties, &properties);
  if (FAILED(hr)) return hr;
  ComPtr<IDEKalvex> definition;
  hr = LoadDefinitionBlob(properties, &definition);
  // Passes on S_FALSE as well as failures, so the caller can tell a row to skip from an error that
  // ends the listing.
  if (hr != S_OK) return hr;
  if (FAILED(hr = definition->AcceptAndIgnore(workspaceName))) return hr;

  ComPtr<IDatasetName> name;
  if (FAILED(hr = CreateByClsid(CLSID_KalvexName, &name))) return hr;
  auto properties2 = name.As<IKalvexNameProperties>();
  if (!properties2) return E_NOINTERFACE;
  properties2->put_FeatureDatasetID(datasetId);
  BString database, owner, plain, qualified;
  // Leaves absent parts null, and the workspace's syntax then composes the qualified name from
  // what is there.
  ExtractParsedName(row, at.database, at.owner, at.name, &database, &owner, &plain);
  if (FAILED(hr = syntax->ComposeTableName(database, owner, plain, &qualified))) return hr;
  name->put_Name(qualified);
  name->putref_WorkspaceName(workspaceName);
  name->put_Category(category);
  LONG id = -1;
  if (FAILED(hr = ReadLong(row, at.id, &id))) return hr;
  properties2->put_DatasetID(id);
  // The definition travels with the name object, so it is set from the blob already loaded for
  // this row.
  properties2->putref_Definition(definition.Get());
  *out = name.Detach();
  return S_OK;
}

// Hands the names out through an enumerator and drops the list's own references.
HRESULT EnumerateNames(HeapArray<IDatasetName*>& list, IEnumDatasetName** out) {
  const HRESULT hr = CreateObject<ENUM_TYPE<IEnumDatasetName, IDatasetName>>(out, nullptr, list, true);
  // The references are dropped whether or not the enumerator was made. The caller must therefore
  // not release the list again after this call.
  for (int i = 0; i < list.Count(); ++i) list[i]->Release();
  return hr;
}

}  // namespace

HRESULT ReadVTLKalvexsRecord(IWorkspace* workspace, BSTR name, IDEKalvex** definition, LONG* id) {
  if (!definition || !id) return E_POINTER;
  *definition = nullptr;
  if (!workspace) return E_INVALIDARG;
  KalvexRows rows;
  // Read before the cache is tried, so a failure to read the mode ends the lookup even when a
  // cache would have answered.
  HRESULT hr = ReadTableMode(workspace, &rows.extensionTable);
  if (FAILED(hr)) return hr;
  if (auto cached = CachedKalvexRows(workspace)) {
    LONG cachedId = -1;
    hr = cached->FindRowID(name, &cachedId, nullptr, 0);
    // A success code other than S_OK means the cache does not know the name, reported as S_FALSE
    // to set it apart from an empty query result.
    if (hr != S_OK) return FAILED(hr) ? hr : S_FALSE;
    ComPtr<IDEKalvex> found;
    // The outputs are set only after the definition has loaded, so a failure here leaves *id
    // untouched and *definition null.
    if (FAILED(hr = CachedDefinition(cached.Get(), cachedId, &found))) return hr;
    *id = cachedId;
    *definition = found.Detach();
    return S_OK;
  }

  auto systemTables = QueryAs<IWorkspaceSystemTables>(workspace);
  auto syntax = QueryAs<ISQLSyntax>(workspace);
  if (!systemTables || !syntax) return E_NOINTERFACE;
  // ShortName depends on the table mode, so ReadTableMode must have run before this.
  if (FAILED(hr = systemTables->QualifyTableName(BString(rows.ShortName()), &rows.fullName))) return hr;
  NameParts parts;
  if (FAILED(hr = ParseQualifiedName(syntax.Get(), name, &parts))) return hr;
  std::wstring where;
  if (FAILED(hr = CaseBlindCondition(syntax.Get(), systemTables.Get(), rows, parts, &where))) return hr;
  String subFields;
  subFields.Format(L"%s, %s", c_fnKalvexsProperties, c_fnKalvexsID);
  ComPtr<ICursor> cursor;
  if (FAILED(hr = EvaluateQuery(workspace, rows, subFields.str(), where, &cursor))) return hr;
  ComPtr<IRow> row;
  if (FAILED(hr = cursor->NextRow(&row))) return hr;
  // No match is S_OK with a null definition and *id unwritten, so callers must test the definition
  // and not just the result code.
  if (!row) return S_OK;

  LONG idIndex = -1, propertiesIndex = -1, rowId = -1;
  if (FAILED(hr = cursor->FindField(BString(c_fnKalvexsID), &idIndex)) ||
      FAILED(hr = cursor->FindField(BString(c_fnKalvexsProperties), &propertiesIndex)))
    return hr;
  if (FAILED(hr = ReadLong(row.Get(), idIndex, &rowId))) return hr;
  Variant properties;
  if (FAILED(hr = row->get_Value(propertiesIndex, &properties))) return hr;
  ComPtr<IDEKalvex> loaded;
  // The row matched by name, so a Properties value that is no blob is an error here, unlike in the
  // listing, which skips such rows.
  if (FAILED(hr = LoadRequiredDefinitionBlob(properties, &loaded))) return hr;
  if (FAILED(hr = ShowWorkspaceName(workspace, loaded.Get()))) return hr;
  *id = rowId;
  *definition = loaded.Detach();
  return S_OK;
}

HRESULT GetKalvexID(IWorkspace* workspace, BSTR name, LONG* id, LONG* featureDatasetId) {
  if (!id) return E_POINTER;
  *id = -1;
  if (!workspace) return E_INVALIDARG;
  if (auto cached = CachedKalvexRows(workspace)) {
    // Both outputs are filled by the cache itself; featureDatasetId may be null when the caller
    // does not want it.
    const HRESULT hr = cached->FindRowID(name, id, featureDatasetId, 0);
    return FAILED(hr) ? hr : hr == S_OK ? S_OK : S_FALSE;
  }
  KalvexRows rows;
  HRESULT hr = FindKalvexRows(workspace, &rows);
  if (FAILED(hr)) return hr;
  auto syntax = QueryAs<ISQLSyntax>(workspace);
  if (!syntax) return E_NOINTERFACE;
  NameParts parts;
  if (FAILED(hr = ParseQualifiedName(syntax.Get(), name, &parts))) return hr;
  std::wstring where;
  // For owner GIS and name Roads without a database this gives name = 'Roads' AND owner = 'GIS'
  // AND database IS NULL. The name never becomes IS NULL: an empty one is compared with ''.
  if (FAILED(hr = ExactComparison(c_fnKalvexsName, parts.name, false, &where)) ||
      FAILED(hr = ExactComparison(c_fnKalvexsOwner, parts.owner, true, &where)) ||
      FAILED(hr = ExactComparison(c_fnKalvexsDatabaseName, parts.database, true, &where)))
    return hr;
  if (rows.extensionTable)
    where += L" AND " + std::wstring(c_fnExtensionDatasetsDatasetType) + L" = " + std::to_wstring(kKalvexDatasetType);
  // The feature-dataset column is queried only when asked for, and its position is looked up below
  // under the same condition.
  std::wstring subFields = c_fnKalvexsID;
  if (featureDatasetId) {
    *featureDatasetId = -1;
    subFields += L", " + std::wstring(c_fnKalvexsDatasetID);
  }
  ComPtr<ICursor> cursor;
  if (FAILED(hr = EvaluateQuery(workspace, rows, subFields, where, &cursor))) return hr;
  LONG idIndex = -1, datasetIndex = -1;
  if (FAILED(hr = cursor->FindField(BString(c_fnKalvexsID), &idIndex))) return hr;
  if (featureDatasetId && FAILED(hr = cursor->FindField(BString(c_fnKalvexsDatasetID), &datasetIndex))) return hr;
  ComPtr<IRow> row;
  if (FAILED(hr = cursor->NextRow(&row))) return hr;
  // Both outputs still hold the -1 set earlier, which is what a caller sees for an unknown name.
  if (!row) return S_FALSE;
  if (FAILED(hr = ReadLong(row.Get(), idIndex, id))) return hr;
  if (featureDatasetId && datasetIndex != -1 && FAILED(hr = ReadLong(row.Get(), datasetIndex, featureDatasetId)))
    return hr;
  return S_OK;
}

HRESULT GetDatasetNames(IWorkspace* workspace, ICursor* cursor, LONG featureDatasetFilter, IEnumDatasetName** names) {
  if (!names) return E_POINTER;
  *names = nullptr;
  if (!cursor) return E_INVALIDARG;
  if (!workspace) return E_INVALIDARG;
  auto syntax = QueryAs<ISQLSyntax>(workspace);
  if (!syntax) return E_NOINTERFACE;
  ComPtr<IWorkspaceName> workspaceName;
  HRESULT hr = WorkspaceName(workspace, &workspaceName);
  if (FAILED(hr)) return hr;
  BString category;
  CategoryText(workspace, category);
  ListIndexes at;
  if (FAILED(hr = FindListIndexes(cursor, &at))) return hr;

  // Holds raw pointers with one reference each, so every way out of this function has to release
  // them: the failure branch does it here, the success path in EnumerateNames.
  HeapArray<IDatasetName*> list(16);
  ComPtr<IRow> row;
  while ((hr = cursor->NextRow(&row)) == S_OK && row) {
    LONG datasetId = -1;
    if (FAILED(hr = ReadLong(row.Get(), at.datasetId, &datasetId))) break;
    // Zero and negative filters list everything. A filter of 5 keeps only rows whose
    // feature-dataset id is 5, and skips the others before their blobs are loaded.
    if (featureDatasetFilter > 0 && datasetId != featureDatasetFilter) continue;
    ComPtr<IDatasetName> name;
    hr = NameOfRow(workspace, syntax.Get(), workspaceName.Get(), category, row.Get(), at, datasetId, &name);
    // Leaves through the shared cleanup below instead of returning, because names collected so far
    // are still owned by the list.
    if (FAILED(hr)) break;
    if (hr == S_FALSE) continue;  // a row without a definition: the others are still listed
    list.Add(name.Detach());
  }
  // The normal end of the cursor is a success code and passes this test, so only real failures
  // discard the names.
  if (FAILED(hr)) {
    for (int i = 0; i < list.Count(); ++i) list[i]->Release();
    return hr;
  }
  return EnumerateNames(list, names);
}

// Copies the parts into new strings that the caller must free. Each output may be null when that
// part is not wanted.
HRESULT ExtractParsedName(IRow* row, LONG databaseIndex, LONG ownerIndex, LONG nameIndex, BSTR* database, BSTR* owner,
                          BSTR* name) {
  if (database) *database = nullptr;
  if (owner) *owner = nullptr;
  if (name) *name = nullptr;
  if (!row) return S_OK;
  Variant databaseValue, ownerValue, nameValue;
  row->get_Value(databaseIndex, &databaseValue);
  row->get_Value(ownerIndex, &ownerValue);
  row->get_Value(nameIndex, &nameValue);
  // Gives a pointer borrowed from the variant, valid only while the variant lives; NULL and
  // non-text values give null.
  auto textOf = [](const Variant& v) -> BSTR { return v.Type() == VT_BSTR && v.Get().bstrVal ? v.Get().bstrVal : nullptr; };
  // Copies by stored length, so an embedded NUL does not cut the text short.
  auto copy = [](BSTR text) { return SysAllocStringLen(text, SysStringLen(text)); };
  if (name && textOf(nameValue)) *name = copy(textOf(nameValue));
  // With a database the owner is copied even when it is empty text; without one, an empty owner
  // stays null, so the name composes without an owner.
  if (textOf(databaseValue) && SysStringLen(textOf(databaseValue)) > 0) {
    if (database) *database = copy(textOf(databaseValue));
    if (owner && textOf(ownerValue)) *owner = copy(textOf(ownerValue));
  } else if (textOf(ownerValue) && SysStringLen(textOf(ownerValue)) > 0) {
    if (owner) *owner = copy(textOf(ownerValue));
  }
  return S_OK;
}

}  // namespace KalvexUtil
