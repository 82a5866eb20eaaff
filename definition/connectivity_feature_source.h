// ConnectivityFeatureSource: what the edge and junction sources share over the base source, for
// the face (IEdgeFeatureSource, IJunctionFeatureSource) and settings of each: the policy half of
// the connectivity settings, the connectivity property set and the stream and XML forms. The
// class adds the set's own keys and the constants of its forms.
#pragma once

#include "definition/network_source.h"

namespace kalvex {

template <class Face, class Settings>
class ConnectivityFeatureSource : public NetworkSource, public Face {
 public:
  // INetworkSourceEdit
  HRESULT get_SubtypePolicyCount(LONG* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(settings_.policies.size());
    return S_OK;
  }

  // The face's policy settings; refusals are chained against the face.
  HRESULT get_ClassConnectivityPolicy(LONG* policy) override {
    return settings_.GetClassPolicy(iid_of<Face>(), policy);
  }
  HRESULT put_ClassConnectivityPolicy(LONG policy) override { return settings_.SetClassPolicy(iid_of<Face>(), policy); }
  HRESULT get_SubtypeConnectivityPolicy(LONG subtype, LONG* policy) override {
    return settings_.GetSubtypePolicy(iid_of<Face>(), subtype, policy);
  }
  HRESULT put_SubtypeConnectivityPolicy(LONG subtype, LONG policy) override {
    return settings_.SetSubtypePolicy(iid_of<Face>(), subtype, policy);
  }
  HRESULT get_UsesSubtypes(VARIANT_BOOL* usesSubtypes) override { return settings_.GetUsesSubtypes(usesSubtypes); }
  HRESULT put_UsesSubtypes(VARIANT_BOOL usesSubtypes) override {
    settings_.SetUsesSubtypes(usesSubtypes);
    return S_OK;
  }

  // IClone. Assign reads other's settings into fresh values and takes them only when everything
  // could be read, so a failed Assign leaves this source as it was; tables and lists are replaced,
  // not merged. IsEqual compares the base and directions parts, then the settings.
  HRESULT Assign(IClone* other) override {
    if (!other) return E_POINTER;
    if (!QueryAs<Face>(other)) return E_INVALIDARG;
    return AssignWithSettings(other, forms_.copySettings, &settings_);
  }
  HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) override {
    if (!other || !equal) return E_POINTER;
    *equal = VARIANT_FALSE;
    if (!QueryAs<Face>(other)) return S_FALSE;
    bool same = false;
    HRESULT hr = BaseAndDirectionsEqual(other, &same);
    if (FAILED(hr)) return hr;
    if (!same) return S_FALSE;
    Settings theirs;
    hr = forms_.copySettings(other, &theirs);
    if (FAILED(hr)) return hr;
    if (!SameSettings(theirs)) return S_FALSE;
    *equal = VARIANT_TRUE;
    return S_OK;
  }

  // IPersistStream
  HRESULT Save(IStream* stream, BOOL) override {
    return SaveConnectivitySource(stream, forms_.streamVersion, forms_.namesOf(settings_),
                                  [&](IPropertySet** out) { return GetConnectivityProperties(out); });
  }
  HRESULT Load(IStream* stream) override {
    return LoadWithSettings(stream, forms_.streamVersion, &settings_, forms_.namesOf, forms_.readConnectivity);
  }

  // IXMLSerialize
  HRESULT Serialize(IXMLSerializeData* data) override {
    return SerializeConnectivitySource(data, forms_.xmlTypeName, forms_.namesOf(settings_),
                                       [&](IPropertySet** out) { return GetConnectivityProperties(out); });
  }
  HRESULT Deserialize(IXMLSerializeData* data) override {
    return DeserializeWithSettings(data, &settings_, forms_.namesOf, forms_.readConnectivity);
  }

  // The connectivity property set of the stream and XML forms, and its readable variant.
  HRESULT GetConnectivityProperties(IPropertySet** out) { return BuildConnectivityProperties(false, out); }
  HRESULT GetDescribedConnectivityProperties(IPropertySet** out) { return BuildConnectivityProperties(true, out); }
  HRESULT ApplyConnectivityProperties(IPropertySet* properties) {
    return forms_.readConnectivity(properties, &settings_);
  }

 protected:
  // The constants and readers of a class's forms.
  struct Forms {
    SHORT streamVersion;
    const wchar_t* xmlTypeName;
    NamesOf<Settings> namesOf;
    ConnectivityReader<Settings> readConnectivity;
    // Another source's settings through its faces.
    HRESULT (*copySettings)(IClone*, Settings*);
  };

  ConnectivityFeatureSource(IUnknown* outer, const NetworkSourceKind& kind, const Forms& forms)
      : NetworkSource(outer, kind), forms_(forms) {}

  // The set: the policy half, then the class's own keys.
  virtual HRESULT BuildConnectivityProperties(bool described, IPropertySet** out) const = 0;
  // The class's part of IsEqual, over another source's settings.
  virtual bool SameSettings(const Settings& theirs) = 0;

  bool UsesSubtypes() const { return settings_.UsesSubtypes(); }

  Settings settings_;

 private:
  const Forms forms_;
};

}  // namespace kalvex
