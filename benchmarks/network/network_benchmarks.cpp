// The logical network on a 1000 x 1000 street grid (10^6 junctions, about 2 * 10^6 edges), each
// figure beside a plain in-memory CSR adjacency over the same graph: adding every element,
// adjacencies from every junction, value reads by EID, and opening the stored network again.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "benchmarks/support/grid_graph.h"
#include "platform/com/bstr.h"
#include "platform/com/class_map.h"
#include "platform/network/logical_network_faces.h"
#include "platform/network/workspace_networks.h"

namespace {

using namespace kxnet;

using kxbench::Csr;
using kxbench::Grid;
using kxbench::ResidentBytes;
using kxbench::TempPath;
using kxbench::TheGrid;

// Owns one BSTR. Written as a temporary in an argument list, it lives until the whole call
// expression ends, so the callee can read `p` during the call and the string is freed straight
// after.
struct Bstr {
  BSTR p;
  explicit Bstr(const wchar_t* s) : p(SysAllocString(s)) {}
  ~Bstr() { SysFreeString(p); }
};

// A workspace over a SQLite file with the grid network in it.
struct Stored {
  // Must be set before OpenDb, and the destructor deletes the file it names.
  std::string file;
  sqlite3* db = nullptr;
  ComPtr<IWorkspaceLogicalNetworks> networks;
  ComPtr<ILogicalNetwork> net;
  // The ID of the cost attribute, which stays 0 unless AddCost has run.
  LONG cost = 0;
  void OpenDb() {
    sqlite3_open(file.c_str(), &db);
    CreateDatabaseNetworks(db, nullptr, networks.AddressOf());
  }
  void Close() {
    // The network and the workspace object work over the connection, so both are released before
    // it is closed.
    net.Reset();
    networks.Reset();
    if (db) sqlite3_close(db);
    // Clearing the handle lets Close run twice: the destructor calls it again after a benchmark
    // has already closed the store.
    db = nullptr;
  }
  ~Stored() {
    Close();
    std::remove(file.c_str());
  }
};

// Adds the junctions first and then the edges, reusing one descriptor whose fields are overwritten
// for each element. The callers open the build edit beforehand and end it afterwards. The grid's
// junction numbers are passed as the edges' end EIDs, so this relies on an empty network numbering
// its junctions from 1 in the order they are added. The EIDs handed back are not read.
void AddGrid(ILogicalNetwork* net) {
  const Grid& g = TheGrid();
  auto edit = QueryAs<ILogicalNetworkBuildEdit>(net);
  ComPtr<IElementDescriptorSetup> d;
  CreateByClsid(CLSID_ElementDescriptor, d.AddressOf());
  d->put_ElementType(1);
  d->put_SourceID(1);
  LONGLONG eid = 0;
  for (int64_t j = 1; j <= g.junctions; ++j) {
    d->put_OID64(j);
    edit->AddJunction(d.Get(), &eid);
  }
  // From here the same descriptor describes edges: type 2 from source 2, where the junctions were
  // type 1 from source 1.
  d->put_ElementType(2);
  d->put_SourceID(2);
  for (size_t i = 0; i < g.from.size(); ++i) {
    // Edges share an object ID in pairs and differ by sub-ID: i = 0, 1, 2 give (1, 0), (1, 1), (2,
    // 0).
    d->put_OID64(static_cast<LONGLONG>(i / 2 + 1));
    d->put_SubID64(static_cast<LONGLONG>(i % 2));
    edit->AddEdge(d.Get(), g.from[i], g.to[i], &eid);
  }
}

// Adds a double attribute for edges inside its own schema change and returns its ID, which the
// value calls need. The description object passed to AddAttribute is also the one the ID is read
// from, once the change has ended.
LONG AddCost(ILogicalNetwork* net) {
  auto session = QueryAs<ILogicalNetworkEditSession>(net);
  session->StartSchemaChange();
  ComPtr<ILogicalNetworkAttributeEdit> d;
  CreateByClsid(CLSID_LogicalNetworkAttributeDescription, d.AddressOf());
  d->put_Name(Bstr(L"Cost").p);
  d->put_ValueType(kDouble);
  d->put_ElementTypes(kMaskEdge);
  QueryAs<ILogicalNetworkSchema>(net)->AddAttribute(d.Get());
  session->EndSchemaChange();
  LONG id = 0;
  d.As<ILogicalNetworkAttribute>()->get_ID(&id);
  return id;
}

// The grid built once and written to a file, for the query and open benchmarks.
Stored& TheStored() {
  // The initializer of a function-local static runs once, on the first call, so the cost of
  // building falls on whichever benchmark asks first. Callers fetch the store before their timed
  // loops to keep it out of the figures.
  static Stored* stored = [] {
    auto* s = new Stored;
    s->file = TempPath("grid.gpkg");
    // A file left at this path would otherwise be opened with its old contents.
    std::remove(s->file.c_str());
    s->OpenDb();
    s->networks->CreateLogicalNetwork(Bstr(L"Grid").p, 1, Bstr(L"").p, 0, -1, 0, -1, s->net.AddressOf());
    // The attribute is added before the build edit begins, so its schema change is over by then.
    s->cost = AddCost(s->net.Get());
    auto session = QueryAs<ILogicalNetworkEditSession>(s->net.Get());
    session->BeginBuildEdit();
    AddGrid(s->net.Get());
    session->EndBuildEdit();
    // Values go in through an ordinary edit, opened after the build edit has ended and the edges
    // exist.
    session->BeginEdit();
    auto values = QueryAs<ILogicalNetworkValuesEdit64>(s->net.Get());
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    // Edge EIDs run from 1 to the edge count. The cost is the EID modulo 97, so edge 98 gets 1;
    // the in-memory baseline fills its array by the same rule, and both sums agree.
    for (size_t e = 1; e <= TheGrid().from.size(); ++e) {
      v.dblVal = static_cast<double>(e % 97);
      values->SetValue(static_cast<LONGLONG>(e), 2, s->cost, &v);
    }
    session->EndEdit();
    // The store lives on the heap, so it needs this exit handler to close the database and delete
    // the file. The handler runs long after `stored` has been assigned.
    std::atexit([] { delete stored; });
    return s;
  }();
  return *stored;
}

void ReportElements(benchmark::State& state, int64_t perIteration) {
  // Turns the count per pass into items per second, so runs with different iteration counts
  // compare directly.
  state.SetItemsProcessed(state.iterations() * perIteration);
}

// ---- adding every element ----

void BM_AddAllElements_Network(benchmark::State& state) {
  const Grid& g = TheGrid();
  for (auto _ : state) {
    // Creating the file, the network and the edit session is set-up and stays off the clock.
    state.PauseTiming();
    Stored s;
    s.file = TempPath("add.gpkg");
    std::remove(s.file.c_str());
    s.OpenDb();
    s.networks->CreateLogicalNetwork(Bstr(L"Grid").p, 1, Bstr(L"").p, 0, -1, 0, -1, s.net.AddressOf());
    auto session = QueryAs<ILogicalNetworkEditSession>(s.net.Get());
    session->BeginBuildEdit();
    // Taken once the session is open, so the growth measured below comes from adding the elements.
    // It is divided by 1,000,000 junctions plus 1,998,000 edges.
    const size_t before = ResidentBytes();
    state.ResumeTiming();
    AddGrid(s.net.Get());
    state.PauseTiming();
    state.counters["bytes_per_element"] = static_cast<double>(ResidentBytes() - before) /
                                          static_cast<double>(g.junctions + static_cast<int64_t>(g.from.size()));
    state.ResumeTiming();
    // A second clock singles out the write as its own counter; the same span also counts in the
    // benchmark's time.
    const auto writeStart = std::chrono::steady_clock::now();
    session->EndBuildEdit();  // the write to the database is part of adding
    state.PauseTiming();
    state.counters["write_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - writeStart).count();
    // Closing here keeps the teardown off the clock; the destructor then finds nothing open and
    // just removes the file.
    s.Close();
    state.ResumeTiming();
  }
  ReportElements(state, g.junctions + static_cast<int64_t>(g.from.size()));
}
// Every pass builds a whole network, so the count is fixed instead of being left to the library's
// search for a long enough run.
BENCHMARK(BM_AddAllElements_Network)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_AddAllElements_Csr(benchmark::State& state) {
  const Grid& g = TheGrid();
  for (auto _ : state) {
    // Built anew in each pass, so allocating the arrays is timed as well.
    Csr csr;
    csr.Build(g);
    benchmark::DoNotOptimize(csr.edge.data());
    // Counted from the array sizes, whereas the network's figure is growth in resident memory.
    state.counters["bytes_per_element"] =
        static_cast<double>(csr.Bytes()) / static_cast<double>(g.junctions + static_cast<int64_t>(g.from.size()));
  }
  ReportElements(state, g.junctions + static_cast<int64_t>(g.from.size()));
}
BENCHMARK(BM_AddAllElements_Csr)->Unit(benchmark::kMillisecond);

// ---- adjacencies from every junction ----

// The stored grid's own forward-star query object.
ComPtr<ILogicalNetworkForwardStar> HostStar() {
  ComPtr<IUnknown> unknown;
  QueryAs<ILogicalNetworkClassInfo>(TheStored().net.Get())->CreateForwardStar(0, 0, 0, 0, 0, unknown.AddressOf());
  return unknown.As<ILogicalNetworkForwardStar>();
}

void BM_AdjacenciesFromEveryJunction_Network(benchmark::State& state) {
  auto star = HostStar();
  LONG count = 0;
  // This call keeps that one-time build out of the loop.
  star->FindAdjacencies(1, &count);  // the adjacency index is built on first use
  for (auto _ : state) {
    int64_t sum = 0;
    const int64_t junctions = TheGrid().junctions;
    for (int64_t j = 1; j <= junctions; ++j) {
      star->FindAdjacencies(j, &count);
      for (LONG i = 0; i < count; ++i) {
        LONGLONG edge, far;
        VARIANT_BOOL here;
        star->QueryAdjacentEdge(i, &edge, &here, nullptr);
        star->QueryAdjacentJunction(i, &far, nullptr);
        // Adds the same two numbers per row as the baseline's scan, so both do comparable work and
        // the reads can't be optimized away.
        sum += edge + far;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  ReportElements(state, TheGrid().junctions);
}
BENCHMARK(BM_AdjacenciesFromEveryJunction_Network)->Unit(benchmark::kMillisecond);

// The same through the one-call row read.
void BM_AdjacenciesFromEveryJunction_NetworkRows(benchmark::State& state) {
  auto star = HostStar();
  LONG count = 0;
  star->FindAdjacencies(1, &count);
  const int64_t junctions = TheGrid().junctions;
  // A grid junction has at most four edges, so 16 rows hold any answer in one call.
  AdjacencyRow rows[16];
  for (auto _ : state) {
    int64_t sum = 0;
    for (int64_t j = 1; j <= junctions; ++j) {
      star->FindAdjacencies(j, &count);
      LONG written = 0;
      star->QueryAdjacencyRows(0, 16, rows, &written);
      for (LONG i = 0; i < written; ++i) sum += rows[i].edge + rows[i].junction;
    }
    benchmark::DoNotOptimize(sum);
  }
  ReportElements(state, junctions);
}
BENCHMARK(BM_AdjacenciesFromEveryJunction_NetworkRows)->Unit(benchmark::kMillisecond);

// The same as spans of the network's own index, and read straight from the whole index while it
// is current (one currency call per junction).
void BM_AdjacenciesFromEveryJunction_NetworkSpan(benchmark::State& state) {
  auto star = HostStar();
  const int64_t junctions = TheGrid().junctions;
  AdjacencySpan span{};
  for (auto _ : state) {
    int64_t sum = 0;
    for (int64_t j = 1; j <= junctions; ++j) {
      star->FindAdjacencySpan(0, -1, j, &span);
      for (LONG i = 0; i < span.count; ++i) {
        // A row packs an edge and one bit: the edge is row >> 1, and the low bit tells which of
        // its two entries in `ends` belongs to this junction. The index picks the other one. Row
        // 14 is edge 7 with bit 0 and reads ends[15]; row 15 is the same edge with bit 1 and reads
        // ends[14].
        const LONGLONG row = span.entries[i], edge = row >> 1;
        sum += edge + span.ends[2 * edge + 1 - (row & 1)];
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  ReportElements(state, junctions);
}
BENCHMARK(BM_AdjacenciesFromEveryJunction_NetworkSpan)->Unit(benchmark::kMillisecond);

void BM_AdjacenciesFromEveryJunction_NetworkIndex(benchmark::State& state) {
  auto star = HostStar();
  const int64_t junctions = TheGrid().junctions;
  AdjacencyIndex index{};
  // Fetched once before the loop; the stamp that comes with it is what the check per junction
  // compares.
  star->GetAdjacencyIndex(&index);
  for (auto _ : state) {
    int64_t sum = 0;
    for (int64_t j = 1; j <= junctions; ++j) {
      // Anything but S_OK means the index held here is out of date, so it is fetched again before
      // its arrays are read.
      if (star->IndexCurrent(index.stamp) != S_OK) star->GetAdjacencyIndex(&index);
      // Junction j owns the rows from start[j] up to, but not including, start[j + 1], so an
      // isolated junction would give an empty range.
      for (ULONGLONG k = index.start[j]; k < index.start[j + 1]; ++k) {
        const LONGLONG row = index.rows[k], edge = row >> 1;
        sum += edge + index.ends[2 * edge + 1 - (row & 1)];
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  ReportElements(state, junctions);
}
BENCHMARK(BM_AdjacenciesFromEveryJunction_NetworkIndex)->Unit(benchmark::kMillisecond);

void BM_AdjacenciesFromEveryJunction_Csr(benchmark::State& state) {
  Csr csr;
  // Built before the loop, so the scan alone is timed.
  csr.Build(TheGrid());
  for (auto _ : state) benchmark::DoNotOptimize(csr.ScanAll(TheGrid().junctions));
  ReportElements(state, TheGrid().junctions);
}
BENCHMARK(BM_AdjacenciesFromEveryJunction_Csr)->Unit(benchmark::kMillisecond);

// ---- value reads by EID ----

void BM_ValueReadsByEid_Network(benchmark::State& state) {
  Stored& s = TheStored();
  auto values = QueryAs<ILogicalNetworkValues64>(s.net.Get());
  const LONGLONG edges = static_cast<LONGLONG>(TheGrid().from.size());
  for (auto _ : state) {
    double sum = 0;
    VARIANT v;
    for (LONGLONG e = 1; e <= edges; ++e) {
      // Element type 2 means edges here, as it did when the values were set.
      values->GetValue(e, 2, s.cost, &v);
      // Reads the double without checking the type, which holds because TheStored gave every edge
      // a VT_R8 value.
      sum += v.dblVal;
    }
    benchmark::DoNotOptimize(sum);
  }
  ReportElements(state, edges);
}
BENCHMARK(BM_ValueReadsByEid_Network)->Unit(benchmark::kMillisecond);

void BM_ValueReadsByEid_Csr(benchmark::State& state) {
  const size_t edges = TheGrid().from.size();
  // One slot more than there are edges lets the EID index the array directly; slot 0 stays unused.
  std::vector<double> cost(edges + 1);
  for (size_t e = 1; e <= edges; ++e) cost[e] = static_cast<double>(e % 97);
  for (auto _ : state) {
    double sum = 0;
    for (size_t e = 1; e <= edges; ++e) sum += cost[e];
    benchmark::DoNotOptimize(sum);
  }
  ReportElements(state, static_cast<int64_t>(edges));
}
BENCHMARK(BM_ValueReadsByEid_Csr)->Unit(benchmark::kMillisecond);

// ---- opening the stored network after closing it ----

void BM_OpenAfterClose_Network(benchmark::State& state) {
  // Fetched before the loop so that building it isn't timed. It keeps its own connection open, so
  // each pass opens a second one to the same file.
  Stored& stored = TheStored();
  const Grid& g = TheGrid();
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open(stored.file.c_str(), &db);
    ComPtr<IWorkspaceLogicalNetworks> networks;
    CreateDatabaseNetworks(db, nullptr, networks.AddressOf());
    ComPtr<ILogicalNetwork> net;
    // Measured after the connection is open, so the growth covers the network and its junction
    // index.
    const size_t before = ResidentBytes();
    networks->OpenLogicalNetwork(Bstr(L"Grid").p, 0, net.AddressOf());
    // Ready to answer: the first adjacency query builds the junction index.
    ComPtr<IUnknown> unknown;
    QueryAs<ILogicalNetworkClassInfo>(net.Get())->CreateForwardStar(0, 0, 0, 0, 0, unknown.AddressOf());
    LONG count = 0;
    unknown.As<ILogicalNetworkForwardStar>()->FindAdjacencies(1, &count);
    state.PauseTiming();
    // Read while the network and the query object are still held, since releasing them could
    // shrink the figure.
    state.counters["bytes_per_element"] = static_cast<double>(ResidentBytes() - before) /
                                          static_cast<double>(g.junctions + static_cast<int64_t>(g.from.size()));
    state.ResumeTiming();
    // The query object, the network and the workspace object go before the connection they were
    // opened over. This release is timed.
    unknown.Reset();
    net.Reset();
    networks.Reset();
    sqlite3_close(db);
  }
  ReportElements(state, g.junctions + static_cast<int64_t>(g.from.size()));
}
BENCHMARK(BM_OpenAfterClose_Network)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same network kept beside shapefiles, in its ".kx" folder.
void BM_OpenAfterClose_Folder(benchmark::State& state) {
  const Grid& g = TheGrid();
  const std::string folder = TempPath("folder");
  std::filesystem::create_directories(folder);
  {
    // The inner block releases the network and its workspace object before the loop, so each pass
    // opens its own objects over the folder.
    ComPtr<IWorkspaceLogicalNetworks> networks;
    CreateFolderNetworks(folder, nullptr, networks.AddressOf());
    ComPtr<ILogicalNetwork> net;
    networks->CreateLogicalNetwork(Bstr(L"Grid").p, 1, Bstr(L"").p, 0, -1, 0, -1, net.AddressOf());
    auto session = QueryAs<ILogicalNetworkEditSession>(net.Get());
    session->BeginBuildEdit();
    AddGrid(net.Get());
    session->EndBuildEdit();
  }
  for (auto _ : state) {
    ComPtr<IWorkspaceLogicalNetworks> networks;
    CreateFolderNetworks(folder, nullptr, networks.AddressOf());
    ComPtr<ILogicalNetwork> net;
    networks->OpenLogicalNetwork(Bstr(L"Grid").p, 0, net.AddressOf());
    ComPtr<IUnknown> unknown;
    QueryAs<ILogicalNetworkClassInfo>(net.Get())->CreateForwardStar(0, 0, 0, 0, 0, unknown.AddressOf());
    LONG count = 0;
    unknown.As<ILogicalNetworkForwardStar>()->FindAdjacencies(1, &count);
    // The objects made in this pass are released at the end of its scope, so their release is
    // timed too.
    benchmark::DoNotOptimize(count);
  }
  std::filesystem::remove_all(folder);
  ReportElements(state, g.junctions + static_cast<int64_t>(g.from.size()));
}
BENCHMARK(BM_OpenAfterClose_Folder)->Unit(benchmark::kMillisecond)->Iterations(3);

// The baseline reads the two edge-end arrays from a plain file and builds the CSR.
void BM_OpenAfterClose_Csr(benchmark::State& state) {
  const Grid& g = TheGrid();
  const std::string file = TempPath("grid.bin");
  {
    // The block closes the stream, which flushes it, before the first read.
    std::ofstream out(file, std::ios::binary);
    // Each entry is an 8-byte integer, so 1,998,000 edges make 15,984,000 bytes per array. The
    // `from` array comes first, and the reads below depend on that order.
    out.write(reinterpret_cast<const char*>(g.from.data()), static_cast<std::streamsize>(g.from.size() * 8));
    out.write(reinterpret_cast<const char*>(g.to.data()), static_cast<std::streamsize>(g.to.size() * 8));
  }
  for (auto _ : state) {
    Grid loaded;
    // The file holds no junction count, so it comes from the grid in memory.
    loaded.junctions = g.junctions;
    // fread fills existing storage, so both arrays need their full size first.
    loaded.from.resize(g.from.size());
    loaded.to.resize(g.to.size());
    std::FILE* f = std::fopen(file.c_str(), "rb");
    benchmark::DoNotOptimize(std::fread(loaded.from.data(), 8, loaded.from.size(), f));
    benchmark::DoNotOptimize(std::fread(loaded.to.data(), 8, loaded.to.size(), f));
    std::fclose(f);
    Csr csr;
    csr.Build(loaded);
    benchmark::DoNotOptimize(csr.edge.data());
  }
  std::remove(file.c_str());
  ReportElements(state, g.junctions + static_cast<int64_t>(g.from.size()));
}
BENCHMARK(BM_OpenAfterClose_Csr)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
