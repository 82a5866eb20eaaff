// The vertex, junction and edge sorters.
#include "builder/sorters.h"

#include <cmath>
#include <cstring>

#include "builder/sort_orders.h"

namespace kalvex::builder {
namespace {

// The next record of a sort, copied into out by its kind. S_FALSE at the end; a record of a kind
// the caller does not take is a fault of the sort, not an end.
HRESULT ReadRecord(kbcore::ExternalSort& sort, uint32_t expectedSize, void* out) {
  uint32_t size = 0;
  const void* record = nullptr;
  const HRESULT hr = sort.Next(&size, &record);
  // Both a failure and the S_FALSE of the end leave through here, before out is touched.
  if (hr != S_OK) return hr;
  if (size != kJunctionRecordSize && size != kEdgeRecordSize) return E_UNEXPECTED;
  if (expectedSize && size != expectedSize) return E_UNEXPECTED;
  // The two kinds differ in size, so the whole VertexRecord is cleared before the shorter copy.
  // Out must therefore be a full VertexRecord even when the caller takes only one kind.
  std::memset(out, 0, sizeof(VertexRecord));
  std::memcpy(out, record, size);
  static_cast<VertexRecord*>(out)->junction.isJunctionPoint = size == kJunctionRecordSize ? 1 : 0;
  return S_OK;
}

}  // namespace

// --- VertexSorter ---

VertexSorter::VertexSorter(uint64_t budgetBytes) { sort_.Init(budgetBytes, CompareVertexRecords, VertexSortKey); }

// Both kinds are checked through the junction member, so x and y must lie at the same place in an
// edge record. On failure hasPending_ stays set, and the next call tries the same record again.
bool VertexSorter::HandOffPending() {
  if (!hasPending_) return true;
  const JunctionPointRecord& r = pending_.junction;
  if (std::isnan(r.x) || std::isnan(r.y)) {
    error_ = E_INVALIDARG;
    return false;
  }
  // The caller had the whole record to fill and may have overwritten the flag, so it is set again
  // from the kind that was asked for.
  pending_.junction.isJunctionPoint = pendingIsJunction_ ? 1 : 0;
  const HRESULT hr = sort_.Add(pendingIsJunction_ ? kJunctionRecordSize : kEdgeRecordSize, &pending_);
  if (FAILED(hr)) {
    error_ = hr;
    return false;
  }
  // The extent grows only once the sort has taken the record. The bounds start inverted, so a
  // first record at (3, 4) sets both xmin_ and xmax_ to 3.
  xmin_ = std::fmin(xmin_, r.x);
  ymin_ = std::fmin(ymin_, r.y);
  xmax_ = std::fmax(xmax_, r.x);
  ymax_ = std::fmax(ymax_, r.y);
  hasPending_ = false;
  return true;
}

JunctionPointRecord* VertexSorter::NewJunctionRecord() {
  if (!HandOffPending()) return nullptr;
  pending_ = VertexRecord{};
  pending_.junction.isJunctionPoint = 1;
  hasPending_ = true;
  pendingIsJunction_ = true;
  // Counted when handed out, so the count already includes the record still pending.
  ++count_;
  return &pending_.junction;
}

EdgeVertexRecord* VertexSorter::NewEdgeRecord() {
  if (!HandOffPending()) return nullptr;
  pending_ = VertexRecord{};
  hasPending_ = true;
  pendingIsJunction_ = false;
  ++count_;
  return &pending_.edge;
}

bool VertexSorter::Sort() {
  // The last record filled is still pending here and would be missing from the sort without this.
  if (!HandOffPending()) return false;
  if (HRESULT hr = sort_.Sort(); FAILED(hr)) {
    error_ = hr;
    return false;
  }
  // Fills the first slot, so Current() answers before the first Next(). With no records this still
  // returns true, and Next() gives null at once.
  return ReadAhead();
}

bool VertexSorter::ReadAhead() {
  const HRESULT hr = ReadRecord(sort_, 0, &slots_[ahead_]);
  aheadValid_ = hr == S_OK;
  if (FAILED(hr)) error_ = hr;
  return SUCCEEDED(hr);
}

// With A in slot 0, the call reads B into slot 1 and returns A; the following call overwrites slot
// 0. If the read ahead fails, A is still returned with Error() already set, and null comes one
// call later.
VertexRecord* VertexSorter::Next() {
  if (!aheadValid_) return nullptr;
  const int current = ahead_;
  ahead_ = 1 - ahead_;
  ReadAhead();
  return &slots_[current];
}

void VertexSorter::GetExtent(double* xmin, double* ymin, double* width, double* height) const {
  *xmin = xmin_;
  *ymin = ymin_;
  *width = xmax_ - xmin_;
  *height = ymax_ - ymin_;
}

// --- JunctionSorter ---

JunctionSorter::JunctionSorter(const Grid& grid, uint64_t budgetBytes) : grid_(grid) {
  sort_.Init(budgetBytes, CompareJunctionRecords, ElementSortKey);
}

bool JunctionSorter::HandOffPending() {
  if (!hasPending_) return true;
  // Computed only now because the caller may have moved the point since Add; the sort orders by
  // this key, so it must be final before the record goes in.
  pending_.gridKey = GridKey(grid_, pending_.x, pending_.y);
  const HRESULT hr = sort_.Add(kJunctionRecordSize, &pending_);
  if (FAILED(hr)) {
    error_ = hr;
    return false;
  }
  hasPending_ = false;
  return true;
}

JunctionPointRecord* JunctionSorter::Add(const JunctionPointRecord& record) {
  if (!HandOffPending()) return nullptr;
  pending_ = record;
  pending_.isJunctionPoint = 1;
  hasPending_ = true;
  ++count_;
  return &pending_;
}

bool JunctionSorter::Sort() {
  if (!HandOffPending()) return false;
  if (HRESULT hr = sort_.Sort(); FAILED(hr)) {
    error_ = hr;
    return false;
  }
  return true;
}

JunctionPointRecord* JunctionSorter::Next() {
  // Read through a full VertexRecord because ReadRecord clears that many bytes, whatever kind is
  // expected.
  VertexRecord read;
  const HRESULT hr = ReadRecord(sort_, kJunctionRecordSize, &read);
  if (hr != S_OK) {
    if (FAILED(hr)) error_ = hr;
    return nullptr;
  }
  current_ = read.junction;
  --count_;
  return &current_;
}

// --- EdgeSorter ---

EdgeSorter::EdgeSorter(const Grid& grid, uint64_t budgetBytes) : grid_(grid) {
  sort_.Init(budgetBytes, CompareEdgeRecords, ElementSortKey);
}

bool EdgeSorter::HandOffPending() {
  if (!hasPending_) return true;
  // Keyed by the anchor and not by the vertex's own location, so vertices sharing an anchor get
  // one key even when they lie in different grid cells.
  pending_.gridKey = GridKey(grid_, pending_.anchorX, pending_.anchorY);
  const HRESULT hr = sort_.Add(kEdgeRecordSize, &pending_);
  if (FAILED(hr)) {
    error_ = hr;
    return false;
  }
  hasPending_ = false;
  return true;
}

EdgeVertexRecord* EdgeSorter::Add(const EdgeVertexRecord& record) {
  if (!HandOffPending()) return nullptr;
  pending_ = record;
  pending_.isJunctionPoint = 0;
  hasPending_ = true;
  ++count_;
  return &pending_;
}

bool EdgeSorter::Read(EdgeVertexRecord* into) {
  VertexRecord read;
  const HRESULT hr = ReadRecord(sort_, kEdgeRecordSize, &read);
  if (FAILED(hr)) error_ = hr;
  if (hr != S_OK) return false;
  *into = read.edge;
  return true;
}

bool EdgeSorter::Sort() {
  if (!HandOffPending()) return false;
  if (HRESULT hr = sort_.Sort(); FAILED(hr)) {
    error_ = hr;
    return false;
  }
  hasCurrent_ = Read(&slots_[current_]);
  // No records is a success with no current one. error_ is never cleared, so an earlier failed
  // hand-off also gives false here.
  return error_ == S_OK;
}

// Records A, B, C give (A, B), then (B, C), then false; a single record gives no pair. Parts are
// not told apart, so a pair can join the last vertex of one part to the first of the next.
bool EdgeSorter::NextPair(EdgeVertexRecord** previous, EdgeVertexRecord** current) {
  if (!hasCurrent_) return false;
  const int next = 1 - current_;
  if (!Read(&slots_[next])) {
    hasCurrent_ = false;
    return false;
  }
  *previous = &slots_[current_];
  *current = &slots_[next];
  current_ = next;
  return true;
}

}  // namespace kalvex::builder
