// Reading the stage times out of the build's logs.
#include "benchmarks/mainjob/stage_log.h"

#include <fstream>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>

namespace kxbench {
namespace {

// Each top-level line's running total, the first of each text.
std::map<std::string, double> Totals(const std::filesystem::path& path) {
  // The name must start in the first column, so indented lines don't match. "Saving Network: 1.5
  // seconds (20.3 total)" gives the name "Saving Network" and 20.3.
  static const std::regex line(R"(^(\S[^:]*):\s*\d+\.\d seconds \((\d+\.\d) total\))");
  std::ifstream in(path);
  if (!in) throw std::runtime_error("no log " + path.string());
  std::map<std::string, double> totals;
  for (std::string text; std::getline(in, text);) {
    std::smatch match;
    // try_emplace leaves an existing entry alone, which is what keeps the first total when a text
    // repeats.
    if (std::regex_search(text, match, line)) totals.try_emplace(match[1], std::stod(match[2]));
  }
  return totals;
}

double At(const std::map<std::string, double>& totals, const std::string& name, const std::filesystem::path& path) {
  const auto found = totals.find(name);
  if (found == totals.end()) throw std::runtime_error(path.string() + " has no line \"" + name + ":\"");
  return found->second;
}

}  // namespace

StageSeconds ReadStageLogs(const std::filesystem::path& folder) {
  const auto build = folder / "Build.txt", attributes = folder / "Attributes.txt";
  const auto b = Totals(build), a = Totals(attributes);
  auto at = [&](const char* name) { return At(b, name, build); };
  StageSeconds s;
  // The lines carry running totals, so a stage is the difference of two: totals of 12.0 and then
  // 20.5 make 8.5 seconds. The four differences add up to "Network Built" less "Geometry
  // Extraction".
  s.extraction = at("Removing Network Elements") - at("Geometry Extraction");
  s.matching = at("Creating Junctions") - at("Removing Network Elements");
  s.elements = at("Saving Network") - at("Creating Junctions");
  s.turns = at("Network Built") - at("Saving Network");
  s.updater = At(a, "Done updating network attributes", attributes);
  // This takes the whole running total, so it also holds the time up to "Geometry Extraction",
  // which no stage above counts.
  s.logged = at("Network Built") + s.updater;
  return s;
}

}  // namespace kxbench
