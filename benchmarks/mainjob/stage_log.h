// The build's stages as its own logs time them: the running totals of Build.txt's top-level lines
// ("%.1f seconds (%.1f total)") and of Attributes.txt's last line.
#pragma once

#include <filesystem>

namespace kxbench {

struct StageSeconds {
  double extraction = 0;  // reading the edges and sorting their vertices
  double matching = 0;    // connectivity with the system junction points written
  double elements = 0;    // junction and edge creation
  double turns = 0;       // the network save and turn extraction
  double updater = 0;
  double logged = 0;  // Build.txt's whole run and the updater's
};

// Throws std::runtime_error when a log lacks a line the build always writes.
StageSeconds ReadStageLogs(const std::filesystem::path& folder);

}  // namespace kxbench
