// NetworkSource: the part every network source shares (id, class id, name, element type, property
// set, edit state, directions) and the plain source class itself. The other source classes derive
// from it and reuse its stream, XML, copy, description and validation parts.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "definition/weak_link.h"
#include "framework/object_base.h"
#include "framework/source_interfaces.h"
#include "framework/text_helpers.h"
#include "platform/core/host_objects.h"
#include "platform/core/stream.h"
#include "platform/core/text.h"
#include "platform/xml/xml_serialize.h"

namespace kalvex {

// The IUnknown members of an interface a derived source adds: they reach the controlling unknown.
#define KX_SOURCE_DELEGATING_UNKNOWN                                                                                   \
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return ControllingUnknown()->QueryInterface(riid, ppv); } \
  ULONG AddRef() override { return ControllingUnknown()->AddRef(); }                                                   \
  ULONG Release() override { return ControllingUnknown()->Release(); }

// What tells the source classes apart through the shared faces: class, element type set by the
// constructor, and the two constants of INetworkSource.
struct NetworkSourceKind {
  const wchar_t* className;
  const CLSID* clsid;
  LONG elementType;
  VARIANT_BOOL isConnectivitySource;
  LONG sourceType;
};

class NetworkSource : public ComObject<INetworkSource, INetworkSourceEdit, ISchemaItemState, ISchemaItemValidation,
                                       IClone, IPersistStream, IXMLSerialize, IGPDescribe, ILifetimeWatch> {
 public:
  explicit NetworkSource(IUnknown* outer);
  ~NetworkSource() override;

  const wchar_t* GetClassName() const override { return kind_.className; }
  HRESULT GetClassID(CLSID* out) override;

  // INetworkSource
  HRESULT get_ID(LONG* id) override;
  HRESULT get_ElementType(LONG* elementType) override;
  HRESULT put_ElementType(LONG elementType) override;
  HRESULT get_Name(BSTR* name) override;
  HRESULT put_Name(BSTR name) override;
  HRESULT get_Properties(IPropertySet** properties) override;
  HRESULT putref_Properties(IPropertySet* properties) override;
  HRESULT get_IsConnectivitySource(VARIANT_BOOL* isConnectivitySource) override;
  HRESULT get_SourceType(LONG* sourceType) override;
  HRESULT get_NetworkSourceDirections(INetworkSourceDirections** directions) override;
  HRESULT putref_NetworkSourceDirections(INetworkSourceDirections* directions) override;

  // INetworkSourceEdit (put_ID is shared with ISchemaItemState)
  HRESULT put_ID(LONG id) override;
  HRESULT get_ClassID(LONG* classId) override;
  HRESULT put_ClassID(LONG classId) override;
  HRESULT Refresh() override { return S_OK; }
  HRESULT get_SubtypePolicyCount(LONG* count) override;
  HRESULT get_SubtypeGroupCount(LONG* count) override;
  HRESULT QueryEdgeSubtypePolicy(LONG index, LONG* subtype, LONG* policy) override;
  HRESULT QueryJunctionSubtypePolicy(LONG index, LONG* subtype, LONG* policy) override;
  HRESULT QuerySubtypeGroup(LONG index, LONG* subtype, IIntegerList** groups) override;

  // ISchemaItemState
  HRESULT get_State(LONG* state) override;
  HRESULT put_State(LONG state) override;
  HRESULT ClearIDIfAdded() override;

  // ISchemaItemValidation: the base checks, the last step of every source's validation.
  HRESULT Validate(IUnknown* container, IDEKalvex* definition, BSTR* text, LONG* code) override;
  HRESULT GetErrorDescription(LONG code, BSTR* text) override;

  // IClone. Clone makes a new object of this object's class and assigns this one to it, so a
  // copy always equals its original; each class's Assign decides what is copied.
  HRESULT Clone(IClone** out) override;
  HRESULT Assign(IClone* other) override;
  HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) override;
  HRESULT IsIdentical(IClone* other, VARIANT_BOOL* identical) override;

  // IPersistStream: a plain source's image is the base part alone.
  HRESULT IsDirty() override { return S_OK; }
  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;
  HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

  // IXMLSerialize: the base elements; a plain source sets no type name of its own.
  HRESULT Serialize(IXMLSerializeData* data) override;
  HRESULT Deserialize(IXMLSerializeData* data) override;

  // IGPDescribe
  HRESULT Describe(BSTR name, VARIANT* value) override;

  // ILifetimeWatch: the assignments that name this source see it go.
  HRESULT WatchLifetime(std::weak_ptr<void>* token) override { return lifetime_.Watch(token); }

 protected:
  NetworkSource(IUnknown* outer, const NetworkSourceKind& kind);

  // The fields of the base stream and XML forms. Readers fill a copy and commit it whole, so a
  // failed read leaves the source as it was.
  struct BasePart {
    LONG id = -1;
    LONG classId = -1;
    String name;
    LONG elementType = -1;
    ComPtr<IPropertySet> properties;
  };

  // The base stream part: written by Save(stream), read into a copy by ReadBasePart.
  HRESULT Save(IStream* stream);
  static HRESULT ReadBasePart(IStream* stream, BasePart* into);
  // The opening of a derived source's stream: the base part, then the class's int16 version, of
  // which the reader takes none newer than its own (E_FAIL).
  HRESULT SaveBaseAndVersion(IStream* stream, SHORT version);
  static HRESULT ReadBaseAndVersion(IStream* stream, SHORT newest, BasePart* into);
  // The base XML elements; the directions are read with them.
  static HRESULT ReadBaseElements(IXMLSerializeData* data, BasePart* into,
                                  ComPtr<INetworkSourceDirections>& directions);
  // The base part of another network source, as Assign copies it (a copy of its properties).
  static HRESULT CopyBasePartFrom(IClone* other, BasePart* into);
  // The directions part of the edge and junction streams: an int32 flag, then the object. A zero
  // flag leaves directions as they were.
  HRESULT SaveDirectionsPart(IStream* stream);
  static HRESULT ReadDirectionsPart(IStream* stream, ComPtr<INetworkSourceDirections>& directions);
  // A copy of another source's directions (none when it holds none).
  static HRESULT CopyDirectionsFrom(IClone* other, ComPtr<INetworkSourceDirections>& into);
  // Compares the directions of this source with another's.
  HRESULT DirectionsEqual(IClone* other, bool* equal);
  // Other is a network source of this one's name (case ignored): the equality of the sources
  // compared by name alone.
  bool SameName(IClone* other) const;
  // The first steps of a derived source's IsEqual: the base comparison, then the directions.
  HRESULT BaseAndDirectionsEqual(IClone* other, bool* equal);
  // Assign of a source with settings of its own: its settings, directions and base part are all
  // read from other first and taken only when every read succeeded.
  template <class Settings>
  HRESULT AssignWithSettings(IClone* other, HRESULT (*copySettings)(IClone*, Settings*), Settings* settings);

  // Each elevation name of an edge or junction source with its XML element, in stream order.
  using ElevationNames = std::vector<std::pair<const wchar_t*, String*>>;
  // The rest of the edge and junction forms. The stream holds the base part and version, the
  // directions part, the elevation names, then the connectivity property set; the XML holds the
  // base elements, each elevation name that has text, then the set under "Connectivity".
  // makeConnectivity builds the set once the names are written; readConnectivity takes the set
  // read into the caller's copy of its settings. The readers take the base and directions parts
  // only when every read succeeded; the caller then takes its copy.
  HRESULT SaveConnectivitySource(IStream* stream, SHORT version, const ElevationNames& names,
                                 const std::function<HRESULT(IPropertySet**)>& makeConnectivity);
  HRESULT LoadConnectivitySource(IStream* stream, SHORT newest, const ElevationNames& names,
                                 const std::function<HRESULT(IPropertySet*)>& readConnectivity);
  HRESULT SerializeConnectivitySource(IXMLSerializeData* data, const wchar_t* typeName, const ElevationNames& names,
                                      const std::function<HRESULT(IPropertySet**)>& makeConnectivity);
  HRESULT DeserializeConnectivitySource(IXMLSerializeData* data, const ElevationNames& names,
                                        const std::function<HRESULT(IPropertySet*)>& readConnectivity);
  // Load and Deserialize of those sources: the readers above over a copy of settings, taken last.
  template <class Settings>
  using NamesOf = ElevationNames (*)(Settings&);
  template <class Settings>
  using ConnectivityReader = HRESULT (*)(IPropertySet*, Settings*);
  template <class Settings>
  HRESULT LoadWithSettings(IStream* stream, SHORT newest, Settings* settings, NamesOf<Settings> namesOf,
                           ConnectivityReader<Settings> readConnectivity);
  template <class Settings>
  HRESULT DeserializeWithSettings(IXMLSerializeData* data, Settings* settings, NamesOf<Settings> namesOf,
                                  ConnectivityReader<Settings> readConnectivity);

  // Feature-class checks of the edge and junction sources.
  HRESULT OpenSourceFeatureClass(IUnknown* container, IFeatureClass** out);
  HRESULT ValidateFeatureClass(IUnknown* container, IDEKalvex* definition, LONG* code);
  // The first checks of a connectivity source: its class can be opened, has the definition's
  // spatial reference (compared only outside a workspace extension) and the geometry type given.
  // A finding sets the code; the class is handed out when none was made.
  HRESULT CheckSourceClass(IUnknown* container, IDEKalvex* definition, LONG shapeType,
                           ComPtr<IFeatureClass>& featureClass, LONG* code);
  // Every subtype of the class, in the host's order, must have a group and a policy; each lookup
  // answers KX_E_SUBTYPE_UNKNOWN for a subtype without one.
  static HRESULT CheckSubtypes(IFeatureClass* featureClass, const std::function<HRESULT(LONG)>& groupOf,
                               const std::function<HRESULT(LONG)>& policyOf, BSTR* text, LONG* code);

  const NetworkSourceKind& kind_;
  BasePart base_;
  LONG state_ = kSchemaItemAdded;
  ComPtr<INetworkSourceDirections> directions_;
  LifetimeToken lifetime_;
};

