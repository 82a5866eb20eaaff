// Rows of stored definitions in the system tables: insert, rewrite, delete and row to entry, in
// both table modes.
#include "storage/catalog/catalog_table.h"

#include "storage/catalog/catalog_rows.h"
#include "tests/storage/storage_fixture.h"

namespace kalvex::testing {
namespace {

using namespace KalvexUtil;

// The literal is too large for a signed 32-bit HRESULT, hence the cast. Its top bit is set, which
// makes it a failure code.
constexpr HRESULT kColumnMissing = static_cast<HRESULT>(0x80040653);

// Tests change rows through the write, rewrite and delete functions, then look at them from two
// sides: raw columns through Column, and the decoded record through Entry. Entry returns a record
// that the test owns and must hand to Free. The table mode is the test parameter, and GetParam()
// is true for the extension table.
class SystemTableRecords : public CatalogRowsTest {
 protected:

  // The entry of the row with that id, through a search cursor over the rows' table.
  KalvexRecord* Entry(LONG id, HRESULT* result = nullptr) {
    auto rows = OpenRows();
    ComPtr<IRow> row;
    EXPECT_EQ(rows->GetRow(id, &row), S_OK);
    LONG at[6];
    // The order follows the parameters of ReadSchemaRecord, which takes the positions as at[0] to
    // at[5]. Reordering this list alone would feed it the wrong columns.
    const wchar_t* columns[6] = {c_fnKalvexsID,   c_fnKalvexsDatasetID,     c_fnKalvexsOwner,
                                 c_fnKalvexsName, c_fnKalvexsDatabaseName, c_fnKalvexsProperties};
    for (int i = 0; i < 6; ++i) rows->FindField(BString(columns[i]), &at[i]);
    // Starts as null, so a read that fails without writing its output gives the test a null entry.
    KalvexRecord* entry = nullptr;
    const HRESULT hr = ReadSchemaRecord(workspace_.Get(), row.Get(), at[0], at[1], at[2], at[3], at[4], at[5], &entry);
    if (result) *result = hr;
    return entry;
  }

