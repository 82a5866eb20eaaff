// The function texts that the field and script evaluators generate: they compile byte for byte,
// the broken ones fail on the line the evaluators report, and realistic attribute scripts give the
// right values.
#include <cmath>

#include "framework/constants.h"
#include "script_test_support.h"

namespace scripttest {
namespace {

std::wstring FieldFunction(const std::wstring& params, const std::wstring& expression) {
  return L"Function ulvo__FieldValue ( " + params + L" )\r\n  ulvo__FieldValue = " + expression +
         L"\r\nEnd Function";
}

std::wstring FieldFunction(const std::wstring& params, const std::wstring& preLogic, const std::wstring& expression) {
  return L"Function ulvo__FieldValue ( " + params + L" ) \r\n " + preLogic + L"\r\n ulvo__FieldValue = " +
         expression + L"\r\nEnd Function";
}

std::wstring ScriptFunction(const std::wstring& expression) {
  return L"Function ulvo__Value (  )\r\n  ulvo__Value = " + expression + L"\r\nEnd Function";
}

// Same line layout as the field form with pre-logic, but the parameter list is empty because
// scripts reach their data through named objects.
std::wstring ScriptFunction(const std::wstring& preLogic, const std::wstring& expression) {
  return L"Function ulvo__Value (  ) \r\n " + preLogic + L"\r\n ulvo__Value = " + expression + L"\r\nEnd Function";
}

struct FieldCase {
  const char* name;
  std::wstring text;
  std::vector<VARIANT> args;  // owned by the case table, cleared at the end of the test
  std::wstring expected;      // Describe() of the result
};

class FieldFunctionTest : public ::testing::Test {
 protected:
  // Compiles and runs one case in its own Control, so variables set by one case cannot reach the
  // next. The case is taken by non-const reference because its arguments are cleared at the end,
  // which means a case can be checked only once.
  void Check(FieldCase& c, const wchar_t* function = L"ulvo__FieldValue") {
    SCOPED_TRACE(c.name);
    Control control;
    ASSERT_EQ(control.AddCode(c.text), S_OK) << std::string(c.name) << ": "
                                             << WideToUtf8(control.Error().description);
    // These point into c.args itself, so that vector must not grow or be cleared until the run is
    // over.
    std::vector<const VARIANT*> pointers;
    for (auto& a : c.args) pointers.push_back(&a);
    Args args(pointers);
    Var result;
    ASSERT_EQ(control.Run(function, args.array, &result.v), S_OK) << WideToUtf8(control.Error().description);
    EXPECT_EQ(Describe(result.v), c.expected);
    for (auto& a : c.args) VariantClear(&a);
  }
};

TEST_F(FieldFunctionTest, GeneratedExpressionsComputeTheirValues) {
  std::vector<FieldCase> cases;
  cases.push_back({"shape length in miles", FieldFunction(L"ulvoField__0", L"ulvoField__0 / 5280"),
                   {Double(10560.0)}, L"Double 2"});
  cases.push_back({"minutes from miles and speed",
                   FieldFunction(L"ulvoField__0, ulvoField__1", L"ulvoField__0 * 60 / ulvoField__1"),
                   {Double(10), Double(30)}, L"Double 20"});
  cases.push_back({"one field twice", FieldFunction(L"ulvoField__0", L"ulvoField__0 + ulvoField__0"),
                   {Long(21)}, L"Long 42"});
  // The doubled quotes make "[x]" a string literal in the script, so its brackets are plain
  // characters that & joins to the field.
  cases.push_back({"bracket inside quotes is text", FieldFunction(L"ulvoField__0", L"\"[x]\" & ulvoField__0"),
                   {Text(L"y")}, L"String [x]y"});
  cases.push_back({"dropped unclosed bracket after a blank", FieldFunction(L"ulvoField__0", L"ulvoField__0 "),
                   {Long(7)}, L"Long 7"});
  cases.push_back({"no field referenced", FieldFunction(L"", L"42"), {}, L"Integer 42"});
  cases.push_back({"Null field propagates", FieldFunction(L"ulvoField__0", L"ulvoField__0 * 2"), {Null()},
                   L"Null"});
  // A numeric literal makes the comparison numeric: the text "35" is converted and 35 > 30 holds.
  cases.push_back({"numeric text against a number", FieldFunction(L"ulvoField__0", L"ulvoField__0 > 30"),
                   {Text(L"35")}, L"Boolean True"});
  // With one text and one number, + adds instead of joining, and the converted text makes the sum
  // a Double although 5 is an Integer.
  cases.push_back({"numeric text plus a number", FieldFunction(L"ulvoField__0", L"ulvoField__0 + 5"),
                   {Text(L"35")}, L"Double 40"});
  cases.push_back({"number against a text literal", FieldFunction(L"ulvoField__0", L"ulvoField__0 = \"12\""),
                   {Long(12)}, L"Boolean True"});
  // Two texts compare character by character, so "10" sorts before "9" because "1" comes before
  // "9". As numbers the answer would be False.
  cases.push_back({"text field against a text field", FieldFunction(L"ulvoField__0, ulvoField__1",
                                                                     L"ulvoField__0 < ulvoField__1"),
                   {Text(L"10"), Text(L"9")}, L"Boolean True"});
  // When both sides are variables, one numeric and one text, no conversion takes place and the
  // number always ranks lower. So 100 < "5" is True, unlike the cases with a literal on one side.
  cases.push_back({"number variable below a text variable",
                   FieldFunction(L"ulvoField__0, ulvoField__1", L"ulvoField__0 < ulvoField__1"),
                   {Long(100), Text(L"5")}, L"Boolean True"});
  for (auto& c : cases) Check(c);
}

TEST_F(FieldFunctionTest, PreLogicSetsTheValue) {
  const std::wstring ifElseIf =
      L"If ulvoField__1 = 1 Then\r\n  s = 65\r\nElseIf ulvoField__1 = 2 Then\r\n  s = 55\r\nElse\r\n  s = 35\r\nEnd If";
  const std::wstring roadClass =
      L"Select Case UCase(ulvoField__0)\r\n  Case \"HIGHWAY\", \"MOTORWAY\"\r\n    v = 1\r\n"
      L"  Case \"LOCAL\": v = 3\r\n  Case Else\r\n    v = 2\r\nEnd Select";
  const std::wstring nullDefault = L"If IsNull(ulvoField__0) Then s = 25 Else s = ulvoField__0";
  std::vector<FieldCase> cases;
  // Field 1 is 2, so s becomes 55. Then 290400 / 5280 = 55, 55 / 55 = 1 and 1 * 60 = 60.
  cases.push_back({"If/ElseIf: second arm",
                   FieldFunction(L"ulvoField__0, ulvoField__1", ifElseIf, L"ulvoField__0 / 5280 / s * 60"),
                   {Double(5280 * 55), Long(2)}, L"Double 60"});
  cases.push_back({"If/ElseIf: Else arm",
                   FieldFunction(L"ulvoField__0, ulvoField__1", ifElseIf, L"s"),
                   {Double(1), Long(9)}, L"Integer 35"});
  // UCase turns "motorway" into "MOTORWAY", which matches the second item of the first Case list.
  cases.push_back({"Select Case on road class", FieldFunction(L"ulvoField__0", roadClass, L"v"),
                   {Text(L"motorway")}, L"Integer 1"});
  cases.push_back({"Select Case one-line case", FieldFunction(L"ulvoField__0", roadClass, L"v"),
                   {Text(L"Local")}, L"Integer 3"});
  cases.push_back({"Select Case Else", FieldFunction(L"ulvoField__0", roadClass, L"v"), {Text(L"Ramp")},
                   L"Integer 2"});
  // UCase of Null is Null, and comparing Null with a Case item never gives True, so control falls
  // to Case Else without an error.
  cases.push_back({"Select Case on a Null field", FieldFunction(L"ulvoField__0", roadClass, L"v"), {Null()},
                   L"Integer 2"});
  cases.push_back({"Null field replaced", FieldFunction(L"ulvoField__0", nullDefault, L"s"), {Null()},
                   L"Integer 25"});
  cases.push_back({"pre-logic without fields", FieldFunction(L"", L"x = 2", L"x * 3"), {}, L"Integer 6"});
  for (auto& c : cases) Check(c);
}

TEST_F(FieldFunctionTest, PreLogicWithBareLineFeedsMadeCrLf) {
  FieldCase c{"multi-line pre-logic",
              FieldFunction(L"ulvoField__0", L"d = ulvoField__0 \\ 10\r\nIf d Mod 2 = 0 Then\r\n d = -d\r\nEnd If", L"d"),
              {Long(47)}, L"Long -4"};
  Check(c);
}

struct CompileFailure {
  const char* name;
  std::wstring text;
  // Counted from 1 at the function header, not from the start of the user's own text.
  LONG line;
  LONG number;
};

TEST(GeneratedTextFailures, FailOnTheLineTheEvaluatorsReport) {
  const std::vector<CompileFailure> cases = {
      {"unclosed bracket after an operator", FieldFunction(L"ulvoField__0", L"ulvoField__0 + "), 2, 1023},
      {"unclosed double quote", FieldFunction(L"ulvoField__0", L"ulvoField__0 & \"abc"), 2, 1033},
      {"error on the first pre-logic line", FieldFunction(L"ulvoField__0", L"If ulvoField__0 > Then", L"1"), 2, 1023},
      {"error on the third pre-logic line",
       FieldFunction(L"ulvoField__0", L"a = 1\r\nb = 2\r\nc = (3", L"a"), 4, 1006},
      {"script expression that does not parse", ScriptFunction(L"Edge.Direction *"), 2, 1023},
      {"script pre-logic block left open", ScriptFunction(L"If x Then\r\n y = 1", L"y"), 5, 1012},
      {"script pre-logic first line", ScriptFunction(L"x = = 1", L"x"), 2, 1023},
      {"expression after pre-logic", ScriptFunction(L"x = 1", L"x +* 2"), 3, 1023},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Control control;
    const HRESULT hr = control.AddCode(c.text);
    EXPECT_TRUE(FAILED(hr));
    // The error number sits in the low word of the HRESULT, so 1023 (0x3FF) comes back as
    // 0x800A03FF.
    EXPECT_EQ(hr, static_cast<HRESULT>(0x800A0000u + c.number));
    const ErrorSnapshot e = control.Error();
    EXPECT_EQ(e.line, c.line);
    EXPECT_EQ(e.number, c.number);
    EXPECT_FALSE(e.description.empty());
  }
}

// The script evaluator's sequence: prelude, function, then the objects, then runs.
class ScriptEvaluatorSequence : public ::testing::Test {
 protected:
  void SetUp() override {
    edge = new FakeObject();
    edge->AddProperty(L"Direction", 1, Long(1));
    edge->AddProperty(L"EID", 2, Long(17));
    attribute = new FakeObject();
    // Stands in for a parameter lookup: it takes exactly one name, answers 45 for "Speed" and
    // fails with E_INVALIDARG for other names, which the unknown-parameter test relies on.
    attribute->AddMember(L"Value", 1, [](WORD, std::vector<VARIANT*>& args, VARIANT* result) -> HRESULT {
      if (args.size() != 1) return DISP_E_BADPARAMCOUNT;
      // An argument may arrive as a reference to another VARIANT, so it is unwrapped before its
      // type is tested.
      const VARIANT* name = args[0]->vt == (VT_BYREF | VT_VARIANT) ? args[0]->pvarVal : args[0];
      if (name->vt != VT_BSTR || std::wstring(BstrView(name->bstrVal)) != L"Speed") return E_INVALIDARG;
      *result = Double(45);
      return S_OK;
    });
  }
  void TearDown() override {
    edge->Release();
    attribute->Release();
  }

