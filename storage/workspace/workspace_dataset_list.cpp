// The workspace extension's list of Kalvexes: read once from the catalog table of a spatial
// database (or its cached rows), or opened from the ".kx" folders beside shapefiles.
//
// A load that fails takes out the entries it appended, so that the next load does not append them
// twice. Beside shapefiles, a folder whose Kalvex cannot be read or opened (a damaged schema file,
// none, a name that is no plain path component) is passed over and reported in the error record,
// and the sound ones are listed.
#include <iterator>
#include <string>

#include "framework/storage_interfaces.h"
#include "framework/workspace_kind.h"
#include "platform/com/class_map.h"
#include "platform/core/files.h"
#include "platform/gis/system_tables.h"
#include "storage/catalog/file_names.h"
#include "storage/catalog/catalog_rows.h"
#include "storage/catalog/schema_files.h"
#include "storage/catalog/catalog_table.h"
#include "storage/catalog/kalvex_naming.h"
#include "storage/workspace/kalvex_workspace_extension.h"

namespace kalvex::storage {
namespace {

constexpr wchar_t kFolderSuffix[] = L".kx";

HRESULT Chain(HRESULT code, const wchar_t* detail = nullptr) {
  return PemmetUtil::ChainError(code, IID_IDatasetContainer2, detail);
}

void ReportSkippedFolder(const std::wstring& folder, HRESULT code) {
  const std::wstring text = L"The Kalvex folder \"" + folder + L"\" was not listed: it could not be read or opened.";
  Chain(code, text.c_str());
}

}  // namespace

HRESULT KalvexWorkspaceExtension::LoadDatasetList() {
  if (loaded_) return S_OK;
  ComPtr<IWorkspace> workspace;
  const HRESULT hr = GetWorkspace(workspace);
  if (FAILED(hr)) return hr;
  return KalvexUtil::IsVantrel(workspace.Get()) ? LoadSystemTableDatasets() : LoadShapefileDatasets();
}

HRESULT KalvexWorkspaceExtension::LoadSystemTableDatasets() {
  if (loaded_) return S_OK;
  ComPtr<IWorkspace> workspace;
  HRESULT hr = GetWorkspace(workspace);
  if (FAILED(hr)) return hr;
  ComPtr<ICursor> cursor;
  if (FAILED(hr = OpenCatalogRows(workspace.Get(), &cursor))) return hr;
  return ReadCatalogRows(workspace.Get(), cursor.Get());
}

HRESULT KalvexWorkspaceExtension::OpenCatalogRows(IWorkspace* workspace, ICursor** cursor) {
  *cursor = nullptr;
  HRESULT hr = S_OK;
  if (auto cache = QueryAs<IWorkspaceSystemTableCache>(workspace)) {
    ComPtr<IUnknown> cached;
    if (SUCCEEDED(cache->GetTable(kKalvexRecordCacheKey, &cached)) && cached) {
      auto rows = QueryAs<ICachedTableRows>(cached.Get());
      return rows ? rows->GetRows(cursor) : E_NOINTERFACE;
    }
  }

  KalvexRows rows;
  if (FAILED(hr = FindKalvexRows(workspace, &rows))) return hr;
  auto tables = QueryAs<IFeatureWorkspace>(workspace);
  if (!tables) return E_NOINTERFACE;
  ComPtr<IWorkspaceQuery> query;
  if (FAILED(hr = tables->CreateQuery(&query))) return hr;
  if (FAILED(hr = query->put_Tables(rows.fullName))) return hr;
  if (rows.extensionTable) {
    auto syntax = QueryAs<IWorkspaceSqlSyntax>(workspace);
    if (!syntax) return E_NOINTERFACE;
    BString column;
    if (FAILED(hr = syntax->QualifyColumnName(rows.fullName, BString(c_fnExtensionDatasetsDatasetType), &column)))
      return hr;
    // Only numbers enter the clause.
    String clause;
    clause.Format(L"%s = %d", column, kKalvexDatasetType);
    if (FAILED(hr = query->put_WhereClause(BString(clause.c_str())))) return hr;
  }
  return query->Evaluate(cursor);
}

// A row the cursor cannot give ends the load as a failure, as a row that does not read does.
HRESULT KalvexWorkspaceExtension::ReadCatalogRows(IWorkspace* workspace, ICursor* cursor) {
  const HRESULT hr = ReadCatalogRecords(workspace, cursor, datasets_);
  if (SUCCEEDED(hr)) loaded_ = true;
  return hr;
}

HRESULT KalvexWorkspaceExtension::LoadShapefileDatasets() {
  if (loaded_) return S_OK;
  ComPtr<IWorkspace> workspace;
  HRESULT hr = GetWorkspace(workspace);
  if (FAILED(hr)) return hr;
  BString folder;
  if (FAILED(hr = workspace->get_PathName(&folder))) return hr;

  const int start = datasets_.Count();
  bool skipped = false;
  DirectoryCursor cursor(folder.Get());
  while (cursor.Next()) {
    const std::wstring& item = cursor.GetName();
    if (!cursor.IsDirectory() || !MatchesLiteralEnds(item, L"", kFolderSuffix)) continue;
    bool folderFault = false;
    hr = OpenShapefileKalvex(workspace.Get(), item.substr(0, item.size() - (std::size(kFolderSuffix) - 1)),
                             &folderFault);
    if (FAILED(hr) && !folderFault) {
      TruncateRecords(datasets_, start);
      return hr;
    }
    if (FAILED(hr)) {
      ReportSkippedFolder(item, hr);
      skipped = true;
    }
  }
  loaded_ = true;
  return skipped ? S_FALSE : S_OK;
}

// Checks the schema file, then opens a Kalvex with this extension as its container and lists it.
// A failure of the folder's own (its name, its schema file, the opening) sets folderFault.
HRESULT KalvexWorkspaceExtension::OpenShapefileKalvex(IWorkspace* workspace, const std::wstring& name,
                                                      bool* folderFault) {
  *folderFault = true;
  if (!IsPlainComponent(name)) return E_INVALIDARG;
  const BString kalvexName(name.c_str());
  ComPtr<IDEKalvex> definition;
  HRESULT hr = KalvexUtil::ReadShapefileKalvexsFile(workspace, kalvexName, &definition);
  if (FAILED(hr)) return hr;
  definition = nullptr;  // the read only checks the schema file
  ComPtr<IKalvex> kalvex;
  if (FAILED(hr = CreateByClsid(CLSID_Kalvex, &kalvex))) return (*folderFault = false, hr);
  if (FAILED(hr = kalvex->Open(ContainerFace(), kalvexName))) {
    DiscardUnlisted(kalvex.Detach());
    return Chain(hr);
  }
  *folderFault = false;
  auto* entry = new (std::nothrow) KalvexRecord();
  if (!entry) {
    DiscardUnlisted(kalvex.Detach());
    return E_OUTOFMEMORY;
  }
  entry->Object = kalvex.Detach();  // the creation reference
  entry->Name = String(name);
  KeepOwnerLink(entry);
  return AppendRecord(datasets_, entry);
}

HRESULT KalvexWorkspaceExtension::AppendKalvex(IUnknown* dataset, const wchar_t* name) {
  ComPtr<IKalvex> kalvex = QueryAs<IKalvex>(dataset);
  if (!kalvex) return E_NOINTERFACE;
  LONG id = -1;
  if (auto records = QueryAs<IDatasetSchemaRecords>(dataset)) records->get_DatasetID(&id);
  BString datasetName;
  if (!name) {
    auto named = QueryAs<IDataset>(dataset);
    if (named) named->get_Name(&datasetName);
    name = datasetName.Get() ? datasetName.Get() : L"";
  }
  auto* entry = new (std::nothrow) KalvexRecord();
  if (!entry) return E_OUTOFMEMORY;
  entry->ID = id;
  entry->Name = String(name);
  entry->Object = kalvex.Detach();  // the reference QueryAs added
  return AppendRecord(datasets_, entry);
}

HRESULT KalvexWorkspaceExtension::FindListEntryByName(BSTR name, IDataset** dataset) {
  if (SysStringLen(name) == 0) return Chain(KX_E_DATASET_NAME_INVALID);
  if (!dataset) return E_POINTER;
  *dataset = nullptr;
  ComPtr<IWorkspace> workspace;
  HRESULT hr = GetWorkspace(workspace);
  if (FAILED(hr)) return hr;
  if (!KalvexUtil::IsVantrel(workspace.Get())) return E_NOTIMPL;
  if (FAILED(hr = LoadSystemTableDatasets())) return hr;
  BString qualified;
  if (FAILED(hr = KalvexUtil::QualifyKalvexName(workspace.Get(), name, &qualified))) return hr;
  bool listed = false;
  for (int i = 0; i < datasets_.Count() && !listed; ++i) listed = datasets_[i]->Name.CompareNoCase(qualified.Get()) == 0;
  if (!listed) return Chain(KX_E_DATASET_NAME_INVALID);

  ComPtr<IEnumDataset> featureDatasets;
  if (FAILED(hr = workspace->get_Datasets(kGisDatasetFeatureDataset, &featureDatasets))) return hr;
  if (!featureDatasets) return Chain(KX_E_DATASET_NOT_FOUND);
  ComPtr<IDataset> featureDataset;
  while (featureDatasets->Next(&featureDataset) == S_OK && featureDataset) {
    auto extensions = featureDataset.As<IDatasetExtensionContainer>();
    ComPtr<IUnknown> container;
    if (!extensions || FAILED(extensions->GetContainer(kKalvexDatasetType, &container)) || !container) continue;
    auto datasets = QueryAs<IDatasetContainer>(container.Get());
    if (!datasets) continue;
    hr = datasets->GetDatasetByName(kKalvexDatasetType, qualified, dataset);
    if (SUCCEEDED(hr) && *dataset) return S_OK;
    if (FAILED(hr) && hr != KX_E_DATASET_NAME_INVALID) return hr;
  }
  return Chain(KX_E_DATASET_NOT_FOUND);
}

}  // namespace kalvex::storage
