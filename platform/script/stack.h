// How far down this thread's stack the engine's recursions (parsing, running) may go. They stop
// with their own error before the thread's real stack runs out, on whatever thread the host runs
// them: the main thread or one it made with a small stack.
#pragma once

#include <cstdint>

namespace kxscript {

namespace detail {
// This thread's stack, once asked of the thread library: its bounds and its floor.
struct StackBounds {
  uintptr_t low;
  uintptr_t high;
  uintptr_t floor;
};
extern __thread StackBounds stackBounds __attribute__((tls_model("initial-exec")));
uintptr_t AskStackFloor(uintptr_t here);
}  // namespace detail

// Where the caller's stack is now, as a number: it is compared with the bounds of the whole
// stack. The stack pointer itself where it can be read, so that a check costs the hot paths no
// frame of their own.
[[gnu::always_inline]] inline uintptr_t FramePosition() {
  uintptr_t position;
#if defined(__x86_64__)
  asm volatile("mov %%rsp, %0" : "=r"(position));
#elif defined(__aarch64__)
  asm volatile("mov %0, sp" : "=r"(position));
#else
  position = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
#endif
  return position;
}

// The lowest stack position at which a recursion may take one more level. What lies below it is
// kept for the work between two checks: one level of a statement or an expression, a builtin,
// a host object's member and the unwinding of an error.
inline uintptr_t StackFloor() {
  const uintptr_t here = FramePosition();
  const detail::StackBounds& b = detail::stackBounds;
  return here > b.low && here < b.high ? b.floor : detail::AskStackFloor(here);
}

}  // namespace kxscript
