// The junction feature source: connectivity group lists and the elevation name, its keys of the
// property set, copy, comparison, description and validation against its point feature class.
#include "definition/junction_feature_source.h"

#include <algorithm>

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

const NetworkSourceKind kKind{L"JunctionFeatureSource", &CLSID_JunctionFeatureSource, ulvoNETJunction,
                               VARIANT_TRUE, ulvoNSTJunctionFeature};

// Elements of this type are read back as objects of this class.
[[maybe_unused]] const bool kXmlTypeRegistered =
    RegisterXmlType(L"JunctionFeatureSource", CLSID_JunctionFeatureSource);

constexpr wchar_t kXmlTypeName[] = L"JunctionFeatureSource";
constexpr wchar_t kXmlElevation[] = L"ElevationFieldName";
constexpr SHORT kStreamVersion = 1;
constexpr LONG kPointShape = 1;

// Ties a refusal code to IID_IJunctionFeatureSource, so that the setters and getters below report
// errors under the same interface.
HRESULT Refuse(HRESULT code) { return PemmetUtil::ChainError(code, IID_IJunctionFeatureSource, nullptr); }

// The number is the position of the list in groupLists, not the subtype code: position 0 with the
// suffix GroupsCount gives "Subtype0GroupsCount".
String SubtypeKey(LONG s, const wchar_t* suffix) {
  String key;
  key.Format(L"%s%d%s", L"Subtype", s, suffix);
  return key;
}

// Both numbers are positions, first of the list and then of the group within it: (1, 0) gives
// "Subtype1GroupName0".
String SubtypeGroupKey(LONG s, LONG t) {
  String key;
  key.Format(L"%s%d%s%d", L"Subtype", s, L"GroupName", t);
  return key;
}

// Group lists compare as sets: the build reads membership, not order.
bool SameGroups(std::vector<LONG> a, std::vector<LONG> b) {
  // The parameters are copies, so sorting leaves the stored order alone. {2, 1} and {1, 2} both
  // become {1, 2} and match, while a repeated value still counts: {1, 1} differs from {1}.
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

// The output is emptied first and filled as elements arrive, so after a failure it may hold only
// the leading values. Callers pass a list of a temporary object and drop it on failure. A null
// list is a failure, not an empty result.
HRESULT ReadIntegerList(IIntegerList* list, std::vector<LONG>* values) {
  values->clear();
  if (!list) return E_FAIL;
  LONG count = 0;
  HRESULT hr = list->Count(&count);
  if (FAILED(hr)) return hr;
  for (LONG i = 0; i < count; ++i) {
    LONG value = 0;
    hr = list->Element(i, &value);
    if (FAILED(hr)) return hr;
    values->push_back(value);
  }
  return S_OK;
}

}  // namespace

// The base class receives the type-specific parts as data and static functions: the elevation
// names, the property set reader and the settings copier. Being static, these work on the Settings
// they are handed, not on this object's own.
JunctionFeatureSource::JunctionFeatureSource(IUnknown* outer)
    : ConnectivityFeatureSource(outer, kKind,
                                {kStreamVersion, kXmlTypeName, &ElevationNamesOf, &ReadConnectivityProperties,
                                 &CopySettingsFrom}) {}

HRESULT JunctionFeatureSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == IID_IJunctionFeatureSource)
    return ReturnInterfaceAddRef(static_cast<IJunctionFeatureSource*>(this), ppv);
  return NetworkSource::NonDelegatingQueryInterface(riid, ppv);
}

// The entry points into the settings passed in, so it must not outlive them.
NetworkSource::ElevationNames JunctionFeatureSource::ElevationNamesOf(Settings& settings) {
  return {{kXmlElevation, &settings.elevationFieldName}};
}

