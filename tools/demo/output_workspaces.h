// Where the copies go: a new GeoPackage with a feature dataset, a new shapefile folder, or a feature
// dataset in an existing server database, which the job writes in one transaction. Each is made under
// the output folder's "unfinished/" and moves to its own name once whole.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/gis/geodatabase.h"
#include "platform/gis/workspace_extensions.h"
#include "tools/demo/network_readback.h"
#include "tools/demo/options.h"
#include "tools/demo/output_folder.h"

namespace kalvex::demo {

// What an edge class became in an output workspace: its class id there, and the object id each
// copied feature got. A turn row names its edges by these ids.
struct EdgeCopyIds {
  LONG classId = 0;
  std::vector<std::pair<LONG, LONG>> objectIds;  // (input id, copy id), sorted by the input id
};

// Where a copy goes: the feature dataset of a new GeoPackage, or a new shapefile folder.
struct OutputWorkspace {
  std::string label = {};  // "the GeoPackage", "the shapefile folder"
  std::string kind = {};   // "gpkg", "shapefile", "server": what the counts line is headed with
  std::wstring datasetName = {};  // the feature dataset's (--name); none beside shapefiles
  std::filesystem::path path = {};
  ComPtr<IWorkspace> workspace = {};
  ComPtr<IFeatureDataset> featureDataset = {};  // null beside shapefiles
  std::vector<std::wstring> classNames = {};    // of the copies, in input order
  std::vector<ComPtr<IFeatureClass>> copies = {};
  CLSID factory = CLSID_GisGpkgWorkspaceFactory;  // what opens it again
  std::map<LONG, EdgeCopyIds> edgeIds = {};  // by the input class's id
  InputIds inputIds = {};                    // every copy's features' input ids, by the copy's
  ComPtr<ISpatialReference> reference = {};  // what the copies take (--tolerance's); null: the input's
  // Where the workspace moves once whole (empty: it stays where it is, as a server database does).
  std::filesystem::path finishedFolder = {};
  // The server database's one transaction around the whole job: committed once the network is
  // built, rolled back on every other way out, so a failed job leaves nothing of its own there.
  bool jobTransaction = false;
};

// A create that found the name taken says what is there and how to choose another name.
void CheckNameFree(HRESULT hr, const std::string& step, const std::string& what);

// The GeoPackage, made in `folder` and moved to `finished` once whole.
OutputWorkspace CreateGeoPackage(const std::filesystem::path& folder, const std::filesystem::path& finished,
                                 ISpatialReference* reference, const std::wstring& datasetName);

// The feature dataset in an existing server database, which the job writes into and leaves.
OutputWorkspace OpenServerDatabase(const std::string& connection, ISpatialReference* reference,
                                   const std::wstring& datasetName);

// The shapefile folder, made in `folder` and moved to `finished` once whole.
OutputWorkspace CreateShapefileFolder(const std::filesystem::path& folder, const std::filesystem::path& finished);

// The output workspaces the run reaches, in order (GeoPackage, shapefile folder, server database),
// each made only when it is called, once the one before holds its network.
using WorkspaceMaker = std::function<OutputWorkspace()>;
std::vector<WorkspaceMaker> OutputWorkspaces(const Options& options, const OutputFolder& folder,
                                             ISpatialReference* reference);

// The server database's job transaction: committed once the network is built, rolled back on a failure.
void CommitJobTransaction(OutputWorkspace& output);
void AbortJobTransaction(OutputWorkspace& output) noexcept;

// The module's container for Kalvexes where the copies are: the feature dataset's extension in a
// GeoPackage, the workspace's extension beside shapefiles, each found as the host finds it. The
// definition is validated in it and the Kalvex created through it.
ComPtr<IDatasetContainer> KalvexContainer(const OutputWorkspace& output);

// An open Kalvex holds its classes and each class its workspace, so a workspace whose extension
// still lists an open Kalvex would never go: the lists let go of their Kalvexes before the
// workspace is dropped, on every way out.
class CacheRelease {
 public:
  explicit CacheRelease(const OutputWorkspace& output) : output_(output) {}
  ~CacheRelease();
  CacheRelease(const CacheRelease&) = delete;
  CacheRelease& operator=(const CacheRelease&) = delete;

 private:
  const OutputWorkspace& output_;
};

// A closed workspace that is whole moves from the unfinished folder to its own name in the output
// folder; a rename within one file system, so it is there whole or not at all.
void MoveFinished(OutputWorkspace& output);

// The workspace opened again from its path, and its feature dataset in a GeoPackage.
OutputWorkspace Reopen(const OutputWorkspace& closed, bool geoPackage);

}  // namespace kalvex::demo
