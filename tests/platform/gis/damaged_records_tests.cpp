// Damaged copies of the real street network: a record that cannot be read fails the read that
// reaches it, with an error record naming the file and the record, and never reads as an empty
// shape or as null values. The records before it read as they are. Files of a shapefile that
// disagree with each other are refused, never read as fewer or other records.
#include <shapefil.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <random>

#include "platform/com/error_info.h"
#include "tests/platform/gis/gis_fixture.h"
#include "tests/test_data.h"
#include "tests/support/error_record_text.h"

namespace kxgis::test {
namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& file) { return FileBytes(file.string()); }

// Truncation makes the file exactly as long as the string, and binary mode keeps line-end bytes
// from being translated. The temporary stream closes at the end of the statement, so the next
// reader finds the bytes on disk.
void WriteBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Each byte goes through unsigned char because a signed 0x80 would widen to 0xFFFFFF80 and spoil
// the higher bytes. The bytes 00 00 00 2C give 44.
uint32_t BigEndian32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// Low byte first: 27 00 gives 39. The shift binds tighter than the bar, so only the second byte is
// moved up.
uint16_t LittleEndian16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// Where record oid of the .shp starts, and where it ends, from the index file.
std::pair<size_t, size_t> ShpRecordBytes(const fs::path& folder, int oid) {
  const std::string shx = ReadBytes(folder / "streets.shx");
  // The index has a header of 100 bytes and then 8 bytes for each record, so the entry of record 5
  // is at byte 140.
  const size_t entry = 100 + 8 * static_cast<size_t>(oid);
  // Shapefile offsets and lengths count 16-bit words, hence the doubling.
  const size_t offset = 2 * static_cast<size_t>(BigEndian32(shx, entry));
  // The stored length leaves out the record's own header of 8 bytes. A stored 40 means 80 bytes of
  // content, and the record ends 88 bytes after its start.
  return {offset, offset + 8 + 2 * static_cast<size_t>(BigEndian32(shx, entry + 4))};
}

// The first record of the .dbf that a file of `size` bytes does not hold whole.
int FirstDbfRecordPast(const fs::path& folder, size_t size) {
  // Works on a file that is already cut, as long as its header is whole, because both lengths are
  // read from the header.
  const std::string dbf = ReadBytes(folder / "streets.dbf");
  const size_t header = LittleEndian16(dbf, 8), record = LittleEndian16(dbf, 10);
  // The division drops the part of a record at the end. Ids run from 0, so the number of whole
  // records is also the id of the first broken one.
  return static_cast<int>((size - header) / record);
}

// The fallback text makes a missing error record fail the later searches with a message that says
// so.
std::wstring ErrorRecordText() { return kxtest::TakeErrorText(L"<no error record>"); }

// A failed open is reported here and gives a null pointer, which the tests assert on before they
// read.
ComPtr<IFeatureClass> OpenStreets(IWorkspace* workspace) {
  ComPtr<IFeatureClass> streets;
  EXPECT_EQ(QueryAs<IFeatureWorkspace>(workspace)->OpenFeatureClass(Text(L"streets"), &streets), S_OK);
  return streets;
}

// Expected to succeed on damaged files too. The damage has to show when a class is opened, counted
// or read, not when the folder is.
ComPtr<IWorkspace> OpenShapefiles(const fs::path& folder) {
  ComPtr<IWorkspaceFactory> factory;
  NewShapefileWorkspaceFactory(&factory);
  ComPtr<IWorkspace> workspace;
  EXPECT_EQ(factory->OpenFromFile(Text(Utf8ToWide(folder.string())), &workspace), S_OK);
  return workspace;
}

// The streets copied into a new spatial database; its ids run from 1.
ComPtr<IWorkspace> CopyIntoSpatialDatabase(const fs::path& folder) {
  // Reads the undamaged originals, not the copy in `folder`, which only receives the new database.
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
    // The attributes start at index 2, as the KX_ROW test also shows for the first field of the
    // .dbf. The new class is made from the same fields, so one index serves both sides. The shape
    // is handed over separately below.
    for (LONG field : {2, 3}) {
      VARIANT value;
      feature->get_Value(field, &value);
      buffer->put_Value(field, value);
      // get_Value gives the caller a value to free, and a string would leak on each row without
      // this.
      VariantClear(&value);
    }
    ComPtr<IGeometry> shape;
    feature->get_Shape(&shape);
    buffer.As<IFeatureShape>()->putref_Shape(shape.Get());
    VARIANT oid;
    inserting->InsertFeature(buffer.Get(), &oid);
  }
  // Rows the cursor still holds have to reach the database before it is handed back, since the
  // damage is then done by SQL on the stored rows.
  EXPECT_EQ(inserting->Flush(), S_OK);
  return database;
}

