// What a workspace driver calls on the network store: the one face through which a workspace hands
// its networks their home (a database handle, a shared server connection, or a folder).
#pragma once

#include <memory>
#include <string>

#include "platform/network/logical_network_faces.h"
#include "platform/network/store_database.h"

struct sqlite3;

namespace kxnet {

// Over an open spatial database. keepAlive (may be null; the workspace) is held by the face and by
// every network it opens, so that whatever owns db outlives them; the face is its tear-off and
// hands every request it does not answer itself, IUnknown among them, to it.
HRESULT CreateDatabaseNetworks(sqlite3* db, IUnknown* keepAlive, IWorkspaceLogicalNetworks** out);
// Over a server database that a workspace driver shares (the connection the workspace writes through).
HRESULT CreateStoreNetworks(std::shared_ptr<StoreDatabase> db, IUnknown* keepAlive, IWorkspaceLogicalNetworks** out);
// Over a folder of shapefiles.
HRESULT CreateFolderNetworks(const std::string& folder, IUnknown* keepAlive, IWorkspaceLogicalNetworks** out);
}  // namespace kxnet
