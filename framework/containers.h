// The module's list types: HeapArray (growable array with fixed growth steps), InterfaceList
// (counted interface pointers with an owner), SimpleArray (paged, never moves its items) and LongMap
// (chained hash map with ordered chains). Their growth figures are part of their contract.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "platform/com/unknown.h"

namespace kalvex {

// The growth rules were written for 4-byte pointers; pointer items keep those capacities here.
template <class T>
constexpr int LogicalItemSize() {
  return std::is_pointer_v<T> ? 4 : static_cast<int>(sizeof(T));
}

// Rounded block size R(n) in bytes for n items of logical size s.
constexpr int RoundedSize(int n, int s) {
  const int bytes = s * (n + 1);
  return n <= 1024 / s ? (bytes + 63) / 64 * 64 : (bytes + 1023) / 1024 * 1024;
}

template <class T>
class HeapArray {
  static_assert(std::is_trivially_copyable_v<T>, "HeapArray moves its items as bytes");
  static constexpr int S = LogicalItemSize<T>();

 public:
  HeapArray() : HeapArray(1) {}
  explicit HeapArray(int capacityHint) { Reserve(RoundedSize(capacityHint, S) / S); }
  // Wraps storage the array does not own: it never frees it and throws when it would have to grow.
  HeapArray(T* storage, int capacity, int count) : data_(storage), count_(count), capacity_(capacity), owned_(false) {}
  HeapArray(const HeapArray& other) {
    Reserve(RoundedSize(other.capacity_, S) / S);
    if (other.count_) std::memcpy(data_, other.data_, sizeof(T) * other.count_);
    count_ = other.count_;
  }
  HeapArray& operator=(const HeapArray&) = delete;
  ~HeapArray() {
    if (owned_) std::free(data_);
  }

  int Count() const { return count_; }
  int Capacity() const { return capacity_; }
  bool Owned() const { return owned_; }
  T* Data() { return data_; }
  const T* Data() const { return data_; }
  T& operator[](int i) { return data_[i]; }
  const T& operator[](int i) const { return data_[i]; }

  void Add(const T& item) { InsertAt(item, -1); }
  // Drops the items from n on and keeps the storage (n <= count is the caller's duty).
  void Truncate(int n) { count_ = n; }
  // Counts n more items that the caller wrote in place past the count (count + n <= capacity is
  // the caller's duty).
  void Extend(int n) { count_ += n; }
  // Appends without growing: false when the storage is full (then Add grows it).
  bool TryAppend(const T& item) {
    if (count_ >= capacity_ || !data_) return false;
    data_[count_++] = item;
    return true;
  }

  // index -1 appends; otherwise 0 <= index <= count.
  void InsertAt(const T& item, int index) {
    if (index < 0) index = count_;
    if (count_ == 0) {
      if (capacity_ < 1) {
        if (!owned_) throw "";
        std::free(data_);
        data_ = nullptr;
        capacity_ = 0;
        Reserve(RoundedSize(1, S) / S);
      }
      data_[0] = item;
      count_ = 1;
      return;
    }
    if (count_ < capacity_) {
      std::memmove(data_ + index + 1, data_ + index, sizeof(T) * (count_ - index));
      data_[index] = item;
      ++count_;
      return;
    }
    if (!owned_) throw "";
    const int newCapacity = RoundedSize(capacity_ + 1, S) / S;
    T* block = Allocate(newCapacity);
    std::memcpy(block, data_, sizeof(T) * index);
    block[index] = item;
    std::memcpy(block + index + 1, data_ + index, sizeof(T) * (count_ - index));
    std::free(data_);
    data_ = block;
    capacity_ = newCapacity;
    ++count_;
  }

  // index -1 means the last item; n <= count is the caller's duty.
  void RemoveAt(int n, int index) {
    if (n == 0) return;
    if (index < 0) index = count_ - 1;
    if (index + n > count_) index = count_ - n;
    std::memmove(data_ + index, data_ + index + n, sizeof(T) * (count_ - index - n));
    count_ -= n;
    if (owned_ && capacity_ > count_ + 1024 / S) {
      const int newCapacity = RoundedSize(count_, S) / S;
      T* block = Allocate(newCapacity);
      if (count_) std::memcpy(block, data_, sizeof(T) * count_);
      std::free(data_);
      data_ = block;
      capacity_ = newCapacity;
    }
  }

