// The definition described by property name: its own names in any letter case, the sources by
// kind, the flattened attribute descriptions, and the names left to the data-element base.
#include <gtest/gtest.h>

#include "definition/de_kalvex.h"
#include "tests/definition/de_kalvex_test_support.h"

namespace kalvex {
namespace {

using namespace testing;

// Checks what the definition answers when asked for a property by name through IGPDescribe. A
// query passes through Describe, which keeps the return code and the variant together, since a
// name without a value is reported by S_FALSE and not by an error. ListOf and Keys then unpack
// array and property-set answers into forms that can be compared with expected names. The tests go
// from plain values to source lists, then to names answered by the base, and end with the property
// set built for an attribute.
struct Answer {
  HRESULT result;
  Variant value;
};

Answer Describe(IDEKalvex* definition, const wchar_t* name) {
  Answer answer;
  answer.result = QueryAs<IGPDescribe>(definition)->Describe(BString(name), answer.value.Ptr());
  return answer;
}

// The result holds its own reference to the array, so callers can pass a temporary Answer and go
// on using the list after it is gone.
ComPtr<IArray> ListOf(const Answer& answer) {
  EXPECT_EQ(answer.value.Type(), VT_UNKNOWN);
  return QueryAs<IArray>(answer.value.Get().punkVal);
}

// Returns the names in the order the set reports them, which lets a caller check order as well as
// content. The names are read straight from the SAFEARRAY as a one-dimensional array of BSTR; the
// values are fetched only because the call returns both.
std::vector<std::wstring> Keys(IPropertySet* set) {
  Variant names, values;
  set->GetAllProperties(names.Ptr(), values.Ptr());
  std::vector<std::wstring> keys;
  SAFEARRAY* array = names.Get().parray;
  for (ULONG i = 0; i < array->rgsabound[0].cElements; ++i)
    keys.emplace_back(BstrView(static_cast<BSTR*>(array->pvData)[i]));
  return keys;
}

TEST(DEKalvexDescribe, OwnNamesInAnyLetterCase) {
  SmallDefinition small = MakeSmallDefinition();
  small.definition->put_SupportsTurns(VARIANT_FALSE);
  // The three spellings must give the same answer, including the VT_BOOL type. The value was set
  // to false above, so it is the stored setting that is being read.
  for (const wchar_t* name : {L"SupportsTurns", L"supportsturns", L"SUPPORTSTURNS"}) {
    Answer answer = Describe(small.definition.Get(), name);
    EXPECT_EQ(answer.result, S_OK);
    EXPECT_EQ(answer.value.Type(), VT_BOOL);
    EXPECT_EQ(answer.value.Get().boolVal, VARIANT_FALSE);
  }
  EXPECT_EQ(Describe(small.definition.Get(), L"IsBuildable").value.Get().boolVal, VARIANT_TRUE);

  small.definition->put_NetworkType(ulvoKXTVantrel);
  // An enumeration value is described by its text, not its number: ulvoKXTVantrel comes back as
  // the string Vantrel.
  Answer type = Describe(small.definition.Get(), L"NetworkType");
  ASSERT_EQ(type.value.Type(), VT_BSTR);
  EXPECT_EQ(BstrView(type.value.Get().bstrVal), L"Vantrel");
  small.definition->put_NetworkType(42);
  // 42 has no text, so the answer is S_FALSE with an empty variant. The setter took the number,
  // and it is the description that reports nothing.
  Answer outside = Describe(small.definition.Get(), L"NetworkType");
  EXPECT_EQ(outside.result, S_FALSE);
  EXPECT_EQ(outside.value.Type(), VT_EMPTY);
}

TEST(DEKalvexDescribe, SourcesByKind) {
  SmallDefinition small = MakeSmallDefinition();
  EXPECT_EQ(NamesOf(ListOf(Describe(small.definition.Get(), L"EdgeSources")).Get()),
            std::vector<std::wstring>{L"Streets"});
  // The system junction source is listed with the ordinary junction sources, after Stops, and is
  // also available under its own name below.
  EXPECT_EQ(NamesOf(ListOf(Describe(small.definition.Get(), L"JunctionSources")).Get()),
            (std::vector<std::wstring>{L"Stops", L"Net_Junctions"}));
  EXPECT_EQ(NamesOf(ListOf(Describe(small.definition.Get(), L"TurnSources")).Get()),
            std::vector<std::wstring>{L"Turns"});
  Answer system = Describe(small.definition.Get(), L"SystemJunctionSource");
  EXPECT_TRUE(SameObject(system.value.Get().punkVal, small.systemJunctions.Get()));

  // "Sources" is the definition's own list.
  ComPtr<IArray> own = ListOf(Describe(small.definition.Get(), L"Sources"));
  // Adding through the described array raises the definition's own count from 4 to 5. A Describe
  // that returned a copy would leave it at 4.
  own->Add(NewSource(CLSID_TurnFeatureSource, L"More").Get());
  EXPECT_EQ(NamesOf(small.Sources().Get()).size(), 5u);
}

TEST(DEKalvexDescribe, UnmetConditionsAndOtherNamesGoToTheBase) {
  // A bare definition, with neither directions nor a system junction source set, so both names are
  // recognised but have no value to give.
  ComPtr<IDEKalvex> definition = Make<IDEKalvex>(CLSID_DEKalvex);
  QueryAs<IDataElement>(definition.Get())->put_Name(BString(L"Streets_ND"));
  EXPECT_EQ(Describe(definition.Get(), L"Directions").result, S_FALSE);
  EXPECT_EQ(Describe(definition.Get(), L"SystemJunctionSource").result, S_FALSE);
  // The lower-case spelling shows that names answered by the base ignore letter case too.
  Answer name = Describe(definition.Get(), L"name");
  EXPECT_EQ(name.result, S_OK);
  EXPECT_EQ(BstrView(name.value.Get().bstrVal), L"Streets_ND");
  EXPECT_EQ(Describe(definition.Get(), L"DatasetType").value.Get().lVal, kKalvexDatasetType);
  // A null result pointer is an error even for a name that has a value, as the check just above
  // shows for this one.
  EXPECT_EQ(QueryAs<IGPDescribe>(definition.Get())->Describe(BString(L"Name"), nullptr), E_POINTER);
}

TEST(DEKalvexDescribe, AttributeDescriptionsFlattenTheEvaluators) {
  SmallDefinition small = MakeSmallDefinition();
  ComPtr<IArray> descriptions = ListOf(Describe(small.definition.Get(), L"Attributes"));
  const auto items = ItemsOf(descriptions.Get());
  ASSERT_EQ(items.size(), 1u);
  ComPtr<IPropertySet> description = QueryAs<IPropertySet>(items[0].Get());
  ASSERT_TRUE(description);
  // Eight fixed keys come first, then EvaluatorCount, then four keys for each evaluator with a
  // zero-based suffix. Two evaluators give 8 + 1 + 2 * 4 = 17 keys. The default evaluators have
  // keys of their own among the first eight and are not part of the count.
  const std::vector<std::wstring> expected = {L"Name",
                                              L"Units",
                                              L"UsageType",
                                              L"DataType",
                                              L"DefaultEdgeEvaluatorType",
                                              L"DefaultEdgeData",
                                              L"DefaultJunctionEvaluatorType",
                                              L"DefaultJunctionData",
                                              L"EvaluatorCount",
                                              L"EdgeDirection0",
                                              L"SourceName0",
                                              L"EvaluatorType0",
                                              L"Data0",
                                              L"EdgeDirection1",
                                              L"SourceName1",
                                              L"EvaluatorType1",
                                              L"Data1"};
  // Compares whole vectors, so a key that is missing, added or moved fails the test.
  EXPECT_EQ(Keys(description.Get()), expected);
  Variant count, source;
  description->GetProperty(L"EvaluatorCount", count.Ptr());
  // With a count of 2 the last suffix is 1, so this reads the final evaluator's source, given by
  // name and not as an object.
  description->GetProperty(L"SourceName1", source.Ptr());
  EXPECT_EQ(count.Type(), VT_I4);
  EXPECT_EQ(count.Get().lVal, 2);
  EXPECT_EQ(BstrView(source.Get().bstrVal), L"Streets");
}

}  // namespace
}  // namespace kalvex
