// Each stage's floor: a plain loop doing the stage's I/O with the same libraries the drivers use
// (shapelib, SQLite, libpq, PROJ), over the same rows, into scratch tables of the same layout.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "benchmarks/mainjob/main_job.h"
#include "benchmarks/support/lattice.h"

namespace kxbench {

// One chunk table of the built network, as stored: its rows read back from the GeoPackage.
struct ChunkTable {
  std::string name;
  bool present = false;  // has a "Present" blob beside "Data"
  bool attribute = false;  // written by the attribute updater, not by element creation
  std::vector<int64_t> chunks;
  std::vector<std::vector<uint8_t>> presentBlobs, dataBlobs;
};
std::vector<ChunkTable> ReadNetworkChunks(const std::filesystem::path& geoPackage);
std::vector<ChunkTable> ReadServerNetworkChunks(const std::string& database);

struct FloorInput {
  const Lattice& lattice;
  std::filesystem::path inputShp;   // the lattice as written
  const JobResult& job;             // where the job's copy is, to be read back
  const std::vector<ChunkTable>& chunks;
  std::filesystem::path scratch;    // a new folder for the floors' own files
  std::string serverDatabase;       // for the server: a scratch database of its own
};

struct StageFloors {
  double copy = 0, extraction = 0, junctions = 0, elements = 0, updater = 0;
  double Sum() const { return copy + extraction + junctions + elements + updater; }
};

StageFloors GeoPackageFloors(const FloorInput& in);
StageFloors ShapefileFloors(const FloorInput& in);
StageFloors ServerFloors(const FloorInput& in);

// The whole network in memory: the line ends snapped, sorted and numbered as junctions, and each
// line made an edge between two junction numbers. Seconds.
double InMemoryFloor(const Lattice& lattice);

}  // namespace kxbench