  void RemoveAllReleasing() {
    static_assert(std::is_pointer_v<T>, "only interface-pointer arrays release their items");
    for (int i = 0; i < count_; ++i)
      if (data_[i]) data_[i]->Release();
    FreeStorage();
  }

  void FreeStorage() {
    if (owned_) std::free(data_);
    data_ = nullptr;
    count_ = 0;
    capacity_ = 0;
    owned_ = true;
  }

 private:
  static T* Allocate(int capacity) {
    void* block = std::malloc(sizeof(T) * (capacity > 0 ? capacity : 1));
    if (!block) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void Reserve(int capacity) {
    data_ = Allocate(capacity);
    capacity_ = capacity;
  }

  T* data_ = nullptr;
  int count_ = 0;
  int capacity_ = 0;
  bool owned_ = true;
};

// Counted interface pointers with an owner.
class InterfaceList {
 public:
  InterfaceList() = default;
  ~InterfaceList() {
    items_.RemoveAllReleasing();
    if (owner_) owner_->Release();
  }
  InterfaceList(const InterfaceList&) = delete;
  InterfaceList& operator=(const InterfaceList&) = delete;

  HRESULT Count(LONG* out) const {
    *out = items_.Count();
    return S_OK;
  }
  HRESULT Item(LONG index, IUnknown** out) const {
    *out = items_[index];
    (*out)->AddRef();
    return S_OK;
  }
  HRESULT SetOwner(IUnknown* owner) {
    if (!owner) return E_POINTER;
    items_.RemoveAllReleasing();
    if (owner == owner_) return S_OK;
    owner->AddRef();
    if (owner_) owner_->Release();
    owner_ = owner;
    return S_OK;
  }
  IUnknown* Owner() const { return owner_; }
  // Refills the list with the features of source (a feature class) whose shape meets the owner (a
  // geometry), in search order. On any failure the list is left empty.
  HRESULT Fill(IUnknown* source);
  // Takes a reference of its own.
  void Append(IUnknown* item) {
    item->AddRef();
    items_.Add(item);
  }
  void Clear() { items_.RemoveAllReleasing(); }

 private:
  HeapArray<IUnknown*> items_;
  IUnknown* owner_ = nullptr;
};

// Paged array: item i lives in page i / P; pages never move. Interface-pointer instances count the
// references they hold.
template <class T, int P>
class SimpleArray {
  static constexpr bool kCounted = std::is_pointer_v<T> && std::is_base_of_v<IUnknown, std::remove_pointer_t<T>>;

 public:
  SimpleArray() { std::memset(firstPage_, 0, sizeof firstPage_); }
  ~SimpleArray() { Clear(true); }
  SimpleArray(const SimpleArray&) = delete;
  SimpleArray& operator=(const SimpleArray&) = delete;

  int Count() const { return count_; }
  T& operator[](int i) { return pageTable_[i / P][i % P]; }
  const T& operator[](int i) const { return pageTable_[i / P][i % P]; }
  int LastPage() const { return lastPage_; }
  int TableCapacity() const { return tableCapacity_; }

  void Add(T item) {
    if (count_ % P == 0) AddPage();
    if constexpr (kCounted) {
      if (item) item->AddRef();
    }
    currentPage_[count_ % P] = item;
    ++count_;
  }

  void Clear(bool freePages) {
    if constexpr (kCounted) {
      for (int i = count_ - 1; i >= 0; --i)
        if (T item = (*this)[i]) item->Release();
    }
    count_ = 0;
    if (freePages) {
      for (int page = 1; page <= lastPage_; ++page) std::free(pageTable_[page]);
      if (tableCapacity_) std::free(pageTable_);
      pageTable_ = &currentPage_;
      tableCapacity_ = 0;
      lastPage_ = 0;
    }
    currentPage_ = firstPage_;
  }

