// The build's registry settings: integers under the current user's Kalvex key, 0 when absent,
// each read when it is needed.
#pragma once

#include <cstdint>

namespace kalvex::builder {

inline constexpr wchar_t kBuildSettingsKey[] = L"Software\\ULVO\\Vantrel\\Kalvex";

// Non-zero: a build writes its log header and ends without touching the network.
bool SkipConnectivityInBuilding();
// Object ids per search batch of a source in a workspace of type 2 (0: one search per source).
int32_t BuildBatchSize();
// Megabytes for each external sort (0: a share of the available memory).
int32_t MemSizeToUseInBuilding();
// Features per commit of the attribute updater.
int32_t BuildAttributeBatchSize();

}  // namespace kalvex::builder
