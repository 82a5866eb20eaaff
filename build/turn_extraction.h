// Turn extraction, the last stage of a build: the turn elements of the turn feature sources.
#pragma once

#include <vector>

#include "build/build_context.h"
#include "build/geometry_extraction.h"

namespace kalvex::build {

// Progress step 8 first. Turn sources are not read yet: each gets a line in the build log saying
// its turns were not extracted, and the build goes on with its junctions and edges.
HRESULT ExtractTurns(const std::vector<BuildSource>& sources, BuildContext& context);

}  // namespace kalvex::build