 private:
  void AddPage() {
    if (count_ > 0 && count_ / P > lastPage_) {
      const int page = lastPage_ + 1;
      if (page >= tableCapacity_) GrowTable();
      auto* fresh = static_cast<T*>(std::calloc(P, sizeof(T)));
      if (!fresh) throw "SimpleArray: page alloc error";
      pageTable_[page] = fresh;
      lastPage_ = page;
    }
    currentPage_ = pageTable_[count_ / P];
  }

  void GrowTable() {
    if (tableCapacity_ == 0) {
      auto** table = static_cast<T**>(std::malloc(sizeof(T*) * 64));
      if (!table) throw "SimpleArray: page pointers alloc error";
      table[0] = firstPage_;
      pageTable_ = table;
      tableCapacity_ = 64;
      return;
    }
    auto** table = static_cast<T**>(std::realloc(pageTable_, sizeof(T*) * (tableCapacity_ + 64)));
    if (!table) throw "SimpleArray: page pointers realloc error";
    pageTable_ = table;
    tableCapacity_ += 64;
  }

  int lastPage_ = 0;
  int tableCapacity_ = 0;
  int count_ = 0;
  T** pageTable_ = &currentPage_;
  T* currentPage_ = firstPage_;
  T firstPage_[P];
};

struct IdentityHash {
  uint32_t operator()(uint32_t key) const { return key; }
};

// Chained hash map of 32-bit keys; each chain is kept in ascending order of the hash.
template <class V, class Hash = IdentityHash>
class LongMap {
 public:
  explicit LongMap(uint32_t bucketCount = 17)
      : bucketCount_(bucketCount), buckets_(static_cast<Node**>(std::calloc(bucketCount, sizeof(Node*)))) {
    if (!buckets_) throw std::bad_alloc();
  }
  ~LongMap() {
    RemoveAll();
    std::free(buckets_);
  }
  LongMap(const LongMap&) = delete;
  LongMap& operator=(const LongMap&) = delete;

  uint32_t Count() const { return count_; }

  bool Lookup(uint32_t key, V* value) const {
    const uint32_t h = Hash{}(key);
    for (Node* n = buckets_[h % bucketCount_]; n && n->hash <= h; n = n->next) {
      if (n->key == key) {
        *value = n->value;
        return true;
      }
    }
    return false;
  }

  // True when the key was present (its value replaced).
  bool SetAt(uint32_t key, V value) {
    const uint32_t h = Hash{}(key);
    Node** link = &buckets_[h % bucketCount_];
    for (Node* n = *link; n && n->hash <= h; n = n->next) {
      if (n->key == key) {
        n->value = value;
        return true;
      }
    }
    while (*link && (*link)->hash <= h) link = &(*link)->next;
    *link = new Node{key, value, *link, h};
    ++count_;
    return false;
  }

  bool RemoveKey(uint32_t key) {
    const uint32_t h = Hash{}(key);
    for (Node** link = &buckets_[h % bucketCount_]; *link && (*link)->hash <= h; link = &(*link)->next) {
      if ((*link)->key == key) {
        Node* dead = *link;
        *link = dead->next;
        delete dead;
        --count_;
        return true;
      }
    }
    return false;
  }

  void RemoveAll() {
    for (uint32_t b = 0; b < bucketCount_; ++b) {
      for (Node* n = buckets_[b]; n;) {
        Node* next = n->next;
        delete n;
        n = next;
      }
      buckets_[b] = nullptr;
    }
    count_ = 0;
  }

  // Keys of one bucket in chain order, for tests of the ordering rule.
  template <class F>
  void ForEachInBucket(uint32_t bucket, F f) const {
    for (Node* n = buckets_[bucket]; n; n = n->next) f(n->key, n->value);
  }

 private:
  struct Node {
    uint32_t key;
    V value;
    Node* next;
    uint32_t hash;
  };
  uint32_t bucketCount_;
  uint32_t count_ = 0;
  Node** buckets_;
};

}  // namespace kalvex
