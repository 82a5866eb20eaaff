// The owner link of a hosted object: an object whose references count on an owner set after its
// construction. Setting and ending the link changes no reference count, neither the object's nor
// the owner's, so an owner may end it from its own destructor.
#pragma once

#include "platform/com/unknown.h"

namespace kxgis {

// The object's owner face, held without a reference (the object's creation reference keeps it).
using OwnerLink = IUnknown;

// Makes owner the object's owner; null when the object has no owner face.
OwnerLink* LinkOwner(IUnknown* object, IUnknown* owner);
// Ends the link (null: nothing to do); the object counts its own references again.
void UnlinkOwner(OwnerLink* link);

}  // namespace kxgis
