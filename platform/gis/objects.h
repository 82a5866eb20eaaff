// Constructors of the COM objects that sit over the drivers, shared between the object files.
#pragma once

#include "platform/gis/driver.h"

namespace kxgis {

HRESULT NewTableObject(IWorkspace* workspace, std::shared_ptr<WorkspaceDriver> driver,
                       std::shared_ptr<TableSource> source, ITable** out);
HRESULT NewFeatureDatasetObject(IWorkspace* workspace, std::shared_ptr<WorkspaceDriver> driver,
                                const std::wstring& name, IFeatureDataset** out);
// A read-only cursor over rows that belong to no table (query results).
HRESULT NewQueryCursor(QueryResult result, ICursor** out);
// The where clause and the spatial condition of a filter (either may be absent).
HRESULT ReadFilter(IQueryFilter* filter, std::wstring* where, ShapeData* shape, bool* spatial);
// The workspace's logical-network face (IWorkspaceLogicalNetworks); its networks also answer IDataset.
HRESULT OpenLogicalNetworks(IWorkspace* workspace, WorkspaceDriver& driver, void** ppv);
// The name object of a dataset of the workspace.
HRESULT FullNameOf(IWorkspace* workspace, const std::wstring& name, LONG type, IUnknown** out);

}  // namespace kxgis

namespace kxgis {
HRESULT NewDatasetNameList(std::vector<ComPtr<IDatasetName>> items, IEnumDatasetName** out);
}  // namespace kxgis
