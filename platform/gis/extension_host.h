// The extensions one workspace hosts. Each is created from the workspace-extension category when
// the workspace opens, owned by the workspace (its references count on the workspace, so that
// whatever an extension hands out keeps the workspace alive), initialised with the workspace as its
// site, and closed and released when the workspace goes.
#pragma once

#include <vector>

#include "platform/gis/owner_link.h"
#include "platform/gis/workspace_extensions.h"

namespace kxgis {

class ExtensionHost {
 public:
  ExtensionHost() = default;
  ExtensionHost(const ExtensionHost&) = delete;
  ExtensionHost& operator=(const ExtensionHost&) = delete;
  ~ExtensionHost() { Close(); }

  // Creates the registered extensions. A class that cannot be created or refuses its site is left
  // out; the workspace opens without it.
  void Open(IUnknown* owner, IWorkspaceExtensionSite* site);
  // The first extension that handles the dataset type, with a reference.
  HRESULT Find(LONG datasetType, IWorkspaceExtension** out) const;
  // Ends the owner link first, so that nothing the extensions do while they close reaches the
  // workspace, which is going; then closes and releases each, last opened first.
  void Close();

 private:
  struct Hosted {
    IUnknown* object;  // the creation reference, counted on the extension itself
    OwnerLink* link;   // the extension's owner face while the workspace owns it, else null
  };
  std::vector<Hosted> extensions_;
};

}  // namespace kxgis
