// The three build sorters over the external sort. Each is filled, sorted once and read once. A
// record handed out (or to be filled) belongs to the sorter and stays valid until the sorter's next
// step. While filling, the last record is kept back until the next one is asked for, so at most one
// record per sorter lives outside the sort.
//
// A null or false answer is the end of the records only when Error() is S_OK; otherwise it is the
// failure that stopped the sorter (a spill that could not be written or read, memory, a record whose
// location is not a number).
#pragma once

#include <cstdint>
#include <limits>

#include "builder/build_records.h"
#include "builder/grid_key.h"
#include "platform/core/external_sort.h"

namespace kalvex::builder {

// Every junction point and edge vertex, by location.
class VertexSorter {
 public:
  explicit VertexSorter(uint64_t budgetBytes);
  VertexSorter(const VertexSorter&) = delete;
  VertexSorter& operator=(const VertexSorter&) = delete;

  // A zeroed record for the caller to fill, after the previous one went to the sort; null when that
  // failed (the previous record then stays pending).
  JunctionPointRecord* NewJunctionRecord();
  EdgeVertexRecord* NewEdgeRecord();
  bool Sort();
  // The next record in order; null at the end.
  VertexRecord* Next();
  // The record Next will return, without moving.
  VertexRecord* Current() { return aheadValid_ ? &slots_[ahead_] : nullptr; }
  // Of every record handed to the sort.
  void GetExtent(double* xmin, double* ymin, double* width, double* height) const;

  uint64_t RecordCount() const { return count_; }
  HRESULT Error() const { return error_; }
  kbcore::ExternalSort& Sorter() { return sort_; }

 private:
  bool HandOffPending();
  bool ReadAhead();

  kbcore::ExternalSort sort_;
  HRESULT error_ = S_OK;
  uint64_t count_ = 0;
  VertexRecord pending_{};
  bool hasPending_ = false;
  bool pendingIsJunction_ = false;
  VertexRecord slots_[2]{};  // the current record and the one read ahead
  int ahead_ = 0;
  bool aheadValid_ = false;
  double xmin_ = std::numeric_limits<double>::max();
  double ymin_ = std::numeric_limits<double>::max();
  double xmax_ = -std::numeric_limits<double>::max();
  double ymax_ = -std::numeric_limits<double>::max();
};

// Matched junctions, by hierarchy level and grid key.
class JunctionSorter {
 public:
  JunctionSorter(const Grid& grid, uint64_t budgetBytes);
  JunctionSorter(const JunctionSorter&) = delete;
  JunctionSorter& operator=(const JunctionSorter&) = delete;

  // The sorter's copy of the record, which the caller may still change; null when the previous
  // record could not be sorted.
  JunctionPointRecord* Add(const JunctionPointRecord& record);
  bool Sort();
  JunctionPointRecord* Next();

  uint64_t RecordCount() const { return count_; }
  HRESULT Error() const { return error_; }
  kbcore::ExternalSort& Sorter() { return sort_; }

 private:
  bool HandOffPending();

  kbcore::ExternalSort sort_;
  Grid grid_;
  HRESULT error_ = S_OK;
  uint64_t count_ = 0;
  JunctionPointRecord pending_{};
  bool hasPending_ = false;
  JunctionPointRecord current_{};
};

// Edge vertices by hierarchy level and grid key of their part's anchor; a line part's vertices come
// out together in segment order, read as pairs of neighbours.
class EdgeSorter {
 public:
  EdgeSorter(const Grid& grid, uint64_t budgetBytes);
  EdgeSorter(const EdgeSorter&) = delete;
  EdgeSorter& operator=(const EdgeSorter&) = delete;

  EdgeVertexRecord* Add(const EdgeVertexRecord& record);
  // Sorts and takes the first record as the current one.
  bool Sort();
  // Moves one record on: previous is the record that was current, current the next one. False at
  // the end, the outputs then left as they were.
  bool NextPair(EdgeVertexRecord** previous, EdgeVertexRecord** current);

  uint64_t RecordCount() const { return count_; }
  HRESULT Error() const { return error_; }
  kbcore::ExternalSort& Sorter() { return sort_; }

 private:
  bool HandOffPending();
  bool Read(EdgeVertexRecord* into);

  kbcore::ExternalSort sort_;
  Grid grid_;
  HRESULT error_ = S_OK;
  uint64_t count_ = 0;
  EdgeVertexRecord pending_{};
  bool hasPending_ = false;
  EdgeVertexRecord slots_[2]{};  // previous and current swap roles at each step
  int current_ = 0;
  bool hasCurrent_ = false;
};

}  // namespace kalvex::builder
