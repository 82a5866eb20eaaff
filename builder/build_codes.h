// The build's own failure codes and the interface its failures are reported under.
#pragma once

#include "framework/guids.h"
#include "platform/com/error_info.h"
#include "platform/com/types.h"

namespace kalvex::builder {

// A build sorter refused a record or could not sort.
inline constexpr HRESULT KX_E_BUILD_SORT_FAILED = static_cast<HRESULT>(0x80040211);
// The system junction source names an elevation field that its class does not have.
inline constexpr HRESULT KX_E_SYSTEM_JUNCTION_ELEVATION_FIELD_MISSING = static_cast<HRESULT>(0x800422B3);
// That field is not a long integer field.
inline constexpr HRESULT KX_E_SYSTEM_JUNCTION_ELEVATION_FIELD_TYPE = static_cast<HRESULT>(0x800422B4);
// Junctions are to be created, but the Kalvex has no system junction source to describe them.
inline constexpr HRESULT KX_E_BUILD_NO_SYSTEM_JUNCTION_SOURCE = static_cast<HRESULT>(0x80042279);
// An edge vertex names a junction slot that junction creation did not fill.
inline constexpr HRESULT KX_E_BUILD_JUNCTION_SLOT_MISSING = static_cast<HRESULT>(0x80040212);

// Failures of the build are chained under the build face.
inline constexpr const IID& kBuildIID = IID_IKalvexBuild;

// Chains a failure that the build finds itself under the build face, with its text when it has one.
inline HRESULT BuildFailure(HRESULT code, const wchar_t* text = nullptr) {
  return PemmetUtil::ChainError(code, kBuildIID, text);
}

// A sorter that failed: the sort code, with words for a cause the user can act on (memory, or
// the scratch files' room in TMPDIR). `cause` is the sorter's own Error().
inline HRESULT SortFailure(HRESULT cause) {
  const wchar_t* text = nullptr;
  if (cause == E_OUTOFMEMORY) text = L"The build ran out of memory sorting its records.";
  else if (cause == STG_E_MEDIUMFULL) text = L"No space left on the device for the build's scratch files (TMPDIR).";
  else if (cause == STG_E_WRITEFAULT) text = L"The build's scratch files (TMPDIR) could not be written.";
  return BuildFailure(KX_E_BUILD_SORT_FAILED, text);
}

}  // namespace kalvex::builder
