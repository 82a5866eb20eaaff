// Creation of a Kalvex from a copied data element: it rests on the copy name map's target
// feature dataset, which the copy support opens; until that support is here the request is refused.
#include "storage/workspace/kalvex_workspace_extension.h"

namespace kalvex::storage {

HRESULT KalvexWorkspaceExtension::CreateFromDataElement(IUnknown* element, IUnknown*, IUnknown*, IDataset** dataset) {
  if (dataset) *dataset = nullptr;
  if (!QueryAs<IDEKalvex>(element)) return E_INVALIDARG;
  return E_NOTIMPL;
}

}  // namespace kalvex::storage
