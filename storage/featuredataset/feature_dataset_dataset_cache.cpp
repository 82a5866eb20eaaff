// The feature-dataset extension's cache: the catalog rows of its feature dataset's Kalvexes, read
// once from the workspace's cached catalog table or with a query on the catalog table (the
// extension-dataset table, rows of type 19, when the workspace keeps one). Only numbers enter the
// where clause.
//
// A load that fails takes out the entries it appended, so the next load does not list them twice.
#include "framework/storage_interfaces.h"
#include "platform/gis/system_tables.h"
#include "storage/featuredataset/kalvex_fd_extension.h"
#include "storage/catalog/catalog_rows.h"
#include "storage/catalog/catalog_table.h"

namespace kalvex::storage {

HRESULT KalvexFDExtension::LoadDatasetCache() {
  if (loaded_) return S_OK;
  ComPtr<IFeatureDataset> featureDataset;
  ComPtr<IWorkspace> workspace;
  HRESULT hr = GetWorkspace(featureDataset, workspace);
  if (FAILED(hr)) return hr;
  bool extensionTable = false;
  if (FAILED(hr = ReadTableMode(workspace.Get(), &extensionTable))) return hr;

  if (auto cache = QueryAs<IWorkspaceSystemTableCache>(workspace.Get())) {
    ComPtr<IUnknown> cached;
    if (SUCCEEDED(cache->GetTable(kKalvexRecordCacheKey, &cached)) && QueryAs<ICachedSystemTable>(cached.Get()))
      return ReadCachedRows(workspace.Get(), featureDataset.Get(), cached.Get());
  }
  return QueryCatalogRows(workspace.Get(), featureDataset.Get(), extensionTable);
}

HRESULT KalvexFDExtension::ReadCachedRows(IWorkspace* workspace, IFeatureDataset* featureDataset,
                                          IUnknown* cachedTable) {
  LONG id = -1;
  HRESULT hr = FeatureDatasetId(featureDataset, &id);
  if (FAILED(hr)) return hr;
  ComPtr<ICursor> cursor;
  if (FAILED(hr = QueryAs<ICachedSystemTable>(cachedTable)->GetRowsByDatasetID(id, &cursor))) return hr;
  return ReadRows(workspace, cursor.Get());
}

HRESULT KalvexFDExtension::QueryCatalogRows(IWorkspace* workspace, IFeatureDataset* featureDataset,
                                            bool extensionTable) {
  auto qualifier = QueryAs<IWorkspaceNameQualifier>(workspace);
  auto syntax = QueryAs<IWorkspaceSqlSyntax>(workspace);
  auto tables = QueryAs<IFeatureWorkspace>(workspace);
  if (!qualifier || !syntax || !tables) return E_NOINTERFACE;
  BString table;
  HRESULT hr = qualifier->QualifyTableName(BString(extensionTable ? c_tnExtensionDatasets : c_tnKalvexs), &table);
  if (FAILED(hr)) return hr;
  BString datasetColumn, typeColumn;
  if (FAILED(hr = syntax->QualifyColumnName(table, BString(c_fnKalvexsDatasetID), &datasetColumn))) return hr;
  if (extensionTable &&
      FAILED(hr = syntax->QualifyColumnName(table, BString(c_fnExtensionDatasetsDatasetType), &typeColumn)))
    return hr;
  ComPtr<IWorkspaceQuery> query;
  if (FAILED(hr = tables->CreateQuery(&query))) return hr;
  LONG id = -1;
  if (FAILED(hr = FeatureDatasetId(featureDataset, &id))) return hr;
  String clause;
  if (extensionTable)
    clause.Format(L"%s = %d AND %s = %d", datasetColumn, id, typeColumn, kKalvexDatasetType);
  else
    clause.Format(L"%s = %d", datasetColumn, id);
  if (FAILED(hr = query->put_WhereClause(BString(clause.c_str()))) || FAILED(hr = query->put_Tables(table))) return hr;
  ComPtr<ICursor> cursor;
  if (FAILED(hr = query->Evaluate(&cursor))) return hr;
  return ReadRows(workspace, cursor.Get());
}

HRESULT KalvexFDExtension::ReadRows(IWorkspace* workspace, ICursor* cursor) {
  const HRESULT hr = ReadCatalogRecords(workspace, cursor, datasets_);
  if (SUCCEEDED(hr)) loaded_ = true;
  return hr;
}

}  // namespace kalvex::storage
