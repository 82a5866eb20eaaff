// The three build sorters: their orders on small tables of cases, in memory and spilled, the grid
// keys they store, reading ahead and in pairs, refused locations and their budgets.
#include "builder/sorters.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "builder/sort_budget.h"
#include "builder/sort_orders.h"
#include "platform/com/registry.h"
#include "tests/support/scratch_temp_folder.h"

namespace kalvex::builder {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// 64 MiB, far more than the small cases need, so these sorts stay in memory.
constexpr uint64_t kRoomy = 64 << 20;
constexpr uint64_t kTight = 0;  // the external sort's smallest budget
constexpr int kFillers = 3000;  // enough records to spill under the smallest budget

// Records are told apart by their elevation, which no order reads.
JunctionPointRecord Junction(int label, double x, double y, int policy = 0, int groups = 1, int source = 1, int oid = 1) {
  JunctionPointRecord r{};
  r.elevation = label;
  r.x = x;
  r.y = y;
  r.connectivityPolicy = policy;
  r.groupCount = groups;
  r.sourceID = source;
  r.objectID = oid;
  // The sorters set the kind themselves, but the expected lists are compared directly and need the
  // flag here.
  r.isJunctionPoint = 1;
  return r;
}

EdgeVertexRecord Edge(int label, double x, double y, int group = 0, bool end = false, int policy = 0) {
  EdgeVertexRecord r{};
  r.elevation = label;
  r.x = x;
  r.y = y;
  r.groupIndex = group;
  r.isEndVertex = end ? 1 : 0;
  r.connectivityPolicy = policy;
  // No order reads the position; finding 0.25 again after a sort shows that the edge's own fields
  // were carried along.
  r.position = 0.25;
  return r;
}

// The junction and edge forms overlay each other in a VertexRecord. The elevation lies at the same
// place in both, which is why the tests read any record's label through the junction form.
VertexRecord AsVertex(const JunctionPointRecord& j) {
  VertexRecord v{};
  v.junction = j;
  return v;
}
VertexRecord AsVertex(const EdgeVertexRecord& e) {
  VertexRecord v{};
  v.edge = e;
  return v;
}

// The records stand in their expected order and are labelled 1 to n, a rule the label check in
// ExpectSameOrder relies on.
struct VertexCase {
  const char* name;
  std::vector<VertexRecord> ordered;
};

// Each case lets a stronger key win against weaker ones that point the other way. Among the
// junctions, policy 1 comes first although it has 0 groups, then 3 groups come before 2, and
// policy 2 gets no preference: record 6 follows record 5 by object id alone. Among the edges, an
// end vertex with policy 1 still comes before an inner vertex with policy 0.
std::vector<VertexCase> VertexCases() {
  return {
      {"x then y, negative and huge coordinates",
       {AsVertex(Junction(1, -kInf, 5)), AsVertex(Junction(2, -1e308, 0)), AsVertex(Junction(3, -2.5, 9)),
        AsVertex(Edge(4, -2.5, 10)), AsVertex(Junction(5, 0, -1e300)), AsVertex(Junction(6, 1e15, -7)),
        AsVertex(Junction(7, 1e308, 3)), AsVertex(Junction(8, kInf, -kInf))}},
      {"minus zero is zero: y decides", {AsVertex(Junction(1, 0.0, 1)), AsVertex(Junction(2, -0.0, 2)), AsVertex(Junction(3, 0.0, 3))}},
      {"junction points before edge vertices", {AsVertex(Junction(1, 4, 4, 0, 0, 99, 99)), AsVertex(Edge(2, 4, 4, -5, true, 0))}},
      {"junctions: override, more groups, source, then object",
       {AsVertex(Junction(1, 1, 1, 1, 0, 9, 9)), AsVertex(Junction(2, 1, 1, 0, 3, 9, 9)), AsVertex(Junction(3, 1, 1, 0, 2, 1, 9)),
        AsVertex(Junction(4, 1, 1, 0, 2, 2, 1)), AsVertex(Junction(5, 1, 1, 0, 2, 2, 2)), AsVertex(Junction(6, 1, 1, 2, 2, 2, 3))}},
      {"edges: group, end vertex, then any-vertex policy",
       {AsVertex(Edge(1, 1, 1, -1, false, 1)), AsVertex(Edge(2, 1, 1, 0, true, 1)), AsVertex(Edge(3, 1, 1, 0, false, 0)),
        AsVertex(Edge(4, 1, 1, 0, false, 1))}},
      {"equal keys in any order", {AsVertex(Junction(1, 2, 2, 0, 1, 3, 4)), AsVertex(Junction(2, 2, 2, 0, 1, 3, 4)), AsVertex(Edge(3, 2, 2, 1, true, 0)), AsVertex(Edge(4, 2, 2, 1, true, 0))}},
  };
}

// Input orders that differ from the expected one: reversed (way 0) or shuffled.
std::vector<size_t> Shuffled(size_t n, int way) {
  // For n = 3 this gives 2, 1, 0. Way 1 then shuffles that list with a fixed seed, so a failure
  // can be repeated.
  std::vector<size_t> order;
  for (size_t i = 0; i < n; ++i) order.push_back(n - 1 - i);
  if (way == 1) std::shuffle(order.begin(), order.end(), std::mt19937(42));
  return order;
}

// Compares by sort key and not by label, because records with equal keys may come out in either
// order. The label check afterwards makes up for that: each of 1 to n must appear exactly once, so
// a lost or doubled record is still found.
void ExpectSameOrder(int (*compare)(const void*, const void*), const std::vector<VertexRecord>& expected,
                     const std::vector<VertexRecord>& got) {
  // A spilled run returns the fillers too, so more records than expected are fine; only the
  // leading ones are checked.
  ASSERT_GE(got.size(), expected.size());
  std::vector<int> labels;
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(compare(&expected[i], &got[i]), 0) << "position " << i << " has label " << got[i].junction.elevation;
    labels.push_back(got[i].junction.elevation);
  }
  std::sort(labels.begin(), labels.end());
  for (size_t i = 0; i < labels.size(); ++i) EXPECT_EQ(labels[i], static_cast<int>(i + 1));
}

