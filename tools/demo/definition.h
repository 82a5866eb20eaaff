// The definition over the copies: edge sources from --edges in connectivity group 1, junction
// sources from --junctions, the turn source from --turns, the system junctions, and the attributes
// "Length" (--cost) and "Heading"; validated in the workspace's Kalvex container.
#pragma once

#include <string>
#include <vector>

#include "framework/kalvex_interfaces.h"
#include "platform/gis/geometry.h"
#include "tools/demo/input_classes.h"
#include "tools/demo/options.h"
#include "tools/demo/output_workspaces.h"
#include "tools/demo/steps.h"

namespace kalvex::demo {

// Edge sources from --edges in connectivity group 1 with the --connectivity policy, junction
// sources from --junctions in the same group, the turn source from --turns, the system junctions,
// and two attributes: "Length" from --cost and the script-evaluated "Heading".
ComPtr<IDEKalvex> MakeDefinition(const Options& options, const std::vector<OpenedInput>& inputs,
                                 const OutputWorkspace& output, const std::wstring& kalvexName,
                                 ISpatialReference* reference);

// Throws StepFailure with the validation's words when the definition is not valid there.
void ValidateDefinition(IDEKalvex* definition, const OutputWorkspace& output, IDatasetContainer* container);

// The definition over the copies in `output`: named after the first edge class's copy (or --name),
// in the copies' reference as the workspace stored it, validated in the workspace's container.
ComPtr<IDEKalvex> DefineOverCopies(const Options& options, const std::vector<OpenedInput>& inputs,
                                   const OutputWorkspace& output);

// A failure of the Length attribute names the --cost the user gave, and its sources by their
// classes: the library names a source of an edge's value with its direction's prefix ("FT_streets").
void NameTheCost(StepFailure& failure, const std::string& cost);

}  // namespace kalvex::demo
