// The main job end to end on an N x N lattice (default 708: 1,001,112 lines, 501,264 junctions)
// in a GeoPackage, a shapefile folder and (with a test server, KX_PG_SOCKET_DIR) a server
// database: each stage's time from the build's own logs beside its floor, and the whole job beside
// the in-memory snap-sort-number. --large builds the 10^7-line lattice with a 512 MB sort budget
// and sets its time and peak memory beside ten times the 10^6 build. Run by hand, never by CTest:
//   main_job_benchmark [--side N] [--workspaces gpkg,shapefile,server] [--scratch DIR] [--large]
// (N also from KX_LATTICE_SIDE).
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "benchmarks/mainjob/floors.h"
#include "benchmarks/mainjob/main_job.h"
#include "benchmarks/mainjob/pg_copy.h"
#include "benchmarks/mainjob/stage_log.h"
#include "builder/build_settings.h"
#include "platform/com/registry.h"

namespace kxbench {
namespace {

// Runs the main job on a generated lattice and prints its stage times beside reference figures.
// Parse turns the environment and arguments into these options, and main then takes one of two
// paths. RunTable runs the job in each chosen workspace and sets it beside its floors, while
// RunLarge compares a large GeoPackage build with ten times a small one. Both go through RunIn,
// which runs the job, reads its logs and throws if the network's counts are not the lattice's, and
// both keep their files under one Scratch folder.
struct Options {
  int side = 708;
  bool geoPackage = true, shapefiles = true, server = true;
  bool large = false;
  std::filesystem::path scratch;
};

Options Parse(int argc, char** argv) {
  Options options;
  // Read before the arguments, so --side overrides the environment. Text that is not a number
  // becomes 0 in atoi and is turned down by the check on the side below.
  if (const char* side = std::getenv("KX_LATTICE_SIDE")) options.side = std::atoi(side);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that needs a value but stands last falls through to the unknown-option error.
    const bool hasValue = i + 1 < argc;
    if (arg == "--side" && hasValue) {
      options.side = std::atoi(argv[++i]);
    } else if (arg == "--workspaces" && hasValue) {
      const std::string list = argv[++i];
      // The list replaces all three defaults: "gpkg" alone turns the shapefile and server runs
      // off.
      options.geoPackage = list.find("gpkg") != std::string::npos;
      options.shapefiles = list.find("shapefile") != std::string::npos;
      options.server = list.find("server") != std::string::npos;
    } else if (arg == "--scratch" && hasValue) {
      options.scratch = argv[++i];
    } else if (arg == "--large") {
      options.large = true;
    } else {
      throw std::runtime_error("unknown option " + arg +
                               "; options: --side N, --workspaces gpkg,shapefile,server, --scratch DIR, --large");
    }
  }
  if (options.side < 2) throw std::runtime_error("the side takes at least 2 junctions");
  return options;
}

// Gives "0.00 0.00 0.00" where /proc/loadavg cannot be opened.
std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double a = 0, b = 0, c = 0;
  in >> a >> b >> c;
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", a, b, c);
  return text;
}

double PeakRssMB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in kilobytes, so 2,097,152 becomes 2048 MB. It is the high-water mark of
  // the whole process and does not fall when memory is freed.
  return static_cast<double>(usage.ru_maxrss) / 1024;
}

