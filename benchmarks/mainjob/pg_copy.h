// The server side of the benchmark: a scratch database made from the test server's template (as
// the main job's shell cases make theirs), a libpq connection to it, and binary COPY in and out.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kxbench {

bool HaveServer();  // KX_PG_SOCKET_DIR is set

class PgConnection {
 public:
  explicit PgConnection(const std::string& database);
  ~PgConnection() { PQfinish(conn_); }
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  void Exec(const std::string& sql);
  using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;
  // The rows of a query, every value in binary form.
  Result Query(const std::string& sql);
  // `sql` is a COPY ... FROM STDIN (FORMAT binary); `rows` the tuples, header and trailer added.
  void CopyIn(const std::string& sql, const std::vector<uint8_t>& rows);
  // `sql` is a COPY ... TO STDOUT (FORMAT binary); each tuple's bytes past the header go to `row`.
  void CopyOut(const std::string& sql, const std::function<void(const uint8_t*, size_t)>& row);

 private:
  PGconn* conn_;
};

// A database of its own on the test server, dropped when this goes.
class ScratchDatabase {
 public:
  explicit ScratchDatabase(const std::string& purpose);
  ~ScratchDatabase();
  ScratchDatabase(const ScratchDatabase&) = delete;
  ScratchDatabase& operator=(const ScratchDatabase&) = delete;
  const std::string& Name() const { return name_; }
  // The connection text the library's server factory takes.
  std::string Connection() const;

 private:
  std::string name_;
};

// Tuples in PostgreSQL's binary COPY form: big-endian lengths and integers.
class BinaryRows {
 public:
  BinaryRows& Row(int16_t fields) { return Big(fields); }
  BinaryRows& Int32(int32_t v) { return Big(int32_t{4}).Big(v); }
  BinaryRows& Int64(int64_t v) { return Big(int32_t{8}).Big(v); }
  BinaryRows& Field(const uint8_t* data, size_t size) {
    Big(static_cast<int32_t>(size));
    bytes_.insert(bytes_.end(), data, data + size);
    return *this;
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  template <class T>
  BinaryRows& Big(T v) {
    auto u = static_cast<std::make_unsigned_t<T>>(v);
    for (int shift = 8 * (sizeof(T) - 1); shift >= 0; shift -= 8) bytes_.push_back(static_cast<uint8_t>(u >> shift));
    return *this;
  }
  std::vector<uint8_t> bytes_;
};

}  // namespace kxbench
