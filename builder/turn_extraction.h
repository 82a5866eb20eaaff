// Turn extraction, the last stage of a build: every row of every turn feature source becomes one
// turn element. Each edge a row names is resolved to the edge element that covers its position,
// the junction where the turn enters its last edge is found, and the turn is added; a row that
// cannot be resolved, or that the logical network refuses, gets one line in the error log and is
// left out.
#pragma once

#include <vector>

#include "builder/build_context.h"
#include "builder/geometry_extraction.h"
#include "framework/dataset_interfaces.h"
#include "platform/network/logical_network_faces.h"

namespace kalvex::builder {

struct TurnExtractionInput {
  IKalvex* owner = nullptr;  // not counted
  ILogicalNetwork* network = nullptr;
  const std::vector<BuildSource>& sources;
};

// Progress step 8 first. A failure of a source (its class, its search, its reader, a cancel)
// ends the extraction; a bad row never does.
HRESULT ExtractTurns(const TurnExtractionInput& input, BuildContext& context);

// The junction at which a turn over these edges enters its last one, 0 when there is none. Only
// the last two edges are compared, unless they join the same two junctions: then the edge before
// them decides, or Edge1End for a turn of two edges.
LONG FindTurnAtJunction(ILogicalNetworkTopology* topology, LONG edgeCount, const LONG* edges,
                        VARIANT_BOOL edge1End);

}  // namespace kalvex::builder
