// The network built and queried in one output workspace: the Kalvex created through the workspace's
// extension, built with progress and cancellation, its counts, logs and a forward star printed, then
// the workspace closed, moved to its finished name, reopened and the Kalvex found by name again.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "framework/kalvex_interfaces.h"
#include "platform/com/types.h"
#include "tools/demo/output_workspaces.h"
#include "tools/demo/progress.h"

namespace kalvex::demo {

struct BuildRequest {
  OutputWorkspace& output;          // closed (every reference dropped) before the reopen
  IDEKalvex* definition;            // validated against the workspace's copies, not yet stored
  std::filesystem::path logFolder;  // where Build.txt, BuildErrors.txt and Attributes.txt go
  ProgressReporter& progress;       // Update(phase, percent) from the build's progress events
  bool (*cancelRequested)();        // true once the job was told to stop; polled by the build's cancel
  bool exportNetwork = false;       // write the junction and edge layers beside the network
};

struct ElementCounts {
  LONG junctions = 0, edges = 0, turns = 0;
  bool operator==(const ElementCounts&) const = default;
};

struct BuildOutcome {
  std::string kind;  // the workspace's kind: gpkg, shapefile or server
  bool built = false;
  std::string note;  // why not, when not built
  ElementCounts counts;
};

// The network's element counts (turns only where it has them), read through its queries.
ElementCounts CountsOf(IUnknown* kalvex, const std::string& where);

// The network built over `area` with the client's sink connected: progress to `progress`, a cancel
// once `cancelRequested` answers true. The build's own code (E_NOTIMPL where the build is not
// available), and its time by the clock.
struct NetworkBuildRun {
  HRESULT code = S_OK;
  double seconds = 0;
};
NetworkBuildRun BuildWithSink(IUnknown* kalvex, IEnvelope* area, ProgressReporter& progress,
                              bool (*cancelRequested)());

// "junctions=N edges=M turns=T", as scripts read it.
std::string CountsLine(const ElementCounts& counts);

// Creates the Kalvex through the workspace's (or feature dataset's) extension from the definition,
// builds it with progress and cancellation, prints the counts, the build time, the log paths and a
// forward star, then closes the workspace, reopens it, finds the Kalvex by name and counts again.
// A failure, a cancel included, throws through Check, and the job then removes its output. A build
// that is not available leaves the Kalvex created, unbuilt, and says so.
BuildOutcome BuildAndQuery(const BuildRequest& request);

// The job's last lines: where the output stays, one counts line per workspace built and the counts
// line of all when they agree. The exit status: 1 when the workspaces' networks differ.
int ReportOutcomes(const std::filesystem::path& output, const std::vector<BuildOutcome>& outcomes);

}  // namespace kalvex::demo
