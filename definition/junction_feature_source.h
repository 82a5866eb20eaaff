// JunctionFeatureSource: the network source made from a point feature class, with a policy and a
// list of connectivity groups for the class or for each subtype, and an elevation field.
#pragma once

#include <vector>

#include "definition/network_source.h"

namespace kalvex {

struct SubtypeConnectivityGroupList {
  LONG subtype;
  std::vector<LONG> groups;
};

class JunctionFeatureSource final : public NetworkSource, public IJunctionFeatureSource {
 public:
  explicit JunctionFeatureSource(IUnknown* outer);

  KX_SOURCE_DELEGATING_UNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // INetworkSourceEdit
  HRESULT get_SubtypePolicyCount(LONG* count) override;
  HRESULT get_SubtypeGroupCount(LONG* count) override;
  HRESULT QueryEdgeSubtypePolicy(LONG index, LONG* subtype, LONG* policy) override;
  HRESULT QueryJunctionSubtypePolicy(LONG index, LONG* subtype, LONG* policy) override;
  HRESULT QuerySubtypeGroup(LONG index, LONG* subtype, IIntegerList** groups) override;

  // IJunctionFeatureSource
  HRESULT get_ClassConnectivityGroups(IIntegerList** groups) override;
  HRESULT AddClassConnectivityGroup(LONG group) override;
  HRESULT ClearClassConnectivityGroups() override;
  HRESULT get_SubtypeConnectivityGroups(LONG subtype, IIntegerList** groups) override;
  HRESULT AddSubtypeConnectivityGroup(LONG subtype, LONG group) override;
  HRESULT ClearSubtypeConnectivityGroups(LONG subtype) override;
  HRESULT get_ClassConnectivityPolicy(LONG* policy) override;
  HRESULT put_ClassConnectivityPolicy(LONG policy) override;
  HRESULT get_SubtypeConnectivityPolicy(LONG subtype, LONG* policy) override;
  HRESULT put_SubtypeConnectivityPolicy(LONG subtype, LONG policy) override;
  HRESULT get_UsesSubtypes(VARIANT_BOOL* usesSubtypes) override;
  HRESULT put_UsesSubtypes(VARIANT_BOOL usesSubtypes) override;
  HRESULT get_ElevationFieldName(BSTR* name) override;
  HRESULT put_ElevationFieldName(BSTR name) override;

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

  HRESULT GetConnectivityProperties(IPropertySet** out);
  HRESULT GetDescribedConnectivityProperties(IPropertySet** out);
  HRESULT ApplyConnectivityProperties(IPropertySet* properties);

 private:
  struct Settings {
    VARIANT_BOOL usesSubtypes = VARIANT_FALSE;
    LONG classPolicy = ulvoNJCPHonor;
    std::vector<LONG> classGroups;
    std::vector<SubtypeConnectivityPolicy> policies;
    std::vector<SubtypeConnectivityGroupList> groupLists;
    String elevationFieldName;
  };

  HRESULT BuildConnectivityProperties(bool described, IPropertySet** out) const;
  static HRESULT ReadConnectivityProperties(IPropertySet* properties, Settings* into);
  static HRESULT CopySettingsFrom(IClone* other, Settings* into);

  SubtypeConnectivityGroupList* FindGroupList(LONG subtype);
  bool UsesSubtypes() const { return settings_.usesSubtypes != VARIANT_FALSE; }

  Settings settings_;
};

}  // namespace kalvex
