// The system's own invariants, checked in debug builds only: sorted before a merge, a slot inside
// its table. Bad input is never asserted; it is an HRESULT.
#pragma once

#include <cstdio>
#include <cstdlib>

#ifdef NDEBUG
#define KX_ASSERT(condition) ((void)0)
#else
#define KX_ASSERT(condition)                                                                     \
  ((condition) ? (void)0                                                                         \
               : (std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #condition), \
                  std::abort()))
#endif
