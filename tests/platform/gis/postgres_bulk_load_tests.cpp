// Rows loaded in bulk into a server class: stored as row-by-row statements store them, a row the
// server refuses named with the batch left out, ids as one-by-one inserts give them, and a class
// loaded in the caller's transaction indexed once loaded and found by a spatial search.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/gis/driver.h"
#include "platform/gis/reference_rows.h"
#include "tests/support/server_database.h"
#include "tests/support/error_record_text.h"

namespace kxgis::test {
namespace {

enum Column { kOid, kSmall, kInt, kSingle, kDouble, kDate, kName, kBytes, kShape, kColumns };

FieldDef Field(const wchar_t* name, int32_t type) {
  FieldDef f;
  f.name = name;
  f.type = type;
  return f;
}

// A class of one column of each kind, its lines in a registry reference (the column's srid).
std::vector<FieldDef> BulkFields() {
  std::vector<FieldDef> fields = {Field(L"OBJECTID", kGisFieldOID),   Field(L"S", kGisFieldSmallInteger),
                                  Field(L"I", kGisFieldInteger),      Field(L"F", kGisFieldSingle),
                                  Field(L"D", kGisFieldDouble),       Field(L"T", kGisFieldDate),
                                  Field(L"N", kGisFieldString),       Field(L"B", kGisFieldBlob),
                                  Field(L"Shape", kGisFieldGeometry)};
  fields[kName].length = 20;
  fields[kShape].geometryType = kGisGeometryPolyline;
  EXPECT_EQ(MakeReference(32633, L"", GridRow{L"WGS 84 / UTM zone 33N"}, &fields[kShape].reference), S_OK);
  return fields;
}

ShapeData Line(std::vector<std::vector<XY>> parts) {
  ShapeData shape;
  shape.type = kGisGeometryPolyline;
  for (const auto& part : parts) {
    shape.partStarts.push_back(static_cast<int32_t>(shape.points.size()));
    shape.points.insert(shape.points.end(), part.begin(), part.end());
  }
  return shape;
}

Record Row(std::vector<Value> values, ShapeData shape = {}) {
  Record r;
  r.values = std::move(values);
  r.values.resize(kColumns);
  r.shape = std::move(shape);
  return r;
}

std::wstring LastErrorText() { return kxtest::TakeErrorText(); }

class ServerBulkLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    KX_REQUIRE_TEST_SERVER();
    ComPtr<IWorkspace> workspace;
    ASSERT_EQ(db_.Create(&workspace), S_OK);
    ASSERT_EQ(OpenServerDriver(db_.Connection(), &driver_), S_OK);
  }

  std::shared_ptr<TableSource> MakeClass(const wchar_t* name) {
    std::shared_ptr<TableSource> table;
    EXPECT_EQ(driver_->CreateTable(name, BulkFields(), L"", &table), S_OK);
    return table;
  }

  // The first column of each row of a query, as text, from a connection of the test's own.
  std::vector<std::string> Sql(const std::string& sql) {
    const std::string dir = std::getenv("KX_PG_SOCKET_DIR");
    const char* user = std::getenv("KX_PG_USER");
    const char* keys[] = {"host", "user", "dbname", nullptr};
    const char* values[] = {dir.c_str(), user ? user : "", db_.Name().c_str(), nullptr};
    PGconn* conn = PQconnectdbParams(keys, values, 0);
    std::vector<std::string> rows;
    PGresult* r = PQexec(conn, sql.c_str());
    EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(conn);
    for (int i = 0; i < PQntuples(r); ++i) rows.push_back(PQgetvalue(r, i, 0));
    PQclear(r);
    PQfinish(conn);
    return rows;
  }

  kxtest::ServerDatabase db_;
  std::shared_ptr<WorkspaceDriver> driver_;
};

