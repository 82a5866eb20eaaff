// libpq for the benchmark.
#include "benchmarks/mainjob/pg_copy.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace kxbench {
namespace {

// Wraps one libpq connection for plain statements, binary queries and binary COPY, and turns each
// refused command into a std::runtime_error carrying the server's message. The socket directory
// and user come from the environment, where an unset variable reads as an empty string. A scratch
// database is created and dropped through short-lived connections to the "postgres" database,
// since a session cannot drop the database it is connected to.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

// A variable that is set but empty counts as no server.
bool HaveServer() { return !Env("KX_PG_SOCKET_DIR").empty(); }

PgConnection::PgConnection(const std::string& database) {
  const std::string host = Env("KX_PG_SOCKET_DIR"), user = Env("KX_PG_USER");
  // The two arrays are matched by position and end at the null entry. The final 0 in the connect
  // call keeps the database name literal, so a whole connection string cannot be passed as the
  // name.
  const char* keys[] = {"host", "user", "dbname", nullptr};
  const char* values[] = {host.c_str(), user.c_str(), database.c_str(), nullptr};
  conn_ = PQconnectdbParams(keys, values, 0);
  if (PQstatus(conn_) != CONNECTION_OK)
    throw std::runtime_error("cannot connect to " + database + ": " + PQerrorMessage(conn_));
}

void PgConnection::Exec(const std::string& sql) {
  PGresult* result = PQexec(conn_, sql.c_str());
  const ExecStatusType status = PQresultStatus(result);
  // The status is taken before the result is cleared; the error text belongs to the connection, so
  // it can still be read afterwards.
  PQclear(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
    throw std::runtime_error("the server refused " + sql + ": " + PQerrorMessage(conn_));
}

PgConnection::Result PgConnection::Query(const std::string& sql) {
  // The last argument, 1, asks for binary results. PQexecParams takes a single statement, and the
  // unique_ptr clears the result even when the check below throws.
  Result result(PQexecParams(conn_, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1), &PQclear);
  if (PQresultStatus(result.get()) != PGRES_TUPLES_OK)
    throw std::runtime_error("the server refused " + sql + ": " + PQerrorMessage(conn_));
  return result;
}

void PgConnection::CopyIn(const std::string& sql, const std::vector<uint8_t>& rows) {
  PGresult* started = PQexec(conn_, sql.c_str());
  const bool ready = PQresultStatus(started) == PGRES_COPY_IN;
  PQclear(started);
  if (!ready) throw std::runtime_error("the server refused " + sql + ": " + PQerrorMessage(conn_));
  // The signature, then zero flags and no header extension.
  const char header[19] = {'P', 'G', 'C', 'O', 'P', 'Y', '\n', '\377', '\r', '\n', 0};
  // A field count of -1 in 16 bits marks the end of the tuples.
  const char trailer[2] = {'\377', '\377'};
  // PQputCopyData takes an int length, so the rows go in pieces of 1 MiB: 2.5 MiB is sent as 1, 1
  // and 0.5. A piece may end in the middle of a tuple.
  constexpr size_t kPiece = 1 << 20;
  bool sent = PQputCopyData(conn_, header, sizeof header) == 1;
  for (size_t at = 0; sent && at < rows.size(); at += kPiece)
    sent = PQputCopyData(conn_, reinterpret_cast<const char*>(rows.data()) + at,
                         static_cast<int>(std::min(kPiece, rows.size() - at))) == 1;
  sent = sent && PQputCopyData(conn_, trailer, 2) == 1 && PQputCopyEnd(conn_, nullptr) == 1;
  // Errors in the rows, such as a duplicate key, show up in this result and not in the sends. The
  // results after it are drained to null, because libpq takes no new command before that.
  PGresult* result = PQgetResult(conn_);
  const bool done = sent && PQresultStatus(result) == PGRES_COMMAND_OK;
  PQclear(result);
  while ((result = PQgetResult(conn_))) PQclear(result);
  if (!done) throw std::runtime_error("the server refused the rows of " + sql + ": " + PQerrorMessage(conn_));
}

void PgConnection::CopyOut(const std::string& sql, const std::function<void(const uint8_t*, size_t)>& row) {
  PGresult* started = PQexec(conn_, sql.c_str());
  const bool ready = PQresultStatus(started) == PGRES_COPY_OUT;
  PQclear(started);
  if (!ready) throw std::runtime_error("the server refused " + sql + ": " + PQerrorMessage(conn_));
  char* data = nullptr;
  bool first = true;
  // Each buffer is freed once its turn ends, so `row` must copy whatever it wants to keep. The
  // loop stops both at the end of the data and on an error; the result read afterwards tells them
  // apart.
  for (int n; (n = PQgetCopyData(conn_, &data, 0)) > 0; PQfreemem(data)) {
    // The first message carries the 19-byte header before the first tuple; the last is the trailer.
    const size_t skip = first ? 19 : 0;
    first = false;
    // A lone trailer has n = 2, which is not above 0 + 2, and a header with just the trailer has n
    // = 21, which is not above 19 + 2; neither reaches `row`.
    if (static_cast<size_t>(n) > skip + 2) row(reinterpret_cast<const uint8_t*>(data) + skip, n - skip);
  }
  PGresult* result = PQgetResult(conn_);
  const bool done = PQresultStatus(result) == PGRES_COMMAND_OK;
  PQclear(result);
  while ((result = PQgetResult(conn_))) PQclear(result);
  if (!done) throw std::runtime_error("the server failed " + sql + ": " + PQerrorMessage(conn_));
}

// The process id keeps runs side by side apart: purpose "x" in process 42 gives kx_bench_x_42. The
// name goes into the SQL unquoted, so `purpose` must be lower case and valid in an identifier.
ScratchDatabase::ScratchDatabase(const std::string& purpose)
    : name_("kx_bench_" + purpose + "_" + std::to_string(getpid())) {
  PgConnection("postgres").Exec("CREATE DATABASE " + name_ + " TEMPLATE kx_template");
}

ScratchDatabase::~ScratchDatabase() {
  try {
    // FORCE ends sessions still open on the database, which would otherwise block the drop. A
    // failure is swallowed because an exception leaving a destructor ends the program.
    PgConnection("postgres").Exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  } catch (const std::exception&) {
  }
}

std::string ScratchDatabase::Connection() const {
  return "host=" + Env("KX_PG_SOCKET_DIR") + " user=" + Env("KX_PG_USER") + " dbname=" + name_;
}

}  // namespace kxbench
