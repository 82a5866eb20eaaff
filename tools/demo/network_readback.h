// What the main job reads back from a built network: every element with its source class and
// feature, the features the build rejected, and the plain junction and edge layers it can write.
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "framework/dataset_interfaces.h"
#include "framework/query_interfaces.h"
#include "platform/gis/geodatabase.h"
#include "tools/demo/steps.h"

namespace kalvex::demo {

// For each copied class, by its name in the output workspace: the input's feature id of each
// copied feature, by the copy's. The build names features by the copy's ids, which differ from
// the input's and between workspaces; messages give the input's.
struct CopyIds {
  std::vector<std::pair<LONG, LONG>> pairs;  // (copy's id, input's id), sorted by the copy's id
  // The input's id of a copied feature; its own id where it is not a copy.
  LONG InputId(LONG copyId) const {
    const auto found = std::lower_bound(pairs.begin(), pairs.end(), copyId,
                                        [](const std::pair<LONG, LONG>& id, LONG n) { return id.first < n; });
    return found != pairs.end() && found->first == copyId ? found->second : copyId;
  }
};
using InputIds = std::map<std::wstring, CopyIds>;

// Names a network's elements "edge 4 (streets feature 12)": the source class and the feature id
// of the input, or of the copy where there is no input (the system junctions).
class ElementNames {
 public:
  ElementNames(IUnknown* kalvex, const InputIds& ids);
  std::wstring SourceName(LONG sourceId);
  LONG InputId(const std::wstring& source, LONG oid) const;
  // "streets feature 12"
  std::string Feature(LONG sourceId, LONG oid);

 private:
  ComPtr<IKalvex> kalvex_;
  const InputIds& ids_;
  std::map<LONG, std::wstring> names_;
};

// A new element of the type, asked for I.
template <class I>
ComPtr<I> NewElement(IKalvexQuery* query, LONG type, const std::string& what) {
  ComPtr<INetworkElement> element;
  Check(query->CreateNetworkElement(type, &element), "make " + what);
  return Face<I>(element.Get(), what);
}

// The features each source's build rejected, from BuildErrors.txt: how many, and the first few
// reasons with the input's feature id. Nothing when the build rejected none.
void PrintRejections(const std::filesystem::path& buildErrors, const InputIds& ids);

// The whole network as the library answers it: every junction with its point and every edge with
// its junctions (from each junction's forward star), positions, Length and source feature.
struct JunctionRow {
  LONG eid = 0, sourceId = 0, oid = 0;
  double x = 0, y = 0;
};
struct EdgeRow {
  LONG eid = 0, fromJunction = 0, toJunction = 0, sourceId = 0, oid = 0;
  double fromPosition = 0, toPosition = 0, length = 0;
};
struct NetworkRows {
  std::vector<JunctionRow> junctions;
  std::vector<EdgeRow> edges;
  LONG adjacencies = 0;  // of every forward star
};
NetworkRows QueryNetwork(IUnknown* kalvex, LONG junctionCount, LONG edgeCount);

// The rows as two plain classes, `prefix`_export_junctions and `prefix`_export_edges, in the
// feature dataset (GeoPackage) or the workspace (shapefile folder); each edge's line is its source
// feature's line between the edge's positions.
struct ExportPlace {
  IFeatureDataset* featureDataset = nullptr;  // null: the workspace's own classes
  IWorkspace* workspace = nullptr;
  std::string label;
};
void ExportNetwork(IUnknown* kalvex, const NetworkRows& rows, const ExportPlace& place, const std::wstring& prefix);

// The names the export gives its classes.
std::wstring ExportJunctionsName(const std::wstring& prefix);
std::wstring ExportEdgesName(const std::wstring& prefix);

}  // namespace kalvex::demo
