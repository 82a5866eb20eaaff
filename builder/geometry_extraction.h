// Geometry extraction, the first phase of a build: for every junction and edge feature source in
// source-list order, its connectivity rules are read, then every feature is turned into build
// records for the vertex sorter (one per point, one per kept line vertex). A feature that cannot
// be read gets a line in the error log and is left out; it never fails the build.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "builder/build_context.h"
#include "builder/build_ids.h"
#include "builder/connectivity_tables.h"
#include "builder/sorters.h"
#include "framework/element_interfaces.h"
#include "framework/evaluator_interfaces.h"
#include "platform/gis/geodatabase.h"

namespace kalvex::builder {

// Source types of the source list; turn sources are passed over here.
inline constexpr LONG kJunctionSourceType = 2;
inline constexpr LONG kEdgeSourceType = 3;
inline constexpr LONG kTurnSourceType = 4;

// One entry of the builder's source list with its feature class; its position is its index.
struct BuildSource {
  LONG sourceType = 0;
  ComPtr<INetworkSource> source;
  ComPtr<IFeatureClass> featureClass;
};

// The source's name, empty when it has none; the error log and the build log name sources by it.
std::wstring SourceName(INetworkSource* source);

struct HierarchyInput {
  // The hierarchy attribute, or null when the Kalvex has none.
  ComPtr<IEvaluatedNetworkAttribute> attribute;
  std::vector<LONG> ranges;
  // Handed to the hierarchy evaluators, bound to no element.
  ComPtr<INetworkElement> edgeElement;
};

struct ExtractionInput {
  std::vector<BuildSource> sources;
  double xyPrecision = 0;  // tolerances are 2 / precision
  HierarchyInput hierarchy;
};

struct ExtractedVertices {
  std::unique_ptr<VertexSorter> vertices;  // filled, not yet sorted
  ConnectivityTables connectivity;
};

// Fills the vertex sorter. Progress step 1 first; cancel is polled every 10240 features.
HRESULT ExtractGeometry(const ExtractionInput& input, std::unique_ptr<VertexSorter> vertices, BuildContext& context,
                        ExtractedVertices* out);

// The where clauses of the searches of a class: one empty clause unless the class's workspace is
// of type 2 and the class holds more features than "BuildBatchSize", else one object-id range
// per batch.
HRESULT GetObjectIdBatches(IFeatureClass* featureClass, std::vector<std::wstring>* clauses);
// The same for a given workspace type and batch size.
HRESULT ObjectIdBatches(IFeatureClass* featureClass, LONG workspaceType, int32_t batchSize,
                        std::vector<std::wstring>* clauses);

// Two points are near when both differences are below 2 / precision; a difference that is not a
// number is never below.
bool PointsNearlyEqual(double x1, double y1, double x2, double y2, double precision);

}  // namespace kalvex::builder
