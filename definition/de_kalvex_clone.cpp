// DEKalvex's deep copy and field-by-field comparison. A copy owns copies of every schema object,
// and the per-source assignments of its attributes name its own sources.
#include "definition/de_kalvex.h"
#include "definition/de_kalvex_support.h"
#include "platform/com/class_map.h"

namespace kalvex {
namespace {

// Builds deep copies by gathering everything from the source into a LoadedFields first, then
// letting the base element copy its part, and adopting the gathered fields last. Clone creates an
// empty object and runs Assign on it. Sources are copied before attributes because the copied
// assignments find their new source by its position in the copied list. Comparison runs the other
// way, from the class ID through the base element to the own fields, and stops at the first
// difference. Both directions read the other definition through its interfaces, not its fields.
template <class I>
HRESULT CloneAs(IUnknown* original, ComPtr<I>& copy) {
  const ComPtr<IClone> clone = QueryAs<IClone>(original);
  if (!clone) return E_NOINTERFACE;
  ComPtr<IClone> made;
  const HRESULT hr = clone->Clone(&made);
  if (FAILED(hr)) return hr;
  return made->QueryInterface(copy.AddressOf());
}

bool SameText(const BString& a, const BString& b) {
  // Letter case is ignored, so "Roads" and "ROADS" count as the same. A null second string is
  // compared as empty text.
  return String(a.Get()).CompareNoCase(b.Get() ? b.Get() : L"") == 0;
}

}  // namespace

HRESULT DEKalvex::Clone(IClone** out) {
  if (!out) return E_POINTER;
  ComPtr<IDEKalvex> made;
  // The new object comes from the class registration and is filled through its own Assign, so
  // copying has a single implementation. If Assign fails, the smart pointers release the
  // unfinished object and the caller gets only the error.
  HRESULT hr = CreateByClsid(CLSID_DEKalvex, &made);
  if (FAILED(hr)) return hr;
  const ComPtr<IClone> copy = made.As<IClone>();
  if (!copy) return E_NOINTERFACE;
  hr = copy->Assign(CloneFace());
  if (FAILED(hr)) return hr;
  return copy->QueryInterface(out);
}

// Each clone's per-source assignments are given the copy of their source, found in the source
// definition's list by identity first (an equal source elsewhere in the list is another source),
// else as the first equal one.
HRESULT DEKalvex::CopyAttributes(IArray* theirSources, IArray* theirAttributes, LoadedFields* fields) {
  std::vector<ComPtr<IUnknown>> attributes;
  HRESULT hr = ArrayItems(theirAttributes, &attributes);
  if (SUCCEEDED(hr)) hr = CreateHostArray(fields->attributes.AddressOf());
  if (FAILED(hr)) return hr;
  for (const ComPtr<IUnknown>& attribute : attributes) {
    ComPtr<IUnknown> copy;
    hr = CloneAs(attribute.Get(), copy);
    if (FAILED(hr)) return hr;
    // Attributes without this interface have no per-source assignments to redirect and are added
    // as cloned.
    if (const ComPtr<IEvaluatedNetworkAttribute2> evaluated = copy.As<IEvaluatedNetworkAttribute2>()) {
      ComPtr<IArray> perSource;
      std::vector<ComPtr<IUnknown>> assignments;
      hr = evaluated->get_Evaluators(&perSource);
      // A null list is allowed and leaves assignments empty, so the loop below does nothing.
      if (SUCCEEDED(hr) && perSource) hr = ArrayItems(perSource.Get(), &assignments);
      if (FAILED(hr)) return hr;
      for (const ComPtr<IUnknown>& item : assignments) {
        const ComPtr<INetworkAssignment> assignment = QueryAs<INetworkAssignment>(item.Get());
        if (!assignment) return E_NOINTERFACE;
        ComPtr<INetworkSource> source;
        LONG position = -1;
        hr = assignment->get_NetworkSource(&source);
        // The lookup runs in the source definition's list, because the cloned assignment has not
        // yet been given a source from the new list.
        if (SUCCEEDED(hr)) hr = IndexOfMatch(theirSources, source.Get(), &position);
        if (FAILED(hr)) return hr;
        // An assignment whose source is not in the list has no counterpart in the copy, so the
        // whole copy fails rather than keep a link to a foreign source.
        if (position < 0) return E_FAIL;
        ComPtr<IUnknown> mine;
        // Both source lists have the same order, so a position in one is valid in the other. With
        // sources A and B, an assignment on B gives position 1 and receives the copy of B.
        hr = fields->sources->get_Element(position, &mine);
        if (FAILED(hr)) return hr;
        // The change is made on the assignment object itself and the list is not put back, so it
        // relies on get_Evaluators handing out the clone's own items.
        hr = assignment->putref_NetworkSource(QueryAs<INetworkSource>(mine.Get()).Get());
        if (FAILED(hr)) return hr;
      }
    }
    hr = fields->attributes->Add(copy.Get());
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT DEKalvex::GatherCopy(IDEKalvex* source, LoadedFields* fields) {
  BString text;
  HRESULT hr = source->get_Buildable(&fields->buildable);
  if (SUCCEEDED(hr)) hr = source->get_NetworkType(&fields->networkType);
  if (SUCCEEDED(hr)) hr = source->get_SupportsTurns(&fields->supportsTurns);
  if (SUCCEEDED(hr)) hr = source->get_BuildTime(&fields->buildTime);
  if (SUCCEEDED(hr)) hr = source->get_LogicalNetworkName(&text);
  if (FAILED(hr)) return hr;
  fields->logicalNetworkName = String(text.Get());
  // The ID is read through the schema item interface. The change state is not gathered, as
  // LoadedFields has no place for it.
  const ComPtr<ISchemaItemState> state = QueryAs<ISchemaItemState>(source);
  if (!state) return E_NOINTERFACE;
  hr = state->get_ID(&fields->storedId);
  if (FAILED(hr)) return hr;

  // Set before the getter is called, so it is true even when the source has no directions and
  // fields->directions stays null.
  fields->hasDirections = true;
  ComPtr<INetworkDirections> directions;
  hr = source->get_NetworkDirections(&directions);
  // The getter may hand out the source's own object, so directions are cloned here, unlike the
  // property sets further down.
  if (SUCCEEDED(hr) && directions) hr = CloneAs(directions.Get(), fields->directions);
  if (FAILED(hr)) return hr;

  ComPtr<IArray> theirSources, theirAttributes;
  hr = source->get_Sources(&theirSources);
  if (SUCCEEDED(hr)) hr = source->get_Attributes(&theirAttributes);
  std::vector<ComPtr<IUnknown>> sources;
  if (SUCCEEDED(hr)) hr = ArrayItems(theirSources.Get(), &sources);
  if (SUCCEEDED(hr)) hr = CreateHostArray(fields->sources.AddressOf());
  if (FAILED(hr)) return hr;
  for (const ComPtr<IUnknown>& item : sources) {
    ComPtr<IUnknown> copy;
    hr = CloneAs(item.Get(), copy);
    if (SUCCEEDED(hr)) hr = fields->sources->Add(copy.Get());
    if (FAILED(hr)) return hr;
  }
  // Must follow the loop above: CopyAttributes picks its replacements out of fields->sources by
  // position, so that list has to be complete.
  hr = CopyAttributes(theirSources.Get(), theirAttributes.Get(), fields);

  // The getters of the property sets already hand out copies.
  if (SUCCEEDED(hr)) hr = source->get_Properties(fields->properties.AddressOf());
  if (SUCCEEDED(hr)) hr = source->get_UserData(fields->userData.AddressOf());
  if (SUCCEEDED(hr)) hr = source->get_ConfigurationKeyword(&text);
  if (FAILED(hr)) return hr;
  fields->configurationKeyword = String(text.Get());

  // The hierarchy attribute becomes the copy's own attribute at the same place (or of the same
  // name); one that is in neither way part of the source stays shared.
  ComPtr<INetworkAttribute> hierarchy;
  hr = source->get_HierarchyAttribute(&hierarchy);
  if (FAILED(hr)) return hr;
  if (hierarchy) {
    LONG position = -1;
    // Identity works here because get_Attributes returns a new list of the same objects. If the
    // hierarchy attribute is the item at position 2, the clone at position 2 takes its role.
    hr = IndexOfObject(theirAttributes.Get(), hierarchy.Get(), &position);
    if (FAILED(hr)) return hr;
    ComPtr<IUnknown> own;
    if (position >= 0 && SUCCEEDED(fields->attributes->get_Element(position, &own))) {
      fields->hierarchyAttribute = QueryAs<INetworkAttribute>(own.Get());
    } else {
      BString name;
      hr = hierarchy->get_Name(&name);
      if (SUCCEEDED(hr)) hr = FindByName(fields->attributes.Get(), name, fields->hierarchyAttribute.AddressOf());
      // A name that is not found gives S_FALSE, which passes this check and leaves the field null
      // for the fallback below.
      if (FAILED(hr)) return hr;
    }
    if (!fields->hierarchyAttribute) fields->hierarchyAttribute = hierarchy;
  }

  hr = source->get_EntryCount(&fields->entryCount);
  // Entries are read 1-based and stored 0-based: a count of 3 reads 1, 2 and 3 into slots 0, 1 and
  // 2. A failed read ends the loop and its code is returned.
  for (LONG i = 1; i <= fields->entryCount && SUCCEEDED(hr); ++i) {
    LONG entry = 0;
    hr = source->get_Entry(i, &entry);
    fields->entries.push_back(entry);
  }
  return hr;
}

// Everything is gathered before anything changes, so a failed Assign leaves this definition as it
// was; a definition assigned to itself keeps what it has.
HRESULT DEKalvex::Assign(IClone* source) {
  if (!source) return E_INVALIDARG;
  const ComPtr<IDEKalvex> definition = QueryAs<IDEKalvex>(source);
  if (!definition) return E_INVALIDARG;
  // Compared as objects before any work is done, so self-assignment does not replace the children
  // with clones of themselves.
  if (SameObject(source, CloneFace())) return S_OK;
  LoadedFields fields;
  HRESULT hr = GatherCopy(definition.Get(), &fields);
  // The base copy is the first step that writes to this object, so it has to wait until the
  // gathering has succeeded. Adopt returns nothing and comes last, after every step that can
  // report failure.
  if (SUCCEEDED(hr)) hr = DEGeoDataset::Assign(CloneFace(), source);
  if (FAILED(hr)) return hr;
  Adopt(std::move(fields));
  return S_OK;
}

// A difference is reported as success with *same left false, so callers must look at *same and not
// only at the result. It turns true only after the last entry has matched.
HRESULT DEKalvex::CompareOwnFields(IDEKalvex* other, bool* same) {
  *same = false;
  VARIANT_BOOL supportsTurns = 0, buildable = 0;
  LONG networkType = 0, storedId = 0, buildTime = 0;
  BString name, keyword;
  const ComPtr<ISchemaItemState> state = QueryAs<ISchemaItemState>(other);
  if (!state) return S_OK;
  HRESULT hr = other->get_SupportsTurns(&supportsTurns);
  if (SUCCEEDED(hr)) hr = other->get_Buildable(&buildable);
  if (SUCCEEDED(hr)) hr = other->get_NetworkType(&networkType);
  if (SUCCEEDED(hr)) hr = state->get_ID(&storedId);
  if (SUCCEEDED(hr)) hr = other->get_BuildTime(&buildTime);
  if (SUCCEEDED(hr)) hr = other->get_LogicalNetworkName(&name);
  if (FAILED(hr)) return hr;
  // The stored ID and build time take part, so two definitions that differ only in their ID are
  // not equal. The change state is left out.
  if (supportsTurns != supportsTurns_ || buildable != buildable_ || networkType != networkType_ ||
      storedId != storedId_ || buildTime != buildTime_ || !SameText(BString(logicalNetworkName_), name))
    return S_OK;

  ComPtr<INetworkDirections> directions;
  hr = other->get_NetworkDirections(&directions);
  bool equal = false;
  if (SUCCEEDED(hr)) hr = SameOptionalObjects(directions_.Get(), directions.Get(), &equal);
  if (FAILED(hr) || !equal) return hr;

  ComPtr<IArray> sources, attributes;
  hr = other->get_Sources(&sources);
  if (SUCCEEDED(hr)) hr = other->get_Attributes(&attributes);
  if (FAILED(hr)) return hr;
  if (!sources_ || !attributes_) return E_OUTOFMEMORY;
  LONG mine = 0, theirs = 0, myAttributes = 0, theirAttributes = 0;
  hr = sources_->get_Count(&mine);
  if (SUCCEEDED(hr)) hr = sources->get_Count(&theirs);
  if (SUCCEEDED(hr)) hr = attributes_->get_Count(&myAttributes);
  if (SUCCEEDED(hr)) hr = attributes->get_Count(&theirAttributes);
  // Both pairs of counts are settled before any item is compared, which spares the costlier item
  // comparison for lists of different length.
  if (FAILED(hr) || mine != theirs || myAttributes != theirAttributes) return hr;
  for (auto [left, right] :
       {std::pair{sources_.Get(), sources.Get()}, std::pair{attributes_.Get(), attributes.Get()}}) {
    hr = CompareArrayItems(left, right, &equal);
    if (FAILED(hr) || !equal) return hr;
  }

  ComPtr<IPropertySet> properties, userData;
  hr = other->get_Properties(&properties);
  if (SUCCEEDED(hr)) hr = other->get_UserData(&userData);
  // The other side's getter may return a fresh clone, so the sets have to be compared by content;
  // a pointer comparison would call equal sets different.
  if (SUCCEEDED(hr)) hr = SameOptionalObjects(properties_.Get(), properties.Get(), &equal);
  if (FAILED(hr) || !equal) return hr;
  hr = SameOptionalObjects(userData_.Get(), userData.Get(), &equal);
  if (SUCCEEDED(hr) && equal) hr = other->get_ConfigurationKeyword(&keyword);
  if (FAILED(hr) || !equal) return hr;
  if (!SameText(BString(configurationKeyword_), keyword)) return S_OK;

  ComPtr<INetworkAttribute> hierarchy;
  LONG entryCount = 0;
  hr = other->get_HierarchyAttribute(&hierarchy);
  if (SUCCEEDED(hr)) hr = SameOptionalObjects(hierarchyAttribute_.Get(), hierarchy.Get(), &equal);
  if (SUCCEEDED(hr) && equal) hr = other->get_EntryCount(&entryCount);
  if (FAILED(hr) || !equal || entryCount != entryCount_) return hr;
  // Only entries within the count matter. Slots beyond it may still hold values from an earlier,
  // larger count and are ignored.
  for (LONG i = 1; i <= entryCount_; ++i) {
    LONG entry = 0;
    hr = other->get_Entry(i, &entry);
    if (FAILED(hr) || entry != entries_[i - 1]) return hr;
  }
  *same = true;
  return S_OK;
}

HRESULT DEKalvex::IsEqual(IClone* other, VARIANT_BOOL* equal) {
  if (!equal) return E_POINTER;
  *equal = VARIANT_FALSE;
  const ComPtr<IPersist> persist = QueryAs<IPersist>(other);
  CLSID otherClass = GUID_NULL;
  // The class ID must match exactly, so another class that offers the same interfaces is unequal.
  // Being unequal is S_FALSE with *equal false; error codes are kept for comparisons that could
  // not be carried out.
  if (!persist || FAILED(persist->GetClassID(&otherClass)) || otherClass != CLSID_DEKalvex) return S_FALSE;
  const ComPtr<IDEKalvex> definition = QueryAs<IDEKalvex>(other);
  if (!definition) return S_FALSE;
  VARIANT_BOOL baseEqual = VARIANT_FALSE;
  HRESULT hr = DEGeoDataset::IsEqual(CloneFace(), other, &baseEqual);
  if (FAILED(hr)) return hr;
  if (!baseEqual) return S_FALSE;
  bool same = false;
  hr = CompareOwnFields(definition.Get(), &same);
  if (FAILED(hr)) return hr;
  if (!same) return S_FALSE;
  *equal = VARIANT_TRUE;
  return S_OK;
}

HRESULT DEKalvex::IsIdentical(IClone* other, VARIANT_BOOL* identical) {
  if (!identical) return E_POINTER;
  // Compares the interface pointers, not the contents. A fresh clone can therefore be equal but is
  // not identical, and a null argument gives S_FALSE.
  const bool same = other == CloneFace();
  *identical = same ? VARIANT_TRUE : VARIANT_FALSE;
  return same ? S_OK : S_FALSE;
}

}  // namespace kalvex
