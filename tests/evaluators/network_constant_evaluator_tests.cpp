/*
 * Exercises the constant evaluator through its COM interfaces, from creation by class id to saving
 * and describing. The helpers create an evaluator, put a constant into it and read the constant or
 * the dirty flag back; the tests send that constant through a property set, a stream, Initialize
 * with Evaluate, validation or Describe and compare what comes out. Refused input is checked for
 * its result code and, in several tests, for leaving the earlier constant in place. Each test
 * makes its own evaluators, so the constant and dirty flag do not carry over between tests. The
 * last test also runs the field and script evaluators, to hold all three to one rule for the
 * caller's VARIANT.
 */
#include <gtest/gtest.h>

#include <string>

#include "framework/evaluator_interfaces.h"
#include "platform/com/class_map.h"
#include "platform/core/host_objects.h"
#include "platform/core/stream.h"
#include "platform/core/text.h"
#include "platform/core/variant_holder.h"
#include "tests/definition/definition_test_doubles.h"

namespace kalvex {
namespace {

using testing::MakeAttribute;
using testing::MakeSource;

// Failures are recorded with EXPECT because the ASSERT macros return without a value and so cannot
// be used in a function that returns one.
ComPtr<INetworkEvaluator> NewConstantEvaluator() {
  ComPtr<INetworkEvaluator> evaluator;
  EXPECT_EQ(CreateByClsid(CLSID_NetworkConstantEvaluator, &evaluator), S_OK);
  return evaluator;
}

// Storing through the setter also marks the evaluator dirty. The version test relies on that when
// it expects VARIANT_TRUE after a refused put_Data.
ComPtr<INetworkEvaluator> ConstantEvaluatorHolding(const Variant& value) {
  ComPtr<INetworkEvaluator> evaluator = NewConstantEvaluator();
  EXPECT_EQ(evaluator.As<INetworkConstantEvaluator>()->put_ConstantValue(value), S_OK);
  return evaluator;
}

// The constant comes back with its stored VARIANT type, so a caller can check the type as well as
// the content. Reading lVal makes sense just where a LONG is expected.
Variant ConstantOf(INetworkEvaluator* evaluator) {
  Variant value;
  EXPECT_EQ(QueryAs<INetworkConstantEvaluator>(evaluator)->get_ConstantValue(value.Ptr()), S_OK);
  return value;
}

// Starts at 2, a value neither VARIANT_BOOL constant has, so a getter that writes nothing fails
// the comparison in the caller.
VARIANT_BOOL DirtyOf(INetworkEvaluator* evaluator) {
  VARIANT_BOOL dirty = 2;
  EXPECT_EQ(evaluator->get_IsDirty(&dirty), S_OK);
  return dirty;
}

// A null constant leaves the ConstantValue property out altogether, which is not the same as
// storing an empty VARIANT. The version is a Variant and not a number, so that tests can store it
// as 16 bits, 32 bits or text.
ComPtr<IPropertySet> EvaluatorData(const Variant& version, const Variant* constant) {
  ComPtr<IPropertySet> data;
  EXPECT_EQ(CreateByClsid(CLSID_PropertySet, &data), S_OK);
  data->SetProperty(L"Version", version);
  if (constant) data->SetProperty(L"ConstantValue", *constant);
  return data;
}

Variant ShortValue(SHORT value) { return Variant(value); }
// VARIANT_TRUE is -1, with all bits set, and not 1; the conversion test meets the same value when
// it widens a boolean to a double.
Variant BoolValue(bool value) {
  Variant v;
  v.Ptr()->vt = VT_BOOL;
  v.Ptr()->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}
// The type tag and the union member are set together: VT_R4 tells readers to look at fltVal, and a
// tag that disagreed would make them read the same bytes as something else.
Variant FloatValue(float value) {
  Variant v;
  v.Ptr()->vt = VT_R4;
  v.Ptr()->fltVal = value;
  return v;
}

TEST(ConstantEvaluator, AnswersTheProtocolFacesAndNamesItself) {
  ComPtr<INetworkEvaluator> evaluator = NewConstantEvaluator();
  EXPECT_TRUE(evaluator.As<INetworkEvaluatorInfo>());
  EXPECT_TRUE(evaluator.As<INetworkEvaluatorInfo2>());
  EXPECT_TRUE(evaluator.As<INetworkConstantEvaluator>());
  EXPECT_TRUE(evaluator.As<IPersistStream>());
  EXPECT_TRUE(evaluator.As<IPersist>());
  EXPECT_TRUE(evaluator.As<IGPDescribe>());
  // A constant evaluator must refuse the field interface, since callers tell the kinds of
  // evaluator apart by such queries.
  EXPECT_FALSE(evaluator.As<INetworkFieldEvaluator>());

  ComPtr<INetworkEvaluatorInfo> info = evaluator.As<INetworkEvaluatorInfo>();
  BString name;
  ASSERT_EQ(info->get_Name(&name), S_OK);
  EXPECT_EQ(name.View(), L"ULVO Constant");
  ASSERT_EQ(info->get_DisplayName(&name), S_OK);
  EXPECT_EQ(name.View(), L"Constant");
  EXPECT_EQ(info->get_DisplayName(nullptr), E_POINTER);
  // Starts at the opposite of the expected answer, so the VARIANT_FALSE below must have been
  // written by the call.
  VARIANT_BOOL needsFields = VARIANT_TRUE;
  ASSERT_EQ(info->get_NeedsFields(&needsFields), S_OK);
  EXPECT_EQ(needsFields, VARIANT_FALSE);
  // A non-null dummy that is never dereferenced. The call has to replace it with null, as a
  // constant needs no fields; starting from null would let an untouched output pass.
  IStringArray* fields = reinterpret_cast<IStringArray*>(uintptr_t{1});
  ASSERT_EQ(info->get_RequiredFieldNames(&fields), S_OK);
  EXPECT_EQ(fields, nullptr);
  EXPECT_EQ(info->Refresh(), S_OK);

  CLSID clsid = GUID_NULL;
  ASSERT_EQ(evaluator.As<IPersist>()->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_NetworkConstantEvaluator);
  ComPtr<IUID> uid;
  // The class id arrives wrapped in an IUID object and has to be unwrapped to a GUID before it can
  // be compared with the one from IPersist.
  ASSERT_EQ(evaluator->get_CLSID(&uid), S_OK);
  GUID held = GUID_NULL;
  ASSERT_EQ(uid.As<IUIDGuid>()->GetGuid(&held, nullptr), S_OK);
  EXPECT_EQ(held, CLSID_NetworkConstantEvaluator);

  VARIANT_BOOL supported = VARIANT_FALSE;
  ComPtr<INetworkAttribute> attribute = MakeAttribute(L"Minutes", ulvoNADTDouble);
  ASSERT_EQ(evaluator->SupportsSource(MakeSource(L"Streets", ulvoNSTEdgeFeature).Get(), attribute.Get(), &supported),
            S_OK);
  EXPECT_EQ(supported, VARIANT_TRUE);
  // Reset between the calls, or the VARIANT_TRUE left by SupportsSource would hide a
  // SupportsDefault that writes nothing.
  supported = VARIANT_FALSE;
  ASSERT_EQ(evaluator->SupportsDefault(ulvoNETTurn, attribute.Get(), &supported), S_OK);
  EXPECT_EQ(supported, VARIANT_TRUE);
}

// Follows the flag through its three states: clean when new, dirty once the setter stores 4, and
// clean again after put_Data replaces the 4 by 7.
TEST(ConstantEvaluator, DirtyAfterItsOwnSetterCleanAfterData) {
  ComPtr<INetworkEvaluator> evaluator = NewConstantEvaluator();
  EXPECT_EQ(DirtyOf(evaluator.Get()), VARIANT_FALSE);
  evaluator.As<INetworkConstantEvaluator>()->put_ConstantValue(Variant(LONG{4}));
  EXPECT_EQ(DirtyOf(evaluator.Get()), VARIANT_TRUE);
  const Variant seven(LONG{7});
  ASSERT_EQ(evaluator->put_Data(EvaluatorData(ShortValue(1), &seven).Get()), S_OK);
  EXPECT_EQ(DirtyOf(evaluator.Get()), VARIANT_FALSE);
  EXPECT_EQ(ConstantOf(evaluator.Get()).Get().lVal, 7);
}

// The version is narrowed to 16 bits before it is compared with 1. For example 0x10001 is 65537,
// whose low 16 bits are 1, so it is accepted although the whole number differs; 2, 0 and the text
// "abc" are refused.
TEST(ConstantEvaluator, DataVersionOnlyItsSixteenBitValueCounts) {
  struct Case {
    Variant version;
    HRESULT expected;
  };
  const Case cases[] = {
      {ShortValue(1), S_OK},
      {Variant(LONG{1}), S_OK},
      {Variant(LONG{0x10001}), S_OK},
      {ShortValue(2), KX_E_PROPERTY_SET_VERSION},
      {ShortValue(0), KX_E_PROPERTY_SET_VERSION},
      {Variant(L"abc"), KX_E_PROPERTY_SET_VERSION},
  };
  // A double, while each evaluator starts with the LONG 9, so the type alone shows whether the
  // data was taken.
  const Variant constant(2.5);
  for (const Case& c : cases) {
    ComPtr<INetworkEvaluator> evaluator = ConstantEvaluatorHolding(Variant(LONG{9}));
    EXPECT_EQ(evaluator->put_Data(EvaluatorData(c.version, &constant).Get()), c.expected);
    if (c.expected == S_OK) {
      EXPECT_EQ(ConstantOf(evaluator.Get()).Type(), VT_R8);
      EXPECT_EQ(DirtyOf(evaluator.Get()), VARIANT_FALSE);
    } else {
      // A refused version keeps the previous constant and the dirty flag.
      EXPECT_EQ(ConstantOf(evaluator.Get()).Get().lVal, 9);
      EXPECT_EQ(DirtyOf(evaluator.Get()), VARIANT_TRUE);
    }
  }
}

// A null set, a set without the constant and a set without the version are refused in turn. The
// exact code matters for the null argument; for a missing property any failure will do.
TEST(ConstantEvaluator, DataRefusedWithoutPropertySetOrConstant) {
  ComPtr<INetworkEvaluator> evaluator = ConstantEvaluatorHolding(Variant(LONG{3}));
  EXPECT_EQ(evaluator->put_Data(nullptr), E_INVALIDARG);
  EXPECT_TRUE(FAILED(evaluator->put_Data(EvaluatorData(ShortValue(1), nullptr).Get())));
  // The 3 must have survived both refusals above, so the new constant may be stored only once the
  // whole set has been read.
  EXPECT_EQ(ConstantOf(evaluator.Get()).Get().lVal, 3);
  ComPtr<IPropertySet> noVersion;
  CreateByClsid(CLSID_PropertySet, &noVersion);
  EXPECT_TRUE(FAILED(evaluator->put_Data(noVersion.Get())));
}

// Text is used because it would betray a conversion on the way: "12" has to arrive as a VT_BSTR
// and not as the number 12.
TEST(ConstantEvaluator, DataCopiesAnEvaluatorExactly) {
  ComPtr<INetworkEvaluator> original = ConstantEvaluatorHolding(Variant(L"12"));
  ComPtr<IPropertySet> data;
  ASSERT_EQ(original->get_Data(&data), S_OK);
  Variant version;
  ASSERT_EQ(data->GetProperty(L"Version", version.Ptr()), S_OK);
  // The version is written as a 16-bit integer, the width put_Data compares.
  EXPECT_EQ(version.Type(), VT_I2);
  EXPECT_EQ(version.Get().iVal, 1);

  ComPtr<INetworkEvaluator> copy = NewConstantEvaluator();
  ASSERT_EQ(copy->put_Data(data.Get()), S_OK);
  const Variant copied = ConstantOf(copy.Get());
  ASSERT_EQ(copied.Type(), VT_BSTR);
  EXPECT_EQ(BstrView(copied.Get().bstrVal), L"12");
  EXPECT_EQ(original->get_Data(nullptr), E_POINTER);
}

// Initialize takes the target type from the attribute and Evaluate then hands out the converted
// constant. Type and value are compared apart, since a right number in a wrong type would be an
// error too.
TEST(ConstantEvaluator, InitializeConvertsTheConstantToTheAttributeValueType) {
  struct Case {
    Variant constant;
    LONG dataType;
    VARTYPE expectedType;
    double expectedValue;
  };
  // The boolean row expects -1: the LONG 1 becomes VARIANT_TRUE, and that reads as -1 when turned
  // into a number. The last row needs no conversion and must pass through as it is.
  const Case cases[] = {
      {Variant(L"5"), ulvoNADTInteger, VT_I4, 5},
      {Variant(LONG{2}), ulvoNADTDouble, VT_R8, 2},
      {ShortValue(3), ulvoNADTFloat, VT_R4, 3},
      {Variant(LONG{1}), ulvoNADTBoolean, VT_BOOL, -1},
      {Variant(LONG{6}), ulvoNADTInteger, VT_I4, 6},
  };
  for (const Case& c : cases) {
    ComPtr<INetworkEvaluator> evaluator = ConstantEvaluatorHolding(c.constant);
    // Dataset, definition and source may be null here, since this evaluator needs nothing but the
    // attribute. In the same way Evaluate below gets along without an edge and a row.
    ASSERT_EQ(evaluator->Initialize(nullptr, nullptr, nullptr, MakeAttribute(L"A", c.dataType).Get()), S_OK);
    Variant value;
    ASSERT_EQ(evaluator->Evaluate(nullptr, nullptr, value.Ptr()), S_OK);
    ASSERT_EQ(value.Type(), c.expectedType);
    // The rows end in four different VARIANT types, so each is widened to a double for one common
    // comparison. The type has to be checked before this step, which would hide a wrong one.
    Variant asDouble;
    ASSERT_EQ(VariantChangeType(asDouble.Ptr(), &value.Get(), 0, VT_R8), S_OK);
    EXPECT_EQ(asDouble.Get().dblVal, c.expectedValue);
  }
}

// A conversion that fails must not cost the stored constant: the text "no number" has to be
// readable afterwards, still as a VT_BSTR.
TEST(ConstantEvaluator, InitializeFailuresLeaveTheConstantAlone) {
  ComPtr<INetworkEvaluator> evaluator = ConstantEvaluatorHolding(Variant(L"no number"));
  EXPECT_TRUE(FAILED(evaluator->Initialize(nullptr, nullptr, nullptr, MakeAttribute(L"A", ulvoNADTInteger).Get())));
  const Variant kept = ConstantOf(evaluator.Get());
  ASSERT_EQ(kept.Type(), VT_BSTR);
  EXPECT_EQ(BstrView(kept.Get().bstrVal), L"no number");

  // A data type the evaluator does not handle ends in E_FAIL, while a missing attribute is an
  // argument error with its own code.
  EXPECT_EQ(evaluator->Initialize(nullptr, nullptr, nullptr, MakeAttribute(L"A", 4).Get()), E_FAIL);
  EXPECT_EQ(evaluator->Initialize(nullptr, nullptr, nullptr, nullptr), E_INVALIDARG);
  ComPtr<INetworkAttribute> failing = MakeAttribute(L"A", ulvoNADTInteger);
  // The cast reaches the test double behind the interface to make its data type getter fail.
  // Initialize has to pass that code on unchanged, not turn it into E_FAIL.
  static_cast<testing::FakeAttribute*>(failing.Get())->dataTypeResult = E_ACCESSDENIED;
  EXPECT_EQ(evaluator->Initialize(nullptr, nullptr, nullptr, failing.Get()), E_ACCESSDENIED);
}

TEST(ConstantEvaluator, EvaluateBeforeInitializeGivesTheConstantAsStored) {
  ComPtr<INetworkEvaluator> evaluator = NewConstantEvaluator();
  // Holds a LONG at first, so the VT_EMPTY expected below proves that Evaluate replaced it with
  // the constant of a new evaluator, which is empty.
  Variant value(LONG{1});
  ASSERT_EQ(evaluator->Evaluate(nullptr, nullptr, value.Ptr()), S_OK);
  EXPECT_EQ(value.Type(), VT_EMPTY);
  EXPECT_EQ(evaluator->Evaluate(nullptr, nullptr, nullptr), E_POINTER);
}

// Validation is stricter than Initialize. The text "5" would convert to an integer there, but here
// it is rejected because the type of the constant counts and not whether it could be converted.
TEST(ConstantEvaluator, ValidatesOnlyNumbersAndBooleans) {
  // Registers a known text for the code, so the description can be compared word for word further
  // down.
  errorlookup::AddText(KX_E_CONSTANT_TYPE_INVALID, L"The constant has no attribute value type.");
  struct Case {
    Variant constant;
    bool valid;
  };
  const Case cases[] = {
      {ShortValue(1), true},      {Variant(LONG{1}), true}, {FloatValue(1.5f), true}, {Variant(1.5), true},
      {BoolValue(true), true},    {Variant(), false},       {Variant(L"5"), false},
  };
  ComPtr<INetworkAttribute> attribute = MakeAttribute(L"A", ulvoNADTInteger);
  ComPtr<INetworkSource> source = MakeSource(L"Streets", ulvoNSTEdgeFeature);
  for (const Case& c : cases) {
    ComPtr<INetworkEvaluator> evaluator = ConstantEvaluatorHolding(c.constant);
    // Round 0 calls ValidateSource and round 1 ValidateDefault; both must reach the same verdict
    // for the same constant.
    for (int method = 0; method < 2; ++method) {
      LONG code = -7;
      BString description;
      BString detail;
      VARIANT_BOOL valid = 2;
      const HRESULT hr =
          method == 0 ? evaluator->ValidateSource(nullptr, source.Get(), attribute.Get(), &code, &description,
                                                  &detail, &valid)
                      : evaluator->ValidateDefault(ulvoNETEdge, attribute.Get(), &code, &description, &detail, &valid);
      // A rejected constant is a finding, not a failed call: the HRESULT stays S_OK and the
      // outcome is carried by code and valid.
      ASSERT_EQ(hr, S_OK);
      EXPECT_EQ(valid, c.valid ? VARIANT_TRUE : VARIANT_FALSE);
      EXPECT_EQ(code, c.valid ? 0 : KX_E_CONSTANT_TYPE_INVALID);
      EXPECT_EQ(description.View(), c.valid ? L"" : L"The constant has no attribute value type.");
      // By COM convention a null BSTR also counts as empty text, so the pointer is checked apart
      // from the content: the detail must be an allocated string even when there is nothing to
      // say.
      EXPECT_NE(detail.Get(), nullptr);
      EXPECT_EQ(detail.View(), L"");
    }
  }
}

// Missing output pointers give E_POINTER and missing inputs E_INVALIDARG. The container is null in
// these calls as well, but the validity test shows that this alone is no error.
TEST(ConstantEvaluator, ValidationChecksItsArguments) {
  ComPtr<INetworkEvaluator> evaluator = ConstantEvaluatorHolding(Variant(LONG{1}));
  ComPtr<INetworkAttribute> attribute = MakeAttribute(L"A", ulvoNADTInteger);
  ComPtr<INetworkSource> source = MakeSource(L"Streets", ulvoNSTEdgeFeature);
  LONG code = 0;
  BString description;
  BString detail;
  VARIANT_BOOL valid = VARIANT_FALSE;
  EXPECT_EQ(evaluator->ValidateSource(nullptr, source.Get(), attribute.Get(), nullptr, &description, &detail, &valid),
            E_POINTER);
  EXPECT_EQ(evaluator->ValidateSource(nullptr, source.Get(), attribute.Get(), &code, &description, &detail, nullptr),
            E_POINTER);
  EXPECT_EQ(evaluator->ValidateSource(nullptr, nullptr, attribute.Get(), &code, &description, &detail, &valid),
            E_INVALIDARG);
  EXPECT_EQ(evaluator->ValidateSource(nullptr, source.Get(), nullptr, &code, &description, &detail, &valid),
            E_INVALIDARG);
  EXPECT_EQ(evaluator->ValidateDefault(ulvoNETEdge, nullptr, &code, &description, &detail, &valid), E_INVALIDARG);
  EXPECT_EQ(evaluator->ValidateDefault(ulvoNETEdge, attribute.Get(), &code, nullptr, &detail, &valid), E_POINTER);
}

// Hands out the raw bytes, so a test can inspect or alter the version at their front before
// loading them again.
std::string SavedImage(INetworkEvaluator* evaluator) {
  ComPtr<IStream> stream;
  EXPECT_EQ(CreateMemoryStream(nullptr, &stream, 1), S_OK);
  EXPECT_EQ(QueryAs<IPersistStream>(evaluator)->Save(stream.Get(), TRUE), S_OK);
  std::string bytes;
  EXPECT_EQ(MemoryStreamBytes(stream.Get(), &bytes), S_OK);
  return bytes;
}

// Returns the code of Load without asserting it, because one test expects the load to be refused.
HRESULT LoadImage(INetworkEvaluator* evaluator, const std::string& bytes) {
  ComPtr<IStream> stream;
  EXPECT_EQ(CreateMemoryStreamOnBytes(bytes.data(), bytes.size(), &stream), S_OK);
  return QueryAs<IPersistStream>(evaluator)->Load(stream.Get());
}

TEST(ConstantEvaluator, StreamStartsWithVersionOneAndReadsBackTheConstant) {
  const Variant constants[] = {Variant(LONG{-3}), Variant(4.25), Variant(L"text"), BoolValue(true), Variant()};
  for (const Variant& constant : constants) {
    const std::string bytes = SavedImage(ConstantEvaluatorHolding(constant).Get());
    // Stops the test on a short image, since the next two lines index into it. The two bytes 1 and
    // 0 are the 16-bit version 1 with its low byte first.
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1], 0);
    ComPtr<INetworkEvaluator> loaded = NewConstantEvaluator();
    ASSERT_EQ(LoadImage(loaded.Get(), bytes), S_OK);
    const Variant read = ConstantOf(loaded.Get());
    ASSERT_EQ(read.Type(), constant.Type());
    Variant readText, expectedText;
    // Both sides are turned into text so that one comparison serves numbers, text and booleans. An
    // empty constant has no content to compare, and the type check above has settled it.
    if (constant.Type() != VT_EMPTY) {
      VariantChangeType(readText.Ptr(), &read.Get(), 0, VT_BSTR);
      VariantChangeType(expectedText.Ptr(), &constant.Get(), 0, VT_BSTR);
      EXPECT_EQ(BstrView(readText.Get().bstrVal), BstrView(expectedText.Get().bstrVal));
    }
  }
}

