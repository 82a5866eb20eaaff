// A server workspace's connection as the database its logical networks are stored in.
#pragma once

#include <memory>

#include "platform/gis/postgres/postgres_connection.h"
#include "platform/network/store_database.h"

namespace kxgis::pg {

std::shared_ptr<kxnet::StoreDatabase> NewStoreDatabase(std::shared_ptr<Connection> conn);

}  // namespace kxgis::pg
