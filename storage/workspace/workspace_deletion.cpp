// Deleting a Kalvex by name through the workspace extension. In a spatial database one workspace
// transaction drops the system-junction class, the logical network's tables and its weight tables,
// and deletes the catalog, network and weight rows; beside shapefiles the ".kx" folder and the
// junction shapefile go. The deletion opens no Kalvex.
//
// The system-junction class is the one the Kalvex's stored definition names: a renamed Kalvex keeps
// its class, and a new Kalvex under the old name got a class of another name, so the Kalvex's name
// does not tell whose "<name>_Junctions" is. Only where the definition cannot be read is the class
// named after the Kalvex taken. Either way a class that another stored Kalvex has a source over,
// or that the catalog cannot tell about, stays.
//
// A table the network store never made is not there to drop: that drop fails quietly. Any other
// failure of a drop or of a row deletion ends the deletion and rolls it back, so a Kalvex is never
// left half deleted; so does a commit that fails. Either way the lists forget what went: a Kalvex
// deleted here is neither counted nor found, and one made again under its name is the one found.
#include <string>
#include <vector>

#include "framework/workspace_kind.h"
#include "platform/com/class_map.h"
#include "platform/core/files.h"
#include "platform/core/variant_holder.h"
#include "platform/gis/sorbane_util.h"
#include "platform/gis/system_tables.h"
#include "storage/copy/transfer_helpers.h"
#include "storage/deletion/delete_by_name.h"
#include "storage/catalog/catalog_rows.h"
#include "storage/catalog/catalog_lookups.h"
#include "storage/catalog/schema_files.h"
#include "storage/workspace/kalvex_workspace_extension.h"

