// The COM object of one open logical network: every face of logical_network_faces.h over the
// in-memory network, with sessions that write it to its store. Made only by the workspace face.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/network/com_object.h"
#include "platform/network/logical_network_faces.h"
#include "platform/network/network_store.h"

namespace kxnet {

class WorkspaceNetworks;

// Where one network is kept: a workspace's database (shared with it) or a file of its own.
struct NetworkPlace {
  std::shared_ptr<StoreDatabase> db;
  bool ownsDb = false;
  int32_t id = -1;
  std::string file;    // folder kind: the network file
  std::string folder;  // folder kind: the ".kx" folder holding it
};

class LogicalNetworkObject final
    : public ComImpl<ILogicalNetwork, ILogicalNetworkHandle, ILogicalNetworkClassInfo, ILogicalNetworkSchema,
                     ILogicalNetworkAttributes, ILogicalNetworkSchemaEdit, ILogicalNetworkValues64,
                     ILogicalNetworkElementValues, ILogicalNetworkValuesEdit64, ILogicalNetworkValues,
                     ILogicalNetworkEditSession, ILogicalNetworkEdit, ILogicalNetworkBuildEdit, ILogicalNetworkTurnEdit,
                     ILogicalNetworkMaintenance, ILogicalNetworkElements, ILogicalNetworkEnumSource,
                     ILogicalNetworkQuery, ILogicalNetworkFeatureQuery, ILogicalNetworkFeatureElements,
                     ILogicalNetworkTopology> {
 public:
  LogicalNetworkObject(WorkspaceNetworks* owner, NetworkPlace place, std::unique_ptr<Network> network, bool writable);
  ~LogicalNetworkObject() override;

  // The network, or null once deleted.
  const Network* Model() const { return network_.get(); }
  bool Writable() const { return writable_; }
  HRESULT MakeWritable();
  const std::wstring& Name() const { return name_; }
  // Removes the stored network; the object stays alive without one.
  HRESULT DeleteStored();
  // Gives the stored network, and this object, a new name (spatial databases only).
  HRESULT RenameStored(const std::wstring& newName);
  // Whether the stored network is still the one this object was opened on: a deletion by name
  // (the tables dropped, the folder removed) leaves the object behind, answering from memory.
  bool StillStored();

  // The workspace may add faces of its own.
  HRESULT QueryInterface(REFIID riid, void** ppv) override;

  // ILogicalNetwork
  HRESULT get_JunctionCount(LONG* count) override;
  HRESULT get_EdgeCount(LONG* count) override;
  HRESULT get_TurnCount(LONG* count) override;
  HRESULT get_NetworkValue(LONG* value) override;
  // ILogicalNetworkHandle
  HRESULT get_Name(BSTR* name) override;
  HRESULT get_ID(LONG* id) override;
  HRESULT get_SupportsTurns(VARIANT_BOOL* supports) override;
  HRESULT get_ConfigurationKeyword(BSTR* keyword) override;
  HRESULT get_IsWritable(VARIANT_BOOL* writable) override;
  HRESULT Flush() override;
  HRESULT Delete() override;
  // ILogicalNetworkClassInfo
  HRESULT Refresh() override;
  HRESULT get_JunctionCount64(LONGLONG* count) override;
  HRESULT get_EdgeCount64(LONGLONG* count) override;
  HRESULT get_TurnCount64(LONGLONG* count) override;
  HRESULT BeginElementLoad(LONG elementType) override;
  HRESULT EndElementLoad(LONG elementType) override;
  HRESULT CreateForwardStar(LONG, LONG, LONG, LONG, LONG, IUnknown** forwardStar) override;
  // ILogicalNetworkSchema, ILogicalNetworkAttributes, ILogicalNetworkSchemaEdit
  HRESULT FindAttribute(BSTR name, ILogicalNetworkAttribute** attribute) override;
  HRESULT AddAttribute(IUnknown* description) override;
  HRESULT get_AttributeCount(LONG* count) override;
  HRESULT get_Attribute(LONG index, ILogicalNetworkAttribute** attribute) override;
  HRESULT DeleteAttribute(LONG id) override;
  // Values
  HRESULT GetValue(LONGLONG eid, LONG elementType, LONG column, VARIANT* value) override;
  HRESULT GetValue(LONG eid, LONG elementType, LONG column, VARIANT* value) override;
  HRESULT SetValue(LONGLONG eid, LONG elementType, LONG column, const VARIANT* value) override;
  HRESULT SetValue(LONG eid, LONG elementType, LONG column, const VARIANT* value) override;
  // ILogicalNetworkEditSession
  HRESULT StartSchemaChange() override;
  HRESULT EndSchemaChange() override;
  HRESULT BeginBuildEdit() override;
  HRESULT EndBuildEdit() override;
  HRESULT get_InBuildEdit(VARIANT_BOOL* inBuildEdit) override;
  HRESULT BeginEdit() override;
  HRESULT EndEdit() override;
  // Elements
  HRESULT AddJunction(IUnknown* descriptor, LONG* eid) override;
  HRESULT AddEdge(IUnknown* descriptor, LONG fromJunction, LONG toJunction, LONG* eid) override;
  HRESULT AddJunction(IUnknown* descriptor, LONGLONG* eid) override;
  HRESULT AddEdge(IUnknown* descriptor, LONGLONG fromJunction, LONGLONG toJunction, LONGLONG* eid) override;
  HRESULT AddTurn(IUnknown* descriptor, LONGLONG junction, LONG edgeCount, const LONGLONG* edges,
                  LONGLONG* eid) override;
  HRESULT AddTurn(IUnknown* descriptor, LONG junction, LONG edgeCount, const LONG* edges, LONG* eid) override;
  HRESULT RemoveAllElements() override;
  HRESULT get_TurnValue(LONG* value) override;
  // Topology
  HRESULT QueryEdgeJunctions(LONGLONG edge, LONGLONG* fromJunction, LONGLONG* toJunction) override;
  HRESULT QueryEdgeJunctions(LONG edge, LONG* fromJunction, LONG* toJunction) override;
  HRESULT get_EdgeTurnCount(LONGLONG edge, LONG* count) override;
  HRESULT QueryEdgeTurn(LONGLONG edge, LONG index, LONGLONG* turn, LONG* position) override;
  HRESULT QueryEdgeTurnFlags(LONGLONG edge, VARIANT_BOOL* interior, VARIANT_BOOL* exterior) override;
  HRESULT get_JunctionEdgeCount(LONGLONG junction, LONG* count) override;
  HRESULT QueryJunctionEdge(LONGLONG junction, LONG index, LONGLONG* edge, VARIANT_BOOL* endsHere) override;
  HRESULT get_JunctionTurnCount(LONGLONG junction, LONG* count) override;
  HRESULT QueryJunctionTurn(LONGLONG junction, LONG index, LONGLONG* turn) override;
  HRESULT QueryTurnData(LONGLONG turn, IUnknown* turnData) override;
  // Element queries
  HRESULT HasElement(LONGLONG eid, LONG elementType, VARIANT_BOOL* has) override;
  HRESULT QueryElement(LONG source, LONGLONG oid, LONG elementType, IEnumNetworkEID** elements) override;
  HRESULT QueryIDs(LONGLONG eid, LONG elementType, LONG* source, LONGLONG* oid, LONG* sub) override;
  HRESULT EnumElements(LONG elementType, IEnumNetworkEID** elements) override;
  HRESULT ResetQueryClasses() override;
  HRESULT AddQueryClass(LONG classId, LONG elementType) override;
  HRESULT QuerySourceElements(LONG source, LONG elementType, IEnumNetworkEID** elements) override;
  HRESULT QueryRangeElements(LONG source, LONGLONG firstOid, LONGLONG lastOid,
                             IEnumFeatureElements** elements) override;
  HRESULT QueryElementsByOIDs(LONG source, LONG elementType, LONG count, const LONG* oids,
                              IEnumNetworkEID** elements) override;
  HRESULT QueryFeatureElements(LONG source, LONG oid, LONG elementType, IElementIDEnum** elements) override;

 private:
  HRESULT CheckEdit();
  HRESULT EndSession(int* depth);
  HRESULT SaveIfIdle();
  HRESULT Save();
  HRESULT AddElement(IUnknown* descriptor, LONG type, int64_t from, int64_t to, int64_t* eid);

  ComPtr<IWorkspaceLogicalNetworks> ownerRef_;
  WorkspaceNetworks* owner_;
  NetworkPlace place_;
  uint64_t fileNode_ = 0, fileDevice_ = 0;  // folder kind: the file the object opened
  std::unique_ptr<Network> network_;
  std::wstring name_;
  bool writable_;
  bool dirty_ = false;
  int schemaDepth_ = 0, buildDepth_ = 0, editDepth_ = 0, loadDepth_ = 0;
  std::vector<std::pair<LONG, LONG>> queryClasses_;
};

}  // namespace kxnet
