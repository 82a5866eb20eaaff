// The bounded wait on a busy SQLite file and the words of its failure.
#include "platform/network/sqlite_busy.h"

#include <sqlite3.h>

#include <algorithm>
#include <string>

#include "platform/com/bstr.h"
#include "platform/com/error_info.h"
#include "platform/com/registry.h"

namespace kxnet {
namespace {

// Turns the user's wait setting into SQLite's busy timeout and, when a lock outlasts that wait,
// into an error text naming the file; the setting is capped at 0x7FFFFFFF because SQLite takes a
// signed int, and 0xFFFFFFFF would otherwise arrive as -1 and switch waiting off.
DWORD BusyTimeout() {
  const DWORD ms = registry::ReadDword(HKEY_CURRENT_USER, kSettingsKey, kDatabaseBusyTimeoutSetting,
                                       kDefaultDatabaseBusyTimeout);
  return std::min<DWORD>(ms, 0x7FFFFFFF);
}

}  // namespace

void WaitWhenBusy(sqlite3* db) { sqlite3_busy_timeout(db, static_cast<int>(BusyTimeout())); }

// Extended result codes keep the primary code in their low byte, so the mask catches them too: 517
// (SQLITE_BUSY_SNAPSHOT) & 0xFF is 5, SQLITE_BUSY.
bool IsBusy(int code) { return (code & 0xFF) == SQLITE_BUSY || (code & 0xFF) == SQLITE_LOCKED; }

HRESULT BusyFailure(sqlite3* db) {
  const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
  const std::string text = std::string(file && *file ? file : "the database") +
                           ": the database is busy: another connection holds a lock on it (gave up after " +
                           std::to_string(BusyTimeout()) + " ms; the " + WideToUtf8(kDatabaseBusyTimeoutSetting) +
                           " setting sets the wait)";
  return PemmetUtil::ChainError(E_ACCESSDENIED, IID_IUnknown, Utf8ToWide(text).c_str());
}

}  // namespace kxnet
