// The host's copy machinery: the copy name map, the row copier, the spatial-database helpers a copy
// calls (precision fitting, network weights and tables, class ids by name), and the paste of a
// Kalvex with everything it needs into a feature dataset of another workspace.
#pragma once

#include <string>
#include <vector>

#include "platform/gis/copy/transfer_interfaces.h"

// The host refused a copy its extension said could not be made.
constexpr HRESULT GIS_E_TRANSFER_REFUSED = MakeItfError(0x0A30);

namespace kxgis {

HRESULT NewTransferNameMap(ITransferNameMap** out);

// What a name object names, opened, as I.
template <class I>
HRESULT OpenNamedAs(IUnknown* name, I** out) {
  auto open = QueryAs<INameOpen>(name);
  if (!open) return E_INVALIDARG;
  ComPtr<IUnknown> opened;
  const HRESULT hr = open->Open(&opened);
  if (FAILED(hr)) return hr;
  return opened->QueryInterface(iid_of<I>(), reinterpret_cast<void**>(out));
}
HRESULT NewTableCopier(ITableCopier** out);

struct PasteRequest {
  IDatasetName* kalvex = nullptr;                // the source Kalvex's name (type 19)
  IDatasetName* targetFeatureDataset = nullptr;  // a feature dataset of the target workspace
  std::wstring newName;                          // the copy's name; empty keeps the source's
};

// Pastes a Kalvex into the target feature dataset as the host's catalog does: asks the source
// workspace's extension whether it may, fills the copy name map, copies the Kalvex's classes (a
// system junction class without its rows), has the extension copy the tables that depend on it and
// create the copy. It all runs in one transaction of the target workspace: a refused or failed
// paste leaves the target as it was. The map comes back when asked, with what the copy recorded.
HRESULT PasteKalvex(const PasteRequest& request, ITransferNameMap** map);

}  // namespace kxgis

namespace SorbaneUtil {
// A spatial reference a dataset of the target feature dataset can hold: the feature dataset's own,
// which fixes the grid every class inside it shares. *changed is 1 when that differs from the one
// given (by SpatialReferencesEqual), else 0.
HRESULT AdjustSpatialReferencePrecision(IFeatureDataset* target, ISpatialReference* reference, IEnvelope* extent,
                                        LONG* changed, ISpatialReference** out);
// The weight ids of a logical network, in id order.
HRESULT GetNetWeights(IWorkspace* workspace, LONG networkId, std::vector<LONG>* weights);
// The names of a logical network's own tables.
HRESULT GetLogicalNetworkTableNames(IWorkspace* workspace, LONG networkId, std::vector<std::wstring>* names);
}  // namespace SorbaneUtil

namespace PemmetUtil {
// The object-class id of a table or feature class by its (qualified) name; reserved: null.
HRESULT GetObjectClassID(IWorkspace* workspace, BSTR name, LONG* id, void* reserved);
}  // namespace PemmetUtil
