// SQLite connection and statement helpers for the drivers that keep their data in SQLite files.
#include "platform/gis/sql/sqlite_db.h"

#include <cctype>

#include "platform/com/error_info.h"
#include "platform/network/sqlite_busy.h"

namespace kxgis::gpkg {

// The cases are primary result codes; Open switches extended codes off, so the connection's
// results match them.
HRESULT SqlError(int code) {
  switch (code) {
    case SQLITE_NOMEM: return E_OUTOFMEMORY;
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_READONLY: return GIS_E_IO;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return E_ACCESSDENIED;
    default: return GIS_E_SQL;
  }
}

// Call it right after the failing call, since sqlite3_errmsg describes the connection's most
// recent one. A database without a file has an empty file name and is reported as "the database".
HRESULT SqlFailure(sqlite3* db, int code) {
  const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
  const char* message = db ? sqlite3_errmsg(db) : nullptr;
  const std::string text = std::string(file && *file ? file : "the database") + ": " +
                           (message ? message : sqlite3_errstr(code));
  return PemmetUtil::ChainError(SqlError(code), IID_IUnknown, Utf8ToWide(text).c_str());
}

HRESULT Database::Open(const std::wstring& path, bool create, std::unique_ptr<Database>* out) {
  auto db = std::make_unique<Database>();
  // NOMUTEX leaves out SQLite's own locking, so a connection must not be used by two threads at
  // once.
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(WideToUtf8(path).c_str(), &db->db_, flags, nullptr);
  if (rc != SQLITE_OK) return rc == SQLITE_CANTOPEN ? STG_E_FILENOTFOUND : SqlError(rc);
  sqlite3_extended_result_codes(db->db_, 0);
  kxnet::WaitWhenBusy(db->db_);
  *out = std::move(db);
  return S_OK;
}

HRESULT Database::Prepare(std::string_view sql, Statement* out) {
  sqlite3_stmt* s = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s, &tail);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(s);
    return kxnet::IsBusy(rc) ? kxnet::BusyFailure(db_) : SqlFailure(db_, rc);
  }
  if (!s) return GIS_E_SQL;  // nothing but white space or comments
  // One statement per call: "SELECT 1; " passes, while "SELECT 1; SELECT 2" is refused and its
  // compiled first statement finalized.
  for (const char* p = tail; p && p < sql.data() + sql.size(); ++p)
    if (!std::isspace(static_cast<unsigned char>(*p)) && *p != ';') {
      sqlite3_finalize(s);
      return GIS_E_SQL;
    }
  *out = Statement(s);
  return S_OK;
}

// Returns SQLite's own code, with the failure already reported, so callers only need to map the
// code as Run does.
int Statement::Step() {
  const int rc = sqlite3_step(s_);
  if (kxnet::IsBusy(rc)) kxnet::BusyFailure(sqlite3_db_handle(s_));
  else if (rc != SQLITE_ROW && rc != SQLITE_DONE) SqlFailure(sqlite3_db_handle(s_), rc);
  return rc;
}

HRESULT Database::Run(std::string_view sql) {
  Statement s;
  HRESULT hr = Prepare(sql, &s);
  if (FAILED(hr)) return hr;
  int rc;
  // Rows are stepped over and dropped, because the statement has finished its work only at
  // SQLITE_DONE.
  while ((rc = s.Step()) == SQLITE_ROW) {
  }
  return rc == SQLITE_DONE ? S_OK : SqlError(rc);
}

}  // namespace kxgis::gpkg
