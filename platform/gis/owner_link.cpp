// The owner link over the owner face of the hosted object, which the host declares and calls.
#include "platform/gis/owner_link.h"

#include "platform/gis/hosted_extension_faces.h"

namespace kxgis {

// The face is asked for before the owner is set, so its reference is counted on the object and
// given back at once: the creation reference keeps the face valid.
OwnerLink* LinkOwner(IUnknown* object, IUnknown* owner) {
  IAggregationOwner* link = nullptr;
  if (FAILED(object->QueryInterface(iid_of<IAggregationOwner>(), reinterpret_cast<void**>(&link))) || !link)
    return nullptr;
  link->Release();
  if (FAILED(link->put_OuterUnknown(owner))) return nullptr;
  return link;
}

void UnlinkOwner(OwnerLink* link) {
  if (link) static_cast<IAggregationOwner*>(link)->put_OuterUnknown(nullptr);
}

}  // namespace kxgis
