// The faces of the live dataset object (the Kalvex) and of the catalog containers that own it:
// schema, attribute values, build and schema edits, logical-network access, events, engine
// services, status and the owner link. Host faces these meet (schema events, lock modes, dataset
// records) are in platform/gis/host_services.h.
#pragma once

#include "framework/element_interfaces.h"
#include "framework/guids.h"
#include "framework/source_interfaces.h"
#include "platform/gis/geometry.h"
#include "platform/dataelement/data_element_interfaces.h"
#include "platform/gis/host_services.h"
#include "platform/gis/hosted_extension_faces.h"
#include "platform/network/logical_network_faces.h"

// Declared at global scope on purpose: the same line inside namespace kalvex would introduce a
// separate type, kalvex::IRowValues, and the row arguments below would no longer accept the global
// one. The faces here handle it by pointer only, so the incomplete type is enough; code that calls
// its members needs the full definition.
struct IRowValues;

namespace kalvex {

// This one belongs to kalvex, unlike IRowValues above. IKalvexQuery2 only returns pointers to it,
// so a declaration is enough here, but a caller that walks the returned elements must include the
// full definition.
struct IEnumNetworkElement;

// ---------------------------------------------------------------------------------------------
// Codes raised by the dataset object (interface facility).

inline constexpr HRESULT KX_E_SCHEMA_CHANGE_REFUSED = static_cast<HRESULT>(0x80040221);
// The cast is needed because the literal does not fit a signed 32-bit HRESULT as a positive
// number: 0x80040220 becomes -2147220960. The set top bit is what makes FAILED() true, and the
// next part, 0x0004, is the interface facility, which leaves 0x0220 as the code proper.
// Interface-facility codes are private to the interface that returns them, so the same number
// coming from another component can mean something else.
inline constexpr HRESULT KX_E_WORKSPACE_READ_ONLY = static_cast<HRESULT>(0x80040220);
// The list is not sorted by value: 0x80040217 stands before 0x8004020B, and 0x8004228B before
// 0x80042289. Compare a new code with the whole list and not just with its neighbours, because two
// constants with one value would compile and callers could no longer tell the two failures apart.
inline constexpr HRESULT KX_E_NOT_DATASET_OWNER = static_cast<HRESULT>(0x80040217);
inline constexpr HRESULT KX_E_COPY_TARGET_REFUSED = static_cast<HRESULT>(0x8004020B);
inline constexpr HRESULT KX_E_BAD_DATASET_NAME = static_cast<HRESULT>(0x80040302);
inline constexpr HRESULT KX_E_RENAME_UNSUPPORTED = static_cast<HRESULT>(0x8004196C);
inline constexpr HRESULT KX_E_LOCK_REFUSED = static_cast<HRESULT>(0x80040216);
inline constexpr HRESULT KX_E_OBJECT_CLASS_MISSING = static_cast<HRESULT>(0x80040401);
inline constexpr HRESULT KX_E_DATASET_DELETED = static_cast<HRESULT>(0x8004020A);
inline constexpr HRESULT KX_E_SPATIAL_REFERENCE_LOCKED = static_cast<HRESULT>(0x80041206);
inline constexpr HRESULT KX_E_NO_SPATIAL_REFERENCE = static_cast<HRESULT>(0x80041207);
inline constexpr HRESULT KX_E_NO_STORED_DEFINITION = static_cast<HRESULT>(0x80042253);
inline constexpr HRESULT KX_E_EDGE_POSITIONS_REVERSED = static_cast<HRESULT>(0x8004225B);
inline constexpr HRESULT KX_E_SOURCE_ID_NOT_FOUND = static_cast<HRESULT>(0x80042262);
inline constexpr HRESULT KX_E_NOT_BUILDABLE = static_cast<HRESULT>(0x80042275);
inline constexpr HRESULT KX_E_EDIT_ON_BUILDABLE = static_cast<HRESULT>(0x80042276);
inline constexpr HRESULT KX_E_NO_SYSTEM_JUNCTION_SOURCE = static_cast<HRESULT>(0x80042279);
inline constexpr HRESULT KX_E_SYSTEM_JUNCTION_CLASS_EXISTS = static_cast<HRESULT>(0x8004227A);
inline constexpr HRESULT KX_E_SOURCE_NAME_USED = static_cast<HRESULT>(0x80042280);
inline constexpr HRESULT KX_E_NO_DEFAULT_TURN_VALUE = static_cast<HRESULT>(0x8004228B);
// Attribute ids travel as signed LONG in these faces, so the type itself lets negative numbers
// through. An id is also not a position: IKalvex has get_AttributeByID for ids and get_Attribute
// for indexes, and since both take a LONG the compiler does not notice when they are swapped.
inline constexpr HRESULT KX_E_ATTRIBUTE_ID_OUT_OF_RANGE = static_cast<HRESULT>(0x80042289);
inline constexpr HRESULT KX_E_SOURCE_CLASS_MISSING = static_cast<HRESULT>(0x800422A1);
inline constexpr HRESULT KX_E_SYSTEM_JUNCTION_SOURCE_DELETE = static_cast<HRESULT>(0x800422AB);
inline constexpr HRESULT KX_E_SUPPORTS_TURNS_CHANGED = static_cast<HRESULT>(0x800422AD);
// Id widths differ between the faces. IKalvexAttributes and IKalvexQuery2 carry element ids as
// LONGLONG, while IKalvexEngine and IKalvexFlags take and return LONG, which ends at 2147483647.
// An id of 2147483648 narrowed with a plain cast turns into -2147483648, so the range has to be
// tested before the value is narrowed.
inline constexpr HRESULT KX_E_ID_BEYOND_32_BITS = static_cast<HRESULT>(0x800422AE);
inline constexpr HRESULT KX_E_SOURCES_REMOVED = static_cast<HRESULT>(0x800422B5);

// Storage kinds (IKalvex::get_StorageKind) and build states (IKalvex::get_BuildStatus).
inline constexpr LONG kStorageDatabase = 1;
// The storage kinds start at 1, so a LONG that is still zero matches none of them.
inline constexpr LONG kStorageShapefile = 2;
// The kinds are plain numbers and not bit flags. 3 shares bits with both 1 and 2, so a test such
// as kind & kStorageDatabase would also accept this kind; compare with == instead.
inline constexpr LONG kStorageOther = 3;
// Zero is a real state here, unlike in the storage kinds: a status variable that was zeroed and
// never filled reads as stale. Check the HRESULT of get_BuildStatus before using the value.
inline constexpr LONG kBuildStale = 0;
inline constexpr LONG kBuildCurrent = 1;
// Because this state is nonzero too, the status cannot be used as a boolean: if (status) would
// treat a dataset without sources like a current one. Compare with kBuildCurrent explicitly.
inline constexpr LONG kBuildNoSources = 2;

// ---------------------------------------------------------------------------------------------
// The schema and attribute-value faces. One object answers both IIDs; IKalvex carries
// IKalvexAttributes first.

KX_INTERFACE_GUID(IKalvexAttributes, IID_IKalvexAttributes) : IUnknown {
  virtual HRESULT QueryEdgeValue(LONGLONG eid, LONG direction, INetworkEdge * edge, LONG attributeId, IRowValues * row,
                                 VARIANT * value) = 0;
  // One long integer per listed attribute id, written into values (emptied first).
  virtual HRESULT QueryEdgeValues(LONGLONG eid, LONG direction, INetworkEdge * edge, IIntegerList * attributeIds,
                                  IRowValues * row, IIntegerList * values) = 0;
  virtual HRESULT QueryEdgeValueByName(LONGLONG eid, LONG direction, INetworkEdge * edge, BSTR name,
                                       VARIANT * value) = 0;
  virtual HRESULT QueryJunctionValue(LONGLONG eid, INetworkJunction * junction, LONG attributeId, IRowValues * row,
                                     VARIANT * value) = 0;
  virtual HRESULT QueryJunctionValues(LONGLONG eid, INetworkJunction * junction, IIntegerList * attributeIds,
                                      IRowValues * row, IIntegerList * values) = 0;
  virtual HRESULT QueryJunctionValueByName(LONGLONG eid, INetworkJunction * junction, BSTR name, VARIANT * value) = 0;
  virtual HRESULT QueryTurnValue(LONGLONG eid, INetworkTurn * turn, LONG attributeId, IRowValues * row,
                                 VARIANT * value) = 0;
  virtual HRESULT QueryTurnValues(LONGLONG eid, INetworkTurn * turn, IIntegerList * attributeIds, IRowValues * row,
                                  IIntegerList * values) = 0;
  virtual HRESULT QueryTurnValueByName(LONGLONG eid, INetworkTurn * turn, BSTR name, VARIANT * value) = 0;
  virtual HRESULT get_SourceClass(LONG sourceId, IFeatureClass * *featureClass) = 0;
  virtual HRESULT get_SystemJunctionSource(INetworkSource * *source) = 0;
  virtual HRESULT get_SystemJunctionClass(IFeatureClass * *featureClass) = 0;
};

// Deriving from IKalvexAttributes puts the three IUnknown slots and then the twelve attribute
// slots ahead of get_Buildable, which is therefore slot 15 counting from zero. A method added to
// the base shifts all the slots declared here, and callers built against the earlier layout would
// then call the wrong method. The same holds for reordering members. The single inheritance chain
// also lets one pointer serve both IIDs, which InterfaceMatch at the end of the file relies on.
KX_INTERFACE_GUID(IKalvex, IID_IKalvex) : IKalvexAttributes {
  virtual HRESULT get_Buildable(VARIANT_BOOL * buildable) = 0;
  virtual HRESULT get_StorageKind(LONG * kind) = 0;
  virtual HRESULT get_SupportsTurns(VARIANT_BOOL * supportsTurns) = 0;
  virtual HRESULT Initialize(IUnknown * container, BSTR name, VARIANT_BOOL supportsTurns, VARIANT_BOOL buildable,
                             BSTR logicalNetworkName, ISpatialReference * reference, BSTR configurationKeyword,
                             IDEKalvex * definition) = 0;
  virtual HRESULT Open(IUnknown * container, BSTR name) = 0;
  virtual HRESULT get_AttributeByID(LONG id, INetworkAttribute * *attribute) = 0;
  virtual HRESULT get_AttributeByName(BSTR name, INetworkAttribute * *attribute) = 0;
  virtual HRESULT get_AttributeCount(LONG * count) = 0;
  virtual HRESULT get_Attribute(LONG index, INetworkAttribute * *attribute) = 0;
  virtual HRESULT get_SourceByID(LONG id, INetworkSource * *source) = 0;
  virtual HRESULT get_SourceByName(BSTR name, INetworkSource * *source) = 0;
  virtual HRESULT get_SourceCount(LONG * count) = 0;
  virtual HRESULT get_Source(LONG index, INetworkSource * *source) = 0;
  virtual HRESULT get_BuildStatus(LONG * status) = 0;
  // Either out may be null, not both.
  virtual HRESULT QueryEdgeAzimuths(LONGLONG eid, double* fromAzimuth, double* toAzimuth) = 0;
  virtual HRESULT QueryEdgePositions(LONGLONG eid, double* fromPosition, double* toPosition) = 0;
  virtual HRESULT QueryJunctionXY(LONGLONG eid, double* x, double* y) = 0;
};

// ---------------------------------------------------------------------------------------------
// Element queries with 64-bit element and object ids.

KX_INTERFACE_GUID(IKalvexQuery2, IID_IKalvexQuery2) : IUnknown {
  virtual HRESULT get_ElementCount(LONG elementType, LONGLONG * count) = 0;
  virtual HRESULT QueryEdge(LONGLONG eid, LONG direction, INetworkEdge * edge) = 0;
  virtual HRESULT QueryJunction(LONGLONG eid, INetworkJunction * junction) = 0;
  virtual HRESULT QueryTurn(LONGLONG eid, INetworkTurn * turn) = 0;
  virtual HRESULT QueryElementsByOID(LONG sourceId, LONGLONG oid, IEnumNetworkElement * *elements) = 0;
  virtual HRESULT QueryEdgesAtPosition(LONG sourceId, LONGLONG oid, double position,
                                       IEnumNetworkElement * *elements) = 0;
  virtual HRESULT QueryEdgesInRange(LONG sourceId, LONGLONG oid, double fromPosition, double toPosition,
                                    IEnumNetworkElement * *elements) = 0;
  virtual HRESULT Reserved(LONG first, LONG second, LONG third) = 0;
};

// ---------------------------------------------------------------------------------------------
// Schema edits and the build.

KX_INTERFACE_GUID(IKalvexBuild, IID_IKalvexBuild) : IUnknown {
  virtual HRESULT AddAttribute(INetworkAttribute * attribute) = 0;
  virtual HRESULT AddSource(INetworkSource * source) = 0;
  virtual HRESULT DeleteAttribute(INetworkAttribute * attribute) = 0;
  virtual HRESULT DeleteSource(INetworkSource * source) = 0;
  virtual HRESULT UpdateSchema(IDEKalvex * definition) = 0;
  // Builds the network over area; builtArea gets a copy of it.
  virtual HRESULT BuildNetwork(IEnvelope * area, IEnvelope * *builtArea) = 0;
};

// The logical network and the columns of the built-in attributes, for the builder.
KX_INTERFACE_GUID(IKalvexLogicalNetwork, IID_IKalvexLogicalNetwork) : IUnknown {
  virtual HRESULT get_LogicalNetwork(ILogicalNetworkHandle * *network) = 0;
  virtual HRESULT get_JcnXColumn(LONG * column) = 0;
  virtual HRESULT get_JcnYColumn(LONG * column) = 0;
  virtual HRESULT get_EdgeFromPositionColumn(LONG * column) = 0;
  virtual HRESULT get_EdgeToPositionColumn(LONG * column) = 0;
  virtual HRESULT get_EdgeFromAzimuthColumn(LONG * column) = 0;
  virtual HRESULT get_EdgeToAzimuthColumn(LONG * column) = 0;
};

// Single elements and values written one call at a time. The class object answers IDataset (its
// name names the source); the edge list is a list of edge element ids.
KX_INTERFACE_GUID(IKalvexEngine, IID_IKalvexEngine) : IUnknown {
  virtual HRESULT AddJunctionElement(IUnknown * classObject, LONG oid, IGeometry * point, LONG * eid) = 0;
  virtual HRESULT AddEdgeElement(IUnknown * classObject, LONG oid, LONG fromJunction, LONG toJunction,
                                 double fromPosition, double toPosition, double fromAzimuth, double toAzimuth,
                                 LONG * eid) = 0;
  virtual HRESULT AddTurnElement(IUnknown * classObject, LONG oid, LONG junction, IIntegerList * edges,
                                 LONG * eid) = 0;
  virtual HRESULT SetElementAttributeValue(INetworkAttribute * attribute, LONG direction, LONG elementType, LONG eid,
                                           VARIANT value) = 0;
};

// The engine calls, refused on a buildable dataset, and a reference the dataset keeps for a client.
KX_INTERFACE_GUID(IKalvexFlags, IID_IKalvexFlags) : IUnknown {
  virtual HRESULT AddJunction(IUnknown * classObject, LONG oid, IGeometry * point, LONG * eid) = 0;
  virtual HRESULT AddEdge(IUnknown * classObject, LONG oid, LONG fromJunction, LONG toJunction, double fromPosition,
                          double toPosition, double fromAzimuth, double toAzimuth, LONG * eid) = 0;
  virtual HRESULT AddTurn(IUnknown * classObject, LONG oid, LONG junction, IIntegerList * edges, LONG * eid) = 0;
  virtual HRESULT SetAttributeValue(INetworkAttribute * attribute, LONG direction, LONG elementType, LONG eid,
                                    VARIANT value) = 0;
  virtual HRESULT putref_KeptReference(IUnknown * kept) = 0;
};

// The face derives straight from IUnknown, so it is reached by its own IID and not by casting an
// IKalvex pointer. VARIANT_TRUE is -1, so test the missing flag against VARIANT_FALSE and not
// against 1. By the COM rules the reference argument is borrowed for the call, and an
// implementation that keeps it must take its own count.
KX_INTERFACE_GUID(IKalvexRefresh, IID_IKalvexRefresh) : IUnknown {
  virtual HRESULT get_SystemJunctionClassMissing(VARIANT_BOOL * missing) = 0;
  virtual HRESULT ChangeSpatialReference(ISpatialReference * reference) = 0;
};

// ---------------------------------------------------------------------------------------------
// Progress and cancellation: the dataset fires them through IKalvexEvents to the sinks connected
// to its connection point.

KX_INTERFACE_GUID(IKalvexEvents, IID_IKalvexEvents) : IUnknown {
  virtual HRESULT FireProgress(LONG step, BSTR text) = 0;
  virtual HRESULT QueryCancel(VARIANT_BOOL * cancel) = 0;
};

// The calls run the opposite way from IKalvexEvents: here the dataset is the caller and the client
// implements the methods. QueryCancel has the same signature in both faces, so a class that
// derives from both gets one override for the two. When several sinks are asked, a later answer
// written into the same variable can overwrite an earlier request to cancel, so the answers have
// to be combined or the loop stopped at the first one.
KX_INTERFACE_GUID(IKalvexEventSink, IID_IKalvexEventSink) : IUnknown {
  virtual HRESULT Progress(LONG step, BSTR text) = 0;
  virtual HRESULT QueryCancel(VARIANT_BOOL * cancel) = 0;
};

// ---------------------------------------------------------------------------------------------
// The data element, the container and the dataset id. Also asked under a second IID.

KX_INTERFACE_GUID(IKalvexDataElementSource, IID_IKalvexDataElementSource) : IUnknown {
  virtual HRESULT get_DataElement(IDEDataset * *element) = 0;
  virtual HRESULT get_Container(IDataset * *container) = 0;
  virtual HRESULT get_DatasetID(LONG * id) = 0;
};

// The VARIANT is passed by value, which copies only the outer structure. A string or interface
// inside it still belongs to the caller, so an implementation that keeps the value needs
// VariantCopy and must not clear the argument.
KX_INTERFACE_GUID(IDatasetNameExtra, IID_IDatasetNameExtra) : IUnknown {
  virtual HRESULT ForwardNameExtra(VARIANT value) = 0;
};

// Not derived from IDatasetNameExtra in spite of the name, so a pointer to one cannot stand in for
// the other and each needs its own QueryInterface. The result is typed as IUnknown, so the caller
// queries it for the face it wants and releases the reference it received.
KX_INTERFACE_GUID(IDatasetNameExtra2, IID_IDatasetNameExtra2) : IUnknown {
  virtual HRESULT GetWorkspaceDatasetInfo(IUnknown * *info) = 0;
};

// ---------------------------------------------------------------------------------------------
// Faces with fixed answers.

KX_INTERFACE_GUID(IKalvexStatus, IID_IKalvexStatus) : IUnknown {
  virtual HRESULT get_StatusObject(IUnknown * *status) = 0;
  virtual HRESULT get_PendingCount(LONG * count) = 0;
  virtual HRESULT CheckStatus(VARIANT_BOOL forEdit) = 0;
  virtual HRESULT get_IsBusy(VARIANT_BOOL * busy) = 0;
  virtual HRESULT get_IsStale(VARIANT_BOOL * stale) = 0;
  virtual HRESULT CheckWorkspaceForEdit(LONG reserved) = 0;
  virtual HRESULT CheckWorkspaceForRead(LONG reserved) = 0;
  virtual HRESULT QueryCounts(LONG * first, LONG * second) = 0;
};

// The reserved arguments carry no meaning here but are part of the signatures. Dropping one would
// change the calling contract for implementers and callers alike, even though the slots stayed in
// place.
KX_INTERFACE_GUID(IKalvexAttributeTable, IID_IKalvexAttributeTable) : IUnknown {
  virtual HRESULT get_HasTable(VARIANT_BOOL * has) = 0;
  virtual HRESULT RefreshTable(LONG reserved) = 0;
  virtual HRESULT ResetTable(LONG reserved) = 0;
};

// The three methods have identical signatures, so their order alone tells them apart in the table:
// begin, end and abort are slots 3, 4 and 5 counting from zero. Swapping the last two would still
// compile, yet a caller built against the old order would then report an abort as a normal end.
KX_INTERFACE_GUID(IDatasetEditHooks, IID_IDatasetEditHooks) : IUnknown {
  virtual HRESULT OnBeginEdit(IUnknown * workspace) = 0;
  virtual HRESULT OnEndEdit(IUnknown * workspace) = 0;
  virtual HRESULT OnAbortEdit(IUnknown * workspace) = 0;
};

// This has the same shape as IDatasetEditHooks, three methods taking one IUnknown pointer. Only
// the IID separates the two, so a pointer returned for the wrong one would be called without any
// visible error.
KX_INTERFACE_GUID(IKalvexNoOpEvents, IID_IKalvexNoOpEvents) : IUnknown {
  virtual HRESULT OnCreate(IUnknown * object) = 0;
  virtual HRESULT OnChange(IUnknown * object) = 0;
  virtual HRESULT OnDelete(IUnknown * object) = 0;
};

// A separate face and not an extension of IKalvexNoOpEvents: an object that offers both has to
// answer both IIDs. OnClassRenamed passes only the old name, which stays the caller's string, so a
// receiver that keeps it must copy it.
KX_INTERFACE_GUID(IKalvexNoOpEvents2, IID_IKalvexNoOpEvents2) : IUnknown {
  virtual HRESULT OnClassAdded(IUnknown * featureClass) = 0;
  virtual HRESULT OnClassRemoved(IUnknown * featureClass) = 0;
  virtual HRESULT OnClassRenamed(IUnknown * featureClass, BSTR oldName) = 0;
  virtual HRESULT OnFeatureChanged(IUnknown * feature, LONG change) = 0;
  virtual HRESULT OnBeginUpdate() = 0;
  virtual HRESULT OnEndUpdate() = 0;
};

// The feature classes of a Kalvex's sources, in source order.
KX_INTERFACE(IEnumClass, "7C2E9A14-5B3D-4F86-A0E1-9D4C6B2F8A37") : IUnknown {
  virtual HRESULT Next(IFeatureClass * *featureClass) = 0;  // S_FALSE with null at the end
  virtual HRESULT Reset() = 0;
};

// ---------------------------------------------------------------------------------------------
// The owner link of objects whose owner is set after construction (the Kalvex and both extensions).

// Declared with the host's faces, which set it on the extensions they host.
using ::IAggregationOwner;

// The second container face of both extensions. Older names of two members: RemoveDataset is
// RemoveEntry, UpdateDataElement is UpdateEntryDefinition.
KX_INTERFACE_GUID(IDatasetContainerItems, IID_IDatasetContainerItems) : IUnknown {
  virtual HRESULT GetEntryByIndex(LONG datasetType, LONG index, IDEDataset * *element) = 0;
  virtual HRESULT GetEntryCount(LONG datasetType, LONG * count) = 0;
  virtual HRESULT FindEntry(LONG datasetType, IUnknown * datasetName, IDataset * *dataset) = 0;
  virtual HRESULT GetEntryName(LONG datasetType, IUnknown * datasetName, IUnknown * *name) = 0;
  virtual HRESULT RegisterEntry(BSTR name, IDEDataset * element, IUnknown * dataset, LONG featureDatasetId) = 0;
  virtual HRESULT RemoveEntry(LONG datasetType, LONG datasetId) = 0;
  virtual HRESULT UpdateEntryDefinition(IUnknown * definition) = 0;
  virtual HRESULT ContainsEntryName(LONG datasetType, BSTR name, VARIANT_BOOL * contains) = 0;
  virtual HRESULT QueryOptionA(VARIANT_BOOL * option) = 0;
  virtual HRESULT IsEntrySource(LONG datasetType, IUnknown * datasetName, VARIANT_BOOL * isSource) = 0;
  virtual HRESULT GetEntryNames(LONG datasetType, IUnknown * *names) = 0;
  virtual HRESULT QueryOptionB(VARIANT_BOOL * option) = 0;
  virtual HRESULT UpgradeSpatialReferencePrecision(double first, double second, double third) = 0;
  virtual HRESULT GetMembershipDomain(IUnknown * dataset, IUnknown * *domain) = 0;
  virtual HRESULT RefreshEntries() = 0;
};

}  // namespace kalvex

