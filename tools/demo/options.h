// The demo's command line: which classes to build a network from, how they connect and where the
// result goes. Nothing here touches a file; the job checks the paths when it opens them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalvex::demo {

// A class to read: a shapefile ("dir/roads.shp") or a layer of a GeoPackage ("data.gpkg:roads").
struct InputClass {
  std::string text;       // as the user wrote it, for messages
  std::string file;       // the .shp or the .gpkg
  std::string layer;      // the class name: the shapefile's stem or the layer
  bool geoPackage = false;
};

// How much the job prints: counts lines and errors only, the GIS steps (the default), or the
// module's registration and class listing as well.
enum class Verbosity { kQuiet, kNormal, kVerbose };

struct Options {
  std::vector<InputClass> edges;
  std::vector<InputClass> junctions;
  std::optional<InputClass> turns;
  bool anyVertex = false;  // --connectivity any: edges meet at any shared vertex, not only ends
  std::string cost = "[Shape]";
  std::string out;         // empty: a new folder under the current directory
  bool geoPackage = true;  // which output workspaces: both unless --workspace names one
  bool shapefile = true;
  std::string server;      // --workspace postgresql:CONNECTION: only that server database
  std::string shapefileLeftOut;  // why the default run makes no shapefile folder; empty when it makes one
  std::string name = "Transport";  // --name: the feature dataset's and the network's
  bool nameGiven = false;
  double tolerance = 0;            // --tolerance: the XY tolerance in the data's units; 0: the data's own
  bool exportNetwork = false;      // --export-network: junction and edge layers beside the network
  Verbosity verbosity = Verbosity::kNormal;
  bool help = false;
};

// The options, or the problem with them in words.
struct ParsedOptions {
  Options options;
  std::string error;
};

// `builtInEdges` is the edge class used when no --edges is given.
ParsedOptions ParseOptions(int argc, const char* const* argv, const std::string& builtInEdges);
InputClass ParseInput(const std::string& text);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF):
// every path and text reaches the library as UTF-8, so other bytes would name another file.
bool IsValidUtf8(std::string_view text);
// The text with every byte outside printable ASCII written as \xNN, for a message.
std::string EscapeBytes(std::string_view text);

extern const char kUsage[];

// The answers given without running the job, as exit statuses: a problem with the options (1),
// the usage for --help (0).
int ReportOptionError(const std::string& error);
int PrintUsage();

}  // namespace kalvex::demo
