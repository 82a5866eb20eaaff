// How far down this thread's stack the engine's recursions (parsing, running) may go. They stop
// with their own error before the thread's real stack runs out, on whatever thread the host runs
// them: the main thread or one it made with a small stack.
#pragma once

#include <cstdint>

namespace kxscript {

// The lowest frame address at which a recursion may take one more level. What lies below it is
// kept for the work between two checks: one level of a statement or an expression, a builtin,
// a host object's member and the unwinding of an error.
uintptr_t StackFloor();

// The caller's frame, as a number: it is compared with the bounds of the whole stack.
[[gnu::always_inline]] inline uintptr_t FramePosition() {
  return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
}

}  // namespace kxscript
