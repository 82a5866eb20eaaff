// TurnFeatureSource: the network source made from a turn feature class. It adds no data to the
// base; it needs a definition that supports turns and compares by name alone.
#pragma once

#include "definition/network_source.h"

namespace kalvex {

class TurnFeatureSource final : public NetworkSource, public ITurnFeatureSource {
 public:
  explicit TurnFeatureSource(IUnknown* outer);

  KX_SOURCE_DELEGATING_UNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT QueryEdgeSubtypePolicy(LONG index, LONG* subtype, LONG* policy) override;
  HRESULT QueryJunctionSubtypePolicy(LONG index, LONG* subtype, LONG* policy) override;

  HRESULT Validate(IUnknown* container, IDEKalvex* definition, BSTR* text, LONG* code) override;
  HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) override;
  HRESULT Serialize(IXMLSerializeData* data) override;
};

}  // namespace kalvex
