/*
 * Stores evaluator results in a paged array for values with an index and in an ordered map for
 * turns known by three ids. The array splits an index into page and slot, takes a page when the
 * first non-empty value arrives, and moves it to a free list once its count of non-empty values is
 * back at zero. Reads hand out copies and treat a missing page or key as VT_EMPTY.
 */
#include "evaluators/script_value_caches.h"

#include <algorithm>

namespace kalvex {

// The members are initialised in declaration order, each from the ones before it. 10 slots in
// pages of 4 need (10 + 4 - 1) / 4 = 3 pages; 0 slots give page size 1, which keeps the division
// valid, and no pages.
PagedValueArray::PagedValueArray(LONG slotCount, LONG pageSize)
    : slotCount_(std::max<LONG>(slotCount, 0)),
      pageSize_(std::max<LONG>(std::min(pageSize, slotCount_), 1)),
      pageCount_((slotCount_ + pageSize_ - 1) / pageSize_),
      pages_(static_cast<size_t>(pageCount_)) {}

void PagedValueArray::Store(Page& page, LONG pageIndex, LONG slot, const VARIANT& value) {
  Variant& held = page.values[static_cast<size_t>(slot)];
  if (held.Type() != VT_EMPTY) --page.nonEmpty;
  held = value;
  if (value.vt != VT_EMPTY) ++page.nonEmpty;
  // A page retired here holds only empty values, so it can be reused without clearing. Moving the
  // pointer leaves the page itself in place, but its entry in pages_ becomes null.
  if (page.nonEmpty == 0) freePages_.push_back(std::move(pages_[static_cast<size_t>(pageIndex)]));
}

void PagedValueArray::Set(LONG index, const VARIANT& value) {
  if (index < 0 || index >= slotCount_) return;
  const LONG p = index / pageSize_;
  const LONG slot = index - p * pageSize_;
  std::unique_ptr<Page>& page = pages_[static_cast<size_t>(p)];
  if (!page) {
    // Nothing is stored on an absent page, so clearing a value there must not take one.
    if (value.vt == VT_EMPTY) return;
    if (!freePages_.empty()) {
      page = std::move(freePages_.back());
      freePages_.pop_back();
    } else {
      page = std::make_unique<Page>(pageSize_);
      ++pagesCreated_;
    }
  }
  Store(*page, p, slot, value);
}

void PagedValueArray::Get(LONG index, VARIANT* out) const {
  VariantInit(out);
  if (index < 0 || index >= slotCount_) return;
  const LONG p = index / pageSize_;
  const Page* page = pages_[static_cast<size_t>(p)].get();
  if (page) VariantCopy(out, &page->values[static_cast<size_t>(index - p * pageSize_)].Get());
}

void PagedValueArray::Free() {
  for (auto& page : pages_)
    if (page) {
      page.reset();
      ++pagesReleased_;
    }
  // Retired pages count as released too, so afterwards the released total equals the created
  // total. pages_ keeps its length, and a later Set can create pages again.
  pagesReleased_ += static_cast<LONG>(freePages_.size());
  freePages_.clear();
}

HRESULT TurnValueCache::Find(uint32_t firstEdge, uint32_t junction, uint32_t lastEdge, VARIANT* out) const {
  VariantInit(out);
  // The order of the ids matters: (1, 5, 2) and (2, 5, 1) are different turns.
  const auto found = values_.find({firstEdge, junction, lastEdge});
  if (found != values_.end()) VariantCopy(out, &found->second.Get());
  return S_OK;
}

HRESULT TurnValueCache::Insert(uint32_t firstEdge, uint32_t junction, uint32_t lastEdge, const VARIANT& value) {
  values_.insert_or_assign(std::tuple{firstEdge, junction, lastEdge}, Variant(value));
  return S_OK;
}

}  // namespace kalvex
