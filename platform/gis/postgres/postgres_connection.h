// One libpq connection of a server workspace, its parameters and results. Values always travel
// as bound parameters (PQexecParams), identifiers through Quote(); a password is never part of the
// settings: libpq finds it in the standard password file or environment itself.
#pragma once

#include <libpq-fe.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/types.h"
#include "platform/gis/sql/sql_text.h"

namespace kxgis::pg {

// Where the server is and who connects. host is a host name or a socket folder.
struct ConnectionSettings {
  std::string host, port, database, user;
};

// "host=/tmp/s port=5432 dbname=roads user=gis" (values may be single-quoted, with \' and \\);
// only these four keys are taken: a password or any other key is refused with E_INVALIDARG.
HRESULT ParseConnection(std::wstring_view text, ConnectionSettings* out);
// The canonical text of settings, as ParseConnection reads it back.
std::wstring ConnectionText(const ConnectionSettings& settings);

using sql::Quote;  // "name" with inner double quotes doubled

class Params {
 public:
  void Int(int64_t v) { Add(std::to_string(v), 0, 20); }
  void Double(double v);
  void Text(std::string v) { Add(std::move(v), 0, 25); }
  void Text(std::wstring_view v);
  // A parameter whose type the server works out from the statement.
  void Untyped(std::string v) { Add(std::move(v), 0, 0); }
  void Blob(const void* data, size_t size) {
    Add(std::string(static_cast<const char*>(data), size), 1, 17);
  }
  void Null() {
    values_.emplace_back();
    nulls_.push_back(true);
    formats_.push_back(0);
    types_.push_back(0);
  }
  int Count() const { return static_cast<int>(values_.size()); }
  void Clear() {
    values_.clear();
    nulls_.clear();
    formats_.clear();
    types_.clear();
  }

 private:
  friend class Connection;
  void Add(std::string v, int format, Oid type) {
    values_.push_back(std::move(v));
    nulls_.push_back(false);
    formats_.push_back(format);
    types_.push_back(type);
  }
  std::vector<std::string> values_;
  std::vector<bool> nulls_;
  std::vector<int> formats_;
  std::vector<Oid> types_;
};

class Result {
 public:
  Result() = default;
  explicit Result(PGresult* r) : r_(r) {}
  Result(Result&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
  Result& operator=(Result&& o) noexcept {
    std::swap(r_, o.r_);
    return *this;
  }
  ~Result() { PQclear(r_); }
  int Rows() const { return r_ ? PQntuples(r_) : 0; }
  int Columns() const { return r_ ? PQnfields(r_) : 0; }
  bool IsNull(int row, int c) const { return PQgetisnull(r_, row, c) != 0; }
  std::string_view Raw(int row, int c) const {
    return {PQgetvalue(r_, row, c), static_cast<size_t>(PQgetlength(r_, row, c))};
  }
  std::wstring Text(int row, int c) const;
  int64_t Int(int row, int c) const;
  double Double(int row, int c) const;
  // A binary-format column's bytes, or a text-format bytea column decoded.
  std::vector<uint8_t> Bytes(int row, int c) const;
  std::string Name(int c) const { return PQfname(r_, c); }
  Oid Type(int c) const { return PQftype(r_, c); }
  Oid TableOid(int c) const { return PQftable(r_, c); }
  PGresult* get() const { return r_; }

 private:
  PGresult* r_ = nullptr;
};

class Connection {
 public:
  static HRESULT Open(const ConnectionSettings& settings, std::unique_ptr<Connection>* out);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  PGconn* handle() const { return conn_; }
  // A statement with $1, $2 ... parameters; binary asks every column in binary form.
  HRESULT Run(const std::string& sql, const Params& params, Result* out = nullptr, bool binary = false);
  HRESULT Exec(const std::string& sql) { return Run(sql, Params()); }
  // "COPY ... FROM STDIN" fed with data, the rows in the statement's format. A refusal's text
  // begins with place(row): row is the refused row's number from 1, or 0 when none is named.
  HRESULT CopyIn(const std::string& sql, std::string_view data, const std::function<std::wstring(int64_t)>& place);
  // BEGIN, COMMIT, ROLLBACK and savepoints, run as they are.
  HRESULT Control(const std::string& sql);
  bool InTransaction() const { return PQtransactionStatus(conn_) != PQTRANS_IDLE; }
  // A transaction begun by the caller's own BEGIN, which ends only by the caller's COMMIT or
  // ROLLBACK, not by an atomic section.
  bool InCallersTransaction() const { return InTransaction() && (sections_.empty() || !sections_.front()); }
  // Nestable: the outermost begins a transaction unless the caller has one open, the inner ones
  // are savepoints, so a failure rolls back only what its section wrote.
  HRESULT BeginAtomic();
  HRESULT CommitAtomic();
  void RollbackAtomic();
  // Runs body inside an atomic section.
  template <class F>
  HRESULT Atomically(F&& body) {
    HRESULT hr = BeginAtomic();
    if (FAILED(hr)) return hr;
    hr = body();
    if (FAILED(hr)) {
      RollbackAtomic();
      return hr;
    }
    return CommitAtomic();
  }

 private:
  explicit Connection(PGconn* conn) : conn_(conn) {}
  PGconn* conn_;
  HRESULT RunOnce(const std::string& sql, const Params& params, Result* out, bool binary);
  HRESULT CopyOnce(const std::string& sql, std::string_view data, const std::function<std::wstring(int64_t)>& place);
  // Runs one statement behind a savepoint of its own when it is in a caller's transaction.
  template <class F>
  HRESULT Guarded(F&& statement);
  // Per open section: whether it began the transaction (else it is a savepoint).
  std::vector<bool> sections_;
};

// The failure of a statement, with an error record that names what the server said, after what
// the caller names (a class, a row).
HRESULT ServerError(PGconn* conn, const PGresult* result, std::wstring_view place = {});

}  // namespace kxgis::pg
