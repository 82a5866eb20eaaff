// The library's main job: loads the module as a host would, creates every class it serves by class
// identifier and registers it; then copies the edge (and junction and turn) classes named on the
// command line, or the built-in street network, into a new GeoPackage feature dataset and a new
// shapefile folder, creates a Kalvex over each copy through the module's extension there, builds
// its network and queries it, and finds it again by name after reopening the workspace. The input
// is never changed; everything written, logs included, is in the output folder, which stays for the
// user. `kalvex_demo --help` lists the options.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "framework/guids.h"
#include "platform/core/text.h"
#include "platform/gis/geodatabase.h"
#include "tools/demo/build_and_query.h"
#include "tools/demo/definition.h"
#include "tools/demo/feature_copy.h"
#include "tools/demo/input_classes.h"
#include "tools/demo/module_loading.h"
#include "tools/demo/options.h"
#include "tools/demo/output_folder.h"
#include "tools/demo/output_names.h"
#include "tools/demo/output_workspaces.h"
#include "tools/demo/progress.h"
#include "tools/demo/spatial_reference.h"
#include "tools/demo/steps.h"

namespace {

using namespace kalvex;
using namespace kalvex::demo;

struct JobResult {
  std::filesystem::path output;
  std::vector<BuildOutcome> outcomes;
};

// A Kalvex in one output workspace: the copies, the definition, its check and the build.
BuildOutcome MakeNetworkIn(const Options& options, const std::vector<OpenedInput>& inputs, OutputWorkspace& output,
                           const std::filesystem::path& logs, ProgressReporter& progress) {
  for (const OpenedInput& input : inputs) {
    CheckInterrupt();
    CopyClass(input, output);
  }
  const std::wstring kalvexName = KalvexName(options, output.classNames.front());
  // The copy's reference: the workspace may have stored the input's with other precisions.
  ComPtr<ISpatialReference> reference;
  Check(Face<IGeoDataset>(output.copies.front().Get(), "the edges' geodataset face")->get_SpatialReference(&reference),
        "read the spatial reference of the copy of " + inputs.front().input.text);
  if (!output.featureDataset && output.reference) reference = output.reference;
  PrintTolerance(reference.Get(), output.label);
  auto definition = MakeDefinition(options, inputs, output, kalvexName, reference.Get());
  {
    CacheRelease release(output);
    ValidateDefinition(definition.Get(), output, KalvexContainer(output).Get());
  }
  CheckInterrupt();
  const std::filesystem::path logFolder =
      logs / (output.factory == CLSID_GisServerWorkspaceFactory ? "server" : output.featureDataset ? "gpkg" : "shapefiles");
  return BuildAndQuery({output, definition.Get(), logFolder, progress, &InterruptRequested, options.exportNetwork});
}

BuildOutcome MakeNetwork(const Options& options, const std::vector<OpenedInput>& inputs, OutputWorkspace output,
                         const std::filesystem::path& logs, ProgressReporter& progress, ISpatialReference* reference) {
  if (options.tolerance > 0) output.reference = ComPtr<ISpatialReference>(reference);
  try {
    return MakeNetworkIn(options, inputs, output, logs, progress);
  } catch (StepFailure& failure) {
    AbortJobTransaction(output);
    NameTheCost(failure, options.cost);
    throw;
  } catch (...) {
    AbortJobTransaction(output);
    throw;
  }
}

JobResult RunMainJobIn(const Options& options, OutputFolder& output) {
  Say("Output folder: %s\n", output.path().c_str());
  if (!options.shapefileLeftOut.empty()) Say("%s\n", options.shapefileLeftOut.c_str());
  const std::filesystem::path logs = MakeLogFolder(output);
  const std::filesystem::path staging = output.path() / "staging";
  JobResult result{output.path(), {}};
  {
    const std::vector<OpenedInput> inputs = OpenInputs(options, staging);
    ComPtr<ISpatialReference> reference;
    Check(Face<IGeoDataset>(inputs.front().features.Get(), "the edges' geodataset face")
              ->get_SpatialReference(&reference),
          "read the spatial reference of " + inputs.front().input.text);
    Say("Length: %s, in %s\n\n", options.cost.c_str(), LengthUnitText(reference.Get()).c_str());
    if (options.tolerance > 0) reference = WithTolerance(reference.Get(), options.tolerance);
    ProgressReporter progress(stdout);
    const std::wstring datasetName = Utf8ToWide(options.name);
    if (options.geoPackage)
      result.outcomes.push_back(
          MakeNetwork(options, inputs, CreateGeoPackage(output.unfinished(), output.path(), reference.Get(), datasetName),
                      logs, progress, reference.Get()));
    if (options.shapefile)
      result.outcomes.push_back(MakeNetwork(options, inputs, CreateShapefileFolder(output.unfinished(), output.path()),
                                            logs, progress, reference.Get()));
    if (!options.server.empty())
      result.outcomes.push_back(MakeNetwork(options, inputs,
                                            OpenServerDatabase(options.server, reference.Get(), datasetName), logs,
                                            progress, reference.Get()));
  }
  std::error_code ignored;
  std::filesystem::remove_all(staging, ignored);
  output.Keep();
  return result;
}

JobResult RunMainJob(const Options& options) {
  CheckOutputNames(options);
  OutputFolder output(options.out);
  try {
    return RunMainJobIn(options, output);
  } catch (StepFailure& failure) {
    if (const std::string cause = StorageCause(output.path(), failure.code); !cause.empty())
      failure.detail = failure.detail.empty() ? cause : failure.detail + "; " + cause;
    throw;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const ParsedOptions parsed = ParseOptions(argc, argv, std::string(KX_STREETS_DIR) + "/streets.shp");
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "kalvex_demo: %s\nRun kalvex_demo --help for the options.\n", parsed.error.c_str());
    return 1;
  }
  if (parsed.options.help) {
    std::printf("%s", kUsage);
    return 0;
  }
  // Line by line into a pipe or a log too, so that whoever reads it follows the job as it goes.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  SetVerbosity(parsed.options.verbosity);
  CatchInterrupt();
  AddHostErrorTexts();
  Module module;
  bool registered = false;
  int status = 0;
  JobResult result;
  try {
    module = LoadModule(KX_MODULE_PATH);
    RegisterModule(module);
    registered = true;
    CreateEveryClass(module);
    PrintRegistration();
    result = RunMainJob(parsed.options);
  } catch (const StepFailure& failure) {
    PrintFailure(failure);
    status = 1;
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fprintf(stderr, "FAILED: out of memory\n");
    status = 1;
  } catch (const std::exception& failure) {
    std::fflush(stdout);
    std::fprintf(stderr, "FAILED: %s\n", failure.what());
    status = 1;
  }
  if (registered) {
    const HRESULT unregistered = module.unregisterServer();
    Detail("DllUnregisterServer: 0x%08X\n\n", static_cast<unsigned>(unregistered));
    if (FAILED(unregistered)) status = 1;
  }
  if (status != 0) return status;
  Say("The output stays in %s\n", result.output.c_str());
  // One line per workspace built; the last line only when they all agree.
  const BuildOutcome* built = nullptr;
  bool agree = true;
  for (const BuildOutcome& outcome : result.outcomes) {
    if (!outcome.built) continue;
    std::printf("%s: %s\n", outcome.kind.c_str(), CountsLine(outcome.counts).c_str());
    if (built && !(built->counts == outcome.counts)) agree = false;
    if (!built) built = &outcome;
  }
  if (!built) {
    Say("No network was built: the network build is not available\n");
  } else if (!agree) {
    std::fflush(stdout);
    std::fprintf(stderr, "FAILED: the workspaces' networks differ (see the lines above); the output stays in %s "
                         "for a look\n", result.output.c_str());
    return 1;
  } else {
    std::printf("%s\n", CountsLine(built->counts).c_str());
  }
  return status;
}
