/*
 * Works out the names a run gives its output and puts them to the naming rules of each chosen
 * workspace, creating factories but no datasets. The network's name comes from KalvexName, and the
 * junction and export names are built on it, so a change there reaches them all. The names are the
 * same for each workspace; what differs is the rules they are held against.
 */
#include "tools/demo/output_names.h"

#include <utility>
#include <vector>

#include "framework/guids.h"
#include "platform/com/bstr.h"
#include "platform/core/text.h"
#include "platform/gis/geodatabase.h"
#include "tools/demo/input_classes.h"
#include "tools/demo/network_readback.h"
#include "tools/demo/steps.h"

namespace kalvex::demo {

// The default in options.name is not used here: without --name the class roads gives
// roads_Network, while --name City gives City_Network whatever the class.
std::wstring KalvexName(const Options& options, const std::wstring& firstEdgeClass) {
  return (options.nameGiven ? Utf8ToWide(options.name) : firstEdgeClass) + L"_Network";
}

void CheckOutputNames(const Options& options) {
  struct Reached {
    CLSID factory;
    const char* label;
  };
  std::vector<Reached> reached;
  if (options.geoPackage) reached.push_back({CLSID_GisGpkgWorkspaceFactory, "the GeoPackage"});
  if (options.shapefile) reached.push_back({CLSID_GisShapefileWorkspaceFactory, "the shapefile folder"});
  if (!options.server.empty()) reached.push_back({CLSID_GisServerWorkspaceFactory, "the server database"});
  // Holds pointers into options, which outlives this call. Edge classes go in first, so front()
  // below is the first edge class whenever ParseOptions has supplied one.
  std::vector<std::pair<const InputClass*, Role>> inputs;
  for (const InputClass& edges : options.edges) inputs.emplace_back(&edges, Role::kEdges);
  for (const InputClass& points : options.junctions) inputs.emplace_back(&points, Role::kJunctions);
  if (options.turns) inputs.emplace_back(&*options.turns, Role::kTurns);
  if (inputs.empty()) return;
  const InputClass& first = *inputs.front().first;
  const std::wstring kalvex = KalvexName(options, Utf8ToWide(CopyName(options, first)));
  const std::wstring junctions = kalvex + L"_Junctions";
  // A name that one workspace accepts may still break the rules of another, so the full set is put
  // to each.
  for (const Reached& workspace : reached) {
    auto factory = Create<IWorkspaceFactory>(workspace.factory, "the factory of " + std::string(workspace.label));
    auto rules = Face<IWorkspaceNameRules>(factory.Get(), "the name rules of " + std::string(workspace.label));
    const std::string into = std::string(" in ") + workspace.label;
    // --name first: the copies' and the network's names are made from it.
    if (options.nameGiven || workspace.factory != CLSID_GisShapefileWorkspaceFactory)
      Check(rules->CheckDatasetName(BString(Utf8ToWide(options.name).c_str())),
            "use --name " + options.name + " for the feature dataset and the network" + into);
    for (const auto& [input, role] : inputs)
      Check(rules->CheckDatasetName(BString(Utf8ToWide(CopyName(options, *input)).c_str())),
            std::string("use the name of the ") + RoleName(role) + " " + input->text + into);
    Check(rules->CheckDatasetName(BString(kalvex.c_str())),
          "name the Kalvex over the edge class " + first.text + into);
    Check(rules->CheckDatasetName(BString(junctions.c_str())),
          "name the junction class of the Kalvex over the edge class " + first.text + into);
    // The suffixes make these names longer than the network's own, so its passing does not settle
    // theirs.
    if (options.exportNetwork)
      for (const std::wstring& exported : {ExportJunctionsName(kalvex), ExportEdgesName(kalvex)})
        Check(rules->CheckDatasetName(BString(exported.c_str())),
              "name the exported class " + WideToUtf8(exported) + into);
  }
}

}  // namespace kalvex::demo
