// The edge feature source: connectivity groups and elevation names, its keys of the property set,
// copy, comparison, description and validation against its polyline feature class.
#include "definition/edge_feature_source.h"

#include "definition/enumeration_texts.h"
#include "definition/value_object_support.h"
#include "platform/com/class_map.h"
#include "platform/core/constants.h"
#include "platform/core/variant_holder.h"
#include "platform/gis/geodatabase.h"
#include "platform/xml/xml_document.h"

namespace kalvex {

using namespace source_detail;

namespace {

// Holds the settings of an edge source: connectivity policy and group, for the class as a whole or
// per subtype, and two elevation field names. They live in one Settings value, which the property
// methods, the property set, validation, copy and comparison share. UsesSubtypes decides which
// half is open to change: the class group can be set only while it is false, a subtype's group
// only while it is true. Reading a property set and copying fill a separate Settings and hand it
// over at the end, so a failure leaves the old values.
const NetworkSourceKind kKind{L"EdgeFeatureSource", &CLSID_EdgeFeatureSource, ulvoNETEdge,
                               VARIANT_TRUE, ulvoNSTEdgeFeature};

// Elements of this type are read back as objects of this class.
[[maybe_unused]] const bool kXmlTypeRegistered = RegisterXmlType(L"EdgeFeatureSource", CLSID_EdgeFeatureSource);

constexpr wchar_t kXmlTypeName[] = L"EdgeFeatureSource";
// The two elevation names are keys for Describe as well as names in ElevationNamesOf, so a change
// here alters both.
constexpr wchar_t kXmlFromElevation[] = L"FromElevationFieldName";
constexpr wchar_t kXmlToElevation[] = L"ToElevationFieldName";
constexpr SHORT kStreamVersion = 1;
constexpr LONG kPolylineShape = 3;

HRESULT Refuse(HRESULT code) { return PemmetUtil::ChainError(code, IID_IEdgeFeatureSource, nullptr); }

}  // namespace

EdgeFeatureSource::EdgeFeatureSource(IUnknown* outer)
    : ConnectivityFeatureSource(outer, kKind,
                                {kStreamVersion, kXmlTypeName, &ElevationNamesOf, &ReadConnectivityProperties,
                                 &CopySettingsFrom}) {}

HRESULT EdgeFeatureSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == IID_IEdgeFeatureSource) return ReturnInterfaceAddRef(static_cast<IEdgeFeatureSource*>(this), ppv);
  return NetworkSource::NonDelegatingQueryInterface(riid, ppv);
}

// Hands out pointers into the given settings, so the result may be used only while that object
// lives and stays in place.
NetworkSource::ElevationNames EdgeFeatureSource::ElevationNamesOf(Settings& settings) {
  return {{kXmlFromElevation, &settings.fromElevationFieldName}, {kXmlToElevation, &settings.toElevationFieldName}};
}

