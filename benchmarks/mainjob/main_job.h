// The main job as tools/kalvex_demo does it, in process: the module loaded and registered, the
// input copied feature by feature into a new output workspace, a Kalvex created there through the
// module's extension with a "Length" cost [Shape] (geodesic in metres, the reference being UTM) and
// the script "Heading", and its network built with a progress sink connected.
#pragma once

#include <filesystem>
#include <string>

namespace kxbench {

enum class Workspace { kGeoPackage, kShapefiles, kServer };
const char* WorkspaceName(Workspace workspace);

struct JobRun {
  Workspace workspace = Workspace::kGeoPackage;
  std::filesystem::path input;   // the lattice's .shp
  std::filesystem::path output;  // a new folder for the workspace and its logs
  std::string server;            // the database's connection text, for kServer
};

struct JobResult {
  double copySeconds = 0;
  double buildSeconds = 0;  // BuildNetwork, the updater in it
  double wholeSeconds = 0;  // from the output's creation to the committed network
  std::filesystem::path logs;       // Build.txt and Attributes.txt
  std::filesystem::path workspace;  // the GeoPackage file or the shapefile folder
  std::string edgeClass;  // the copy's name, UTF-8
  long junctions = 0, edges = 0;  // the built network's
};

// Loads and registers the module once per process.
void LoadMainJobModule();
// Throws std::runtime_error naming the failed step and the library's words.
JobResult RunMainJob(const JobRun& run);

}  // namespace kxbench