  // Stops at the first failing step and returns its HRESULT, so a caller sees a compile error
  // unchanged. The prelude goes in before the function so that its names are already constants
  // when the function compiles.
  HRESULT Compile(Control& c, const std::wstring& function) {
    c->put_UseSafeSubset(VARIANT_FALSE);
    HRESULT hr = c.AddCode(kalvex::kScriptConstantsPrelude);
    if (SUCCEEDED(hr)) hr = c.AddCode(function);
    if (SUCCEEDED(hr)) hr = c->put_AllowUI(VARIANT_FALSE);
    if (SUCCEEDED(hr)) hr = c->AddObject(Bstr(L"Edge"), edge, VARIANT_FALSE);
    // VARIANT_TRUE makes the object's members global, which is why scripts can write
    // Value("Speed") without a qualifier. Edge is added with VARIANT_FALSE and must be named.
    if (SUCCEEDED(hr)) hr = c->AddObject(Bstr(L"Attribute"), attribute, VARIANT_TRUE);
    return hr;
  }

  std::wstring RunValue(const std::wstring& function) {
    Control c;
    EXPECT_EQ(Compile(c, function), S_OK) << WideToUtf8(c.Error().description);
    Args none;
    Var result;
    EXPECT_EQ(c.Run(L"ulvo__Value", none.array, &result.v), S_OK) << WideToUtf8(c.Error().description);
    return Describe(result.v);
  }

