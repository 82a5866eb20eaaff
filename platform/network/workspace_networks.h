// The workspace's logical-network face: creates, opens and deletes the networks a workspace keeps.
// A spatial database keeps them as tables beside its own (network_store.h); a shapefile folder
// keeps network <name> in "<folder>/<name>.kx/<name>_kx_network.kxn", a SQLite file of the same
// layout. The workspace hands over only its database handle or its folder path.
#pragma once

#include <string>

#include "platform/network/com_object.h"
#include "platform/network/logical_network_faces.h"
#include "platform/network/network_stores.h"
#include "platform/network/store_database.h"

struct sqlite3;

namespace kxnet {

class LogicalNetworkObject;

// Lets a workspace give its networks faces of its own (the host's dataset face, whose Delete is
// ILogicalNetworkHandle::Delete, or its edit-event face): asked for every IID a network does not
// answer itself. The object it hands out should hold the network and forward to it.
using NetworkFaceProvider = HRESULT (*)(void* context, ILogicalNetworkHandle* network, REFIID riid, void** ppv);
KX_INTERFACE(IWorkspaceNetworksSetup, "6F4B0E55-3E8A-4D8B-9C51-2C7A0D9B4E13") : IUnknown {
  virtual HRESULT SetFaceProvider(NetworkFaceProvider provider, void* context) = 0;
};

// Renames a network of a spatial database, open or not: its registry row, its description and
// every open object of it follow. Beside shapefiles a network's folder and file carry its name and
// are not renamed (E_NOTIMPL). LN_E_EXISTS when the new name is taken by another network.
KX_INTERFACE(IWorkspaceNetworksRename, "0C5E2A97-61D4-4B3F-8E70-93A1B6D4F2C8") : IUnknown {
  virtual HRESULT RenameLogicalNetwork(BSTR name, BSTR newName) = 0;
};

// The registry id of a network in a spatial database: S_FALSE and -1 when there is none.
HRESULT GetLogicalNetworkId(sqlite3* db, const std::wstring& name, int32_t* id);
// The ".kx" folder and the file that keep a network beside shapefiles; E_INVALIDARG for a name
// that is empty or would leave the folder (a separator, "..", a NUL).
HRESULT FolderNetworkPaths(const std::string& folder, const std::wstring& name, std::string* kxFolder,
                           std::string* file);

class WorkspaceNetworks final
    : public ComImpl<IWorkspaceLogicalNetworks, IWorkspaceNetworksSetup, IWorkspaceNetworksRename> {
 public:
  WorkspaceNetworks(std::shared_ptr<StoreDatabase> db, std::string folder, IUnknown* keepAlive);

  HRESULT OpenLogicalNetwork(BSTR name, LONG mode, ILogicalNetwork** network) override;
  HRESULT CreateLogicalNetwork(BSTR name, LONG mode, BSTR keyword, VARIANT_BOOL supportsTurns, LONG, LONG, LONG,
                               ILogicalNetwork** network) override;
  HRESULT get_LogicalNetworkExists(BSTR name, VARIANT_BOOL* exists) override;
  HRESULT DeleteLogicalNetwork(BSTR name) override;
  HRESULT get_LogicalNetworkID(BSTR name, LONG* id) override;
  HRESULT GetNetworkTableNames(BSTR name, IEnumBSTR** names) override;
  HRESULT SetFaceProvider(NetworkFaceProvider provider, void* context) override;
  HRESULT RenameLogicalNetwork(BSTR name, BSTR newName) override;
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  HRESULT ProvideFace(ILogicalNetworkHandle* network, REFIID riid, void** ppv) const;

  // Open networks are kept in one registry of the process, so that a second open of a name, through
  // this face or another one of the same workspace, finds the same object; they leave it as they go.
  static void Forget(LogicalNetworkObject* network);

 private:
  // The open object registered under the key, with a reference, or null; unlike an open by name it
  // does not ask whether the stored network still has that name.
  static LogicalNetworkObject* FindOpen(const std::wstring& key);
  static void Rekey(LogicalNetworkObject* network, const std::wstring& key);

  std::wstring Key(const std::wstring& name) const;
  HRESULT Exists(const std::wstring& name, bool* exists);
  std::wstring StoredName(const std::wstring& name) const;
  HRESULT CreateStored(BSTR name, LONG mode, Network& model, ILogicalNetwork** network);

  std::shared_ptr<StoreDatabase> db_;
  std::string folder_;
  ComPtr<IUnknown> keepAlive_;
  std::wstring place_;
  NetworkFaceProvider provider_ = nullptr;
  void* providerContext_ = nullptr;
};

}  // namespace kxnet
