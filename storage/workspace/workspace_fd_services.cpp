// The feature-dataset services of the workspace services face: a new feature-dataset extension,
// the Kalvexes and names of a feature dataset, two empty name enumerators, the deletion of a
// feature dataset's Kalvexes, and a workspace table action over a Kalvex's network tables.
#include <string>

#include "framework/enumerators.h"
#include "framework/storage_interfaces.h"
#include "platform/com/class_map.h"
#include "platform/gis/catalog_services.h"
#include "platform/gis/sorbane_util.h"
#include "platform/network/logical_network_faces.h"
#include "storage/catalog/catalog_rows.h"
#include "storage/catalog/catalog_lookups.h"
#include "storage/workspace/kalvex_workspace_extension.h"

namespace kalvex::storage {
namespace {

// Lets the Kalvex type and the "any dataset" type through. The methods that use it test the type
// before they touch any pointer, so a refused type leaves the caller's out parameter as it was.
bool ServedType(LONG datasetType) { return datasetType == kKalvexDatasetType || datasetType == kGisDatasetAny; }

// The out pointer is cleared first, so a creation that fails leaves null there. It is written
// without a check, so callers must have ruled out a null pointer already.
HRESULT NewEmptyNames(IEnumDatasetName** out) {
  *out = nullptr;
  return CreateObject<EmptyDatasetNameEnumerator>(out);
}

// The catalog rows of the workspace's Kalvexes: every row of the Kalvex table, or the rows of
// dataset type 19 of the extension-dataset table.
HRESULT CatalogRows(IWorkspace* workspace, IWorkspaceNameQualifier* qualifier, ICursor** rows) {
  // The mode decides the table and also whether a filter is needed: the extension-dataset table
  // holds rows of a dataset type column and is narrowed by it, while the Kalvex table is read
  // whole.
  bool extensionTable = false;
  ReadTableMode(workspace, &extensionTable);
  BString table;
  qualifier->QualifyTableName(BString(extensionTable ? c_tnExtensionDatasets : c_tnKalvexs), &table);
  auto features = QueryAs<IFeatureWorkspace>(workspace);
  if (!features) return E_NOINTERFACE;
  ComPtr<IWorkspaceQuery> query;
  HRESULT hr = features->CreateQuery(&query);
  if (FAILED(hr)) return hr;
  query->put_Tables(table);
  if (extensionTable) {
    auto syntax = QueryAs<IWorkspaceSqlSyntax>(workspace);
    BString column;
    if (syntax) syntax->QualifyColumnName(table, BString(c_fnExtensionDatasetsDatasetType), &column);
    // With the type at 19 the clause reads as the qualified column name followed by " = 19".
    const std::wstring where = std::wstring(column.View()) + L" = " + std::to_wstring(kKalvexDatasetType);
    query->put_WhereClause(BString(where.c_str()));
  }
  return query->Evaluate(rows);
}

}  // namespace

// The method is given no feature dataset, so the new extension comes back without having been tied
// to one here.
HRESULT KalvexWorkspaceExtension::CreateFeatureDatasetExtension(IFeatureDatasetExtension** extension) {
  if (!extension) return E_POINTER;
  *extension = nullptr;
  return CreateByClsid(CLSID_KalvexFDExtension, extension);
}

// The dataset type is only a gate: it is not passed to the factory, so the Kalvex type and the
// "any" type get the same enumerator.
HRESULT KalvexWorkspaceExtension::EnumerateContainerDatasets(LONG datasetType, IUnknown* containerName,
                                                             IEnumDataset** datasets) {
  if (!ServedType(datasetType)) return KX_E_DATASET_TYPE_REFUSED;
  ComPtr<IKalvexEnumFactory> factory;
  const HRESULT hr = CreateByClsid(CLSID_KalvexEnumFactoryImpl, &factory);
  if (FAILED(hr)) return hr;
  auto open = QueryAs<INameOpen>(containerName);
  return factory->CreateDatasetEnumerator(open.Get(), BString(L""), datasets);
}

// Reads the catalog rows, turns the feature dataset's name into its id, has the names made from
// both, and then gives each name its parent. The out parameter is filled only at the end, so a
// failure on the way leaves it null.
HRESULT KalvexWorkspaceExtension::GetFeatureDatasetKalvexNames(LONG datasetType, IUnknown* featureDatasetName,
                                                               IEnumDatasetName** names) {
  if (!ServedType(datasetType)) return KX_E_DATASET_TYPE_REFUSED;
  if (!names) return E_POINTER;
  *names = nullptr;
  ComPtr<IWorkspace> workspace;
  HRESULT hr = GetWorkspace(workspace);
  if (FAILED(hr)) return hr;
  auto qualifier = QueryAs<IWorkspaceNameQualifier>(workspace.Get());
  // Without the qualifier face the catalog table cannot be named. A workspace that provides
  // containers then gets an empty enumerator and S_OK; any other gets E_FAIL.
  if (!qualifier) {
    if (!QueryAs<IWorkspaceContainerProvider>(workspace.Get())) return E_FAIL;
    NewEmptyNames(names);
    return S_OK;
  }
  // Tested after the branch above, so a container workspace answers with its empty list whatever
  // name was passed.
  auto parent = QueryAs<IDatasetName>(featureDatasetName);
  if (!parent) return E_INVALIDARG;
  ComPtr<ICursor> rows;
  if (FAILED(hr = CatalogRows(workspace.Get(), qualifier.Get(), &rows))) return hr;
  BString parentName;
  parent->get_Name(&parentName);
  LONG featureDatasetId = -1;
  // GetDatasetNames takes the feature dataset by id, not by name, so a failed lookup here has to
  // end the call.
  if (FAILED(hr = SorbaneUtil::GetFeatureDatasetID(workspace.Get(), parentName, &featureDatasetId))) return hr;
  ComPtr<IEnumDatasetName> made;
  if (FAILED(hr = KalvexUtil::GetDatasetNames(workspace.Get(), rows.Get(), featureDatasetId, &made))) return hr;
  // The walk must start at the first name. The second Reset, after the loop, puts the enumerator
  // back, since the caller would otherwise receive it already at its end.
  made->Reset();
  ComPtr<IDatasetName> name;
  // The parent is the caller's own feature dataset name. Names without the IKalvexNameParent face
  // are passed over and stay in the list.
  while (made->Next(&name) == S_OK && name)
    if (auto child = name.As<IKalvexNameParent>()) child->putref_Parent(parent.Get());
  made->Reset();
  *names = made.Detach();
  return S_OK;
}

// Both pointers are tested before either is written, so a call with one null leaves the other
// untouched. The two enumerators are separate objects and keep separate positions.
HRESULT KalvexWorkspaceExtension::GetEmptyNameEnumerators(IEnumDatasetName** first, IEnumDatasetName** second) {
  if (!first || !second) return E_POINTER;
  NewEmptyNames(first);
  NewEmptyNames(second);
  return S_OK;
}

// Each deletion takes the Kalvex out of the container's live positions, so position 0 is taken as
// many times as the count said.
HRESULT KalvexWorkspaceExtension::DeleteFeatureDatasetKalvexes(IUnknown* featureDataset) {
  // A feature dataset without extensions, or with no Kalvex container among them, has nothing to
  // delete, so both cases end in success.
  auto extensions = QueryAs<IDatasetExtensionContainer>(featureDataset);
  if (!extensions) return S_OK;
  ComPtr<IUnknown> extension;
  extensions->GetContainer(kKalvexDatasetType, &extension);
  auto container = QueryAs<IDatasetContainer>(extension.Get());
  if (!container) return S_OK;
  LONG count = 0;
  HRESULT hr = container->GetDatasetCount(kKalvexDatasetType, &count);
  if (FAILED(hr)) return hr;
  // The count is read once, before anything goes. With A, B and C the turns delete A, then B, then
  // C, each found at position 0; taking position i instead would delete A, then C, and then run
  // past the end.
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IDataset> kalvex;
    if (FAILED(hr = container->GetDatasetByIndex(kKalvexDatasetType, 0, &kalvex))) return hr;
    if (!kalvex) return E_FAIL;
    // The first failure ends the loop, and Kalvexes deleted in earlier turns are not put back
    // here.
    if (FAILED(hr = kalvex->Delete())) return hr;
  }
  return S_OK;
}