  FakeObject* edge = nullptr;
  FakeObject* attribute = nullptr;
};

TEST_F(ScriptEvaluatorSequence, ScriptsSeeThePreludeTheElementAndTheAttribute) {
  EXPECT_EQ(RunValue(ScriptFunction(L"ulvoNEDAlongDigitized")), L"Integer 1");
  EXPECT_EQ(RunValue(ScriptFunction(L"Edge.Direction = ulvoNEDAlongDigitized")), L"Boolean True");
  EXPECT_EQ(RunValue(ScriptFunction(L"Edge.EID * 2")), L"Long 34");
  EXPECT_EQ(RunValue(ScriptFunction(L"Value(\"Speed\") * 2")), L"Double 90");
  EXPECT_EQ(RunValue(ScriptFunction(L"Attribute.Value(\"Speed\")")), L"Double 45");
  // Direction is 1, the along-digitized value, so the Else arm sets f to 1 and the result is 1 *
  // 45.
  EXPECT_EQ(RunValue(ScriptFunction(
                L"If Edge.Direction = ulvoNEDAgainstDigitized Then\r\n  f = 2\r\nElse\r\n  f = 1\r\nEnd If",
                L"f * Value(\"Speed\")")),
            L"Double 45");
}

// The prelude's names are constants: no script changes them for the elements after it.
TEST_F(ScriptEvaluatorSequence, ThePreludesNamesCannotBeRebound) {
  // Plain assignment, Set and a For counter are three ways to rebind a name. Each is refused while
  // compiling, with error 501 (0x1F5), before anything runs.
  for (const wchar_t* preLogic : {L"ulvoNETEdge = 5", L"Set ulvoNETEdge = Edge",
                                  L"For ulvoNETEdge = 1 To 2 : Next"}) {
    Control c;
    EXPECT_EQ(Compile(c, ScriptFunction(preLogic, L"ulvoNETEdge")), static_cast<HRESULT>(0x800A01F5))
        << WideToUtf8(preLogic);
  }
  // Added again after the prelude, the same lines cannot change the values either.
  Control c;
  ASSERT_EQ(Compile(c, ScriptFunction(L"ulvoNETEdge")), S_OK);
  EXPECT_TRUE(FAILED(c.AddCode(L"ulvoNETEdge = 7")));
  Var result;
  ASSERT_EQ(c.Run(L"ulvo__Value", nullptr, &result.v), S_OK);
  EXPECT_EQ(Describe(result.v), L"Integer 2");
  // A local of the same name hides the constant for its procedure only.
  EXPECT_EQ(RunValue(ScriptFunction(L"Dim ulvoNETEdge\r\n ulvoNETEdge = 5", L"ulvoNETEdge")), L"Integer 5");
}

TEST_F(ScriptEvaluatorSequence, TestCompileNeedsNeitherPreludeNorObjects) {
  Control c;
  // Names that are not yet known are looked up only at run time, so a syntax check can use a bare
  // Control.
  EXPECT_EQ(c.AddCode(ScriptFunction(L"Edge.Direction * ulvoNETEdge + Value(\"x\")")), S_OK);
}

TEST_F(ScriptEvaluatorSequence, UnknownParameterIsARunTimeError) {
  Control c;
  ASSERT_EQ(Compile(c, ScriptFunction(L"Value(\"Nope\")")), S_OK);
  Var result;
  const HRESULT hr = c.Run(L"ulvo__Value", nullptr, &result.v);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(c.Error().number, 5);
  EXPECT_EQ(c.Error().line, 2);
}

// An edge source adds only "Edge": a script that names "Junction" fails when it runs, not before.
TEST_F(ScriptEvaluatorSequence, AnObjectNotAddedIsARunTimeError) {
  Control c;
  ASSERT_EQ(Compile(c, ScriptFunction(L"x = 1", L"Junction.EID")), S_OK);
  Var result;
  EXPECT_EQ(c.Run(L"ulvo__Value", nullptr, &result.v), static_cast<HRESULT>(0x800A01A8));
  const ErrorSnapshot e = c.Error();
  EXPECT_EQ(e.number, 424);
  EXPECT_EQ(e.line, 3);
  EXPECT_EQ(e.description, L"Object required: 'Junction'");
}

}  // namespace
}  // namespace scripttest
