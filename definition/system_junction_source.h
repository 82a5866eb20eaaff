// SystemJunctionSource: the source of the junctions the build adds itself, kept in the Kalvex's own
// "_Junctions" point class; a base source with an elevation field and no connectivity settings.
#pragma once

#include "definition/network_source.h"

namespace kalvex {

class SystemJunctionSource final : public NetworkSource,
                                   public ISystemJunctionSource,
                                   public ISystemJunctionSourceEdit {
 public:
  explicit SystemJunctionSource(IUnknown* outer);

  KX_SOURCE_DELEGATING_UNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT QueryEdgeSubtypePolicy(LONG index, LONG* subtype, LONG* policy) override;
  HRESULT QueryJunctionSubtypePolicy(LONG index, LONG* subtype, LONG* policy) override;

  // ISystemJunctionSource, ISystemJunctionSourceEdit
  HRESULT get_ElevationFieldName(BSTR* name) override;
  HRESULT put_ElevationFieldName(BSTR name) override;

  HRESULT Validate(IUnknown* container, IDEKalvex* definition, BSTR* text, LONG* code) override;
  HRESULT Assign(IClone* other) override;
  HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) override;
  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;
  HRESULT Serialize(IXMLSerializeData* data) override;
  HRESULT Deserialize(IXMLSerializeData* data) override;

 private:
  String elevationFieldName_;
};

}  // namespace kalvex
