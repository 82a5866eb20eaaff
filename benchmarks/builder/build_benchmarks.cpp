// The build sorts over 2 * 10^7 records of each kind (72-byte junction points in the vertex order,
// 128-byte edge vertices in the edge order), in memory and with a budget of 1/16 of the data, each
// beside std::sort of the same records with the same comparison in this binary. Every run adds the
// records, sorts and reads them all back. The counter "x_std_sort" is the ratio to the baseline.
// KX_SORT_RECORDS sets another record count; spills go to TMPDIR.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <type_traits>
#include <vector>

#include "builder/build_records.h"
#include "builder/grid_key.h"
#include "builder/sort_orders.h"
#include "platform/core/external_sort.h"

namespace {

using namespace kalvex::builder;

size_t RecordCount() {
  const char* text = std::getenv("KX_SORT_RECORDS");
  return text ? std::strtoull(text, nullptr, 10) : 20000000;
}

// Junction points scattered over a square of 10^6 units.
void Fill(std::vector<JunctionPointRecord>& out, size_t count) {
  std::mt19937_64 random(1);
  std::uniform_real_distribution<double> coordinate(0, 1e6);
  out.resize(count);
  for (size_t i = 0; i < count; ++i) {
    JunctionPointRecord& r = out[i];
    r = JunctionPointRecord{};
    r.objectID = static_cast<int32_t>(i);
    r.x = coordinate(random);
    r.y = coordinate(random);
    r.sourceID = 1 + static_cast<int32_t>(random() % 3);
    r.groupCount = 1;
    r.isJunctionPoint = 1;
  }
}

// Line parts of four vertices sharing an anchor, keyed on a grid over the same square.
void Fill(std::vector<EdgeVertexRecord>& out, size_t count) {
  std::mt19937_64 random(2);
  std::uniform_real_distribution<double> coordinate(0, 1e6);
  const Grid grid = MakeGrid(0, 0, 1e6, 1e6);
  out.resize(count);
  double anchorX = 0;
  double anchorY = 0;
  for (size_t i = 0; i < count; ++i) {
    if (i % 4 == 0) {
      anchorX = coordinate(random);
      anchorY = coordinate(random);
    }
    EdgeVertexRecord& r = out[i];
    r = EdgeVertexRecord{};
    r.objectID = static_cast<int32_t>(i / 4);
    r.sourceID = 2;
    r.x = anchorX + static_cast<double>(i % 4);
    r.y = anchorY;
    r.anchorX = anchorX;
    r.anchorY = anchorY;
    r.gridKey = GridKey(grid, anchorX, anchorY);
    r.segmentID = static_cast<int32_t>(i % 4);
    r.isEndVertex = i % 4 == 0 || i % 4 == 3;
  }
}

// One kind of records at a time, so the two never take memory together.
template <class Record>
const std::vector<Record>& Source() {
  static std::unique_ptr<std::vector<JunctionPointRecord>> junctions;
  static std::unique_ptr<std::vector<EdgeVertexRecord>> edges;
  if constexpr (std::is_same_v<Record, JunctionPointRecord>) {
    edges.reset();
    if (!junctions) Fill(*(junctions = std::make_unique<std::vector<JunctionPointRecord>>()), RecordCount());
    return *junctions;
  } else {
    junctions.reset();
    if (!edges) Fill(*(edges = std::make_unique<std::vector<EdgeVertexRecord>>()), RecordCount());
    return *edges;
  }
}

template <class Record>
struct Order;
template <>
struct Order<JunctionPointRecord> {
  static constexpr auto compare = CompareVertexRecords;
  static constexpr auto key = VertexSortKey;
};
template <>
struct Order<EdgeVertexRecord> {
  static constexpr auto compare = CompareEdgeRecords;
  static constexpr auto key = ElementSortKey;
};

template <class Record>
double& BaselineSeconds() {
  static double seconds = 0;
  return seconds;
}

void Report(benchmark::State& state, double seconds, double baseline, size_t count) {
  state.counters["records"] = static_cast<double>(count);
  if (baseline > 0) state.counters["x_std_sort"] = seconds / baseline;
}

template <class Record>
void BM_StdSort(benchmark::State& state) {
  const auto& source = Source<Record>();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<Record> records(source);
    std::sort(records.begin(), records.end(),
              [](const Record& a, const Record& b) { return Order<Record>::compare(&a, &b) < 0; });
    int64_t sum = 0;
    for (const Record& r : records) sum += r.objectID;
    benchmark::DoNotOptimize(sum);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
  }
  BaselineSeconds<Record>() = seconds;
  Report(state, seconds, 0, source.size());
}

template <class Record>
void BM_ExternalSort(benchmark::State& state) {
  const auto& source = Source<Record>();
  const uint64_t data = source.size() * sizeof(Record);
  const uint64_t budget = state.range(0) ? data / 16 : 4 * data;
  double seconds = 0;
  uint64_t peak = 0;
  uint64_t runs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    kbcore::ExternalSort sort;
    sort.Init(budget, Order<Record>::compare, Order<Record>::key);
    for (const Record& r : source)
      if (FAILED(sort.Add(sizeof(Record), &r))) state.SkipWithError("add failed");
    if (FAILED(sort.Sort())) state.SkipWithError("sort failed");
    int64_t sum = 0;
    uint32_t size;
    const void* record;
    while (sort.Next(&size, &record) == S_OK) sum += static_cast<const Record*>(record)->objectID;
    benchmark::DoNotOptimize(sum);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    peak = sort.PeakBytes();
    runs = sort.SpilledRuns();
  }
  Report(state, seconds, BaselineSeconds<Record>(), source.size());
  state.counters["peak_MB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["budget_MB"] = static_cast<double>(budget) / (1 << 20);
  state.counters["runs"] = static_cast<double>(runs);
}

#define KX_SORT_BENCHMARKS(Record)                                                                    \
  BENCHMARK(BM_StdSort<Record>)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);       \
  BENCHMARK(BM_ExternalSort<Record>)->ArgName("spill")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime() \
      ->Unit(benchmark::kMillisecond)

KX_SORT_BENCHMARKS(JunctionPointRecord);
KX_SORT_BENCHMARKS(EdgeVertexRecord);

}  // namespace
