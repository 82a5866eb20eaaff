// The builder's chained hash maps of 32- or 64-bit keys to 32-bit values. Bucket counts come from a
// table of primes; every chain is kept in ascending order of hash (the key's low 32 bits >> 4), and
// each node keeps its hash, so growing rehashes without comparing keys. Allocation failures throw
// std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace kalvex::builder {

inline constexpr uint32_t kHashPrimes[] = {
    11,       23,       47,        97,        193,       383,       769,       1531,      3067,      6143,
    12281,    24571,    49157,     98299,     196613,    393209,    786433,    1572869,   3145721,   6291449,
    12582917, 25165813, 50331653,  100663291, 201326611, 402653189, 805306357, 1610612741};
inline constexpr size_t kHashPrimeCount = sizeof(kHashPrimes) / sizeof(kHashPrimes[0]);

template <class Key>
class PrimeHashMapOf {
 public:
  // The builder's maps: PrimeHashMapOf(0, true, 0.667) has 11 buckets and grows at its eighth key.
  // An expected count beyond the largest prime's reach takes the largest prime.
  PrimeHashMapOf(int64_t expectedCount, bool growable, double loadFactor) : growable_(growable), loadFactor_(loadFactor) {
    const double target = loadFactor != 0 ? static_cast<double>(expectedCount) / loadFactor : static_cast<double>(expectedCount);
    const auto wanted = static_cast<int64_t>(target);
    while (sizeIndex_ + 1 < kHashPrimeCount && static_cast<int64_t>(kHashPrimes[sizeIndex_]) < wanted) ++sizeIndex_;
    buckets_ = NewBuckets(kHashPrimes[sizeIndex_]);
    bucketCount_ = kHashPrimes[sizeIndex_];
    threshold_ = Threshold(bucketCount_);
  }
  ~PrimeHashMapOf() {
    RemoveAll();
    delete[] buckets_;
  }
  PrimeHashMapOf(const PrimeHashMapOf&) = delete;
  PrimeHashMapOf& operator=(const PrimeHashMapOf&) = delete;

  // True when the key was present (its value replaced), false when it was added.
  bool SetAt(Key key, uint32_t value) {
    const uint32_t hash = HashOf(key);
    Node** link = &buckets_[hash % bucketCount_];
    while (*link && (*link)->hash < hash) link = &(*link)->next;
    for (Node* n = *link; n && n->hash == hash; n = n->next) {
      if (n->key == key) {
        n->value = value;
        return true;
      }
    }
    *link = new Node{key, value, *link, hash};
    if (growable_ && count_ >= threshold_ && sizeIndex_ + 1 < kHashPrimeCount) Grow();
    ++count_;
    return false;
  }

  bool Lookup(Key key, uint32_t* value) const {
    const uint32_t hash = HashOf(key);
    for (const Node* n = buckets_[hash % bucketCount_]; n && n->hash <= hash; n = n->next) {
      if (n->hash == hash && n->key == key) {
        *value = n->value;
        return true;
      }
    }
    return false;
  }

  // Deletes every node; the bucket array stays.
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

  uint64_t Count() const { return count_; }
  uint32_t BucketCount() const { return bucketCount_; }
  uint64_t GrowThreshold() const { return threshold_; }
  static uint32_t HashOf(Key key) { return static_cast<uint32_t>(key) >> 4; }

  // The keys of one bucket in chain order.
  template <class F>
  void ForEachInBucket(uint32_t bucket, F f) const {
    for (const Node* n = buckets_[bucket]; n; n = n->next) f(n->key, n->value);
  }

 private:
  struct Node {
    Key key;
    uint32_t value;
    Node* next;
    uint32_t hash;
  };

  static Node** NewBuckets(uint32_t count) { return new Node* [count](); }
  uint64_t Threshold(uint32_t buckets) const { return static_cast<uint64_t>(buckets * loadFactor_); }

  void Grow() {
    growable_ = false;
    const size_t index = sizeIndex_ + 1;
    const uint32_t count = kHashPrimes[index];
    Node** fresh = NewBuckets(count);
    for (uint32_t b = 0; b < bucketCount_; ++b) {
      for (Node* n = buckets_[b]; n;) {
        Node* next = n->next;
        Node** link = &fresh[n->hash % count];
        while (*link && (*link)->hash < n->hash) link = &(*link)->next;
        n->next = *link;
        *link = n;
        n = next;
      }
    }
    delete[] buckets_;
    buckets_ = fresh;
    sizeIndex_ = index;
    bucketCount_ = count;
    threshold_ = Threshold(count);
    growable_ = true;
  }

  size_t sizeIndex_ = 0;
  uint32_t bucketCount_ = 0;
  uint64_t count_ = 0;
  Node** buckets_ = nullptr;
  bool growable_;
  uint64_t threshold_ = 0;
  double loadFactor_;
};

using PrimeHashMap = PrimeHashMapOf<uint32_t>;
using PrimeHashMap64 = PrimeHashMapOf<uint64_t>;

}  // namespace kalvex::builder
