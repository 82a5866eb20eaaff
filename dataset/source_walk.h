// One walk over a definition's array of network sources, for the Kalvex's opening and its
// evaluator table.
#pragma once

#include "framework/source_interfaces.h"
#include "platform/com/com_ptr.h"

namespace kalvex::dataset {

// Calls visit(source) for each network source of the array in order. An element that is no source
// ends the walk with notASource; the first failure ends it, and so does S_FALSE, as a success.
template <class Visit>
HRESULT ForEachSource(IArray* sources, HRESULT notASource, Visit&& visit) {
  LONG count = 0;
  HRESULT hr = sources->get_Count(&count);
  if (FAILED(hr)) return hr;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IUnknown> element;
    if (FAILED(hr = sources->get_Element(i, &element))) return hr;
    ComPtr<INetworkSource> source = element.As<INetworkSource>();
    if (!source) return notASource;
    if (FAILED(hr = visit(source.Get()))) return hr;
    if (hr == S_FALSE) return S_OK;
  }
  return S_OK;
}

}  // namespace kalvex::dataset
