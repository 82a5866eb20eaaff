// The whole network build over an N x N street grid (N^2 junctions, 2 * N * (N - 1) two-vertex
// edges, N from KX_GRID_SIDE, 1000 when unset), from a GeoPackage feature dataset, from
// shapefiles and (with a test server, KX_PG_SOCKET_DIR) from a server database's feature dataset,
// with the sorts in memory and with a budget of 1/16 of the sorted data, beside the I/O floor in
// the same binary: a plain loop that reads the same features and writes the same junctions and
// edges into SQLite, or on the server plain libpq COPY out of the same rows and into two tables. Counters: records (edges) per second, the ratio to the floor of
// the same store, the largest memory figure of Build.txt and the process's max RSS, seconds per
// phase of Build.txt, the updater's [Shape] values per second and a script attribute's values per
// second read back over every edge. Run one benchmark per process for a meaningful max RSS.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <unordered_map>
#include <vector>

#include "builder/build_records.h"
#include "platform/com/registry.h"
#include "tests/dataset/kalvex_fixture.h"
#include "tests/support/scratch_temp_folder.h"
#include "tests/support/server_database.h"

namespace {

using namespace kalvex;
using namespace kalvex::testing;

int Side() {
  const char* text = std::getenv("KX_GRID_SIDE");
  return text ? std::atoi(text) : 1000;
}

constexpr double kOriginX = 400000, kOriginY = 5000000, kSpacing = 10;

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double MaxRssMB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024;
}

// A store holding the grid's streets: each junction's edge to the east, then to the south.
class GridWorld {
 public:
  explicit GridWorld(Store store) : world_(store, false) {
    const int n = Side();
    ComPtr<IFeatureCursor> out;
    world_.streets()->Insert(VARIANT_TRUE, &out);
    auto add = [&](double x0, double y0, double x1, double y1) {
      ComPtr<IRowValues> buffer;
      world_.streets()->CreateFeatureBuffer(&buffer);
      buffer.As<IFeatureShape>()->putref_Shape(kxgis::test::Line({{{x0, y0}, {x1, y1}}}).Get());
      VARIANT oid;
      out->InsertFeature(buffer.Get(), &oid);
      ++edges_;
    };
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c) {
        const double x = kOriginX + c * kSpacing, y = kOriginY + r * kSpacing;
        if (c + 1 < n) add(x, y, x + kSpacing, y);
        if (r + 1 < n) add(x, y, x, y + kSpacing);
      }
    out->Flush();
  }
  KalvexWorld& world() { return world_; }
  int64_t edges() const { return edges_; }

 private:
  KalvexWorld world_;
  int64_t edges_ = 0;
};

// The floor: every feature read, its two ends matched to junctions by coordinates, and the
// junctions and edges written to a fresh SQLite database in one transaction.
double Floor(GridWorld& grid, const std::filesystem::path& folder) {
  const auto start = std::chrono::steady_clock::now();
  const std::string path = (folder / "floor.sqlite").string();
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db,
               "CREATE TABLE junctions(eid INTEGER PRIMARY KEY, x REAL, y REAL);"
               "CREATE TABLE edges(eid INTEGER PRIMARY KEY, oid INTEGER, from_eid INTEGER, to_eid INTEGER,"
               " length REAL);BEGIN;",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* junction = nullptr;
  sqlite3_stmt* edge = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO junctions VALUES(?,?,?)", -1, &junction, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO edges VALUES(?,?,?,?,?)", -1, &edge, nullptr);
  struct Hash {
    size_t operator()(const std::pair<double, double>& p) const {
      return std::hash<double>()(p.first) * 31 ^ std::hash<double>()(p.second);
    }
  };
  std::unordered_map<std::pair<double, double>, int64_t, Hash> junctions;
  auto junctionOf = [&](double x, double y) {
    auto [it, added] = junctions.try_emplace({x, y}, static_cast<int64_t>(junctions.size()) + 1);
    if (added) {
      sqlite3_bind_int64(junction, 1, it->second);
      sqlite3_bind_double(junction, 2, x);
      sqlite3_bind_double(junction, 3, y);
      sqlite3_step(junction);
      sqlite3_reset(junction);
    }
    return it->second;
  };
  ComPtr<IFeatureCursor> in;
  grid.world().streets()->Search(nullptr, VARIANT_TRUE, &in);
  int64_t eid = 0;
  for (ComPtr<IFeature> feature; in->NextFeature(&feature) == S_OK && feature;) {
    ComPtr<IGeometry> shape;
    feature->get_Shape(&shape);
    LONG oid = 0;
    feature->get_OID(&oid);
    auto vertices = shape.As<ILineVertices>();
    LONG count = 0;
    vertices->get_PointCount(&count);
    double x0, y0, x1, y1;
    vertices->QueryCoords(0, &x0, &y0);
    vertices->QueryCoords(count - 1, &x1, &y1);
    sqlite3_bind_int64(edge, 1, ++eid);
    sqlite3_bind_int64(edge, 2, oid);
    sqlite3_bind_int64(edge, 3, junctionOf(x0, y0));
    sqlite3_bind_int64(edge, 4, junctionOf(x1, y1));
    sqlite3_bind_double(edge, 5, std::hypot(x1 - x0, y1 - y0));
    sqlite3_step(edge);
    sqlite3_reset(edge);
  }
  sqlite3_finalize(junction);
  sqlite3_finalize(edge);
  sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return Seconds(start);
}

