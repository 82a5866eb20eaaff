// The benchmarks' street grid (kSide x kSide junctions, about 2 * kSide^2 edges) and the plain
// baseline they are measured against: compressed sparse rows of (edge, far junction) per junction.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kxbench {

constexpr int kSide = 1000;

struct Grid {
  int64_t junctions = 0;
  std::vector<int64_t> from, to;  // edge i + 1 runs from[i] -> to[i]
  int64_t Edges() const { return static_cast<int64_t>(from.size()); }
};

// Junction (r, c) is r * kSide + c + 1; each junction adds its edge to the east, then to the south.
inline const Grid& TheGrid() {
  static const Grid grid = [] {
    Grid g;
    g.junctions = int64_t{kSide} * kSide;
    auto id = [](int r, int c) { return int64_t{r} * kSide + c + 1; };
    for (int r = 0; r < kSide; ++r)
      for (int c = 0; c < kSide; ++c) {
        if (c + 1 < kSide) {
          g.from.push_back(id(r, c));
          g.to.push_back(id(r, c + 1));
        }
        if (r + 1 < kSide) {
          g.from.push_back(id(r, c));
          g.to.push_back(id(r + 1, c));
        }
      }
    return g;
  }();
  return grid;
}

struct Csr {
  std::vector<uint32_t> start;
  std::vector<uint32_t> edge, far;
  void Build(const Grid& g) {
    start.assign(static_cast<size_t>(g.junctions) + 2, 0);
    for (size_t i = 0; i < g.from.size(); ++i) {
      ++start[g.from[i] + 1];
      ++start[g.to[i] + 1];
    }
    for (size_t j = 1; j < start.size(); ++j) start[j] += start[j - 1];
    edge.resize(start.back());
    far.resize(start.back());
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (size_t i = 0; i < g.from.size(); ++i) {
      const uint32_t a = static_cast<uint32_t>(g.from[i]), b = static_cast<uint32_t>(g.to[i]);
      edge[fill[a]] = static_cast<uint32_t>(i + 1);
      far[fill[a]++] = b;
      edge[fill[b]] = static_cast<uint32_t>(i + 1);
      far[fill[b]++] = a;
    }
  }
  size_t Bytes() const { return (start.size() + edge.size() + far.size()) * sizeof(uint32_t); }
  // The scan every adjacency benchmark is set beside: every (edge, far junction) of every junction.
  int64_t ScanAll(int64_t junctions) const {
    int64_t sum = 0;
    for (int64_t j = 1; j <= junctions; ++j)
      for (uint32_t i = start[j]; i < start[j + 1]; ++i) sum += edge[i] + far[i];
    return sum;
  }
};

inline std::string TempPath(const char* name) {
  return (std::filesystem::temp_directory_path() /
          (std::string("kx_bench_") + std::to_string(getpid()) + "_" + name))
      .string();
}

inline size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace kxbench