namespace kalvex::storage {
namespace {

constexpr LONG kNetworkCacheCode = 26;

// The eighteen table suffixes of a logical network, in the order they are dropped.
constexpr const wchar_t* kNetworkTableSuffixes[18] = {
    L"Desc",   L"FloDir", L"Props", L"EDesc", L"EStatus", L"ETopo", L"ETurn", L"ETurn2", L"JDesc",
    L"JStatus", L"JTopo", L"JTopo2", L"JTurn", L"JTurn2", L"TDesc", L"TStatus", L"TDefn", L"TDefn2"};

std::wstring NetworkTableName(LONG networkId, const wchar_t* suffix) {
  return L"N_" + std::to_wstring(networkId) + L"_" + suffix;
}

void GetLogicalNetworkTableNames(LONG networkId, std::vector<std::wstring>& names) {
  for (const wchar_t* suffix : kNetworkTableSuffixes) names.push_back(NetworkTableName(networkId, suffix));
}

// Exactly the combinations of the junction (2), edge (4) and turn (8) bits name weight tables.
bool NamesKind(LONG elementTypes, LONG bit) {
  return elementTypes >= 2 && elementTypes <= 14 && elementTypes % 2 == 0 && (elementTypes & bit) != 0;
}

void AppendWeightTableNames(LONG networkId, LONG weightId, LONG elementTypes, std::vector<std::wstring>& names) {
  const std::wstring prefix = L"N_" + std::to_wstring(networkId) + L"_";
  for (auto [bit, kind] : {std::pair{2L, L'J'}, std::pair{4L, L'E'}, std::pair{8L, L'T'}})
    if (NamesKind(elementTypes, bit)) names.push_back(prefix + kind + std::to_wstring(weightId));
}

bool ExtensionTableKept(IWorkspace* workspace) {
  bool extensionTable = false;
  return SUCCEEDED(ReadTableMode(workspace, &extensionTable)) && extensionTable;
}

// Qualifies and drops one table or class. One that is not there is no failure.
HRESULT DropQuietlyWhenMissing(IWorkspaceNameQualifier* qualifier, IWorkspaceSchemaEdit* schema,
                               const std::wstring& name) {
  BString qualified;
  if (FAILED(qualifier->QualifyDatasetName(BString(name.c_str()), &qualified))) return S_OK;
  const HRESULT hr = schema->DropByName(qualified);
  return hr == GIS_E_NOT_FOUND ? S_OK : hr;
}

HRESULT DropEach(IWorkspaceNameQualifier* qualifier, IWorkspaceSchemaEdit* schema,
                 const std::vector<std::wstring>& names) {
  for (const std::wstring& name : names) {
    const HRESULT hr = DropQuietlyWhenMissing(qualifier, schema, name);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// The name of the definition's system-junction source, empty when it has none; S_FALSE when its
// sources cannot be read.
HRESULT SystemJunctionSourceName(IDEKalvex* definition, BString& name) {
  ComPtr<IArray> array;
  std::vector<ComPtr<INetworkSource>> sources;
  if (FAILED(SourcesOf(definition, array, sources)) || !array) return S_FALSE;
  for (const ComPtr<INetworkSource>& source : sources) {
    LONG type = 0;
    if (FAILED(source->get_SourceType(&type)) || type != ulvoNSTSystemJunction) continue;
    return SUCCEEDED(source->get_Name(&name)) ? S_OK : S_FALSE;
  }
  return S_OK;
}

// Whether the definition has a source over the class, or cannot say (its sources do not read).
bool MayUseClass(IDEKalvex* definition, BSTR className) {
  ComPtr<IArray> array;
  std::vector<ComPtr<INetworkSource>> sources;
  if (FAILED(SourcesOf(definition, array, sources)) || !array) return true;
  const String wanted{BstrView(className)};
  for (const ComPtr<INetworkSource>& source : sources) {
    BString name;
    if (FAILED(source->get_Name(&name))) return true;
    if (wanted.CompareNoCase(name.Get() ? name.Get() : L"") == 0) return true;
  }
  return false;
}

// Whether a catalog row other than the one of rowId holds a definition with a source over the
// class. A catalog that does not read, or a row whose definition does not, may: the answer is yes.
bool ClassOfAnotherStoredKalvex(ICursor* rows, BSTR className, LONG rowId) {
  LONG idIndex = -1, propertiesIndex = -1;
  if (FAILED(rows->FindField(BString(c_fnKalvexsID), &idIndex)) ||
      FAILED(rows->FindField(BString(c_fnKalvexsProperties), &propertiesIndex)))
    return true;
  HRESULT hr = S_OK;
  ComPtr<IRow> row;
  while ((hr = rows->NextRow(&row)) == S_OK && row) {
    LONG id = -1;
    if (FAILED(ReadLong(row.Get(), idIndex, &id))) return true;
    if (id == rowId) continue;
    Variant properties;
    ComPtr<IDEKalvex> definition;
    if (FAILED(row->get_Value(propertiesIndex, &properties)) ||
        LoadDefinitionBlob(properties, &definition) != S_OK || MayUseClass(definition.Get(), className))
      return true;
  }
  return FAILED(hr);
}

}  // namespace

HRESULT KalvexWorkspaceExtension::DeleteDataset(BSTR name, LONG datasetType) {
  if (datasetType != kKalvexDatasetType && datasetType != kGisDatasetAny) return KX_E_DATASET_TYPE_REFUSED;
  ComPtr<IWorkspace> workspace;
  HRESULT hr = GetWorkspace(workspace);
  if (FAILED(hr)) return hr;
  if (!KalvexUtil::IsVantrel(workspace.Get())) {
    if (FAILED(hr = KalvexUtil::DeleteByName(workspace.Get(), name))) return hr;
    ForgetDeletedFolder(workspace.Get(), name);
    return hr;
  }

  LONG listedId = -1, featureDatasetId = -1;
  KalvexUtil::GetKalvexID(workspace.Get(), name, &listedId, &featureDatasetId);
  bool startedTransaction = false;
  if (FAILED(hr = StartSchemaTransaction(&startedTransaction))) return hr;
  LONG networkId = -1, rowId = -1;
  hr = DropDatasetSchema(name, &networkId, &rowId);
  if (SUCCEEDED(hr)) hr = DeleteSystemTableRows(networkId, rowId);
  if (SUCCEEDED(hr)) hr = CommitSchemaTransaction(startedTransaction);
  if (FAILED(hr)) {
    AbortSchemaTransaction(startedTransaction);
    return hr;
  }
  ForgetDeleted(workspace.Get(), rowId, featureDatasetId);
  return S_OK;
}

HRESULT KalvexWorkspaceExtension::StartSchemaTransaction(bool* startedTransaction) {
  *startedTransaction = false;
  ComPtr<IWorkspaceTransactions> transactions;
  HRESULT hr = Transactions(transactions);
  if (FAILED(hr)) return hr;
  hr = transactions->StartTransaction();
  *startedTransaction = hr == S_OK;
  return hr;
}

HRESULT KalvexWorkspaceExtension::CommitSchemaTransaction(bool startedTransaction) {
  if (!startedTransaction) return S_FALSE;
  ComPtr<IWorkspaceTransactions> transactions;
  const HRESULT hr = Transactions(transactions);
  return FAILED(hr) ? hr : transactions->CommitTransaction();
}

HRESULT KalvexWorkspaceExtension::AbortSchemaTransaction(bool startedTransaction) {
  if (!startedTransaction) return S_FALSE;
  ComPtr<IWorkspaceTransactions> transactions;
  const HRESULT hr = Transactions(transactions);
  return FAILED(hr) ? hr : transactions->AbortTransaction();
}

HRESULT KalvexWorkspaceExtension::Transactions(ComPtr<IWorkspaceTransactions>& transactions) const {
  ComPtr<IWorkspace> workspace;
  const HRESULT hr = GetWorkspace(workspace);
  if (FAILED(hr)) return hr;
  transactions = QueryAs<IWorkspaceTransactions>(workspace.Get());
  return transactions ? S_OK : E_NOINTERFACE;
}

HRESULT KalvexWorkspaceExtension::DropDatasetSchema(BSTR name, LONG* networkId, LONG* rowId) {
  *networkId = -1;
  *rowId = -1;
  ComPtr<IWorkspace> workspace;
  HRESULT hr = GetWorkspace(workspace);
  if (FAILED(hr)) return hr;
  auto qualifier = QueryAs<IWorkspaceNameQualifier>(workspace.Get());
  if (!qualifier) return E_NOINTERFACE;
  const std::wstring junctionName = std::wstring(BstrView(name)) + L"_Junctions";
  BString junctionClass;
  if (FAILED(hr = qualifier->QualifyDatasetName(BString(junctionName.c_str()), &junctionClass))) return hr;
  if (FAILED(hr = SorbaneUtil::GetLogicalNetworkId(workspace.Get(), name, networkId))) return hr;
  if (FAILED(hr = FindDatasetRowID(name, rowId))) return hr;
  auto schema = QueryAs<IWorkspaceSchemaEdit>(workspace.Get());
  if (!schema) return E_NOINTERFACE;

  if (FAILED(hr = OwnJunctionClass(workspace.Get(), qualifier.Get(), name, *rowId, junctionClass))) return hr;
  if (!junctionClass.IsEmpty() && IsJunctionClassRegistered(junctionClass, *rowId) &&
      !JunctionClassSharedWithAnother(workspace.Get(), junctionClass, *rowId)) {
    LONG scratch = -1;
    SorbaneUtil::DeleteFeatureClassMetadata(workspace.Get(), junctionClass, &scratch, false);
    hr = schema->DropByName(junctionClass);
    if (FAILED(hr) && hr != GIS_E_NOT_FOUND) return hr;
  }
  std::vector<std::wstring> tables;
  GetLogicalNetworkTableNames(*networkId, tables);
  if (FAILED(hr = DropEach(qualifier.Get(), schema.Get(), tables))) return hr;
  tables.clear();
  std::vector<LONG> weightIds, elementTypes;
  weightIds.reserve(16);
  elementTypes.reserve(16);
  if (SUCCEEDED(ReadNetWeights(*networkId, weightIds, elementTypes)))
    for (size_t i = 0; i < weightIds.size(); ++i)
      AppendWeightTableNames(*networkId, weightIds[i], elementTypes[i], tables);
  return DropEach(qualifier.Get(), schema.Get(), tables);
}

// The stored definition of the row names the class; without a system-junction source it names
// none (empty). A definition that cannot be read leaves the class named after the Kalvex.
HRESULT KalvexWorkspaceExtension::OwnJunctionClass(IWorkspace* workspace, IWorkspaceNameQualifier* qualifier,
                                                   BSTR name, LONG rowId, BString& junctionClass) {
  BString sourceName;
  {
    // What these reads fail with is not the caller's failure: the class keeps the Kalvex's name.
    HeldErrorRecord held;
    ComPtr<IDEKalvex> definition;
    LONG storedId = -1;
    if (rowId < 0 || KalvexUtil::ReadVTLKalvexsRecord(workspace, name, &definition, &storedId) != S_OK ||
        !definition || storedId != rowId)
      return S_OK;
    if (SystemJunctionSourceName(definition.Get(), sourceName) != S_OK) return S_OK;
  }
  if (sourceName.IsEmpty()) {
    junctionClass = BString();
    return S_OK;
  }
  BString qualified;
  const HRESULT hr = qualifier->QualifyDatasetName(sourceName, &qualified);
  if (FAILED(hr)) return hr;
  junctionClass = qualified;
  return S_OK;
}

bool KalvexWorkspaceExtension::JunctionClassSharedWithAnother(IWorkspace* workspace, BSTR junctionClass,
                                                              LONG rowId) {
  HeldErrorRecord held;
  ComPtr<ICursor> rows;
  if (FAILED(OpenCatalogRows(workspace, &rows)) || !rows) return true;
  return ClassOfAnotherStoredKalvex(rows.Get(), junctionClass, rowId);
}

// The class is the Kalvex's own when the workspace keeps an object-class record of that name.
bool KalvexWorkspaceExtension::IsJunctionClassRegistered(BSTR qualifiedClass, LONG) {
  ComPtr<IWorkspace> workspace;
  if (FAILED(GetWorkspace(workspace))) return false;
  if (!QueryAs<IWorkspaceSqlSyntax>(workspace.Get()) || !QueryAs<IWorkspaceNameQualifier>(workspace.Get()))
    return false;
  LONG id = -1;
  return SorbaneUtil::ReadObjectClassesRecord(workspace.Get(), qualifiedClass, &id) == S_OK && id >= 0;
}

HRESULT KalvexWorkspaceExtension::FindDatasetRowID(BSTR name, LONG* rowId) {
  *rowId = -1;
  ComPtr<IWorkspace> workspace;
  HRESULT hr = GetWorkspace(workspace);
  if (FAILED(hr)) return hr;
  if (auto cached = CachedKalvexRows(workspace.Get()))
    return cached->FindRowID(name, rowId, nullptr, 0) == S_OK ? S_OK : (*rowId = -1, S_FALSE);
  const bool extensionTable = ExtensionTableKept(workspace.Get());
  auto features = QueryAs<IFeatureWorkspace>(workspace.Get());
  auto syntax = QueryAs<IWorkspaceSqlSyntax>(workspace.Get());
  auto qualifier = QueryAs<IWorkspaceNameQualifier>(workspace.Get());
  if (!features || !syntax || !qualifier) return E_NOINTERFACE;
  NameParts parts;
  ParseQualifiedName(syntax.Get(), name, &parts);
  BString table;
  qualifier->QualifyTableName(BString(extensionTable ? c_tnExtensionDatasets : c_tnKalvexs), &table);
  BString upper;
  if (FAILED(hr = qualifier->GetUpperFunctionName(&upper))) return hr;

  // Columns are named as the workspace quotes them: a server keeps their case only so.
  std::wstring where;
  auto compare = [&](const wchar_t* field, const BString& part) -> HRESULT {
    String value{part.View()};
    value.MakeUpper();
    std::wstring literal;
    BString column;
    HRESULT hr2 = SqlLiteral(value.str(), &literal);
    if (FAILED(hr2) || FAILED(hr2 = syntax->QualifyColumnName(table, BString(field), &column))) return hr2;
    if (!where.empty()) where += L" AND ";
    where += std::wstring(upper.View()) + L"(" + std::wstring(column.View()) + L") = " + literal;
    return S_OK;
  };
  if (FAILED(hr = compare(c_fnKalvexsName, parts.name))) return hr;
  if (!parts.database.IsEmpty() && FAILED(hr = compare(c_fnKalvexsDatabaseName, parts.database))) return hr;
  if (!parts.owner.IsEmpty() && FAILED(hr = compare(c_fnKalvexsOwner, parts.owner))) return hr;
  if (extensionTable) {
    BString typeColumn;
    if (FAILED(hr = syntax->QualifyColumnName(table, BString(c_fnExtensionDatasetsDatasetType), &typeColumn)))
      return hr;
    where += L" AND " + std::wstring(typeColumn.View()) + L" = " + std::to_wstring(kKalvexDatasetType);
  }

  ComPtr<IWorkspaceQuery> query;
  if (FAILED(hr = features->CreateQuery(&query))) return hr;
  query->put_Tables(table);
  query->put_SubFields(BString(c_fnKalvexsID));
  query->put_WhereClause(BString(where.c_str()));
  ComPtr<ICursor> cursor;
  if (FAILED(hr = query->Evaluate(&cursor))) return hr;
  LONG idIndex = -1;
  if (FAILED(hr = cursor->FindField(BString(c_fnKalvexsID), &idIndex))) return hr;
  bool found = false;
  ComPtr<IRow> row;
  while ((hr = cursor->NextRow(&row)) == S_OK && row) {
    if (found) return (*rowId = -1, E_FAIL);
    if (FAILED(hr = ReadLong(row.Get(), idIndex, rowId))) return (*rowId = -1, hr);
    found = true;
  }
  if (FAILED(hr)) return (*rowId = -1, hr);
  return found ? S_OK : S_FALSE;
}

HRESULT KalvexWorkspaceExtension::ReadNetWeights(LONG networkId, std::vector<LONG>& weightIds,
                                                 std::vector<LONG>& elementTypes) {
  ComPtr<IWorkspace> workspace;
  HRESULT hr = GetWorkspace(workspace);
  if (FAILED(hr)) return hr;
  auto qualifier = QueryAs<IWorkspaceNameQualifier>(workspace.Get());
  auto features = QueryAs<IFeatureWorkspace>(workspace.Get());
  if (!qualifier || !features) return E_NOINTERFACE;
  BString tableName;
  if (FAILED(hr = qualifier->QualifyTableName(BString(c_tnNetWeights), &tableName))) return hr;
  ComPtr<ITable> table;
  if (FAILED(hr = features->OpenTable(tableName, &table))) return hr;
  ComPtr<IQueryFilter> filter;
  if (FAILED(hr = CreateByClsid(CLSID_GisQueryFilter, &filter))) return hr;
  const std::wstring where = std::wstring(c_fnNetWeightsNetworkID) + L" = " + std::to_wstring(networkId);
  if (FAILED(hr = filter->put_WhereClause(BString(where.c_str())))) return hr;
  ComPtr<ICursor> cursor;
  if (FAILED(hr = table->Search(filter.Get(), VARIANT_TRUE, &cursor))) return hr;
  LONG weightIndex = -1, typesIndex = -1;
  if (FAILED(hr = cursor->FindField(BString(c_fnNetWeightsWeightID), &weightIndex)) ||
      FAILED(hr = cursor->FindField(BString(c_fnNetWeightsElementTypes), &typesIndex)))
    return hr;
  ComPtr<IRow> row;
  while ((hr = cursor->NextRow(&row)) == S_OK && row) {
    LONG weightId = 0, types = 0;
    if (FAILED(hr = ReadLong(row.Get(), weightIndex, &weightId)) || FAILED(hr = ReadLong(row.Get(), typesIndex, &types)))
      return hr;
    weightIds.push_back(weightId);
    elementTypes.push_back(types);
  }
  return FAILED(hr) ? hr : S_OK;
}

HRESULT KalvexWorkspaceExtension::DeleteSystemTableRows(LONG networkId, LONG rowId) {
  ComPtr<IWorkspace> workspace;
  HRESULT hr = GetWorkspace(workspace);
  if (FAILED(hr)) return hr;
  auto qualifier = QueryAs<IWorkspaceNameQualifier>(workspace.Get());
  if (!qualifier) return E_NOINTERFACE;
  if (ExtensionTableKept(workspace.Get())) {
    BString table, typeColumn;
    auto syntax = QueryAs<IWorkspaceSqlSyntax>(workspace.Get());
    if (!syntax) return E_NOINTERFACE;
    if (FAILED(hr = qualifier->QualifyTableName(BString(c_tnExtensionDatasets), &table)) ||
        FAILED(hr = syntax->QualifyColumnName(table, BString(c_fnExtensionDatasetsDatasetType), &typeColumn)))
      return hr;
    hr = ExecuteDeleteById(c_tnExtensionDatasets, c_fnKalvexsID, rowId, typeColumn);
  } else {
    hr = ExecuteDeleteById(c_tnKalvexs, c_fnKalvexsID, rowId, nullptr);
  }
  if (SUCCEEDED(hr)) hr = ExecuteDeleteById(c_tnNetworks, c_fnNetworksID, networkId, nullptr);
  if (SUCCEEDED(hr)) hr = ExecuteDeleteById(c_tnNetWeights, c_fnNetWeightsNetworkID, networkId, nullptr);
  if (FAILED(hr)) return hr;
  if (auto cache = QueryAs<IWorkspaceSystemTableCache>(workspace.Get())) {
    cache->Refresh(kKalvexRecordCacheKey);
    cache->Refresh(kNetworkCacheCode);
  }
  return S_OK;
}

// Only numbers and names the workspace qualified (and quoted) enter the statement.
HRESULT KalvexWorkspaceExtension::ExecuteDeleteById(const wchar_t* table, const wchar_t* idField, LONG id,
                                                    BSTR typeColumn) {
  ComPtr<IWorkspace> workspace;
  HRESULT hr = GetWorkspace(workspace);
  if (FAILED(hr)) return hr;
  auto qualifier = QueryAs<IWorkspaceNameQualifier>(workspace.Get());
  auto syntax = QueryAs<IWorkspaceSqlSyntax>(workspace.Get());
  if (!qualifier || !syntax) return E_NOINTERFACE;
  BString qualified, idColumn;
  if (FAILED(hr = qualifier->QualifyTableName(BString(table), &qualified)) ||
      FAILED(hr = syntax->QualifyColumnName(qualified, BString(idField), &idColumn)))
    return hr;
  std::wstring statement = L"DELETE FROM " + std::wstring(qualified.View()) + L" WHERE " +
                           std::wstring(idColumn.View()) + L" = " + std::to_wstring(id);
  if (typeColumn)
    statement += L" AND " + std::wstring(BstrView(typeColumn)) + L" = " + std::to_wstring(kKalvexDatasetType);
  return workspace->ExecuteStatement(BString(statement.c_str()));
}

// The feature dataset's extension marks its entry deleted and tells this extension, whose entry
// goes; an entry left here (the feature dataset's list was never loaded) goes as well.
void KalvexWorkspaceExtension::ForgetDeleted(IWorkspace* workspace, LONG rowId, LONG featureDatasetId) {
  if (rowId < 0) return;
  HeldErrorRecord held;
  ComPtr<IEnumDataset> featureDatasets;
  if (featureDatasetId >= 0 && SUCCEEDED(workspace->get_Datasets(kGisDatasetFeatureDataset, &featureDatasets)) &&
      featureDatasets) {
    ComPtr<IDataset> dataset;
    while (featureDatasets->Next(&dataset) == S_OK && dataset) {
      LONG id = -1;
      auto records = QueryAs<IDatasetSchemaRecords>(dataset.Get());
      if (!records || FAILED(records->get_DatasetID(&id)) || id != featureDatasetId) continue;
      ComPtr<IUnknown> container;
      if (auto extensions = QueryAs<IDatasetExtensionContainer>(dataset.Get()))
        extensions->GetContainer(kKalvexDatasetType, &container);
      if (auto items = QueryAs<IDatasetContainerItems>(container.Get())) items->RemoveEntry(kKalvexDatasetType, rowId);
      break;
    }
  }
  for (int i = datasets_.Count() - 1; i >= 0; --i) {
    KalvexRecord* entry = datasets_[i];
    if (entry->ID != rowId) continue;
    datasets_.RemoveAt(1, i);
    FreeRecord(entry);
  }
}

// Beside shapefiles an entry of the name whose folder is gone is marked deleted. Its Kalvex stays
// in the entry for whoever still holds it, and learns that it is deleted.
void KalvexWorkspaceExtension::ForgetDeletedFolder(IWorkspace* workspace, BSTR name) {
  HeldErrorRecord held;
  for (int i = 0; i < datasets_.Count(); ++i) {
    KalvexRecord* entry = datasets_[i];
    if (entry->Deleted || String(ListedName(*entry).View()).CompareNoCase(name ? name : L"") != 0 ||
        !FolderGone(workspace, *entry))
      continue;
    entry->Deleted = true;
    if (auto records = QueryAs<IDatasetSchemaRecords>(entry->Object)) records->MarkDeleted();
  }
}

BString KalvexWorkspaceExtension::ListedName(const KalvexRecord& entry) {
  if (!entry.Object) return BString(entry.Name.c_str());
  BString current;
  if (auto dataset = QueryAs<IDataset>(entry.Object)) dataset->get_Name(&current);
  return current;
}

bool KalvexWorkspaceExtension::FolderGone(IWorkspace* workspace, const KalvexRecord& entry) {
  BString folder;
  return SUCCEEDED(KalvexUtil::GetShapefileSubdirectoryName(workspace, ListedName(entry), &folder)) &&
         !File::Exists(folder.Get());
}

}  // namespace kalvex::storage
