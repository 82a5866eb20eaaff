// The control's surface: creation, language and reset, the error object's lifetime, the limits
// that end runaway scripts, the functions a script must not reach, and malformed input.
#include <random>

#include "platform/com/registry.h"
#include "script_test_support.h"

namespace scripttest {
namespace {

// Drives the script control through its COM interface and pins down the result codes, error
// numbers and lines it reports. Script failures come back as 0x800A0000 plus the error number, so
// 0x800A0023 is error 35. Code is compiled by AddCode and run by Run, which is why many tests
// expect the first to succeed and the second to fail. Tests of limits write their budgets to the
// registry through the ScriptLimits fixture, and the malformed input is judged on AddCode alone.
TEST(ScriptControlCreation, ComesFromTheClassMapAndCanBeMadeToFail) {
  ComPtr<IScriptControl> control;
  ASSERT_EQ(CreateByClsid(CLSID_ScriptControl, &control), S_OK);
  EXPECT_TRUE(control);
  classmap::InjectCreateFailure(CLSID_ScriptControl, E_OUTOFMEMORY);
  ComPtr<IScriptControl> failed;
  EXPECT_EQ(CreateByClsid(CLSID_ScriptControl, &failed), E_OUTOFMEMORY);
  EXPECT_FALSE(failed);
  // Injecting S_OK takes the failure away again; the other tests create this class too.
  classmap::InjectCreateFailure(CLSID_ScriptControl, S_OK);
  EXPECT_EQ(CreateByClsid(CLSID_ScriptControl, &failed), S_OK);
}

TEST(ScriptControlLanguage, OnlyVBScriptAndSettingItResets) {
  ComPtr<IScriptControl> control;
  ASSERT_EQ(CreateByClsid(CLSID_ScriptControl, &control), S_OK);
  // Code is refused until a language has been set.
  EXPECT_EQ(control->AddCode(Bstr(L"x = 1")), E_UNEXPECTED);
  EXPECT_EQ(control->put_Language(Bstr(L"JScript")), E_INVALIDARG);
  EXPECT_EQ(control->put_Language(Bstr(L"vbscript")), S_OK);
  EXPECT_EQ(control->AddCode(Bstr(L"Function F()\r\n F = 1\r\nEnd Function")), S_OK);
  Var result;
  EXPECT_EQ(control->Run(Bstr(L"F"), nullptr, &result.v), S_OK);
  // Setting the same language again still drops F, so the next Run reports error 35, as for a
  // procedure that never existed.
  EXPECT_EQ(control->put_Language(Bstr(L"VBScript")), S_OK);
  EXPECT_EQ(control->Run(Bstr(L"F"), nullptr, &result.v), static_cast<HRESULT>(0x800A0023));
}

TEST(ScriptControlLanguage, ResetDropsCodeAndObjects) {
  Control c;
  auto* object = new FakeObject();
  ASSERT_EQ(c->AddObject(Bstr(L"Thing"), object, VARIANT_FALSE), S_OK);
  ASSERT_EQ(c.AddCode(L"Function F()\r\n F = IsObject(Thing)\r\nEnd Function"), S_OK);
  ASSERT_EQ(c->Reset(), S_OK);
  Var result;
  EXPECT_TRUE(FAILED(c.Run(L"F", nullptr, &result.v)));
  ASSERT_EQ(c.AddCode(L"Function F()\r\n F = IsObject(Thing)\r\nEnd Function"), S_OK);
  ASSERT_EQ(c.Run(L"F", nullptr, &result.v), S_OK);
  // After the reset Thing is just an undeclared variable, so IsObject answers False. The language
  // need not be set again before adding code.
  EXPECT_EQ(Describe(result.v), L"Boolean False");
  // The control is still alive here, so it was Reset itself that gave up the reference.
  EXPECT_EQ(object->Release(), 0u);
}

TEST(ScriptControlRun, ArgumentsAndResults) {
  Control c;
  ASSERT_EQ(c.AddCode(L"Function Add(a, b)\r\n Add = a + b\r\nEnd Function\r\nSub Nothing1()\r\nEnd Sub"), S_OK);
  VARIANT two = Double(2);
  VARIANT three = Long(3);
  Args args({&two, &three});
  Var result;
  // Procedure names ignore case too, and Double 2 plus Long 3 gives a Double.
  ASSERT_EQ(c.Run(L"add", args.array, &result.v), S_OK);
  EXPECT_EQ(Describe(result.v), L"Double 5");
  Var none;
  EXPECT_EQ(c.Run(L"Nothing1", nullptr, &none.v), S_OK);
  // A Sub has no value to return, so the result stays empty.
  EXPECT_EQ(none.v.vt, VT_EMPTY);
  Args one({&two});
  Var wrong;
  // 0x1C2 is 450, the wrong number of arguments: Add takes two and gets one.
  EXPECT_EQ(c.Run(L"Add", one.array, &wrong.v), static_cast<HRESULT>(0x800A01C2));
  EXPECT_EQ(c.Error().number, 450);
  EXPECT_EQ(c.Run(L"Missing", nullptr, &wrong.v), static_cast<HRESULT>(0x800A0023));
  EXPECT_EQ(c.Error().number, 35);
  // An array not yet sized comes back as an array without elements.
  ASSERT_EQ(c.AddCode(L"Function NoItems()\r\n Dim a()\r\n NoItems = a\r\nEnd Function"), S_OK);
  Var empty;
  ASSERT_EQ(c.Run(L"NoItems", nullptr, &empty.v), S_OK);
  ASSERT_EQ(empty.v.vt, VT_ARRAY | VT_VARIANT);
  EXPECT_EQ(empty.v.parray->rgsabound[0].cElements, 0u);
}

TEST(ScriptErrorObject, KeepsNumberDescriptionAndLineUntilTheNextOperation) {
  Control c;
  ComPtr<IScriptError> error;
  // Fetched before anything has failed, this same pointer later shows the error of AddCode, so it
  // follows the control's current state and is no copy.
  ASSERT_EQ(c->get_Error(&error), S_OK);
  const HRESULT hr = c.AddCode(L"Function F()\r\n  x = 1\r\n  y = (2 +\r\nEnd Function");
  EXPECT_EQ(hr, static_cast<HRESULT>(0x800A03FF));
  LONG number = 0, line = 0;
  BSTR description = nullptr;
  error->get_Number(&number);
  error->get_Line(&line);
  error->get_Description(&description);
  EXPECT_EQ(number, 1023);
  EXPECT_EQ(line, 3);
  EXPECT_EQ(BstrView(description), L"Expected expression");
  // The string returned by get_Description belongs to the caller.
  SysFreeString(description);
  // Settings and a second look leave it; the next operation clears it.
  c->put_AllowUI(VARIANT_FALSE);
  ComPtr<IScriptError> again;
  c->get_Error(&again);
  EXPECT_TRUE(again.Get() == error.Get());
  EXPECT_EQ(c.Error().line, 3);
  EXPECT_EQ(c.AddCode(L"z = 1"), S_OK);
  EXPECT_EQ(c.Error().number, 0);
  EXPECT_EQ(c.Error().line, 0);
  // Run-time errors: the line within the chunk that defined the procedure.
  ASSERT_EQ(c.AddCode(L"' helpers\r\nFunction G(v)\r\n  G = 10 / v\r\nEnd Function"), S_OK);
  VARIANT zero = Double(0);
  Args args({&zero});
  Var result;
  EXPECT_EQ(c.Run(L"G", args.array, &result.v), static_cast<HRESULT>(0x800A000B));
  EXPECT_EQ(c.Error().number, 11);
  EXPECT_EQ(c.Error().line, 3);
  EXPECT_EQ(c.Error().description, L"Division by zero");
  // Clearing through the pointer fetched at the start also empties what c.Error() reads.
  error->Clear();
  EXPECT_EQ(c.Error().number, 0);
}

TEST(ScriptErrorObject, ModuleLevelCodeRunsOnceAtTheNextRun) {
  Control c;
  ASSERT_EQ(c.AddCode(L"a = 1\r\nb = CLng(\"x\")\r\nFunction T()\r\n T = a\r\nEnd Function"), S_OK);
  Var failed;
  EXPECT_EQ(c.Run(L"T", nullptr, &failed.v), static_cast<HRESULT>(0x800A000D));
  EXPECT_EQ(c.Error().number, 13);
  EXPECT_EQ(c.Error().line, 2);
  Var result;
  // The module-level lines are not tried again, so T now runs, and a still has the value set
  // before the failure.
  ASSERT_EQ(c.Run(L"T", nullptr, &result.v), S_OK);
  EXPECT_EQ(Describe(result.v), L"Integer 1");
}

// The limits live in the registry, which is emptied before and after each test so that a small
// budget cannot reach another one.
class ScriptLimits : public ::testing::Test {
 protected:
  void SetUp() override { registry::Reset(); }
  void TearDown() override { registry::Reset(); }
  static void SetSetting(const wchar_t* name, DWORD value) {
    HKEY key = nullptr;
    // ASSERT leaves only this helper, not the calling test, though the failure is still recorded.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kScriptSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
  }
  // The code must define T and must compile; module-level lines in it run as part of the same Run.
  // The control is the caller's, so it can be looked at afterwards.
  static ErrorSnapshot RunFails(Control& c, const std::wstring& code) {
    EXPECT_EQ(c.AddCode(code), S_OK) << WideToUtf8(c.Error().description);
    Var result;
    EXPECT_TRUE(FAILED(c.Run(L"T", nullptr, &result.v)));
    return c.Error();
  }
};

TEST_F(ScriptLimits, EndlessLoopsEndWithAnError) {
  SetSetting(kScriptStepBudgetSetting, 5000);
  // The For loop never ends because its body sets i back to 1 each time. The last loop checks that
  // On Error Resume Next cannot swallow the budget error along with the divisions by zero.
  const std::vector<std::wstring> loops = {
      L"Function T()\r\n Do\r\n Loop\r\nEnd Function",
      L"Function T()\r\n While True\r\n Wend\r\nEnd Function",
      L"Function T()\r\n For i = 1 To 2\r\n  i = 1\r\n Next\r\nEnd Function",
      L"Function T()\r\n On Error Resume Next\r\n Do\r\n  x = 1 / 0\r\n Loop\r\nEnd Function",
  };
  for (const auto& code : loops) {
    Control c;
    const ErrorSnapshot e = RunFails(c, code);
    EXPECT_EQ(e.number, 1100) << WideToUtf8(code);
    EXPECT_GT(e.line, 1);
  }
  // Module-level code is under the step budget as well, although T itself is empty.
  Control module;
  EXPECT_EQ(RunFails(module, L"Do\r\nLoop\r\nFunction T()\r\nEnd Function").number, 1100);
}

// No setting is written here, so this relies on the built-in step budget.
TEST_F(ScriptLimits, TheDefaultBudgetEndsAnEndlessLoopToo) {
  Control c;
  EXPECT_EQ(RunFails(c, L"Function T()\r\n Do\r\n Loop\r\nEnd Function").number, 1100);
}

TEST_F(ScriptLimits, TheBudgetIsPerRun) {
  SetSetting(kScriptStepBudgetSetting, 5000);
  Control c;
  ASSERT_EQ(c.AddCode(L"Function T()\r\n For i = 1 To 300\r\n  s = s + i\r\n Next\r\n T = s\r\nEnd Function"), S_OK);
  // The same control runs the loop of 300 passes three times; each Run must start with the full
  // 5000 steps.
  for (int run = 0; run < 3; ++run) {
    Var result;
    ASSERT_EQ(c.Run(L"T", nullptr, &result.v), S_OK) << run;
  }
}

TEST_F(ScriptLimits, TheMemoryBudgetIsASettingForAllTheControlsValues) {
  // keep is a module-level variable, so it survives between runs and grows by 300000 characters
  // each time.
  const std::wstring code = L"Dim keep\r\nFunction T()\r\n keep = keep & Space(300000)\r\n T = Len(keep)\r\nEnd Function";
  Control roomy;
  // With no setting written, the default budget has room for four runs; the same code fails later
  // only because of the smaller one.
  ASSERT_EQ(roomy.AddCode(code), S_OK);
  for (int run = 0; run < 4; ++run) {
    Var result;
    ASSERT_EQ(roomy.Run(L"T", nullptr, &result.v), S_OK) << WideToUtf8(roomy.Error().description);
  }
  // 4 MiB: the second run makes 3.6 MB of texts, which fit alone but not beside the 1.2 MB the
  // global kept from the first.
  SetSetting(kScriptMemoryBudgetSetting, 4u << 20);
  Control tight;
  ASSERT_EQ(tight.AddCode(code), S_OK);
  HRESULT hr = S_OK;
  int runs = 0;
  // The failing run is counted too: the first succeeds, the second fails, and runs ends at 2. The
  // bound of 10 stops the loop should the budget never bite.
  for (; runs < 10 && SUCCEEDED(hr); ++runs) {
    Var result;
    hr = tight.Run(L"T", nullptr, &result.v);
  }
  EXPECT_EQ(hr, static_cast<HRESULT>(0x800A044E));
  EXPECT_EQ(tight.Error().number, 1102);
  EXPECT_EQ(runs, 2);
}

TEST_F(ScriptLimits, RunawayRecursionEndsWithOutOfStackSpace) {
  SetSetting(kScriptCallDepthSetting, 50);
  Control c;
  ErrorSnapshot e = RunFails(c, L"Function T()\r\n T = T() + 1\r\nEnd Function");
  EXPECT_EQ(e.number, 28);
  Control deep;
  // T, then D(40) down to D(0), makes 42 nested calls, which fits in the 50 allowed.
  ASSERT_EQ(deep.AddCode(L"Function D(n)\r\n If n = 0 Then D = 0 Else D = D(n - 1) + 1\r\nEnd Function\r\n"
                         L"Function T()\r\n T = D(40)\r\nEnd Function"),
            S_OK);
  Var result;
  EXPECT_EQ(deep.Run(L"T", nullptr, &result.v), S_OK);
  EXPECT_EQ(result.v.iVal, 40);
}

TEST_F(ScriptLimits, ScriptsThatBuildWithoutEndStopAtABudget) {
  // Each script must stop at the limit named beside it. Doubling a text and keeping 1001 separate
  // long ones run out of memory (1102). Wrapping an array in another, or storing an array in its
  // own element, goes one level deeper each pass (1101). ReDim replaces the array each time, so
  // memory does not pile up and the steps run out first (1100).
  const std::vector<std::pair<std::wstring, LONG>> builders = {
      {L"Function T()\r\n s = \"x\"\r\n Do\r\n  s = s & s\r\n Loop\r\nEnd Function", 1102},
      {L"Function T()\r\n Dim a(1000)\r\n For i = 0 To 1000\r\n  a(i) = Space(3000000)\r\n Next\r\nEnd Function", 1102},
      {L"Function T()\r\n a = Array()\r\n For i = 1 To 100\r\n  a = Array(a)\r\n Next\r\nEnd Function", 1101},
      {L"Function T()\r\n Do\r\n  ReDim a(1000000)\r\n Loop\r\nEnd Function", 1100},
      {L"Function T()\r\n Dim a(1)\r\n For i = 1 To 100\r\n  a(0) = a\r\n Next\r\nEnd Function", 1101},
  };
  for (const auto& [code, number] : builders) {
    Control c;
    EXPECT_EQ(RunFails(c, code).number, number) << WideToUtf8(code);
  }
  // One long text held many times is shared, not copied.
  Control shared;
  // The loop matches the second builder above, except that Space is called once outside it. There,
  // 1001 separate texts break the budget; here the same number of elements must fit.
  ASSERT_EQ(shared.AddCode(L"Function T()\r\n s = Space(3000000)\r\n Dim a(1000)\r\n For i = 0 To 1000\r\n"
                           L"  a(i) = s\r\n Next\r\n T = Len(a(1000))\r\nEnd Function"),
            S_OK);
  Var result;
  ASSERT_EQ(shared.Run(L"T", nullptr, &result.v), S_OK) << WideToUtf8(shared.Error().description);
  EXPECT_EQ(result.v.lVal, 3000000);
}

TEST(ScriptSafety, NoWayToCreateObjectsEvaluateTextOrReachTheSystem) {
  const std::vector<std::wstring> attempts = {
      L"Set o = CreateObject(\"WScript.Shell\")",
      L"Set o = GetObject(\"winmgmts:\")",
      L"Execute \"x = 1\"",
      L"ExecuteGlobal \"x = 1\"",
      L"x = Eval(\"1 + 1\")",
      L"MsgBox \"hi\"",
      L"x = InputBox(\"?\")",
      L"Set fso = CreateObject(\"Scripting.FileSystemObject\")",
      L"x = Shell(\"ls\")",
      L"Kill \"file\"",
  };
  for (const auto& line : attempts) {
    Control c;
    // An unknown name is no compile error, so AddCode succeeds and the refusal comes at Run.
    ASSERT_EQ(c.AddCode(L"Function T()\r\n " + line + L"\r\n T = 1\r\nEnd Function"), S_OK) << WideToUtf8(line);
    Var result;
    EXPECT_TRUE(FAILED(c.Run(L"T", nullptr, &result.v))) << WideToUtf8(line);
    EXPECT_NE(c.Error().number, 0);
  }
}

// The cases fill this by position. line and number have the same type, so swapping them still
// compiles and only shows as failed checks.
struct Malformed {
  const char* name;
  std::wstring code;
  LONG line;
  LONG number;
};

// Zero or a negative count gives an empty string.
std::wstring Repeat(const std::wstring& s, int n) {
  std::wstring r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

TEST(MalformedInput, IsACompileErrorWithItsLine) {
  const std::vector<Malformed> cases = {
      {"stray operator", L"x = 1\r\n* 2", 2, 1024},
      {"unterminated string", L"x = \"abc", 1, 1033},
      {"invalid character", L"x = 1\r\ny = 2 # 3", 2, 1032},
      {"End without block", L"End If", 1, 1024},
      {"Next without For", L"x = 1\r\nNext", 2, 1024},
      {"Function never ended", L"Function F()\r\n x = 1\r\n", 3, 1014},
      {"nested Function", L"Function F()\r\nFunction G()\r\nEnd Function\r\nEnd Function", 2, 1002},
      {"Exit Do outside a loop", L"Function F()\r\n Exit Do\r\nEnd Function", 2, 1039},
      {"duplicate procedure", L"Sub A()\r\nEnd Sub\r\nSub A()\r\nEnd Sub", 3, 1041},
      {"duplicate parameter", L"Function F(a, A)\r\nEnd Function", 1, 1041},
      {"Const needs a literal", L"Const C = x", 1, 1045},
      {"assignment to a constant", L"Const C = 1\r\nC = 2", 2, 501},
      {"continuation at the end", L"x = 1 + _", 1, 1032},
      {"bad hex", L"x = &HZ", 1, 1031},
      {"Case outside Select", L"Case 1", 1, 1024},
      {"Select without Case", L"Select Case x\r\n y = 1\r\nEnd Select", 2, 1021},
      {"class definitions are not offered", L"Class C\r\nEnd Class", 1, 1024},
      {"deep parentheses", L"x = " + Repeat(L"(", 5000) + L"1" + Repeat(L")", 5000), 1, 1101},
      {"deep unary minus", L"x = " + Repeat(L"-", 5000) + L"1", 1, 1101},
      {"very long operator chain", L"x = 1" + Repeat(L" + 1", 5000), 1, 1101},
      {"deeply nested If", Repeat(L"If x Then\r\n", 500) + Repeat(L"End If\r\n", 500), 65, 1101},
      {"parentheses one deeper than allowed", L"x = " + Repeat(L"(", 65) + L"1" + Repeat(L")", 65), 1, 1101},
      {"deep member chain", L"x = a" + Repeat(L".b", 5000), 1, 1101},
      {"For Each without In", L"For Each x Of a\r\nNext", 1, 1046},
      {"Do followed by a word", L"Do x\r\nLoop", 1, 1028},
      {"NUL characters", std::wstring(L"x = 1\0\0+", 9), 1, 1023},
  };
  for (const auto& c : cases) {
    // Names the case in the message of each failed check below.
    SCOPED_TRACE(c.name);
    Control control;
    // Nothing is run, so the error has to come from compiling.
    EXPECT_TRUE(FAILED(control.AddCode(c.code)));
    const ErrorSnapshot e = control.Error();
    EXPECT_EQ(e.number, c.number);
    EXPECT_EQ(e.line, c.line);
  }
}

TEST(MalformedInput, RandomTextNeverCrashes) {
  // The fixed seed gives the same 400 texts every time, so a crash can be repeated.
  std::mt19937 random(12345);
  const std::wstring alphabet = L"If Then Else End Function Sub Do Loop For To Next While Wend Select Case Dim ReDim ( ) , . : _ \r\n \" ' + - * / \\ ^ & = < > x y 1 2.5 &H #";
  for (int i = 0; i < 400; ++i) {
    std::wstring code;
    const int length = 1 + static_cast<int>(random() % 200);
    // Single characters are picked, not whole words, so keywords appear only by chance.
    for (int k = 0; k < length; ++k) code += alphabet[random() % alphabet.size()];
    Control control;
    // Neither result is checked, since failing is as good as succeeding here; Run is tried even
    // when the code did not compile.
    control.AddCode(code);
    Var result;
    control.Run(L"x", nullptr, &result.v);
  }
}

TEST(Reentrancy, ACallFromInsideARunningScriptIsRefused) {
  Control c;
  auto* object = new FakeObject();
  // A plain pointer holds no reference, so the lambda, stored in an object that the control holds,
  // does not keep the control alive. It stays valid because the script runs only while c.control
  // is set.
  IScriptControl* raw = c.control.Get();
  HRESULT inner = S_OK;
  // The lambda captures locals by reference, so the object must not be poked after this test
  // returns.
  object->AddMember(L"Poke", 1, [&](WORD, std::vector<VARIANT*>&, VARIANT*) -> HRESULT {
    inner = raw->AddCode(Bstr(L"y = 2"));
    return S_OK;
  });
  ASSERT_EQ(c->AddObject(Bstr(L"Obj"), object, VARIANT_FALSE), S_OK);
  inner = S_OK;
  // The outer call succeeds because Poke returns S_OK whatever happened inside; the refusal is
  // seen only in inner.
  EXPECT_EQ(c.Execute(L"Sub S()\r\n Obj.Poke\r\nEnd Sub\r\nS"), S_OK);
  EXPECT_EQ(inner, E_UNEXPECTED);
  // Dropping the control first releases its hold on the object, leaving the test's own reference
  // as the last.
  c.control = nullptr;
  EXPECT_EQ(object->Release(), 0u);
}

}  // namespace
}  // namespace scripttest
