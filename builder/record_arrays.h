// Growable arrays of whole build records, copied in and out by value (the coincident record lists).
#pragma once

#include "builder/build_records.h"
#include "framework/containers.h"

namespace kalvex::builder {

// Starts with no room (a first 64-byte block holds no whole record) and grows by the array's rule:
// two records at a time while small, then to whole kilobytes.
template <class Record>
class RecordArray : public HeapArray<Record> {
 public:
  RecordArray() { this->FreeStorage(); }
};

using JunctionRecordArray = RecordArray<JunctionPointRecord>;
using EdgeRecordArray = RecordArray<EdgeVertexRecord>;

}  // namespace kalvex::builder