// One function both damages and opens because the order differs. The shapefile cases damage the
// files and then open them, while the database has to be made and opened before its blob can be
// cut.
struct Damage {
  const char* what;
  // Damages the copy in the folder and opens it; answers the id of the first record that cannot be read.
  std::function<int(const fs::path& folder, ComPtr<IWorkspace>& opened)> apply;
  const char* file;  // the file the error names
};

int CutShortShp(const fs::path& folder, ComPtr<IWorkspace>& opened) {
  const auto [start, end] = ShpRecordBytes(folder, 120);
  // Keeps the first half of record 120. The index still gives its full length, and records 0 to
  // 119 are whole, so the read must get as far as 119.
  fs::resize_file(folder / "streets.shp", start + (end - start) / 2);
  opened = OpenShapefiles(folder);
  return 120;
}

int GarbageShpRecord(const fs::path& folder, ComPtr<IWorkspace>& opened) {
  const auto [start, end] = ShpRecordBytes(folder, 57);
  std::string shp = ReadBytes(folder / "streets.shp");
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(57);
  // Starts after the record header of 8 bytes and keeps the file's length, so only the content of
  // this one record is spoiled.
  for (size_t at = start + 8; at < end; ++at) shp[at] = static_cast<char>(random());
  WriteBytes(folder / "streets.shp", shp);
  opened = OpenShapefiles(folder);
  return 57;
}

int CutShortDbf(const fs::path& folder, ComPtr<IWorkspace>& opened) {
  // Half the file keeps the header, which still counts all the records. With 11525 bytes, a header
  // of 97 and records of 39, the cut leaves 5762 bytes, and 5665 / 39 gives 145 as the first
  // record not held whole.
  const size_t size = fs::file_size(folder / "streets.dbf") / 2;
  fs::resize_file(folder / "streets.dbf", size);
  opened = OpenShapefiles(folder);
  return FirstDbfRecordPast(folder, size);
}

int DamagedGpkgBlob(const fs::path& folder, ComPtr<IWorkspace>& opened) {
  opened = CopyIntoSpatialDatabase(folder);
  // The blob cut after its header and the first bytes of the lines.
  EXPECT_EQ(opened->ExecuteSQL(Text(L"UPDATE streets SET Shape = substr(Shape, 1, 60) WHERE FID = 200")), S_OK);
  // Ids in the database run from 1, so 199 rows come before this one.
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
    // Without options, fs::copy makes the folder and copies the files directly in it. Each case
    // gets its own copy, so no damage carries over to the next.
    fs::copy(kxtest::StreetsFolder(), folder);
    ComPtr<IWorkspace> workspace;
    const int damaged = c.apply(folder, workspace);
    ASSERT_TRUE(workspace);
    auto streets = OpenStreets(workspace.Get());
    ASSERT_TRUE(streets);

    ComPtr<IFeatureCursor> cursor;
    ASSERT_EQ(streets->Search(nullptr, VARIANT_TRUE, &cursor), S_OK);
    ComPtr<IFeature> feature;
    // Starts at -1 so that `damaged - 1` would also fit a damaged record 0, where no row is read
    // at all.
    LONG lastRead = -1;
    int withoutShape = 0;
    HRESULT hr;
    while ((hr = cursor->NextFeature(&feature)) == S_OK) {
      feature->get_OID(&lastRead);
      ComPtr<IGeometry> shape;
      feature->get_Shape(&shape);
      withoutShape += !shape;
    }
    // The loop stops at any code but S_OK. An S_FALSE here would mean that the damaged record
    // passed for the end of the data.
    EXPECT_EQ(hr, GIS_E_IO);
    EXPECT_EQ(withoutShape, 0);
    // Holds for both ways of counting: 119 before 120 in a shapefile, 199 before 200 in the
    // database.
    EXPECT_EQ(lastRead, damaged - 1);
    // Taken before GetFeature below, which fails as well and would leave an error record of its
    // own.
    const std::wstring text = ErrorRecordText();
    EXPECT_NE(text.find(Utf8ToWide(c.file)), std::wstring::npos) << WideToUtf8(text);
    // The space after the number keeps "record 12 " from matching a message about record 120.
    EXPECT_NE(text.find(L"record " + std::to_wstring(damaged) + L" "), std::wstring::npos) << WideToUtf8(text);

    ComPtr<IFeature> single;
    // Reading the record by its id must fail like the cursor does, and leave no half-read feature
    // behind.
    EXPECT_EQ(streets->GetFeature(damaged, &single), GIS_E_IO);
    EXPECT_FALSE(single);
  }
}

