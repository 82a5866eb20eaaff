// The faces of the host's logical network of a Kalvex, of the workspace that keeps it, and of the
// small host objects that cross them (attribute descriptions, element descriptors, turn data,
// element enumerators). The rules behind the answers are in network_model.h.
//
// 64-bit element ids cross these faces as LONGLONG. Element types: 1 junction, 2 edge, 3 turn;
// element-type masks: 2, 4, 8. Value types: 2 long, 3 single, 4 double, 5 boolean.
#pragma once

#include "platform/com/variant.h"
#include "platform/network/network_model.h"

struct ILogicalNetwork;
struct ILogicalNetworkAttribute;
struct IEnumNetworkEID;
struct IElementIDEnum;
struct IEnumFeatureElements;
struct IEnumBSTR;

// Opening modes of OpenLogicalNetwork.
constexpr LONG kOpenReadOnly = 0;
constexpr LONG kOpenReadWrite = 1;

// The workspace's logical-network face.
KX_INTERFACE(IWorkspaceLogicalNetworks, "2A90B800-449B-46D9-B6C7-3E503F52FED7") : IUnknown {
  // Mode 1 opens for writing and fails with LN_E_READ_ONLY (0x80040215) when the network cannot
  // be written; mode 0 opens for reading. LN_E_NOT_FOUND when there is no such network.
  virtual HRESULT OpenLogicalNetwork(BSTR name, LONG mode, ILogicalNetwork * *network) = 0;
  // Creates an empty network (mode as above); the three longs are reserved. LN_E_EXISTS when
  // the name is taken.
  virtual HRESULT CreateLogicalNetwork(BSTR name, LONG mode, BSTR keyword, VARIANT_BOOL supportsTurns, LONG reserved1,
                                       LONG reserved2, LONG reserved3, ILogicalNetwork * *network) = 0;
  virtual HRESULT get_LogicalNetworkExists(BSTR name, VARIANT_BOOL * exists) = 0;
  // Removes the network with every table or file it keeps; LN_E_NOT_FOUND when there is none.
  virtual HRESULT DeleteLogicalNetwork(BSTR name) = 0;
  // The network's id (its tables are "N_<id>_..."), read without opening it; S_FALSE and -1 when
  // there is no such network.
  virtual HRESULT get_LogicalNetworkID(BSTR name, LONG * id) = 0;
  // The names of the tables the network keeps (its own list, not a fixed set); none beside
  // shapefiles, where a network is one file. Faces that keep no tables answer E_NOTIMPL.
  virtual HRESULT GetNetworkTableNames(BSTR name, IEnumBSTR * *names) {
    if (names) *names = nullptr;
    return E_NOTIMPL;
  }
};

KX_INTERFACE(ILogicalNetwork, "711A761E-4C7D-483F-A5CB-79AB3DF04D37") : IUnknown {
  virtual HRESULT get_JunctionCount(LONG * count) = 0;
  virtual HRESULT get_EdgeCount(LONG * count) = 0;
  virtual HRESULT get_TurnCount(LONG * count) = 0;
  // A revision number that grows with every change of the elements.
  virtual HRESULT get_NetworkValue(LONG * value) = 0;
};

// The network's own face: identity, and what the host's dataset face of it does.
KX_INTERFACE(ILogicalNetworkHandle, "B9EF48C0-990A-47C5-BBAF-8E0BCBA877D8") : IUnknown {
  virtual HRESULT get_Name(BSTR * name) = 0;
  // The id in the workspace's network registry (tables "N_<id>_..."); 1 in a ".kx" folder.
  virtual HRESULT get_ID(LONG * id) = 0;
  virtual HRESULT get_SupportsTurns(VARIANT_BOOL * supports) = 0;
  virtual HRESULT get_ConfigurationKeyword(BSTR * keyword) = 0;
  virtual HRESULT get_IsWritable(VARIANT_BOOL * writable) = 0;
  // Writes whatever is not yet stored.
  virtual HRESULT Flush() = 0;
  // Removes the network from its workspace; the object then answers LN_E_NOT_FOUND.
  virtual HRESULT Delete() = 0;
};

