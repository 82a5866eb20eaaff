// The database a network store writes through: a SQLite handle (a GeoPackage, or the file beside
// shapefiles) or a server connection that a workspace driver hands over. The store's statements are
// written once in the SQL both understand; the few places where the two differ are asked of the
// database (the blob column type, an insert that replaces a row by its key, how a case-blind name
// is compared). Parameters are ?1, ?2 ... and always bound, never spliced into the text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/com/types.h"

struct sqlite3;

namespace kxnet {

class StoreStatement {
 public:
  virtual ~StoreStatement() = default;
  virtual void BindInt(int index, int64_t value) = 0;
  virtual void BindText(int index, const std::string& utf8) = 0;
  virtual void BindBlob(int index, const void* data, size_t size) = 0;
  // S_OK with a row, S_FALSE when done, else the failure.
  virtual HRESULT Step() = 0;
  // Runs to completion, then clears the bindings for the next use.
  HRESULT Run() {
    HRESULT hr = Step();
    while (hr == S_OK) hr = Step();
    Reset();
    return SUCCEEDED(hr) ? S_OK : hr;
  }
  virtual void Reset() = 0;
  virtual bool IsInteger(int column) = 0;
  virtual int64_t Int(int column) = 0;
  virtual std::string Text(int column) = 0;
  virtual const void* Blob(int column) = 0;
  virtual size_t Bytes(int column) = 0;
};

class StoreDatabase {
 public:
  virtual ~StoreDatabase() = default;
  // What tells two databases apart: two objects over one connection give the same value.
  virtual const void* Identity() const = 0;
  virtual bool ReadOnly() = 0;
  virtual HRESULT Exec(const std::string& sql) = 0;
  // Null when the statement cannot be prepared.
  virtual std::unique_ptr<StoreStatement> Prepare(const std::string& sql) = 0;
  virtual bool TableExists(const std::string& name) = 0;
  // A nestable all-or-nothing section: what runs between Begin and Commit lands whole or not at
  // all, and what it reads is one state of the database.
  virtual HRESULT BeginAtomic() = 0;
  virtual HRESULT CommitAtomic() = 0;
  virtual void RollbackAtomic() = 0;
  virtual const char* BlobType() const = 0;
  // "INSERT ..." of columns (the first is the key) that replaces the row with the same key.
  virtual std::string ReplaceInto(const std::string& quotedTable, const std::string& columns,
                                  const std::string& keyColumn, int count) const = 0;
  // What makes a text column compare without regard to case ("" where the comparison says so).
  virtual const char* NoCaseCollation() const = 0;
  // The column type of a value that holds numbers and texts.
  virtual const char* AnyValueType() const = 0;
  // A query whose rows are the names of the database's tables (those a store may make).
  virtual std::string TableListQuery() const = 0;
  // A condition comparing a text column with parameter ?index, without regard to case.
  virtual std::string SameNameCondition(const std::string& column, int index) const = 0;
};

// Over a SQLite handle; owned: closed with the object.
std::unique_ptr<StoreDatabase> SqliteStoreDatabase(sqlite3* db, bool owned);
// Opens a SQLite file for a store (flags as sqlite3_open_v2 takes them).
HRESULT OpenSqliteStoreDatabase(const std::string& file, int flags, std::unique_ptr<StoreDatabase>* out);

}  // namespace kxnet
