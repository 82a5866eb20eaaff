// The SQLite side of the floors: a fresh database file, one prepared statement stepped per row in
// one transaction, and the network's chunk rows written as the network store keeps them.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

#include "benchmarks/mainjob/floors.h"

namespace kxbench {

class SqliteFile {
 public:
  // A new, empty file at `path` (what was there goes), or an existing one opened to read.
  static SqliteFile Fresh(const std::filesystem::path& path);
  static SqliteFile Read(const std::filesystem::path& path);
  SqliteFile(SqliteFile&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  ~SqliteFile() { sqlite3_close(db_); }

  void Run(const std::string& sql);
  sqlite3_stmt* Prepare(const std::string& sql);
  static void StepDone(sqlite3_stmt* statement);
  sqlite3* db() const { return db_; }

 private:
  explicit SqliteFile(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

// The chunk tables of element creation (attributes false) or of the updater, made and filled.
void WriteChunkTables(SqliteFile& file, const std::vector<ChunkTable>& tables, bool attributes);
// The same into a fresh file at `path`: its seconds.
double ChunkWriteSeconds(const std::filesystem::path& path, const std::vector<ChunkTable>& tables, bool attributes);

}  // namespace kxbench