// The pointer leads into the groups vector; adding a group or clearing the vector can make it
// invalid. Null means that the subtype has no group.
const SubtypeConnectivityGroup* EdgeFeatureSource::FindGroup(LONG subtype) const {
  for (const auto& entry : settings_.groups)
    if (entry.subtype == subtype) return &entry;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// INetworkSourceEdit: the tables the build reads

HRESULT EdgeFeatureSource::get_SubtypeGroupCount(LONG* count) {
  if (!count) return E_POINTER;
  *count = static_cast<LONG>(settings_.groups.size());
  return S_OK;
}

HRESULT EdgeFeatureSource::QueryEdgeSubtypePolicy(LONG index, LONG* subtype, LONG* policy) {
  return SubtypePolicyAt(settings_.policies, index, subtype, policy);
}

HRESULT EdgeFeatureSource::QueryJunctionSubtypePolicy(LONG, LONG*, LONG*) { return E_FAIL; }

HRESULT EdgeFeatureSource::QuerySubtypeGroup(LONG index, LONG* subtype, IIntegerList** groups) {
  // The index is tested before the pointers, so a bad index gives E_INVALIDARG even when a pointer
  // is null.
  if (index < 0 || index >= static_cast<LONG>(settings_.groups.size())) return E_INVALIDARG;
  if (!subtype || !groups) return E_POINTER;
  *groups = nullptr;
  *subtype = settings_.groups[index].subtype;
  // One group per subtype is held, yet the interface returns a list; CopySettingsFrom relies on
  // the group being element 0.
  return MakeIntegerList({settings_.groups[index].group}, groups);
}

// ---------------------------------------------------------------------------------------------
// IEdgeFeatureSource

HRESULT EdgeFeatureSource::get_ClassConnectivityGroup(LONG* group) {
  if (!group) return E_POINTER;
  *group = settings_.classGroup;
  // The value is stored even when the call is refused; CopySettingsFrom ignores the code and
  // depends on this to take over the class group.
  return UsesSubtypes() ? Refuse(KX_E_CLASS_SETTING_WITH_SUBTYPES) : S_OK;
}

HRESULT EdgeFeatureSource::put_ClassConnectivityGroup(LONG group) {
  if (!IsConnectivityGroup(group)) return E_INVALIDARG;
  if (UsesSubtypes()) return Refuse(KX_E_CLASS_SETTING_WITH_SUBTYPES);
  settings_.classGroup = group;
  return S_OK;
}

HRESULT EdgeFeatureSource::get_SubtypeConnectivityGroup(LONG subtype, LONG* group) {
  if (!group) return E_POINTER;
  if (const auto* entry = FindGroup(subtype)) {
    *group = entry->group;
    return S_OK;
  }
  return settings_.RefuseMissingSubtype(IID_IEdgeFeatureSource);
}

HRESULT EdgeFeatureSource::put_SubtypeConnectivityGroup(LONG subtype, LONG group) {
  if (!IsConnectivityGroup(group)) return E_INVALIDARG;
  if (!UsesSubtypes()) return Refuse(KX_E_SUBTYPE_SETTING_WITHOUT_SUBTYPES);
  // Setting a group for a subtype gives up the class group. This happens after both tests, so a
  // refused call changes nothing.
  settings_.classGroup = -1;
  // A known subtype is overwritten, so this method adds no duplicates: with {1, 2} held, setting
  // subtype 1 to 3 gives {1, 3}, and setting subtype 4 to 1 then adds {4, 1}.
  for (auto& entry : settings_.groups) {
    if (entry.subtype == subtype) {
      entry.group = group;
      return S_OK;
    }
  }
  settings_.groups.push_back({subtype, group});
  return S_OK;
}

HRESULT EdgeFeatureSource::get_FromElevationFieldName(BSTR* name) {
  return GetSourceText(settings_.fromElevationFieldName, name);
}

HRESULT EdgeFeatureSource::put_FromElevationFieldName(BSTR name) {
  return PutSourceText(name, &settings_.fromElevationFieldName);
}

HRESULT EdgeFeatureSource::get_ToElevationFieldName(BSTR* name) {
  return GetSourceText(settings_.toElevationFieldName, name);
}

HRESULT EdgeFeatureSource::put_ToElevationFieldName(BSTR name) {
  return PutSourceText(name, &settings_.toElevationFieldName);
}

// ---------------------------------------------------------------------------------------------
// The connectivity property set

HRESULT EdgeFeatureSource::BuildConnectivityProperties(bool described, IPropertySet** out) const {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Described policies read "AnyVertex", "EndVertex".
  ComPtr<IPropertySet> set;
  HRESULT hr =
      CreateConnectivityProperties(described, settings_, DENetworkUtilities::GetEdgeConnectivityDescription, set);
  if (FAILED(hr)) return hr;
  IPropertySet* p = set.Get();
  // The keys match those in ReadConnectivityProperties, and a change must be made in both.
  // GroupCount tells the reader how many index pairs to expect, starting at 0; GroupName holds the
  // group's number, not a text.
  PutPropertyLong(p, L"DefaultGroup", settings_.classGroup);
  PutPropertyLong(p, L"GroupCount", static_cast<LONG>(settings_.groups.size()));
  for (size_t j = 0; j < settings_.groups.size(); ++j) {
    PutPropertyLong(p, IndexedKey(L"GroupSubtype", static_cast<LONG>(j)), settings_.groups[j].subtype);
    PutPropertyLong(p, IndexedKey(L"GroupName", static_cast<LONG>(j)), settings_.groups[j].group);
  }
  *out = set.Detach();
  return S_OK;
}

HRESULT EdgeFeatureSource::ReadConnectivityProperties(IPropertySet* set, Settings* into) {
  // Starts as a copy of the present settings, so values that are not read from the set are kept.
  // The groups are replaced as a whole, and a count of 0 leaves none.
  Settings read = *into;
  HRESULT hr = ReadConnectivityPolicies(set, &read);
  if (FAILED(hr)) return hr;
  LONG groupCount = 0;
  hr = PropertyCount(set, L"GroupCount", &groupCount);
  if (FAILED(hr)) return hr;
  read.classGroup = PropertyLong(set, L"DefaultGroup");
  read.groups.clear();
  for (LONG j = 0; j < groupCount; ++j)
    read.groups.push_back(
        {PropertyLong(set, IndexedKey(L"GroupSubtype", j)), PropertyLong(set, IndexedKey(L"GroupName", j))});
  *into = std::move(read);
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Description

HRESULT EdgeFeatureSource::Describe(BSTR name, VARIANT* value) {
  if (!value) return E_POINTER;
  const String key(BstrView(name));
  if (key.CompareNoCase(kXmlFromElevation) == 0)
    return MakeBstrVariant(BString(settings_.fromElevationFieldName), value);
  if (key.CompareNoCase(kXmlToElevation) == 0) return MakeBstrVariant(BString(settings_.toElevationFieldName), value);
  if (key.CompareNoCase(L"ConnectivityPolicies") == 0) {
    ComPtr<IPropertySet> described;
    GetDescribedConnectivityProperties(&described);
    return MakeUnknownVariant(described.Get(), value);
  }
  return NetworkSource::Describe(name, value);
}

// ---------------------------------------------------------------------------------------------
// Validation

HRESULT EdgeFeatureSource::Validate(IUnknown* container, IDEKalvex* definition, BSTR* text, LONG* code) {
  if (!definition) return E_INVALIDARG;
  if (!code) return E_POINTER;
  *code = 0;
  ComPtr<IFeatureClass> featureClass;
  HRESULT hr = CheckSourceClass(container, definition, kPolylineShape, featureClass, code);
  if (FAILED(hr) || *code != 0) return hr;
  if (!UsesSubtypes()) {
    // An unset or out-of-range class group is reported, and the later checks still run.
    if (!IsConnectivityGroup(settings_.classGroup)) *code = KX_E_CONNECTIVITY_GROUP_INVALID;
  } else {
    // Only the result codes of the two getters matter: they tell CheckSubtypes whether a subtype
    // has a group and a policy. The value itself is not used.
    LONG value = 0;
    hr = CheckSubtypes(
        featureClass.Get(), [&](LONG subtype) { return get_SubtypeConnectivityGroup(subtype, &value); },
        [&](LONG subtype) { return get_SubtypeConnectivityPolicy(subtype, &value); }, text, code);
    if (FAILED(hr) || *code != 0) return hr;
  }
  // Elevation names must be given as a pair: both empty or both filled pass, one alone is a
  // finding. It replaces a class group finding noted above.
  if (settings_.fromElevationFieldName.IsEmpty() != settings_.toElevationFieldName.IsEmpty()) {
    *code = KX_E_ONE_ELEVATION_FIELD;
    String detail;
    detail.Format(L"%s", base_.name.c_str());
    return SetFindingText(text, detail);
  }
  hr = ValidateFeatureClass(container, definition, code);
  if (FAILED(hr)) return hr;
  // The base check runs only while code is 0, so a class group finding that still stands is
  // returned as it is.
  if (*code == 0) return NetworkSource::Validate(container, definition, text, code);
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Copy and comparison

HRESULT EdgeFeatureSource::CopySettingsFrom(IClone* other, Settings* into) {
  ComPtr<IEdgeFeatureSource> edge = QueryAs<IEdgeFeatureSource>(other);
  ComPtr<INetworkSourceEdit> edit = QueryAs<INetworkSourceEdit>(other);
  // Both interfaces are needed: the first gives the names and class values, the second the tables
  // by index.
  if (!edge || !edit) return E_INVALIDARG;
  Settings copy;
  BString text;
  HRESULT hr = edge->get_FromElevationFieldName(&text);
  if (FAILED(hr)) return hr;
  copy.fromElevationFieldName = String(text.View());
  hr = edge->get_ToElevationFieldName(&text);
  if (FAILED(hr)) return hr;
  copy.toElevationFieldName = String(text.View());
  hr = edge->get_UsesSubtypes(&copy.usesSubtypes);
  if (FAILED(hr)) return hr;
  // Other truth values are brought to VARIANT_TRUE, so 1 becomes -1; SameSettings compares the
  // flags directly and would otherwise see a difference.
  copy.usesSubtypes = copy.usesSubtypes ? VARIANT_TRUE : VARIANT_FALSE;
  // The class values are handed out also while subtypes are used (with a refusal code).
  edge->get_ClassConnectivityPolicy(&copy.classPolicy);
  edge->get_ClassConnectivityGroup(&copy.classGroup);

  hr = CopySubtypePolicies(edit.Get(), &INetworkSourceEdit::QueryEdgeSubtypePolicy, &copy.policies);
  if (FAILED(hr)) return hr;
  LONG count = 0;
  hr = edit->get_SubtypeGroupCount(&count);
  if (FAILED(hr)) return hr;
  for (LONG j = 0; j < count; ++j) {
    SubtypeConnectivityGroup entry{};
    ComPtr<IIntegerList> groups;
    hr = edit->QuerySubtypeGroup(j, &entry.subtype, &groups);
    // A null list with a success code would break the next line, so it is turned into an error.
    if (SUCCEEDED(hr) && !groups) hr = E_FAIL;
    if (SUCCEEDED(hr)) hr = groups->Element(0, &entry.group);
    if (FAILED(hr)) return hr;
    copy.groups.push_back(entry);
  }
  *into = std::move(copy);
  return S_OK;
}

// Compares without regard to the order of the groups or the case of the field names. Equal sizes
// plus a match for each of the other's groups decide: {1, 2}, {3, 1} equals {3, 1}, {1, 2}, but
// not {3, 1}, {1, 5}.
bool EdgeFeatureSource::SameSettings(const Settings& theirs) {
  const Settings& mine = settings_;
  if (mine.fromElevationFieldName.CompareNoCase(theirs.fromElevationFieldName) != 0) return false;
  if (mine.toElevationFieldName.CompareNoCase(theirs.toElevationFieldName) != 0) return false;
  if (mine.usesSubtypes != theirs.usesSubtypes) return false;
  // While subtypes are used, the class values are left out and may differ. The flags are known to
  // be equal here, so testing this object's own is enough.
  if (!UsesSubtypes() && (mine.classPolicy != theirs.classPolicy || mine.classGroup != theirs.classGroup))
    return false;
  if (!SameSubtypePolicies(mine.policies, theirs.policies)) return false;
  if (mine.groups.size() != theirs.groups.size()) return false;
  for (const auto& entry : theirs.groups) {
    const auto* found = FindGroup(entry.subtype);
    if (!found || found->group != entry.group) return false;
  }
  return true;
}

}  // namespace kalvex