// Sends the records through a sorter and returns all that comes out, fillers included. Each slot
// is filled after the sorter has handed it out, and has to be complete before the next one is
// asked for.
std::vector<VertexRecord> RunVertexSorter(const std::vector<VertexRecord>& input, bool spill) {
  VertexSorter sorter(spill ? kTight : kRoomy);
  auto add = [&](const VertexRecord& r) {
    if (r.IsJunctionPoint()) {
      JunctionPointRecord* slot = sorter.NewJunctionRecord();
      EXPECT_NE(slot, nullptr);
      if (slot) *slot = r.junction;
    } else {
      EdgeVertexRecord* slot = sorter.NewEdgeRecord();
      EXPECT_NE(slot, nullptr);
      if (slot) *slot = r.edge;
    }
  };
  for (const VertexRecord& r : input) add(r);
  // Fillers sort after every case record.
  for (int i = 0; spill && i < kFillers; ++i) add(AsVertex(Junction(1000 + i, kInf, kInf, 0, 0, INT_MAX, i)));
  EXPECT_TRUE(sorter.Sort());
  // Makes sure the run took the intended path; without this a spilled case could pass while
  // sorting in memory.
  EXPECT_EQ(sorter.Sorter().SpilledRuns() > 0, spill);
  std::vector<VertexRecord> out;
  while (VertexRecord* r = sorter.Next()) out.push_back(*r);
  EXPECT_EQ(sorter.Error(), S_OK);
  EXPECT_EQ(out.size(), input.size() + (spill ? kFillers : 0));
  // The limit is asked of the sorter, since kTight is 0 and the sorter raises that to its smallest
  // budget.
  EXPECT_LE(sorter.Sorter().PeakBytes(), sorter.Sorter().Budget());
  return out;
}

TEST(VertexSorter, OrdersTheCasesTheSameInMemoryAndSpilled) {
  for (const VertexCase& c : VertexCases()) {
    for (int way = 0; way < 2; ++way) {
      std::vector<VertexRecord> input;
      for (size_t i : Shuffled(c.ordered.size(), way)) input.push_back(c.ordered[i]);
      for (bool spill : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.name << (spill ? ", spilled" : ", in memory") << ", input order " << way);
        // A fresh folder for each run. The sorter is gone by the time RunVertexSorter returns, so
        // a file still lying here was left behind by a spill.
        kxtest::ScratchTempFolder temp;
        ExpectSameOrder(CompareVertexRecords, c.ordered, RunVertexSorter(input, spill));
        EXPECT_TRUE(temp.Empty());
      }
    }
  }
}

