// The script object "Attribute" over attribute and parameter doubles.
#include <gtest/gtest.h>

#include "evaluators/network_script_evaluator_functions.h"
#include "platform/com/safearray.h"
#include "tests/evaluators/evaluator_test_doubles.h"

namespace kalvex {
namespace {

using testing::MakeAttributeDouble;

// Failures are recorded with EXPECT because the ASSERT macros return void and cannot be used in a
// function that returns a value. After a failed creation the caller therefore gets back whatever
// the pointer holds.
ComPtr<INetworkScriptEvaluatorFunctions> NewFunctions() {
  ComPtr<INetworkScriptEvaluatorFunctions> functions;
  EXPECT_EQ(CreateByClsid(CLSID_NetworkScriptEvaluatorFunctions, &functions), S_OK);
  return functions;
}

// The tests pass one variant to several lookups, so it is cleared first. A result left from an
// earlier call can then neither leak nor be taken for the new one. The temporary BString lives
// until get_Value has returned.
HRESULT ValueOf(INetworkScriptEvaluatorFunctions* functions, const wchar_t* name, VARIANT* value) {
  VariantClear(value);
  return functions->get_Value(BString(name), value);
}

// Builds a one-dimensional array of doubles whose first index is the given lower bound. With lower
// 1 and three values the elements go to indexes 1, 2 and 3; with no values the loop is skipped and
// the array has zero elements.
Variant DoubleArray(LONG lower, std::vector<double> values) {
  Variant array;
  SAFEARRAY* made = SafeArrayCreateVector(VT_R8, lower, static_cast<ULONG>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) {
    LONG index = lower + static_cast<LONG>(i);
    SafeArrayPutElement(made, &index, &values[i]);
  }
  // From here the variant holds the array, so the array is not destroyed separately. The type has
  // to name both the array flag and the element type, or readers would misread parray.
  array.Ptr()->vt = VT_ARRAY | VT_R8;
  array.Ptr()->parray = made;
  return array;
}

TEST(ScriptAttributeObject, NamesAreFoundExactly) {
  auto attribute = MakeAttributeDouble(ulvoNADTDouble);
  attribute->AddParameter(L"Speed", Variant(LONG{50}));
  attribute->AddParameter(L"Factor", Variant(1.5));
  attribute->AddParameter(L"Speed", Variant(LONG{60}));  // a repeated name takes the later value
  auto functions = NewFunctions();
  ASSERT_EQ(functions.As<INetworkScriptEvaluatorFunctionsSetup>()->LoadValues(attribute.Get()), S_OK);
  Variant value;
  ASSERT_EQ(ValueOf(functions.Get(), L"Speed", &value), S_OK);
  EXPECT_EQ(value.Get().lVal, 60);
  ASSERT_EQ(ValueOf(functions.Get(), L"Factor", &value), S_OK);
  EXPECT_DOUBLE_EQ(value.Get().dblVal, 1.5);
  // The comparison is case-sensitive, although VBScript itself ignores case in identifiers. An
  // empty name and a null name give the same error as an unknown one.
  EXPECT_EQ(ValueOf(functions.Get(), L"speed", &value), E_INVALIDARG);
  EXPECT_EQ(ValueOf(functions.Get(), L"", &value), E_INVALIDARG);
  EXPECT_EQ(functions->get_Value(nullptr, value.Ptr()), E_INVALIDARG);
  EXPECT_EQ(functions->get_Value(BString(L"Speed"), nullptr), E_POINTER);
  // The counts are read from the implementing class, which the cast reaches through the interface
  // pointer.
  auto* object = static_cast<NetworkScriptEvaluatorFunctions*>(functions.Get());
  // The parameter count takes in the repeated name, while the table holds one entry for each
  // distinct name: Speed, Factor, Speed gives 3 and 2.
  EXPECT_EQ(object->ParameterCount(), 3);
  EXPECT_EQ(object->Values().Count(), 2);

  // Loading nothing empties the table.
  ASSERT_EQ(functions.As<INetworkScriptEvaluatorFunctionsSetup>()->LoadValues(nullptr), S_OK);
  EXPECT_EQ(ValueOf(functions.Get(), L"Speed", &value), E_INVALIDARG);
  // An attribute without parameters is a successful load too, and leaves the table empty.
  ASSERT_EQ(functions.As<INetworkScriptEvaluatorFunctionsSetup>()->LoadValues(MakeAttributeDouble(0).Get()), S_OK);
  EXPECT_EQ(object->Values().Count(), 0);
}

TEST(ScriptAttributeObject, ArraysBecomeVariantArraysWithTheirBounds) {
  auto attribute = MakeAttributeDouble(ulvoNADTDouble);
  attribute->AddParameter(L"Weights", DoubleArray(1, {0.5, 1.5, 2.5}));
  attribute->AddParameter(L"None", DoubleArray(0, {}));
  auto functions = NewFunctions();
  ASSERT_EQ(functions.As<INetworkScriptEvaluatorFunctionsSetup>()->LoadValues(attribute.Get()), S_OK);
  Variant weights;
  ASSERT_EQ(ValueOf(functions.Get(), L"Weights", &weights), S_OK);
  // VBScript can index arrays of variants but not arrays of doubles, so each element has to be
  // wrapped while the bounds stay as they were.
  ASSERT_EQ(weights.Type(), VT_ARRAY | VT_VARIANT);
  LONG lower = 0, upper = 0;
  SafeArrayGetLBound(weights.Get().parray, 1, &lower);
  SafeArrayGetUBound(weights.Get().parray, 1, &upper);
  EXPECT_EQ(lower, 1);
  EXPECT_EQ(upper, 3);
  for (LONG i = 1; i <= 3; ++i) {
    Variant element;
    ASSERT_EQ(SafeArrayGetElement(weights.Get().parray, &i, element.Ptr()), S_OK);
    EXPECT_EQ(element.Type(), VT_R8);
    // The expected value follows from the index: 1 gives 0.5, 2 gives 1.5 and 3 gives 2.5. A shift
    // of the lower bound would show here.
    EXPECT_DOUBLE_EQ(element.Get().dblVal, i - 0.5);
  }
  Variant none;
  ASSERT_EQ(ValueOf(functions.Get(), L"None", &none), S_OK);
  // An array without elements reaches the script as an empty variant. Its name is still in the
  // table, so the lookup itself succeeds.
  EXPECT_EQ(none.Type(), VT_EMPTY);
}

// Late-bound script calls go through IDispatch, so an object stored as VT_UNKNOWN is of use to a
// script if it also answers for that interface.
TEST(ScriptAttributeObject, ObjectsReachTheScriptOnlyWithADispatchFace) {
  ComPtr<IArray> plain;  // no IDispatch
  CreateByClsid(CLSID_Array, &plain);
  ComPtr<INetworkScriptEvaluatorFunctions> dispatchable = NewFunctions();
  auto attribute = MakeAttributeDouble(ulvoNADTDouble);
  Variant object, scriptable;
  object.Ptr()->vt = VT_UNKNOWN;
  object.Ptr()->punkVal = plain.CopyOut();
  scriptable.Ptr()->vt = VT_UNKNOWN;
  scriptable.Ptr()->punkVal = dispatchable.CopyOut();
  attribute->AddParameter(L"Plain", object);
  attribute->AddParameter(L"Scriptable", scriptable);
  auto functions = NewFunctions();
  ASSERT_EQ(functions.As<INetworkScriptEvaluatorFunctionsSetup>()->LoadValues(attribute.Get()), S_OK);
  Variant value;
  ASSERT_EQ(ValueOf(functions.Get(), L"Plain", &value), S_OK);
  // The object is dropped but its name stays, so the lookup returns S_OK with an empty value
  // instead of the error for an unknown name.
  EXPECT_EQ(value.Type(), VT_EMPTY);
  ASSERT_EQ(ValueOf(functions.Get(), L"Scriptable", &value), S_OK);
  EXPECT_EQ(value.Type(), VT_DISPATCH);
}

TEST(ScriptAttributeObject, RefusedParametersStopTheLoad) {
  auto functions = NewFunctions();
  auto setup = functions.As<INetworkScriptEvaluatorFunctionsSetup>();
  auto notAParameter = MakeAttributeDouble(ulvoNADTDouble);
  notAParameter->AddParameter(L"First", Variant(LONG{1}));
  // This overload puts an object into the parameter list as it is; here that is another attribute,
  // which is no parameter.
  notAParameter->AddParameter(MakeAttributeDouble(0).Get());
  EXPECT_EQ(setup->LoadValues(notAParameter.Get()), E_UNEXPECTED);
  Variant value;
  // The load stops at the refused entry and does not roll back, so values read before it can still
  // be looked up.
  EXPECT_EQ(ValueOf(functions.Get(), L"First", &value), S_OK);

  auto badArray = MakeAttributeDouble(ulvoNADTDouble);
  Variant bytes;
  bytes.Ptr()->vt = VT_ARRAY | VT_UI1;
  bytes.Ptr()->parray = SafeArrayCreateVector(VT_UI1, 0, 2);
  badArray->AddParameter(L"Bytes", bytes);
  // Arrays of bytes are refused as an argument error, in contrast to the arrays of doubles above,
  // which are converted.
  EXPECT_EQ(setup->LoadValues(badArray.Get()), E_INVALIDARG);
}

TEST(ParameterValueTable, ManyNamesInFewBucketsAreAllFound) {
  ParameterValueTable table;
  // Insert tells whether the name was already there: false for a new entry, true when an existing
  // value is replaced.
  for (int i = 0; i < 200; ++i) EXPECT_FALSE(table.Insert(L"p" + std::to_wstring(i), Variant(LONG{i})));
  EXPECT_TRUE(table.Insert(L"p7", Variant(LONG{-7})));
  // Replacing p7 changes its value to -7 without adding an entry, so the count stays at 200.
  EXPECT_EQ(table.Count(), 200);
  for (int i = 0; i < 200; ++i) {
    const VARIANT* found = table.Find(L"p" + std::to_wstring(i));
    ASSERT_NE(found, nullptr) << i;
    EXPECT_EQ(found->lVal, i == 7 ? -7 : i);
  }
  EXPECT_EQ(table.Find(L"P7"), nullptr);
  int visited = 0;
  // The number of visits must equal the count, which shows that the replaced p7 is not visited a
  // second time.
  table.ForEach([&](const std::wstring&, const VARIANT&) { ++visited; });
  EXPECT_EQ(visited, 200);
  table.Clear();
  EXPECT_EQ(table.Count(), 0);
  EXPECT_EQ(table.Find(L"p1"), nullptr);
}

}  // namespace
}  // namespace kalvex