TEST(ConstantEvaluator, StreamOfANewerVersionIsRefused) {
  std::string bytes = SavedImage(ConstantEvaluatorHolding(Variant(LONG{8})).Get());
  // Raises the low byte of the version, so the image claims version 2 while the rest stays well
  // formed.
  bytes[0] = 2;
  ComPtr<INetworkEvaluator> loaded = ConstantEvaluatorHolding(Variant(LONG{5}));
  EXPECT_EQ(LoadImage(loaded.Get(), bytes), E_FAIL);
  // The target keeps its own 5: the version has to be checked before anything of the stream is
  // stored.
  EXPECT_EQ(ConstantOf(loaded.Get()).Get().lVal, 5);
  ComPtr<IPersistStream> persist = loaded.As<IPersistStream>();
  EXPECT_EQ(persist->Load(nullptr), E_POINTER);
  EXPECT_EQ(persist->Save(nullptr, TRUE), E_POINTER);
  // For IPersistStream S_OK means dirty and S_FALSE clean. The setter made this evaluator dirty,
  // and the refused loads must not clear that.
  EXPECT_EQ(persist->IsDirty(), S_OK);
  EXPECT_EQ(persist->GetSizeMax(nullptr), E_NOTIMPL);
}

TEST(ConstantEvaluator, DescribesItsTypeAndData) {
  ComPtr<IGPDescribe> describe = ConstantEvaluatorHolding(Variant(LONG{42})).As<IGPDescribe>();
  Variant value;
  // Property names are matched without regard to case: this one is all capitals, "data" below is
  // all small letters.
  BString name(L"EVALUATORTYPE");
  ASSERT_EQ(describe->Describe(name, value.Ptr()), S_OK);
  ASSERT_EQ(value.Type(), VT_BSTR);
  EXPECT_EQ(BstrView(value.Get().bstrVal), L"Constant");
  value.Clear();
  BString data(L"data");
  ASSERT_EQ(describe->Describe(data, value.Ptr()), S_OK);
  // Data is answered in the type of the constant, here a LONG and not its text.
  ASSERT_EQ(value.Type(), VT_I4);
  EXPECT_EQ(value.Get().lVal, 42);
  Variant untouched(LONG{5});
  BString units(L"Units");
  // S_FALSE passes the SUCCEEDED macro, so a caller has to compare with S_OK to learn whether a
  // value was written.
  EXPECT_EQ(describe->Describe(units, untouched.Ptr()), S_FALSE);
  EXPECT_EQ(untouched.Get().lVal, 5);
  EXPECT_EQ(describe->Describe(units, nullptr), E_POINTER);
}

