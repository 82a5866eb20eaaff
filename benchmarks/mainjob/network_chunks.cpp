// The built network's chunk tables, read back from the GeoPackage for the floors to write again.
#include <sqlite3.h>

#include <set>
#include <stdexcept>

#include "benchmarks/mainjob/floors.h"
#include "benchmarks/mainjob/pg_copy.h"

namespace kxbench {
namespace {

// Loads each network table whole into memory as a ChunkTable: its name, two flags, and parallel
// vectors of chunk numbers, presence bytes and data bytes. One reader takes a GeoPackage through
// SQLite, the other a PostgreSQL database through PgConnection. Both first collect the ids of the
// attribute weights, then list the tables that have a Chunk column, then read each table in chunk
// order. Finding no such table throws, so a caller never gets an empty list.
std::vector<uint8_t> Blob(sqlite3_stmt* s, int column) {
  const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(s, column));
  return std::vector<uint8_t>(p, p + sqlite3_column_bytes(s, column));
}

// Weight tables end in a letter and the weight's number: whether that weight is an attribute's.
bool IsAttributeTable(const std::string& name, const std::set<std::string>& attributeIds) {
  // For "N_1_E7" the last underscore is at 3, so the text from 5 on, "7", is looked up as a
  // string. Both callers' name patterns demand an underscore, so rfind finds one.
  return attributeIds.count(name.substr(name.rfind('_') + 2)) != 0;
}

int64_t BigEndian64(const char* p) {
  uint64_t v = 0;
  // The cast to uint8_t matters where char is signed: a byte of 0x80 or more would otherwise
  // sign-extend and overwrite the bits gathered so far. Bytes ending 01 02 after zeros give 258.
  for (int i = 0; i < 8; ++i) v = v << 8 | static_cast<uint8_t>(p[i]);
  return static_cast<int64_t>(v);
}

std::vector<uint8_t> Value(PGresult* result, int row, int column) {
  // The length comes from PQgetlength because a binary value may hold zero bytes; an SQL NULL has
  // length 0 and gives an empty vector.
  const auto* p = reinterpret_cast<const uint8_t*>(PQgetvalue(result, row, column));
  return std::vector<uint8_t>(p, p + PQgetlength(result, row, column));
}

// Weight tables end in a letter and the weight's number ("N_1_E7"); the attribute weights are
// named "...Attr_<n>" in KX_NetWeights.
std::set<std::string> AttributeWeightIds(sqlite3* db) {
  std::set<std::string> ids;
  sqlite3_stmt* s = nullptr;
  // An underscore is a wildcard in LIKE, so it is escaped to match literally. If the table is
  // absent, s stays null and the set comes back empty, which marks no table as an attribute's.
  sqlite3_prepare_v2(db, "SELECT WeightID FROM KX_NetWeights WHERE Name LIKE '%Attr\\_%' ESCAPE '\\'", -1, &s, nullptr);
  while (s && sqlite3_step(s) == SQLITE_ROW) ids.insert(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
  sqlite3_finalize(s);
  return ids;
}

}  // namespace

std::vector<ChunkTable> ReadNetworkChunks(const std::filesystem::path& geoPackage) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(geoPackage.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    throw std::runtime_error("cannot open " + geoPackage.string());
  const std::set<std::string> attributeIds = AttributeWeightIds(db);
  std::vector<ChunkTable> tables;
  sqlite3_stmt* names = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT name, sql LIKE '%\"Present\"%' FROM sqlite_master WHERE type = 'table' AND "
                     "name GLOB 'N_[0-9]*_*' AND sql LIKE '%\"Chunk\"%' ORDER BY name",
                     -1, &names, nullptr);
  while (sqlite3_step(names) == SQLITE_ROW) {
    ChunkTable table;
    table.name = reinterpret_cast<const char*>(sqlite3_column_text(names, 0));
    table.present = sqlite3_column_int(names, 1) != 0;
    table.attribute = IsAttributeTable(table.name, attributeIds);
    // A table without Present selects NULL in its place, so Data is column 2 either way. Blob
    // turns that NULL into an empty vector, which keeps the three vectors the same length.
    const std::string select = "SELECT Chunk, " + std::string(table.present ? "Present" : "NULL") + ", Data FROM \"" +
                               table.name + "\" ORDER BY Chunk";
    sqlite3_stmt* rows = nullptr;
    sqlite3_prepare_v2(db, select.c_str(), -1, &rows, nullptr);
    while (rows && sqlite3_step(rows) == SQLITE_ROW) {
      table.chunks.push_back(sqlite3_column_int64(rows, 0));
      table.presentBlobs.push_back(Blob(rows, 1));
      table.dataBlobs.push_back(Blob(rows, 2));
    }
    sqlite3_finalize(rows);
    tables.push_back(std::move(table));
  }
  sqlite3_finalize(names);
  sqlite3_close(db);
  if (tables.empty()) throw std::runtime_error("no network tables in " + geoPackage.string());
  return tables;
}

std::vector<ChunkTable> ReadServerNetworkChunks(const std::string& database) {
  PgConnection pg(database);
  std::set<std::string> attributeIds;
  // Query returns binary values, and text in binary form is its plain characters, so the cast lets
  // the id be read as a string.
  auto weights = pg.Query("SELECT \"WeightID\"::text FROM \"KX_NetWeights\" WHERE \"Name\" LIKE '%Attr\\_%'");
  for (int i = 0; i < PQntuples(weights.get()); ++i) attributeIds.insert(PQgetvalue(weights.get(), i, 0));
  auto names = pg.Query(
      "SELECT table_name::text, bool_or(column_name = 'Present')::int::text FROM information_schema.columns "
      "WHERE table_schema = 'public' AND table_name ~ '^N_[0-9]+_' GROUP BY table_name "
      "HAVING bool_or(column_name = 'Chunk') ORDER BY 1");
  std::vector<ChunkTable> tables;
  for (int t = 0; t < PQntuples(names.get()); ++t) {
    ChunkTable table;
    table.name = PQgetvalue(names.get(), t, 0);
    table.present = std::string(PQgetvalue(names.get(), t, 1)) == "1";
    table.attribute = IsAttributeTable(table.name, attributeIds);
    // The cast to bigint fixes the value at the eight bytes BigEndian64 reads, whatever integer
    // type the column has. The empty bytea holds the place of a missing Present.
    auto rows = pg.Query("SELECT \"Chunk\"::bigint, " + std::string(table.present ? "\"Present\"" : "''::bytea") +
                         ", \"Data\" FROM \"" + table.name + "\" ORDER BY 1");
    for (int i = 0; i < PQntuples(rows.get()); ++i) {
      table.chunks.push_back(BigEndian64(PQgetvalue(rows.get(), i, 0)));
      table.presentBlobs.push_back(Value(rows.get(), i, 1));
      table.dataBlobs.push_back(Value(rows.get(), i, 2));
    }
    tables.push_back(std::move(table));
  }
  if (tables.empty()) throw std::runtime_error("no network tables in the server database " + database);
  return tables;
}

}  // namespace kxbench
