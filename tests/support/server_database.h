// The test server and a database of one's own on it. scripts/run_tests.sh starts a private server
// and sets KX_PG_SOCKET_DIR and KX_PG_USER (the password reaches libpq through PGPASSFILE); without
// them the server tests are skipped. Each ServerDatabase is made with a unique name and dropped
// when the object goes.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <string>

#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/gis/geodatabase.h"

namespace kxtest {

inline bool HaveTestServer() { return std::getenv("KX_PG_SOCKET_DIR") != nullptr; }

#define KX_REQUIRE_TEST_SERVER()                                                                  \
  do {                                                                                            \
    if (!::kxtest::HaveTestServer())                                                              \
      GTEST_SKIP() << "no test server: KX_PG_SOCKET_DIR is not set (scripts/run_tests.sh sets it)"; \
  } while (0)

// The connection text of the server, without a database.
inline std::wstring ServerConnection() {
  const char* dir = std::getenv("KX_PG_SOCKET_DIR");
  const char* user = std::getenv("KX_PG_USER");
  std::string text = std::string("host='") + (dir ? dir : "") + "'";
  if (user) text += std::string(" user='") + user + "'";
  return Utf8ToWide(text);
}

class ServerDatabase {
 public:
  ServerDatabase() {
    static std::atomic<int> counter{0};
    std::random_device entropy;
    name_ = "kx_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" + std::to_string(entropy() % 100000);
  }
  ~ServerDatabase() { Drop(); }
  ServerDatabase(const ServerDatabase&) = delete;
  ServerDatabase& operator=(const ServerDatabase&) = delete;

  const std::string& Name() const { return name_; }
  std::wstring Connection() const { return ServerConnection() + L" dbname='" + Utf8ToWide(name_) + L"'"; }

  // Makes the database through the server factory and opens it.
  HRESULT Create(IWorkspace** out) {
    ComPtr<IWorkspaceFactory> factory;
    HRESULT hr = kxgis::NewServerWorkspaceFactory(&factory);
    if (FAILED(hr)) return hr;
    BSTR server = SysAllocStringView(ServerConnection());
    BSTR name = SysAllocStringView(Utf8ToWide(name_));
    hr = factory->Create(server, name, out);
    SysFreeString(server);
    SysFreeString(name);
    made_ = SUCCEEDED(hr);
    return hr;
  }

  void Drop() {
    if (!made_) return;
    made_ = false;
    const std::string dir = std::getenv("KX_PG_SOCKET_DIR");
    const char* user = std::getenv("KX_PG_USER");
    const char* keys[] = {"host", "user", "dbname", nullptr};
    const char* values[] = {dir.c_str(), user ? user : "", "postgres", nullptr};
    PGconn* conn = PQconnectdbParams(keys, values, 0);
    if (PQstatus(conn) == CONNECTION_OK) {
      char* quoted = PQescapeIdentifier(conn, name_.c_str(), name_.size());
      PQclear(PQexec(conn, ("DROP DATABASE IF EXISTS " + std::string(quoted) + " WITH (FORCE)").c_str()));
      PQfreemem(quoted);
    }
    PQfinish(conn);
  }

 private:
  std::string name_;
  bool made_ = false;
};

}  // namespace kxtest
