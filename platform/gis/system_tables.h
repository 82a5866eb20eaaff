// The spatial database's catalog of extension datasets: the names of its two system tables and
// their columns, the record cache a workspace may keep over them, and the release test.
#pragma once

#include "platform/gis/geodatabase.h"

// Short names of the system tables (IWorkspaceSystemTables gives the full name) and of their
// columns; the same column names serve both tables.
inline constexpr OLECHAR c_tnKalvexs[] = L"kx_kalvexs";
inline constexpr OLECHAR c_tnExtensionDatasets[] = L"kx_extension_datasets";
inline constexpr OLECHAR c_fnKalvexsID[] = L"ID";
inline constexpr OLECHAR c_fnKalvexsName[] = L"Name";
inline constexpr OLECHAR c_fnKalvexsOwner[] = L"Owner";
inline constexpr OLECHAR c_fnKalvexsDatabaseName[] = L"DatabaseName";
inline constexpr OLECHAR c_fnKalvexsDatasetID[] = L"DatasetID";
inline constexpr OLECHAR c_fnKalvexsProperties[] = L"Properties";
inline constexpr OLECHAR c_fnExtensionDatasetsDatasetType[] = L"DatasetType";

// The record cache of a workspace is its system-table cache (IWorkspaceSystemTableCache::GetTable
// gives the cached rows of a code, 25 for the Kalvex rows) with IWorkspaceRefresh to invalidate a
// code. Cached Kalvex rows are found by qualified name through this face: each output is filled
// only when given; the definition is asked for riid. S_OK when the name is known, S_FALSE otherwise.
KX_INTERFACE(IDatasetRecordLookup, "A84E1C3B-6F29-4D57-B0E8-2C71F9A6D413") : IUnknown {
  virtual HRESULT Find(BSTR qualifiedName, LONG* id, LONG* datasetId, REFIID riid, void** definition) = 0;
};

// The release of a database workspace; a workspace that does not answer is of the current release.
KX_INTERFACE(IDatabaseRelease, "6B92D4E7-0C3A-4F18-9D65-E1A7B3C8F250") : IUnknown {
  virtual HRESULT GetRelease(LONG* major, LONG* minor, LONG* build) = 0;
};

constexpr LONG kGisCurrentReleaseMajor = 2;
constexpr LONG kGisCurrentReleaseMinor = 2;
constexpr LONG kGisCurrentReleaseBuild = 0;

namespace SorbaneUtil {
// Whether the workspace's release is major.minor.build or later; a build of -1 matches any build.
HRESULT IsAtOrAboveRelease(IWorkspace* workspace, LONG major, LONG minor, LONG build, bool* out);
}  // namespace SorbaneUtil

// Answered only by server database workspaces (none here); the catalog names their Kalvexes apart.
KX_INTERFACE(IPLVWorkspace, "E7C05A19-3D62-4B8F-9A41-6F2B8D0C5E73") : IUnknown {
  virtual HRESULT get_ServerName(BSTR* out) = 0;
};
