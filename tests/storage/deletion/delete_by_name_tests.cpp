// Deletion by name beside shapefiles: exactly the Kalvex's folder and its system-junction files go,
// names never act as patterns or reach outside the folder, and the state tables by id.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "storage/deletion/delete_by_name.h"
#include "tests/storage/storage_fixture.h"

namespace kalvex::testing {
namespace {

namespace fs = std::filesystem;

// Each ending is appended straight to Streets_Junctions. MakeStreets writes them all even when the
// .dbf or .shp is left out, so the tests can tell which main file the removal hangs on.
const char* const kSideEndings[] = {".shx", ".sbn", ".sbx", ".aih", ".ain", ".prj", ".trx", ".avl", ".apf",
                                    ".aps", ".spi", ".apx", ".JGW", ".SDW", ".BPW", ".PGW", ".JGI", ".SDI",
                                    ".BPI", ".PGI", ".CPG", ".MXS", ".IXS", ".APL", ".VBS"};

class DeleteByName : public ShapefileFolderTest {
 protected:
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before anything is deleted.
  void Touch(const std::string& name) { std::ofstream(root_ / name) << "x"; }

  // Streets.kx with its schema file and every file the Streets_Junctions shapefile may have.
  void MakeStreets(bool withDbf, bool withShp) {
    MakeKalvexFolder("Streets");
    std::ofstream(SchemaFile("Streets")) << "x";
    const std::string base = "Streets_Junctions";
    if (withDbf) Touch(base + ".dbf");
    if (withShp) Touch(base + ".shp");
    for (const char* ending : kSideEndings) Touch(base + ending);
    // The shapefile writer spells its code-page file in lower case.
    for (const char* ending : {".shp.xml", ".dbf.xml", ".shp.aig", ".a.atx", ".b.c.atx", "..atx", ".cpg"})
      Touch(base + ending);
  }

  // Looks at the top level only, so a Kalvex folder counts as the single name Streets.kx whatever
  // it contains.
  std::set<std::string> Left() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_)) names.insert(entry.path().filename().string());
    return names;
  }

  HRESULT Delete(const wchar_t* name) { return KalvexUtil::DeleteByName(workspace_.Get(), BString(name)); }
};

// With both main files present the .shp.xml and .shp.aig go but .dbf.xml stays. Index files need
// two dots after the base: .a.atx, .b.c.atx and even ..atx are removed, while
// Streets_Junctions.atx is kept. The lower-case streets_junctions.shx is a separate file only
// where the file system tells case apart.
TEST_F(DeleteByName, RemovesTheFolderAndEveryNamedFileAndNothingElse) {
  MakeStreets(true, true);
  // Near misses that no name of the Part covers.
  for (const char* other : {"Streets_Junctions.atx", "Streets_Junctions.x.ATX", "xStreets_Junctions.a.atx",
                            "Streets_Junctions2.dbf", "Other_Junctions.dbf", "Streets.kx.bak", "streets_junctions.shx"})
    Touch(other);
  // The name fits the index pattern, but it is a directory and must be left alone.
  fs::create_directory(root_ / "Streets_Junctions.dir.atx");

  EXPECT_EQ(Delete(L"Streets"), S_OK);

  EXPECT_EQ(Left(), (std::set<std::string>{"Streets_Junctions.dbf.xml", "Streets_Junctions.atx",
                                           "Streets_Junctions.x.ATX", "xStreets_Junctions.a.atx",
                                           "Streets_Junctions2.dbf", "Other_Junctions.dbf", "Streets.kx.bak",
                                           "streets_junctions.shx", "Streets_Junctions.dir.atx"}));
}

TEST_F(DeleteByName, WithoutTheShapeFileTheDbfMetadataGoesAndTheIndexStays) {
  MakeStreets(true, false);
  EXPECT_EQ(Delete(L"Streets"), S_OK);
  // The reverse of the case with a .shp: now .dbf.xml is removed, while the two files named after
  // the .shp remain.
  EXPECT_EQ(Left(), (std::set<std::string>{"Streets_Junctions.shp.xml", "Streets_Junctions.shp.aig"}));
}

TEST_F(DeleteByName, WithoutTheDbfFileOnlyTheFolderGoes) {
  MakeStreets(false, true);
  // Taken before the deletion with the folder's name struck out, so every junction file, the .shp
  // among them, has to survive when there is no .dbf.
  const std::set<std::string> before = [&] {
    auto names = Left();
    names.erase("Streets.kx");
    return names;
  }();
  EXPECT_EQ(Delete(L"Streets"), S_OK);
  EXPECT_EQ(Left(), before);
}

// A name is one plain path component or nothing is deleted, and its characters are never a pattern.
TEST_F(DeleteByName, ANameThatIsNoPlainComponentOrLooksLikeAPatternDeletesNothing) {
  MakeStreets(true, true);
  // These lie outside the workspace folder, where ../outside would lead if the name were joined to
  // the path unchecked.
  fs::create_directories(folder_.path() / "outside.kx");
  std::ofstream(folder_.path() / "outside_Junctions.dbf") << "x";
  const auto before = Left();
  for (const wchar_t* name : {L"", L".", L"..", L"../outside", L"a/b", L"a\\b"})
    EXPECT_EQ(Delete(name), E_INVALIDARG) << name;
  // These are valid single components, so the call succeeds, but they are taken literally. St*
  // would match Streets as a pattern, yet nothing bears that exact name and nothing goes.
  for (const wchar_t* name : {L"*", L"St*", L"Street?", L"[S]treets"}) EXPECT_EQ(Delete(name), S_OK) << name;
  EXPECT_EQ(Left(), before);
  EXPECT_TRUE(fs::exists(folder_.path() / "outside.kx"));
  EXPECT_TRUE(fs::exists(folder_.path() / "outside_Junctions.dbf"));
}

class StateTables : public SpatialDatabaseTest {};

TEST_F(StateTables, ASpatialDatabaseRefusesDeletionByName) {
  EXPECT_EQ(KalvexUtil::DeleteByName(inner_.Get(), BString(L"Streets")), E_NOTIMPL);
}

// The name is built from prefix, id and suffix, so 12 and Log give KXS_12_Log. A table created
// under that name is dropped by the same id and suffix, and a second drop finds nothing and
// answers S_FALSE.
TEST_F(StateTables, AreNamedByIdAndSuffixAndDroppedOnce) {
  BString name;
  ASSERT_EQ(KalvexUtil::GetStateTableName(12, "Log", &name), S_OK);
  EXPECT_EQ(std::wstring(name.View()), L"KXS_12_Log");

  ComPtr<ITable> table;
  ASSERT_EQ(QueryAs<IFeatureWorkspace>(inner_.Get())
                ->CreateTable(name, kxgis::test::MakeFields(kGisGeometryNull, nullptr, {}).Get(), nullptr, nullptr,
                              nullptr, &table),
            S_OK);
  // Gives up the test's own reference to the open table before it is dropped.
  table = nullptr;
  EXPECT_EQ(KalvexUtil::DeleteTableByExtension(inner_.Get(), 12, "Log"), S_OK);
  VARIANT_BOOL exists = VARIANT_TRUE;
  ASSERT_EQ(inner_->Exists(name, &exists), S_OK);
  EXPECT_EQ(exists, VARIANT_FALSE);
  EXPECT_EQ(KalvexUtil::DeleteTableByExtension(inner_.Get(), 12, "Log"), S_FALSE);
}

}  // namespace
}  // namespace kalvex::testing
