// The build's registry settings.
#include "builder/build_settings.h"

#include "platform/core/files.h"

namespace kalvex::builder {
namespace {

// Fetches each build setting from the registry through one helper, which supplies the shared key
// and the default 0, so an absent value reads as zero or, for the switch, false.
int32_t Read(const wchar_t* name) { return static_cast<int32_t>(settings::ReadInteger(kBuildSettingsKey, name, 0)); }

}  // namespace

bool SkipConnectivityInBuilding() { return Read(L"SkipConnectivityInBuilding") != 0; }
int32_t BuildBatchSize() { return Read(L"BuildBatchSize"); }
int32_t MemSizeToUseInBuilding() { return Read(L"MemSizeToUseInBuilding"); }
int32_t BuildAttributeBatchSize() { return Read(L"BuildAttributeBatchSize"); }

}  // namespace kalvex::builder