// The scratch folder, removed at the end unless it was given.
class Scratch {
 public:
  // Members are initialised in the order they are declared, so owned_ tests path_ after it has
  // taken the argument. Swapping the two declarations would break this.
  explicit Scratch(std::filesystem::path given) : path_(std::move(given)), owned_(path_.empty()) {
    if (owned_) path_ = std::filesystem::temp_directory_path() / ("kx_mainjob_" + std::to_string(getpid()));
    std::filesystem::create_directories(path_);
  }
  ~Scratch() {
    // With an error code, a failed removal is ignored rather than thrown out of the destructor.
    std::error_code ignored;
    if (owned_) std::filesystem::remove_all(path_, ignored);
  }
  // Returns an empty folder, deleting whatever an earlier call left under the same name. Results
  // from a previous run in that folder must have been read by then.
  std::filesystem::path Folder(const std::string& name) const {
    std::filesystem::remove_all(path_ / name);
    std::filesystem::create_directories(path_ / name);
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
  bool owned_;
};

// The side is part of the folder's name, so lattices of different sizes do not erase each other.
std::filesystem::path WriteLattice(const Lattice& lattice, const Scratch& scratch) {
  const std::filesystem::path stem = scratch.Folder("input-" + std::to_string(lattice.side)) / "lattice";
  lattice.WriteShapefile(stem.string());
  return stem.string() + ".shp";
}

// ---------------------------------------------------------------------------------------------
// The table.

// A stage's time beside its floor, with the ratio the work aims at (0: no floor, no aim).
void Row(const char* stage, double seconds, double floor, double aim) {
  // A floor of 0 has no ratio, so dashes are printed and the division below is not reached.
  if (floor <= 0) {
    std::printf("  %-32s %9.2f %9s %9s\n", stage, seconds, "-", "-");
    return;
  }
  std::printf("  %-32s %9.2f %9.2f %8.1fx", stage, seconds, floor, seconds / floor);
  if (aim > 0) std::printf("  (aim %gx)", aim);
  std::printf("\n");
}

void PrintWorkspace(Workspace workspace, const JobResult& job, const StageSeconds& stages, const StageFloors& floors,
                    double inMemory) {
  const std::string name = WorkspaceName(workspace);
  std::printf("\n%-34s main job s   floor s     ratio\n", name.c_str());
  Row("copy", job.copySeconds, floors.copy, 1.5);
  Row("geometry extraction", stages.extraction, floors.extraction, 1.5);
  Row("matching + system junctions", stages.matching, floors.junctions, 1.5);
  Row("element creation", stages.elements, floors.elements, 3);
  Row("network save and turn extraction", stages.turns, 0, 0);
  Row("attribute updater", stages.updater, floors.updater, 1.5);
  // The logged times are rounded, so their sum can exceed the clock's: 10.02 s of build against
  // 10.1 s logged would give -0.08, shown as 0.
  Row("rest of the build (unlogged)", std::max(0.0, job.buildSeconds - stages.logged), 0, 0);
  Row("whole main job (floors summed)", job.wholeSeconds, floors.Sum(), 0);
  // The aim is a ratio to the in-memory figure, and is looser for the server.
  Row("whole main job / in-memory floor", job.wholeSeconds, inMemory, workspace == Workspace::kServer ? 50 : 20);
}

// ---------------------------------------------------------------------------------------------
// The runs.

struct WorkspaceRun {
  JobResult job;
  StageSeconds stages;
};

// The job in one workspace; its network checked against the lattice's counts.
WorkspaceRun RunIn(Workspace workspace, int side, const std::filesystem::path& input, const Scratch& scratch,
                   const std::string& server) {
  const char* folder = workspace == Workspace::kGeoPackage   ? "gpkg"
                       : workspace == Workspace::kShapefiles ? "shp"
                                                             : "pg";
  WorkspaceRun run;
  run.job = RunMainJob({workspace, input, scratch.Folder(folder), server});
  run.stages = ReadStageLogs(run.job.logs);
  const Lattice lattice{side};
  // A network with wrong counts stops the benchmark before its times are printed. For side 708 the
  // job must report 501,264 junctions and 1,001,112 edges.
  if (run.job.junctions != lattice.Junctions() || run.job.edges != lattice.Lines())
    throw std::runtime_error(std::string("the ") + WorkspaceName(workspace) + "'s network has " +
                             std::to_string(run.job.junctions) + " junctions and " + std::to_string(run.job.edges) +
                             " edges, not the lattice's");
  return run;
}

void RunTable(const Options& options, const Scratch& scratch) {
  const Lattice lattice{options.side};
  std::printf("Lattice %d x %d: %lld lines, %lld junctions, UTM zone 33N; load average %s on %ld cores\n",
              lattice.side, lattice.side, static_cast<long long>(lattice.Lines()),
              static_cast<long long>(lattice.Junctions()), LoadAverage().c_str(), sysconf(_SC_NPROCESSORS_ONLN));
  const std::filesystem::path input = WriteLattice(lattice, scratch);
  double inMemory = InMemoryFloor(lattice);
  // Keeps the best of three runs, so a passing load on the machine does not inflate the figure
  // that the whole job is divided by.
  for (int again = 0; again < 2; ++again) inMemory = std::min(inMemory, InMemoryFloor(lattice));
  std::printf("In-memory snap-sort-number: %.3f s\n", inMemory);
  std::printf("Stage times from the build's logs (to 0.1 s); copy and whole job by the clock\n");

  std::vector<ChunkTable> chunks;  // the network as the first file workspace stored it
  // chunks is captured by reference, so each call sees what has been read by then; it must be
  // filled before the floors run. FloorInput also holds references to the lattice, the job and the
  // chunks, so it must not outlive them.
  auto floorInput = [&](const JobResult& job, const std::string& name, const std::string& database) {
    return FloorInput{lattice, input, job, chunks, scratch.Folder(name), database};
  };
  if (options.geoPackage) {
    WorkspaceRun run = RunIn(Workspace::kGeoPackage, lattice.side, input, scratch, "");
    chunks = ReadNetworkChunks(run.job.workspace);
    PrintWorkspace(Workspace::kGeoPackage, run.job, run.stages,
                   GeoPackageFloors(floorInput(run.job, "gpkg-floor", "")), inMemory);
  }
  if (options.shapefiles) {
    WorkspaceRun run = RunIn(Workspace::kShapefiles, lattice.side, input, scratch, "");
    // The tables are read here only when the GeoPackage run was left out; otherwise the ones it
    // stored are used again.
    if (chunks.empty())
      for (const auto& file : std::filesystem::recursive_directory_iterator(run.job.workspace))
        if (file.path().extension() == ".kxn") chunks = ReadNetworkChunks(file.path());
    PrintWorkspace(Workspace::kShapefiles, run.job, run.stages,
                   ShapefileFloors(floorInput(run.job, "shp-floor", "")), inMemory);
  }
  if (options.server) {
    // A missing server is not an error: the run ends normally with the tables already printed.
    if (!HaveServer()) {
      std::printf("\nserver: skipped (KX_PG_SOCKET_DIR is not set: source scripts/pg_server.sh && kx_pg_start)\n");
      return;
    }
    // The floors get a database of their own, apart from the one the job fills and they read back.
    // Both objects must live until the floors have been measured.
    ScratchDatabase job("job"), floor("floor");
    WorkspaceRun run = RunIn(Workspace::kServer, lattice.side, input, scratch, job.Connection());
    if (chunks.empty()) chunks = ReadServerNetworkChunks(job.Name());
    PrintWorkspace(Workspace::kServer, run.job, run.stages, ServerFloors(floorInput(run.job, "pg-floor", floor.Name())),
                   inMemory);
  }
}

// ---------------------------------------------------------------------------------------------
// --large: 10^7 lines with MemSizeToUseInBuilding = 512, then the 10^6 build it is set beside.

void SetSortBudget(const Scratch& scratch, std::optional<int> megabytes) {
  // No value means removing the setting, not writing a default. If the key cannot be opened there
  // is nothing to remove, and the call returns quietly.
  if (!megabytes) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(RegistryRootCurrentUser(), kalvex::builder::kBuildSettingsKey, 0, KEY_ALL_ACCESS, &key) == 0) {
      RegDeleteValueW(key, L"MemSizeToUseInBuilding");
      RegCloseKey(key);
    }
    return;
  }
  const std::filesystem::path file = scratch.Folder("settings") / "settings.reg";
  char value[16];
  // A dword in a .reg file is written in hexadecimal, so 512 becomes 00000200.
  std::snprintf(value, sizeof value, "%08x", *megabytes);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before LoadFile reads it.
  std::ofstream(file) << "[HKCU\\Software\\ULVO\\Vantrel\\Kalvex]\n\"MemSizeToUseInBuilding\"=dword:" << value << "\n";
  if (!registry::LoadFile(file.string())) throw std::runtime_error("the registry did not take " + file.string());
}

