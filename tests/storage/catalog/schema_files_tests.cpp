// Stored definitions beside shapefiles: paths, name checks, write, rewrite, read, delete, listing.
#include "storage/catalog/schema_files.h"

#include <fstream>
#include <sstream>

#include "platform/gis/geometry.h"
#include "tests/storage/storage_fixture.h"

namespace kalvex::testing {
namespace {

using namespace KalvexUtil;
namespace fs = std::filesystem;

// Binary mode keeps line-end bytes as they are on each platform, which exact comparison with a
// saved image needs. A file that cannot be opened gives an empty string.
std::string Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// The precision is the one thing the callers vary: 1e4 serves as a reference that counts as high
// precision, 10 as one that has to be replaced.
ComPtr<ISpatialReference> Reference(double precision) {
  ComPtr<ISpatialReference> reference;
  EXPECT_EQ(kxgis::NewSpatialReference(32633, L"UTM 33N", kGisSrProjected, &reference), S_OK);
  QueryAs<ISpatialReferenceUnits>(reference.Get())->SetXYPrecision(0, 0, precision);
  return reference;
}

bool HighPrecision(IDEKalvex* definition) {
  ComPtr<ISpatialReference> reference;
  QueryAs<IDEGeoDataset>(definition)->get_SpatialReference(&reference);
  VARIANT_BOOL high = VARIANT_FALSE;
  // A definition without a reference counts as not high precision, since the flag keeps its
  // starting value.
  if (reference) QueryAs<ISpatialReferencePrecision>(reference.Get())->get_IsHighPrecision(&high);
  return high != VARIANT_FALSE;
}

// Definitions live here as files, each in a folder of its own beside the shapefiles, so there are
// no rows or row ids. Tests call the functions on the workspace, then check the disk directly
// through KalvexFolder and SchemaFile.
class SchemaFiles : public ShapefileFolderTest {
 protected:
  HRESULT Read(const std::wstring& name, IDEKalvex** out) {
    // The length is passed along, so a name with a NUL inside arrives whole and can be refused;
    // c_str() would cut it short.
    return ReadShapefileKalvexsFile(workspace_.Get(), BString(name.data(), static_cast<int>(name.size())), out);
  }
};

TEST_F(SchemaFiles, FolderAndFileAreNamedAfterTheDataset) {
  BString folder, file;
  ASSERT_EQ(GetShapefileSubdirectoryName(workspace_.Get(), BString(L"Streets"), &folder), S_OK);
  ASSERT_EQ(GetShapefileSchemaFileName(workspace_.Get(), BString(L"Streets"), &file), S_OK);
  EXPECT_EQ(std::wstring(folder.View()), Utf8ToWide(KalvexFolder("Streets").string()));
  EXPECT_EQ(std::wstring(file.View()), Utf8ToWide(SchemaFile("Streets").string()));
}

TEST_F(SchemaFiles, NamesThatAreNotOnePlainComponentAreRefused) {
  // A bystander with a file in it. Names such as ../outside are also given to the delete, and the
  // check at the end shows that nothing here was touched.
  fs::create_directory(folder_.path() / "outside.kx");
  std::ofstream(folder_.path() / "outside.kx" / "keep.txt") << "kept";
  // The explicit length of 3 keeps the characters after the NUL; without it the string would be
  // just "a".
  const std::wstring withNul(L"a\0b", 3);
  for (const std::wstring& bad : {std::wstring(), std::wstring(L"."), std::wstring(L".."), std::wstring(L"a/b"),
                                  std::wstring(L"a\\b"), std::wstring(L"../outside"), std::wstring(L"/tmp/x"), withNul}) {
    SCOPED_TRACE(WideToUtf8(bad));
    const BString name(bad.data(), static_cast<int>(bad.size()));
    BString path;
    EXPECT_EQ(GetShapefileSubdirectoryName(workspace_.Get(), bad.empty() ? BString(L"") : name, &path), E_INVALIDARG);
    // A refused name leaves no partial path behind for a caller to use by mistake.
    EXPECT_EQ(path.Get(), nullptr);
    EXPECT_EQ(GetShapefileSchemaFileName(workspace_.Get(), name, &path), E_INVALIDARG);
    EXPECT_EQ(DeleteShapefileKalvexsDirectory(workspace_.Get(), name), E_INVALIDARG);
    ComPtr<IDEKalvex> read;
    EXPECT_EQ(Read(bad, &read), E_INVALIDARG);
    auto definition = MakeDefinition(bad);
    // Writing takes its name from the definition, so this part runs just for names that the
    // definition kept unchanged.
    if (DefinitionNameOf(definition.Get()) == bad) {  // a definition's name cannot hold a NUL
      LONG id = 0;
      EXPECT_EQ(WriteShapefileKalvexsFile(workspace_.Get(), definition.Get(), &id), E_INVALIDARG);
      EXPECT_EQ(id, -1);
    }
  }
  EXPECT_TRUE(fs::exists(folder_.path() / "outside.kx" / "keep.txt"));
  EXPECT_TRUE(fs::exists(root_));
}

TEST_F(SchemaFiles, WrittenDefinitionReadsBackOnAHighPrecisionGrid) {
  // The folder has to exist before the write, which does not create it.
  MakeKalvexFolder("Streets");
  auto written = MakeSmallDefinition().definition;
  QueryAs<IDataElement>(written.Get())->put_Name(BString(L"Streets"));
  written->put_BuildTime(77);
  // A coarse grid on purpose: the definition read back at the end must be on a high precision one.
  QueryAs<IDEGeoDataset>(written.Get())->putref_SpatialReference(Reference(10).Get());
  LONG id = 0;
  ASSERT_EQ(WriteShapefileKalvexsFile(workspace_.Get(), written.Get(), &id), S_OK);
  // There is no row to number, so a successful write reports the fixed shapefile id.
  EXPECT_EQ(id, kShapefileDatasetID);
  EXPECT_EQ(Bytes(SchemaFile("Streets")), SaveImage(written.Get()));
  // One directory entry means that the write left no temporary or second file beside the schema
  // file.
  EXPECT_EQ(std::distance(fs::directory_iterator(KalvexFolder("Streets")), fs::directory_iterator()), 1);

  ComPtr<IDEKalvex> read;
  ASSERT_EQ(Read(L"Streets", &read), S_OK);
  EXPECT_EQ(DefinitionNameOf(read.Get()), L"Streets");
  EXPECT_EQ(BuildTimeOf(read.Get()), 77);
  ComPtr<IArray> sources;
  read->get_Sources(&sources);
  EXPECT_EQ(NamesOf(sources.Get()), (std::vector<std::wstring>{L"Streets", L"Stops", L"Net_Junctions", L"Turns"}));
  EXPECT_TRUE(HighPrecision(read.Get()));
}

// A missing folder is a failure with id -1, and the failed write must not leave a folder behind.
// The id pointer is required here.
TEST_F(SchemaFiles, WriteWithoutFolderFailsWithIdMinusOne) {
  LONG id = 0;
  EXPECT_TRUE(FAILED(WriteShapefileKalvexsFile(workspace_.Get(), MakeDefinition(L"Streets").Get(), &id)));
  EXPECT_EQ(id, -1);
  EXPECT_EQ(WriteShapefileKalvexsFile(workspace_.Get(), MakeDefinition(L"Streets").Get(), nullptr), E_POINTER);
  EXPECT_FALSE(fs::exists(KalvexFolder("Streets")));
}

TEST_F(SchemaFiles, RewriteRecreatesAFileDeletedByHand) {
  MakeKalvexFolder("Streets");
  LONG id = 0;
  ASSERT_EQ(WriteShapefileKalvexsFile(workspace_.Get(), MakeDefinition(L"Streets", 1).Get(), &id), S_OK);
  // The folder stays and only the file goes, so this shows that a rewrite does not depend on an
  // old file being there to replace.
  fs::remove(SchemaFile("Streets"));
  ASSERT_EQ(AlterShapefileKalvexsFile(workspace_.Get(), MakeDefinition(L"Streets", 2).Get()), S_OK);
  ComPtr<IDEKalvex> read;
  ASSERT_EQ(Read(L"Streets", &read), S_OK);
  EXPECT_EQ(BuildTimeOf(read.Get()), 2);
}

TEST_F(SchemaFiles, FailedRewriteKeepsTheOldFileWhole) {
  MakeKalvexFolder("Streets");
  LONG id = 0;
  ASSERT_EQ(WriteShapefileKalvexsFile(workspace_.Get(), MakeDefinition(L"Streets", 1).Get(), &id), S_OK);
  const std::string before = Bytes(SchemaFile("Streets"));
  // A definition whose attribute is assigned to a source it no longer has cannot be saved.
  const SmallDefinition failing = MakeSmallDefinition();
  QueryAs<IDataElement>(failing.definition.Get())->put_Name(BString(L"Streets"));
  failing.definition->putref_Sources(ArrayOf({failing.stops.Get()}).Get());
  // The save fails partway through a real rewrite. The old file must survive byte for byte, so it
  // may not be emptied or overwritten before the new image is complete.
  EXPECT_TRUE(FAILED(AlterShapefileKalvexsFile(workspace_.Get(), failing.definition.Get())));
  EXPECT_EQ(Bytes(SchemaFile("Streets")), before);
  // The failed attempt must also clear away whatever it wrote beside the old file.
  EXPECT_EQ(std::distance(fs::directory_iterator(KalvexFolder("Streets")), fs::directory_iterator()), 1);
  ComPtr<IDEKalvex> read;
  ASSERT_EQ(Read(L"Streets", &read), S_OK);
  EXPECT_EQ(BuildTimeOf(read.Get()), 1);
}

TEST_F(SchemaFiles, ReadOfAMissingOrDamagedFileGivesNoDefinition) {
  ComPtr<IDEKalvex> read;
  EXPECT_TRUE(FAILED(Read(L"Streets", &read)));
  EXPECT_FALSE(read);
  MakeKalvexFolder("Streets");
  LONG id = 0;
  ASSERT_EQ(WriteShapefileKalvexsFile(workspace_.Get(), MakeDefinition(L"Streets").Get(), &id), S_OK);
  // Cut to 5 bytes, the file still opens but cannot be loaded. The read must fail without handing
  // out a half-filled definition.
  fs::resize_file(SchemaFile("Streets"), 5);
  EXPECT_TRUE(FAILED(Read(L"Streets", &read)));
  EXPECT_FALSE(read);
}

TEST_F(SchemaFiles, DeleteRemovesTheFolderAndReportsWhatItCannotRemove) {
  MakeKalvexFolder("Streets");
  // A file the catalog did not write: the delete takes the folder with its whole content, not just
  // the schema file.
  std::ofstream(KalvexFolder("Streets") / "extra.bin") << "x";
  EXPECT_EQ(DeleteShapefileKalvexsDirectory(workspace_.Get(), BString(L"Streets")), S_OK);
  EXPECT_FALSE(fs::exists(KalvexFolder("Streets")));
  EXPECT_EQ(DeleteShapefileKalvexsDirectory(workspace_.Get(), BString(L"Streets")), S_OK);  // already gone
  // A plain file now stands where the folder would be. Unlike a missing folder, which counts as
  // deleted, this is reported as a failure and the file is left alone.
  std::ofstream(KalvexFolder("Rails")) << "a file, not a folder";
  EXPECT_TRUE(FAILED(DeleteShapefileKalvexsDirectory(workspace_.Get(), BString(L"Rails"))));
  EXPECT_TRUE(fs::exists(KalvexFolder("Rails")));
}

TEST_F(SchemaFiles, ListingNamesTheFeatureClassesWithASchemaFile) {
  ComPtr<IEnumDatasetName> names;
  // A workspace without feature classes still gives S_OK and an enumeration, which ends at once.
  ASSERT_EQ(GetShapefileKalvexNames(workspace_.Get(), &names), S_OK);
  ComPtr<IDatasetName> name;
  EXPECT_EQ(names->Next(&name), S_FALSE);

  auto features = workspace_.As<IFeatureWorkspace>();
  // Both classes exist and both get a folder below, so the schema file is the one thing that sets
  // Streets apart from Rails in the listing.
  for (const wchar_t* cls : {L"Streets", L"Rails"}) {
    ComPtr<IFeatureClass> made;
    ASSERT_EQ(features->CreateFeatureClass(BString(cls), kxgis::test::MakeFields(kGisGeometryPolyline, nullptr, {}).Get(),
                                           nullptr, nullptr, kGisFeatureTypeSimple, BString(L"SHAPE"), BString(L""),
                                           &made),
              S_OK);
  }
  MakeKalvexFolder("Streets");
  MakeKalvexFolder("Rails");  // a folder without a schema file is no Kalvex
  LONG id = 0;
  ASSERT_EQ(WriteShapefileKalvexsFile(workspace_.Get(), MakeDefinition(L"Streets").Get(), &id), S_OK);
  ASSERT_EQ(GetShapefileKalvexNames(workspace_.Get(), &names), S_OK);
  ASSERT_EQ(names->Next(&name), S_OK);
  const NameFields found = FieldsOf(name.Get());
  EXPECT_EQ(found.name, L"Streets");
  EXPECT_TRUE(found.workspaceName);
  // Names listed from files carry neither a definition nor an id, so -1 here is the normal value.
  // Names listed from database rows carry both.
  EXPECT_FALSE(found.definition);
  EXPECT_EQ(found.datasetId, -1);
  EXPECT_EQ(names->Next(&name), S_FALSE);
}

TEST_F(SchemaFiles, HighPrecisionReferenceIsKeptAndAnotherReplaced) {
  auto reference = Reference(1e4);
  auto definition = MakeDefinition(L"Streets", 0, reference.Get());
  ASSERT_EQ(AdjustSpatialReferenceForShapefiles(workspace_.Get(), definition.Get()), S_OK);
  ComPtr<ISpatialReference> after;
  QueryAs<IDEGeoDataset>(definition.Get())->get_SpatialReference(&after);
  // The same object, not an equal copy: a reference that is already high precision must not be
  // swapped.
  EXPECT_EQ(after.Get(), reference.Get());

  definition = MakeDefinition(L"Streets", 0, Reference(10).Get());
  ASSERT_EQ(AdjustSpatialReferenceForShapefiles(workspace_.Get(), definition.Get()), S_OK);
  EXPECT_TRUE(HighPrecision(definition.Get()));
  LONG srsId = 0;
  QueryAs<IDEGeoDataset>(definition.Get())->get_SpatialReference(&after);
  after->get_SrsId(&srsId);
  // The replacement changes the grid but keeps the coordinate system, seen here by its id 32633.
  EXPECT_EQ(srsId, 32633);

  // This definition is made without naming a reference, and the adjustment must accept it rather
  // than fail.
  definition = MakeDefinition(L"Streets");
  EXPECT_EQ(AdjustSpatialReferenceForShapefiles(workspace_.Get(), definition.Get()), S_OK);
}

}  // namespace
}  // namespace kalvex::testing
