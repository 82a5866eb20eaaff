// Damaged copies of the real street network: a record that cannot be read fails the read that
// reaches it, with an error record naming the file and the record, and never reads as an empty
// shape or as null values. The records before it read as they are.
#include <cstring>
#include <fstream>
#include <functional>
#include <random>

#include "platform/com/error_info.h"
#include "tests/platform/gis/gis_fixture.h"
#include "tests/test_data.h"

namespace kxgis::test {
namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& file) { return FileBytes(file.string()); }

void WriteBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

uint32_t BigEndian32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

uint16_t LittleEndian16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// Where record oid of the .shp starts, and where it ends, from the index file.
std::pair<size_t, size_t> ShpRecordBytes(const fs::path& folder, int oid) {
  const std::string shx = ReadBytes(folder / "streets.shx");
  const size_t entry = 100 + 8 * static_cast<size_t>(oid);
  const size_t offset = 2 * static_cast<size_t>(BigEndian32(shx, entry));
  return {offset, offset + 8 + 2 * static_cast<size_t>(BigEndian32(shx, entry + 4))};
}

// The first record of the .dbf that a file of `size` bytes does not hold whole.
int FirstDbfRecordPast(const fs::path& folder, size_t size) {
  const std::string dbf = ReadBytes(folder / "streets.dbf");
  const size_t header = LittleEndian16(dbf, 8), record = LittleEndian16(dbf, 10);
  return static_cast<int>((size - header) / record);
}

std::wstring ErrorRecordText() {
  ComPtr<IErrorInfo> record;
  if (GetErrorInfo(0, &record) != S_OK) return L"<no error record>";
  Text text;
  record->GetDescription(text.Out());
  return text.str();
}

ComPtr<IFeatureClass> OpenStreets(IWorkspace* workspace) {
  ComPtr<IFeatureClass> streets;
  EXPECT_EQ(QueryAs<IFeatureWorkspace>(workspace)->OpenFeatureClass(Text(L"streets"), &streets), S_OK);
  return streets;
}

ComPtr<IWorkspace> OpenShapefiles(const fs::path& folder) {
  ComPtr<IWorkspaceFactory> factory;
  NewShapefileWorkspaceFactory(&factory);
  ComPtr<IWorkspace> workspace;
  EXPECT_EQ(factory->OpenFromFile(Text(Utf8ToWide(folder.string())), &workspace), S_OK);
  return workspace;
}

// The streets copied into a new spatial database; its ids run from 1.
ComPtr<IWorkspace> CopyIntoSpatialDatabase(const fs::path& folder) {
  auto from = OpenStreets(OpenShapefiles(kxtest::StreetsFolder()).Get());
  ComPtr<IWorkspaceFactory> factory;
  NewGpkgWorkspaceFactory(&factory);
  ComPtr<IWorkspace> database;
  EXPECT_EQ(factory->Create(Text(Utf8ToWide(folder.string())), Text(L"streets"), &database), S_OK);
  ComPtr<IFields> fields;
  from->get_Fields(&fields);
  ComPtr<IFeatureClass> to;
  EXPECT_EQ(QueryAs<IFeatureWorkspace>(database.Get())
                ->CreateFeatureClass(Text(L"streets"), fields.Get(), nullptr, nullptr, kGisFeatureTypeSimple,
                                     Text(L"Shape"), Text(L""), &to),
            S_OK);
  ComPtr<IFeatureCursor> reading, inserting;
  from->Search(nullptr, VARIANT_FALSE, &reading);
  to->Insert(VARIANT_TRUE, &inserting);
  ComPtr<IFeature> feature;
  while (reading->NextFeature(&feature) == S_OK) {
    ComPtr<IRowValues> buffer;
    to->CreateFeatureBuffer(&buffer);
    for (LONG field : {2, 3}) {
      VARIANT value;
      feature->get_Value(field, &value);
      buffer->put_Value(field, value);
      VariantClear(&value);
    }
    ComPtr<IGeometry> shape;
    feature->get_Shape(&shape);
    buffer.As<IFeatureShape>()->putref_Shape(shape.Get());
    VARIANT oid;
    inserting->InsertFeature(buffer.Get(), &oid);
  }
  EXPECT_EQ(inserting->Flush(), S_OK);
  return database;
}

