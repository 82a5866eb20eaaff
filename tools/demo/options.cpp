// The demo's command line.
#include "tools/demo/options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string_view>

namespace kalvex::demo {

// The header's extern declaration gives this const array external linkage, so options.h has to
// stay included here. The text repeats defaults and limits that Options and ParseOptions hold in
// code, such as [Shape] for the cost, so a change there needs one here.
const char kUsage[] =
    "Usage: kalvex_demo [options]\n"
    "Copies line (and point) classes into a new workspace, creates a Kalvex over them, builds its network,\n"
    "prints its element counts and finds it again after reopening the workspace. With no options it works on\n"
    "the built-in street network. Each workspace built has a line gpkg: (shapefile:, server:) junctions=N\n"
    "edges=M turns=T; when they agree the last line is junctions=N edges=M turns=T, else the job fails.\n"
    "\n"
    "  --edges PATH            an edge class: a shapefile (roads.shp) or a GeoPackage layer (data.gpkg:roads);\n"
    "                          repeatable\n"
    "  --junctions PATH        a point class of junctions, as --edges; optional, repeatable\n"
    "  --turns PATH            a turn class, as --edges; optional\n"
    "  --connectivity end|any  edges meet at their end vertices (the default) or at any shared vertex\n"
    "  --cost EXPRESSION       the Length cost: a field ([Shape], the default, is the line's length) or a\n"
    "                          VBScript expression over fields ([Shape] / 5280)\n"
    "  --out DIR               the output folder: new, or empty (default: a new kalvex-demo-* folder here)\n"
    "  --workspace gpkg|shapefile|postgresql:CONNECTION\n"
    "                          one output workspace only (default: both a GeoPackage and a shapefile folder;\n"
    "                          a shapefile folder takes one --edges and no --junctions);\n"
    "                          CONNECTION names an existing server database: \"host=... port=... dbname=... user=...\",\n"
    "                          its password read from the standard PostgreSQL password file or environment\n"
    "  --name NAME             the name of the feature dataset (default: Transport) and of the network\n"
    "                          (NAME_Network; default: the first edge class's name and _Network); the copies\n"
    "                          are named NAME_<class>; a second network in one server database needs a name\n"
    "                          of its own\n"
    "  --tolerance VALUE       the snapping tolerance, in the data's units: ends closer than this meet; set as\n"
    "                          the output feature dataset's XY tolerance (default: the data's own)\n"
    "  --export-network        also write the built network as two plain layers, <network>_export_junctions\n"
    "                          and <network>_export_edges, into the GeoPackage (and as shapefiles beside a\n"
    "                          shapefile network): each element with its source class and feature id\n"
    "  --verbose               also print the module's registration and every class it serves\n"
    "  --quiet                 print only the counts lines and errors, for scripts\n"
    "  --help                  this text\n"
    "\n"
    "The input is copied, never changed. Everything the job writes, its logs included, is in the output\n"
    "folder, which stays for you to open. Each workspace is written under unfinished/ there and moves up\n"
    "once whole; a failed or stopped job removes what it made.\n";

namespace {

// A Kalvex kept straight in a shapefile folder takes one edge source and no junction sources.
constexpr char kShapefileRule[] =
    "a Kalvex beside shapefiles takes one edge class and no junction classes (its junctions are made by the build)";

// Lowers the characters of the text alone, so the ending passed in has to be lower case already:
// "DATA.GPKG" matches ".gpkg", but no text would match ".GPKG".
bool EndsWithNoCase(std::string_view text, std::string_view end) {
  if (text.size() < end.size()) return false;
  return std::equal(end.begin(), end.end(), text.end() - end.size(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

}  // namespace

// Reads one code point per pass: the lead byte fixes the length and the top bits, each following
// byte adds six bits, and the finished value is checked for range. For E2 82 AC the value goes
// 0x2, 0x82, 0x20AC and passes. Empty text is valid.
bool IsValidUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
      ++at;
      continue;
    }
    size_t length = 0;
    uint32_t value = 0;
    // C0 and C1 could begin only overlong forms, F5 and up only values past 0x10FFFF, and 80 to BF
    // are continuation bytes, so all of these reach the refusal.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, value = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, value = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, value = lead & 0x07;
    else return false;
    // A sequence cut off by the end of the text is refused before the loop would read past it.
    if (at + length > text.size()) return false;
    for (size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xC0) != 0x80) return false;
      value = (value << 6) | (next & 0x3F);
    }
    // The smallest value that needs each length, indexed by length, which is 2 to 4 here. E0 80 80
    // decodes to 0, below 0x800, and is refused as overlong.
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < least[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    at += length;
  }
  return true;
}

