// DEKalvex's description by property name: its flags, type, property sets, sources by kind and a
// flattened description of every attribute with its evaluators; other names go to the base.
#include "definition/de_kalvex.h"
#include "definition/de_kalvex_support.h"
#include "definition/enumeration_texts.h"
#include "platform/com/class_map.h"
#include "platform/core/variant_holder.h"

namespace kalvex {
namespace {

// One described value stored under key, unless the description failed.
HRESULT StoreDescription(IGPDescribe* part, const OLECHAR* name, IPropertySet* set, const String& key) {
  Variant value;
  BString wanted(name);
  const HRESULT hr = part->Describe(wanted, value.Ptr());
  // Answers success without setting the key, so one value that cannot be described does not spoil
  // the rest of the set. Readers must expect the key to be absent.
  if (FAILED(hr)) return S_OK;
  return set->SetProperty(key, value);
}

// The caller chooses how strict to be through required: an evaluator that offers no description is
// skipped for the default assignments but is an error for per-source ones. A failing get_Evaluator
// is an error in both cases.
HRESULT DescribeEvaluator(INetworkAssignment* assignment, IPropertySet* set, const String& typeKey,
                          const String& dataKey, bool required) {
  ComPtr<INetworkEvaluator> evaluator;
  HRESULT hr = assignment->get_Evaluator(&evaluator);
  if (FAILED(hr)) return hr;
  const ComPtr<IGPDescribe> describe = evaluator.As<IGPDescribe>();
  if (!describe) return required ? E_FAIL : S_OK;
  hr = StoreDescription(describe.Get(), L"EvaluatorType", set, typeKey);
  if (SUCCEEDED(hr)) hr = StoreDescription(describe.Get(), L"Data", set, dataKey);
  return hr;
}

HRESULT DescribeEvaluatedParts(IEvaluatedNetworkAttribute* attribute, IPropertySet* set) {
  // Pairs each default getter, as a member pointer, with the two keys its evaluator is stored
  // under. A new default needs only another row.
  const struct {
    HRESULT (IEvaluatedNetworkAttribute::*get)(INetworkAssignment**);
    const OLECHAR* typeKey;
    const OLECHAR* dataKey;
  } defaults[] = {
      {&IEvaluatedNetworkAttribute::get_DefaultEdgeAssignment, L"DefaultEdgeEvaluatorType", L"DefaultEdgeData"},
      {&IEvaluatedNetworkAttribute::get_DefaultJunctionAssignment, L"DefaultJunctionEvaluatorType",
       L"DefaultJunctionData"},
      {&IEvaluatedNetworkAttribute::get_DefaultTurnAssignment, L"DefaultTurnEvaluatorType", L"DefaultTurnData"},
  };
  HRESULT hr = S_OK;
  for (const auto& entry : defaults) {
    ComPtr<INetworkAssignment> assignment;
    hr = (attribute->*entry.get)(&assignment);
    // A default that is not set is skipped, and its two keys are then missing from the set.
    if (SUCCEEDED(hr) && assignment)
      hr = DescribeEvaluator(assignment.Get(), set, String(entry.typeKey), String(entry.dataKey), false);
    if (FAILED(hr)) return hr;
  }
  ComPtr<IArray> perSource;
  std::vector<ComPtr<IUnknown>> assignments;
  hr = attribute->get_Evaluators(&perSource);
  if (SUCCEEDED(hr) && perSource) hr = ArrayItems(perSource.Get(), &assignments);
  // The count tells readers how far the numbered keys run. Numbering starts at 0, so a count of 2
  // goes with the suffixes 0 and 1.
  if (SUCCEEDED(hr)) hr = set->SetProperty(L"EvaluatorCount", Variant(static_cast<LONG>(assignments.size())));
  for (size_t k = 0; k < assignments.size() && SUCCEEDED(hr); ++k) {
    const ComPtr<INetworkAssignment> assignment = QueryAs<INetworkAssignment>(assignments[k].Get());
    const ComPtr<IGPDescribe> describe = QueryAs<IGPDescribe>(assignments[k].Get());
    // One unsuitable item fails the description of the whole attribute. The error passes up
    // through DescribeAttribute to Describe, which then leaves that attribute out of its list.
    if (!assignment || !describe) return E_FAIL;
    // Appends the position to the name, so the second assignment, k = 1, is stored under
    // EdgeDirection1, SourceName1, EvaluatorType1 and Data1.
    auto key = [k](const OLECHAR* name) { return String().Format(L"%s%d", name, static_cast<LONG>(k)); };
    hr = StoreDescription(describe.Get(), L"EdgeDirection", set, key(L"EdgeDirection"));
    if (SUCCEEDED(hr)) hr = StoreDescription(describe.Get(), L"SourceName", set, key(L"SourceName"));
    if (SUCCEEDED(hr)) hr = DescribeEvaluator(assignment.Get(), set, key(L"EvaluatorType"), key(L"Data"), true);
  }
  return hr;
}

// The sources whose element type (or, for the system junction source, source type) matches.
HRESULT SourcesOf(IArray* sources, LONG elementType, IArray** out) {
  std::vector<ComPtr<IUnknown>> items;
  ComPtr<IArray> matching;
  HRESULT hr = ArrayItems(sources, &items);
  if (SUCCEEDED(hr)) hr = CreateHostArray(&matching);
  for (const ComPtr<IUnknown>& item : items) {
    const ComPtr<INetworkSource> source = QueryAs<INetworkSource>(item.Get());
    LONG type = 0;
    // The condition also stores the getter's result in hr, so a getter that fails ends the search
    // at the check below, while a type that merely differs leaves hr successful and the loop goes
    // on. Only element types are compared; the system junction source is looked up in Describe.
    if (SUCCEEDED(hr) && source && SUCCEEDED(hr = source->get_ElementType(&type)) && type == elementType)
      hr = matching->Add(item.Get());
    if (FAILED(hr)) return hr;
  }
  *out = matching.Detach();
  return S_OK;
}

}  // namespace

HRESULT DEKalvex::DescribeAttribute(INetworkAttribute* attribute, IPropertySet** description) {
  *description = nullptr;
  const ComPtr<IGPDescribe> describe = QueryAs<IGPDescribe>(attribute);
  // An attribute that cannot describe itself gives success with a null description, not an error.
  if (!describe) return S_OK;
  ComPtr<IPropertySet> set;
  HRESULT hr = CreateByClsid(CLSID_PropertySet, &set);
  if (FAILED(hr)) return hr;
  for (const OLECHAR* name : {L"Name", L"Units", L"UsageType", L"DataType"}) {
    Variant value;
    // The result is deliberately not tested: unlike StoreDescription, this loop sets all four
    // keys, and a failed description leaves its key with whatever the fresh variant then holds.
    describe->Describe(BString(name), value.Ptr());
    hr = set->SetProperty(name, value);
    if (FAILED(hr)) return hr;
  }
  // Attributes without evaluators of this kind end with the four basic keys.
  if (const ComPtr<IEvaluatedNetworkAttribute> evaluated = QueryAs<IEvaluatedNetworkAttribute>(attribute)) {
    hr = DescribeEvaluatedParts(evaluated.Get(), set.Get());
    if (FAILED(hr)) return hr;
  }
  *description = set.Detach();
  return S_OK;
}

// Tries the own names first, ignoring case, and passes the rest to the base element. Names that
// depend on a list or on directions are matched only while that member is non-null; otherwise they
// too reach the base.
HRESULT DEKalvex::Describe(BSTR name, VARIANT* value) {
  if (!value) return E_POINTER;
  const String wanted(name);
  auto is = [&](const OLECHAR* candidate) { return wanted.CompareNoCase(candidate) == 0; };

  if (is(L"SupportsTurns")) return GPValue::DescribeBoolean(supportsTurns_, value);
  if (is(L"IsBuildable")) return GPValue::DescribeBoolean(buildable_, value);
  if (is(L"UserProperties")) return GPValue::DescribeUnknown(userData_.Get(), value);
  if (is(L"Attributes") && attributes_) {
    std::vector<ComPtr<IUnknown>> attributes;
    ComPtr<IArray> descriptions;
    HRESULT hr = ArrayItems(attributes_.Get(), &attributes);
    if (SUCCEEDED(hr)) hr = CreateHostArray(&descriptions);
    if (FAILED(hr)) return hr;
    // An attribute whose description fails is left out; the others still go in.
    for (const ComPtr<IUnknown>& item : attributes) {
      const ComPtr<INetworkAttribute> attribute = QueryAs<INetworkAttribute>(item.Get());
      ComPtr<IPropertySet> description;
      if (!attribute || FAILED(DescribeAttribute(attribute.Get(), &description))) continue;
      Variant described;
      if (FAILED(GPValue::DescribeUnknown(description.Get(), described.Ptr()))) continue;
      // The variant only carries the described object from DescribeUnknown to the list. Unlike a
      // failed description, a failed Add ends the whole call, since the list itself could not take
      // the item.
      hr = descriptions->Add(described.Get().punkVal);
      if (FAILED(hr)) return hr;
    }
    return GPValue::DescribeUnknown(descriptions.Get(), value);
  }
  if (is(L"Directions") && directions_) return GPValue::DescribeUnknown(directions_.Get(), value);
  if (is(L"NetworkType")) {
    BString typeName;
    const HRESULT hr = DENetworkUtilities::GetDatasetTypeDescription(networkType_, &typeName);
    if (FAILED(hr)) return hr;
    // A type without a description text is answered with S_FALSE, which is not a failure code, so
    // callers that test only for failure will not notice that value was not filled in.
    if (typeName.IsEmpty()) return S_FALSE;
    return GPValue::DescribeType(typeName, L"ulvoKXT", L"", value);
  }
  if (sources_) {
    if (is(L"Sources")) return GPValue::DescribeUnknown(sources_.Get(), value);
    const struct {
      const OLECHAR* name;
      LONG elementType;
    } kinds[] = {{L"EdgeSources", ulvoNETEdge}, {L"JunctionSources", ulvoNETJunction}, {L"TurnSources", ulvoNETTurn}};
    for (const auto& kind : kinds) {
      // At most one row can match, and its branch returns, so the filtered list is built only for
      // the kind that was asked for.
      if (!is(kind.name)) continue;
      ComPtr<IArray> matching;
      const HRESULT hr = SourcesOf(sources_.Get(), kind.elementType, &matching);
      if (FAILED(hr)) return hr;
      return GPValue::DescribeUnknown(matching.Get(), value);
    }
    if (is(L"SystemJunctionSource")) {
      std::vector<ComPtr<IUnknown>> sources;
      const HRESULT hr = ArrayItems(sources_.Get(), &sources);
      if (FAILED(hr)) return hr;
      // The first source of this type wins. Sources whose type cannot be read are passed over, and
      // when none matches the name goes on to the base element.
      for (const ComPtr<IUnknown>& item : sources) {
        const ComPtr<INetworkSource> source = QueryAs<INetworkSource>(item.Get());
        LONG type = 0;
        if (source && SUCCEEDED(source->get_SourceType(&type)) && type == ulvoNSTSystemJunction)
          return GPValue::DescribeUnknown(source.Get(), value);
      }
    }
  }
  return DEGeoDataset::Describe(name, value);
}

}  // namespace kalvex
