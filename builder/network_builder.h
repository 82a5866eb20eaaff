// The network builder: fills a Kalvex's logical network with the junctions and edges of its
// sources' features, then its turns. It is a plain member of the Kalvex and reaches it only through
// its faces (the Kalvex pointer is not counted: the Kalvex owns the builder). Each build runs the
// stages in order, writes Build.txt and BuildErrors.txt, and always ends in Finish, which leaves
// no sorter and no open log behind.
#pragma once

#include <memory>
#include <vector>

#include "builder/build_context.h"
#include "builder/connectivity_matching.h"
#include "builder/element_creation.h"
#include "builder/geometry_extraction.h"
#include "builder/system_junctions.h"
#include "framework/dataset_interfaces.h"
#include "platform/network/logical_network_faces.h"

namespace kalvex::builder {

// What the stages report of one build, for the caller and the tests.
struct BuildSummary {
  uint64_t junctions = 0;
  uint64_t edges = 0;
  uint64_t systemJunctions = 0;
  uint64_t vertexSortPeakBytes = 0;
};

class NetworkBuilder {
 public:
  explicit NetworkBuilder(IKalvex* owner) : owner_(owner) {}
  NetworkBuilder(const NetworkBuilder&) = delete;
  NetworkBuilder& operator=(const NetworkBuilder&) = delete;

  // The junction, edge and turn sources of the Kalvex with their classes, the logical network and
  // its built-in columns. Run at the start of every build, so a build sees the current definition.
  HRESULT BindSources();
  // The whole network is rebuilt; area is not read. events: the Kalvex's sinks.
  HRESULT Build(IEnvelope* area, BuildEvents& events);
  // Empties Build.txt and BuildErrors.txt.
  static HRESULT ResetLogFiles() { return BuildLog::ResetLogFiles(); }

  const BuildSummary& LastSummary() const { return summary_; }
  // Drops the handles of the logical network (the Kalvex lets its network go).
  void ReleaseNetwork();

 private:
  HRESULT RunStages(BuildContext& context, bool* removeOnFailure);
  HRESULT PrepareSystemJunctions();
  HRESULT ReadXYPrecision(double* precision);
  HRESULT FindHierarchyAttribute(HierarchyInput* hierarchy);
  HRESULT BuildJunctionsAndEdges(MatchedLocations& matched, BuildContext& context);
  HRESULT Finish(HRESULT result, bool removeElements);
  IFeatureClass* SystemJunctionClassOrNull() const { return systemJunctionClass_.Get(); }

  IKalvex* owner_;  // not counted
  ComPtr<ILogicalNetwork> network_;
  NetworkWriter writer_;
  std::vector<BuildSource> sources_;
  ComPtr<IFeatureClass> systemJunctionClass_;
  std::unique_ptr<SystemJunctionLoad> systemJunctions_;
  std::unique_ptr<PagedIdArray> junctionIds_;
  bool inElementLoad_ = false;
  BuildLog log_;
  BuildSummary summary_;
};

}  // namespace kalvex::builder
