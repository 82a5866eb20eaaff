// The system tables a database workspace hands out by code: the Kalvex catalog rows and the
// feature-dataset index. They read the tables through the workspace's own faces at every call;
// names enter the conditions only as literals with their quotes doubled, ids only as numbers.
#include <string>

#include "platform/com/ref_counted.h"
#include "platform/gis/objects.h"
#include "platform/gis/system_tables.h"

namespace kxgis {
namespace {

// Conditions matching the parts of a qualified name: a part that is empty matches a NULL or
// empty column, the others compare without regard to case.
HRESULT NameCondition(IWorkspace* workspace, BSTR name, const wchar_t* nameColumn, const wchar_t* ownerColumn,
                      const wchar_t* databaseColumn, std::wstring* out) {
  auto syntax = QueryAs<IWorkspaceSqlSyntax>(workspace);
  if (!syntax) return E_NOINTERFACE;
  BSTR database = nullptr, owner = nullptr, table = nullptr;
  const HRESULT hr = syntax->ParseTableName(name, &database, &owner, &table);
  if (SUCCEEDED(hr)) {
    auto part = [](const wchar_t* column, BSTR value) {
      const std::wstring c = QuoteIdentifier(column);
      if (SysStringLen(value) == 0) return L"coalesce(" + c + L", '') = ''";
      return L"UPPER(" + c + L") = UPPER(" + SqlLiteral(BstrView(value)) + L")";
    };
    *out = part(nameColumn, table) + L" AND " + part(ownerColumn, owner) + L" AND " + part(databaseColumn, database);
  }
  SysFreeString(database);
  SysFreeString(owner);
  SysFreeString(table);
  return hr;
}

HRESULT SearchTable(IWorkspace* workspace, const wchar_t* tableName, const std::wstring& where, ICursor** out) {
  auto features = QueryAs<IFeatureWorkspace>(workspace);
  if (!features) return E_NOINTERFACE;
  BSTR name = SysAllocString(tableName);
  ComPtr<ITable> table;
  HRESULT hr = features->OpenTable(name, &table);
  SysFreeString(name);
  if (FAILED(hr)) return hr;
  ComPtr<IQueryFilter> filter;
  if (FAILED(hr = NewQueryFilter(where.c_str(), &filter))) return hr;
  return table->Search(filter.Get(), VARIANT_FALSE, out);
}

// A row's integer value of a column found by name.
HRESULT IntValue(ICursor* cursor, IRow* row, const wchar_t* column, LONG* out) {
  BSTR name = SysAllocString(column);
  LONG index = -1;
  HRESULT hr = cursor->FindField(name, &index);
  SysFreeString(name);
  if (FAILED(hr)) return hr;
  if (index < 0) return GIS_E_NOT_FOUND;
  VARIANT value;
  VariantInit(&value);
  if (FAILED(hr = row->get_Value(index, &value))) return hr;
  hr = value.vt == VT_I4 ? S_OK : GIS_E_BAD_VALUE;
  if (SUCCEEDED(hr)) *out = value.lVal;
  VariantClear(&value);
  return hr;
}

class KalvexRows final : public RefCounted<ICachedSystemTable, ICachedTableRows> {
 public:
  KalvexRows(IWorkspace* workspace, bool extensionTable) : workspace_(workspace), extension_(extensionTable) {}

  HRESULT FindRowID(BSTR name, LONG* rowId, LONG* datasetId, LONG) override {
    if (!rowId) return E_POINTER;
    *rowId = -1;
    if (datasetId) *datasetId = -1;
    std::wstring where;
    HRESULT hr = NameCondition(workspace_.Get(), name, c_fnKalvexsName, c_fnKalvexsOwner, c_fnKalvexsDatabaseName, &where);
    if (FAILED(hr)) return hr;
    ComPtr<ICursor> cursor;
    if (FAILED(hr = Rows(where, &cursor))) return hr;
    ComPtr<IRow> row;
    if ((hr = cursor->NextRow(&row)) != S_OK) return FAILED(hr) ? hr : S_FALSE;
    LONG id = -1, dataset = -1;
    if (FAILED(hr = IntValue(cursor.Get(), row.Get(), c_fnKalvexsID, &id))) return hr;
    if (FAILED(hr = IntValue(cursor.Get(), row.Get(), c_fnKalvexsDatasetID, &dataset))) return hr;
    *rowId = id;
    if (datasetId) *datasetId = dataset;
    return S_OK;
  }
  HRESULT GetRowsByDatasetID(LONG datasetId, ICursor** out) override {
    return Rows(QuoteIdentifier(c_fnKalvexsDatasetID) + L" = " + std::to_wstring(datasetId), out);
  }
  HRESULT GetRows(ICursor** out) override { return Rows(L"", out); }

 private:
  HRESULT Rows(const std::wstring& condition, ICursor** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::wstring where = condition;
    if (extension_) {
      if (!where.empty()) where = L"(" + where + L") AND ";
      where += QuoteIdentifier(c_fnExtensionDatasetsDatasetType) + L" = 19";
    }
    return SearchTable(workspace_.Get(), extension_ ? c_tnExtensionDatasets : c_tnKalvexs, where, out);
  }
  ComPtr<IWorkspace> workspace_;
  bool extension_;
};

class FeatureDatasetIndex final : public RefCounted<ICachedDatasetIndex> {
 public:
  explicit FeatureDatasetIndex(IWorkspace* workspace) : workspace_(workspace) {}

  HRESULT FindIdByName(BSTR name, LONG* id, LONG) override {
    if (!id) return E_POINTER;
    *id = -1;
    std::wstring where;
    HRESULT hr = NameCondition(workspace_.Get(), name, c_fnFeatureDatasetsName, c_fnFeatureDatasetsOwner,
                               c_fnFeatureDatasetsDatabaseName, &where);
    if (FAILED(hr)) return hr;
    ComPtr<ICursor> cursor;
    if (FAILED(hr = SearchTable(workspace_.Get(), c_tnFeatureDatasets, where, &cursor))) return hr;
    ComPtr<IRow> row;
    if ((hr = cursor->NextRow(&row)) != S_OK) return FAILED(hr) ? hr : S_FALSE;
    return IntValue(cursor.Get(), row.Get(), c_fnFeatureDatasetsID, id);
  }

 private:
  ComPtr<IWorkspace> workspace_;
};

}  // namespace

HRESULT NewSystemTable(IWorkspace* workspace, LONG code, bool extensionTable, IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (code == kGisSystemTableKalvexs) return MakeRefCounted<KalvexRows>(out, workspace, extensionTable);
  if (code == kGisSystemTableFeatureDatasets) return MakeRefCounted<FeatureDatasetIndex>(out, workspace);
  return S_FALSE;
}

}  // namespace kxgis