void RunLarge(const Scratch& scratch) {
  // A side of N gives 2 x N x (N - 1) lines: 2 x 2237 x 2236 = 10,003,864.
  constexpr int kLargeSide = 2237, kSide = 708;  // 10,003,864 and 1,001,112 lines
  std::printf("Large lattice %d x %d (%lld lines) with MemSizeToUseInBuilding = 512; load average %s\n", kLargeSide,
              kLargeSide, static_cast<long long>(Lattice{kLargeSide}.Lines()), LoadAverage().c_str());
  LoadMainJobModule();
  SetSortBudget(scratch, 512);
  const WorkspaceRun large =
      RunIn(Workspace::kGeoPackage, kLargeSide, WriteLattice(Lattice{kLargeSide}, scratch), scratch, "");
  // Read before the small job starts, so the peak covers only the work up to the end of the large
  // one.
  const double largePeak = PeakRssMB();
  // The setting goes before the small job, which must run without the 512 MB budget. That job then
  // reuses the "gpkg" folder and wipes the large workspace, whose figures are already held in
  // large.
  SetSortBudget(scratch, std::nullopt);
  const WorkspaceRun small = RunIn(Workspace::kGeoPackage, kSide, WriteLattice(Lattice{kSide}, scratch), scratch, "");
  std::printf("  %-32s %9s %9s %9s\n", "", "10^7 s", "10x10^6 s", "ratio");
  // The ratio is taken against ten small runs: 60 s against 5 s gives 60 / 50 = 1.20x. A small
  // stage logged as 0 gets a dash in place of a division by zero.
  auto row = [](const char* stage, double large, double small) {
    if (small > 0) std::printf("  %-32s %9.1f %9.1f %8.2fx\n", stage, large, 10 * small, large / (10 * small));
    else std::printf("  %-32s %9.1f %9.1f %9s\n", stage, large, 10 * small, "-");
  };
  row("copy", large.job.copySeconds, small.job.copySeconds);
  row("geometry extraction", large.stages.extraction, small.stages.extraction);
  row("matching + system junctions", large.stages.matching, small.stages.matching);
  row("element creation", large.stages.elements, small.stages.elements);
  row("network save and turn extraction", large.stages.turns, small.stages.turns);
  row("attribute updater", large.stages.updater, small.stages.updater);
  row("build (aim 1.2x)", large.job.buildSeconds, small.job.buildSeconds);
  row("whole main job", large.job.wholeSeconds, small.job.wholeSeconds);
  std::printf("  peak RSS of the 10^7 job %.0f MB (aim under 2048 MB); load average now %s\n", largePeak,
              LoadAverage().c_str());
}

}  // namespace
}  // namespace kxbench

int main(int argc, char** argv) {
  using namespace kxbench;
  // Line buffering shows each row as it is finished, even when the output goes to a file or a
  // pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  try {
    const Options options = Parse(argc, argv);
    // Made after parsing, so a bad option creates no folder. Standing inside the try block, it is
    // destroyed before the handler runs, so an owned folder is also removed when a run throws.
    Scratch scratch(options.scratch);
    if (options.large) RunLarge(scratch);
    else RunTable(options, scratch);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "main_job_benchmark: %s\n", failure.what());
    return 1;
  }
  return 0;
}