// Returns the first entry for the subtype, or null. The pointer leads into the vector, so adding
// an entry to groupLists can invalidate it.
SubtypeConnectivityGroupList* JunctionFeatureSource::FindGroupList(LONG subtype) {
  for (auto& entry : settings_.groupLists)
    if (entry.subtype == subtype) return &entry;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// INetworkSourceEdit

HRESULT JunctionFeatureSource::get_SubtypeGroupCount(LONG* count) {
  if (!count) return E_POINTER;
  *count = static_cast<LONG>(settings_.groupLists.size());
  return S_OK;
}

HRESULT JunctionFeatureSource::QueryEdgeSubtypePolicy(LONG, LONG*, LONG*) { return E_FAIL; }

HRESULT JunctionFeatureSource::QueryJunctionSubtypePolicy(LONG index, LONG* subtype, LONG* policy) {
  return SubtypePolicyAt(settings_.policies, index, subtype, policy);
}

// Takes a position from 0 to get_SubtypeGroupCount minus 1, not a subtype code; the code comes
// back in subtype. It works whether or not subtypes are in use, which lets CopySettingsFrom carry
// over every list.
HRESULT JunctionFeatureSource::QuerySubtypeGroup(LONG index, LONG* subtype, IIntegerList** groups) {
  if (index < 0 || index >= static_cast<LONG>(settings_.groupLists.size())) return E_INVALIDARG;
  if (!subtype || !groups) return E_POINTER;
  *groups = nullptr;
  *subtype = settings_.groupLists[index].subtype;
  return MakeIntegerList(settings_.groupLists[index].groups, groups);
}

// ---------------------------------------------------------------------------------------------
// IJunctionFeatureSource

HRESULT JunctionFeatureSource::get_ClassConnectivityGroups(IIntegerList** groups) {
  if (!groups) return E_POINTER;
  if (UsesSubtypes()) return Refuse(KX_E_CLASS_SETTING_WITH_SUBTYPES);
  return MakeIntegerList(settings_.classGroups, groups);
}

HRESULT JunctionFeatureSource::AddClassConnectivityGroup(LONG group) {
  if (UsesSubtypes()) return Refuse(KX_E_CLASS_SETTING_WITH_SUBTYPES);
  if (!IsConnectivityGroup(group)) return Refuse(KX_E_CONNECTIVITY_GROUP_INVALID);
  auto& groups = settings_.classGroups;
  // A group already present is reported as S_FALSE, a success code, and the list stays unchanged.
  // AddSubtypeConnectivityGroup answers S_OK in the same case.
  if (std::find(groups.begin(), groups.end(), group) != groups.end()) return S_FALSE;
  groups.push_back(group);
  return S_OK;
}

// Unlike the getter and the add method, this is accepted while subtypes are in use.
HRESULT JunctionFeatureSource::ClearClassConnectivityGroups() {
  settings_.classGroups.clear();
  return S_OK;
}

HRESULT JunctionFeatureSource::get_SubtypeConnectivityGroups(LONG subtype, IIntegerList** groups) {
  if (!groups) return E_POINTER;
  *groups = nullptr;
  if (const auto* list = FindGroupList(subtype)) return MakeIntegerList(list->groups, groups);
  return settings_.RefuseMissingSubtype(IID_IJunctionFeatureSource);
}

HRESULT JunctionFeatureSource::AddSubtypeConnectivityGroup(LONG subtype, LONG group) {
  if (!UsesSubtypes()) return Refuse(KX_E_SUBTYPE_SETTING_WITHOUT_SUBTYPES);
  if (!IsConnectivityGroup(group)) return Refuse(KX_E_CONNECTIVITY_GROUP_INVALID);
  // Class groups and subtype groups are alternatives, so the first accepted subtype group drops
  // the class ones. This comes after both checks, so a refused call changes nothing.
  settings_.classGroups.clear();
  if (auto* list = FindGroupList(subtype)) {
    if (std::find(list->groups.begin(), list->groups.end(), group) == list->groups.end()) list->groups.push_back(group);
    return S_OK;
  }
  // First group of this subtype, so a new entry is made. Adding (5, 1) and then (5, 2) creates {5,
  // {1}} here, and the second call extends it to {5, {1, 2}} above.
  settings_.groupLists.push_back({subtype, {group}});
  return S_OK;
}

HRESULT JunctionFeatureSource::ClearSubtypeConnectivityGroups(LONG subtype) {
  if (!UsesSubtypes()) return Refuse(KX_E_SUBTYPE_SETTING_WITHOUT_SUBTYPES);
  auto* list = FindGroupList(subtype);
  if (!list) return Refuse(KX_E_SUBTYPE_UNKNOWN);
  // Only the groups go; the entry for the subtype stays, so get_SubtypeGroupCount doesn't change
  // and FindGroupList still finds it.
  list->groups.clear();
  return S_OK;
}

HRESULT JunctionFeatureSource::get_ElevationFieldName(BSTR* name) {
  return GetSourceText(settings_.elevationFieldName, name);
}

HRESULT JunctionFeatureSource::put_ElevationFieldName(BSTR name) {
  return PutSourceText(name, &settings_.elevationFieldName);
}

// ---------------------------------------------------------------------------------------------
// The connectivity property set

HRESULT JunctionFeatureSource::BuildConnectivityProperties(bool described, IPropertySet** out) const {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IPropertySet> set;
  HRESULT hr =
      CreateConnectivityProperties(described, settings_, DENetworkUtilities::GetJunctionConnectivityDescription, set);
  if (FAILED(hr)) return hr;
  IPropertySet* p = set.Get();
  PutPropertyLong(p, L"ClassGroupsCount", static_cast<LONG>(settings_.classGroups.size()));
  for (size_t j = 0; j < settings_.classGroups.size(); ++j)
    PutPropertyLong(p, IndexedKey(L"ClassGroupName", static_cast<LONG>(j)), settings_.classGroups[j]);
  PutPropertyLong(p, L"SubtypeGroupCount", static_cast<LONG>(settings_.groupLists.size()));
  // Each list is stored under its position, with the subtype code as a value. If the first list is
  // subtype 5 with groups {1, 2}, Subtype0GroupsCount is 2, Subtype0GroupName0 is 1 and
  // Subtype0GroupName1 is 2. ReadConnectivityProperties builds the same keys, so a change to them
  // must be made in both.
  for (size_t s = 0; s < settings_.groupLists.size(); ++s) {
    const auto& list = settings_.groupLists[s];
    const LONG index = static_cast<LONG>(s);
    PutPropertyLong(p, IndexedKey(L"SubtypeGroup", index), list.subtype);
    PutPropertyLong(p, SubtypeKey(index, L"GroupsCount"), static_cast<LONG>(list.groups.size()));
    for (size_t t = 0; t < list.groups.size(); ++t)
      PutPropertyLong(p, SubtypeGroupKey(index, static_cast<LONG>(t)), list.groups[t]);
  }
  *out = set.Detach();
  return S_OK;
}

HRESULT JunctionFeatureSource::ReadConnectivityProperties(IPropertySet* set, Settings* into) {
  // Works on a copy and moves it back at the end, so a failure leaves the caller's settings as
  // they were. Starting from the current values also keeps settings that the reading doesn't
  // replace.
  Settings read = *into;
  HRESULT hr = ReadConnectivityPolicies(set, &read);
  if (FAILED(hr)) return hr;
  // The loops below append, so groups left from the copied settings would otherwise mix with those
  // read.
  read.classGroups.clear();
  read.groupLists.clear();
  LONG classGroupCount = 0, listCount = 0;
  if (FAILED(hr = PropertyCount(set, L"ClassGroupsCount", &classGroupCount)) ||
      FAILED(hr = PropertyCount(set, L"SubtypeGroupCount", &listCount)))
    return hr;
  for (LONG j = 0; j < classGroupCount; ++j)
    read.classGroups.push_back(PropertyLong(set, IndexedKey(L"ClassGroupName", j)));
  for (LONG s = 0; s < listCount; ++s) {
    SubtypeConnectivityGroupList list{PropertyLong(set, IndexedKey(L"SubtypeGroup", s)), {}};
    LONG groupCount = 0;
    if (FAILED(hr = PropertyCount(set, SubtypeKey(s, L"GroupsCount"), &groupCount))) return hr;
    for (LONG t = 0; t < groupCount; ++t) list.groups.push_back(PropertyLong(set, SubtypeGroupKey(s, t)));
    read.groupLists.push_back(std::move(list));
  }
  *into = std::move(read);
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// XML form

HRESULT JunctionFeatureSource::Describe(BSTR name, VARIANT* value) {
  if (!value) return E_POINTER;
  if (String(BstrView(name)).CompareNoCase(L"ConnectivityPolicies") == 0) {
    ComPtr<IPropertySet> described;
    GetDescribedConnectivityProperties(&described);
    return MakeUnknownVariant(described.Get(), value);
  }
  return NetworkSource::Describe(name, value);
}

// ---------------------------------------------------------------------------------------------
// Validation

HRESULT JunctionFeatureSource::Validate(IUnknown* container, IDEKalvex* definition, BSTR* text, LONG* code) {
  // A finding about the source goes into code with a success result, while a failed HRESULT means
  // the check itself could not be carried out. Each stage runs only if the earlier ones found
  // nothing, so code holds the first finding. The feature class comes first because the subtype
  // check needs it.
  if (!definition) return E_INVALIDARG;
  if (!code) return E_POINTER;
  *code = 0;
  ComPtr<IFeatureClass> featureClass;
  HRESULT hr = CheckSourceClass(container, definition, kPointShape, featureClass, code);
  if (FAILED(hr) || *code != 0) return hr;
  if (!UsesSubtypes()) {
    // Read from the list itself: an empty list is a finding, not a failed check.
    if (settings_.classGroups.empty()) *code = KX_E_CONNECTIVITY_GROUP_INVALID;
  } else {
    // The two callbacks probe one subtype each through the public getters, first for its groups
    // and then for its policy. A subtype with no entry in groupLists makes the first one fail.
    hr = CheckSubtypes(
        featureClass.Get(),
        [&](LONG subtype) {
          ComPtr<IIntegerList> groups;
          return get_SubtypeConnectivityGroups(subtype, &groups);
        },
        [&](LONG subtype) {
          LONG policy = 0;
          return get_SubtypeConnectivityPolicy(subtype, &policy);
        },
        text, code);
    if (FAILED(hr)) return hr;
  }
  if (*code != 0) return S_OK;
  hr = ValidateFeatureClass(container, definition, code);
  if (FAILED(hr) || *code != 0) return hr;
  return NetworkSource::Validate(container, definition, text, code);
}

// ---------------------------------------------------------------------------------------------
// Copy and comparison

HRESULT JunctionFeatureSource::CopySettingsFrom(IClone* other, Settings* into) {
  // Reads the other object through its interfaces, not its fields, so both must be supported.
  // Everything is gathered in a local copy, and the target is replaced only once all reads have
  // succeeded.
  ComPtr<IJunctionFeatureSource> junction = QueryAs<IJunctionFeatureSource>(other);
  ComPtr<INetworkSourceEdit> edit = QueryAs<INetworkSourceEdit>(other);
  if (!junction || !edit) return E_INVALIDARG;
  Settings copy;
  HRESULT hr = junction->get_UsesSubtypes(&copy.usesSubtypes);
  if (FAILED(hr)) return hr;
  // Brings any nonzero value to VARIANT_TRUE, which is -1. SameSettings compares the flags
  // directly, so a 1 from another implementation would otherwise count as different.
  copy.usesSubtypes = copy.usesSubtypes ? VARIANT_TRUE : VARIANT_FALSE;
  BString text;
  hr = junction->get_ElevationFieldName(&text);
  if (FAILED(hr)) return hr;
  copy.elevationFieldName = String(text.View());
  // Handed out also while subtypes are used (with a refusal code).
  junction->get_ClassConnectivityPolicy(&copy.classPolicy);
  // The class groups can be read only while subtypes are not used; adding a subtype group
  // empties them, so a source that uses subtypes normally has none.
  if (!copy.usesSubtypes) {
    ComPtr<IIntegerList> groups;
    hr = junction->get_ClassConnectivityGroups(&groups);
    if (SUCCEEDED(hr)) hr = ReadIntegerList(groups.Get(), &copy.classGroups);
    if (FAILED(hr)) return hr;
  }
  // The member pointer selects the junction policies; the edge counterpart of this class only
  // returns E_FAIL.
  hr = CopySubtypePolicies(edit.Get(), &INetworkSourceEdit::QueryJunctionSubtypePolicy, &copy.policies);
  if (FAILED(hr)) return hr;
  LONG count = 0;
  hr = edit->get_SubtypeGroupCount(&count);
  if (FAILED(hr)) return hr;
  for (LONG s = 0; s < count; ++s) {
    SubtypeConnectivityGroupList list{};
    ComPtr<IIntegerList> groups;
    hr = edit->QuerySubtypeGroup(s, &list.subtype, &groups);
    if (SUCCEEDED(hr)) hr = ReadIntegerList(groups.Get(), &list.groups);
    if (FAILED(hr)) return hr;
    copy.groupLists.push_back(std::move(list));
  }
  *into = std::move(copy);
  return S_OK;
}

bool JunctionFeatureSource::SameSettings(const Settings& theirs) {
  const Settings& mine = settings_;
  if (mine.usesSubtypes != theirs.usesSubtypes) return false;
  if (mine.elevationFieldName.CompareNoCase(theirs.elevationFieldName) != 0) return false;
  // The flags are already known to be equal, so testing this object's is enough. Class policy and
  // groups count only without subtypes, while the subtype policies and lists below are compared in
  // either mode.
  if (!UsesSubtypes() && (mine.classPolicy != theirs.classPolicy || !SameGroups(mine.classGroups, theirs.classGroups)))
    return false;
  if (!SameSubtypePolicies(mine.policies, theirs.policies)) return false;
  // With equal sizes and one entry per subtype, finding each of their lists here proves both sides
  // match, whatever the order: subtypes 5, 7 equal 7, 5 if their groups agree.
  if (mine.groupLists.size() != theirs.groupLists.size()) return false;
  for (const auto& list : theirs.groupLists) {
    const auto* found = FindGroupList(list.subtype);
    if (!found || !SameGroups(found->groups, list.groups)) return false;
  }
  return true;
}

}  // namespace kalvex