KX_INTERFACE(ILogicalNetworkClassInfo, "E792B55E-62D8-4135-AB9B-D019FAA84F33") : IUnknown {
  // Rereads the stored network unless changes are pending.
  virtual HRESULT Refresh() = 0;
  virtual HRESULT get_JunctionCount64(LONGLONG * count) = 0;
  virtual HRESULT get_EdgeCount64(LONGLONG * count) = 0;
  virtual HRESULT get_TurnCount64(LONGLONG * count) = 0;
  // Brackets a bulk load; the type is -1 (all) or an element type. Nothing is written until the end.
  virtual HRESULT BeginElementLoad(LONG elementType) = 0;
  virtual HRESULT EndElementLoad(LONG elementType) = 0;
  // A new forward-star query object (ILogicalNetworkForwardStar); the arguments are reserved.
  virtual HRESULT CreateForwardStar(LONG reserved1, LONG reserved2, LONG reserved3, LONG reserved4, LONG reserved5,
                                    IUnknown * *forwardStar) = 0;
};

KX_INTERFACE(ILogicalNetworkAttribute, "8E0DB51B-9B30-49E3-AF2B-98B5F506654D") : IUnknown {
  virtual HRESULT get_ID(LONG * id) = 0;  // -1 until added to a network
  virtual HRESULT get_Name(BSTR * name) = 0;
  virtual HRESULT get_ValueType(LONG * valueType) = 0;
  virtual HRESULT get_ElementTypes(LONG * mask) = 0;
};

// Class LogicalNetworkAttributeDescription answers this and ILogicalNetworkAttribute.
KX_INTERFACE(ILogicalNetworkAttributeEdit, "714B6AD6-3366-416F-BE17-61C28D4B467A") : IUnknown {
  virtual HRESULT put_Name(BSTR name) = 0;
  virtual HRESULT put_ValueType(LONG valueType) = 0;
  virtual HRESULT put_ElementTypes(LONG mask) = 0;
  virtual HRESULT put_ID(LONG id) = 0;
};

KX_INTERFACE(ILogicalNetworkSchema, "F3899CFD-AC3F-467D-97C8-CCE4114E9C29") : IUnknown {
  // S_OK with null when there is no attribute of that name (compared without case).
  virtual HRESULT FindAttribute(BSTR name, ILogicalNetworkAttribute * *attribute) = 0;
  // Adds an attribute from a description (ILogicalNetworkAttributeEdit) and writes the new id
  // into it. Inside a schema change only.
  virtual HRESULT AddAttribute(IUnknown * description) = 0;
};

KX_INTERFACE(ILogicalNetworkAttributes, "C53BC128-E275-4452-B922-8CEA23C26661") : IUnknown {
  virtual HRESULT FindAttribute(BSTR name, ILogicalNetworkAttribute * *attribute) = 0;
  virtual HRESULT get_AttributeCount(LONG * count) = 0;
  virtual HRESULT get_Attribute(LONG index, ILogicalNetworkAttribute * *attribute) = 0;
};

KX_INTERFACE(ILogicalNetworkSchemaEdit, "A7BDBB3B-81A9-4303-BC38-A10C8DD0EB94") : IUnknown {
  virtual HRESULT DeleteAttribute(LONG id) = 0;
};

KX_INTERFACE(ILogicalNetworkValues64, "2B266F7E-2A7E-452B-AD61-8BCF5080DE97") : IUnknown {
  virtual HRESULT GetValue(LONGLONG eid, LONG elementType, LONG column, VARIANT * value) = 0;
};
KX_INTERFACE(ILogicalNetworkElementValues, "D7C8587E-C025-4AF6-87A4-19D60B176529") : IUnknown {
  virtual HRESULT GetValue(LONG eid, LONG elementType, LONG column, VARIANT * value) = 0;
};
KX_INTERFACE(ILogicalNetworkValuesEdit64, "8B5DD0F7-13A4-4719-8589-24FB3F94D5CD") : IUnknown {
  virtual HRESULT SetValue(LONGLONG eid, LONG elementType, LONG column, const VARIANT* value) = 0;
};
KX_INTERFACE(ILogicalNetworkValues, "37848734-08C8-4546-99F0-BB4133704F6A") : IUnknown {
  virtual HRESULT SetValue(LONG eid, LONG elementType, LONG column, const VARIANT* value) = 0;
};

// Sessions. Changes are kept in memory and written, all or nothing, when a session ends (the
// outermost of its kind), at Flush and when the network is released; a failed call changes
// nothing, and a failed write leaves the stored network as the last successful one left it.
// Schema changes (AddAttribute, DeleteAttribute) need StartSchemaChange; elements and values may
// be written in any session or outside one. Ending a session that is not open is LN_E_SESSION.
KX_INTERFACE(ILogicalNetworkEditSession, "EA5DAC98-CE2F-4F28-A1BC-9E300764EE02") : IUnknown {
  virtual HRESULT StartSchemaChange() = 0;
  virtual HRESULT EndSchemaChange() = 0;
  virtual HRESULT BeginBuildEdit() = 0;
  virtual HRESULT EndBuildEdit() = 0;
  virtual HRESULT get_InBuildEdit(VARIANT_BOOL * inBuildEdit) = 0;
  virtual HRESULT BeginEdit() = 0;
  virtual HRESULT EndEdit() = 0;
};

