// One call per operation, whichever kind of workspace keeps the definition.
#include "storage/record_dispatch.h"

#include "storage/schema_files.h"
#include "tests/storage/storage_fixture.h"

namespace kalvex::testing {
namespace {

using namespace KalvexUtil;

// The definition is kept in the folder named after it, so the id handed back is the fixed value -2
// and not the number of a row.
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

  // The 9 is a marker: a read of a name that has no folder must fail and leave the caller's id as
  // it was.
  LONG untouched = 9;
  read = nullptr;
  EXPECT_TRUE(FAILED(ReadKalvexsRecord(workspace_.Get(), BString(L"Rails"), &read, &untouched)));
  EXPECT_EQ(untouched, 9);

  // 123456 was never handed out as an id, so the name alone has to pick the folder to delete.
  ASSERT_EQ(DeleteKalvexsRecord(workspace_.Get(), 123456, BString(L"Streets")), S_OK);
  EXPECT_FALSE(std::filesystem::exists(KalvexFolder("Streets")));
}

class DispatchInSpatialDatabase : public SpatialDatabaseTest {};

TEST_F(DispatchInSpatialDatabase, DefinitionLivesInARowFoundByName) {
  LONG id = 0;
  ASSERT_EQ(WriteKalvexsRecord(workspace_.Get(), 4, MakeDefinition(L"Streets", 1).Get(), &id), S_OK);
  EXPECT_GT(id, 0);
  ASSERT_EQ(AlterKalvexsRecord(workspace_.Get(), MakeDefinition(L"Streets", 2).Get(), id), S_OK);

  ComPtr<IDEKalvex> read;
  LONG readId = 0;
  // The lower-case spelling must find the row written as "Streets".
  ASSERT_EQ(ReadKalvexsRecord(workspace_.Get(), BString(L"streets"), &read, &readId), S_OK);
  ASSERT_TRUE(read);
  EXPECT_EQ(readId, id);
  EXPECT_EQ(BuildTimeOf(read.Get()), 2);

  // Here the roles are reversed: the id picks the row, and the name given matches nothing.
  ASSERT_EQ(DeleteKalvexsRecord(workspace_.Get(), id, BString(L"ignored")), S_OK);
  read = nullptr;
  // A missing row is not an error, unlike a missing folder above: the call answers S_OK with a
  // null definition, so success alone doesn't prove that something was found.
  EXPECT_EQ(ReadKalvexsRecord(workspace_.Get(), BString(L"Streets"), &read, &readId), S_OK);
  EXPECT_FALSE(read);
}

}  // namespace
}  // namespace kalvex::testing
