// The language's operators, variant rules, statements and built-ins, as tables of expressions or
// small programs and the value they must give.
#include "script_test_support.h"

namespace scripttest {
namespace {

// The expected text names the subtype as well as the value, so a right number of the wrong width
// fails: Integer 3 does not match Long 3.
struct ExprCase {
  const wchar_t* expression;
  const wchar_t* expected;  // Describe() of the result
};

// EvalExpression builds a new control for each row, so no variable or error passes between rows
// and their order is free. EXPECT lets the remaining rows run after a bad one.
void CheckExpressions(const std::vector<ExprCase>& cases) {
  for (const auto& c : cases) {
    Var result;
    ErrorSnapshot error;
    const HRESULT hr = EvalExpression(c.expression, &result.v, &error);
    EXPECT_EQ(hr, S_OK) << WideToUtf8(c.expression) << ": " << WideToUtf8(error.description);
    EXPECT_EQ(Describe(result.v), c.expected) << WideToUtf8(c.expression);
  }
}

// Arithmetic binds tighter than &, then come comparisons, then the logical operators. So 1 + 2 & 3
// joins 3 and 3 into 33, and Not 1 = 2 negates the comparison.
TEST(Operators, PrecedenceFollowsTheLanguage) {
  // Power groups from the left and before unary minus: 2 ^ 3 ^ 2 is 8 ^ 2 = 64, and -2 ^ 2 is -(2
  // ^ 2). On whole numbers And works bit by bit: 12 And 10 is 1100 with 1010, giving 1000 = 8. In
  // the last row a and b are undeclared, hence Empty, and count as 0.
  CheckExpressions({
      {L"2 + 3 * 4", L"Integer 14"},
      {L"(2 + 3) * 4", L"Integer 20"},
      {L"-2 ^ 2", L"Double -4"},
      {L"2 ^ 3 ^ 2", L"Double 64"},
      {L"2 ^ -1", L"Double 0.5"},
      {L"7 \\ 2 * 2", L"Integer 1"},  // * before \ .
      {L"7 Mod 4 \\ 2", L"Integer 1"},  // \ before Mod
      {L"10 - 4 - 3", L"Integer 3"},
      {L"1 + 2 & 3", L"String 33"},
      {L"\"a\" & 1 + 2", L"String a3"},
      {L"1 + 1 = 2", L"Boolean True"},
      {L"Not 1 = 2", L"Boolean True"},
      {L"Not 0", L"Integer -1"},
      {L"True Or False And False", L"Boolean True"},
      {L"False Imp False", L"Boolean True"},
      {L"True Eqv False Or True", L"Boolean True"},
      {L"True Xor True Or True", L"Boolean False"},
      {L"12 And 10", L"Integer 8"},
      {L"12 Or 3", L"Integer 15"},
      {L"-3 * -3", L"Integer 9"},
      {L"a * -b + 1", L"Integer 1"},
  });
}

// A result too large for its type moves to a wider one: 200 * 200 = 40000 exceeds 32767 and
// becomes Long. Byte has no sign, so 2 - 3 becomes an Integer, while 25 still fits and stays Byte.
TEST(Operators, IntegerSizesAndPromotion) {
  // -32768 is Long because the minus applies to the literal 32768, already too large for Integer.
  // &HFFFF is read as 16 bits and gives -1, while &H10000 needs Long. Single plus an Integer stays
  // Single, but plus the Long 100000 it becomes Double.
  CheckExpressions({
      {L"32767 + 1", L"Long 32768"},
      {L"-32768", L"Long -32768"},
      {L"200 * 200", L"Long 40000"},
      {L"2147483647 + 1", L"Double 2147483648"},
      {L"65536 * 65536", L"Double 4294967296"},
      {L"CByte(200) + CByte(100)", L"Integer 300"},
      {L"CByte(2) - CByte(3)", L"Integer -1"},
      {L"CByte(5) * CByte(5)", L"Byte 25"},
      {L"CSng(1.5) + 1", L"Single 2.500000"},
      {L"CSng(1.5) + 100000", L"Double 100001.5"},
      {L"True + True", L"Integer -2"},
      {L"&HFF", L"Integer 255"},
      {L"&HFFFF", L"Integer -1"},
      {L"&H10000", L"Long 65536"},
      {L"&H7FFFFFFF", L"Long 2147483647"},
      {L"1.5E3", L"Double 1500"},
      {L".5 + 1", L"Double 1.5"},
      {L"2147483648", L"Double 2147483648"},
  });
}

TEST(Operators, DivisionAndRounding) {
  // Int goes down and Fix goes toward zero, so they differ on negative fractions: -2.5 gives -3
  // and -2. Round and Int leave an Integer argument an Integer.
  CheckExpressions({
      {L"6 / 3", L"Double 2"},
      {L"7 / 2", L"Double 3.5"},
      {L"7 \\ 2", L"Integer 3"},
      {L"-7 \\ 2", L"Integer -3"},
      {L"2.5 \\ 1", L"Long 2"},   // banker's rounding of the operand
      {L"3.5 \\ 1", L"Long 4"},
      {L"-7 Mod 3", L"Integer -1"},
      {L"7.5 Mod 2", L"Long 0"},  // 7.5 rounds to 8
      {L"CInt(2.5)", L"Integer 2"},
      {L"CInt(3.5)", L"Integer 4"},
      {L"CInt(-2.5)", L"Integer -2"},
      {L"CLng(\"12.5\")", L"Long 12"},
      {L"Round(2.5)", L"Double 2"},
      {L"Round(3.5)", L"Double 4"},
      {L"Round(1.2345, 2)", L"Double 1.23"},
      {L"Round(7)", L"Integer 7"},
      {L"Int(-2.5)", L"Double -3"},
      {L"Fix(-2.5)", L"Double -2"},
      {L"Int(7)", L"Integer 7"},
  });
}

// Null spreads through arithmetic, comparison and Not, so even Null = Null is Null. It stops where
// the other operand settles the answer, as in Null And False. With & a single Null counts as empty
// text.
TEST(Operators, NullEmptyAndTexts) {
  // Empty acts as 0 or as empty text, whichever the other operand needs, so it equals both. Two
  // strings under + are joined, but a string and a number are added as Double.
  CheckExpressions({
      {L"Null + 1", L"Null"},
      {L"Null & \"a\"", L"String a"},
      {L"Null & Null", L"Null"},
      {L"Null = Null", L"Null"},
      {L"Null > 1", L"Null"},
      {L"Not Null", L"Null"},
      {L"Null And False", L"Boolean False"},
      {L"Null Or True", L"Boolean True"},
      {L"Null And True", L"Null"},
      {L"Empty + 1", L"Integer 1"},
      {L"Empty & \"x\"", L"String x"},
      {L"Empty = 0", L"Boolean True"},
      {L"Empty = \"\"", L"Boolean True"},
      {L"IsEmpty(undeclared)", L"Boolean True"},
      {L"\"3\" + \"4\"", L"String 34"},
      {L"\"3\" + 4", L"Double 7"},
      {L"\"3\" * \"4\"", L"Double 12"},
      {L"\"abc\" < \"abd\"", L"Boolean True"},
      {L"\"a\" = \"A\"", L"Boolean False"},
      {L"\"10\" = 10", L"Boolean True"},
      {L"\"He said \"\"hi\"\"\"", L"String He said \"hi\""},
      {L"1.5 & \"\"", L"String 1.5"},
      {L"CStr(0.1 + 0.2)", L"String 0.3"},
      {L"CStr(1E+20)", L"String 1E+20"},
      {L"CStr(True)", L"String True"},
      {L"CBool(\"false\")", L"Boolean False"},
      {L"CBool(2)", L"Boolean True"},
      {L"CDbl(\" 12.5 \")", L"Double 12.5"},
      {L"CDbl(\"&H10\")", L"Double 16"},
  });
}

// Positions count from 1, and 0 means not found. A start argument moves the search but not the
// counting: from 4, the second l of hello is still at 4. Mid past the end gives empty text, so
// that expected value ends in a space.
TEST(Builtins, TextFunctions) {
  // A compare argument of 1 ignores letter case. Without it StrComp goes by character code, where
  // a (97) comes after B (66), giving 1. In Replace the count follows the start, and -1 means no
  // limit. Splitting empty text gives no items, hence the upper bound -1.
  CheckExpressions({
      {L"Len(\"hello\")", L"Long 5"},
      {L"Len(Null)", L"Null"},
      {L"Len(123)", L"Long 3"},
      {L"Left(\"hello\", 2)", L"String he"},
      {L"Right(\"hello\", 3)", L"String llo"},
      {L"Left(\"hi\", 10)", L"String hi"},
      {L"Mid(\"hello\", 2, 3)", L"String ell"},
      {L"Mid(\"hello\", 4)", L"String lo"},
      {L"Mid(\"hello\", 9)", L"String "},
      {L"InStr(\"hello\", \"l\")", L"Long 3"},
      {L"InStr(4, \"hello\", \"l\")", L"Long 4"},
      {L"InStr(1, \"HELLO\", \"l\", 1)", L"Long 3"},
      {L"InStr(\"hello\", \"z\")", L"Long 0"},
      {L"InStr(Null, \"z\")", L"Null"},
      {L"InStrRev(\"hello\", \"l\")", L"Long 4"},
      {L"InStrRev(\"hello\", \"l\", 3)", L"Long 3"},
      {L"UCase(\"Main St\")", L"String MAIN ST"},
      {L"LCase(\"Main St\")", L"String main st"},
      {L"Trim(\"  a b  \")", L"String a b"},
      {L"LTrim(\"  a \")", L"String a "},
      {L"RTrim(\"  a \")", L"String   a"},
      {L"Replace(\"a-b-c\", \"-\", \"+\")", L"String a+b+c"},
      {L"Replace(\"a-b-c\", \"-\", \"\", 1, 1)", L"String ab-c"},
      {L"Replace(\"aXbxc\", \"x\", \"_\", 1, -1, 1)", L"String a_b_c"},
      {L"Join(Split(\"a,b,c\", \",\"), \"|\")", L"String a|b|c"},
      {L"UBound(Split(\"a,b,c\", \",\"))", L"Long 2"},
      {L"UBound(Split(\"\", \",\"))", L"Long -1"},
      {L"Split(\"a b c\")(1)", L"String b"},
      {L"StrComp(\"a\", \"B\")", L"Integer 1"},
      {L"StrComp(\"a\", \"B\", 1)", L"Integer -1"},
      {L"StrComp(\"a\", \"a\")", L"Integer 0"},
      {L"Space(3) & \"x\"", L"String    x"},
      {L"\"a\" & vbCrLf & \"b\"", L"String a\r\nb"},
      {L"Len(vbTab)", L"Long 1"},
  });
}

// Abs keeps the type of its argument, while Sgn gives an Integer even for a Double. Atn(1) * 4 is
// pi, rounded so that the last binary digits cannot decide the result.
TEST(Builtins, MathFunctions) {
  CheckExpressions({
      {L"Abs(-3)", L"Integer 3"},
      {L"Abs(-2.5)", L"Double 2.5"},
      {L"Sgn(-7.5)", L"Integer -1"},
      {L"Sgn(0)", L"Integer 0"},
      {L"Sqr(16)", L"Double 4"},
      {L"Exp(0)", L"Double 1"},
      {L"Log(1)", L"Double 0"},
      {L"Sin(0)", L"Double 0"},
      {L"Cos(0)", L"Double 1"},
      {L"Tan(0)", L"Double 0"},
      {L"Round(Atn(1) * 4, 5)", L"Double 3.14159"},
      {L"CDbl(3)", L"Double 3"},
      {L"CSng(0.5)", L"Single 0.500000"},
      {L"CByte(255)", L"Byte 255"},
      {L"CLng(2147483647)", L"Long 2147483647"},
  });
}

// VarType returns the VARTYPE number, so an array of variants is VT_ARRAY + VT_VARIANT = 8192 + 12
// = 8204. Nothing counts as an object although it refers to none. Array starts at index 0, so
// three items have the upper bound 2.
TEST(Builtins, TypeTestsAndArrays) {
  CheckExpressions({
      {L"IsNull(Null)", L"Boolean True"},
      {L"IsNull(Empty)", L"Boolean False"},
      {L"IsEmpty(Empty)", L"Boolean True"},
      {L"IsNumeric(\"12.5\")", L"Boolean True"},
      {L"IsNumeric(\"12a\")", L"Boolean False"},
      {L"IsNumeric(Null)", L"Boolean False"},
      {L"IsNumeric(7)", L"Boolean True"},
      {L"IsArray(Array(1, 2))", L"Boolean True"},
      {L"IsArray(1)", L"Boolean False"},
      {L"IsObject(Nothing)", L"Boolean True"},
      {L"IsObject(1)", L"Boolean False"},
      {L"VarType(1)", L"Integer 2"},
      {L"VarType(100000)", L"Integer 3"},
      {L"VarType(\"a\")", L"Integer 8"},
      {L"VarType(Null)", L"Integer 1"},
      {L"VarType(Array())", L"Integer 8204"},
      {L"TypeName(1.5)", L"String Double"},
      {L"TypeName(Empty)", L"String Empty"},
      {L"TypeName(Nothing)", L"String Nothing"},
      {L"TypeName(True)", L"String Boolean"},
      {L"TypeName(Array(1))", L"String Variant()"},
      {L"UBound(Array(1, 2, 3))", L"Long 2"},
      {L"LBound(Array(1, 2, 3))", L"Long 0"},
      {L"Array(4, 5, 6)(2)", L"Integer 6"},
      {L"vbString", L"Integer 8"},
      {L"vbTextCompare", L"Integer 1"},
  });
}

// T must take no parameters, because CheckPrograms passes none. The strings are borrowed, so code
// built at run time must outlive that call.
struct ProgramCase {
  const char* name;
  const wchar_t* code;  // defines Function T()
  const wchar_t* expected;
};

// Each program gets its own control, so globals and procedures of one case cannot reach another.
void CheckPrograms(const std::vector<ProgramCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Control control;
    // ASSERT leaves the function, so a program that does not compile also ends the cases after it;
    // one that fails while running does not.
    ASSERT_EQ(control.AddCode(c.code), S_OK) << WideToUtf8(control.Error().description) << " line "
                                             << control.Error().line;
    Var result;
    EXPECT_EQ(control.Run(L"T", nullptr, &result.v), S_OK) << WideToUtf8(control.Error().description);
    EXPECT_EQ(Describe(result.v), c.expected);
  }
}

// A For counter is stepped before it is tested, so 1 To 3 leaves 4. Under On Error Resume Next, an
// error in an If condition goes on with the first statement of the Then part, which is why that
// case collects then, elseif 13 and line.
TEST(Statements, ControlFlowGivesTheRightValues) {
  // The table stores just the pointer from c_str(), so this string must live until CheckPrograms
  // returns.
  const std::wstring parentheses64 =
      L"Function T()\r\n T = " + std::wstring(64, L'(') + L"1" + std::wstring(64, L')') + L"\r\nEnd Function";
  // In the by-value case Twice (x), Twice(y) and Call Twice((z)) pass copies, and Call Twice(w)
  // alone passes the variable, so the joined result is 4, 4, 4, 8. The ReDim case adds 1 + 3 + 5
  // and the new bound 4, giving 13, as Long because UBound is Long. In the callee case the error
  // ends Bad before it returns, so v stays Empty although Bad had already been set to 1.
  CheckPrograms({
      {"parentheses 64 deep", parentheses64.c_str(), L"Integer 1"},
      {"Err texts set by the script and by Err.Raise",
       L"Function T()\r\n On Error Resume Next\r\n Err.Description = \"d\"\r\n Err.Source = 5\r\n"
       L" T = Err.Description & Err.Source\r\n Err.Raise 1234, 6, 7.5\r\n T = T & \" \" & Err.Source & Err.Description\r\n"
       L" Err.Raise 1234, \"s\"\r\n T = T & \" \" & Err.Source & \"/\" & Err.Description\r\nEnd Function",
       L"String d5 67.5 s/Unknown runtime error"},
      {"For with Step", L"Function T()\r\n For i = 10 To 1 Step -3\r\n  s = s & i & \",\"\r\n Next\r\n T = s\r\nEnd Function",
       L"String 10,7,4,1,"},
      {"For leaves the counter past the end", L"Function T()\r\n For i = 1 To 3\r\n Next\r\n T = i\r\nEnd Function",
       L"Integer 4"},
      {"For Each over an array",
       L"Function T()\r\n For Each x In Array(1, 2, 3)\r\n  s = s + x\r\n Next\r\n T = s\r\nEnd Function",
       L"Integer 6"},
      {"Exit For", L"Function T()\r\n For i = 1 To 10\r\n  If i = 4 Then Exit For\r\n Next\r\n T = i\r\nEnd Function",
       L"Integer 4"},
      {"Do While", L"Function T()\r\n n = 0\r\n Do While n < 5\r\n  n = n + 2\r\n Loop\r\n T = n\r\nEnd Function",
       L"Integer 6"},
      {"Do Until at the end",
       L"Function T()\r\n n = 10\r\n Do\r\n  n = n + 1\r\n Loop Until n > 3\r\n T = n\r\nEnd Function", L"Integer 11"},
      {"Exit Do", L"Function T()\r\n Do\r\n  n = n + 1\r\n  If n = 3 Then Exit Do\r\n Loop\r\n T = n\r\nEnd Function",
       L"Integer 3"},
      {"While Wend", L"Function T()\r\n While n < 3\r\n  n = n + 1\r\n Wend\r\n T = n\r\nEnd Function", L"Integer 3"},
      {"single-line If with Else",
       L"Function T()\r\n If 1 > 2 Then T = \"a\" Else T = \"b\"\r\nEnd Function", L"String b"},
      {"single-line If with colons",
       L"Function T()\r\n If True Then a = 1 : b = 2\r\n T = a + b\r\nEnd Function", L"Integer 3"},
      {"Select Case with number lists",
       L"Function T()\r\n x = 7\r\n Select Case x\r\n  Case 1, 2, 3\r\n   T = \"low\"\r\n  Case 6, 7\r\n   T = \"mid\"\r\n"
       L"  Case Else\r\n   T = \"high\"\r\n End Select\r\nEnd Function",
       L"String mid"},
      {"Exit Function", L"Function T()\r\n T = 1\r\n Exit Function\r\n T = 2\r\nEnd Function", L"Integer 1"},
      {"Sub with ByRef and Call",
       L"Sub Twice(v)\r\n v = v * 2\r\nEnd Sub\r\nFunction T()\r\n x = 4\r\n Twice x\r\n Call Twice(x)\r\n T = x\r\nEnd Function",
       L"Integer 16"},
      {"ByVal keeps the caller's variable",
       L"Sub Twice(ByVal v)\r\n v = v * 2\r\nEnd Sub\r\nFunction T()\r\n x = 4\r\n Twice x\r\n T = x\r\nEnd Function",
       L"Integer 4"},
      {"parentheses around an argument pass it by value",
       L"Sub Twice(v)\r\n v = v * 2\r\nEnd Sub\r\nFunction T()\r\n x = 4\r\n Twice (x)\r\n y = 4\r\n Twice(y)\r\n"
       L" z = 4\r\n Call Twice((z))\r\n w = 4\r\n Call Twice(w)\r\n T = x & y & z & w\r\nEnd Function",
       L"String 4448"},
      {"recursion", L"Function F(n)\r\n If n <= 1 Then F = 1 Else F = n * F(n - 1)\r\nEnd Function\r\n"
                    L"Function T()\r\n T = F(10)\r\nEnd Function",
       L"Long 3628800"},
      {"Dim, arrays and ReDim Preserve",
       L"Function T()\r\n Dim a(2)\r\n a(0) = 1: a(2) = 3\r\n ReDim Preserve a(4)\r\n a(4) = 5\r\n T = a(0) + a(2) + a(4) + UBound(a)\r\nEnd Function",
       L"Long 13"},
      {"two-dimensional array",
       L"Function T()\r\n Dim m(1, 2)\r\n m(1, 2) = 7\r\n T = m(1, 2) + UBound(m, 2)\r\nEnd Function", L"Long 9"},
      {"arrays copy on assignment",
       L"Function T()\r\n a = Array(1, 2)\r\n b = a\r\n b(0) = 9\r\n T = a(0)\r\nEnd Function", L"Integer 1"},
      {"Const", L"Const Limit = 10\r\nFunction T()\r\n Const Half = 5\r\n T = Limit - Half\r\nEnd Function",
       L"Integer 5"},
      {"globals from module code",
       L"Dim g\r\ng = 41\r\nFunction T()\r\n g = g + 1\r\n T = g\r\nEnd Function", L"Integer 42"},
      {"undeclared names in a function are local",
       L"Function S()\r\n q = 5\r\nEnd Function\r\nFunction T()\r\n S\r\n T = IsEmpty(q)\r\nEnd Function",
       L"Boolean True"},
      {"line continuation and comments",
       L"Function T() ' result\r\n T = 1 + _\r\n     2 ' more\r\n Rem a remark\r\nEnd Function", L"Integer 3"},
      {"letter case of names and words",
       L"FUNCTION T()\r\n DIM Xy\r\n xY = 3\r\n IF XY = 3 THEN t = \"yes\"\r\nEND FUNCTION", L"String yes"},
      {"On Error Resume Next and Err",
       L"Function T()\r\n On Error Resume Next\r\n x = 1 / 0\r\n T = Err.Number & \" \" & Err.Description\r\nEnd Function",
       L"String 11 Division by zero"},
      {"Err.Clear and Err.Raise",
       L"Function T()\r\n On Error Resume Next\r\n Err.Raise 1234\r\n n = Err.Number\r\n Err.Clear\r\n T = n + Err.Number\r\nEnd Function",
       L"Long 1234"},
      {"On Error GoTo 0 clears Err",
       L"Function T()\r\n On Error Resume Next\r\n x = 1 / 0\r\n On Error GoTo 0\r\n T = Err.Number\r\nEnd Function",
       L"Long 0"},
      {"an error in an If condition resumes inside the branch",
       L"Function T()\r\n On Error Resume Next\r\n If 1 / 0 = 1 Then\r\n  T = \"then\"\r\n Else\r\n  T = \"else\"\r\n End If\r\n"
       L" If False Then\r\n ElseIf CInt(\"z\") Then T = T & \" elseif \" & Err.Number\r\n End If\r\n"
       L" If CLng(\"q\") Then T = T & \" line\" Else T = T & \" else\"\r\nEnd Function",
       L"String then elseif 13 line"},
      {"Exit Do leaves a While inside the Do",
       L"Function T()\r\n Do\r\n  While True\r\n   n = n + 1\r\n   If n = 5 Then Exit Do\r\n  Wend\r\n Loop\r\n T = n\r\nEnd Function",
       L"Integer 5"},
      {"Err on its own is its number",
       L"Function T()\r\n On Error Resume Next\r\n Err.Raise 7\r\n If Err Then T = \"failed\" Else T = \"ok\"\r\nEnd Function",
       L"String failed"},
      {"Select Case compares texts exactly",
       L"Function T()\r\n Select Case \"Local\"\r\n  Case \"LOCAL\": T = 1\r\n  Case \"Local\": T = 2\r\n End Select\r\nEnd Function",
       L"Integer 2"},
      {"error in a callee resumes in the caller",
       L"Function Bad()\r\n Bad = 1\r\n x = CInt(\"z\")\r\n Bad = 2\r\nEnd Function\r\n"
       L"Function T()\r\n On Error Resume Next\r\n v = Bad()\r\n T = Err.Number & \"/\" & IsEmpty(v)\r\nEnd Function",
       L"String 13/True"},
  });
}

// "a()" with no index names no item, whether the array is sized or not yet (a fuzzer's find).
TEST(Arrays, EmptyIndexListIsOutOfRange) {
  const std::vector<std::wstring> codes = {
      L"Dim a()\r\na()", L"Dim a()\r\nx = a()", L"Dim a(2)\r\nx = a()", L"Dim a()\r\na() = 5",
      L"Dim a(1)\r\na() = 5", L"Dim a()\r\nx = a(0)",
  };
  for (const auto& code : codes) {
    Control c;
    // The script error number is the low 16 bits of the HRESULT: 0x800A0000 + 9 is error 9, which
    // the error object reports as plain 9.
    EXPECT_EQ(c.Execute(code), static_cast<HRESULT>(0x800A0009)) << WideToUtf8(code);
    EXPECT_EQ(c.Error().number, 9);
    EXPECT_EQ(c.Error().line, 2);
  }
}

// Chunks added to one control share their globals, and T picks up the replaced F without being
// added again.
TEST(Chunks, LaterCodeSeesEarlierCodeAndReplacesItsProcedures) {
  Control c;
  ASSERT_EQ(c.AddCode(L"Const Base = 100\r\nDim counter\r\ncounter = 1\r\nFunction F()\r\n F = 1\r\nEnd Function"), S_OK);
  ASSERT_EQ(c.AddCode(L"counter = counter + 1\r\nFunction T()\r\n T = Base + counter + F()\r\nEnd Function"), S_OK);
  Var result;
  ASSERT_EQ(c.Run(L"T", nullptr, &result.v), S_OK) << WideToUtf8(c.Error().description);
  // Base 100 + counter 2 + F 1; the module code of both chunks has run, in order.
  EXPECT_EQ(Describe(result.v), L"Integer 103");
  ASSERT_EQ(c.AddCode(L"Function F()\r\n F = 10\r\nEnd Function"), S_OK);
  Var again;
  ASSERT_EQ(c.Run(L"T", nullptr, &again.v), S_OK);
  // 100 + 2 + 10. The counter is still 2, so module code ran once and is not repeated by a later
  // Run.
  EXPECT_EQ(Describe(again.v), L"Integer 112");
  // A chunk that does not compile changes nothing.
  EXPECT_TRUE(FAILED(c.AddCode(L"Function F()\r\n F = 1000\r\nEnd Function\r\nx = (")));
  Var unchanged;
  ASSERT_EQ(c.Run(L"T", nullptr, &unchanged.v), S_OK);
  // The rejected F is well formed by itself, and keeping it would give 100 + 2 + 1000 = 1102. The
  // error in the last line therefore discards the whole chunk.
  EXPECT_EQ(Describe(unchanged.v), L"Integer 112");
}

}  // namespace
}  // namespace scripttest