// A reading of the little-endian WKB the server hands out: a MultiLineString's first and last
// points (the grid's lines have one part of two vertices).
bool LineEnds(const std::vector<uint8_t>& wkb, double* x0, double* y0, double* x1, double* y1) {
  // order(1) type(4) parts(4) | order(1) type(4) count(4) points...
  if (wkb.size() < 9 + 9 + 32 || wkb[0] != 1) return false;
  uint32_t count = 0;
  std::memcpy(&count, wkb.data() + 14, 4);
  if (count < 2 || wkb.size() < 18 + 16 * static_cast<size_t>(count)) return false;
  std::memcpy(x0, wkb.data() + 18, 8);
  std::memcpy(y0, wkb.data() + 26, 8);
  std::memcpy(x1, wkb.data() + 18 + 16 * (count - 1), 8);
  std::memcpy(y1, wkb.data() + 26 + 16 * (count - 1), 8);
  return true;
}

// The server's floor: the same rows copied out with COPY, their ends matched to junctions, and the
// junctions and edges copied into two new tables of the same database in one transaction.
double ServerFloor(const std::string& database) {
  const auto start = std::chrono::steady_clock::now();
  const char* keys[] = {"host", "user", "dbname", nullptr};
  const char* values[] = {std::getenv("KX_PG_SOCKET_DIR"), std::getenv("KX_PG_USER"), database.c_str(), nullptr};
  PGconn* conn = PQconnectdbParams(keys, values, 0);
  auto run = [&](const char* sql) { PQclear(PQexec(conn, sql)); };
  run("DROP TABLE IF EXISTS floor_junctions, floor_edges");
  run("BEGIN");
  run("CREATE TABLE floor_junctions (eid BIGINT PRIMARY KEY, x DOUBLE PRECISION, y DOUBLE PRECISION)");
  run("CREATE TABLE floor_edges (eid BIGINT PRIMARY KEY, oid INTEGER, from_eid BIGINT, to_eid BIGINT, length DOUBLE "
      "PRECISION)");
  struct Hash {
    size_t operator()(const std::pair<double, double>& p) const {
      return std::hash<double>()(p.first) * 31 ^ std::hash<double>()(p.second);
    }
  };
  std::unordered_map<std::pair<double, double>, int64_t, Hash> junctions;
  std::string junctionRows, edgeRows;
  char line[160];
  auto junctionOf = [&](double x, double y) {
    auto [it, added] = junctions.try_emplace({x, y}, static_cast<int64_t>(junctions.size()) + 1);
    if (added) {
      std::snprintf(line, sizeof line, "%lld\t%.17g\t%.17g\n", static_cast<long long>(it->second), x, y);
      junctionRows += line;
    }
    return it->second;
  };
  PQclear(PQexec(conn, "COPY (SELECT \"OBJECTID\", ST_AsBinary(\"SHAPE\") FROM \"Streets\" ORDER BY 1) TO STDOUT"));
  int64_t eid = 0;
  char* row = nullptr;
  int n;
  while ((n = PQgetCopyData(conn, &row, 0)) > 0) {
    std::string_view text(row, static_cast<size_t>(n));
    const size_t tab = text.find('\t');
    const long oid = std::strtol(row, nullptr, 10);
    // bytea in text COPY is "\\x" and hex digits.
    std::vector<uint8_t> wkb;
    for (size_t i = tab + 4; i + 1 < text.size() && text[i] != '\n'; i += 2)
      wkb.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    PQfreemem(row);
    double x0, y0, x1, y1;
    if (!LineEnds(wkb, &x0, &y0, &x1, &y1)) continue;
    const int64_t from = junctionOf(x0, y0), to = junctionOf(x1, y1);
    std::snprintf(line, sizeof line, "%lld\t%ld\t%lld\t%lld\t%.17g\n", static_cast<long long>(++eid), oid,
                  static_cast<long long>(from), static_cast<long long>(to), std::hypot(x1 - x0, y1 - y0));
    edgeRows += line;
  }
  PQclear(PQgetResult(conn));
  for (const auto& [table, rows] : {std::pair{"COPY floor_junctions FROM STDIN", &junctionRows},
                                    std::pair{"COPY floor_edges FROM STDIN", &edgeRows}}) {
    PQclear(PQexec(conn, table));
    PQputCopyData(conn, rows->data(), static_cast<int>(rows->size()));
    PQputCopyEnd(conn, nullptr);
    PQclear(PQgetResult(conn));
  }
  run("COMMIT");
  PQfinish(conn);
  return Seconds(start);
}

