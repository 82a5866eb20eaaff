// libpq connections of server workspaces.
#include "platform/gis/postgres/postgres_connection.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/com/bstr.h"
#include "platform/com/error_info.h"
#include "platform/gis/geodatabase.h"

namespace kxgis::pg {

namespace {

// Turns connection text into settings, opens a libpq connection from them, runs statements on it
// and decodes what comes back. Run and CopyIn pass through Guarded, which may set a savepoint
// first, and then reach RunOnce or CopyOnce; Control goes straight to RunOnce. Failures of the
// server become an HRESULT with an error record in ServerError. Guarded and the atomic sections
// share sections_ and libpq's own transaction state, so each successful BeginAtomic needs one
// CommitAtomic or RollbackAtomic, innermost first. The order of these keys matters: ConnectionText
// and Open pair them by index with host, port, database and user.
constexpr const char* kKeys[] = {"host", "port", "dbname", "user"};

// Returns a pointer into the caller's settings, so ParseConnection writes through it; null marks a
// key that is not taken. The match is exact and case-sensitive: "Host" is refused.
std::string* SettingFor(ConnectionSettings* s, std::string_view key) {
  if (key == "host") return &s->host;
  if (key == "port") return &s->port;
  if (key == "dbname") return &s->database;
  if (key == "user") return &s->user;
  return nullptr;
}

// Escapes just the two characters that the quoted branch of ParseConnection treats specially, so a
// value survives the round trip: o'b becomes 'o\'b' and reads back as o'b.
std::string QuoteValue(const std::string& v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace

namespace {
// Refusals name the key, never a value: a value may be a secret put where it does not belong.
HRESULT BadConnection(const std::string& why) {
  return PemmetUtil::ChainError(E_INVALIDARG, iid_of<IWorkspaceFactory>(), Utf8ToWide(why).c_str());
}

// What stands before an "=" is named in a refusal only when it has the shape of a key: a short
// word of letters, digits and "_". Anything else ("hunter2 dbname", a stray value before the next
// key) may hold a secret, and is refused without being shown.
bool LooksLikeKey(const std::string& key) {
  if (key.empty() || key.size() > 32) return false;
  for (char c : key)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}
}  // namespace

// Fills out as it goes, so after a refusal it may hold the pairs read before the bad one. A key
// given twice keeps its last value. Only the database is required; the other settings may stay
// empty.
HRESULT ParseConnection(std::wstring_view wide, ConnectionSettings* out) {
  *out = ConnectionSettings{};
  const std::string text = WideToUtf8(wide);
  size_t i = 0;
  auto skipSpace = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  while (true) {
    skipSpace();
    if (i >= text.size()) break;
    const size_t equals = text.find('=', i);
    if (equals == std::string::npos) return BadConnection("a server connection is written as key=value pairs");
    // The key is everything up to the next "=", inner spaces included, so a stray word before a
    // key becomes part of it and matches no setting.
    std::string key = text.substr(i, equals - i);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    i = equals + 1;
    skipSpace();
    std::string value;
    if (i < text.size() && text[i] == '\'') {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        char c = text[i++];
        // A backslash takes the next character as it is, which lets \' stand in a value without
        // closing it. This holds only between quotes; in an unquoted value a backslash is an
        // ordinary character.
        if (c == '\\' && i < text.size()) {
          value += text[i++];
        } else if (c == '\'') {
          closed = true;
          break;
        } else {
          value += c;
        }
      }
      if (!closed) return BadConnection("a quoted value of the server connection is not closed");
    } else {
      while (i < text.size() && text[i] != ' ' && text[i] != '\t') value += text[i++];
    }
    std::string* slot = SettingFor(out, key);
    if (!slot && !LooksLikeKey(key))
      return BadConnection("a server connection is written as key=value pairs, and something in it is neither");
    // A password, or anything else, has no place here.
    if (!slot)
      return BadConnection("a server connection takes host, port, dbname and user, not " + key +
                           "; a password comes only from the PostgreSQL password file or the environment");
    *slot = value;
  }
  return out->database.empty() ? BadConnection("a server connection names its database (dbname=...)") : S_OK;
}

// Writes the settings in fixed order, leaves out empty ones and quotes each value, so equal
// settings give equal text: host /tmp/s and database roads give host='/tmp/s' dbname='roads'.
std::wstring ConnectionText(const ConnectionSettings& s) {
  std::string text;
  const std::string* values[] = {&s.host, &s.port, &s.database, &s.user};
  for (size_t k = 0; k < 4; ++k) {
    if (values[k]->empty()) continue;
    if (!text.empty()) text += ' ';
    text += std::string(kKeys[k]) + "=" + QuoteValue(*values[k]);
  }
  return Utf8ToWide(text);
}

void Params::Double(double v) {
  // 17 significant digits bring a finite double back to exactly the same value when the server
  // reads the text.
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  Add(text, 0, 701);
}

void Params::Text(std::wstring_view v) { Text(WideToUtf8(v)); }

std::wstring Result::Text(int row, int c) const { return Utf8ToWide(Raw(row, c)); }

// Binary columns of the integer and real types are big-endian; every other column is read as text.
int64_t Result::Int(int row, int c) const {
  const Oid type = PQftype(r_, c);
  if (PQfformat(r_, c) == 1 && (type == 20 || type == 21 || type == 23)) {
    const std::string_view raw = Raw(row, c);
    uint64_t v = 0;
    // Shifts in the most significant byte first, so the result does not depend on the byte order
    // of this machine.
    for (char b : raw) v = (v << 8) | static_cast<uint8_t>(b);
    // Narrowing to the column's own width restores the sign: bytes FF FE give 65534, which as a
    // 16-bit integer is -2. Widened directly it would stay 65534.
    if (raw.size() == 2) return static_cast<int16_t>(v);
    if (raw.size() == 4) return static_cast<int32_t>(v);
    return static_cast<int64_t>(v);
  }
  // A binary real is decoded by Double and loses its fraction, 3.9 giving 3. Int and Double hand
  // over to each other only for the types the other decodes itself, so the calls cannot loop.
  if (PQfformat(r_, c) == 1 && (type == 700 || type == 701)) return static_cast<int64_t>(Double(row, c));
  // Parsing stops at the first character that is no digit, and a null column, whose text is empty,
  // gives 0; IsNull tells the two apart.
  return std::strtoll(std::string(Raw(row, c)).c_str(), nullptr, 10);
}

double Result::Double(int row, int c) const {
  const Oid type = PQftype(r_, c);
  if (PQfformat(r_, c) == 1 && (type == 700 || type == 701)) {
    const std::string_view raw = Raw(row, c);
    uint64_t v = 0;
    for (char b : raw) v = (v << 8) | static_cast<uint8_t>(b);
    if (raw.size() == 4) {
      const uint32_t narrow = static_cast<uint32_t>(v);
      float f;
      // Copies the bit pattern instead of converting the number: bytes 3F 80 00 00 make
      // 0x3F800000, which is 1.0 as a float.
      std::memcpy(&f, &narrow, 4);
      return f;
    }
    double d;
    std::memcpy(&d, &v, 8);
    return d;
  }
  if (PQfformat(r_, c) == 1 && (type == 20 || type == 21 || type == 23)) return static_cast<double>(Int(row, c));
  return std::strtod(std::string(Raw(row, c)).c_str(), nullptr);
}

std::vector<uint8_t> Result::Bytes(int row, int c) const {
  if (PQfformat(r_, c) == 1) {
    const std::string_view raw = Raw(row, c);
    return std::vector<uint8_t>(raw.begin(), raw.end());
  }
  size_t n = 0;
  // libpq allocates the decoded bytes, so they are copied into the vector and given back with
  // PQfreemem. A failed decode returns an empty vector, the same as an empty value.
  unsigned char* decoded = PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(r_, row, c)), &n);
  if (!decoded) return {};
  std::vector<uint8_t> bytes(decoded, decoded + n);
  PQfreemem(decoded);
  return bytes;
}

