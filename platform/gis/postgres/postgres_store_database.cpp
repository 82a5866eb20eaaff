// The network store's database over a server workspace's connection: the store's ?N parameters
// become $N, its values travel bound, and its blobs as bytea in binary form.
#include "platform/gis/postgres/postgres_store_database.h"

#include "platform/network/logical_network_faces.h"

namespace kxgis::pg {
namespace {

// ?N (or a bare ?) outside quotes becomes $N.
std::string Numbered(const std::string& sql) {
  std::string out;
  out.reserve(sql.size() + 8);
  // Holds the quote character that is open, so a ? in a literal or a quoted name stays as it is. A
  // doubled quote, as in 'it''s', closes and reopens at once and needs no case of its own.
  char quote = 0;
  int next = 1;
  for (size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (quote) {
      if (c == quote) quote = 0;
      out += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      out += c;
    } else if (c == '?') {
      size_t j = i + 1;
      while (j < sql.size() && sql[j] >= '0' && sql[j] <= '9') ++j;
      out += '$';
      // "a = ? AND b = ?" becomes "a = $1 AND b = $2", while ?2 keeps its number as $2.
      out += j > i + 1 ? sql.substr(i + 1, j - i - 1) : std::to_string(next);
      ++next;
      // One short of the next character, because the loop's own increment follows.
      i = j - 1;
    } else {
      out += c;
    }
  }
  return out;
}

// A statement that gathers its values and does nothing on the server until the first Step. That
// call runs the SQL and keeps the whole result; later calls just move to the next row. Rows are
// read after a Step that returned S_OK.
class PgStatement final : public kxnet::StoreStatement {
 public:
  PgStatement(Connection* conn, std::string sql) : conn_(conn), sql_(std::move(sql)) {}
  void BindInt(int i, int64_t v) override { Slot(i) = Value{std::to_string(v), false}; }
  void BindText(int i, const std::string& v) override { Slot(i) = Value{v, false}; }
  void BindBlob(int i, const void* p, size_t n) override {
    Slot(i) = Value{std::string(static_cast<const char*>(p), n), true};
  }
  HRESULT Step() override {
    if (!ran_) {
      Params params;
      // The position in values_ is the parameter number, the first being $1. Numbers travel as
      // their digits, so 42 is sent as "42"; just blobs take the other path.
      for (const Value& v : values_) v.blob ? params.Blob(v.text.data(), v.text.size()) : params.Untyped(v.text);
      // Set before the run, so a Step after a failed one does not send the statement again; Reset
      // is needed for that.
      ran_ = true;
      row_ = -1;
      if (HRESULT hr = conn_->Run(sql_, params, &result_, true); FAILED(hr)) return hr;
    }
    // row_ starts at -1, so the first Step lands on row 0. A statement without rows, such as an
    // insert, gives S_FALSE at once.
    return ++row_ < result_.Rows() ? S_OK : S_FALSE;
  }
  // Drops the bound values along with the result, so each value has to be bound again before the
  // next Step.
  void Reset() override {
    ran_ = false;
    values_.clear();
    result_ = Result();
  }
  bool IsInteger(int c) override {
    const Oid type = result_.Type(c);
    return type == 20 || type == 21 || type == 23;
  }
  int64_t Int(int c) override { return result_.IsNull(row_, c) ? 0 : result_.Int(row_, c); }
  std::string Text(int c) override { return std::string(result_.Raw(row_, c)); }
  // Callers use the bytes before Reset or destruction, which let go of the result they come from.
  const void* Blob(int c) override { return result_.Raw(row_, c).data(); }
  size_t Bytes(int c) override { return result_.Raw(row_, c).size(); }

 private:
  struct Value {
    std::string text;
    bool blob = false;
  };
  Value& Slot(int i) {
    // Parameters count from 1 and may be bound in any order: binding 3 first makes three slots,
    // with 1 and 2 holding empty text until they are bound.
    if (values_.size() < static_cast<size_t>(i)) values_.resize(static_cast<size_t>(i));
    return values_[static_cast<size_t>(i) - 1];
  }
  Connection* conn_;
  std::string sql_;
  std::vector<Value> values_;
  Result result_;
  bool ran_ = false;
  int row_ = -1;
};

class PgStoreDatabase final : public kxnet::StoreDatabase {
 public:
  explicit PgStoreDatabase(std::shared_ptr<Connection> conn) : conn_(std::move(conn)) {}
  // The connection's address, so two stores over the same connection have the same identity.
  const void* Identity() const override { return conn_.get(); }
  bool ReadOnly() override { return false; }
  HRESULT Exec(const std::string& sql) override { return conn_->Exec(sql); }
  std::unique_ptr<kxnet::StoreStatement> Prepare(const std::string& sql) override {
    // The statement keeps a bare pointer to the connection and must not outlive it.
    return std::make_unique<PgStatement>(conn_.get(), Numbered(sql));
  }
  bool TableExists(const std::string& name) override {
    Params p;
    p.Text(name);
    Result r;
    // A query that fails is reported as a missing table.
    return SUCCEEDED(conn_->Run("SELECT 1 FROM pg_catalog.pg_tables WHERE schemaname = current_schema() AND "
                                "tablename = $1",
                                p, &r)) &&
           r.Rows() > 0;
  }
  HRESULT BeginAtomic() override { return conn_->BeginAtomic(); }
  HRESULT CommitAtomic() override { return conn_->CommitAtomic(); }
  void RollbackAtomic() override { conn_->RollbackAtomic(); }
  const char* BlobType() const override { return "BYTEA"; }
  // Builds an insert that updates the row when its key exists. Columns "id, a, b" with key "id"
  // and count 3 give VALUES ($1, $2, $3) and SET a = EXCLUDED.a, b = EXCLUDED.b. The key needs a
  // unique constraint and the same spelling as in columns, and at least one other column must be
  // there, or the SET list is empty. count must equal the number of columns.
  std::string ReplaceInto(const std::string& table, const std::string& columns, const std::string& key,
                          int count) const override {
    std::string marks, updates;
    for (int i = 1; i <= count; ++i) marks += (i > 1 ? ", $" : "$") + std::to_string(i);
    size_t start = 0;
    while (start < columns.size()) {
      size_t comma = columns.find(',', start);
      if (comma == std::string::npos) comma = columns.size();
      std::string column = columns.substr(start, comma - start);
      while (!column.empty() && column.front() == ' ') column.erase(0, 1);
      if (column != key) updates += (updates.empty() ? "" : ", ") + column + " = EXCLUDED." + column;
      start = comma + 1;
    }
    return "INSERT INTO " + table + " (" + columns + ") VALUES (" + marks + ") ON CONFLICT (" + key + ") DO UPDATE SET " +
           updates;
  }
  const char* NoCaseCollation() const override { return ""; }
  const char* AnyValueType() const override { return " TEXT"; }
  std::string TableListQuery() const override {
    return "SELECT tablename FROM pg_catalog.pg_tables WHERE schemaname = current_schema()";
  }
  std::string SameNameCondition(const std::string& column, int index) const override {
    // Written with ?N and not $N, since the condition becomes part of SQL that Prepare renumbers.
    return "lower(" + column + ") = lower(?" + std::to_string(index) + ")";
  }

 private:
  std::shared_ptr<Connection> conn_;
};

}  // namespace

std::shared_ptr<kxnet::StoreDatabase> NewStoreDatabase(std::shared_ptr<Connection> conn) {
  return std::make_shared<PgStoreDatabase>(std::move(conn));
}

}  // namespace kxgis::pg