template <class Settings>
HRESULT NetworkSource::AssignWithSettings(IClone* other, HRESULT (*copySettings)(IClone*, Settings*),
                                          Settings* settings) {
  Settings copied;
  HRESULT hr = copySettings(other, &copied);
  if (FAILED(hr)) return hr;
  ComPtr<INetworkSourceDirections> directions;
  hr = CopyDirectionsFrom(other, directions);
  if (FAILED(hr)) return hr;
  BasePart base;
  hr = CopyBasePartFrom(other, &base);
  if (FAILED(hr)) return hr;
  *settings = std::move(copied);
  directions_ = std::move(directions);
  base_ = std::move(base);
  return S_OK;
}

template <class Settings>
HRESULT NetworkSource::LoadWithSettings(IStream* stream, SHORT newest, Settings* settings, NamesOf<Settings> namesOf,
                                        ConnectivityReader<Settings> readConnectivity) {
  Settings read = *settings;
  const HRESULT hr = LoadConnectivitySource(stream, newest, namesOf(read),
                                            [&](IPropertySet* set) { return readConnectivity(set, &read); });
  if (FAILED(hr)) return hr;
  *settings = std::move(read);
  return S_OK;
}

template <class Settings>
HRESULT NetworkSource::DeserializeWithSettings(IXMLSerializeData* data, Settings* settings, NamesOf<Settings> namesOf,
                                               ConnectivityReader<Settings> readConnectivity) {
  Settings read = *settings;
  const HRESULT hr = DeserializeConnectivitySource(data, namesOf(read),
                                                   [&](IPropertySet* set) { return readConnectivity(set, &read); });
  if (FAILED(hr)) return hr;
  *settings = std::move(read);
  return S_OK;
}