// Without a result the message comes from the connection and no SQLSTATE is known, so the code
// stays GIS_E_SQL. Both texts belong to libpq, so call this before the result is cleared or the
// connection finished.
HRESULT ServerError(PGconn* conn, const PGresult* result, std::wstring_view place) {
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  const char* message = result ? PQresultErrorMessage(result) : PQerrorMessage(conn);
  std::string text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  HRESULT code = GIS_E_SQL;
  // SQLSTATE 42P07 reports a table that already exists and 42P01 one that does not, which lets
  // callers tell these cases from other SQL failures.
  if (state && std::strcmp(state, "42P07") == 0) code = GIS_E_ALREADY_EXISTS;
  if (state && std::strcmp(state, "42P01") == 0) code = GIS_E_NOT_FOUND;
  const std::wstring detail = L"server database: " + std::wstring(place) + Utf8ToWide(text);
  return PemmetUtil::ChainError(code, iid_of<IWorkspace>(), detail.c_str());
}

HRESULT Connection::Open(const ConnectionSettings& s, std::unique_ptr<Connection>* out) {
  out->reset();
  std::vector<const char*> keys, values;
  const std::string* given[] = {&s.host, &s.port, &s.database, &s.user};
  for (size_t k = 0; k < 4; ++k) {
    // A setting left out is not sent as an empty value; libpq then takes it from its environment
    // or its defaults.
    if (given[k]->empty()) continue;
    keys.push_back(kKeys[k]);
    values.push_back(given[k]->c_str());
  }
  keys.push_back("client_encoding");
  values.push_back("UTF8");
  keys.push_back(nullptr);
  values.push_back(nullptr);
  // The final 0 keeps libpq from expanding a dbname that itself looks like a connection string, so
  // it counts only as a database name.
  PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 0);
  if (!conn) return E_OUTOFMEMORY;
  if (PQstatus(conn) != CONNECTION_OK) {
    // The message lives in conn, so it is read before PQfinish frees it.
    const HRESULT hr = ServerError(conn, nullptr);
    PQfinish(conn);
    return hr;
  }
  out->reset(new Connection(conn));
  // Notices (an IF NOT EXISTS that found the table) are not errors.
  PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
  return (*out)->Control("SET client_min_messages = warning");
}

