// The value caches of the script evaluator: values by element id in arrays that allocate a page of
// values only when a value lands in it, and turns without an element id by their three ids.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "platform/core/variant_holder.h"

namespace kalvex {

class PagedValueArray {
 public:
  // Indexes 0 .. slotCount - 1; pages of pageSize values (cut to the slot count when smaller).
  PagedValueArray(LONG slotCount, LONG pageSize);
  ~PagedValueArray() { Free(); }
  PagedValueArray(const PagedValueArray&) = delete;
  PagedValueArray& operator=(const PagedValueArray&) = delete;

  // Keeps a copy; an index outside the range is ignored. A page whose last value becomes empty is
  // kept for reuse by the next page that needs one.
  void Set(LONG index, const VARIANT& value);
  // A copy of the value at the index into out (initialised here); VT_EMPTY when there is none.
  void Get(LONG index, VARIANT* out) const;
  // Destroys every page.
  void Free();

  LONG PageSize() const { return pageSize_; }
  LONG PageCount() const { return pageCount_; }
  LONG PagesCreated() const { return pagesCreated_; }
  LONG PagesReleased() const { return pagesReleased_; }
  LONG FreePageCount() const { return static_cast<LONG>(freePages_.size()); }
  bool HasPage(LONG page) const { return page >= 0 && page < pageCount_ && pages_[page] != nullptr; }

 private:
  struct Page {
    explicit Page(LONG size) : values(static_cast<size_t>(size)) {}
    std::vector<Variant> values;
    LONG nonEmpty = 0;
  };
  void Store(Page& page, LONG pageIndex, LONG slot, const VARIANT& value);

  LONG slotCount_;
  LONG pageSize_;
  LONG pageCount_;
  std::vector<std::unique_ptr<Page>> pages_;
  std::vector<std::unique_ptr<Page>> freePages_;
  LONG pagesCreated_ = 0;
  LONG pagesReleased_ = 0;
};

// Values of turns that have no element id, ordered by (first edge, junction, last edge).
class TurnValueCache {
 public:
  virtual ~TurnValueCache() = default;

  // A copy of the value into out (initialised here), VT_EMPTY when the triple is absent; S_OK.
  HRESULT Find(uint32_t firstEdge, uint32_t junction, uint32_t lastEdge, VARIANT* out) const;
  // Adds or replaces the triple's value; it does not rely on an earlier Find, which a nested
  // evaluation may have followed with others.
  HRESULT Insert(uint32_t firstEdge, uint32_t junction, uint32_t lastEdge, const VARIANT& value);
  void Clear() { values_.clear(); }
  size_t Count() const { return values_.size(); }

 private:
  std::map<std::tuple<uint32_t, uint32_t, uint32_t>, Variant> values_;
};

}  // namespace kalvex
