// DEKalvex: construction, accessors, the flattened assignment list, child states and lookups by
// name. The stream, XML, copy, validation and description forms have files of their own.
#include "definition/de_kalvex.h"

#include "definition/de_kalvex_support.h"
#include "framework/constants.h"
#include "platform/com/class_map.h"
#include "platform/com/error_info.h"

namespace kalvex {
namespace {

// Keeps the live state of one definition and serves it through getters and setters. Source and
// attribute lists go out as new lists of the same items and property sets as clones, while
// directions and the hierarchy attribute are handed out themselves. Setters that call MarkChanged
// feed state_, which get_State merges with the base element's dirty flag. The constructor makes
// both lists, and CopyOut, ForEachChildState and get_NetworkAssignments answer E_OUTOFMEMORY when
// one is null. The constant here exists for its initializer, which registers the class under its
// XML name.
[[maybe_unused]] const bool kXmlTypeRegistered = RegisterXmlType(xmlnames::DEKalvex, CLSID_DEKalvex);

// Copy of a property set through its own IClone (null stays null).
HRESULT ClonePropertySet(IPropertySet* set, ComPtr<IPropertySet>& out) {
  out = nullptr;
  if (!set) return S_OK;
  // A set that cannot be cloned is an error rather than a reason to share it, since callers count
  // on a set of their own.
  const ComPtr<IClone> original = QueryAs<IClone>(set);
  if (!original) return E_NOINTERFACE;
  ComPtr<IClone> copy;
  const HRESULT hr = original->Clone(&copy);
  if (FAILED(hr)) return hr;
  return copy->QueryInterface(out.AddressOf());
}

}  // namespace

DEKalvex::DEKalvex(IUnknown* outer)
    : ComObject(outer), DEGeoDataset(CLSID_DEKalvex, CLSID_DEKalvexType, kDEKalvexName, kKalvexDatasetType) {
  // The results are not checked because a constructor cannot return them. A list that could not be
  // made stays null, and the methods that need it report that later.
  CreateHostArray(&sources_);
  CreateHostArray(&attributes_);
  // Adds a slot for each index put_EntryCount can allow, so put_Entry and get_Entry need to check
  // only against entryCount_ and the table never grows afterwards.
  for (LONG i = 0; i < kMaxEntries; ++i) entries_.Add(0);
}

DEKalvex::~DEKalvex() = default;

HRESULT DEKalvex::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  IUnknown* found = nullptr;
  // Each cast selects the subobject whose method table matches the requested interface. The
  // pointer travels as IUnknown* only for the shared return below, so a cast to a different base
  // would hand the caller the wrong table.
  if (riid == IID_IDataElement)
    found = static_cast<IDataElement*>(this);
  else if (riid == IID_IDEDataset)
    found = static_cast<IDEDataset*>(this);
  else if (riid == IID_IDEGeoDataset)
    found = static_cast<IDEGeoDataset*>(this);
  else if (riid == IID_IMetadata)
    found = static_cast<IMetadata*>(this);
  else if (riid == IID_IGPValue)
    found = static_cast<IGPValue*>(this);
  if (found) return ReturnInterfaceAddRef(found, ppv);
  // The interfaces listed as ComObject template arguments, such as IDEKalvex and IClone, are left
  // to that base.
  return ComObject::NonDelegatingQueryInterface(riid, ppv);
}

// ---------------------------------------------------------------------------------------------
// Accessors

HRESULT DEKalvex::get_NetworkType(LONG* type) {
  if (!type) return E_POINTER;
  *type = networkType_;
  return S_OK;
}

HRESULT DEKalvex::put_NetworkType(LONG type) {
  networkType_ = type;
  return S_OK;
}

HRESULT DEKalvex::get_Attributes(IArray** attributes) { return CopyOut(attributes_, attributes); }

HRESULT DEKalvex::putref_Attributes(IArray* attributes) { return Replace(attributes, attributes_); }

HRESULT DEKalvex::put_ConfigurationKeyword(BSTR keyword) { return CopyTextIn(keyword, &configurationKeyword_); }

HRESULT DEKalvex::get_Sources(IArray** sources) { return CopyOut(sources_, sources); }

