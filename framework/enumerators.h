// The framework's enumerator templates: ENUM_TYPE walks a copied array of interface pointers (with
// EnumConnectionPoints as its multi-item form), ENUM_INTERFACE is always empty, EnumBSTR walks
// copied texts. Each is instantiated once per enumerator interface.
#pragma once

#include <algorithm>
#include <cstdint>

#include "framework/containers.h"
#include "framework/object_base.h"
#include "platform/com/connection_points.h"
#include "platform/core/host_objects.h"
#include "platform/gis/geodatabase.h"

namespace kalvex {

// What every ENUM_TYPE instance holds: the owner that keeps the items' source alive, the cursor and
// the copied items, which are counted by the enumerator only when the creator asks for it.
template <class Item>
class EnumItems {
 protected:
  EnumItems(IUnknown* owner, const HeapArray<Item*>& items, bool addRefItems, LONG cursor = 0)
      : owner_(owner), cursor_(cursor), items_(items), addRefItems_(addRefItems) {
    if (owner_) owner_->AddRef();
    if (addRefItems_)
      for (int i = 0; i < items_.Count(); ++i)
        if (items_[i]) items_[i]->AddRef();
  }
  ~EnumItems() {
    if (addRefItems_)
      for (int i = 0; i < items_.Count(); ++i)
        if (items_[i]) items_[i]->Release();
    if (owner_) owner_->Release();
  }

  bool AtEnd() const { return cursor_ >= items_.Count(); }
  // The item at the cursor, counted for the receiver; the cursor moves on.
  Item* TakeNext() {
    Item* item = items_[cursor_++];
    if (item) item->AddRef();
    return item;
  }

  IUnknown* owner_;
  LONG cursor_;
  HeapArray<Item*> items_;
  bool addRefItems_;
};

// Single-item enumerator over interface pointers: Next (out), Reset.
template <class I, class Item>
class ENUM_TYPE final : public ComObject<I>, private EnumItems<Item> {
  using Items = EnumItems<Item>;

 public:
  ENUM_TYPE(IUnknown* outer, IUnknown* owner, const HeapArray<Item*>& items, bool addRefItems)
      : ComObject<I>(outer), Items(owner, items, addRefItems) {}
  const wchar_t* GetClassName() const override { return L"ENUM_TYPE"; }

  HRESULT Next(Item** out) override {
    if (!out) return E_POINTER;
    if (Items::AtEnd()) {
      *out = nullptr;
      return S_FALSE;
    }
    *out = Items::TakeNext();
    return S_OK;
  }
  HRESULT Reset() override {
    Items::cursor_ = 0;
    return S_OK;
  }
};

// The ENUM_TYPE instance over a container's connection points, with the multi-item protocol.
class EnumConnectionPoints final : public ComObject<IEnumConnectionPoints>, private EnumItems<IConnectionPoint> {
  using Items = EnumItems<IConnectionPoint>;

 public:
  EnumConnectionPoints(IUnknown* outer, IUnknown* owner, const HeapArray<IConnectionPoint*>& items,
                       bool addRefItems, LONG cursor = 0)
      : ComObject(outer), Items(owner, items, addRefItems, cursor) {}
  const wchar_t* GetClassName() const override { return L"ENUM_TYPE"; }

  HRESULT Next(ULONG count, IConnectionPoint** out, ULONG* fetched) override {
    if (!out || !fetched) return E_POINTER;
    std::fill(out, out + count, nullptr);
    *fetched = 0;
    if (AtEnd()) return S_FALSE;
    if (count == 0) return S_OK;
    while (*fetched < count && !AtEnd()) out[(*fetched)++] = TakeNext();
    return *fetched == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    // Clamped at the end so that a huge count cannot wrap the cursor.
    cursor_ = static_cast<LONG>(std::min<int64_t>(int64_t{cursor_} + count, items_.Count()));
    return AtEnd() ? S_FALSE : S_OK;
  }
  HRESULT Reset() override {
    cursor_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumConnectionPoints** out) override {
    if (!out) return E_POINTER;
    return CreateObject<EnumConnectionPoints>(out, owner_, items_, false, cursor_);
  }
};

// The always-empty enumerator: Next (out), Reset.
template <class I, class Item>
class ENUM_INTERFACE final : public ComObject<I> {
 public:
  explicit ENUM_INTERFACE(IUnknown* outer) : ComObject<I>(outer) {}
  const wchar_t* GetClassName() const override { return L"ENUM_INTERFACE"; }

  HRESULT Next(Item** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return S_FALSE;
  }
  HRESULT Reset() override { return S_OK; }
};

// Text enumerator over its own copies of the creator's texts: Next (out BSTR), Reset.
template <class I>
class EnumBSTR final : public ComObject<I> {
 public:
  EnumBSTR(IUnknown* outer, const HeapArray<BSTR>& source) : ComObject<I>(outer) {
    try {
      CopyFrom(source);
    } catch (...) {
      FreeTexts();
      throw;
    }
  }
  ~EnumBSTR() override { FreeTexts(); }
  const wchar_t* GetClassName() const override { return L"EnumBSTR"; }

  HRESULT Next(BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (cursor_ >= texts_.Count()) return S_FALSE;
    BSTR text = texts_[cursor_];
    if (text && !(*out = SysAllocString(text))) return E_OUTOFMEMORY;
    ++cursor_;
    return S_OK;
  }
  HRESULT Reset() override {
    cursor_ = 0;
    return S_OK;
  }

 private:
  void CopyFrom(const HeapArray<BSTR>& source) {
    FreeTexts();
    for (int i = 0; i < source.Count(); ++i) {
      BSTR copy = source[i] ? SysAllocString(source[i]) : nullptr;
      if (source[i] && !copy) throw std::bad_alloc();
      try {
        texts_.Add(copy);
      } catch (...) {
        SysFreeString(copy);
        throw;
      }
    }
  }
  void FreeTexts() {
    for (int i = 0; i < texts_.Count(); ++i) SysFreeString(texts_[i]);
    texts_.FreeStorage();
  }

  LONG cursor_ = 0;
  HeapArray<BSTR> texts_;
};

// The instances over the host's enumerator interfaces that exist so far.
using EmptyInterfaceEnumerator = ENUM_INTERFACE<IEnumInterface, IUnknown>;
using EnumBSTRNames = EnumBSTR<IEnumBSTR>;
using EnumDatasetNames = ENUM_TYPE<IEnumDatasetName, IDatasetName>;
using EmptyDatasetNameEnumerator = ENUM_INTERFACE<IEnumDatasetName, IDatasetName>;
using EmptyDatasetEnumerator = ENUM_INTERFACE<IEnumDataset, IDataset>;

// A new empty IEnumInterface; S_FALSE (nothing to enumerate) together with a usable enumerator.
inline HRESULT CreateEmptyInterfaceEnumerator(IEnumInterface** out) {
  if (!out) return E_POINTER;
  const HRESULT hr = CreateObject<EmptyInterfaceEnumerator>(out);
  return FAILED(hr) ? hr : S_FALSE;
}

}  // namespace kalvex
