// A thin owner of one SQLite connection and its statements. Values always go in as bound
// parameters; identifiers through Quote(). A connection waits a while for a lock another holds.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/gis/geodatabase.h"
#include "platform/gis/sql/sql_text.h"

namespace kxgis::gpkg {

using sql::Quote;

class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* s) : s_(s) {}
  Statement(Statement&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
  Statement& operator=(Statement&& o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Statement() { sqlite3_finalize(s_); }

  sqlite3_stmt* get() const { return s_; }
  void BindInt(int i, int64_t v) { sqlite3_bind_int64(s_, i, v); }
  void BindDouble(int i, double v) { sqlite3_bind_double(s_, i, v); }
  void BindText(int i, std::string_view v) {
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  void BindText(int i, std::wstring_view v) { BindText(i, WideToUtf8(v)); }
  void BindBlob(int i, const void* p, size_t n) { sqlite3_bind_blob(s_, i, p, static_cast<int>(n), SQLITE_TRANSIENT); }
  void BindNull(int i) { sqlite3_bind_null(s_, i); }
  // SQLITE_ROW, SQLITE_DONE or an error code. A failure is also recorded in words: SQLite's own
  // message, or for a database still busy after the wait, the busy text of
  // platform/network/sqlite_busy.h.
  int Step();
  void Reset() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  int64_t Int(int c) const { return sqlite3_column_int64(s_, c); }
  double Double(int c) const { return sqlite3_column_double(s_, c); }
  std::wstring Text(int c) const {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s_, c));
    return t ? Utf8ToWide(std::string_view(t, sqlite3_column_bytes(s_, c))) : std::wstring();
  }
  bool IsNull(int c) const { return sqlite3_column_type(s_, c) == SQLITE_NULL; }

 private:
  sqlite3_stmt* s_ = nullptr;
};

class Database {
 public:
  ~Database() { sqlite3_close_v2(db_); }
  static HRESULT Open(const std::wstring& path, bool create, std::unique_ptr<Database>* out);

  // Compiles exactly one statement; text after it (a second statement) is refused. A statement
  // SQLite cannot compile is recorded with its message.
  HRESULT Prepare(std::string_view sql, Statement* out);
  // Runs one statement without results.
  HRESULT Run(std::string_view sql);
  sqlite3* handle() const { return db_; }
  int64_t LastRowId() const { return sqlite3_last_insert_rowid(db_); }

 private:
  sqlite3* db_ = nullptr;
};

// The failure code for a SQLite result code.
HRESULT SqlError(int code);
// The same, with an error record that names the file and gives SQLite's own message.
HRESULT SqlFailure(sqlite3* db, int code);

}  // namespace kxgis::gpkg