Connection::~Connection() { PQfinish(conn_); }

// In a caller's transaction a statement that fails would end every later one with it, so it runs
// behind a savepoint of its own there: its failure is reported and the transaction goes on.
template <class F>
HRESULT Connection::Guarded(F&& statement) {
  // Inside an atomic section no savepoint is added, because the section's own rollback undoes the
  // failure; outside a transaction a failed statement undoes itself.
  if (!sections_.empty() || !InTransaction()) return statement();
  HRESULT hr = Control("SAVEPOINT kx_statement");
  if (FAILED(hr)) return hr;
  hr = statement();
  if (FAILED(hr)) {
    // ROLLBACK TO undoes the statement but leaves the savepoint standing, so the RELEASE after it
    // removes it. hr keeps the statement's own failure, whatever these two return.
    Control("ROLLBACK TO SAVEPOINT kx_statement");
    Control("RELEASE SAVEPOINT kx_statement");
    return hr;
  }
  return Control("RELEASE SAVEPOINT kx_statement");
}

HRESULT Connection::Run(const std::string& sql, const Params& params, Result* out, bool binary) {
  return Guarded([&] { return RunOnce(sql, params, out, binary); });
}

HRESULT Connection::CopyIn(const std::string& sql, std::string_view data,
                           const std::function<std::wstring(int64_t)>& place) {
  return Guarded([&] { return CopyOnce(sql, data, place); });
}

// Skips Guarded, which itself calls Control for its savepoints; going through it would recurse,
// and would put savepoints around BEGIN and COMMIT.
HRESULT Connection::Control(const std::string& sql) { return RunOnce(sql, Params(), nullptr, false); }