// Every evaluator frees what the caller's VARIANT held before describing into it (the sanitizer's
// leak check sees the old text otherwise); an unknown name leaves it as it was.
TEST(EvaluatorDescribe, ClearsTheCallersValueBeforeWritingIt) {
  const struct {
    const CLSID* clsid;
    const wchar_t* type;
  } classes[] = {{&CLSID_NetworkConstantEvaluator, L"Constant"},
                 {&CLSID_NetworkFieldEvaluator, L"Field"},
                 {&CLSID_NetworkScriptEvaluator, L"Script"}};
  for (const auto& c : classes) {
    ComPtr<INetworkEvaluator> evaluator;
    ASSERT_EQ(CreateByClsid(*c.clsid, &evaluator), S_OK);
    // Each holds the text 1 + 1 as its data: the constant as its value, the others as the expression.
    if (auto constant = evaluator.As<INetworkConstantEvaluator>())
      ASSERT_EQ(constant->put_ConstantValue(Variant(L"1 + 1")), S_OK);
    else if (auto field = evaluator.As<INetworkFieldEvaluator>())
      ASSERT_EQ(field->SetExpression(BString(L"1 + 1"), BString(L"")), S_OK);
    else
      ASSERT_EQ(evaluator.As<INetworkScriptEvaluator>()->SetExpression(BString(L"1 + 1"), BString(L"")), S_OK);
    ComPtr<IGPDescribe> describe = evaluator.As<IGPDescribe>();
    // Because the constant was stored as text, all three classes answer both names with a VT_BSTR
    // and can share the checks below.
    for (const auto& [name, expected] : {std::pair{L"Data", L"1 + 1"}, std::pair{L"EvaluatorType", c.type}}) {
      Variant filled(L"the caller's former value");
      ASSERT_EQ(describe->Describe(BString(name), filled.Ptr()), S_OK) << c.type << " " << name;
      ASSERT_EQ(filled.Type(), VT_BSTR);
      EXPECT_EQ(BstrView(filled.Get().bstrVal), expected) << c.type << " " << name;
    }
    Variant kept(L"kept");
    EXPECT_EQ(describe->Describe(BString(L"Units"), kept.Ptr()), S_FALSE);
    EXPECT_EQ(BstrView(kept.Get().bstrVal), L"kept");
  }
}

}  // namespace
}  // namespace kalvex
