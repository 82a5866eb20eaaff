// The workspace services face: availability, the supported type, and the lookups by name of a
// Kalvex's id, of its classes' status and of its catalog row. Name parts reach SQL only as
// literals with their quotes doubled; columns and tables come qualified from the workspace.
#include <memory>
#include <string>
#include <vector>

#include "framework/workspace_kind.h"
#include "platform/com/error_info.h"
#include "platform/gis/catalog_services.h"
#include "platform/gis/host_services.h"
#include "storage/catalog/catalog_rows.h"
#include "storage/catalog/catalog_lookups.h"
#include "storage/catalog/kalvex_naming.h"
#include "storage/workspace/kalvex_workspace_extension.h"

namespace kalvex::storage {
namespace {

// An object without the IDataset face gives an empty name.
BString DatasetNameOf(IUnknown* kalvex) {
  BString name;
  if (auto dataset = QueryAs<IDataset>(kalvex)) dataset->get_Name(&name);
  return name;
}

}  // namespace

HRESULT KalvexWorkspaceExtension::get_Available(VARIANT_BOOL* available) {
  if (!available) return E_POINTER;
  *available = VARIANT_TRUE;
  return S_OK;
}

// Another type is answered with an error as well as with false, so callers must expect
// E_INVALIDARG as the "no". The "any dataset" type, which the feature-dataset methods accept, is
// refused here.
HRESULT KalvexWorkspaceExtension::SupportsDatasetType(LONG datasetType, VARIANT_BOOL* supports) {
  if (!supports) return E_POINTER;
  *supports = VARIANT_FALSE;
  if (datasetType != kKalvexDatasetType) return E_INVALIDARG;
  *supports = VARIANT_TRUE;
  return S_OK;
}

// Before the workspace's Kalvexes are loaded the id comes from the catalog; afterwards it comes
// from the entries in datasets_, matched by qualified name. When nothing matches, the result is
// E_FAIL with the id still -1.
HRESULT KalvexWorkspaceExtension::GetDatasetID(BSTR name, LONG* id) {
  if (!id) return E_POINTER;
  *id = -1;
  ComPtr<IWorkspace> workspace;
  HRESULT hr = GetWorkspace(workspace);
  if (FAILED(hr)) return hr;
  if (!loaded_) return KalvexUtil::GetKalvexID(workspace.Get(), name, id, nullptr);
  BString qualified;
  if (FAILED(hr = KalvexUtil::QualifyKalvexName(workspace.Get(), name, &qualified))) return hr;
  // The workspace kind decides where an entry's name and id are read: from its record and stored
  // definition, or from its live object. Names are compared without regard to case on both sides.
  const bool spatial = KalvexUtil::IsVantrel(workspace.Get());
  for (int i = 0; i < datasets_.Count(); ++i) {
    const KalvexRecord& entry = *datasets_[i];
    if (spatial) {
      if (entry.Name.CompareNoCase(qualified.Get()) != 0) continue;
      auto state = QueryAs<ISchemaItemState>(QueryAs<IDEDataset>(entry.Definition).Get());
      return state ? state->get_ID(id) : E_NOINTERFACE;
    }
    // An entry whose Kalvex the cache release let go has no name to compare: passed over.
    if (!entry.Object || String(DatasetNameOf(entry.Object).View()).CompareNoCase(qualified.Get()) != 0) continue;
    // A matching entry marked as deleted ends the search; later entries are not tried.
    if (entry.Deleted) return E_FAIL;
    auto records = QueryAs<IDatasetSchemaRecords>(entry.Object);
    return records ? records->get_DatasetID(id) : E_NOINTERFACE;
  }
  return E_FAIL;
}

// The answer is true only if every class's flag is true. With flags true, false, true the loop
// stops at the second and never reads the third. A Kalvex with no classes keeps the false set at
// the top and still returns S_OK.
HRESULT KalvexWorkspaceExtension::CheckClassesStatus(BSTR name, VARIANT_BOOL* ok) {
  if (!ok) return E_POINTER;
  *ok = VARIANT_FALSE;
  ComPtr<IDataset> kalvex;
  HRESULT hr = ContainerFace()->GetDatasetByName(kKalvexDatasetType, name, &kalvex);
  if (FAILED(hr)) return hr;
  if (!kalvex) return E_INVALIDARG;
  auto classes = QueryAs<IKalvexClasses>(kalvex.Get());
  if (!classes) return E_NOINTERFACE;
  LONG count = 0;
  if (FAILED(hr = classes->get_ClassCount(&count))) return hr;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IFeatureClass> featureClass;
    if (FAILED(hr = classes->get_ClassByIndex(i, &featureClass))) return hr;
    auto status = QueryAs<IClassStatusFlag>(featureClass.Get());
    // A class that cannot report its flag is an error, not a "false" answer, so the caller can
    // tell the two apart.
    if (!status) return PemmetUtil::ChainError(KX_E_CLASS_STATUS_UNAVAILABLE, IID_IKalvexStatus2, nullptr);
    if (FAILED(hr = status->get_Flag(ok))) return hr;
    if (*ok == VARIANT_FALSE) return S_OK;
  }
  return S_OK;
}