// Element descriptors (class ElementDescriptor): type, source id, object id, sub id.
KX_INTERFACE(IElementDescriptor, "981732BB-6675-4E17-8993-636E300CE302") : IUnknown {
  virtual HRESULT get_ElementType(LONG * type) = 0;
  virtual HRESULT get_SourceID(LONG * source) = 0;
  virtual HRESULT get_OID(LONG * oid) = 0;
  virtual HRESULT get_SubID(LONG * sub) = 0;
};
KX_INTERFACE(IElementDescriptor64, "0FDE14D2-DB1B-44A6-9364-CC1B56E1192C") : IUnknown {
  virtual HRESULT get_ElementType(LONG * type) = 0;
  virtual HRESULT get_SourceID(LONG * source) = 0;
  virtual HRESULT get_OID64(LONGLONG * oid) = 0;
  virtual HRESULT get_SubID64(LONGLONG * sub) = 0;
};
KX_INTERFACE(IElementDescriptorSetup, "3E631FAE-2337-4B52-8861-F7269371E299") : IUnknown {
  virtual HRESULT put_ElementType(LONG type) = 0;
  virtual HRESULT put_SourceID(LONG source) = 0;
  virtual HRESULT put_OID(LONG oid) = 0;
  virtual HRESULT put_OID64(LONGLONG oid) = 0;
  virtual HRESULT put_SubID(LONG sub) = 0;
  virtual HRESULT put_SubID64(LONGLONG sub) = 0;
};

// The descriptor's element type must match the call: E_INVALIDARG otherwise.
KX_INTERFACE(ILogicalNetworkEdit, "4CEFD9F1-1C18-4F74-A476-C6377607BE01") : IUnknown {
  virtual HRESULT AddJunction(IUnknown * descriptor, LONG * eid) = 0;
  virtual HRESULT AddEdge(IUnknown * descriptor, LONG fromJunction, LONG toJunction, LONG * eid) = 0;
};
KX_INTERFACE(ILogicalNetworkBuildEdit, "A93B3023-E21B-4AA2-9B05-C634B73B3E6E") : IUnknown {
  virtual HRESULT AddJunction(IUnknown * descriptor, LONGLONG * eid) = 0;
  virtual HRESULT AddEdge(IUnknown * descriptor, LONGLONG fromJunction, LONGLONG toJunction, LONGLONG * eid) = 0;
};

// Turn data (class LogicalNetworkTurnData): a junction and its ordered edges with against flags.
KX_INTERFACE(ILogicalNetworkTurnData, "1D204726-D12C-4AD9-94E9-A1CB4E18E1FD") : IUnknown {
  virtual HRESULT get_Junction(LONGLONG * junction) = 0;
  virtual HRESULT get_EdgeCount(LONG * count) = 0;
  virtual HRESULT QueryEdge(LONG index, LONGLONG * edge, VARIANT_BOOL * against) = 0;
  virtual HRESULT SetTurn(LONGLONG junction, LONGLONG firstEdge, VARIANT_BOOL firstAgainst, LONGLONG secondEdge,
                          VARIANT_BOOL secondAgainst) = 0;
  // Replaces the content with any number of edges.
  virtual HRESULT SetEdges(LONGLONG junction, LONG count, const LONGLONG* edges, const VARIANT_BOOL* against) = 0;
};

KX_INTERFACE(ILogicalNetworkTurnEdit, "5999267C-AA2A-4101-ACB5-53B18FBCE914") : IUnknown {
  virtual HRESULT AddTurn(IUnknown * descriptor, LONGLONG junction, LONG edgeCount, const LONGLONG* edges,
                          LONGLONG* eid) = 0;
  virtual HRESULT QueryEdgeJunctions(LONGLONG edge, LONGLONG * fromJunction, LONGLONG * toJunction) = 0;
  virtual HRESULT get_EdgeTurnCount(LONGLONG edge, LONG * count) = 0;
  // position: 1 interior, 2 exterior.
  virtual HRESULT QueryEdgeTurn(LONGLONG edge, LONG index, LONGLONG * turn, LONG * position) = 0;
  virtual HRESULT QueryEdgeTurnFlags(LONGLONG edge, VARIANT_BOOL * interior, VARIANT_BOOL * exterior) = 0;
  virtual HRESULT get_JunctionEdgeCount(LONGLONG junction, LONG * count) = 0;
  virtual HRESULT QueryJunctionEdge(LONGLONG junction, LONG index, LONGLONG * edge, VARIANT_BOOL * endsHere) = 0;
  virtual HRESULT get_JunctionTurnCount(LONGLONG junction, LONG * count) = 0;
  virtual HRESULT QueryJunctionTurn(LONGLONG junction, LONG index, LONGLONG * turn) = 0;
  // Fills a turn data object (ILogicalNetworkTurnData).
  virtual HRESULT QueryTurnData(LONGLONG turn, IUnknown * turnData) = 0;
};

