// JunctionFeatureSource: the network source made from a point feature class, with a policy and a
// list of connectivity groups for the class or for each subtype, and an elevation field.
#pragma once

#include <vector>

#include "definition/connectivity_feature_source.h"

namespace kalvex {

struct SubtypeConnectivityGroupList {
  LONG subtype;
  std::vector<LONG> groups;
};

// Everything the junction source adds to the base; copied whole by the readers and Assign.
struct JunctionConnectivitySettings : source_detail::ConnectivityPolicies {
  JunctionConnectivitySettings() : ConnectivityPolicies(ulvoNJCPHonor) {}
  std::vector<LONG> classGroups;
  std::vector<SubtypeConnectivityGroupList> groupLists;
  String elevationFieldName;
};

class JunctionFeatureSource final
    : public ConnectivityFeatureSource<IJunctionFeatureSource, JunctionConnectivitySettings> {
 public:
  explicit JunctionFeatureSource(IUnknown* outer);

  KX_SOURCE_DELEGATING_UNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // INetworkSourceEdit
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
  HRESULT get_ElevationFieldName(BSTR* name) override;
  HRESULT put_ElevationFieldName(BSTR name) override;

  // ISchemaItemValidation
  HRESULT Validate(IUnknown* container, IDEKalvex* definition, BSTR* text, LONG* code) override;

  // IGPDescribe
  HRESULT Describe(BSTR name, VARIANT* value) override;

 private:
  using Settings = JunctionConnectivitySettings;

  HRESULT BuildConnectivityProperties(bool described, IPropertySet** out) const override;
  bool SameSettings(const Settings& theirs) override;
  static HRESULT ReadConnectivityProperties(IPropertySet* properties, Settings* into);
  static HRESULT CopySettingsFrom(IClone* other, Settings* into);
  static ElevationNames ElevationNamesOf(Settings& settings);

  SubtypeConnectivityGroupList* FindGroupList(LONG subtype);
};

}  // namespace kalvex
