// EdgeFeatureSource: the network source made from a line feature class, with one connectivity
// group and policy for the class or for each subtype, and two elevation fields.
#pragma once

#include <vector>

#include "definition/connectivity_feature_source.h"

namespace kalvex {

struct SubtypeConnectivityGroup {
  LONG subtype;
  LONG group;
};

// Everything the edge source adds to the base; copied whole by the readers and Assign.
struct EdgeConnectivitySettings : source_detail::ConnectivityPolicies {
  EdgeConnectivitySettings() : ConnectivityPolicies(ulvoNECPEndVertex) {}
  LONG classGroup = -1;
  std::vector<SubtypeConnectivityGroup> groups;
  String fromElevationFieldName;
  String toElevationFieldName;
};

class EdgeFeatureSource final : public ConnectivityFeatureSource<IEdgeFeatureSource, EdgeConnectivitySettings> {
 public:
  explicit EdgeFeatureSource(IUnknown* outer);

  KX_SOURCE_DELEGATING_UNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // INetworkSourceEdit
  HRESULT get_SubtypeGroupCount(LONG* count) override;
  HRESULT QueryEdgeSubtypePolicy(LONG index, LONG* subtype, LONG* policy) override;
  HRESULT QueryJunctionSubtypePolicy(LONG index, LONG* subtype, LONG* policy) override;
  HRESULT QuerySubtypeGroup(LONG index, LONG* subtype, IIntegerList** groups) override;

  // IEdgeFeatureSource
  HRESULT get_ClassConnectivityGroup(LONG* group) override;
  HRESULT put_ClassConnectivityGroup(LONG group) override;
  HRESULT get_SubtypeConnectivityGroup(LONG subtype, LONG* group) override;
  HRESULT put_SubtypeConnectivityGroup(LONG subtype, LONG group) override;
  HRESULT get_FromElevationFieldName(BSTR* name) override;
  HRESULT put_FromElevationFieldName(BSTR name) override;
  HRESULT get_ToElevationFieldName(BSTR* name) override;
  HRESULT put_ToElevationFieldName(BSTR name) override;

  // ISchemaItemValidation
  HRESULT Validate(IUnknown* container, IDEKalvex* definition, BSTR* text, LONG* code) override;

  // IGPDescribe
  HRESULT Describe(BSTR name, VARIANT* value) override;

 private:
  using Settings = EdgeConnectivitySettings;

  HRESULT BuildConnectivityProperties(bool described, IPropertySet** out) const override;
  bool SameSettings(const Settings& theirs) override;
  static HRESULT ReadConnectivityProperties(IPropertySet* properties, Settings* into);
  static HRESULT CopySettingsFrom(IClone* other, Settings* into);
  static ElevationNames ElevationNamesOf(Settings& settings);

  const SubtypeConnectivityGroup* FindGroup(LONG subtype) const;
};

}  // namespace kalvex
