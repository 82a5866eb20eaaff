// Copying what a built logical network holds into another one: the copy of a dataset keeps its
// network's answers without a rebuild.
#pragma once

#include "platform/network/logical_network_faces.h"

namespace kxnet {

// Copies every junction, edge and turn of `from` into `to`, in EID order so that each element
// keeps its EID and its source, object and sub ids, and the values of every attribute the two
// networks both have (by name, for the element types both cover). `to` must hold no elements yet
// (E_INVALIDARG otherwise). The copy is written in one build session; a failure part-way empties
// `to` again.
HRESULT CopyNetworkContents(IUnknown* from, IUnknown* to);

}  // namespace kxnet