HRESULT DEKalvex::putref_Sources(IArray* sources) { return Replace(sources, sources_); }

HRESULT DEKalvex::get_NetworkDirections(INetworkDirections** directions) {
  if (!directions) return E_POINTER;
  *directions = nullptr;
  // Hands out the held object itself, so edits made through it reach this definition without
  // passing MarkChanged. Having no directions is a success with a null result.
  return directions_ ? directions_->QueryInterface(directions) : S_OK;
}

HRESULT DEKalvex::putref_NetworkDirections(INetworkDirections* directions) {
  directions_ = ComPtr<INetworkDirections>(directions);
  MarkChanged();
  return S_OK;
}

HRESULT DEKalvex::get_SupportsTurns(VARIANT_BOOL* supportsTurns) {
  if (!supportsTurns) return E_POINTER;
  *supportsTurns = supportsTurns_;
  return S_OK;
}

HRESULT DEKalvex::put_SupportsTurns(VARIANT_BOOL supportsTurns) {
  supportsTurns_ = supportsTurns;
  MarkChanged();
  return S_OK;
}

HRESULT DEKalvex::get_Buildable(VARIANT_BOOL* buildable) {
  if (!buildable) return E_POINTER;
  *buildable = buildable_;
  return S_OK;
}

HRESULT DEKalvex::put_Buildable(VARIANT_BOOL buildable) {
  buildable_ = buildable;
  MarkChanged();
  return S_OK;
}

// The property sets go out and come in as copies.
HRESULT DEKalvex::CopyOut(const ComPtr<IPropertySet>& held, IPropertySet** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IPropertySet> copy;
  const HRESULT hr = ClonePropertySet(held.Get(), copy);
  *out = copy.Detach();
  return hr;
}

HRESULT DEKalvex::CopyIn(IPropertySet* given, ComPtr<IPropertySet>& held) {
  ComPtr<IPropertySet> copy;
  const HRESULT hr = ClonePropertySet(given, copy);
  // The clone is made before anything is touched, so a failure leaves both the held set and the
  // state as they were. A null set clones to null and therefore clears the property.
  if (FAILED(hr)) return hr;
  MarkChanged();
  held = std::move(copy);
  return S_OK;
}

HRESULT DEKalvex::CopyOut(const ComPtr<IArray>& held, IArray** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return held ? CopyArrayItems(held.Get(), out) : E_OUTOFMEMORY;
}

HRESULT DEKalvex::Replace(IArray* given, ComPtr<IArray>& held) {
  // Null is refused because the lists must exist for the readers. The given list is kept by
  // reference, not copied, so the caller still shares it.
  if (!given) return E_INVALIDARG;
  MarkChanged();
  held = ComPtr<IArray>(given);
  return S_OK;
}

HRESULT DEKalvex::get_HierarchyAttribute(INetworkAttribute** attribute) {
  if (!attribute) return E_POINTER;
  *attribute = hierarchyAttribute_.CopyOut();
  return S_OK;
}

HRESULT DEKalvex::putref_HierarchyAttribute(INetworkAttribute* attribute) {
  hierarchyAttribute_ = ComPtr<INetworkAttribute>(attribute);
  return S_OK;
}

HRESULT DEKalvex::put_EntryCount(LONG count) {
  if (count < 0 || count > kMaxEntries) return E_INVALIDARG;
  // Only the visible length changes; the slots are not cleared. With entries 5, 6, 7 and a count
  // of 3, setting the count to 1 hides 6 and 7, and setting it back to 3 shows them again.
  entryCount_ = count;
  return S_OK;
}

HRESULT DEKalvex::get_EntryCount(LONG* count) {
  if (!count) return E_POINTER;
  *count = entryCount_;
  return S_OK;
}

HRESULT DEKalvex::put_Entry(LONG index, LONG value) {
  // Indexes are 1-based and end at the current count, so the count has to be set first. With a
  // count of 3, index 3 writes slot 2 and index 4 is refused.
  if (index < 1 || index > entryCount_) return E_INVALIDARG;
  entries_[index - 1] = value;
  return S_OK;
}

HRESULT DEKalvex::get_Entry(LONG index, LONG* value) {
  if (index < 1 || index > entryCount_) return E_INVALIDARG;
  if (!value) return E_POINTER;
  *value = entries_[index - 1];
  return S_OK;
}