// The specializations stand outside namespace kalvex because the template they specialize is a
// global one. They must be seen before the first use that would instantiate the general template
// for the same interface, so they stay in the header that declares the interfaces.
template <>
struct InterfaceMatch<kalvex::IKalvex> {
  // One pointer can answer both IIDs because the slots of IKalvexAttributes are the first part of
  // the IKalvex table. Without the second comparison, a class that lists only IKalvex would not be
  // matched here when a client asks for the base face. IID_IUnknown yields false and has to be
  // handled elsewhere.
  static bool Matches(REFIID riid) { return riid == kalvex::IID_IKalvex || riid == kalvex::IID_IKalvexAttributes; }
};
template <>
struct InterfaceMatch<kalvex::IKalvexDataElementSource> {
  // Both IIDs lead to the same table, so a client asking under the second one gets exactly the
  // methods of IKalvexDataElementSource, in that order. A change to that interface therefore
  // affects the clients of both IIDs.
  static bool Matches(REFIID riid) {
    return riid == kalvex::IID_IKalvexDataElementSource || riid == kalvex::IID_IKalvexDataElementSource2;
  }
};
template <>
struct InterfaceMatch<kalvex::IKalvexStatus> {
  // Three IIDs share one table here. A request for IID_IKalvexStatus3 fails the first two
  // comparisons and matches on the third, and it receives the same pointer as the other two.
  // Giving one of these IIDs methods of its own would take a separate interface and the removal of
  // that IID from this test.
  static bool Matches(REFIID riid) {
    return riid == kalvex::IID_IKalvexStatus || riid == kalvex::IID_IKalvexStatus2 || riid == kalvex::IID_IKalvexStatus3;
  }
};
