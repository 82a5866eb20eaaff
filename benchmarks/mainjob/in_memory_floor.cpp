// The in-memory snap-sort-number: what the build does, with no store and no object in the way.
#include <algorithm>
#include <cmath>

#include "benchmarks/mainjob/floor_support.h"
#include "benchmarks/mainjob/floors.h"

namespace kxbench {

double InMemoryFloor(const Lattice& lattice) {
  Stopwatch watch;
  constexpr double kPrecision = 1e-4;  // the coordinates' grid
  struct End {
    int64_t x, y;  // snapped
    uint32_t line;
    uint32_t which;
  };
  std::vector<End> ends;
  ends.reserve(static_cast<size_t>(2 * lattice.Lines()));
  uint32_t line = 0;
  auto snap = [](double v) { return static_cast<int64_t>(std::llround(v / kPrecision)); };
  lattice.ForEachLine([&](const Segment& s) {
    ends.push_back({snap(s.x0), snap(s.y0), line, 0});
    ends.push_back({snap(s.x1), snap(s.y1), line++, 1});
  });
  std::sort(ends.begin(), ends.end(), [](const End& a, const End& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
  // Junctions numbered in sorted order; each edge takes the numbers of its two ends.
  std::vector<uint32_t> from(line), to(line);
  uint32_t junctions = 0;
  for (size_t i = 0; i < ends.size(); ++i) {
    if (i == 0 || ends[i].x != ends[i - 1].x || ends[i].y != ends[i - 1].y) ++junctions;
    (ends[i].which == 0 ? from : to)[ends[i].line] = junctions;
  }
  const double seconds = watch.Seconds();
  if (junctions != lattice.Junctions()) throw std::runtime_error("the in-memory floor numbered the wrong junctions");
  return seconds;
}

}  // namespace kxbench