// Each row goes in twice: alone (one COPY of values of their columns' kinds) and beside a row with
// a not-a-number in a narrow real column (which only the server converts, so that batch goes by
// statements);
// both stored rows must be the same to the last bit, the srid of the shape included.
TEST_F(ServerBulkLoad, ValuesLoadedInBulkAreStoredAsRowByRowStatementsStoreThem) {
  auto table = MakeClass(L"Bulk");
  ASSERT_TRUE(table);
  const struct {
    const char* what;
    Record row;
  } cases[] = {
      {"plain values", Row({{}, int64_t{5}, int64_t{123456}, 1.5, 3.25, 45000.5, std::wstring(L"Straße"),
                            std::vector<uint8_t>{0, 1, 2, 255}},
                           Line({{{500000, 5000000}, {500010.25, 5000000.5}}}))},
      {"limits and roundings", Row({{}, int64_t{-32768}, int64_t{INT32_MIN}, 0.1, -0.0, 36526.123456789,
                                    std::wstring(L"it's \"quoted\"\t\\"), std::vector<uint8_t>{}},
                                   Line({{{1, 2}, {3, 4}}, {{5, 6}, {7, 8}, {9, 10}}}))},
      {"nulls", Row({})},
      {"values of another kind", Row({{}, 7.0, 3.0, int64_t{3}, int64_t{9007199254740993}, int64_t{40000},
                                      int64_t{42}, {}},
                                     Line({{{0, 0}, {1, 1}}}))},
      {"a real in a text column", Row({{}, {}, {}, {}, {}, {}, 2.5}, Line({{{0, 0}, {0, 1}}}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Record> alone = {c.row};
    ASSERT_EQ(table->Insert(&alone), S_OK) << LastErrorText();
    std::vector<Record> mixed = {c.row, Row({{}, {}, {}, std::numeric_limits<double>::quiet_NaN()})};
    ASSERT_EQ(table->Insert(&mixed), S_OK) << LastErrorText();
    const std::string row = "SELECT ROW(\"S\", \"I\", \"F\", \"D\", \"T\", \"N\", \"B\", ST_AsEWKB(\"Shape\")) "
                            "FROM \"Bulk\" WHERE \"OBJECTID\" = ";
    EXPECT_EQ(Sql("SELECT (" + row + std::to_string(alone[0].oid) + ") IS NOT DISTINCT FROM (" + row +
                  std::to_string(mixed[0].oid) + ")"),
              std::vector<std::string>{"t"})
        << Sql(row + std::to_string(alone[0].oid))[0] << "\n" << Sql(row + std::to_string(mixed[0].oid))[0];
    EXPECT_EQ(Sql("SELECT \"F\" FROM \"Bulk\" WHERE \"OBJECTID\" = " + std::to_string(mixed[1].oid)),
              std::vector<std::string>{"NaN"});
  }
  EXPECT_EQ(Sql("SELECT DISTINCT ST_SRID(\"Shape\") FROM \"Bulk\" WHERE \"Shape\" IS NOT NULL"),
            std::vector<std::string>{"32633"});
}

// The error names the class and the refused row's object id; no row of the batch is stored and
// the rows that were to take ids from the class get none.
TEST_F(ServerBulkLoad, ARowTheServerRefusesLeavesItsWholeBatchOutAndIsNamed) {
  auto table = MakeClass(L"Bulk");
  ASSERT_TRUE(table);
  const struct {
    const char* what;
    int32_t firstId;  // -1: the ids come from the class
    std::wstring refusedId;
  } cases[] = {{"ids from the class", -1, L"object id 4"}, {"ids given", 10, L"object id 13"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Record> batch;
    for (int k = 0; k < 5; ++k) {
      batch.push_back(Row({{}, int64_t{k}, {}, {}, {}, {}, std::wstring(k == 3 ? 25 : 3, L'x')}));
      batch.back().oid = c.firstId < 0 ? -1 : c.firstId + k;
    }
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(table->Insert(&batch), GIS_E_SQL);
    const std::wstring said = LastErrorText();
    EXPECT_NE(said.find(L"class Bulk"), std::wstring::npos) << said;
    EXPECT_NE(said.find(c.refusedId), std::wstring::npos) << said;
    int64_t count = -1;
    ASSERT_EQ(table->Count(L"", &count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(batch[0].oid, c.firstId);
  }
  // The class takes rows again after a refused batch.
  std::vector<Record> good = {Row({{}, int64_t{1}})};
  EXPECT_EQ(table->Insert(&good), S_OK) << LastErrorText();
}

// Ids from the class's sequence and ids handed out before the write (as a buffered cursor does)
// follow on from each other across batches; a spatial search of the class made in the transaction
// finds the right rows, and every class made in it has its spatial index once committed. A class
// made outside a transaction is indexed at once; one rolled back is gone. A table whose ids come
// from no sequence counts on from its greatest id.
TEST_F(ServerBulkLoad, AClassLoadedInTheCallersTransactionIsIndexedOnceLoaded) {
  ASSERT_EQ(driver_->Begin(), S_OK);
  auto table = MakeClass(L"Bulk");
  ASSERT_TRUE(table);
  auto lines = [](int first, int count, bool giveIds, int32_t firstId) {
    std::vector<Record> batch;
    for (int k = first; k < first + count; ++k) {
      batch.push_back(Row({{}, {}, int64_t{k}}, Line({{{500000.0 + k, 5000000}, {500000.5 + k, 5000000}}})));
      if (giveIds) batch.back().oid = firstId + (k - first);
    }
    return batch;
  };
  std::vector<Record> first = lines(0, 1000, false, 0);
  ASSERT_EQ(table->Insert(&first), S_OK) << LastErrorText();
  int32_t next = 0;
  ASSERT_EQ(table->NextOid(&next), S_OK);
  EXPECT_EQ(next, 1001);
  std::vector<Record> second = lines(1000, 1000, true, next);
  ASSERT_EQ(table->Insert(&second), S_OK) << LastErrorText();
  std::vector<Record> third = lines(2000, 1000, false, 0);
  ASSERT_EQ(table->Insert(&third), S_OK) << LastErrorText();
  EXPECT_EQ(first.front().oid, 1);
  EXPECT_EQ(first.back().oid, 1000);
  EXPECT_EQ(second.back().oid, 2000);
  EXPECT_EQ(third.front().oid, 2001);
  EXPECT_EQ(third.back().oid, 3000);

  std::unique_ptr<RowReader> found;
  const wchar_t* box = L"ST_Intersects(\"Shape\", ST_MakeEnvelope(500010.2, 4999999, 500012.2, 5000001, 32633))";
  ASSERT_EQ(table->Search(box, &found), S_OK)
      << LastErrorText();
  std::vector<int32_t> ids;
  for (Record r; found->Next(&r) == S_OK;) ids.push_back(r.oid);
  EXPECT_EQ(ids, (std::vector<int32_t>{11, 12, 13}));
  // Two more classes, one loaded and one left empty, are indexed by the commit.
  auto unread = MakeClass(L"Unread");
  ASSERT_TRUE(unread);
  std::vector<Record> rows = lines(0, 10, false, 0);
  ASSERT_EQ(unread->Insert(&rows), S_OK);
  ASSERT_TRUE(MakeClass(L"Empty"));
  ASSERT_EQ(driver_->Commit(), S_OK) << LastErrorText();
  const std::string gist = "SELECT count(*) FROM pg_indexes WHERE indexdef LIKE '%USING gist%' AND tablename = ";
  for (const char* name : {"'Bulk'", "'Unread'", "'Empty'"})
    EXPECT_EQ(Sql(gist + name), std::vector<std::string>{"1"}) << name;

  ASSERT_TRUE(MakeClass(L"Outside"));
  ASSERT_EQ(driver_->ExecuteSql(L"CREATE TABLE \"Plain\" (\"OBJECTID\" INTEGER PRIMARY KEY, \"N\" TEXT)"), S_OK);
  std::shared_ptr<TableSource> plain;
  ASSERT_EQ(driver_->OpenTable(L"Plain", &plain), S_OK);
  ASSERT_EQ(plain->NextOid(&next), S_OK);
  EXPECT_EQ(next, 1);
  std::vector<Record> given(2);
  for (int k = 0; k < 2; ++k) given[k] = {next + k, {Value{}, std::wstring(L"x")}, {}};
  ASSERT_EQ(plain->Insert(&given), S_OK) << LastErrorText();
  ASSERT_EQ(plain->NextOid(&next), S_OK);
  EXPECT_EQ(next, 3);
  EXPECT_EQ(Sql(gist + "'Outside'"), std::vector<std::string>{"1"});

  ASSERT_EQ(driver_->Begin(), S_OK);
  auto gone = MakeClass(L"Gone");
  ASSERT_TRUE(gone);
  std::vector<Record> some = lines(0, 10, false, 0);
  ASSERT_EQ(gone->Insert(&some), S_OK);
  ASSERT_EQ(driver_->Rollback(), S_OK);
  ASSERT_EQ(driver_->Begin(), S_OK);
  EXPECT_EQ(driver_->Commit(), S_OK) << LastErrorText();
  EXPECT_EQ(Sql("SELECT count(*) FROM pg_tables WHERE tablename = 'Gone'"), std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace kxgis::test
