// The copy of an input class into an output workspace: its fields, the geometry field named
// "Shape", then every feature in one transaction where the workspace has them. The copies' ids are
// recorded, and the edges a turn row names renamed after their copies.
#pragma once

#include "tools/demo/input_classes.h"
#include "tools/demo/output_workspaces.h"

namespace kalvex::demo {

// Throws StepFailure when a class or feature cannot be copied, or fewer features arrive than were read.
void CopyClass(const OpenedInput& input, OutputWorkspace& output);

}  // namespace kalvex::demo
