// The shapefile folder workspace factory, and its side in the driver: a folder opened, or made and
// opened.
#include <filesystem>

#include "platform/com/class_map.h"
#include "platform/core/host_object.h"
#include "platform/gis/shapefile/shapefile_driver.h"
#include "platform/gis/workspace_factory.h"

namespace kxgis {
namespace {

// The error_code overload makes a path that cannot be examined count as no folder, where the other
// overload would throw.
bool IsFolder(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

const FileWorkspaceKind kShapefileFolder{
    {&CLSID_GisShapefileWorkspaceFactory, L"Shapefile", L"Shapefiles", kGisWorkspaceFileSystem,
     NameRules::kShapefileFolder},
    L"", &IsFolder, &OpenShapefileDriver};

class ShapefileWorkspaceFactory final : public FileWorkspaceFactory {
 public:
  ShapefileWorkspaceFactory() : FileWorkspaceFactory(kShapefileFolder) {}
};

// The constant exists for its initializer, which adds the class to the class map while static
// objects are set up, without a call from elsewhere.
const bool registered = [] {
  classmap::AddClass(CLSID_GisShapefileWorkspaceFactory, &kbcore::CreateHostObject<ShapefileWorkspaceFactory>);
  return true;
}();

}  // namespace

HRESULT OpenShapefileDriver(const std::wstring& folder, bool create, std::shared_ptr<WorkspaceDriver>* out) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path path(WideToUtf8(folder));
  if (create) {
    // Tested on its own because create_directory also returns false for a folder that is already
    // there, which would then come out as GIS_E_IO. It makes one level only, so the parent must
    // exist.
    if (fs::exists(path, ec)) return GIS_E_ALREADY_EXISTS;
    if (!fs::create_directory(path, ec)) return GIS_E_IO;
  } else if (!fs::is_directory(path, ec)) {
    return STG_E_FILENOTFOUND;
  }
  *out = std::make_shared<shp::Driver>(folder);
  return S_OK;
}

HRESULT NewShapefileWorkspaceFactory(IWorkspaceFactory** out) {
  return MakeRefCounted<ShapefileWorkspaceFactory>(out);
}

}  // namespace kxgis
