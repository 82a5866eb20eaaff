// Connectivity matching: one pass over the vertex-sorted records decides, location by location,
// which junctions exist, which line vertices connect to which of them, where a system junction is
// added and which vertices are dropped. Junction records, each with a dense junction slot, go to
// the junction sorter; the kept edge vertices, each naming its junction's slot, go to the edge
// sorter.
#pragma once

#include <cstdint>
#include <memory>

#include "builder/build_context.h"
#include "builder/geometry_extraction.h"
#include "builder/sorters.h"
#include "builder/system_junctions.h"

namespace kalvex::builder {

struct MatchedLocations {
  std::unique_ptr<JunctionSorter> junctions;  // filled, not yet sorted
  std::unique_ptr<EdgeSorter> edges;          // filled, not yet sorted
  uint64_t nodeCount = 0;                     // records the vertex sorter received
  uint64_t nodesThrownOut = 0;                // those minus the edge vertices kept
  uint64_t systemJunctionsCreated = 0;
  uint64_t locations = 0;
  uint64_t vertexSortPeakBytes = 0;  // the most the vertex sort held at once
};

// extracted: its vertex sorter sorted. Progress step 4 first; cancel is polled every 10240
// locations. The system junction load is started here and finished at the end; a failure leaves
// it for the build to abandon. The connectivity tables go with extracted.
HRESULT MatchConnectivity(ExtractedVertices&& extracted, double xyPrecision, std::unique_ptr<JunctionSorter> junctions,
                          std::unique_ptr<EdgeSorter> edges, SystemJunctionLoad& systemJunctions,
                          BuildContext& context, MatchedLocations* out);

}  // namespace kalvex::builder