TEST(VertexSorter, HandsOutCopiesByKindAndReadsOneAhead) {
  VertexSorter sorter(kRoomy);
  *sorter.NewEdgeRecord() = Edge(1, 5, 5);
  *sorter.NewJunctionRecord() = Junction(2, 5, 5);
  JunctionPointRecord* last = sorter.NewJunctionRecord();
  *last = Junction(3, -3, 8);
  last->isJunctionPoint = 0;  // the kind is the one asked for, whatever the caller writes
  EXPECT_EQ(sorter.RecordCount(), 3u);
  ASSERT_TRUE(sorter.Sort());

  // The points are (5, 5) twice and (-3, 8), so the extent starts at (-3, 5) and is 5 - (-3) = 8
  // wide and 8 - 5 = 3 high.
  double xmin, ymin, width, height;
  sorter.GetExtent(&xmin, &ymin, &width, &height);
  EXPECT_EQ(xmin, -3);
  EXPECT_EQ(ymin, 5);
  EXPECT_EQ(width, 8);
  EXPECT_EQ(height, 3);

  // Record 3 has the smallest x. Records 2 and 1 share a location, where the junction comes before
  // the edge vertex.
  const int expected[] = {3, 2, 1};
  for (int label : expected) {
    // Current looks at the next record without taking it; the Next call below must return the same
    // one.
    VertexRecord* peek = sorter.Current();
    ASSERT_NE(peek, nullptr);
    EXPECT_EQ(peek->junction.elevation, label);
    // The label is copied out first, so the comparison does not depend on the peeked pointer
    // outliving the call to Next.
    const int peeked = peek->junction.elevation;
    VertexRecord* r = sorter.Next();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->junction.elevation, peeked);
    EXPECT_EQ(r->IsJunctionPoint(), label != 1);
    if (label == 1) {
      EXPECT_EQ(r->edge.position, 0.25);
    }
  }
  // The end of the records and a failure both give null; only Error tells them apart.
  EXPECT_EQ(sorter.Current(), nullptr);
  EXPECT_EQ(sorter.Next(), nullptr);
  EXPECT_EQ(sorter.Error(), S_OK);
}

// The caller writes the location after receiving the slot, so a NaN can be noticed only at the
// following call. That call returns null, the error stays, and Sort fails as well.
TEST(VertexSorter, ALocationThatIsNotANumberIsRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (bool inY : {false, true}) {
    VertexSorter sorter(kRoomy);
    *sorter.NewJunctionRecord() = Junction(1, 1, 1);
    *sorter.NewJunctionRecord() = inY ? Junction(2, 1, nan) : Junction(2, nan, 1);
    EXPECT_EQ(sorter.NewEdgeRecord(), nullptr);
    EXPECT_EQ(sorter.Error(), E_INVALIDARG);
    EXPECT_FALSE(sorter.Sort());
    EXPECT_EQ(sorter.Sorter().Count(), 1u);  // the refused record never reached the sort
  }
}

// Takes the place of the write function and reports a full disk each time.
ssize_t FailingWrite(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}

TEST(VertexSorter, AFailedSpillEndsTheFillingWithTheErrorAndLeavesNoFile) {
  kxtest::ScratchTempFolder temp;
  VertexSorter sorter(kTight);
  sorter.Sorter().SetFileFunctions(FailingWrite, nullptr);
  int made = 0;
  // The bound of 30000 records ends the loop even if the error never comes; the check after it
  // then fails.
  while (made < 10 * kFillers) {
    EdgeVertexRecord* r = sorter.NewEdgeRecord();
    if (!r) break;
    *r = Edge(made, made, 0);
    ++made;
  }
  EXPECT_LT(made, 10 * kFillers);
  // The errno value ENOSPC has to reach the caller as the matching storage HRESULT.
  EXPECT_EQ(sorter.Error(), STG_E_MEDIUMFULL);
  EXPECT_FALSE(sorter.Sort());
  // The sorter still exists at this point, so the spill file must go when the error occurs and not
  // only on destruction.
  EXPECT_TRUE(temp.Empty());
}

// --- Junction and edge sorters ---

JunctionPointRecord Element(int label, int level, double x, double y, int source, int oid) {
  JunctionPointRecord r = Junction(label, x, y, 0, 1, source, oid);
  r.hierarchyLevel = level;
  return r;
}

EdgeVertexRecord Vertex(int label, int level, double anchorX, double anchorY, int source, int oid, int part, int segment) {
  // The vertex's own x falls as the segment rises: 1000, 999, 998. Sorting or keying by the own
  // location instead of the anchor would therefore turn the line around and fail the test.
  EdgeVertexRecord r = Edge(label, 1000 - segment, 7);
  r.hierarchyLevel = level;
  r.anchorX = anchorX;
  r.anchorY = anchorY;
  r.sourceID = source;
  r.objectID = oid;
  r.partIndex = part;
  r.segmentID = segment;
  return r;
}

