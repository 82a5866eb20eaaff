// Host faces the catalog services of an extension call beside the data-access ones: the name
// classes of feature datasets and tables, the kinds and flags of classes and class names, the
// class-name converter, the workspace's table action, a table element's memberships, the dataset
// names face a workspace extension answers and the status flag of a class. Each is only as big
// as its callers use it.
#pragma once

#include "platform/core/host_objects.h"
#include "platform/gis/geodatabase.h"

// Name objects of a feature dataset (type 4) and of a table (type 10), empty until named.
inline constexpr CLSID CLSID_FeatureDatasetName = MakeGuid("0A4C9E31-5B27-4F86-A1D3-7E92C04B6F18");
inline constexpr CLSID CLSID_TableDatasetName = MakeGuid("1B5DAF42-6C38-4097-B2E4-8FA3D15C7029");

// Kind codes of classes and class names: 1 a simple feature class, 3 a turn feature class (a
// polyline class with the turn fields), 0 anything else. The second kind code of a class name is
// its feature type (1 simple).
constexpr LONG kGisClassKindOther = 0;
constexpr LONG kGisClassKindSimple = 1;
constexpr LONG kGisClassKindTurn = 3;
KX_INTERFACE(IClassKind, "2C6EB053-7D49-4A18-83F5-90B4E26D7A3A") : IUnknown {
  virtual HRESULT get_KindCode(LONG* out) = 0;
};
KX_INTERFACE(IClassNameKind, "3D7FC164-8E5A-4B29-94A6-A1C5F37E8B4B") : IUnknown {
  virtual HRESULT get_KindCode(LONG* out) = 0;
  virtual HRESULT get_SecondKindCode(LONG* out) = 0;
};

// Flags a class object keeps while it lives: whether its schema may change, and whether it is guarded
// against deletion and renaming by the catalog. Both are read back through the getters.
KX_INTERFACE(IClassFlags, "4E80A275-9F6B-4C3A-A5B7-B2D604F19C5C") : IUnknown {
  virtual HRESULT put_AllowChange(VARIANT_BOOL allow) = 0;
  virtual HRESULT get_AllowChange(VARIANT_BOOL* out) = 0;
  virtual HRESULT put_Guarded(VARIANT_BOOL guarded) = 0;
  virtual HRESULT get_Guarded(VARIANT_BOOL* out) = 0;
};

// Turns a class or table name into the one that replaces it: for a workspace, the name as that
// workspace qualifies it; without one, the bare name (the part after the last '.').
inline constexpr CLSID CLSID_ClassNameConverter = MakeGuid("5F91B386-A07C-4D4B-B6C8-C3E715A2AD6D");
KX_INTERFACE(IClassNameConverter, "6A02C497-B18D-4E5C-87D9-D4F826B3BE7E") : IUnknown {
  virtual HRESULT ConvertNameForWorkspace(IWorkspace* workspace, BSTR name, BSTR* out) = 0;
  virtual HRESULT ConvertName(BSTR name, BSTR* out) = 0;
};

// The workspace's two operations on a table given by its name object: apply a setting (values a
// and b, with an option) and remove it. No workspace here answers it.
KX_INTERFACE(IWorkspaceTableAction, "7B13D5A8-C29E-4F6D-98EA-E50937C4CF8F") : IUnknown {
  virtual HRESULT ApplyToTable(IDatasetName* table, VARIANT a, VARIANT b, LONG option) = 0;
  virtual HRESULT RemoveFromTable(IDatasetName* table, VARIANT a, VARIANT b) = 0;
};

// The membership objects a table's data element carries.
KX_INTERFACE(ITableElementMemberships, "8C24E6B9-D3AF-4071-A9FB-F61A48D5D090") : IUnknown {
  virtual HRESULT get_Memberships(IArray** memberships) = 0;
  virtual HRESULT put_Memberships(IArray* memberships) = 0;
};

// What the host asks a workspace extension about the names and datasets of its workspace as a
// whole, and the conversion of the class names a definition holds.
KX_INTERFACE(IDatasetContainerSupport, "AE4608DB-F5C1-4293-8B1D-183C6AF7F2B2") : IUnknown {
  virtual HRESULT GetNameEnumerator(LONG datasetType, IEnumDatasetName** names) = 0;
  virtual HRESULT GetDatasetEnumerator(LONG datasetType, IEnumDataset** datasets) = 0;
  virtual HRESULT GetNameLists(IDataset* dataset, IEnumBSTR** first, IEnumBSTR** second) = 0;
  virtual HRESULT HandleDatasetOfType(IUnknown* object, LONG datasetType, IUnknown* third, IUnknown* fourth) = 0;
  virtual HRESULT ConvertDefinitionNamesForWorkspace(IUnknown* definition) = 0;
  virtual HRESULT ConvertDefinitionNames(IUnknown* definition) = 0;
};

// The status flag of a class as the host's editing services read it.
KX_INTERFACE(IClassStatusFlag, "BF5719EC-06D2-42A4-9C2E-294D7B08F3C3") : IUnknown {
  virtual HRESULT get_Flag(VARIANT_BOOL* flag) = 0;
};
