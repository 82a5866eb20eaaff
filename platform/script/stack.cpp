// The thread's stack bounds, asked of the thread library once per thread.
#include "platform/script/stack.h"

#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace kxscript {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kFrameGrowth = 2;  // the address sanitizer pads every frame
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr size_t kFrameGrowth = 2;
#else
constexpr size_t kFrameGrowth = 1;
#endif
#else
constexpr size_t kFrameGrowth = 1;
#endif

// A quarter of the stack, at least 64 KiB (more with padded frames), at most half of it.
size_t Reserve(size_t size) {
  const size_t reserve = std::clamp<size_t>(size / 4, size_t{64} << 10, size_t{1} << 20) * kFrameGrowth;
  return std::min(reserve, size / 2);
}

// Without bounds from the thread library, the engine may go this far below where it asked.
constexpr size_t kFallbackDepth = 256u << 10;

}  // namespace

namespace detail {

__thread StackBounds stackBounds __attribute__((tls_model("initial-exec"))) = {0, 0, 0};

uintptr_t AskStackFloor(uintptr_t here) {
  pthread_attr_t attr;
  void* address = nullptr;
  size_t size = 0;
  bool known = false;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    known = pthread_attr_getstack(&attr, &address, &size) == 0 && size != 0;
    pthread_attr_destroy(&attr);
  }
  const auto low = reinterpret_cast<uintptr_t>(address);
  if (!known || here <= low || here >= low + size) {
    // A stack the thread library does not know (a coroutine's, say).
    return here > kFallbackDepth ? here - kFallbackDepth : 0;
  }
  stackBounds = {low, low + size, low + Reserve(size)};
  return stackBounds.floor;
}

}  // namespace detail

}  // namespace kxscript
