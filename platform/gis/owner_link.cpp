// The owner link over the owner face of the hosted object.
#include "platform/gis/owner_link.h"

namespace kxgis {

OwnerLink* LinkOwner(IUnknown*, IUnknown*) { return nullptr; }

void UnlinkOwner(OwnerLink*) {}

}  // namespace kxgis
