// The system tables a database workspace hands out by code: the Kalvex catalog rows and the
// feature-dataset index. They read the tables through the workspace's own faces at every call;
// names enter the conditions only as literals with their quotes doubled, ids only as numbers.
#include <string>

#include "platform/com/ref_counted.h"
#include "platform/gis/catalog_queries.h"
#include "platform/gis/objects.h"
#include "platform/gis/sorbane_util.h"
#include "platform/gis/system_tables.h"

namespace kxgis {
namespace {

// The flag fixed at construction picks which of the two tables is read. Every lookup goes through
// Rows(), the one place that applies it, so the lookups need no branch of their own.
class KalvexRows final : public RefCounted<ICachedSystemTable, ICachedTableRows> {
 public:
  KalvexRows(IWorkspace* workspace, bool extensionTable) : workspace_(workspace), extension_(extensionTable) {}

  // Returns S_OK with the ids, or S_FALSE with -1 in them when no row has the name. If several
  // rows match, the first one the cursor gives is used.
  HRESULT FindRowID(BSTR name, LONG* rowId, LONG* datasetId, LONG) override {
    if (!rowId) return E_POINTER;
    *rowId = -1;
    if (datasetId) *datasetId = -1;
    std::wstring where;
    HRESULT hr = QualifiedNameCondition(workspace_.Get(), name, c_fnKalvexsName, c_fnKalvexsOwner, c_fnKalvexsDatabaseName, &where);
    if (FAILED(hr)) return hr;
    ComPtr<ICursor> cursor;
    if (FAILED(hr = Rows(where, &cursor))) return hr;
    ComPtr<IRow> row;
    if ((hr = cursor->NextRow(&row)) != S_OK) return FAILED(hr) ? hr : S_FALSE;
    // Both columns are read into locals first, so a failure on the second leaves the caller's ids
    // at -1 rather than half filled.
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
    // The condition goes in brackets because AND binds tighter than OR: without them, "a OR b"
    // would let rows of other types through on a alone. An empty condition leaves just the type
    // test.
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
    return SorbaneUtil::GetFeatureDatasetID(workspace_.Get(), name, id);
  }

 private:
  ComPtr<IWorkspace> workspace_;
};

}  // namespace

// Any other code gives S_FALSE with a null object, so a caller must test for S_OK or the pointer,
// not just for success.
HRESULT NewSystemTable(IWorkspace* workspace, LONG code, bool extensionTable, IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (code == kGisSystemTableKalvexs) return MakeRefCounted<KalvexRows>(out, workspace, extensionTable);
  if (code == kGisSystemTableFeatureDatasets) return MakeRefCounted<FeatureDatasetIndex>(out, workspace);
  return S_FALSE;
}

}  // namespace kxgis