// One subtype's connectivity policy (edge and junction sources).
struct SubtypeConnectivityPolicy {
  LONG subtype;
  LONG policy;
};

// Shared by the source classes' connectivity settings and findings.
namespace source_detail {

// Validation findings that carry a subtype code or a name as their text (text may be null).
HRESULT SetFindingText(BSTR* text, const String& detail);

// The text properties of the sources (name, elevation field names): the get hands out a copy
// (E_POINTER for a null out), the put keeps the text as given.
HRESULT GetSourceText(const String& text, BSTR* out);
HRESULT PutSourceText(BSTR text, String* into);

// Group numbers given through the interfaces.
inline bool IsConnectivityGroup(LONG group) { return group >= 1 && group <= 1000; }

// Connectivity property-set keys with an index ("ConnSubtype0").
String IndexedKey(const wchar_t* stem, LONG index);

// Property-set values as the connectivity readers take them.
SHORT PropertyShort(IPropertySet* set, const wchar_t* name);
LONG PropertyLong(IPropertySet* set, const wchar_t* name);
// A count of indexed entries: each entry needs keys of its own, so a count above the number of
// keys in the set cannot be right (E_INVALIDARG); a negative count is 0.
HRESULT PropertyCount(IPropertySet* set, const wchar_t* name, LONG* count);
HRESULT PutPropertyShort(IPropertySet* set, const wchar_t* name, SHORT value);
HRESULT PutPropertyLong(IPropertySet* set, const wchar_t* name, LONG value);
HRESULT PutPropertyBool(IPropertySet* set, const wchar_t* name, bool value);
HRESULT PutPropertyText(IPropertySet* set, const wchar_t* name, BSTR text);
// Reads "Version" (must be 1) and "UsesSubtypes", the two keys whose reads are checked.
HRESULT ReadConnectivityHeader(IPropertySet* set, VARIANT_BOOL* usesSubtypes);
// A new host integer list holding the values, in order.
HRESULT MakeIntegerList(const std::vector<LONG>& values, IIntegerList** out);

// A name in the stream forms: an int32 flag (1 when the name holds text), then the name. A zero
// flag read leaves the name as it was.
HRESULT WriteOptionalName(IStream* stream, const String& name);
HRESULT ReadOptionalName(IStream* stream, String* name);

// The per-subtype policy table of the edge and junction sources, in insertion order.
using SubtypePolicies = std::vector<SubtypeConnectivityPolicy>;
// The subtype's entry, null when it has none.
const SubtypeConnectivityPolicy* FindSubtypePolicy(const SubtypePolicies& policies, LONG subtype);
// Replaces the subtype's policy, or appends the pair.
void PutSubtypePolicy(SubtypePolicies& policies, LONG subtype, LONG policy);
// The pair at index: E_INVALIDARG outside the table (tested first), E_POINTER for a null out.
HRESULT SubtypePolicyAt(const SubtypePolicies& policies, LONG index, LONG* subtype, LONG* policy);
// "SubtypeConnCount", then "ConnSubtype" + i and "ConnPolicy" + i per entry; putPolicy writes a
// policy value (a number, or its text in the described form).
void WriteSubtypePolicies(IPropertySet* set, const SubtypePolicies& policies,
                          const std::function<void(const wchar_t*, LONG)>& putPolicy);
// Replaces the table with what those keys hold; only the count is checked (PropertyCount).
HRESULT ReadSubtypePolicies(IPropertySet* set, SubtypePolicies* policies);
// The same pairs, whatever their order.
bool SameSubtypePolicies(const SubtypePolicies& mine, const SubtypePolicies& theirs);
// Another source's table through INetworkSourceEdit, by the query of its element type.
HRESULT CopySubtypePolicies(INetworkSourceEdit* edit, HRESULT (INetworkSourceEdit::*queryAt)(LONG, LONG*, LONG*),
                            SubtypePolicies* into);

// The policy half of the edge and junction settings, with the rules both interfaces give it: the
// class policy is refused while subtypes are used (a getter still hands it out), a subtype policy
// while they are not. Refusals are chained against the interface iid names.
struct ConnectivityPolicies {
  explicit ConnectivityPolicies(LONG defaultClassPolicy) : classPolicy(defaultClassPolicy) {}

