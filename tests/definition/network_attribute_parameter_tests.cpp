// NetworkAttributeParameter: the declared types it accepts, the conversions of its values, refused
// values that keep the old one, the stream image per document version, XML and image equality.
#include <gtest/gtest.h>

#include "definition/network_attribute_parameter.h"
#include "platform/com/safearray.h"
#include "tests/definition/definition_test_support.h"
#include "tests/definition/fake_xml_data.h"

namespace kalvex {
namespace {

using namespace kalvex::testing;

// Runs a parameter object through its COM interfaces: a test declares a type, stores values and
// reads back what was kept. The helpers create the object and return its value or type; their
// EXPECT checks report a failed call and let the test go on. With VT_EMPTY the creating helper
// makes no put_VarType call, so the object is seen just as created. Stream tests compare bytes
// built with Image(), while round trips and copies are judged by EqualAnswer. No object is shared
// between tests.
ComPtr<INetworkAttributeParameter> NewParameter(LONG varType = VT_EMPTY) {
  auto parameter = Make<INetworkAttributeParameter>(CLSID_NetworkAttributeParameter);
  if (varType != VT_EMPTY) EXPECT_EQ(S_OK, parameter->put_VarType(varType));
  return parameter;
}

Variant ValueOf(INetworkAttributeParameter* parameter) {
  Variant value;
  EXPECT_EQ(S_OK, parameter->get_Value(&value));
  return value;
}

// The start value -1 is itself a refused type, so a getter that wrote nothing could not pass for a
// real answer such as VT_EMPTY, which is 0.
LONG VarTypeOf(INetworkAttributeParameter* parameter) {
  LONG varType = -1;
  EXPECT_EQ(S_OK, parameter->get_VarType(&varType));
  return varType;
}

Variant Int(LONG v) { return Variant(v); }
Variant Text(const wchar_t* t) { return Variant(t); }

Variant Int4Array(LONG lowerBound, ULONG count) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_I4;
  v.parray = SafeArrayCreateVector(VT_I4, lowerBound, count);
  // VariantClear destroys the array owned by v, so the returned value depends on held having its
  // own copy before that call.
  Variant held(v);
  VariantClear(&v);
  return held;
}

TEST(NetworkAttributeParameter, NewParameterIsEmpty) {
  auto parameter = NewParameter();
  BString name;
  parameter->get_Name(&name);
  EXPECT_EQ(0, name.GetLength());
  EXPECT_EQ(VT_EMPTY, VarTypeOf(parameter.Get()));
  EXPECT_EQ(VT_EMPTY, ValueOf(parameter.Get()).Type());
  Variant described;
  // The upper-case "NAME" is found, so the lookup ignores case, and an empty name is still
  // described as a BSTR rather than as VT_EMPTY.
  ASSERT_EQ(S_OK, QueryAs<IGPDescribe>(parameter.Get())->Describe(Bstr(L"NAME"), &described));
  EXPECT_EQ(VT_BSTR, described.Type());
  // S_FALSE is a success code, so a caller testing only SUCCEEDED would read the output; for a
  // property without a description it must stay as it was.
  Variant untouched;
  EXPECT_EQ(S_FALSE, QueryAs<IGPDescribe>(parameter.Get())->Describe(Bstr(L"VarType"), &untouched));
  EXPECT_EQ(VT_EMPTY, untouched.Type());
}

TEST(NetworkAttributeParameter, DeclaredTypesTable) {
  // Some types pass alone but not as array elements: VT_NULL and VT_UNKNOWN. The last rows guard
  // the full 32-bit comparison: VT_I4 | 0x10000 is 0x10003, which would turn into the accepted
  // VT_I4 (3) if it were cut to a 16-bit VARTYPE first.
  const struct {
    LONG varType;
    bool accepted;
  } cases[] = {
      {VT_NULL, true},
      {VT_I2, true},
      {VT_I4, true},
      {VT_R4, true},
      {VT_R8, true},
      {VT_DATE, true},
      {VT_BSTR, true},
      {VT_BOOL, true},
      {VT_UNKNOWN, true},
      {VT_ARRAY | VT_I2, true},
      {VT_ARRAY | VT_I4, true},
      {VT_ARRAY | VT_R8, true},
      {VT_ARRAY | VT_DATE, true},
      {VT_ARRAY | VT_BSTR, true},
      {VT_ARRAY | VT_BOOL, true},
      {VT_ARRAY | VT_EMPTY, false},
      {VT_ARRAY | VT_NULL, false},
      {VT_ARRAY | VT_UNKNOWN, false},
      {VT_CY, false},
      {VT_DISPATCH, false},
      {VT_ERROR, false},
      {VT_VARIANT, false},
      {VT_DECIMAL, false},
      {VT_I1, false},
      {VT_UI4, false},
      {VT_I4 | VT_BYREF, false},
      {VT_I4 | 0x8000, false},
      {VT_I4 | 0x10000, false},
      {-1, false},
  };
  for (const auto& c : cases) {
    // Starting from VT_BSTR makes a refusal visible: after E_INVALIDARG the declared type must
    // still be VT_BSTR, not the refused type and not VT_EMPTY.
    auto parameter = NewParameter(VT_BSTR);
    EXPECT_EQ(c.accepted ? S_OK : E_INVALIDARG, parameter->put_VarType(c.varType)) << std::hex << c.varType;
    EXPECT_EQ(c.accepted ? c.varType : VT_BSTR, VarTypeOf(parameter.Get())) << std::hex << c.varType;
  }
  // Back to VT_EMPTY is accepted too.
  auto parameter = NewParameter(VT_I4);
  EXPECT_EQ(S_OK, parameter->put_VarType(VT_EMPTY));
}

TEST(NetworkAttributeParameter, ValuesAreConvertedToTheDeclaredType) {
  // The stored column is the type read back, not the type given: Int(3) under VT_R8 comes back as
  // VT_R8. An empty value is the exception, as it is kept as VT_EMPTY and not converted to a zero
  // of the declared type.
  const struct {
    LONG varType;
    Variant given;
    HRESULT expected;
    VARTYPE stored;
  } cases[] = {
      {VT_I4, Text(L"12"), S_OK, VT_I4},
      {VT_R8, Int(3), S_OK, VT_R8},
      {VT_BSTR, Int(7), S_OK, VT_BSTR},
      {VT_BOOL, Int(1), S_OK, VT_BOOL},
      {VT_I2, Int(5), S_OK, VT_I2},
      {VT_I4, Variant(), S_OK, VT_EMPTY},
  };
  for (const auto& c : cases) {
    auto parameter = NewParameter(c.varType);
    EXPECT_EQ(c.expected, parameter->put_Value(c.given.Get())) << c.varType;
    EXPECT_EQ(c.stored, ValueOf(parameter.Get()).Type()) << c.varType;
  }
  auto parameter = NewParameter(VT_I4);
  parameter->put_Value(Text(L"12").Get());
  EXPECT_EQ(12, ValueOf(parameter.Get()).Get().lVal);
  // VT_NULL is normalised to VT_EMPTY on the way in and replaces the 12 stored before, so it works
  // as a way to clear the value.
  VARIANT null;
  VariantInit(&null);
  null.vt = VT_NULL;
  EXPECT_EQ(S_OK, parameter->put_Value(null));
  EXPECT_EQ(VT_EMPTY, ValueOf(parameter.Get()).Type());
}

TEST(NetworkAttributeParameter, RefusedValueKeepsTheOldValue) {
  auto parameter = NewParameter(VT_I4);
  ASSERT_EQ(S_OK, parameter->put_Value(Int(42).Get()));
  ASSERT_EQ(S_OK, parameter->put_DefaultValue(Int(7).Get()));
  // Conversion has to succeed before the old value is given up. Only FAILED is tested, so the
  // exact conversion error is left open, unlike the E_INVALIDARG expected for unsuitable arrays
  // and objects.
  EXPECT_TRUE(FAILED(parameter->put_Value(Text(L"letters").Get())));
  EXPECT_EQ(VT_I4, ValueOf(parameter.Get()).Type());
  EXPECT_EQ(42, ValueOf(parameter.Get()).Get().lVal);
  EXPECT_TRUE(FAILED(parameter->put_DefaultValue(Text(L"x").Get())));
  Variant defaultValue;
  parameter->get_DefaultValue(&defaultValue);
  EXPECT_EQ(7, defaultValue.Get().lVal);
}

TEST(NetworkAttributeParameter, ChangingTheTypeConvertsOrClearsTheValues) {
  // The two values take different paths through one type change. "12" converts to the number 12,
  // while "letters" cannot convert and is cleared, and put_VarType still returns S_OK, so a caller
  // is not told that a value was lost.
  auto digits = NewParameter(VT_BSTR);
  digits->put_Value(Text(L"12").Get());
  digits->put_DefaultValue(Text(L"letters").Get());
  EXPECT_EQ(S_OK, digits->put_VarType(VT_I4));
  EXPECT_EQ(VT_I4, ValueOf(digits.Get()).Type());
  EXPECT_EQ(12, ValueOf(digits.Get()).Get().lVal);
  Variant defaultValue;
  digits->get_DefaultValue(&defaultValue);
  EXPECT_EQ(VT_EMPTY, defaultValue.Type());

  // The same type again changes nothing, even when a value is not of that type.
  FakeXmlData data;
  data.AddInteger(L"VarType", VT_I4);
  // Deserialize stores the text unconverted, which gives a BSTR under a declared VT_I4. put_Value
  // could not produce this state, because it would refuse the text.
  data.AddVariant(L"Value", Text(L"not a number").Get());
  auto read = NewParameter();
  ASSERT_EQ(S_OK, QueryAs<IXMLSerialize>(read.Get())->Deserialize(&data));
  EXPECT_EQ(VT_BSTR, ValueOf(read.Get()).Type());
  // A conversion attempt would fail on this text and clear it, so the surviving BSTR shows that
  // setting an unchanged type leaves early.
  EXPECT_EQ(S_OK, read->put_VarType(VT_I4));
  EXPECT_EQ(VT_BSTR, ValueOf(read.Get()).Type());
}

TEST(NetworkAttributeParameter, ArrayValuesNeedOneDimensionFromZeroWithElements) {
  // Each refused row breaks one rule: {1, 3} has elements but starts at index 1, and {0, 0} starts
  // at 0 but is empty. The parameter is new in each pass, so a refusal leaves VT_EMPTY.
  const struct {
    LONG lowerBound;
    ULONG count;
    HRESULT expected;
  } cases[] = {{0, 3, S_OK}, {0, 1, S_OK}, {1, 3, E_INVALIDARG}, {0, 0, E_INVALIDARG}};
  for (const auto& c : cases) {
    auto parameter = NewParameter(VT_ARRAY | VT_I4);
    const Variant array = Int4Array(c.lowerBound, c.count);
    EXPECT_EQ(c.expected, parameter->put_Value(array.Get())) << c.lowerBound << " " << c.count;
    EXPECT_EQ(c.expected == S_OK ? VT_ARRAY | VT_I4 : VT_EMPTY, ValueOf(parameter.Get()).Type());
  }
}

TEST(NetworkAttributeParameter, ObjectValuesMustPersistInBothForms) {
  auto parameter = NewParameter(VT_UNKNOWN);
  // A street-name set persists in both forms; an XML shield has no stream form.
  auto storable = Make<IUnknown>(CLSID_StreetNameFields);
  VARIANT object;
  VariantInit(&object);
  object.vt = VT_UNKNOWN;
  // The pointer is only borrowed: no reference is added here and object is never cleared. storable
  // must therefore outlive this use of the VARIANT.
  object.punkVal = storable.Get();
  EXPECT_EQ(S_OK, parameter->put_Value(object));
  EXPECT_EQ(VT_UNKNOWN, ValueOf(parameter.Get()).Type());

  auto xmlOnly = Make<IUnknown>(CLSID_XMLShield);
  object.punkVal = xmlOnly.Get();
  EXPECT_EQ(E_INVALIDARG, parameter->put_Value(object));
  // The refused object must not displace the first one, and identity is compared, not content. The
  // temporary Variant lives until the end of the full expression, which keeps punkVal valid during
  // the comparison.
  EXPECT_TRUE(SameObject(ValueOf(parameter.Get()).Get().punkVal, storable.Get()));
}

TEST(NetworkAttributeParameter, StreamImagePerDocumentVersion) {
  auto parameter = NewParameter(VT_I4);
  parameter->put_Name(Bstr(L"Weight"));
  parameter->put_Value(Int(12).Get());
  EXPECT_EQ("", SaveImage(parameter.Get(), 1));
  // The leading 1 is the image's own version, although the document version asked for is 2. Then
  // come the name, the declared type in 32 bits, the value as a 16-bit type followed by its data,
  // and the unset default as a bare VT_EMPTY with no data.
  const std::string expected = Image().I16(1).Text(L"Weight").I32(VT_I4).I16(VT_I4).I32(12).I16(VT_EMPTY);
  EXPECT_EQ(expected, SaveImage(parameter.Get(), 2));

  auto read = NewParameter();
  ASSERT_EQ(S_OK, LoadImage(read.Get(), expected));
  EXPECT_EQ(VARIANT_TRUE, EqualAnswer(parameter.Get(), read.Get()));
  // An unknown image version fails before any field is taken over, so the name loaded earlier is
  // still there.
  EXPECT_EQ(E_FAIL, LoadImage(read.Get(), Image().I16(2).Text(L"x")));
  BString name;
  read->get_Name(&name);
  EXPECT_EQ(L"Weight", name.View());
}

TEST(NetworkAttributeParameter, XmlRoundTripStoresValuesAsRead) {
  auto parameter = NewParameter(VT_R8);
  parameter->put_Name(Bstr(L"Factor"));
  parameter->put_Value(Int(2).Get());
  parameter->put_DefaultValue(Int(1).Get());
  FakeXmlData data;
  Write(parameter.Get(), &data);
  EXPECT_EQ(L"NetworkAttributeParameter", data.TypeName());
  ASSERT_EQ(4u, data.Elements().size());
  EXPECT_EQ(XmlKind::Text, data.Elements()[0].kind);
  EXPECT_EQ(XmlKind::Integer, data.Elements()[1].kind);
  EXPECT_EQ(XmlKind::Variant, data.Elements()[2].kind);
  EXPECT_EQ(L"DefaultValue", data.Elements()[3].name);
  // The reader has no declared type of its own, so equality also proves that VT_R8 came from the
  // XML.
  auto read = NewParameter();
  ASSERT_EQ(S_OK, QueryAs<IXMLSerialize>(read.Get())->Deserialize(&data));
  EXPECT_EQ(VARIANT_TRUE, EqualAnswer(parameter.Get(), read.Get()));

  // Without "VarType" the old type stays; an absent name becomes empty.
  FakeXmlData partial;
  partial.AddVariant(L"Value", Text(L"kept as text").Get());
  ASSERT_EQ(S_OK, QueryAs<IXMLSerialize>(read.Get())->Deserialize(&partial));
  EXPECT_EQ(VT_R8, VarTypeOf(read.Get()));
  EXPECT_EQ(VT_BSTR, ValueOf(read.Get()).Type());
  BString name;
  read->get_Name(&name);
  EXPECT_EQ(0, name.GetLength());
}

TEST(NetworkAttributeParameter, CopiesAndEqualityFollowTheImage) {
  auto parameter = NewParameter(VT_I4);
  parameter->put_Name(Bstr(L"Weight"));
  parameter->put_Value(Int(12).Get());
  const auto copy = CloneOf<INetworkAttributeParameter>(parameter.Get());
  ASSERT_TRUE(copy);
  EXPECT_EQ(VARIANT_TRUE, EqualAnswer(parameter.Get(), copy.Get()));
  // Starting at VARIANT_TRUE proves that IsIdentical writes its answer even when it returns
  // S_FALSE. An equal copy is not identical, as it is another object.
  VARIANT_BOOL identical = VARIANT_TRUE;
  EXPECT_EQ(S_FALSE, QueryAs<IClone>(parameter.Get())->IsIdentical(QueryAs<IClone>(copy.Get()).Get(), &identical));
  EXPECT_EQ(VARIANT_FALSE, identical);
  // Names are compared with case, although Describe ignores case in property names.
  copy->put_Name(Bstr(L"WEIGHT"));
  EXPECT_EQ(VARIANT_FALSE, EqualAnswer(parameter.Get(), copy.Get()));

  auto target = NewParameter();
  ASSERT_EQ(S_OK, QueryAs<IClone>(target.Get())->Assign(QueryAs<IClone>(parameter.Get()).Get()));
  EXPECT_EQ(VARIANT_TRUE, EqualAnswer(parameter.Get(), target.Get()));
  // A source of another class is refused, and the target keeps everything it received from the
  // earlier Assign.
  EXPECT_EQ(E_FAIL,
            QueryAs<IClone>(target.Get())->Assign(QueryAs<IClone>(Make<IUnknown>(CLSID_Shields).Get()).Get()));
  EXPECT_EQ(VARIANT_TRUE, EqualAnswer(parameter.Get(), target.Get()));
}

}  // namespace
}  // namespace kalvex
