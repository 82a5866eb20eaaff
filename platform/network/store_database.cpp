// The SQLite side of a network store's database.
#include "platform/network/store_database.h"

#include <sqlite3.h>

#include "platform/network/logical_network_faces.h"
#include "platform/network/sqlite_busy.h"

namespace kxnet {
namespace {

// Carries the store's database and statement interfaces onto the SQLite C API. A database object
// wraps one connection and prepares statement objects, which finalize themselves when destroyed
// and so must go before the connection closes. Failed steps and direct executions both pass
// through one translation from SQLite codes to HRESULTs, where a busy file also leaves an error
// record. Atomic sections are savepoints, so they nest inside a transaction the host already has
// open. Closing is left to the host unless the object was told it owns the handle.
HRESULT SqlFailure(int rc, sqlite3* db) {
  if (rc == SQLITE_READONLY) return LN_E_READ_ONLY;
  if (rc == SQLITE_NOMEM) return E_OUTOFMEMORY;
  if (IsBusy(rc)) return BusyFailure(db);
  return E_FAIL;
}

class SqliteStatement final : public StoreStatement {
 public:
  explicit SqliteStatement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~SqliteStatement() override { sqlite3_finalize(stmt_); }
  void BindInt(int i, int64_t v) override { sqlite3_bind_int64(stmt_, i, v); }
  void BindText(int i, const std::string& v) override {
    // SQLite takes its own copy here, so the caller's string may go away before the statement
    // runs.
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  // The blob is not copied: the caller's buffer must stay alive and unchanged until the statement
  // is reset or bound anew. For size 0 a non-null pointer is passed, since a null one would bind
  // SQL NULL instead of an empty blob.
  void BindBlob(int i, const void* p, size_t n) override { sqlite3_bind_blob64(stmt_, i, n ? p : "", n, SQLITE_STATIC); }
  HRESULT Step() override {
    const int rc = sqlite3_step(stmt_);
    return rc == SQLITE_ROW ? S_OK : rc == SQLITE_DONE ? S_FALSE : SqlFailure(rc, sqlite3_db_handle(stmt_));
  }
  void Reset() override {
    sqlite3_reset(stmt_);
    // A reset alone keeps the old bindings, among them pointers to blob buffers the caller may
    // since have freed.
    sqlite3_clear_bindings(stmt_);
  }
  bool IsInteger(int c) override { return sqlite3_column_type(stmt_, c) == SQLITE_INTEGER; }
  int64_t Int(int c) override { return sqlite3_column_int64(stmt_, c); }
  std::string Text(int c) override {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, c));
    // SQL NULL comes back as an empty string. The byte count is asked for after the text, so that
    // it measures the UTF-8 form just produced.
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, c))) : std::string();
  }
  const void* Blob(int c) override { return sqlite3_column_blob(stmt_, c); }
  size_t Bytes(int c) override { return static_cast<size_t>(sqlite3_column_bytes(stmt_, c)); }

 private:
  sqlite3_stmt* stmt_;
};

class SqliteDatabase final : public StoreDatabase {
 public:
  SqliteDatabase(sqlite3* db, bool owned) : db_(db), owned_(owned) {}
  ~SqliteDatabase() override {
    if (owned_) sqlite3_close(db_);
  }
  const void* Identity() const override { return db_; }
  bool ReadOnly() override { return sqlite3_db_readonly(db_, "main") == 1; }
  HRESULT Exec(const std::string& sql) override {
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? S_OK : SqlFailure(rc, db_);
  }
  std::unique_ptr<StoreStatement> Prepare(const std::string& sql) override {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt);
      // The SQLite code is dropped here; a caller sees only the null pointer.
      return nullptr;
    }
    return std::make_unique<SqliteStatement>(stmt);
  }
  bool TableExists(const std::string& name) override {
    auto s = Prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    if (!s) return false;
    s->BindText(1, name);
    return s->Step() == S_OK;
  }
  // A savepoint outside a transaction starts one, and its release then commits; inside a
  // transaction it only marks a point to return to. Nested sections share the name, and SQLite
  // picks the innermost match.
  HRESULT BeginAtomic() override { return Exec("SAVEPOINT kx_network"); }
  HRESULT CommitAtomic() override { return Exec("RELEASE kx_network"); }
  void RollbackAtomic() override {
    // Rolling back to a savepoint undoes the work but leaves the savepoint in place. Without the
    // release that follows, the section and its locks would stay open.
    Exec("ROLLBACK TO kx_network");
    Exec("RELEASE kx_network");
  }
  const char* BlobType() const override { return "BLOB"; }
  std::string ReplaceInto(const std::string& table, const std::string& columns, const std::string&,
                          int count) const override {
    std::string marks;
    // Numbered from 1 as SQLite counts parameters: a count of 3 gives "?1, ?2, ?3".
    for (int i = 1; i <= count; ++i) marks += (i > 1 ? ", ?" : "?") + std::to_string(i);
    // The key column goes unused because SQLite finds the row to replace through the table's own
    // primary key or unique constraint, which the table therefore has to declare.
    return "INSERT OR REPLACE INTO " + table + " (" + columns + ") VALUES (" + marks + ")";
  }
  const char* NoCaseCollation() const override { return " COLLATE NOCASE"; }
  // No declared type keeps what is stored as it is; BLOB says so to readers that want a type.
  const char* AnyValueType() const override { return " BLOB"; }
  std::string TableListQuery() const override { return "SELECT name FROM sqlite_master WHERE type = 'table'"; }
  std::string SameNameCondition(const std::string& column, int index) const override {
    return column + " = ?" + std::to_string(index) + " COLLATE NOCASE";
  }

 private:
  sqlite3* db_;
  bool owned_;
};

}  // namespace

std::unique_ptr<StoreDatabase> SqliteStoreDatabase(sqlite3* db, bool owned) {
  return std::make_unique<SqliteDatabase>(db, owned);
}

HRESULT OpenSqliteStoreDatabase(const std::string& file, int flags, std::unique_ptr<StoreDatabase>* out) {
  out->reset();
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and it has to be closed; closing
    // null does nothing.
    sqlite3_close(db);
    return rc == SQLITE_READONLY || rc == SQLITE_PERM ? LN_E_READ_ONLY : E_FAIL;
  }
  WaitWhenBusy(db);
  *out = SqliteStoreDatabase(db, true);
  return S_OK;
}

}  // namespace kxnet
