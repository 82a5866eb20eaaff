// SQLite for the floors.
#include "benchmarks/mainjob/sqlite_floor.h"

#include <chrono>

namespace kxbench {
namespace {

// An empty blob is still a blob, not NULL.
void BindBlob(sqlite3_stmt* statement, int column, const std::vector<uint8_t>& blob) {
  // Binding a null pointer stores SQL NULL whatever the length, and an empty vector's data() may
  // be null, which the NOT NULL columns would refuse. This byte lends a real address with length
  // 0, and it is static so that the address outlives the call.
  static const uint8_t kNone = 0;
  // SQLITE_STATIC makes SQLite keep the pointer without copying, so the blob must stay alive and
  // unchanged until the row has been stepped.
  sqlite3_bind_blob(statement, column, blob.empty() ? &kNone : blob.data(), static_cast<int>(blob.size()),
                    SQLITE_STATIC);
}

}  // namespace

SqliteFile SqliteFile::Fresh(const std::filesystem::path& path) {
  // A missing file is no error here. An old one has to go because sqlite3_open would open it, and
  // its tables would collide with the CREATE TABLE statements.
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot make " + path.string());
  return SqliteFile(db);
}

SqliteFile SqliteFile::Read(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  // Without the create flag a missing file is an error instead of a new empty database.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    throw std::runtime_error("cannot open " + path.string());
  return SqliteFile(db);
}

void SqliteFile::Run(const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    // The text is copied before SQLite's own buffer is freed, because the exception message still
    // needs it.
    const std::string text = error ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error("SQLite refused " + sql + ": " + text);
  }
}

sqlite3_stmt* SqliteFile::Prepare(const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
    throw std::runtime_error("SQLite refused " + sql + ": " + sqlite3_errmsg(db_));
  // The caller owns the statement and must finalize it before the file closes, since sqlite3_close
  // refuses while statements remain.
  return statement;
}

void SqliteFile::StepDone(sqlite3_stmt* statement) {
  if (sqlite3_step(statement) != SQLITE_DONE) throw std::runtime_error("an SQLite write failed");
  // The reset lets the same statement take the next row's values.
  sqlite3_reset(statement);
}

void WriteChunkTables(SqliteFile& file, const std::vector<ChunkTable>& tables, bool attributes) {
  // One transaction spans all the tables, so the rows don't each pay for a commit of their own.
  file.Run("BEGIN");
  for (const ChunkTable& table : tables) {
    if (table.attribute != attributes) continue;
    const std::string quoted = "\"" + table.name + "\"";
    file.Run("CREATE TABLE " + quoted + " (\"Chunk\" INTEGER PRIMARY KEY, " +
             (table.present ? "\"Present\" BLOB NOT NULL, " : "") + "\"Data\" BLOB NOT NULL)");
    sqlite3_stmt* insert = file.Prepare("INSERT INTO " + quoted + " VALUES (?, ?" + (table.present ? ", ?)" : ")"));
    for (size_t i = 0; i < table.chunks.size(); ++i) {
      // Parameters count from 1, so the data blob is bound as 2, or as 3 when the table has a
      // present column.
      int column = 1;
      sqlite3_bind_int64(insert, column++, table.chunks[i]);
      if (table.present) BindBlob(insert, column++, table.presentBlobs[i]);
      BindBlob(insert, column, table.dataBlobs[i]);
      SqliteFile::StepDone(insert);
    }
    sqlite3_finalize(insert);
  }
  file.Run("COMMIT");
}

double ChunkWriteSeconds(const std::filesystem::path& path, const std::vector<ChunkTable>& tables, bool attributes) {
  const auto start = std::chrono::steady_clock::now();
  SqliteFile file = SqliteFile::Fresh(path);
  WriteChunkTables(file, tables, attributes);
  // The value is computed before the destructor of `file` runs, so the seconds include the commit
  // but not the close.
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace kxbench
