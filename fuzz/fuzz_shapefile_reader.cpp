// Arbitrary bytes as the three files of a shapefile, opened through the shapefile driver and read
// whole: every open, count and read must end in a code or in records, never a crash, a leak, an
// unbounded loop or a line on stderr.
//
// Input: the .shp and the .shx, each as a 4-byte little-endian length and that many bytes, then the
// .dbf as the rest. A file of length 0 is left out of the folder.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>

#include "platform/com/bstr.h"
#include "platform/gis/driver.h"

namespace {

namespace fs = std::filesystem;

const fs::path& Folder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "kx_fuzz_shapefile_XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(Folder(), ec);
    });
    return fs::path(pattern);
  }();
  return folder;
}

// The next part of the input: a length-prefixed one, or the rest.
std::string_view Part(std::string_view* input, bool last) {
  if (last) return std::exchange(*input, {});
  if (input->size() < 4) return std::exchange(*input, {});
  const auto* p = reinterpret_cast<const unsigned char*>(input->data());
  const size_t length = std::min<size_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<size_t>(p[3]) << 24, input->size() - 4);
  const std::string_view part = input->substr(4, length);
  input->remove_prefix(4 + length);
  return part;
}

void Place(const char* extension, std::string_view bytes) {
  const fs::path file = Folder() / (std::string("fuzz") + extension);
  std::error_code ec;
  fs::remove(file, ec);
  if (!bytes.empty()) std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  Place(".shp", Part(&input, false));
  Place(".shx", Part(&input, false));
  Place(".dbf", Part(&input, true));

  std::shared_ptr<kxgis::WorkspaceDriver> driver;
  if (FAILED(kxgis::OpenShapefileDriver(Utf8ToWide(Folder().string()), false, &driver))) std::abort();
  std::shared_ptr<kxgis::TableSource> table;
  if (FAILED(driver->OpenTable(L"fuzz", &table))) return 0;
  int64_t count = 0;
  table->Count(L"", &count);
  for (const wchar_t* where : {L"", L"FID BETWEEN 1 AND 3"}) {
    std::unique_ptr<kxgis::RowReader> rows;
    if (FAILED(table->Search(where, &rows))) continue;
    kxgis::Record record;
    while (rows->Next(&record) == S_OK) {
    }
  }
  return 0;
}
