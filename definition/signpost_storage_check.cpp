// The signpost check of the directions settings against the container of a Kalvex.
#include "definition/signpost_storage_check.h"

#include "framework/kalvex_interfaces.h"
#include "platform/com/com_ptr.h"

namespace kalvex {

HRESULT ContainerCanHoldSignposts(IUnknown* container, bool* canHold) {
  *canHold = true;
  if (!container) return S_OK;
  ComPtr<IUnknown> workspaceExtension;
  if (SUCCEEDED(container->QueryInterface(IID_IWorkspaceExtension2, workspaceExtension.VoidAddress()))) return S_OK;
  // Feature-dataset containers: answered once the host's workspace properties are reachable.
  return E_NOTIMPL;
}

}  // namespace kalvex
