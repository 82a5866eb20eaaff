// The progress steps a build reports to the dataset's event sinks, in the order they come. Clients
// see the numbers, so they never change; 2, 5 and 9 are not sent.
#pragma once

#include "platform/com/types.h"

namespace kalvex::builder {

enum BuildStep : LONG {
  kBuildStarts = 0,                  // before the builder (the dataset's build entry)
  kGeometryExtractionStarts = 1,
  kGeometryExtracted = 3,
  kConnectivityMatchingStarts = 4,
  kJunctionsCreated = 6,
  kEdgeCreationStarts = 7,
  kTurnExtractionStarts = 8,
  kAttributeUpdateStarts = 10,       // before the attribute updater (the dataset's build entry)
};

}  // namespace kalvex::builder
