// One call per operation, whichever kind of workspace keeps the definition.
#include "storage/catalog/stored_definition.h"

#include "storage/catalog/schema_files.h"
#include "tests/storage/storage_fixture.h"

namespace kalvex::testing {
namespace {

using namespace KalvexUtil;

// Runs the same write, alter, read and delete calls against a shapefile folder and a spatial
// database and checks what each kind of store answers. The fixtures supply the workspace, and a
// test writes first because the later calls work on what the write stored. Altered definitions are
// told from the first ones by build time, 1 as written and 2 as altered, while the read-back tests
// compare whole definitions through Equal.
class DispatchBesideShapefiles : public ShapefileFolderTest {};

TEST_F(DispatchBesideShapefiles, DefinitionLivesInItsFolderWithIdMinusTwo) {
  MakeKalvexFolder("Streets");
  LONG id = 0;
  ASSERT_EQ(WriteKalvexsRecord(workspace_.Get(), 55, MakeDefinition(L"Streets", 1).Get(), &id), S_OK);
  EXPECT_EQ(id, -2);
  ASSERT_EQ(AlterKalvexsRecord(workspace_.Get(), MakeDefinition(L"Streets", 2).Get(), id), S_OK);

  ComPtr<IDEKalvex> read;
  LONG readId = 0;
  ASSERT_EQ(ReadKalvexsRecord(workspace_.Get(), BString(L"Streets"), &read, &readId), S_OK);
  EXPECT_EQ(readId, -2);
  EXPECT_EQ(BuildTimeOf(read.Get()), 2);

  // Seeded with 9, a value no earlier step produced, so the check below shows that a failed read
  // leaves the caller's id alone.
  LONG untouched = 9;
  read = nullptr;
  EXPECT_TRUE(FAILED(ReadKalvexsRecord(workspace_.Get(), BString(L"Rails"), &read, &untouched)));
  EXPECT_EQ(untouched, 9);

  // The id matches nothing written here (the write gave -2), yet the folder goes: beside
  // shapefiles the name picks the definition.
  ASSERT_EQ(DeleteKalvexsRecord(workspace_.Get(), 123456, BString(L"Streets")), S_OK);
  EXPECT_FALSE(std::filesystem::exists(KalvexFolder("Streets")));
}

// Equal under the definition's own comparison.
bool Equal(IDEKalvex* a, IDEKalvex* b) {
  VARIANT_BOOL equal = VARIANT_FALSE;
  EXPECT_EQ(QueryAs<IClone>(a)->IsEqual(QueryAs<IClone>(b).Get(), &equal), S_OK);
  return equal != VARIANT_FALSE;
}

ComPtr<IDEKalvex> NamedSmallDefinition(const wchar_t* name) {
  auto definition = MakeSmallDefinition().definition;
  QueryAs<IDataElement>(definition.Get())->put_Name(BString(name));
  return definition;
}

TEST_F(DispatchBesideShapefiles, ReadBackIsEqualToWhatWasWritten) {
  MakeKalvexFolder("Streets");
  auto written = NamedSmallDefinition(L"Streets");
  LONG id = 0;
  ASSERT_EQ(WriteKalvexsRecord(workspace_.Get(), 0, written.Get(), &id), S_OK);
  ComPtr<IDEKalvex> read;
  ASSERT_EQ(ReadKalvexsRecord(workspace_.Get(), BString(L"Streets"), &read, &id), S_OK);
  EXPECT_TRUE(Equal(written.Get(), read.Get()));
}

class DispatchInSpatialDatabase : public SpatialDatabaseTest {};

TEST_F(DispatchInSpatialDatabase, ReadBackIsEqualToWhatWasWritten) {
  db_->UseExtensionTable();  // the current document layout keeps every field
  auto written = NamedSmallDefinition(L"Streets");
  LONG id = 0;
  ASSERT_EQ(WriteKalvexsRecord(workspace_.Get(), 3, written.Get(), &id), S_OK);
  ComPtr<IDEKalvex> read;
  ASSERT_EQ(ReadKalvexsRecord(workspace_.Get(), BString(L"Streets"), &read, &id), S_OK);
  // A read that finds no row also answers S_OK, so the pointer is checked before Equal uses it.
  ASSERT_TRUE(read);
  EXPECT_TRUE(Equal(written.Get(), read.Get()));
}

TEST_F(DispatchInSpatialDatabase, DefinitionLivesInARowFoundByName) {
  LONG id = 0;
  ASSERT_EQ(WriteKalvexsRecord(workspace_.Get(), 4, MakeDefinition(L"Streets", 1).Get(), &id), S_OK);
  EXPECT_GT(id, 0);
  ASSERT_EQ(AlterKalvexsRecord(workspace_.Get(), MakeDefinition(L"Streets", 2).Get(), id), S_OK);

  ComPtr<IDEKalvex> read;
  LONG readId = 0;
  // Written as "Streets" and asked for as "streets": the lookup by name ignores case.
  ASSERT_EQ(ReadKalvexsRecord(workspace_.Get(), BString(L"streets"), &read, &readId), S_OK);
  ASSERT_TRUE(read);
  EXPECT_EQ(readId, id);
  EXPECT_EQ(BuildTimeOf(read.Get()), 2);

  // In a database the id picks the row; the name given matches none.
  ASSERT_EQ(DeleteKalvexsRecord(workspace_.Get(), id, BString(L"ignored")), S_OK);
  read = nullptr;
  // Absence is S_OK with a null definition here, whereas the shapefile folder fails for a missing
  // name.
  EXPECT_EQ(ReadKalvexsRecord(workspace_.Get(), BString(L"Streets"), &read, &readId), S_OK);
  EXPECT_FALSE(read);
}

}  // namespace
}  // namespace kalvex::testing