double& FloorSeconds(Store store) {
  static std::map<Store, double> seconds;
  return seconds[store];
}

void BM_Floor(benchmark::State& state) {
  const auto store = static_cast<Store>(state.range(0));
  GridWorld grid(store);
  double seconds = 0;
  for (auto _ : state)
    state.SetIterationTime(seconds = store == Store::Server ? ServerFloor(grid.world().serverDatabase())
                                                            : Floor(grid, grid.world().folder()));
  FloorSeconds(store) = seconds;
  state.counters["edges"] = static_cast<double>(grid.edges());
  state.counters["edges_per_s"] = grid.edges() / seconds;
  state.counters["maxrss_MB"] = MaxRssMB();
}

// The definition: edges from Streets; Length from [Shape] both ways (stored by the updater);
// Twice a script over the edge's Length (computed when asked).
ComPtr<IDEKalvex> Definition(KalvexWorld& world) {
  auto definition = Make<IDEKalvex>(CLSID_DEKalvex);
  auto streets = NewSource(CLSID_EdgeFeatureSource, L"Streets");
  auto edges = streets.As<IEdgeFeatureSource>();
  edges->put_ClassConnectivityGroup(1);
  edges->put_ClassConnectivityPolicy(ulvoNECPEndVertex);
  auto length = ConstantAttribute(L"Length", 0, 0, ulvoNADTDouble);
  length->put_Units(ulvoNAUUnknown);
  for (LONG direction : {ulvoNEDAlongDigitized, ulvoNEDAgainstDigitized})
    length->put_Evaluator(streets.Get(), direction, FieldEvaluator(L"[Shape]").Get());
  auto twice = ConstantAttribute(L"Twice", 0, 0, ulvoNADTDouble);
  twice->put_Units(ulvoNAUUnknown);
  twice->put_Evaluator(streets.Get(), ulvoNEDAlongDigitized,
                       ScriptEvaluator(L"Edge.AttributeValueByName(\"Length\") * 2").Get());
  definition->putref_Sources(ArrayOf({streets.Get()}).Get());
  definition->putref_Attributes(ArrayOf({length.Get(), twice.Get()}).Get());
  definition->put_Buildable(VARIANT_TRUE);
  definition->put_SupportsTurns(VARIANT_FALSE);
  definition->put_LogicalNetworkName(BString(L"Net"));
  if (auto element = definition.As<IDataElement>()) element->put_Name(BString(L"Net"));
  if (auto geo = definition.As<IDEGeoDataset>()) geo->putref_SpatialReference(world.reference());
  return definition;
}

// Build.txt's top-level lines with their running totals: the seconds of a phase are the total
// at the next top-level line less its own.
struct LogFigures {
  std::vector<std::pair<std::string, double>> phases;
  double largestMB = 0;
};

LogFigures ReadLog(const std::filesystem::path& path) {
  static const std::regex timing(R"(^(\S[^:]*):.*?(\d+\.\d) seconds \((\d+\.\d) total\) - (\d+) MB memory)");
  static const std::regex memory(R"((\d+) MB memory)");
  LogFigures figures;
  std::vector<std::pair<std::string, double>> marks;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    if (std::regex_search(line, match, memory)) figures.largestMB = std::max(figures.largestMB, std::stod(match[1]));
    if (std::regex_search(line, match, timing)) marks.emplace_back(match[1], std::stod(match[3]));
  }
  for (size_t i = 0; i + 1 < marks.size(); ++i) {
    if (marks[i].first.find("Done") != std::string::npos || marks[i].first.find("Removed") != std::string::npos ||
        marks[i].first.rfind("Created", 0) == 0 || marks[i].first.find("Extracted") != std::string::npos)
      continue;
    figures.phases.emplace_back(marks[i].first, marks[i + 1].second - marks[i].second);
  }
  return figures;
}

// The updater's running total at its last line.
double UpdaterSeconds(const std::filesystem::path& path) {
  static const std::regex done(R"(^Done updating network attributes: \d+\.\d seconds \((\d+\.\d) total\))");
  std::ifstream in(path);
  double seconds = 0;
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    if (std::regex_search(line, match, done)) seconds = std::stod(match[1]);
  }
  return seconds;
}

