// The network sources' interfaces, and the faces of the definition, the dataset and the catalog
// containers that the sources call while they check their feature classes.
#pragma once

#include "framework/guids.h"
#include "framework/kalvex_interfaces.h"
#include "platform/dataelement/data_element_interfaces.h"
#include "platform/gis/host_services.h"
#include "platform/gis/hosted_extension_faces.h"

// Host objects passed through these interfaces (the platform layers declare them).
struct IIntegerList;
struct IPropertySet;
struct IArray;
struct IUID;
struct IEnvelope;
struct ISpatialReference;
struct IWorkspace;
struct IDataset;
struct IEnumDataset;
struct IFeatureClass;
struct IFeatureDataset;

namespace kalvex {

// ---------------------------------------------------------------------------------------------
// The sources' own interfaces.

struct INetworkSourceDirections;

KX_INTERFACE_GUID(INetworkSource, IID_INetworkSource) : IUnknown {
  virtual HRESULT get_ID(LONG * id) = 0;
  virtual HRESULT get_ElementType(LONG * elementType) = 0;
  virtual HRESULT put_ElementType(LONG elementType) = 0;
  virtual HRESULT get_Name(BSTR * name) = 0;
  virtual HRESULT put_Name(BSTR name) = 0;
  // The getter hands out a copy; the setter keeps a copy.
  virtual HRESULT get_Properties(IPropertySet * *properties) = 0;
  virtual HRESULT putref_Properties(IPropertySet * properties) = 0;
  virtual HRESULT get_IsConnectivitySource(VARIANT_BOOL * isConnectivitySource) = 0;
  virtual HRESULT get_SourceType(LONG * sourceType) = 0;
  // The held object itself, shared with the caller.
  virtual HRESULT get_NetworkSourceDirections(INetworkSourceDirections * *directions) = 0;
  virtual HRESULT putref_NetworkSourceDirections(INetworkSourceDirections * directions) = 0;
};

// Setters used by the dataset object and the connectivity tables that the build reads.
KX_INTERFACE_GUID(INetworkSourceEdit, IID_INetworkSourceEdit) : IUnknown {
  virtual HRESULT put_ID(LONG id) = 0;
  virtual HRESULT get_ClassID(LONG * classId) = 0;
  virtual HRESULT put_ClassID(LONG classId) = 0;
  virtual HRESULT Refresh() = 0;
  virtual HRESULT get_SubtypePolicyCount(LONG * count) = 0;
  virtual HRESULT get_SubtypeGroupCount(LONG * count) = 0;
  virtual HRESULT QueryEdgeSubtypePolicy(LONG index, LONG * subtype, LONG * policy) = 0;
  virtual HRESULT QueryJunctionSubtypePolicy(LONG index, LONG * subtype, LONG * policy) = 0;
  // The caller owns the list handed out.
  virtual HRESULT QuerySubtypeGroup(LONG index, LONG * subtype, IIntegerList * *groups) = 0;
};

KX_INTERFACE_GUID(IEdgeFeatureSource, IID_IEdgeFeatureSource) : IUnknown {
  virtual HRESULT get_ClassConnectivityPolicy(LONG * policy) = 0;
  virtual HRESULT put_ClassConnectivityPolicy(LONG policy) = 0;
  virtual HRESULT get_ClassConnectivityGroup(LONG * group) = 0;
  virtual HRESULT put_ClassConnectivityGroup(LONG group) = 0;
  virtual HRESULT get_SubtypeConnectivityPolicy(LONG subtype, LONG * policy) = 0;
  virtual HRESULT put_SubtypeConnectivityPolicy(LONG subtype, LONG policy) = 0;
  virtual HRESULT get_SubtypeConnectivityGroup(LONG subtype, LONG * group) = 0;
  virtual HRESULT put_SubtypeConnectivityGroup(LONG subtype, LONG group) = 0;
  virtual HRESULT get_UsesSubtypes(VARIANT_BOOL * usesSubtypes) = 0;
  virtual HRESULT put_UsesSubtypes(VARIANT_BOOL usesSubtypes) = 0;
  virtual HRESULT get_FromElevationFieldName(BSTR * name) = 0;
  virtual HRESULT put_FromElevationFieldName(BSTR name) = 0;
  virtual HRESULT get_ToElevationFieldName(BSTR * name) = 0;
  virtual HRESULT put_ToElevationFieldName(BSTR name) = 0;
};

KX_INTERFACE_GUID(IJunctionFeatureSource, IID_IJunctionFeatureSource) : IUnknown {
  virtual HRESULT get_ClassConnectivityGroups(IIntegerList * *groups) = 0;
  virtual HRESULT AddClassConnectivityGroup(LONG group) = 0;
  virtual HRESULT ClearClassConnectivityGroups() = 0;
  virtual HRESULT get_SubtypeConnectivityGroups(LONG subtype, IIntegerList * *groups) = 0;
  virtual HRESULT AddSubtypeConnectivityGroup(LONG subtype, LONG group) = 0;
  virtual HRESULT ClearSubtypeConnectivityGroups(LONG subtype) = 0;
  virtual HRESULT get_ClassConnectivityPolicy(LONG * policy) = 0;
  virtual HRESULT put_ClassConnectivityPolicy(LONG policy) = 0;
  virtual HRESULT get_SubtypeConnectivityPolicy(LONG subtype, LONG * policy) = 0;
  virtual HRESULT put_SubtypeConnectivityPolicy(LONG subtype, LONG policy) = 0;
  virtual HRESULT get_UsesSubtypes(VARIANT_BOOL * usesSubtypes) = 0;
  virtual HRESULT put_UsesSubtypes(VARIANT_BOOL usesSubtypes) = 0;
  virtual HRESULT get_ElevationFieldName(BSTR * name) = 0;
  virtual HRESULT put_ElevationFieldName(BSTR name) = 0;
};

KX_INTERFACE_GUID(ISystemJunctionSource, IID_ISystemJunctionSource) : IUnknown {
  virtual HRESULT get_ElevationFieldName(BSTR * name) = 0;
};

KX_INTERFACE_GUID(ISystemJunctionSourceEdit, IID_ISystemJunctionSourceEdit) : IUnknown {
  virtual HRESULT put_ElevationFieldName(BSTR name) = 0;
};

// Marks a turn source; no methods of its own.
KX_INTERFACE_GUID(ITurnFeatureSource, IID_ITurnFeatureSource) : IUnknown{};

// ---------------------------------------------------------------------------------------------
// Faces of neighbouring parts that the sources call. Their owners' declarations replace these
// once they land; the method order is theirs.

struct INetworkAttribute;
struct INetworkDirections;

KX_INTERFACE_GUID(IDEKalvex, IID_IDEKalvex) : IUnknown {
  virtual HRESULT get_NetworkType(LONG * type) = 0;
  virtual HRESULT put_NetworkType(LONG type) = 0;
  virtual HRESULT get_Attributes(IArray * *attributes) = 0;
  virtual HRESULT putref_Attributes(IArray * attributes) = 0;
  virtual HRESULT get_ConfigurationKeyword(BSTR * keyword) = 0;
  virtual HRESULT put_ConfigurationKeyword(BSTR keyword) = 0;
  virtual HRESULT get_Sources(IArray * *sources) = 0;
  virtual HRESULT putref_Sources(IArray * sources) = 0;
  virtual HRESULT get_NetworkDirections(INetworkDirections * *directions) = 0;
  virtual HRESULT putref_NetworkDirections(INetworkDirections * directions) = 0;
  virtual HRESULT get_SupportsTurns(VARIANT_BOOL * supportsTurns) = 0;
  virtual HRESULT put_SupportsTurns(VARIANT_BOOL supportsTurns) = 0;
  virtual HRESULT get_Buildable(VARIANT_BOOL * buildable) = 0;
  virtual HRESULT put_Buildable(VARIANT_BOOL buildable) = 0;
  virtual HRESULT get_UserData(IPropertySet * *userData) = 0;
  virtual HRESULT put_UserData(IPropertySet * userData) = 0;
  virtual HRESULT get_Properties(IPropertySet * *properties) = 0;
  virtual HRESULT put_Properties(IPropertySet * properties) = 0;
  virtual HRESULT get_HierarchyAttribute(INetworkAttribute * *attribute) = 0;
  virtual HRESULT putref_HierarchyAttribute(INetworkAttribute * attribute) = 0;
  virtual HRESULT put_EntryCount(LONG count) = 0;
  virtual HRESULT get_EntryCount(LONG * count) = 0;
  virtual HRESULT put_Entry(LONG index, LONG value) = 0;
  virtual HRESULT get_Entry(LONG index, LONG * value) = 0;
  virtual HRESULT get_NetworkAssignments(IArray * *assignments) = 0;
  virtual HRESULT get_BuildTime(LONG * buildTime) = 0;
  virtual HRESULT put_BuildTime(LONG buildTime) = 0;
  virtual HRESULT get_LogicalNetworkName(BSTR * name) = 0;
  virtual HRESULT put_LogicalNetworkName(BSTR name) = 0;
  virtual HRESULT SetChildrenState(LONG state) = 0;
  virtual HRESULT ClearChildIDsIfAdded() = 0;
  virtual HRESULT AcceptAndIgnore(IUnknown * anything) = 0;
  virtual HRESULT FindSourceByName(BSTR name, INetworkSource * *source) = 0;
};

// The marker face of the definition's data type.
KX_INTERFACE_GUID(IDEKalvexType, IID_IDEKalvexType) : IUnknown{};

// The workspace extension's face; answered only by the workspace extension.
KX_INTERFACE_GUID(IWorkspaceExtension2, IID_IWorkspaceExtension2) : IUnknown {
  virtual HRESULT get_Name(BSTR * name) = 0;
  virtual HRESULT get_GUID(IUID * *guid) = 0;
  virtual HRESULT get_DatasetNameList(LONG datasetType, IUnknown * *names) = 0;
  virtual HRESULT get_TableNameList(IUnknown * *names) = 0;
  virtual HRESULT HandlesDatasetType(LONG datasetType, VARIANT_BOOL * handles) = 0;
  virtual HRESULT get_Workspace(IWorkspace * *workspace) = 0;
};

// The container face of both extensions (declared with the host's faces).
using ::IDatasetContainer;

// The class container of a Kalvex and of a feature dataset (declared with the host's faces).
using ::IKalvexClasses;

// The dataset type under which the host's catalog knows a Kalvex.
inline constexpr LONG kKalvexDatasetType = 19;

// Codes of the sources (interface facility).
inline constexpr HRESULT KX_E_CLASS_SETTING_WITH_SUBTYPES = static_cast<HRESULT>(0x80042258);
inline constexpr HRESULT KX_E_SUBTYPE_SETTING_WITHOUT_SUBTYPES = static_cast<HRESULT>(0x80042265);
inline constexpr HRESULT KX_E_SUBTYPE_UNKNOWN = static_cast<HRESULT>(0x8004040E);
inline constexpr HRESULT KX_E_CONNECTIVITY_GROUP_INVALID = static_cast<HRESULT>(0x80042264);
// Validation findings.
inline constexpr HRESULT KX_E_TURNS_NOT_SUPPORTED = static_cast<HRESULT>(0x8004225F);
inline constexpr HRESULT KX_E_SOURCE_CLASS_NOT_OPENED = static_cast<HRESULT>(0x80042262);
inline constexpr HRESULT KX_E_SUBTYPE_WITHOUT_GROUP = static_cast<HRESULT>(0x80042268);
inline constexpr HRESULT KX_E_SUBTYPE_WITHOUT_POLICY = static_cast<HRESULT>(0x80042269);
inline constexpr HRESULT KX_E_SOURCE_GEOMETRY_TYPE = static_cast<HRESULT>(0x8004226A);
inline constexpr HRESULT KX_E_SOURCE_NAME_EMPTY = static_cast<HRESULT>(0x80042277);
inline constexpr HRESULT KX_E_SOURCE_ELEMENT_TYPE = static_cast<HRESULT>(0x80042278);
inline constexpr HRESULT KX_E_ONE_ELEVATION_FIELD = static_cast<HRESULT>(0x8004228F);
inline constexpr HRESULT KX_E_SOURCE_CLASS_NOT_SIMPLE = static_cast<HRESULT>(0x800422A4);
inline constexpr HRESULT KX_E_SOURCE_CLASS_IN_OTHER_KALVEX = static_cast<HRESULT>(0x800422A5);
inline constexpr HRESULT KX_E_SPATIAL_REFERENCE_DIFFERS = static_cast<HRESULT>(0x80041203);

}  // namespace kalvex

// A definition answers IDEKalvex2, its successor's identifier, through the same table.
template <>
struct InterfaceMatch<kalvex::IDEKalvex> {
  static bool Matches(REFIID riid) { return riid == kalvex::IID_IDEKalvex || riid == kalvex::IID_IDEKalvex2; }
};

// The dataset object's faces (IKalvex among them), which build on the sources' faces above.
#include "framework/dataset_interfaces.h"