KX_INTERFACE(ILogicalNetworkMaintenance, "881E5FAC-7784-4075-9FAC-271AB6CDB98C") : IUnknown {
  virtual HRESULT AddTurn(IUnknown * descriptor, LONG junction, LONG edgeCount, const LONG* edges, LONG* eid) = 0;
  virtual HRESULT RemoveAllElements() = 0;
  // A revision number that grows with every change of the turns.
  virtual HRESULT get_TurnValue(LONG * value) = 0;
};

// Element enumerators: Next answers S_FALSE at the end.
KX_INTERFACE(IEnumNetworkEID, "218B1DA3-AEB6-43ED-9759-1B28D95F3FF0") : IUnknown {
  virtual HRESULT Reset() = 0;
  virtual HRESULT Next(LONGLONG * eid) = 0;
  virtual HRESULT get_Count(LONG * count) = 0;
};
KX_INTERFACE(IElementIDEnum, "6E38B1AF-D8FA-456E-B972-234C020DAF2D") : IUnknown {
  virtual HRESULT Reset() = 0;
  virtual HRESULT Next(LONG * eid) = 0;
  virtual HRESULT get_Count(LONG * count) = 0;
};
// Elements of a range of features: by object id, then element type, then EID.
KX_INTERFACE(IEnumFeatureElements, "B4F9FC85-B01B-4464-8887-2A7107502E22") : IUnknown {
  virtual HRESULT Reset() = 0;
  virtual HRESULT Next(LONGLONG * oid, LONG * elementType, LONGLONG * eid) = 0;
  virtual HRESULT get_Count(LONG * count) = 0;
};

KX_INTERFACE(ILogicalNetworkElements, "CBB57354-1F4C-41CA-828B-15A7A9BC4556") : IUnknown {
  virtual HRESULT HasElement(LONGLONG eid, LONG elementType, VARIANT_BOOL * has) = 0;
  virtual HRESULT QueryElement(LONG source, LONGLONG oid, LONG elementType, IEnumNetworkEID * *elements) = 0;
  virtual HRESULT QueryIDs(LONGLONG eid, LONG elementType, LONG * source, LONGLONG * oid, LONG * sub) = 0;
};

KX_INTERFACE(ILogicalNetworkEnumSource, "ACD6F510-819F-461A-857B-A50AD3F0B55D") : IUnknown {
  virtual HRESULT EnumElements(LONG elementType, IEnumNetworkEID * *elements) = 0;
};

KX_INTERFACE(ILogicalNetworkQuery, "D99E1129-E74C-4EDD-88EC-0AA98128EB62") : IUnknown {
  // The query classes are recorded for the caller's bookkeeping; they do not filter answers.
  virtual HRESULT ResetQueryClasses() = 0;
  virtual HRESULT AddQueryClass(LONG classId, LONG elementType) = 0;
  virtual HRESULT QuerySourceElements(LONG source, LONG elementType, IEnumNetworkEID * *elements) = 0;
  virtual HRESULT QueryRangeElements(LONG source, LONGLONG firstOid, LONGLONG lastOid,
                                     IEnumFeatureElements * *elements) = 0;
};

KX_INTERFACE(ILogicalNetworkFeatureQuery, "3E374553-1FE9-4948-8905-2E93A98DD5F1") : IUnknown {
  virtual HRESULT QueryElementsByOIDs(LONG source, LONG elementType, LONG count, const LONG* oids,
                                      IEnumNetworkEID** elements) = 0;
};

KX_INTERFACE(ILogicalNetworkFeatureElements, "3BE3CAEA-8193-4477-AC06-9DC79AEF4D14") : IUnknown {
  virtual HRESULT QueryFeatureElements(LONG source, LONG oid, LONG elementType, IElementIDEnum * *elements) = 0;
};

KX_INTERFACE(ILogicalNetworkTopology, "472D1D0B-2584-43CC-9FEF-3BD6EB62322E") : IUnknown {
  virtual HRESULT QueryEdgeJunctions(LONG edge, LONG * fromJunction, LONG * toJunction) = 0;
};

