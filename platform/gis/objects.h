// Constructors of the COM objects that sit over the drivers, shared between the object files.
#pragma once

#include <vector>

#include "platform/com/ref_counted.h"
#include "platform/gis/driver.h"

namespace kxgis {

// An enumeration over a fixed list of objects (IEnumDataset, IEnumDatasetName): Next hands out
// the next one with a reference, S_FALSE and null at the end.
template <class Enum, class Item>
class ObjectList final : public RefCounted<Enum> {
 public:
  explicit ObjectList(std::vector<ComPtr<Item>> items) : items_(std::move(items)) {}
  HRESULT Next(Item** out) override {
    if (!out) return E_POINTER;
    *out = next_ < items_.size() ? items_[next_++].CopyOut() : nullptr;
    return *out ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    next_ = 0;
    return S_OK;
  }

 private:
  std::vector<ComPtr<Item>> items_;
  size_t next_ = 0;
};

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
// The system table of a code (IWorkspaceSystemTableCache); S_FALSE with null for an unknown code.
HRESULT NewSystemTable(IWorkspace* workspace, LONG code, bool extensionTable, IUnknown** out);

}  // namespace kxgis

namespace kxgis {
HRESULT NewDatasetNameList(std::vector<ComPtr<IDatasetName>> items, IEnumDatasetName** out);
}  // namespace kxgis
