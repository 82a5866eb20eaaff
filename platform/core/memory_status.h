// What the machine has of physical memory, for budgets that scale with it.
#pragma once

#include <cstdint>

namespace kbcore {

// Physical memory available to a new allocation now, in bytes (the kernel's estimate of what can be
// used without swapping); 0 when it cannot be told.
uint64_t AvailablePhysicalMemory();

}  // namespace kbcore
