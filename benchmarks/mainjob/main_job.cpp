// The main job's calls into the library, made by the main job's own sections (tools/demo/) in the
// order tools/kalvex_demo makes them, up to the committed network: the queries, the move and the
// reopen that follow are left out of the figures.
#include "benchmarks/mainjob/main_job.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "benchmarks/mainjob/floor_support.h"
#include "framework/guids.h"
#include "platform/gis/geodatabase.h"
#include "tools/demo/build_and_query.h"
#include "tools/demo/definition.h"
#include "tools/demo/feature_copy.h"
#include "tools/demo/input_classes.h"
#include "tools/demo/module_loading.h"
#include "tools/demo/options.h"
#include "tools/demo/output_workspaces.h"
#include "tools/demo/progress.h"
#include "tools/demo/steps.h"

namespace kxbench {
namespace {

using namespace kalvex;
using namespace kalvex::demo;
// A failed step in the benchmark's words: "cannot <step>: <the place's words> (<code>)".
std::runtime_error Failed(const StepFailure& failure) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(failure.code));
  return std::runtime_error("cannot " + failure.step + (failure.detail.empty() ? "" : ": " + failure.detail) + " (" +
                            code + ")");
}

// The workspace is written where it stays: the benchmark reads its network afterwards.
OutputWorkspace MakeOutput(const JobRun& run, ISpatialReference* reference) {
  const std::wstring datasetName = Utf8ToWide(Options{}.name);
  switch (run.workspace) {
    case Workspace::kGeoPackage: return CreateGeoPackage(run.output, run.output, reference, datasetName);
    case Workspace::kShapefiles: return CreateShapefileFolder(run.output, run.output);
    case Workspace::kServer: return OpenServerDatabase(run.server, reference, datasetName);
  }
  throw std::logic_error("no such workspace");
}

JobResult RunJob(const JobRun& run) {
  Options options;
  options.edges = {ParseInput(run.input.string())};
  JobResult result;
  result.logs = run.output / "logs";
  std::filesystem::create_directories(result.logs);
  const JobInputs inputs = OpenJobInputs(options, run.output / "staging");
  result.edgeClass = inputs.classes.front().copyName;

  const Stopwatch clock;
  OutputWorkspace output = MakeOutput(run, inputs.reference.Get());
  result.workspace = output.path;
  CopyClass(inputs.classes.front(), output);
  result.copySeconds = clock.Seconds();

  const ComPtr<IDEKalvex> definition = DefineOverCopies(options, inputs.classes, output);
  CacheRelease release(output);
  ComPtr<IDataset> dataset;
  Check(KalvexContainer(output)->CreateDataset(definition.Get(), &dataset), "create the Kalvex");
  setenv("TMPDIR", result.logs.c_str(), 1);
  ComPtr<IEnvelope> area;
  Check(Face<IGeoDataset>(dataset.Get(), "the Kalvex's extent")->get_Extent(&area), "read the Kalvex's extent");
  ProgressReporter progress(stdout, false);
  const NetworkBuildRun build = BuildWithSink(dataset.Get(), area.Get(), progress, [] { return false; });
  Check(build.code, "build the network");
  result.buildSeconds = build.seconds;
  const ElementCounts counts = CountsOf(dataset.Get(), output.path.string());
  result.junctions = counts.junctions;
  result.edges = counts.edges;
  CommitJobTransaction(output);
  result.wholeSeconds = clock.Seconds();
  return result;
}

}  // namespace

const char* WorkspaceName(Workspace workspace) {
  switch (workspace) {
    case Workspace::kGeoPackage: return "GeoPackage";
    case Workspace::kShapefiles: return "shapefile folder";
    case Workspace::kServer: return "server";
  }
  return "";
}

void LoadMainJobModule() {
  static const bool loaded = [] {
    // The job's own lines would break up the table.
    SetVerbosity(Verbosity::kQuiet);
    try {
      RegisterModule(LoadModule(KX_MODULE_PATH));
    } catch (const StepFailure& failure) {
      throw Failed(failure);
    }
    return true;
  }();
  (void)loaded;
}

JobResult RunMainJob(const JobRun& run) {
  LoadMainJobModule();
  try {
    return RunJob(run);
  } catch (const StepFailure& failure) {
    throw Failed(failure);
  }
}

}  // namespace kxbench
