// Hosting of a workspace's extensions: creation from the registered category, the owner link, the
// site, the lookup by dataset type and the shut-down.
#include "platform/gis/extension_host.h"

#include "platform/com/categories.h"
#include "platform/com/class_map.h"
#include "platform/com/com_ptr.h"
#include "platform/gis/owner_link.h"

namespace kxgis {

void ExtensionHost::Open(IUnknown* owner, IWorkspaceExtensionSite* site) {
  std::vector<CLSID> classes;
  if (FAILED(categories::ClassesImplementing(CATID_GisWorkspaceExtensions, &classes))) return;
  for (const CLSID& clsid : classes) {
    IUnknown* object = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object))))
      continue;
    if (!QueryAs<IWorkspaceExtensionControl>(object)) {
      object->Release();
      continue;
    }
    // The owner first: from here on every reference taken on the extension counts on the workspace.
    OwnerLink* link = LinkOwner(object, owner);
    auto control = QueryAs<IWorkspaceExtensionControl>(object);
    const bool initialised = control && SUCCEEDED(control->Init(site));
    control = nullptr;
    if (!initialised) {
      UnlinkOwner(link);
      object->Release();
      continue;
    }
    extensions_.push_back(Hosted{object, link});
  }
}

HRESULT ExtensionHost::Find(LONG datasetType, IWorkspaceExtension** out) const {
  if (!out) return E_POINTER;
  *out = nullptr;
  for (const Hosted& hosted : extensions_) {
    auto extension = QueryAs<IWorkspaceExtension>(hosted.object);
    VARIANT_BOOL handles = VARIANT_FALSE;
    if (extension && SUCCEEDED(extension->HandlesDatasetType(datasetType, &handles)) && handles != VARIANT_FALSE) {
      *out = extension.Detach();
      return S_OK;
    }
  }
  return GIS_E_NOT_FOUND;
}

void ExtensionHost::Close() {
  for (const Hosted& hosted : extensions_) UnlinkOwner(hosted.link);
  while (!extensions_.empty()) {
    IUnknown* object = extensions_.back().object;
    extensions_.pop_back();
    if (auto control = QueryAs<IWorkspaceExtensionControl>(object)) control->Close();
    object->Release();
  }
}

}  // namespace kxgis
