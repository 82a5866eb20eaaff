// EdgeFeatureSource: the network source made from a line feature class, with one connectivity
// group and policy for the class or for each subtype, and two elevation fields.
#pragma once

#include <vector>

#include "definition/network_source.h"

namespace kalvex {

struct SubtypeConnectivityGroup {
  LONG subtype;
  LONG group;
};

class EdgeFeatureSource final : public NetworkSource, public IEdgeFeatureSource {
 public:
  explicit EdgeFeatureSource(IUnknown* outer);

  KX_SOURCE_DELEGATING_UNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // INetworkSourceEdit
  HRESULT get_SubtypePolicyCount(LONG* count) override;
  HRESULT get_SubtypeGroupCount(LONG* count) override;
  HRESULT QueryEdgeSubtypePolicy(LONG index, LONG* subtype, LONG* policy) override;
  HRESULT QueryJunctionSubtypePolicy(LONG index, LONG* subtype, LONG* policy) override;
  HRESULT QuerySubtypeGroup(LONG index, LONG* subtype, IIntegerList** groups) override;

  // IEdgeFeatureSource
  HRESULT get_ClassConnectivityPolicy(LONG* policy) override;
  HRESULT put_ClassConnectivityPolicy(LONG policy) override;
  HRESULT get_ClassConnectivityGroup(LONG* group) override;
  HRESULT put_ClassConnectivityGroup(LONG group) override;
  HRESULT get_SubtypeConnectivityPolicy(LONG subtype, LONG* policy) override;
  HRESULT put_SubtypeConnectivityPolicy(LONG subtype, LONG policy) override;
  HRESULT get_SubtypeConnectivityGroup(LONG subtype, LONG* group) override;
  HRESULT put_SubtypeConnectivityGroup(LONG subtype, LONG group) override;
  HRESULT get_UsesSubtypes(VARIANT_BOOL* usesSubtypes) override;
  HRESULT put_UsesSubtypes(VARIANT_BOOL usesSubtypes) override;
  HRESULT get_FromElevationFieldName(BSTR* name) override;
  HRESULT put_FromElevationFieldName(BSTR name) override;
  HRESULT get_ToElevationFieldName(BSTR* name) override;
  HRESULT put_ToElevationFieldName(BSTR name) override;

  // ISchemaItemValidation
  HRESULT Validate(IUnknown* container, IDEKalvex* definition, BSTR* text, LONG* code) override;

  // IClone
  HRESULT Assign(IClone* other) override;
  HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) override;

  // IPersistStream
  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;

  // IXMLSerialize
  HRESULT Serialize(IXMLSerializeData* data) override;
  HRESULT Deserialize(IXMLSerializeData* data) override;

  // IGPDescribe
  HRESULT Describe(BSTR name, VARIANT* value) override;

  // The connectivity property set of the stream and XML forms, and its readable variant.
  HRESULT GetConnectivityProperties(IPropertySet** out);
  HRESULT GetDescribedConnectivityProperties(IPropertySet** out);
  HRESULT ApplyConnectivityProperties(IPropertySet* properties);

 private:
  // Everything this class adds to the base; copied whole by the readers and Assign.
  struct Settings {
    VARIANT_BOOL usesSubtypes = VARIANT_FALSE;
    LONG classPolicy = ulvoNECPEndVertex;
    LONG classGroup = -1;
    std::vector<SubtypeConnectivityPolicy> policies;
    std::vector<SubtypeConnectivityGroup> groups;
    String fromElevationFieldName;
    String toElevationFieldName;
  };

  HRESULT BuildConnectivityProperties(bool described, IPropertySet** out) const;
  static HRESULT ReadConnectivityProperties(IPropertySet* properties, Settings* into);
  static HRESULT CopySettingsFrom(IClone* other, Settings* into);

  const SubtypeConnectivityGroup* FindGroup(LONG subtype) const;
  bool UsesSubtypes() const { return settings_.usesSubtypes != VARIANT_FALSE; }

  Settings settings_;
};

}  // namespace kalvex
