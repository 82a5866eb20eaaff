// The sources' connectivity rules as the build reads them.
#include "builder/connectivity_tables.h"

#include <algorithm>

#include "framework/invariants.h"
#include "platform/core/host_objects.h"
#include "platform/gis/geodatabase.h"

namespace kalvex::builder {
namespace {

// Holds the connectivity policy and groups of each source, or of each subtype where a source uses
// subtypes, and finds them again by source index and subtype. Reading a source appends its rules
// to a list and stores their position in a hash map under a combined key. That key depends on the
// source's subtype flag, so the flag is set before rules are added and must not change afterwards.
// Group numbers are replaced by positions in one list shared by junctions and edges.
constexpr double kLoadFactor = 0.667;

std::vector<LONG> ListValues(IIntegerList* list) {
  std::vector<LONG> out;
  LONG count = 0;
  // No list, or one that cannot be counted, gives an empty result, which leaves a junction entry
  // without groups.
  if (!list || FAILED(list->Count(&count))) return out;
  for (LONG i = 0; i < count; ++i) {
    LONG value = 0;
    list->Element(i, &value);
    out.push_back(value);
  }
  return out;
}

// Walks the subtype codes of a class; the first failure of the class's faces is returned.
template <class F>
HRESULT ForEachSubtype(IUnknown* featureClass, F each) {
  auto subtypes = QueryAs<ISubtypes>(featureClass);
  if (!subtypes) return E_NOINTERFACE;
  ComPtr<IEnumSubtype> codes;
  HRESULT hr = subtypes->get_Subtypes(&codes);
  if (FAILED(hr)) return hr;
  if (!codes) return S_OK;
  for (;;) {
    // Both values start afresh on each round, and the name, which is not used, is freed before the
    // result is tested so that the last round frees it too.
    BSTR name = nullptr;
    LONG code = 0;
    hr = codes->Next(&name, &code);
    SysFreeString(name);
    if (hr != S_OK) return S_OK;
    each(code);
  }
}

}  // namespace

ConnectivityTables::ConnectivityTables()
    : junctionMap_(std::make_unique<PrimeHashMap64>(0, true, kLoadFactor)),
      edgeMap_(std::make_unique<PrimeHashMap64>(0, true, kLoadFactor)) {}

// Equal numbers share one position: 10, 20, 10 give 0, 1, 0. Matching compares these positions and
// uses them to index its per-group array, so the order of groups_ must stay fixed once positions
// are handed out.
GroupIndex ConnectivityTables::InternGroup(LONG groupNumber) {
  const auto found = std::find(groups_.begin(), groups_.end(), groupNumber);
  if (found != groups_.end()) return GroupIndex{static_cast<int32_t>(found - groups_.begin())};
  groups_.push_back(groupNumber);
  return GroupIndex{static_cast<int32_t>(groups_.size() - 1)};
}

uint64_t ConnectivityTables::Key(SourceIndex index, LONG subtype) const {
  const size_t i = static_cast<size_t>(index.value);
  const bool uses = i < usesSubtypes_.size() && usesSubtypes_[i] != 0;
  // The source fills the upper half and the subtype is added, so source 2 with subtype 5 gives
  // 8589934597. Without subtypes the key stays 8589934592 whatever subtype is asked for. Adding
  // matters for a negative subtype: or-ing its sign-extended bits would wipe out the source.
  const int64_t key = (static_cast<int64_t>(index.value) << 32) + (uses ? static_cast<int64_t>(subtype) : 0);
  return static_cast<uint64_t>(key);
}

void ConnectivityTables::SetUsesSubtypes(SourceIndex index, bool uses) {
  KX_ASSERT(index.value >= 0);
  const size_t i = static_cast<size_t>(index.value);
  if (usesSubtypes_.size() <= i) usesSubtypes_.resize(i + 1, 0);
  usesSubtypes_[i] = uses ? 1 : 0;
}

void ConnectivityTables::AddJunction(SourceIndex index, bool usesSubtypes, LONG subtype, LONG policy,
                                     const std::vector<LONG>& groups) {
  // Key reads this flag, so it has to be set before the entry is stored below.
  SetUsesSubtypes(index, usesSubtypes);
  JunctionConnectivity entry;
  entry.policy = policy;
  for (LONG g : groups) entry.groups.push_back(InternGroup(g));
  junctions_.push_back(std::move(entry));
  junctionMap_->SetAt(Key(index, subtype), static_cast<uint32_t>(junctions_.size() - 1));
}

void ConnectivityTables::AddEdge(SourceIndex index, bool usesSubtypes, LONG subtype, LONG policy, LONG group) {
  SetUsesSubtypes(index, usesSubtypes);
  edges_.push_back(EdgeConnectivity{policy, InternGroup(group)});
  edgeMap_->SetAt(Key(index, subtype), static_cast<uint32_t>(edges_.size() - 1));
}

HRESULT ConnectivityTables::ReadJunctionSource(SourceIndex index, IJunctionFeatureSource* source,
                                               IUnknown* featureClass) {
  VARIANT_BOOL uses = VARIANT_FALSE;
  source->get_UsesSubtypes(&uses);
  if (!uses) {
    LONG policy = 0;
    source->get_ClassConnectivityPolicy(&policy);
    ComPtr<IIntegerList> groups;
    source->get_ClassConnectivityGroups(&groups);
    AddJunction(index, false, 0, policy, ListValues(groups.Get()));
    return S_OK;
  }
  // Set here as well as in AddJunction, so that the flag is recorded even when the class lists no
  // subtypes.
  SetUsesSubtypes(index, true);
  return ForEachSubtype(featureClass, [&](LONG code) {
    LONG policy = 0;
    source->get_SubtypeConnectivityPolicy(code, &policy);
    ComPtr<IIntegerList> groups;
    source->get_SubtypeConnectivityGroups(code, &groups);
    AddJunction(index, true, code, policy, ListValues(groups.Get()));
  });
}

HRESULT ConnectivityTables::ReadEdgeSource(SourceIndex index, IEdgeFeatureSource* source, IUnknown* featureClass) {
  VARIANT_BOOL uses = VARIANT_FALSE;
  source->get_UsesSubtypes(&uses);
  if (!uses) {
    LONG policy = 0;
    LONG group = 0;
    source->get_ClassConnectivityPolicy(&policy);
    source->get_ClassConnectivityGroup(&group);
    AddEdge(index, false, 0, policy, group);
    return S_OK;
  }
  SetUsesSubtypes(index, true);
  return ForEachSubtype(featureClass, [&](LONG code) {
    LONG policy = 0;
    LONG group = 0;
    source->get_SubtypeConnectivityPolicy(code, &policy);
    source->get_SubtypeConnectivityGroup(code, &group);
    AddEdge(index, true, code, policy, group);
  });
}

// Null means no rules were read for that source and subtype. For a source without subtypes, any
// subtype finds the class's single entry. The pointer leads into the table itself and must not
// outlive it.
const JunctionConnectivity* ConnectivityTables::FindJunction(SourceIndex index, LONG subtype) const {
  uint32_t at = 0;
  if (!junctionMap_->Lookup(Key(index, subtype), &at)) return nullptr;
  KX_ASSERT(at < junctions_.size());
  return &junctions_[at];
}

const EdgeConnectivity* ConnectivityTables::FindEdge(SourceIndex index, LONG subtype) const {
  uint32_t at = 0;
  if (!edgeMap_->Lookup(Key(index, subtype), &at)) return nullptr;
  KX_ASSERT(at < edges_.size());
  return &edges_[at];
}

}  // namespace kalvex::builder