void BM_Build(benchmark::State& state) {
  const auto store = static_cast<Store>(state.range(0));
  const bool spill = state.range(1) != 0;
  GridWorld grid(store);
  kxtest::ScratchTempFolder temp;
  registry::Reset();
  // The sorted data: two edge-vertex records per edge; 1/16 of it, in whole megabytes.
  const uint64_t data = static_cast<uint64_t>(grid.edges()) * 2 * sizeof(builder::EdgeVertexRecord);
  const uint64_t budgetMB = std::max<uint64_t>(1, (data / 16) >> 20);
  if (spill) {
    const std::string file = (temp.path() / "settings.reg").string();
    char value[16];
    std::snprintf(value, sizeof value, "%08llx", static_cast<unsigned long long>(budgetMB));
    std::ofstream(file) << "[HKCU\\Software\\ULVO\\Vantrel\\Kalvex]\n\"MemSizeToUseInBuilding\"=dword:" << value
                        << "\n";
    registry::LoadFile(file);
  }
  auto definition = Definition(grid.world());
  HeldKalvex kalvex = grid.world().Initialized(definition.Get());
  ComPtr<IEnvelope> extent;
  QueryAs<IGeoDataset>(grid.world().streets())->get_Extent(&extent);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    ComPtr<IEnvelope> built;
    const HRESULT hr = kalvex.As<IKalvexBuild>()->BuildNetwork(extent.Get(), &built);
    seconds = Seconds(start);
    state.SetIterationTime(seconds);
    if (FAILED(hr)) {
      // The error record says in words what failed.
      ComPtr<IErrorInfo> info;
      BSTR text = nullptr;
      if (GetErrorInfo(0, &info) == S_OK && info) info->GetDescription(&text);
      state.SkipWithError(("build failed: " + WideToUtf8(BstrView(text))).c_str());
      SysFreeString(text);
    }
  }
  registry::Reset();
  const LogFigures figures = ReadLog(temp.path() / "Build.txt");
  const double floor = FloorSeconds(store);
  state.counters["edges"] = static_cast<double>(grid.edges());
  state.counters["edges_per_s"] = grid.edges() / seconds;
  if (floor > 0) state.counters["x_floor"] = seconds / floor;
  state.counters["log_peak_MB"] = figures.largestMB;
  state.counters["maxrss_MB"] = MaxRssMB();
  if (spill) state.counters["budget_MB"] = static_cast<double>(budgetMB);
  for (const auto& [phase, phaseSeconds] : figures.phases) state.counters["s_" + phase] = phaseSeconds;
  const double updater = UpdaterSeconds(temp.path() / "Attributes.txt");
  state.counters["s_Updating Attributes"] = updater;
  // Two stored [Shape] values per edge.
  if (updater > 0) state.counters["shape_values_per_s"] = 2.0 * grid.edges() / updater;

  // The script attribute, read back over every edge.
  LONGLONG edges = 0;
  kalvex.As<IKalvexQuery2>()->get_ElementCount(ulvoNETEdge, &edges);
  ComPtr<INetworkEdge> edge;
  CreateByClsid(CLSID_NetworkEdge, edge.AddressOf());
  BString twice(L"Twice");
  const auto start = std::chrono::steady_clock::now();
  double sum = 0;
  for (LONGLONG eid = 1; eid <= edges; ++eid) {
    kalvex.As<IKalvexQuery2>()->QueryEdge(eid, ulvoNEDAlongDigitized, edge.Get());
    Variant value;
    if (SUCCEEDED(edge->get_AttributeValueByName(twice, value.Ptr())) && value.Get().vt == VT_R8)
      sum += value.Get().dblVal;
  }
  benchmark::DoNotOptimize(sum);
  state.counters["script_values_per_s"] = static_cast<double>(edges) / Seconds(start);
  state.counters["network_edges"] = static_cast<double>(edges);
}

std::vector<Store> BenchmarkStores() {
  std::vector<Store> stores{Store::Database, Store::Shapefiles};
  if (kxtest::HaveTestServer()) stores.push_back(Store::Server);
  return stores;
}
void Stores(benchmark::internal::Benchmark* b) {
  for (Store store : BenchmarkStores()) b->Args({static_cast<int64_t>(store)});
}
void StoresAndBudgets(benchmark::internal::Benchmark* b) {
  for (Store store : BenchmarkStores())
    for (int spill : {0, 1}) b->Args({static_cast<int64_t>(store), spill});
}

// store: 0 a GeoPackage, 1 shapefiles, 2 a server database.
BENCHMARK(BM_Floor)->ArgNames({"store"})->Apply(Stores)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Build)
    ->ArgNames({"store", "spill"})
    ->Apply(StoresAndBudgets)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