// The forward-star query object made by ILogicalNetworkClassInfo::CreateForwardStar. The VARIANT
// outs are not used and may be null.
KX_INTERFACE(ILogicalNetworkForwardStar, "A7547539-D907-43A4-8DBE-8388F26C5DAB") : IUnknown {
  virtual HRESULT FindAdjacencies(LONGLONG junction, LONG * count) = 0;
  // The from-element is an edge (type 2) or a turn (type 3); any other type is E_INVALIDARG.
  virtual HRESULT FindAdjacenciesFrom(LONG fromElementType, LONGLONG fromElement, LONGLONG junction, LONG * count) = 0;
  virtual HRESULT QueryAdjacentEdge(LONG index, LONGLONG * edge, VARIANT_BOOL * endsHere, VARIANT * unused) = 0;
  virtual HRESULT QueryAdjacentJunction(LONG index, LONGLONG * junction, VARIANT * unused) = 0;
  virtual HRESULT QueryAdjacentTurn(LONG index, LONGLONG * turn, VARIANT_BOOL * byEdges, VARIANT * unused) = 0;
  // What the three calls above answer, for up to capacity adjacencies from index first on, in one
  // call; written receives how many rows were filled.
  virtual HRESULT QueryAdjacencyRows(LONG first, LONG capacity, struct AdjacencyRow * rows, LONG * written) = 0;
  // FindAdjacencies (fromElementType 0) or FindAdjacenciesFrom, then the first rows up to
  // capacity, in one call: count receives every adjacency, written the rows filled.
  virtual HRESULT FindAdjacencyRows(LONG fromElementType, LONGLONG fromElement, LONGLONG junction, LONG capacity,
                                    struct AdjacencyRow * rows, LONG * count, LONG * written) = 0;
  // FindAdjacencies or FindAdjacenciesFrom, answered as where the rows lie in the network's own
  // index: nothing is copied. The span holds until the next call on this object or a change of
  // the network's elements or turns.
  virtual HRESULT FindAdjacencySpan(LONG fromElementType, LONGLONG fromElement, LONGLONG junction,
                                    struct AdjacencySpan * span) = 0;
  // The whole adjacency index, read in place: it holds while IndexCurrent(index.stamp) answers
  // S_OK, and answers S_FALSE once the network's elements changed or the network was reloaded.
  virtual HRESULT GetAdjacencyIndex(struct AdjacencyIndex * index) = 0;
  virtual HRESULT IndexCurrent(ULONGLONG stamp) = 0;
};
struct AdjacencyRow {
  LONGLONG edge;
  LONGLONG junction;  // at the edge's other end
  LONGLONG turn;      // -1: none
  VARIANT_BOOL endsHere;
  VARIANT_BOOL byEdges;
};
// Row i of a span: edge = entries[i] >> 1, ends-here = entries[i] & 1, the far junction
// ends[2 * edge + 1 - ends-here], the turn turns[i] (-1 none; turns is null without a
// from-element). edgeInTurn[edge], for edge < edgeInTurnSize, is non-zero when the edge may be
// part of a turn; an edge beyond it is part of none.
// The rows of junction j (1 <= j <= junctions) are rows[start[j]] .. rows[start[j + 1] - 1], each
// read as a span's entries with the same ends.
struct AdjacencyIndex {
  const ULONGLONG* start;
  const LONGLONG* rows;
  const LONGLONG* ends;
  LONGLONG junctions;
  ULONGLONG stamp;
};
struct AdjacencySpan {
  const LONGLONG* entries;
  const LONGLONG* ends;
  const LONGLONG* turns;
  const unsigned char* edgeInTurn;
  LONGLONG edgeInTurnSize;
  LONG count;
};
KX_INTERFACE(ILogicalNetworkForwardStarSettings, "2E3A233F-412A-4E75-827E-16E04CD01DC2") : IUnknown {
  virtual HRESULT put_IsForwardTraversal(VARIANT_BOOL forward) = 0;
};

namespace kxnet {

inline constexpr CLSID CLSID_LogicalNetworkAttributeDescription = MakeGuid("228A9E0A-E4B0-44F6-AD7D-5D4016947F1D");
inline constexpr CLSID CLSID_ElementDescriptor = MakeGuid("B1EB90E2-0CFA-11D1-9CD7-00805F74D243");
inline constexpr CLSID CLSID_LogicalNetworkTurnData = MakeGuid("4944B556-BC3A-49D0-8C0F-097C2B9445B0");

// Adds the three classes above to the process's class map (also done when the library loads).
void RegisterNetworkClasses();

}  // namespace kxnet