  bool UsesSubtypes() const { return usesSubtypes != VARIANT_FALSE; }
  HRESULT GetUsesSubtypes(VARIANT_BOOL* uses) const;
  // Any non-zero value means "uses subtypes"; it is kept as VARIANT_TRUE so that the stored form,
  // the description and comparisons all see the same flag.
  void SetUsesSubtypes(VARIANT_BOOL uses) { usesSubtypes = uses ? VARIANT_TRUE : VARIANT_FALSE; }
  HRESULT GetClassPolicy(REFIID iid, LONG* policy) const;
  HRESULT SetClassPolicy(REFIID iid, LONG policy);
  HRESULT GetSubtypePolicy(REFIID iid, LONG subtype, LONG* policy) const;
  HRESULT SetSubtypePolicy(REFIID iid, LONG subtype, LONG policy);
  // The refusal of a subtype lookup that found no entry: an unknown subtype while subtypes are
  // used, else a subtype setting without subtypes.
  HRESULT RefuseMissingSubtype(REFIID iid) const;

  VARIANT_BOOL usesSubtypes = VARIANT_FALSE;
  LONG classPolicy;
  SubtypePolicies policies;
};

// A new connectivity property set opened with "Version", "UsesSubtypes", "ClassConnectivity" and
// the subtype policy table. The described form holds the flag as a boolean and each policy as the
// text describePolicy gives it (empty when it gives none).
HRESULT CreateConnectivityProperties(bool described, const ConnectivityPolicies& part,
                                     HRESULT (*describePolicy)(LONG, BSTR*), ComPtr<IPropertySet>& set);
// Reads what CreateConnectivityProperties writes; the header reads and the table's count are checked.
HRESULT ReadConnectivityPolicies(IPropertySet* set, ConnectivityPolicies* part);

}  // namespace source_detail

}  // namespace kalvex