  // Deleting the record is not enough: the reference it holds on the definition is released first.
  // Null is accepted, so a test may pass on whatever Entry returned.
  static void Free(KalvexRecord* entry) {
    if (!entry) return;
    if (entry->Definition) entry->Definition->Release();
    delete entry;
  }
};

TEST_P(SystemTableRecords, InsertedRowReadsBackAsAnEntryCarryingItsId) {
  const LONG first = Insert(L"Streets", 7, 1234);
  const LONG second = Insert(L"Rails", 9);
  EXPECT_GT(first, 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(Text(Column(first, c_fnKalvexsName)), L"Streets");
  EXPECT_EQ(Column(first, c_fnKalvexsDatasetID).Get().lVal, 7);
  // In extension mode the row needs its type, 19, to be told from other datasets in the same
  // table, and the plain table must stay empty.
  if (GetParam()) {
    EXPECT_EQ(Column(first, c_fnExtensionDatasetsDatasetType).Get().lVal, 19);
    EXPECT_EQ(RowCount(c_tnKalvexs), 0);
  }

  KalvexRecord* entry = Entry(first);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->Object, nullptr);
  EXPECT_EQ(entry->ID, first);
  EXPECT_EQ(entry->DatasetID, 7);
  EXPECT_FALSE(entry->Deleted);
  EXPECT_EQ(entry->Name.str(), L"Streets");
  ASSERT_NE(entry->Definition, nullptr);
  // The id is held in two places, the entry and the definition loaded from the blob, and both must
  // agree with the row.
  EXPECT_EQ(StoredIdOf(entry->Definition), first);
  EXPECT_EQ(BuildTimeOf(entry->Definition), 1234);
  EXPECT_EQ(DefinitionNameOf(entry->Definition), L"Streets");
  Free(entry);
}

TEST_P(SystemTableRecords, NamePartsFillTheirColumns) {
  struct Case {
    const wchar_t* name;
    const wchar_t* database;  // null: the column stays NULL
    const wchar_t* owner;
    const wchar_t* plain;
  };
  // Parts are counted from the right: the last is the name, the one before it the owner, the one
  // before that the database. So kx.Streets fills Owner and Name and leaves DatabaseName NULL.
  const Case cases[] = {
      {L"Streets", nullptr, nullptr, L"Streets"},
      {L"kx.Streets", nullptr, L"kx", L"Streets"},
      {L"city.kx.Streets", L"city", L"kx", L"Streets"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.name));
    const LONG id = Insert(c.name);
    const Variant database = Column(id, c_fnKalvexsDatabaseName), owner = Column(id, c_fnKalvexsOwner);
    if (c.database) EXPECT_EQ(Text(database), c.database);
    else EXPECT_EQ(database.Type(), VT_NULL);
    if (c.owner) EXPECT_EQ(Text(owner), c.owner);
    else EXPECT_EQ(owner.Type(), VT_NULL);
    EXPECT_EQ(Text(Column(id, c_fnKalvexsName)), c.plain);

    KalvexRecord* entry = Entry(id);
    ASSERT_NE(entry, nullptr);
    // Reading joins the columns again, without stray dots for the NULL parts: the entry's name
    // equals the text that was inserted.
    EXPECT_EQ(entry->Name.str(), c.name);
    Free(entry);
  }
}

TEST_P(SystemTableRecords, OwnerThatAcceptsNoNullIsWrittenAsEmptyText) {
  const std::wstring table = RowsTable();
  Sql(L"DROP TABLE " + table);
  // Owner is declared NOT NULL here while DatabaseName still accepts NULL, so a name without an
  // owner can only be stored if the writer puts an empty text in its place.
  Sql(L"CREATE TABLE " + table +
      L" (ID INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT NOT NULL, Owner TEXT NOT NULL, DatabaseName TEXT, "
      L"DatasetID INTEGER, DatasetType INTEGER, Properties BLOB)");
  const LONG id = Insert(L"Streets");
  const Variant owner = Column(id, c_fnKalvexsOwner);
  ASSERT_EQ(owner.Type(), VT_BSTR);
  EXPECT_EQ(Text(owner), L"");
}

// The attributes write an older layout at document version 1, so the stored image tells the two apart.
TEST_P(SystemTableRecords, DocumentVersionFollowsTableModeOnInsertAndReleaseOnRewrite) {
  const SmallDefinition small = MakeSmallDefinition();
  QueryAs<IDataElement>(small.definition.Get())->put_Name(BString(L"Streets"));
  const std::string older = SaveImage(small.definition.Get(), KB_DOCUMENT_VERSION_1);
  const std::string current = SaveImage(small.definition.Get(), KB_DOCUMENT_VERSION_CURRENT);
  // If both images were equal, the byte comparisons below would pass whichever version was
  // written.
  ASSERT_NE(older, current);
  LONG id = 0;
  ASSERT_EQ(WriteVTLKalvexsRecord(workspace_.Get(), 7, small.definition.Get(), &id), S_OK);
  // On insert the table mode decides: the extension table gets the current layout, the plain table
  // the older one.
  EXPECT_EQ(StoredBytes(id), GetParam() ? current : older);

  struct Release {
    LONG major, minor;
    bool current;
  };
  // On rewrite the release decides, in both modes, and 2.2 is the first to get the current layout.
  // 3.0 shows that a higher major wins despite minor 0, and 1.9 that a high minor does not make up
  // for a lower major.
  for (const Release r : {Release{2, 1, false}, Release{2, 2, true}, Release{3, 0, true}, Release{1, 9, false}}) {
    db_->releaseMajor = r.major;
    db_->releaseMinor = r.minor;
    ASSERT_EQ(AlterVTLKalvexsRecord(workspace_.Get(), small.definition.Get(), id), S_OK);
    EXPECT_EQ(StoredBytes(id), r.current ? current : older) << r.major << "." << r.minor;
  }
  // The last pass was release 1.9, so this entry is loaded from the older layout and must still
  // hold its attribute.
  KalvexRecord* entry = Entry(id);
  ASSERT_NE(entry, nullptr);
  ComPtr<IArray> attributes;
  entry->Definition->get_Attributes(&attributes);
  EXPECT_EQ(NamesOf(attributes.Get()), std::vector<std::wstring>{L"Minutes"});
  Free(entry);
}

TEST_P(SystemTableRecords, RewriteReplacesOnlyThatRowsDefinition) {
  const LONG streets = Insert(L"Streets", 7, 1);
  const LONG rails = Insert(L"Rails", 7, 2);
  ASSERT_EQ(AlterVTLKalvexsRecord(workspace_.Get(), MakeDefinition(L"Streets", 99).Get(), streets), S_OK);
  KalvexRecord* changed = Entry(streets);
  KalvexRecord* kept = Entry(rails);
  // Both are checked before use, since the build times are read through their definitions.
  ASSERT_TRUE(changed && kept);
  EXPECT_EQ(BuildTimeOf(changed->Definition), 99);
  EXPECT_EQ(BuildTimeOf(kept->Definition), 2);
  Free(changed);
  Free(kept);
}

TEST_P(SystemTableRecords, RewriteOfAMissingRowFailsAndWritesNothing) {
  const LONG id = Insert(L"Streets", 7, 5);
  // No row has this id. The rewrite must say so rather than report success for a change to zero
  // rows, and it must not add a row.
  EXPECT_EQ(AlterVTLKalvexsRecord(workspace_.Get(), MakeDefinition(L"Streets", 6).Get(), id + 100), GIS_E_NOT_FOUND);
  KalvexRecord* entry = Entry(id);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(BuildTimeOf(entry->Definition), 5);
  Free(entry);
}

TEST_P(SystemTableRecords, DeleteRunsThePlainStatementAndRemovesTheRow) {
  const LONG streets = Insert(L"Streets");
  const LONG rails = Insert(L"Rails");
  ASSERT_EQ(DeleteVTLKalvexsRecord(workspace_.Get(), streets), S_OK);
  const std::wstring table = RowsTable();
  // The expected text is exact, quotes included. In plain mode with id 1 it reads DELETE FROM
  // "KX_Kalvexs" WHERE "KX_Kalvexs"."ID" = 1; the extension table adds the type condition, so an
  // id of another dataset type is not deleted.
  std::wstring expected = L"DELETE FROM \"" + table + L"\" WHERE \"" + table + L"\".\"ID\" = " + std::to_wstring(streets);
  if (GetParam()) expected += L" AND \"" + table + L"\".\"DatasetType\" = 19";
  // The two inserts above leave nothing in this list, so the delete is its single entry.
  ASSERT_EQ(db_->statements.size(), 1u);
  EXPECT_EQ(db_->statements[0], expected);
  // Column gives VT_EMPTY when the row itself is gone and VT_NULL when the row is there with a
  // NULL value.
  EXPECT_EQ(Column(streets, c_fnKalvexsName).Type(), VT_EMPTY);
  EXPECT_EQ(Text(Column(rails, c_fnKalvexsName)), L"Rails");
}

// No lookup runs between the changes, so each one invalidates the cache whether or not it was
// built since the last.
TEST_P(SystemTableRecords, CacheIsInvalidatedByEveryChange) {
  db_->withCache = true;
  const LONG id = Insert(L"Streets");
  EXPECT_EQ(db_->invalidations, 1);
  EXPECT_EQ(AlterVTLKalvexsRecord(workspace_.Get(), MakeDefinition(L"Streets").Get(), id), S_OK);
  EXPECT_EQ(db_->invalidations, 2);
  EXPECT_EQ(DeleteVTLKalvexsRecord(workspace_.Get(), id), S_OK);
  EXPECT_EQ(db_->invalidations, 3);
}

TEST_P(SystemTableRecords, RowWithoutDefinitionBlobGivesAnErrorAndNoEntry) {
  const LONG id = Insert(L"Streets");
  Sql(L"UPDATE " + std::wstring(RowsTable()) + L" SET Properties = NULL WHERE ID = " + std::to_wstring(id));
  // Starts as success, so the error checked below must come from the read.
  HRESULT hr = S_OK;
  EXPECT_EQ(Entry(id, &hr), nullptr);
  EXPECT_EQ(hr, storage::kRecordWithoutDefinition);
}

TEST_P(SystemTableRecords, MissingColumnIsReported) {
  const std::wstring table = RowsTable();
  Sql(L"DROP TABLE " + table);
  // The same table without Properties. The insert must fail as a whole and leave no row that has a
  // name but no definition.
  Sql(L"CREATE TABLE " + table + L" (ID INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT, Owner TEXT, DatabaseName TEXT, "
                                 L"DatasetID INTEGER, DatasetType INTEGER)");
  LONG id = 0;
  EXPECT_EQ(WriteVTLKalvexsRecord(workspace_.Get(), 1, MakeDefinition(L"Streets").Get(), &id), kColumnMissing);
  EXPECT_EQ(RowCount(), 0);
  // The row is made by hand because the writer cannot make one here. Type 19 lets the rewrite find
  // it in extension mode, so the missing column is what fails and not the search for the row.
  Sql(L"INSERT INTO " + table + L" (Name, DatasetType) VALUES ('Streets', 19)");
  EXPECT_EQ(AlterVTLKalvexsRecord(workspace_.Get(), MakeDefinition(L"Streets").Get(), 1), kColumnMissing);
}

INSTANTIATE_TEST_SUITE_P(BothTables, SystemTableRecords, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ExtensionDatasets" : "Kalvexs"; });

class ExtensionDatasetRows : public SpatialDatabaseTest {};

TEST_F(ExtensionDatasetRows, RewriteAndDeleteLeaveRowsOfOtherDatasetTypes) {
  db_->UseExtensionTable();
  Sql(L"INSERT INTO KX_ExtensionDatasets (Name, DatasetID, DatasetType) VALUES ('Topology', 1, 20)");
  // The id exists, but under type 20, so the rewrite treats it as not found. The delete below
  // reports S_OK although it removes nothing: for a delete, no matching row is no error.
  EXPECT_EQ(AlterVTLKalvexsRecord(workspace_.Get(), MakeDefinition(L"Topology").Get(), 1), GIS_E_NOT_FOUND);
  EXPECT_EQ(DeleteVTLKalvexsRecord(workspace_.Get(), 1), S_OK);
  EXPECT_EQ(Text(Column(1, c_fnKalvexsName)), L"Topology");
  // Still NULL, so the refused rewrite did not store its definition in the foreign row.
  EXPECT_EQ(Column(1, c_fnKalvexsProperties).Type(), VT_NULL);
}

// Deleting a row runs an SQL statement, and a shapefile workspace offers no interface for that.
// The call must report this with E_NOINTERFACE.
TEST_F(ExtensionDatasetRows, DeleteNeedsTheSqlFaces) {
  ComPtr<IWorkspaceFactory> factory;
  ASSERT_EQ(kxgis::NewShapefileWorkspaceFactory(&factory), S_OK);
  ComPtr<IWorkspace> folder;
  ASSERT_EQ(factory->Create(BString(folder_.wpath().c_str()), BString(L"shapes"), &folder), S_OK);
  EXPECT_EQ(DeleteVTLKalvexsRecord(folder.Get(), 1), E_NOINTERFACE);
}

}  // namespace
}  // namespace kalvex::testing