// Walks the network tables of the named Kalvex and either applies the action to each or removes
// it, as apply says; option counts only when applying. The walk stops at the first failure, which
// leaves the tables before it already changed.
HRESULT KalvexWorkspaceExtension::ApplyToNetworkTables(IDatasetName* datasetName, VARIANT a, VARIANT b,
                                                       VARIANT_BOOL apply, LONG option) {
  if (!datasetName) return E_INVALIDARG;
  ComPtr<IWorkspace> workspace;
  HRESULT hr = GetWorkspace(workspace);
  if (FAILED(hr)) return hr;
  auto networks = QueryAs<IWorkspaceLogicalNetworks>(workspace.Get());
  auto action = QueryAs<IWorkspaceTableAction>(workspace.Get());
  auto qualifier = QueryAs<IWorkspaceNameQualifier>(workspace.Get());
  // All three faces are demanded before the walk, so a missing one is reported while no table has
  // been changed.
  if (!networks || !action || !qualifier) return E_NOINTERFACE;
  BString name;
  datasetName->get_Name(&name);
  ComPtr<IEnumBSTR> tables;
  if (FAILED(hr = networks->GetNetworkTableNames(name, &tables))) return hr;
  ComPtr<IDatasetName> table;
  // One name object serves the whole walk: its workspace is set once here and only its table name
  // changes in each turn.
  if (FAILED(hr = CreateByClsid(CLSID_TableDatasetName, &table))) return hr;
  ComPtr<IWorkspaceName> workspaceName;
  datasetName->get_WorkspaceName(&workspaceName);
  if (FAILED(hr = table->putref_WorkspaceName(workspaceName.Get()))) return hr;
  BString tableName;
  // A missing enumerator counts as no tables, and the method then returns S_OK.
  while (tables && tables->Next(&tableName) == S_OK && tableName.Get()) {
    table->put_Name(tableName);
    BString qualified;
    if (FAILED(hr = qualifier->QualifyDatasetName(tableName, &qualified))) return hr;
    hr = apply ? action->ApplyToTable(table.Get(), a, b, option) : action->RemoveFromTable(table.Get(), a, b);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace kalvex::storage