// With the origin at 0 and a cell size of 1, whole coordinates are cell numbers: (1, 0) has key 1
// and (0, 1) has key 2.
const Grid kUnitGrid{0, 0, 1};

TEST(JunctionSorter, OrdersByLevelGridKeySourceAndObject) {
  // (0, 32768) has only the top key bit set: it sorts after small keys as an unsigned value.
  const std::vector<JunctionPointRecord> ordered = {
      Element(1, -3, 5, 5, 9, 9),     Element(2, 0, 0, 0, 9, 9),  Element(3, 0, 1, 0, 9, 9),
      Element(4, 0, 0, 1, 1, 9),      Element(5, 0, 0, 1, 2, 1),  Element(6, 0, 0, 1, 2, 2),
      Element(7, 0, 0, 32768, 1, 1),  Element(8, 4, 0, 0, 1, 1)};
  std::vector<VertexRecord> expected;
  for (const auto& r : ordered) {
    VertexRecord v = AsVertex(r);
    // The sorter stores the key in its own copy, so the expected record needs it as well before
    // the two can be compared.
    v.junction.gridKey = GridKey(kUnitGrid, r.x, r.y);
    expected.push_back(v);
  }
  // 32768 is bit 15 of y, and the interleave moves it to bit 31. Compared as a signed number this
  // key would be negative and come before all the others.
  EXPECT_EQ(expected[6].junction.gridKey, 0x80000000u);
  for (bool spill : {false, true}) {
    SCOPED_TRACE(spill ? "spilled" : "in memory");
    kxtest::ScratchTempFolder temp;
    JunctionSorter sorter(kUnitGrid, spill ? kTight : kRoomy);
    for (size_t i : Shuffled(ordered.size(), 0)) {
      JunctionPointRecord* copy = sorter.Add(ordered[i]);
      ASSERT_NE(copy, nullptr);
      EXPECT_NE(copy, &ordered[i]);
    }
    // The largest level puts the fillers behind all the cases, whatever their other keys are.
    for (int i = 0; spill && i < kFillers; ++i) ASSERT_NE(sorter.Add(Element(1000 + i, INT_MAX, 0, 0, 0, i)), nullptr);
    ASSERT_TRUE(sorter.Sort());
    EXPECT_EQ(sorter.Sorter().SpilledRuns() > 0, spill);
    std::vector<VertexRecord> got;
    while (JunctionPointRecord* r = sorter.Next()) {
      EXPECT_EQ(r->gridKey, GridKey(kUnitGrid, r->x, r->y));
      EXPECT_EQ(r->isJunctionPoint, 1);
      got.push_back(AsVertex(*r));
    }
    EXPECT_EQ(sorter.Error(), S_OK);
    // The count covers records still to be read, so it is 0 at the end.
    EXPECT_EQ(sorter.RecordCount(), 0u);
    ExpectSameOrder(CompareJunctionRecords, expected, got);
    // No two of these records have all their keys equal, so the order is fixed and the labels can
    // be compared one by one.
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[i].junction.elevation, expected[i].junction.elevation);
    EXPECT_TRUE(temp.Empty());
  }
}

// By object id the first record would come first, but raising its level to 9 after Add moves it
// behind the second. The sorter must therefore take the keys from its copy as it stands at the
// next Add or at Sort.
TEST(JunctionSorter, TheCallerMayChangeTheCopyUntilTheNextAdd) {
  JunctionSorter sorter(kUnitGrid, kRoomy);
  sorter.Add(Element(1, 0, 0, 0, 1, 1))->hierarchyLevel = 9;
  sorter.Add(Element(2, 0, 0, 0, 1, 2));
  ASSERT_TRUE(sorter.Sort());
  EXPECT_EQ(sorter.Next()->elevation, 2);
  EXPECT_EQ(sorter.Next()->hierarchyLevel, 9);
  EXPECT_EQ(sorter.Next(), nullptr);
}

