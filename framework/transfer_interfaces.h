// The faces and codes of copying Kalvexes between workspaces: the host's copy machinery (declared
// with its stand-in) and the module's own codes.
#pragma once

#include "platform/gis/copy/transfer_interfaces.h"

namespace kalvex {

using ::IKalvexTransfer;
using ::ITableSwizzler;
using ::ITableSwizzlerSetup;
using ::ITransferNameEntry;
using ::ITransferNameEntryOptions;
using ::ITransferNameEntryState;
using ::ITransferNameMap;
using ::ITransferNameMapEdit;

// A copied row names an edge class the copy name map cannot place.
inline constexpr HRESULT KX_E_SWIZZLE_CLASS_ID = static_cast<HRESULT>(0x800422AC);
// A Kalvex is copied into a feature dataset, never straight into a workspace.
inline constexpr HRESULT KX_E_TRANSFER_TARGET_WORKSPACE = static_cast<HRESULT>(0x80040203);
// Source and target describe different spatial references.
inline constexpr HRESULT KX_E_TRANSFER_SPATIAL_REFERENCE = static_cast<HRESULT>(0x80041203);
// The interface the spatial-reference refusal is chained under.
inline constexpr IID IID_ISpatialReferenceComparison = MakeGuid("9B6B1AD3-E0E7-11D3-8118-00C04F686238");

inline constexpr LONG kFeatureClassDatasetType = 5;
inline constexpr LONG kTableDatasetType = 10;
inline constexpr LONG kFeatureDatasetDatasetType = 4;

}  // namespace kalvex