HRESULT DEKalvex::get_BuildTime(LONG* buildTime) {
  if (!buildTime) return E_POINTER;
  *buildTime = buildTime_;
  return S_OK;
}

HRESULT DEKalvex::put_BuildTime(LONG buildTime) {
  buildTime_ = buildTime;
  return S_OK;
}

HRESULT DEKalvex::put_LogicalNetworkName(BSTR name) {
  logicalNetworkName_ = String(name);
  MarkChanged();
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Assignments, child states, lookups

HRESULT DEKalvex::get_NetworkAssignments(IArray** assignments) {
  if (!assignments) return E_POINTER;
  *assignments = nullptr;
  if (!attributes_) return E_OUTOFMEMORY;
  ComPtr<IArray> all;
  // Collects into a local list, so a failure halfway leaves the caller with null instead of a
  // partial list.
  HRESULT hr = CreateHostArray(&all);
  if (SUCCEEDED(hr)) hr = CollectNetworkAssignments(attributes_.Get(), all.Get());
  if (FAILED(hr)) return hr;
  *assignments = all.Detach();
  return S_OK;
}

// Applies call to the sources first, then to the attributes, and stops at the first failure.
// Nothing is rolled back: children already visited keep the new state. The callback is a plain
// function pointer, so its lambdas cannot capture and the state travels as an argument.
HRESULT DEKalvex::ForEachChildState(HRESULT (*call)(ISchemaItemState*, LONG), LONG state) {
  for (IArray* list : {sources_.Get(), attributes_.Get()}) {
    if (!list) return E_OUTOFMEMORY;
    std::vector<ComPtr<IUnknown>> items;
    HRESULT hr = ArrayItems(list, &items);
    if (FAILED(hr)) return hr;
    for (const ComPtr<IUnknown>& item : items) {
      const ComPtr<ISchemaItemState> child = QueryAs<ISchemaItemState>(item.Get());
      if (!child) return E_NOINTERFACE;
      hr = call(child.Get(), state);
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

HRESULT DEKalvex::SetChildrenState(LONG state) {
  return ForEachChildState([](ISchemaItemState* child, LONG value) { return child->put_State(value); }, state);
}

HRESULT DEKalvex::ClearChildIDsIfAdded() {
  return ForEachChildState([](ISchemaItemState* child, LONG) { return child->ClearIDIfAdded(); }, 0);
}

HRESULT DEKalvex::FindSourceByName(BSTR name, INetworkSource** source) {
  if (!source) return E_POINTER;
  *source = nullptr;
  const HRESULT hr = FindByName(sources_.Get(), name, source);
  // S_FALSE is the search's way of saying that no item has the name. It counts as success for
  // SUCCEEDED, so it must be turned into an error here or callers would go on with a null source.
  if (hr != S_FALSE) return hr;
  return PemmetUtil::ChainError(KX_E_SOURCE_NOT_FOUND_BY_NAME, IID_IXMLSerialize, nullptr);
}

HRESULT DEKalvex::FindAttributeByName(BSTR name, INetworkAttribute** attribute) {
  if (!attribute) return E_POINTER;
  *attribute = nullptr;
  const HRESULT hr = FindByName(attributes_.Get(), name, attribute);
  if (hr != S_FALSE) return hr;
  return PemmetUtil::ChainError(KX_E_ATTRIBUTE_NOT_FOUND_BY_NAME, IID_IXMLSerialize, nullptr);
}

// ---------------------------------------------------------------------------------------------
// ISchemaItemState

HRESULT DEKalvex::get_State(LONG* state) {
  if (!state) return E_POINTER;
  *state = state_;
  // A dirty base element overrides whatever state_ holds, but only in the answer; state_ itself is
  // not updated.
  if (DEGeoDataset::IsDirty() == S_OK) *state = kSchemaItemChanged;
  return S_OK;
}

HRESULT DEKalvex::get_ID(LONG* id) {
  if (!id) return E_POINTER;
  *id = storedId_;
  return S_OK;
}

HRESULT DEKalvex::put_ID(LONG id) {
  storedId_ = id;
  return S_OK;
}

}  // namespace kalvex
