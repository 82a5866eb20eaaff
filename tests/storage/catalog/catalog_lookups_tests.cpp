// Stored definitions found by name, their row ids, and the listing of stored Kalvexes as names.
#include "storage/catalog/catalog_lookups.h"

#include "storage/catalog/catalog_rows.h"
#include "storage/catalog/catalog_table.h"
#include "tests/storage/storage_fixture.h"

namespace kalvex::testing {
namespace {

using namespace KalvexUtil;

// Rows go in through the inherited helpers and come back by one of three routes: Read for a
// definition by name, GetKalvexID for the ids alone, and List for the whole table as dataset
// names. The suite runs once per table mode, so an expectation here has to hold for both tables.
// Tests that set withCache swap the answers over to a record cache, which changes what a miss
// returns.
class RecordLookups : public CatalogRowsTest {
 protected:

  // The name goes through c_str(), so it ends at the first NUL. A test of embedded NULs has to
  // build its own BString with a length and call the reader directly.
  HRESULT Read(const std::wstring& name, IDEKalvex** definition, LONG* id) {
    return ReadVTLKalvexsRecord(workspace_.Get(), BString(name.c_str()), definition, id);
  }

  // Every name of the rows' table through a search cursor.
  std::vector<ComPtr<IDatasetName>> List(LONG filter, HRESULT* result = nullptr) {
    ComPtr<ICursor> cursor;
    // EXPECT rather than ASSERT, because a fatal assertion can only stand in a function returning
    // void.
    EXPECT_EQ(OpenRows()->Search(nullptr, VARIANT_FALSE, &cursor), S_OK);
    ComPtr<IEnumDatasetName> names;
    const HRESULT hr = GetDatasetNames(workspace_.Get(), cursor.Get(), filter, &names);
    // The result is handed out instead of checked, so a test can expect the listing to fail. In
    // that case names stays null, the loop is skipped and the list comes back empty.
    if (result) *result = hr;
    std::vector<ComPtr<IDatasetName>> out;
    ComPtr<IDatasetName> name;
    while (names && names->Next(&name) == S_OK) out.push_back(name);
    return out;
  }
};

TEST_P(RecordLookups, ReadFindsANameWhateverTheCaseOfItsParts) {
  const LONG id = Insert(L"kx.Streets", 7, 42);
  Insert(L"Rails", 7, 1);
  struct Case {
    const wchar_t* asked;
    LONG buildTime;
  };
  // The asked spelling varies by owner, by name and by both, yet KX.STREETS and Kx.streets must
  // both reach the kx.Streets row with build time 42. The second row, with build time 1, shows
  // that the match is not just the first row found.
  for (const Case c : {Case{L"kx.Streets", 42}, Case{L"KX.STREETS", 42}, Case{L"Kx.streets", 42}, Case{L"RAILS", 1}}) {
    SCOPED_TRACE(WideToUtf8(c.asked));
    ComPtr<IDEKalvex> definition;
    // -5 is neither a row id nor the -1 that id lookups report for a miss, so a value left
    // unwritten would show.
    LONG found = -5;
    ASSERT_EQ(Read(c.asked, &definition, &found), S_OK);
    ASSERT_TRUE(definition);
    EXPECT_EQ(BuildTimeOf(definition.Get()), c.buildTime);
    // Just the id of kx.Streets was kept; for Rails the build time alone tells which row answered.
    if (c.buildTime == 42) {
      EXPECT_EQ(found, id);
    }
  }
}

// Without a record cache a miss is S_OK with a null definition, so a caller has to test the
// definition and not the result. With the cache on, the same miss gives S_FALSE.
TEST_P(RecordLookups, ReadOfAnUnknownNameSucceedsWithoutDefinition) {
  Insert(L"Streets");
  ComPtr<IDEKalvex> definition;
  LONG id = -5;
  EXPECT_EQ(Read(L"Rails", &definition, &id), S_OK);
  EXPECT_FALSE(definition);
  // A miss leaves the caller's id as it was, unlike GetKalvexID, which sets it to -1.
  EXPECT_EQ(id, -5);
}

TEST_P(RecordLookups, QuotesInNamesAreLiteralsNotSql) {
  const LONG id = Insert(L"O'Brien's");
  Insert(L"Other");
  ComPtr<IDEKalvex> definition;
  LONG found = -1;
  // The lower-case spelling takes the quote through the comparison that ignores case; the id
  // lookup below needs the exact spelling.
  ASSERT_EQ(Read(L"o'brien's", &definition, &found), S_OK);
  EXPECT_TRUE(definition);
  EXPECT_EQ(found, id);
  EXPECT_EQ(GetKalvexID(workspace_.Get(), BString(L"O'Brien's"), &found, nullptr), S_OK);
  EXPECT_EQ(found, id);

  // Placed unescaped in a quoted literal, the first text would make the condition true for each
  // row, the second would do so from inside parentheses, and the third would end the statement and
  // start another. As plain values they simply match no name.
  for (const wchar_t* attack : {L"x' OR '1'='1", L"x') OR ('1'='1", L"x'; DELETE FROM KX_Kalvexs; --"}) {
    SCOPED_TRACE(WideToUtf8(attack));
    // Cleared in each pass, so the check below cannot be met or missed because of an earlier
    // result.
    definition = nullptr;
    EXPECT_EQ(Read(attack, &definition, &found), S_OK);
    EXPECT_FALSE(definition);
    // For the same unknown name the id lookup says S_FALSE where the read above says S_OK.
    EXPECT_EQ(GetKalvexID(workspace_.Get(), BString(attack), &found, nullptr), S_FALSE);
  }
  EXPECT_EQ(RowCount(), 2);
}

TEST_P(RecordLookups, NameWithNulIsRefused) {
  Insert(L"Streets");
  const wchar_t raw[] = L"Streets\0' OR '1'='1";
  // The length is given because the text goes on past the NUL: 20 array elements less the
  // terminator make 19 characters. Cut at the NUL it would be the stored name Streets, and the
  // lookup would succeed instead of being refused.
  BString name(raw, static_cast<int>(sizeof raw / sizeof raw[0]) - 1);
  ComPtr<IDEKalvex> definition;
  LONG id = -1;
  EXPECT_EQ(ReadVTLKalvexsRecord(workspace_.Get(), name, &definition, &id), E_INVALIDARG);
  EXPECT_EQ(GetKalvexID(workspace_.Get(), name, &id, nullptr), E_INVALIDARG);
}

// Unlike the read by name, the id lookup respects case. A part left out of the asked name stands
// for a NULL column and is no wildcard, so Streets does not find kx.Streets, and kx.Roads does not
// find city.kx.Roads.
TEST_P(RecordLookups, IdLookupMatchesExactlyAndTakesMissingPartsAsNull) {
  const LONG streets = Insert(L"kx.Streets", 7);
  const LONG plain = Insert(L"Rails", 9);
  const LONG full = Insert(L"city.kx.Roads", 3);
  struct Case {
    const wchar_t* asked;
    HRESULT result;
    LONG id, datasetId;
  };
  const Case cases[] = {
      {L"kx.Streets", S_OK, streets, 7}, {L"KX.Streets", S_FALSE, -1, -1}, {L"Streets", S_FALSE, -1, -1},
      {L"Rails", S_OK, plain, 9},        {L"kx.Rails", S_FALSE, -1, -1},   {L"city.kx.Roads", S_OK, full, 3},
      {L"kx.Roads", S_FALSE, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.asked));
    // Both start at 0, so the -1 expected on a miss proves that the lookup writes its outputs even
    // when it finds nothing.
    LONG id = 0, datasetId = 0;
    EXPECT_EQ(GetKalvexID(workspace_.Get(), BString(c.asked), &id, &datasetId), c.result);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(datasetId, c.datasetId);
  }
  LONG id = 0;
  // The dataset id is optional: a null pointer for it is accepted.
  EXPECT_EQ(GetKalvexID(workspace_.Get(), BString(L"Rails"), &id, nullptr), S_OK);
  EXPECT_EQ(id, plain);
}

TEST_P(RecordLookups, RecordCacheAnswersWithoutQueryAndSeesEveryChange) {
  // Set before the first insert, so the whole run of reads and changes below goes through the
  // cache.
  db_->withCache = true;
  const LONG streets = Insert(L"Streets", 7, 1);
  ComPtr<IDEKalvex> definition;
  LONG id = -1, datasetId = -1;
  ASSERT_EQ(Read(L"Streets", &definition, &id), S_OK);
  EXPECT_EQ(id, streets);
  EXPECT_EQ(BuildTimeOf(definition.Get()), 1);
  EXPECT_EQ(Read(L"STREETS", &definition, &id), S_OK);
  // With the cache a miss is S_FALSE, not the S_OK of the uncached read.
  EXPECT_EQ(Read(L"Rails", &definition, &id), S_FALSE);
  // Two hits and a miss share one build, so a miss does not make the cache load again.
  EXPECT_EQ(db_->cacheBuilds, 1);

  // Each change drops the cache, and the next lookup builds it anew: the rewrite leads to build 2,
  // the insert of Rails to build 3, the delete to build 4.
  ASSERT_EQ(AlterVTLKalvexsRecord(workspace_.Get(), MakeDefinition(L"Streets", 2).Get(), streets), S_OK);
  ASSERT_EQ(Read(L"Streets", &definition, &id), S_OK);
  EXPECT_EQ(BuildTimeOf(definition.Get()), 2);
  const LONG rails = Insert(L"Rails", 9);
  EXPECT_EQ(GetKalvexID(workspace_.Get(), BString(L"Rails"), &id, &datasetId), S_OK);
  EXPECT_EQ(id, rails);
  EXPECT_EQ(datasetId, 9);
  ASSERT_EQ(DeleteVTLKalvexsRecord(workspace_.Get(), streets), S_OK);
  EXPECT_EQ(Read(L"Streets", &definition, &id), S_FALSE);
  EXPECT_EQ(GetKalvexID(workspace_.Get(), BString(L"Streets"), &id, nullptr), S_FALSE);
  EXPECT_EQ(id, -1);
  // One build for the first read and one after each of the three changes. The last two lookups
  // follow the delete with no change between them, so they share build 4.
  EXPECT_EQ(db_->cacheBuilds, 4);
}

TEST_P(RecordLookups, ListingNamesEveryRowOrOneFeatureDataset) {
  const LONG streets = Insert(L"kx.Streets", 7);
  Insert(L"Rails", 9);
  Insert(L"Roads", 7);
  // Filters 0 and -1 both mean no filter; a positive value keeps the rows of that feature dataset,
  // here 7 with two rows and 8 with none.
  EXPECT_EQ(List(0).size(), 3u);
  EXPECT_EQ(List(-1).size(), 3u);
  const auto seven = List(7);
  ASSERT_EQ(seven.size(), 2u);
  const NameFields first = FieldsOf(seven[0].Get());
  EXPECT_EQ(first.name, L"kx.Streets");
  EXPECT_EQ(first.category, L"File Vantrel Kalvex");
  // The name's datasetId is the row's own id, while the 7 given to Insert, the DatasetID column,
  // comes out as featureDatasetId.
  EXPECT_EQ(first.datasetId, streets);
  EXPECT_EQ(first.featureDatasetId, 7);
  EXPECT_TRUE(first.workspaceName);
  ASSERT_TRUE(first.definition);
  EXPECT_EQ(DefinitionNameOf(first.definition.Get()), L"kx.Streets");
  EXPECT_TRUE(List(8).empty());
}

TEST_P(RecordLookups, ListingSkipsARowWithoutDefinitionAndGoesOn) {
  Insert(L"Streets");
  const LONG broken = Insert(L"Broken");
  Insert(L"Rails");
  // The middle row loses its blob, so a listing that stopped there would return Streets alone.
  // Rails in second place shows that it went on.
  Sql(L"UPDATE " + std::wstring(RowsTable()) + L" SET Properties = NULL WHERE ID = " + std::to_wstring(broken));
  HRESULT hr = E_FAIL;
  const auto names = List(0, &hr);
  EXPECT_EQ(hr, S_OK);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(FieldsOf(names[1].Get()).name, L"Rails");

  // A blob that does not load is the load's failure, with no enumeration.
  Sql(L"UPDATE " + std::wstring(RowsTable()) + L" SET Properties = X'0100' WHERE ID = " + std::to_wstring(broken));
  // A NULL blob is skipped, but a blob that is there and fails to load ends the whole listing,
  // even though the two other rows are sound.
  EXPECT_TRUE(List(0, &hr).empty());
  EXPECT_TRUE(FAILED(hr));
}

// The listing passes over such a row, but a read that asks for it by name reports the error and
// leaves both outputs untouched.
TEST_P(RecordLookups, ReadOfARowWithoutDefinitionIsAnError) {
  const LONG id = Insert(L"Streets");
  Sql(L"UPDATE " + std::wstring(RowsTable()) + L" SET Properties = NULL WHERE ID = " + std::to_wstring(id));
  ComPtr<IDEKalvex> definition;
  LONG found = -5;
  EXPECT_EQ(Read(L"Streets", &definition, &found), storage::kRecordWithoutDefinition);
  EXPECT_FALSE(definition);
  EXPECT_EQ(found, -5);
}

// Bool() yields false and true; true selects the extension table, and the lambda puts the mode's
// name in the test name in place of a number.
INSTANTIATE_TEST_SUITE_P(BothTables, RecordLookups, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ExtensionDatasets" : "Kalvexs"; });

class DatasetNameListing : public SpatialDatabaseTest {};

TEST_F(DatasetNameListing, ArgumentsAndEmptyCursor) {
  ComPtr<ICursor> cursor;
  ASSERT_EQ(OpenRows(c_tnKalvexs)->Search(nullptr, VARIANT_FALSE, &cursor), S_OK);
  EXPECT_EQ(GetDatasetNames(workspace_.Get(), cursor.Get(), 0, nullptr), E_POINTER);
  ComPtr<IEnumDatasetName> names;
  EXPECT_EQ(GetDatasetNames(workspace_.Get(), nullptr, 0, &names), E_INVALIDARG);
  EXPECT_FALSE(names);
  // An empty table is no error: the caller gets an enumeration whose first Next says S_FALSE.
  ASSERT_EQ(GetDatasetNames(workspace_.Get(), cursor.Get(), 0, &names), S_OK);
  ComPtr<IDatasetName> name;
  EXPECT_EQ(names->Next(&name), S_FALSE);
}

TEST_F(DatasetNameListing, OtherDatasetTypesAreNotKalvexes) {
  db_->UseExtensionTable();
  // Rows of stored Kalvexes carry type 19 in this table, so a row of type 20 must stay unseen by
  // both lookups even though its name matches.
  Sql(L"INSERT INTO KX_ExtensionDatasets (Name, DatasetID, DatasetType) VALUES ('Topology', 1, 20)");
  ComPtr<IDEKalvex> definition;
  LONG id = -1;
  EXPECT_EQ(ReadVTLKalvexsRecord(workspace_.Get(), BString(L"Topology"), &definition, &id), S_OK);
  EXPECT_FALSE(definition);
  EXPECT_EQ(GetKalvexID(workspace_.Get(), BString(L"Topology"), &id, nullptr), S_FALSE);
}

// The spatial database's own system-table cache, which answers from the tables at each call.
TEST_F(DatasetNameListing, TheDatabasesOwnCacheAnswersReadsAndIds) {
  // A precondition: if inner_ did not offer this interface, the calls below would test the
  // uncached path instead.
  ASSERT_TRUE(QueryAs<IWorkspaceSystemTableCache>(inner_.Get()));
  LONG id = 0, found = -1, datasetId = -1;
  ASSERT_EQ(WriteVTLKalvexsRecord(inner_.Get(), 5, MakeDefinition(L"Streets", 8).Get(), &id), S_OK);
  ComPtr<IDEKalvex> definition;
  ASSERT_EQ(ReadVTLKalvexsRecord(inner_.Get(), BString(L"STREETS"), &definition, &found), S_OK);
  ASSERT_TRUE(definition);
  EXPECT_EQ(found, id);
  EXPECT_EQ(BuildTimeOf(definition.Get()), 8);
  EXPECT_EQ(GetKalvexID(inner_.Get(), BString(L"Streets"), &found, &datasetId), S_OK);
  EXPECT_EQ(datasetId, 5);
  definition = nullptr;
  // S_FALSE on a miss is the mark of an answer from a cache, as with the record cache.
  EXPECT_EQ(ReadVTLKalvexsRecord(inner_.Get(), BString(L"Rails"), &definition, &found), S_FALSE);
  ASSERT_EQ(DeleteVTLKalvexsRecord(inner_.Get(), id), S_OK);
  EXPECT_EQ(GetKalvexID(inner_.Get(), BString(L"Streets"), &found, nullptr), S_FALSE);
  EXPECT_EQ(found, -1);
}

// A row whose three name columns hold the values given (null: NULL).
class ParsedNames : public SpatialDatabaseTest {};

TEST_F(ParsedNames, PartsAreCopiedByTheDatabaseAndOwnerRules) {
  struct Case {
    const wchar_t* database;
    const wchar_t* owner;
    const wchar_t* name;
    const wchar_t* wantDatabase;
    const wchar_t* wantOwner;
  };
  // An empty text and a NULL both come out as a null pointer, for database and owner alike. The
  // two are independent: city without an owner still yields city.
  const Case cases[] = {
      {nullptr, L"", L"Streets", nullptr, nullptr},     {L"city", L"kx", L"Streets", L"city", L"kx"},
      {nullptr, L"kx", L"Streets", nullptr, L"kx"},     {L"", nullptr, L"Streets", nullptr, nullptr},
      {L"city", nullptr, L"Streets", L"city", nullptr},
  };
  // Null becomes the bare word NULL and L"" becomes '', so the two stay different in the stored
  // row.
  auto literal = [](const wchar_t* v) { return v ? L"'" + std::wstring(v) + L"'" : std::wstring(L"NULL"); };
  LONG id = 0;
  for (const Case& c : cases) {
    ++id;
    Sql(L"INSERT INTO KX_Kalvexs (ID, DatabaseName, Owner, Name) VALUES (" + std::to_wstring(id) + L", " +
        literal(c.database) + L", " + literal(c.owner) + L", " + literal(c.name) + L")");
    auto rows = OpenRows(c_tnKalvexs);
    ComPtr<IRow> row;
    ASSERT_EQ(rows->GetRow(id, &row), S_OK);
    LONG d, o, n;
    rows->FindField(BString(c_fnKalvexsDatabaseName), &d);
    rows->FindField(BString(c_fnKalvexsOwner), &o);
    rows->FindField(BString(c_fnKalvexsName), &n);
    BSTR database = nullptr, owner = nullptr, name = nullptr;
    EXPECT_EQ(ExtractParsedName(row.Get(), d, o, n, &database, &owner, &name), S_OK);
    // Presence is compared before text, so a part that is wrongly there or wrongly missing fails
    // by itself and no null is turned into a string.
    EXPECT_EQ(database != nullptr, c.wantDatabase != nullptr);
    EXPECT_EQ(owner != nullptr, c.wantOwner != nullptr);
    if (c.wantDatabase && database) {
      EXPECT_EQ(std::wstring(BstrView(database)), c.wantDatabase);
    }
    if (c.wantOwner && owner) {
      EXPECT_EQ(std::wstring(BstrView(owner)), c.wantOwner);
    }
    EXPECT_EQ(std::wstring(BstrView(name)), c.name);
    // The extracted texts belong to the caller. SysFreeString accepts null, so absent parts need
    // no test.
    SysFreeString(database);
    SysFreeString(owner);
    SysFreeString(name);
  }
}

}  // namespace
}  // namespace kalvex::testing
