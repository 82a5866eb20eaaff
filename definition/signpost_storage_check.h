// Whether the storage that holds a Kalvex can hold signposts: asked of the Kalvex's container when
// the directions settings name a signpost feature class.
#pragma once

#include "framework/kalvex_interfaces.h"
#include "platform/com/com_ptr.h"
#include "platform/gis/geodatabase.h"

namespace kalvex {

// The workspace of the feature dataset that the extension belongs to; a link of the chain that
// fails is returned, one that answers success with nothing is E_FAIL.
HRESULT WorkspaceOfFeatureDataset(IFeatureDatasetExtension* extension, ComPtr<IWorkspace>* workspace);

// A Kalvex kept directly in a workspace (the container answers the workspace extension's face),
// without a container, or in a container of another kind can hold them; in a feature dataset the
// answer is the workspace's property (1, 11). A failing link of that chain is returned.
HRESULT ContainerCanHoldSignposts(IUnknown* container, bool* canHold);

}  // namespace kalvex
