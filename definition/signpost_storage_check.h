// Whether the storage that holds a Kalvex can hold signposts: asked of the Kalvex's container when
// the directions settings name a signpost feature class.
#pragma once

#include "platform/com/unknown.h"

namespace kalvex {

// A Kalvex kept directly in a workspace (the container answers the workspace extension's face),
// without a container, or in a container of another kind can hold them; in a feature dataset the
// answer is the workspace's property (1, 11). A failing link of that chain is returned.
HRESULT ContainerCanHoldSignposts(IUnknown* container, bool* canHold);

}  // namespace kalvex
