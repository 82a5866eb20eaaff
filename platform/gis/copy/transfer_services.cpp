// The spatial-database helpers a copy calls: fitting a spatial reference to a target feature
// dataset, the weights and tables of a logical network, and class ids by name.
#include <algorithm>

#include "platform/gis/catalog_queries.h"
#include "platform/gis/copy/transfer_host.h"
#include "platform/gis/driver.h"
#include "platform/gis/sorbane_util.h"
#include "platform/gis/system_tables.h"
#include "platform/network/network_store.h"

namespace SorbaneUtil {

// Answers a copy's questions about the target database through free functions that share no state.
// The spatial reference handed out is the target dataset's own, with a flag telling whether the
// caller's differs from it. The network helpers query system tables by network id and fill a
// caller's vector, while the class id lookup opens the table by name.
HRESULT AdjustSpatialReferencePrecision(IFeatureDataset* target, ISpatialReference* reference, IEnvelope*,
                                        LONG* changed, ISpatialReference** out) {
  if (!target || !changed || !out) return E_POINTER;
  *out = nullptr;
  *changed = 0;
  auto geo = QueryAs<IGeoDataset>(target);
  if (!geo) return E_NOINTERFACE;
  ComPtr<ISpatialReference> fitted;
  HRESULT hr = geo->get_SpatialReference(&fitted);
  if (FAILED(hr)) return hr;
  if (!fitted) return E_UNEXPECTED;
  // Only a definite S_FALSE counts as different; without a reference, or when the comparison
  // fails, the flag stays 0.
  if (reference && SpatialReferencesEqual(reference, fitted.Get()) == S_FALSE) *changed = 1;
  *out = fitted.Detach();
  return S_OK;
}

HRESULT GetNetWeights(IWorkspace* workspace, LONG networkId, std::vector<LONG>* weights) {
  if (!workspace || !weights) return E_POINTER;
  weights->clear();
  const std::wstring where = kxgis::QuoteIdentifier(c_fnNetWeightsNetworkID) + L" = " + std::to_wstring(networkId);
  ComPtr<ICursor> cursor;
  HRESULT hr = kxgis::SearchTable(workspace, c_tnNetWeights, where, &cursor);
  if (FAILED(hr)) return hr;
  // Clearing row before each NextRow releases the previous row and passes in an empty pointer.
  for (ComPtr<IRow> row; (hr = cursor->NextRow(&row)) == S_OK; row = nullptr) {
    LONG id = -1;
    if (FAILED(hr = kxgis::IntValue(cursor.Get(), row.Get(), c_fnNetWeightsWeightID, &id))) return hr;
    weights->push_back(id);
  }
  // The loop also stops on a failed read, so the end of the rows must be told apart from an error
  // here.
  if (FAILED(hr)) return hr;
  // The query asks for no order, so the ids are sorted: rows 7, 2, 5 come back as 2, 5, 7.
  std::sort(weights->begin(), weights->end());
  return S_OK;
}

HRESULT GetLogicalNetworkTableNames(IWorkspace* workspace, LONG networkId, std::vector<std::wstring>* names) {
  if (!workspace || !names) return E_POINTER;
  names->clear();
  LONG id = -1;
  const std::wstring where = kxgis::QuoteIdentifier(L"ID") + L" = " + std::to_wstring(networkId);
  ComPtr<ICursor> cursor;
  HRESULT hr = kxgis::SearchTable(workspace, c_tnNetworks, where, &cursor);
  if (FAILED(hr)) return hr;
  ComPtr<IRow> row;
  // No row means no such network. NextRow's S_FALSE is turned into E_FAIL, since passing it on
  // would look like success with an empty list.
  if ((hr = cursor->NextRow(&row)) != S_OK) return FAILED(hr) ? hr : E_FAIL;
  if (FAILED(hr = kxgis::IntValue(cursor.Get(), row.Get(), L"ID", &id))) return hr;
  // One name per suffix, in the order of kTableSuffixes, built from the id read back from the row.
  for (const char* suffix : kxnet::kTableSuffixes) names->push_back(Utf8ToWide(kxnet::NetworkTableName(id, suffix)));
  return S_OK;
}

}  // namespace SorbaneUtil

namespace PemmetUtil {

// The id is set to -1 before anything can fail past the pointer check, so a failed open leaves -1.
HRESULT GetObjectClassID(IWorkspace* workspace, BSTR name, LONG* id, void*) {
  if (!workspace || !id) return E_POINTER;
  *id = -1;
  auto features = QueryAs<IFeatureWorkspace>(workspace);
  if (!features) return E_NOINTERFACE;
  ComPtr<ITable> table;
  const HRESULT hr = features->OpenTable(name, &table);
  return FAILED(hr) ? hr : table->get_ObjectClassID(id);
}

}  // namespace PemmetUtil
