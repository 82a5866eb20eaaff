// The library's main job: loads the module as a host would, creates every class it serves by class
// identifier and registers it; then copies the edge (and junction and turn) classes named on the
// command line, or the built-in street network, into a new GeoPackage feature dataset and a new
// shapefile folder, creates a Kalvex over each copy through the module's extension there, builds
// its network and queries it, and finds it again by name after reopening the workspace. The input
// is never changed; everything written, logs included, is in the output folder, which stays for the
// user. `kalvex_demo --help` lists the options.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/guids.h"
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
#include "tools/demo/steps.h"

namespace {

using namespace kalvex;
using namespace kalvex::demo;

// A Kalvex in one output workspace: the copies, the definition and its check, the build and the
// queries. A failure takes back what the job wrote into a server database.
BuildOutcome MakeNetwork(const Options& options, const JobInputs& inputs, OutputWorkspace output,
                         const std::filesystem::path& logs, ProgressReporter& progress) {
  if (options.tolerance > 0) output.reference = inputs.reference;
  try {
    for (const OpenedInput& input : inputs.classes) {
      CheckInterrupt();
      CopyClass(input, output);
    }
    const ComPtr<IDEKalvex> definition = DefineOverCopies(options, inputs.classes, output);
    CheckInterrupt();
    const bool server = output.factory == CLSID_GisServerWorkspaceFactory;
    const std::filesystem::path logFolder = logs / (server ? "server" : output.featureDataset ? "gpkg" : "shapefiles");
    return BuildAndQuery({output, definition.Get(), logFolder, progress, &InterruptRequested, options.exportNetwork});
  } catch (StepFailure& failure) {
    AbortJobTransaction(output);
    NameTheCost(failure, options.cost);
    throw;
  } catch (...) {
    AbortJobTransaction(output);
    throw;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const ParsedOptions parsed = ParseOptions(argc, argv, std::string(KX_STREETS_DIR) + "/streets.shp");
  if (!parsed.error.empty()) return ReportOptionError(parsed.error);
  if (parsed.options.help) return PrintUsage();
  const Options& options = parsed.options;
  // Line by line into a pipe or a log too, so that whoever reads it follows the job as it goes.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  SetVerbosity(options.verbosity);
  CatchInterrupt();
  AddHostErrorTexts();

  ModuleSession module;
  std::filesystem::path kept;
  std::vector<BuildOutcome> outcomes;
  int status = ReportFailures([&] {
    module.Load(KX_MODULE_PATH);
    CheckOutputNames(options);
    OutputFolder folder(options.out);
    WithStorageCause(folder, [&] {
      Say("Output folder: %s\n", folder.path().c_str());
      if (!options.shapefileLeftOut.empty()) Say("%s\n", options.shapefileLeftOut.c_str());
      const std::filesystem::path logs = MakeLogFolder(folder);
      {
        const JobInputs inputs = OpenJobInputs(options, folder.staging());
        ProgressReporter progress(stdout);
        for (const WorkspaceMaker& makeWorkspace : OutputWorkspaces(options, folder, inputs.reference.Get()))
          outcomes.push_back(MakeNetwork(options, inputs, makeWorkspace(), logs, progress));
      }
      folder.Keep();
    });
    kept = folder.path();
  });
  if (!module.Unregister()) status = 1;
  return status != 0 ? status : ReportOutcomes(kept, outcomes);
}
