/*
 * Caches each thread's kernel id, so only its first call enters the kernel.
 */
#include "platform/com/sync.h"

#include <sys/syscall.h>
#include <unistd.h>

DWORD GetCurrentThreadId() {
  thread_local const DWORD id = static_cast<DWORD>(::syscall(SYS_gettid));
  return id;
}