// Tells whether the catalog has a row for the name, from the cached rows if there are any and by
// an SQL query if not. A missing row is no error: the result is S_OK with found left false.
HRESULT KalvexWorkspaceExtension::FindDatasetRecord(BSTR name, VARIANT_BOOL* found) {
  if (!found) return E_POINTER;
  *found = VARIANT_FALSE;
  ComPtr<IWorkspace> workspace;
  HRESULT hr = GetWorkspace(workspace);
  if (FAILED(hr)) return hr;
  // When cached rows exist they have the last word, and no query is run for a name they lack.
  if (auto cached = CachedKalvexRows(workspace.Get())) {
    LONG id = -1;
    if (cached->FindRowID(name, &id, nullptr, 0) == S_OK) *found = VARIANT_TRUE;
    return S_OK;
  }
  bool extensionTable = false;
  ReadTableMode(workspace.Get(), &extensionTable);
  auto qualifier = QueryAs<IWorkspaceNameQualifier>(workspace.Get());
  auto syntax = QueryAs<IWorkspaceSqlSyntax>(workspace.Get());
  auto features = QueryAs<IFeatureWorkspace>(workspace.Get());
  if (!qualifier || !syntax || !features) return E_NOINTERFACE;
  BString table, upper;
  if (FAILED(hr = qualifier->QualifyTableName(BString(extensionTable ? c_tnExtensionDatasets : c_tnKalvexs), &table)))
    return hr;
  if (FAILED(hr = qualifier->GetUpperFunctionName(&upper))) return hr;
  // Captures table by reference, so it may be called only after QualifyTableName has filled it.
  auto column = [&](const wchar_t* field) {
    BString qualified;
    syntax->QualifyColumnName(table, BString(field), &qualified);
    return std::wstring(qualified.View());
  };
  NameParts parts;
  ParseQualifiedName(syntax.Get(), name, &parts);
  // The pairs point into parts, which must stay alive and unchanged until the clause is built. The
  // address is taken with std::addressof because a plain & on a BString is how this code passes it
  // as an out parameter.
  std::vector<std::pair<std::wstring, const BString*>> compared;
  // The database part counts only beside an owner. Owner and name give two conditions, a bare name
  // gives one.
  if (!parts.owner.IsEmpty()) {
    if (!parts.database.IsEmpty()) compared.push_back({column(c_fnKalvexsDatabaseName), std::addressof(parts.database)});
    compared.push_back({column(c_fnKalvexsOwner), std::addressof(parts.owner)});
  }
  compared.push_back({column(c_fnKalvexsName), std::addressof(parts.name)});
  std::wstring where;
  for (const auto& [qualifiedColumn, part] : compared) {
    // Both sides are put in upper case, so the match ignores case. If the function is UPPER, the
    // name o'Neil becomes UPPER(column) = 'O''NEIL'.
    String value{part->View()};
    value.MakeUpper();
    std::wstring literal;
    if (FAILED(hr = SqlLiteral(value.str(), &literal))) return hr;
    if (!where.empty()) where += L" AND ";
    where += std::wstring(upper.View()) + L"(" + qualifiedColumn + L") = " + literal;
  }
  // The name condition is always there, so the clause is never empty here and the leading AND is
  // valid.
  if (extensionTable)
    where += L" AND " + column(c_fnExtensionDatasetsDatasetType) + L" = " + std::to_wstring(kKalvexDatasetType);
  ComPtr<IWorkspaceQuery> query;
  if (FAILED(hr = features->CreateQuery(&query))) return hr;
  query->put_Tables(table);
  // Only the id column is fetched, as the presence of a first row is all that is tested.
  query->put_SubFields(BString(column(c_fnKalvexsID).c_str()));
  query->put_WhereClause(BString(where.c_str()));
  ComPtr<ICursor> cursor;
  // A query that cannot be evaluated is answered like a missing row, with S_OK and found false.
  if (FAILED(query->Evaluate(&cursor)) || !cursor) return S_OK;
  ComPtr<IRow> row;
  if (cursor->NextRow(&row) == S_OK) *found = VARIANT_TRUE;
  return S_OK;
}

}  // namespace kalvex::storage
