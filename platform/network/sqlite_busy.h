// Waiting on a SQLite file that another connection holds (a reader's open transaction, a tool
// going through the file): bounded by the DatabaseBusyTimeout setting, and a failure after the
// wait recorded in words that name the file.
#pragma once

#include "platform/com/types.h"

struct sqlite3;

namespace kxnet {

// Milliseconds, under the current user's Kalvex key; 0 waits not at all.
inline constexpr wchar_t kSettingsKey[] = L"Software\\ULVO\\Vantrel\\Kalvex";
inline constexpr wchar_t kDatabaseBusyTimeoutSetting[] = L"DatabaseBusyTimeout";
inline constexpr DWORD kDefaultDatabaseBusyTimeout = 5000;

// Makes a connection wait up to the setting's time for a lock another connection holds.
void WaitWhenBusy(sqlite3* db);
// Whether a result code says the database was busy or locked.
bool IsBusy(int code);
// E_ACCESSDENIED, with an error record saying the file is busy (locked by another connection) and
// how long the connection waited.
HRESULT BusyFailure(sqlite3* db);

}  // namespace kxnet
