// The spatial-database library's helpers that the catalog and the build call on a workspace:
// transactions that know whether they own the open one, the release test, name checks and
// lookups in the system tables, and the comparison of spatial references. Every helper works
// through the workspace's faces; names reach SQL only as literals with their quotes doubled.
#pragma once

#include "platform/gis/geodatabase.h"

// The release every spatial database of this stand-in is at.
constexpr LONG kGisDatabaseReleaseMajor = 2;
constexpr LONG kGisDatabaseReleaseMinor = 2;
constexpr LONG kGisDatabaseReleaseBugfix = 0;

// A database of another release says so through this face.
KX_INTERFACE(IDatabaseRelease, "5B1D7E0A-3C2F-4E86-9A41-7D0C2B6F8E13") : IUnknown {
  virtual HRESULT get_MajorVersion(LONG* out) = 0;
  virtual HRESULT get_MinorVersion(LONG* out) = 0;
  virtual HRESULT get_BugfixVersion(LONG* out) = 0;
};

namespace SorbaneUtil {

// Starts a transaction when none is open: S_OK and *owned true when this call started it; S_FALSE
// and *owned false when one was open already or the workspace has none (a shapefile folder).
HRESULT StartTransaction(IWorkspace* workspace, bool* owned);
// End the transaction a StartTransaction reported as owned; with owned false, S_FALSE and nothing.
HRESULT CommitTransaction(IWorkspace* workspace, bool owned);
HRESULT AbortTransaction(IWorkspace* workspace, bool owned);

// Whether a spatial database is at or above a release, part by part (a part of -1 matches any).
// A workspace that states its release (IDatabaseRelease) is at that one; any other is at the
// current release.
HRESULT IsAtOrAboveRelease(IUnknown* workspace, LONG major, LONG minor, LONG bugfix, VARIANT_BOOL* out);

// S_OK when the name can name a dataset of the workspace, S_FALSE when it cannot; then the thread's
// error record says which of the workspace's rules it breaks.
HRESULT IsValidNameString(IWorkspace* workspace, BSTR name);

// Looks a (qualified) name up in a catalog table with Name, Owner and DatabaseName columns,
// without regard to case: S_OK when a row has it (its stored name goes to storedName when
// given), S_FALSE when none does.
HRESULT GetVtlObjectName(IFeatureWorkspace* workspace, const OLECHAR* tableName, BSTR name, BSTR* storedName);

// Ids by name: S_OK with the id, or S_FALSE and -1 when there is none.
HRESULT GetFeatureDatasetID(IWorkspace* workspace, BSTR name, LONG* id);
HRESULT GetLogicalNetworkId(IWorkspace* workspace, BSTR name, LONG* id);
HRESULT ReadObjectClassesRecord(IWorkspace* workspace, BSTR name, LONG* id);

// The workspaces here keep no metadata of their own: nothing to delete, S_OK (*id -1).
HRESULT DeleteFeatureClassMetadata(IWorkspace* workspace, BSTR name, LONG* id, bool keepUserMetadata);

// A high-precision copy of a spatial reference, made by the spatial-reference factory class.
HRESULT ConstructHighPrecisionSpatialReference(ISpatialReference* source, LONG xyDoubler, LONG zDoubler, LONG mDoubler,
                                               ISpatialReference** out);

// S_OK when both describe the same coordinate system with the same XY grid, S_FALSE when not.
HRESULT SpatialReferencesEqual(ISpatialReference* a, ISpatialReference* b);

}  // namespace SorbaneUtil
