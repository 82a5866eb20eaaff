// The owner link over the owner face of the hosted object. The face is the system's; the host
// calls it by its declaration.
#include "platform/gis/owner_link.h"

#include "framework/dataset_interfaces.h"

namespace kxgis {

// The face is asked for before the owner is set, so its reference is counted on the object and
// given back at once: the creation reference keeps the face valid.
OwnerLink* LinkOwner(IUnknown* object, IUnknown* owner) {
  kalvex::IAggregationOwner* link = nullptr;
  if (FAILED(object->QueryInterface(kalvex::IID_IAggregationOwner, reinterpret_cast<void**>(&link))) || !link)
    return nullptr;
  link->Release();
  if (FAILED(link->put_OuterUnknown(owner))) return nullptr;
  return link;
}

void UnlinkOwner(OwnerLink* link) {
  if (link) static_cast<kalvex::IAggregationOwner*>(link)->put_OuterUnknown(nullptr);
}

}  // namespace kxgis
