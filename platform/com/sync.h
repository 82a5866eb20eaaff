// Interlocked counters, a recursive critical section and thread ids.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/com/types.h"

inline LONG InterlockedIncrement(std::atomic<LONG>* value) { return value->fetch_add(1) + 1; }
inline LONG InterlockedDecrement(std::atomic<LONG>* value) { return value->fetch_sub(1) - 1; }

// Re-entrant on the owning thread, like the platform's critical section.
class CriticalSection {
 public:
  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(CriticalSection& cs) : cs_(cs) { cs_.Enter(); }
  ~CriticalSectionLock() { cs_.Leave(); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

 private:
  CriticalSection& cs_;
};

// A 32-bit id of the calling thread, unique among live threads of the process.
DWORD GetCurrentThreadId();