struct Damage {
  const char* what;
  // Damages the copy in the folder and opens it; answers the id of the first record that cannot be read.
  std::function<int(const fs::path& folder, ComPtr<IWorkspace>& opened)> apply;
  const char* file;  // the file the error names
};

int CutShortShp(const fs::path& folder, ComPtr<IWorkspace>& opened) {
  const auto [start, end] = ShpRecordBytes(folder, 120);
  fs::resize_file(folder / "streets.shp", start + (end - start) / 2);
  opened = OpenShapefiles(folder);
  return 120;
}

int GarbageShpRecord(const fs::path& folder, ComPtr<IWorkspace>& opened) {
  const auto [start, end] = ShpRecordBytes(folder, 57);
  std::string shp = ReadBytes(folder / "streets.shp");
  std::mt19937 random(57);
  for (size_t at = start + 8; at < end; ++at) shp[at] = static_cast<char>(random());
  WriteBytes(folder / "streets.shp", shp);
  opened = OpenShapefiles(folder);
  return 57;
}

int CutShortDbf(const fs::path& folder, ComPtr<IWorkspace>& opened) {
  const size_t size = fs::file_size(folder / "streets.dbf") / 2;
  fs::resize_file(folder / "streets.dbf", size);
  opened = OpenShapefiles(folder);
  return FirstDbfRecordPast(folder, size);
}

int DamagedGpkgBlob(const fs::path& folder, ComPtr<IWorkspace>& opened) {
  opened = CopyIntoSpatialDatabase(folder);
  // The blob cut after its header and the first bytes of the lines.
  EXPECT_EQ(opened->ExecuteSQL(Text(L"UPDATE streets SET Shape = substr(Shape, 1, 60) WHERE FID = 200")), S_OK);
  return 200;
}

TEST(DamagedStreets, ARecordThatCannotBeReadFailsTheReadAndIsNamed) {
  const Damage cases[] = {
      {"a .shp cut short inside a record", CutShortShp, "streets.shp"},
      {"random bytes in a .shp record", GarbageShpRecord, "streets.shp"},
      {"a .dbf cut short", CutShortDbf, "streets.dbf"},
      {"a damaged geometry blob in a spatial database", DamagedGpkgBlob, "streets.gpkg"},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder scratch;
    const fs::path folder = scratch.path() / "streets";
    fs::copy(kxtest::StreetsFolder(), folder);
    ComPtr<IWorkspace> workspace;
    const int damaged = c.apply(folder, workspace);
    ASSERT_TRUE(workspace);
    auto streets = OpenStreets(workspace.Get());
    ASSERT_TRUE(streets);

    ComPtr<IFeatureCursor> cursor;
    ASSERT_EQ(streets->Search(nullptr, VARIANT_TRUE, &cursor), S_OK);
    ComPtr<IFeature> feature;
    LONG lastRead = -1;
    int withoutShape = 0;
    HRESULT hr;
    while ((hr = cursor->NextFeature(&feature)) == S_OK) {
      feature->get_OID(&lastRead);
      ComPtr<IGeometry> shape;
      feature->get_Shape(&shape);
      withoutShape += !shape;
    }
    EXPECT_EQ(hr, GIS_E_IO);
    EXPECT_EQ(withoutShape, 0);
    EXPECT_EQ(lastRead, damaged - 1);
    const std::wstring text = ErrorRecordText();
    EXPECT_NE(text.find(Utf8ToWide(c.file)), std::wstring::npos) << WideToUtf8(text);
    EXPECT_NE(text.find(L"record " + std::to_wstring(damaged) + L" "), std::wstring::npos) << WideToUtf8(text);

    ComPtr<IFeature> single;
    EXPECT_EQ(streets->GetFeature(damaged, &single), GIS_E_IO);
    EXPECT_FALSE(single);
  }
}

}  // namespace
}  // namespace kxgis::test
