// The build sorts' budgets.
#include "builder/sort_budget.h"

#include "platform/core/files.h"
#include "platform/core/memory_status.h"

namespace kalvex::builder {

// Turns a positive MemSizeToUseInBuilding into bytes, 512 becoming 512 << 20 = 536870912; with
// zero or a negative setting, available memory is multiplied by the share.
uint64_t SortBudget(double share) {
  const auto megabytes = static_cast<int32_t>(settings::ReadInteger(L"Software\\ULVO\\Vantrel\\Kalvex", L"MemSizeToUseInBuilding", 0));
  if (megabytes > 0) return static_cast<uint64_t>(megabytes) << 20;
  return static_cast<uint64_t>(static_cast<double>(kbcore::AvailablePhysicalMemory()) * share);
}

}  // namespace kalvex::builder