// The order is level, anchor key, source, object, part, then segment. Records 2 to 4 are one part
// in segment order, and record 5 opens the next part of the same feature.
TEST(EdgeSorter, KeepsALinePartTogetherInSegmentOrderReadInPairs) {
  // Keys come from the anchor, never from the vertex's own location.
  const std::vector<EdgeVertexRecord> ordered = {
      Vertex(1, -1, 9, 9, 5, 5, 0, 0), Vertex(2, 0, 0, 0, 2, 1, 0, 0), Vertex(3, 0, 0, 0, 2, 1, 0, 1),
      Vertex(4, 0, 0, 0, 2, 1, 0, 2),  Vertex(5, 0, 0, 0, 2, 1, 1, 0), Vertex(6, 0, 0, 0, 2, 2, 0, 0),
      Vertex(7, 0, 0, 0, 3, 0, 0, 0),  Vertex(8, 0, 1, 0, 1, 1, 0, 0), Vertex(9, 2, 0, 0, 1, 1, 0, 0)};
  for (bool spill : {false, true}) {
    SCOPED_TRACE(spill ? "spilled" : "in memory");
    kxtest::ScratchTempFolder temp;
    EdgeSorter sorter(kUnitGrid, spill ? kTight : kRoomy);
    for (size_t i : Shuffled(ordered.size(), 1)) ASSERT_NE(sorter.Add(ordered[i]), nullptr);
    for (int i = 0; spill && i < kFillers; ++i) ASSERT_NE(sorter.Add(Vertex(1000 + i, INT_MAX, 0, 0, 0, i, 0, 0)), nullptr);
    ASSERT_TRUE(sorter.Sort());
    EXPECT_EQ(sorter.Sorter().SpilledRuns() > 0, spill);
    std::vector<int> previousLabels;
    std::vector<int> currentLabels;
    EdgeVertexRecord* previous = nullptr;
    EdgeVertexRecord* current = nullptr;
    // Each record is handed out first as current and then as previous, also across the border
    // between two lines: the first pair is records 1 and 2, which belong to different features. A
    // caller has to compare the ids itself before joining them.
    while (sorter.NextPair(&previous, &current)) {
      EXPECT_EQ(current->gridKey, GridKey(kUnitGrid, current->anchorX, current->anchorY));
      previousLabels.push_back(previous->elevation);
      currentLabels.push_back(current->elevation);
    }
    EXPECT_EQ(sorter.Error(), S_OK);
    const int total = static_cast<int>(ordered.size()) + (spill ? kFillers : 0);
    // n records give n - 1 pairs: 8 for the 9 cases in memory, 3008 with the 3000 fillers.
    ASSERT_EQ(static_cast<int>(currentLabels.size()), total - 1);
    for (size_t i = 0; i + 1 < ordered.size(); ++i) {
      EXPECT_EQ(previousLabels[i], static_cast<int>(i + 1));
      EXPECT_EQ(currentLabels[i], static_cast<int>(i + 2));
    }
    // At the end the outputs are left as they were.
    EdgeVertexRecord* lastPrevious = previous;
    EXPECT_FALSE(sorter.NextPair(&previous, &current));
    EXPECT_EQ(previous, lastPrevious);
    EXPECT_TRUE(temp.Empty());
  }
}

// A lone record has no partner. The call returns false and previous stays null, although one
// record was there to be read, and this is not an error.
TEST(EdgeSorter, OneRecordGivesNoPair) {
  EdgeSorter sorter(kUnitGrid, kRoomy);
  sorter.Add(Vertex(1, 0, 0, 0, 1, 1, 0, 0));
  ASSERT_TRUE(sorter.Sort());
  EdgeVertexRecord* previous = nullptr;
  EdgeVertexRecord* current = nullptr;
  EXPECT_FALSE(sorter.NextPair(&previous, &current));
  EXPECT_EQ(previous, nullptr);
  EXPECT_EQ(sorter.Error(), S_OK);
}

TEST(SortBudget, TheSettingInMegabytesOrAShareOfTheAvailableMemory) {
  // Settings are cleared before and after, so neither an earlier test nor this one can affect
  // another.
  registry::Reset();
  const wchar_t* key = L"Software\\ULVO\\Vantrel\\Kalvex";
  EXPECT_GT(SortBudget(kVertexSortShare), SortBudget(kJunctionSortShare));  // no setting: shares of memory
  HKEY handle = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr), 0);
  auto set = [&](DWORD megabytes) {
    RegSetValueExW(handle, L"MemSizeToUseInBuilding", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&megabytes), sizeof megabytes);
  };
  set(256);
  // 256 MiB is 256 * 1048576 = 268435456 bytes. The setting counts in full for each sorter; the
  // share applies only when there is none.
  for (double share : {kVertexSortShare, kJunctionSortShare, kEdgeSortShare}) EXPECT_EQ(SortBudget(share), 268435456u);
  set(8192);  // past 32 bits
  // 8192 MiB is 2^33 bytes, which would become 0 in 32-bit arithmetic, so the value must be
  // widened before the shift.
  EXPECT_EQ(SortBudget(kEdgeSortShare), uint64_t{8192} << 20);
  RegCloseKey(handle);
  registry::Reset();
}

}  // namespace
}  // namespace kalvex::builder
