// Where the tests find the data kept beside them (tests/data).
#pragma once

#include <filesystem>

namespace kxtest {

// The real street network's shapefile folder (streets.shp, .shx, .dbf, .prj).
inline std::filesystem::path StreetsFolder() { return std::filesystem::path(KX_TEST_DATA_DIR) / "streets"; }

}  // namespace kxtest
