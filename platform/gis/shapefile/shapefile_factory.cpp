// The shapefile workspace factory's side in the driver: a folder opened, or made and opened.
#include <filesystem>

#include "platform/gis/shapefile/shapefile_driver.h"

namespace kxgis {

HRESULT OpenShapefileDriver(const std::wstring& folder, bool create, std::shared_ptr<WorkspaceDriver>* out) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path path(WideToUtf8(folder));
  if (create) {
    if (fs::exists(path, ec)) return GIS_E_ALREADY_EXISTS;
    if (!fs::create_directory(path, ec)) return GIS_E_IO;
  } else if (!fs::is_directory(path, ec)) {
    return STG_E_FILENOTFOUND;
  }
  *out = std::make_shared<shp::Driver>(folder);
  return S_OK;
}

}  // namespace kxgis