std::string EscapeBytes(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      // Room for the backslash, the x, two digits and the terminating zero. The byte is unsigned,
      // so 0xE9 prints as \xE9 without sign extension.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    }
  }
  return out;
}

// The file starts as the whole text, which already suits a shapefile or a GeoPackage without a
// layer. "data.gpkg:roads" splits into "data.gpkg" and "roads"; "dir/roads.shp" keeps its path and
// gets the layer "roads".
InputClass ParseInput(const std::string& text) {
  InputClass input{text, text, {}, false};
  // The last colon separates a layer just when .gpkg stands before it, so a colon elsewhere in a
  // path stays part of the file name.
  const size_t colon = text.rfind(':');
  if (colon != std::string::npos && EndsWithNoCase(std::string_view(text).substr(0, colon), ".gpkg")) {
    input.file = text.substr(0, colon);
    input.layer = text.substr(colon + 1);
    input.geoPackage = true;
  } else if (EndsWithNoCase(text, ".gpkg")) {
    input.geoPackage = true;  // no layer named: the job says so
  } else {
    input.layer = std::filesystem::path(text).stem().string();
  }
  return input;
}

// Stops at the first problem and returns with error set and the options half filled, so a caller
// has to look at error before using them. Checks that need several options together wait until the
// loop is done, which lets the options come in any order.
ParsedOptions ParseOptions(int argc, const char* const* argv, const std::string& builtInEdges) {
  ParsedOptions parsed;
  Options& options = parsed.options;
  bool connectivitySeen = false, workspaceSeen = false, outSeen = false, costSeen = false, toleranceSeen = false;
  for (int at = 1; at < argc; ++at) {
    const std::string name = argv[at];
    if (name == "--help" || name == "-h") {
      // Parsing goes on, so a bad argument after --help still ends in an error.
      options.help = true;
      continue;
    }
    if (name == "--export-network") {
      options.exportNetwork = true;
      continue;
    }
    if (name == "--verbose" || name == "--quiet") {
      const Verbosity wanted = name == "--verbose" ? Verbosity::kVerbose : Verbosity::kQuiet;
      if (options.verbosity != Verbosity::kNormal && options.verbosity != wanted) {
        parsed.error = "--verbose and --quiet exclude each other";
        return parsed;
      }
      options.verbosity = wanted;
      continue;
    }
    // A new option with a value needs a place in this list as well as a branch below. The form
    // --edges=PATH matches no name here and is reported as unknown.
    const bool takesValue = name == "--edges" || name == "--junctions" || name == "--turns" ||
                            name == "--connectivity" || name == "--cost" || name == "--out" || name == "--workspace" ||
                            name == "--name" || name == "--tolerance";
    if (!takesValue) {
      parsed.error = name.rfind("-", 0) == 0 ? "unknown option " + name : "unexpected argument " + name;
      return parsed;
    }
    if (at + 1 >= argc) {
      parsed.error = name + " needs a value";
      return parsed;
    }
    // Takes the next argument whatever it looks like: in "--tolerance -5" the -5 is refused as a
    // distance, not as an unknown option.
    const std::string value = argv[++at];
    // True on the first use of an option, since error is still empty whenever a pass gets this
    // far; a second use sets the error and leaves the stored value alone.
    auto once = [&](bool& seen) {
      if (seen) parsed.error = name + " is given twice";
      seen = true;
      return parsed.error.empty();
    };
    // These two checks come ahead of the branches, so no branch sees an empty or ill-formed value.
    if (value.empty()) {
      parsed.error = name + " needs a value";
    } else if (!IsValidUtf8(value)) {
      parsed.error = name + " takes UTF-8: " + EscapeBytes(value) + " is not valid UTF-8 (rename the file or folder)";
    } else if (name == "--edges") {
      options.edges.push_back(ParseInput(value));
    } else if (name == "--junctions") {
      options.junctions.push_back(ParseInput(value));
    } else if (name == "--turns") {
      if (options.turns) parsed.error = "--turns is given twice";
      options.turns = ParseInput(value);
    } else if (name == "--connectivity") {
      if (once(connectivitySeen)) {
        if (value != "end" && value != "any") parsed.error = "--connectivity takes end or any, not " + value;
        options.anyVertex = value == "any";
      }
    } else if (name == "--cost") {
      if (once(costSeen)) options.cost = value;
    } else if (name == "--name") {
      // nameGiven doubles as the seen flag and stays in the options, because KalvexName has to
      // tell a given "Transport" from the default one.
      if (once(options.nameGiven)) options.name = value;
    } else if (name == "--tolerance") {
      if (once(toleranceSeen)) {
        char* end = nullptr;
        errno = 0;
        const double tolerance = std::strtod(value.c_str(), &end);
        // The number has to use up the whole value, so "5m" fails; errno catches an overflow such
        // as 1e999, and isfinite the word "inf". Zero is refused because 0 in Options stands for
        // the data's own tolerance.
        if (errno != 0 || end != value.c_str() + value.size() || !std::isfinite(tolerance) || tolerance <= 0)
          parsed.error = "--tolerance takes a distance above 0 in the data's units, not " + value;
        options.tolerance = tolerance;
      }
    } else if (name == "--out") {
      if (once(outSeen)) options.out = value;
    } else if (name == "--workspace") {
      if (once(workspaceSeen)) {
        constexpr std::string_view kServer = "postgresql:";
        const bool server = value.rfind(kServer, 0) == 0;
        // The lowered copy serves the search alone, so that PASSWORD= is found too; the connection
        // is stored as typed.
        std::string lowered = value;
        for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (server && value.size() == kServer.size())
          parsed.error = "--workspace postgresql: needs a connection (host=... dbname=... user=...)";
        // Refused without being echoed, so the password shows nowhere.
        else if (server && lowered.find("password") != std::string::npos)
          parsed.error = "--workspace postgresql: takes no password: put it in the PostgreSQL password file "
                         "(~/.pgpass or PGPASSFILE) or PGPASSWORD";
        else if (!server && value != "gpkg" && value != "shapefile")
          parsed.error = "--workspace takes gpkg, shapefile or postgresql:CONNECTION, not " + value;
        // A server value turns both flags off, leaving the server as the one output.
        // "postgresql:host=a" is stored as "host=a".
        options.geoPackage = value == "gpkg";
        options.shapefile = value == "shapefile";
        if (server) options.server = value.substr(kServer.size());
      }
    }
    // The shared exit for errors set in the branches above.
    if (!parsed.error.empty()) return parsed;
  }
  // From here on edges holds at least one class, unless --help was given.
  if (options.edges.empty() && !options.help) {
    if (!options.junctions.empty() || options.turns) {
      parsed.error = "--junctions and --turns need --edges";
      return parsed;
    }
    options.edges.push_back(ParseInput(builtInEdges));
  }
  // Has to follow the filling in of the built-in class. Two --edges without --workspace arrive
  // with both flags on, so the shapefile folder is dropped and the reason kept for the job. With
  // --workspace shapefile no other output would remain, so it is an error.
  if (options.shapefile && (options.edges.size() > 1 || !options.junctions.empty())) {
    if (!options.geoPackage) {
      parsed.error = std::string("--workspace shapefile takes one --edges and no --junctions: ") + kShapefileRule;
      return parsed;
    }
    options.shapefile = false;
    options.shapefileLeftOut = std::string("No shapefile folder is made: ") + kShapefileRule;
  }
  return parsed;
}

int ReportOptionError(const std::string& error) {
  // The message may hold text the user typed, so it is passed as an argument and a percent sign in
  // it is printed as it stands.
  std::fprintf(stderr, "kalvex_demo: %s\nRun kalvex_demo --help for the options.\n", error.c_str());
  return 1;
}

int PrintUsage() {
  std::printf("%s", kUsage);
  return 0;
}

}  // namespace kalvex::demo