HRESULT Connection::RunOnce(const std::string& sql, const Params& params, Result* out, bool binary) {
  const int n = params.Count();
  std::vector<const char*> values(n);
  std::vector<int> lengths(n);
  for (int i = 0; i < n; ++i) {
    // A null pointer is how libpq receives SQL NULL; an empty string stays an empty value. The
    // pointers borrow from params, which must outlive the call.
    values[i] = params.nulls_[i] ? nullptr : params.values_[i].data();
    lengths[i] = static_cast<int>(params.values_[i].size());
  }
  Result r(PQexecParams(conn_, sql.c_str(), n, n ? params.types_.data() : nullptr, n ? values.data() : nullptr,
                        n ? lengths.data() : nullptr, n ? params.formats_.data() : nullptr, binary ? 1 : 0));
  const ExecStatusType status = r.get() ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return ServerError(conn_, r.get());
  // Reached only on success, so after a failure the caller's result is untouched.
  if (out) *out = std::move(r);
  return S_OK;
}

namespace {
// The row of a refused COPY, from the server's context ("COPY t, line 7, column c: ...").
int64_t CopyLineOf(const PGresult* result) {
  const char* context = result ? PQresultErrorField(result, PG_DIAG_CONTEXT) : nullptr;
  const char* line = context ? std::strstr(context, ", line ") : nullptr;
  return line ? std::strtoll(line + 7, nullptr, 10) : 0;
}
}  // namespace

HRESULT Connection::CopyOnce(const std::string& sql, std::string_view data,
                             const std::function<std::wstring(int64_t)>& place) {
  Result start(PQexec(conn_, sql.c_str()));
  if (!start.get() || PQresultStatus(start.get()) != PGRES_COPY_IN) return ServerError(conn_, start.get(), place(0));
  // In pieces, so libpq never holds a second copy of a large batch.
  constexpr size_t kPiece = 1 << 20;
  bool sent = true;
  // Pieces may cut a row in two, since the server reads them as one stream: 2.5 MiB goes out as 1,
  // 1 and 0.5 MiB. Empty data sends nothing and the copy ends with no rows.
  for (size_t at = 0; sent && at < data.size(); at += kPiece) {
    const size_t n = std::min(kPiece, data.size() - at);
    sent = PQputCopyData(conn_, data.data() + at, static_cast<int>(n)) == 1;
  }
  // A failed send ends the copy with a message of ours; the server's answer says why.
  if (PQputCopyEnd(conn_, sent ? nullptr : "the rows could not be sent") != 1)
    return ServerError(conn_, nullptr, place(0));
  HRESULT hr = S_OK;
  // Reads until libpq returns null, even after a failure, because the connection accepts no new
  // command before that. The first failure is the one kept.
  while (PGresult* raw = PQgetResult(conn_)) {
    Result r(raw);
    if (SUCCEEDED(hr) && PQresultStatus(raw) != PGRES_COMMAND_OK) hr = ServerError(conn_, raw, place(CopyLineOf(raw)));
  }
  return hr;
}

HRESULT Connection::BeginAtomic() {
  const bool outermost = !InTransaction();
  HRESULT hr = outermost ? Control("BEGIN ISOLATION LEVEL REPEATABLE READ")
                         : Control("SAVEPOINT kx_atomic_" + std::to_string(sections_.size()));
  // Recorded only once the server has accepted it, so a failed begin leaves nothing to commit or
  // roll back.
  if (SUCCEEDED(hr)) sections_.push_back(outermost);
  return hr;
}

HRESULT Connection::CommitAtomic() {
  if (sections_.empty()) return GIS_E_NO_TRANSACTION;
  const bool outermost = sections_.back();
  // The section is closed here even if the COMMIT or RELEASE then fails, so the caller must not
  // follow with RollbackAtomic, which would end the enclosing section instead.
  sections_.pop_back();
  return outermost ? Control("COMMIT") : Control("RELEASE SAVEPOINT kx_atomic_" + std::to_string(sections_.size()));
}

// Does nothing without an open section, and returns no status, so the failure that led here stays
// the one reported by Atomically.
void Connection::RollbackAtomic() {
  if (sections_.empty()) return;
  const bool outermost = sections_.back();
  sections_.pop_back();
  if (outermost) {
    Control("ROLLBACK");
  } else {
    const std::string name = "kx_atomic_" + std::to_string(sections_.size());
    Control("ROLLBACK TO SAVEPOINT " + name);
    Control("RELEASE SAVEPOINT " + name);
  }
}

}  // namespace kxgis::pg