// Writes over bytes in place, so the file's length stays the same. The assertion matters because
// replace would lengthen the string if the patch ran past its end, and the case would then test a
// different damage.
void Patch(const fs::path& file, size_t at, const std::string& bytes) {
  std::string all = ReadBytes(file);
  ASSERT_LE(at + bytes.size(), all.size()) << file;
  all.replace(at, bytes.size(), bytes);
  WriteBytes(file, all);
}

// Each cast keeps the lowest 8 bits, so 200 gives C8 00 00 00. The braces build the string from
// four characters, and zero bytes stay in it.
std::string Little32(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
// The low half comes first in this order, so the first two bytes are the 16-bit form: 40 gives 28
// 00.
std::string Little16(uint16_t v) { return Little32(v).substr(0, 2); }
// The .shx entries and the file lengths at byte 24 of both headers use this order, while the shape
// types and the counts inside records use Little32.
std::string Big32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

struct Disagreement {
  const char* what;
  std::function<void(const fs::path& folder)> damage;
  const char* file;          // the file the error names
  const wchar_t* problem;    // what it says disagrees
  HRESULT code = GIS_E_IO;
  bool attributesOnly = false;  // the class is its .dbf alone, opened as a table
};

// The first failure of a whole read: the open, the count, or a row of the search. A class that
// opens is searched even when its count fails, and that search must fail too, and end.
HRESULT FirstFailure(IWorkspace* workspace, bool attributesOnly, std::wstring* text) {
  auto features = QueryAs<IFeatureWorkspace>(workspace);
  ComPtr<ITable> table;
  HRESULT hr;
  if (attributesOnly) {
    hr = features->OpenTable(Text(L"streets"), &table);
  } else {
    ComPtr<IFeatureClass> fc;
    hr = features->OpenFeatureClass(Text(L"streets"), &fc);
    table = fc.As<ITable>();
  }
  // The comma stores the error text before the return value is taken. Nothing can be counted or
  // searched without a class.
  if (FAILED(hr)) return *text = ErrorRecordText(), hr;
  LONG count = 0;
  // The text is taken at once, before the search below leaves an error record of its own. The
  // assignment also keeps the count's result for the choice at the end.
  if (FAILED(hr = table->RowCount(nullptr, &count))) *text = ErrorRecordText();
  ComPtr<ICursor> cursor;
  HRESULT searched = table->Search(nullptr, VARIANT_TRUE, &cursor);
  ComPtr<IRow> row;
  // Ends on S_FALSE as well as on a failure. S_FALSE means that every row was read, which the
  // expectation after the loop reports.
  while (SUCCEEDED(searched) && (searched = cursor->NextRow(&row)) == S_OK) {
  }
  EXPECT_TRUE(FAILED(searched)) << "the search read every row";
  // A failed count keeps its own code and text. The search supplies them only when the count
  // succeeded.
  if (SUCCEEDED(hr)) hr = searched, *text = FAILED(hr) ? ErrorRecordText() : L"";
  return hr;
}

TEST(DamagedStreets, FilesThatDisagreeAreRefusedNamingTheFileAndWhatDisagrees) {
  const auto shp = [](const fs::path& f) { return f / "streets.shp"; };
  const auto shx = [](const fs::path& f) { return f / "streets.shx"; };
  const auto dbf = [](const fs::path& f) { return f / "streets.dbf"; };
  // With both shape files gone, the .dbf has no other file to disagree with, so its header can be
  // checked only against its own size.
  const auto attributesAlone = [](const fs::path& f) {
    fs::remove(f / "streets.shp");
    fs::remove(f / "streets.shx");
  };
  // Bytes 36 on of a line record's content are its part count, point count and part starts.
  const auto partCount = [](const fs::path& f, int oid, uint32_t parts) {
    // The 8 skips the record header. The 36 bytes after it are the shape type, 4 bytes, and the
    // box of four doubles, 32 bytes.
    Patch(f / "streets.shp", ShpRecordBytes(f, oid).first + 8 + 36, Little32(parts));
  };
  // Record 5 is a line of one part and two points: 36 bytes of type and box, 8 of counts, 4 for
  // the part start and 32 for the points make 80. An index entry that says 88 is therefore
  // refused. The offset 13000 counts words: 26000 + 8 + 80 = 26088, past the 26044 bytes of the
  // .shp.
  const Disagreement cases[] = {
      {"a .dbf that counts fewer records than the .shx", [&](auto f) { Patch(dbf(f), 4, Little32(200)); }, "streets.dbf",
       L"its header counts 200 records, and the .shx 293"},
      {"a .dbf that counts 2^31 - 1 records", [&](auto f) { Patch(dbf(f), 4, Little32(0x7fffffff)); }, "streets.dbf",
       L"its header counts 2147483647 records, and the .shx 293"},
      {"a .dbf alone that counts 2^31 - 1 records",
       [&](auto f) { attributesAlone(f), Patch(dbf(f), 4, Little32(0x7fffffff)); }, "streets.dbf",
       L"record 293 cannot be read: the file is cut short before it: its header counts 2147483647 records, and it holds 293",
       GIS_E_IO, true},
      {"a .dbf alone that counts fewer records than it holds",
       [&](auto f) { attributesAlone(f), Patch(dbf(f), 4, Little32(200)); }, "streets.dbf",
       L"its header counts 200 records of 39 bytes, and the file holds more", GIS_E_IO, true},
      {"a .dbf alone of no fields that counts more records than it holds",
       [&](auto f) {
         attributesAlone(f);
         // Overwrites eight bytes in a row: the record count at 4, the header length at 8 and the
         // record length at 10. A header of 33 bytes has no room for a field, and each record is
         // its one flag byte. The file's 11525 bytes less 33 leave 11492 such records, so 11492 is
         // the first missing id.
         Patch(dbf(f), 4, Little32(0x10000000) + Little16(33) + Little16(1));
       },
       "streets.dbf", L"record 11492 cannot be read: the file is cut short before it: its header counts 268435456 records",
       GIS_E_IO, true},
      {"a .dbf header length that leaves the fields out", [&](auto f) { Patch(dbf(f), 8, Little16(33)); }, "streets.dbf",
       L"its header gives records of 39 bytes, and the 0 fields it describes in a header of 33 bytes take 1"},
      {"a .dbf record length that is not its fields'", [&](auto f) { Patch(dbf(f), 10, Little16(40)); }, "streets.dbf",
       L"records of 40 bytes"},
      {"a line record of no parts", [&](auto f) { partCount(f, 5, 0); }, "streets.shp",
       L"record 5 cannot be read: its line of 2 points has 0 parts, and a line has at least 1"},
      {"a line record that counts a part more than it holds", [&](auto f) { partCount(f, 5, 2); }, "streets.shp",
       L"record 5 cannot be read: its shape is cut short or damaged (shapelib: Corrupted .shp file : shape 5, nPoints=2, nParts=2"},
      {"an index entry that gives a record more bytes than its shape takes",
       [&](auto f) { Patch(shx(f), 100 + 8 * 5 + 4, Big32((80 + 8) / 2)); }, "streets.shp",
       L"record 5 cannot be read: its record holds 88 bytes, which is not what a shape of its type with 1 parts and 2 points takes"},
      {"a line record that counts more points than it holds",
       [&](auto f) { Patch(shp(f), ShpRecordBytes(f, 5).first + 8 + 40, Little32(1000)); }, "streets.shp",
       L"record 5 cannot be read: its shape is cut short or damaged (shapelib: "},
      {"every shape's type made null in its record",
       [&](auto f) {
         std::string bytes = ReadBytes(shp(f));
         // Changes only the type and leaves each record its length. That length gives the damage
         // away, because a true null shape takes 4 bytes.
         for (int oid = 0; oid < 293; ++oid) bytes.replace(ShpRecordBytes(f, oid).first + 8, 4, Little32(SHPT_NULL));
         WriteBytes(shp(f), bytes);
       },
       "streets.shp", L"record 0 cannot be read: its shape type is null, and its record holds 80 bytes where a null shape takes 4"},
      {"an index entry at offset 0", [&](auto f) { Patch(shx(f), 100 + 8 * 7, Big32(0)); }, "streets.shx",
       L"its record 7 starts at byte 0 of the .shp, inside its header of 100 bytes"},
      {"an index entry past the end of the .shp", [&](auto f) { Patch(shx(f), 100 + 8 * 7, Big32(13000)); }, "streets.shx",
       L"its record 7 ends at byte 26088, past the length of the .shp in its header, 26044 bytes"},
      {"an index cut to fewer records",
       [&](auto f) {
         fs::resize_file(shx(f), 100 + 8 * 290);
         // The header's length, in words, has to follow the cut: (100 + 2320) / 2 = 1210.
         // Otherwise the index would be refused for its own length, as in the next case, and the
         // count of records would never be compared.
         Patch(shx(f), 24, Big32((100 + 8 * 290) / 2));
       },
       "streets.shx", L"it counts 290 records, and the .shp holds more: record 290 starts at byte"},
      {"an index longer than its header says",
       [&](auto f) { WriteBytes(shx(f), ReadBytes(shx(f)) + std::string(8, '\0')); }, "streets.shx",
       L"its header counts 293 records, which take 2444 bytes, and the file holds 2452"},
      {"a .shp longer than its header says", [&](auto f) { Patch(shp(f), 24, Big32(26000 / 2)); }, "streets.shp",
       L"its header gives a length of 26000 bytes, and the file holds 26044"},
      {"a missing .shx", [&](auto f) { fs::remove(shx(f)); }, "streets.shx", L"the file is missing"},
      {"a damaged .shx", [&](auto f) { Patch(shx(f), 0, "XXXX"); }, "streets.shp",
       L"its .shp or .shx file is damaged (shapelib: .shx file is unreadable, or corrupt)"},
      {"a polygon type in the .shx header", [&](auto f) { Patch(shx(f), 32, Little32(SHPT_POLYGON)); }, "streets.shx",
       L"its header gives shape type 5 (Polygon), and the .shp's 3 (Arc)"},
      {"an unknown type in the .shx header", [&](auto f) { Patch(shx(f), 32, Little32(77)); }, "streets.shx",
       L"its header gives shape type 77 (no shape type), and the .shp's 3 (Arc)"},
      {"polygons in both headers",
       [&](auto f) { Patch(shx(f), 32, Little32(SHPT_POLYGON)), Patch(shp(f), 32, Little32(SHPT_POLYGON)); }, "streets.shp",
       L"it holds shapes of type 5 (Polygon), and only points and lines are read", E_NOTIMPL},
  };
  for (const Disagreement& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder scratch;
    const fs::path folder = scratch.path() / "streets";
    fs::copy(kxtest::StreetsFolder(), folder);
    c.damage(folder);
    std::wstring text;
    EXPECT_EQ(FirstFailure(OpenShapefiles(folder).Get(), c.attributesOnly, &text), c.code) << WideToUtf8(text);
    // Looks for the whole path of the damaged file, so a message that names another file of the
    // set does not pass.
    EXPECT_NE(text.find(Utf8ToWide((folder / c.file).string())), std::wstring::npos) << WideToUtf8(text);
    EXPECT_NE(text.find(c.problem), std::wstring::npos) << WideToUtf8(text);
  }
}

// A user's field that has the name of the driver's own record keeper is kept as any other field.
TEST(DamagedStreets, AUserFieldNamedAsTheRecordKeeperIsKept) {
  ScratchFolder scratch;
  const fs::path folder = scratch.path() / "streets";
  fs::copy(kxtest::StreetsFolder(), folder);
  // The first field's description starts at byte 32 with a name of 11 bytes, padded with zeros.
  // The explicit 11 is needed because a string made from the literal alone would stop at the first
  // zero. The type and length after the name stay as they were, so the values still read.
  Patch(folder / "streets.dbf", 32, std::string("KX_ROW\0\0\0\0\0", 11));
  auto streets = OpenStreets(OpenShapefiles(folder).Get());
  ASSERT_TRUE(streets);
  LONG index = -1;
  ASSERT_EQ(streets->FindField(Text(L"KX_ROW"), &index), S_OK);
  EXPECT_EQ(index, 2);
  ComPtr<IFeature> first;
  ASSERT_EQ(streets->GetFeature(0, &first), S_OK);
  VARIANT value;
  ASSERT_EQ(first->get_Value(index, &value), S_OK);
  EXPECT_NE(value.vt, VT_NULL);
  VariantClear(&value);

  // A class written here cannot take such a field: it would read back as the keeper.
  ScratchFolder other;
  ComPtr<IWorkspaceFactory> factory;
  NewShapefileWorkspaceFactory(&factory);
  ComPtr<IWorkspace> workspace;
  ASSERT_EQ(factory->Create(Text(other.wpath()), Text(L"shapes"), &workspace), S_OK);
  auto fields = MakeFields(kGisGeometryPolyline, nullptr, {{L"KX_ROW", kGisFieldInteger}, {L"NAME", kGisFieldString, 20}});
  ComPtr<IFeatureClass> made;
  EXPECT_EQ(QueryAs<IFeatureWorkspace>(workspace.Get())
                ->CreateFeatureClass(Text(L"roads"), fields.Get(), nullptr, nullptr, kGisFeatureTypeSimple, Text(L"SHAPE"),
                                     Text(L""), &made),
            GIS_E_BAD_NAME);
  EXPECT_NE(ErrorRecordText().find(L"KX_ROW is kept for the shapefile driver's own use"), std::wstring::npos);
}

// A null shape, as other software writes it, reads as no geometry, never as an empty line.
TEST(DamagedStreets, ANullShapeReadsAsNoGeometry) {
  ScratchFolder scratch;
  const std::string base = (scratch.path() / "lines").string();
  SHPHandle shp = SHPCreate(base.c_str(), SHPT_ARC);
  DBFHandle dbf = DBFCreate(base.c_str());
  ASSERT_TRUE(shp && dbf);
  DBFAddField(dbf, "id", FTInteger, 5, 0);
  const double xs[] = {0, 10}, ys[] = {0, 5};
  // Three records are written, null, line, null, so a null shape is seen both first and last, and
  // next to a real line. These are true null records, unlike the ones made in the case table
  // above, which keep their 80 bytes.
  SHPObject* null = SHPCreateSimpleObject(SHPT_NULL, 0, nullptr, nullptr, nullptr);
  SHPObject* line = SHPCreateSimpleObject(SHPT_ARC, 2, xs, ys, nullptr);
  for (SHPObject* o : {null, line, null}) {
    // Shapelib appends when given -1 and answers the new record's index. Writing the attribute row
    // at that index keeps both files at three records, as differing counts would be refused.
    const int at = SHPWriteObject(shp, -1, o);
    DBFWriteIntegerAttribute(dbf, at, 0, at);
  }
  SHPDestroyObject(null);
  SHPDestroyObject(line);
  // Closing completes the headers on disk, so both files must be closed before the workspace opens
  // them.
  SHPClose(shp);
  DBFClose(dbf);

  ComPtr<IFeatureClass> lines;
  ASSERT_EQ(QueryAs<IFeatureWorkspace>(OpenShapefiles(scratch.path()).Get())->OpenFeatureClass(Text(L"lines"), &lines), S_OK);
  std::vector<bool> withShape;
  ComPtr<IFeatureCursor> cursor;
  ASSERT_EQ(lines->Search(nullptr, VARIANT_FALSE, &cursor), S_OK);
  ComPtr<IFeature> feature;
  HRESULT hr;
  while ((hr = cursor->NextFeature(&feature)) == S_OK) {
    ComPtr<IGeometry> shape;
    // Reading a null shape succeeds and gives a null pointer. That is how it differs from a
    // damaged record, where the read itself fails.
    ASSERT_EQ(feature->get_Shape(&shape), S_OK);
    withShape.push_back(shape != nullptr);
  }
  // S_FALSE is the normal end, so the last null record did not stop the cursor with an error.
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_EQ(withShape, (std::vector<bool>{false, true, false}));
}

}  // namespace
}  // namespace kxgis::test
