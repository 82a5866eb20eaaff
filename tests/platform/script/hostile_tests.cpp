// Scripts written to exhaust the engine: each ends with a budget or depth error at the default
// budgets, soon and within the memory budget, and the control runs ordinary code afterwards.
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "platform/com/registry.h"
#include "script_test_support.h"

namespace scripttest {
namespace {

std::wstring Repeat(const std::wstring& s, int n) {
  std::wstring r;
  r.reserve(s.size() * n);
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// "v0, v1, ..., v<n-1>"
std::wstring Names(const wchar_t* prefix, int n) {
  std::wstring r;
  for (int i = 0; i < n; ++i) r += (i ? L", " : L"") + std::wstring(prefix) + std::to_wstring(i);
  return r;
}

// Stage at which the script must fail.
enum class Stage { AddCode, Run, RunsOverTime };

struct Hostile {
  const char* name;
  std::wstring code;  // defines T (unless it must not compile)
  Stage stage;
  LONG number;
};

const std::wstring kBigText = L" s = Space(4000000)\r\n n = Space(100000) & \"x\"\r\n";

// A hundred items sharing one long text, and an array that shares each half with the other.
const std::wstring kSharedText = L" s = Space(4000000)\r\n ReDim a(99)\r\n For i = 0 To 99\r\n  a(i) = s\r\n Next\r\n";
const std::wstring kDoubled = L" a = Array(1)\r\n For i = 1 To 30\r\n  a = Array(a, a)\r\n Next\r\n";

// "1 + (1 + ( ... (inner) ... ))", depth parentheses deep.
std::wstring Nested(const std::wstring& inner, int depth) {
  return Repeat(L"1 + (", depth) + inner + std::wstring(depth, L')');
}

std::vector<Hostile> HostileScripts() {
  return {
      // Nesting the parser's guard must catch whatever the spelling.
      {"If blocks nested through Else If",
       L"If x Then\r\n" + Repeat(L"Else If x Then\r\n", 15000) + Repeat(L"End If\r\n", 1000), Stage::AddCode, 1101},
      {"Select blocks nested through Case Else",
       L"Select Case x\r\n" + Repeat(L"Case Else Select Case x\r\n", 9000) + Repeat(L"End Select\r\n", 1000),
       Stage::AddCode, 1101},
      {"one-line Ifs in one-line Ifs", L"If x Then " + Repeat(L"If x Then ", 20000) + L"y = 1", Stage::AddCode, 1101},
      {"loops nested through one line", Repeat(L"Do : ", 20000) + Repeat(L"Loop : ", 20000), Stage::AddCode, 1101},
      // Values nested without bound.
      {"arrays in arrays with ReDim Preserve",
       L"Function T()\r\n Do\r\n  a = Array(a)\r\n  ReDim Preserve a(0)\r\n Loop\r\nEnd Function", Stage::Run, 1101},
      {"arrays in arrays under On Error Resume Next",
       L"Function T()\r\n On Error Resume Next\r\n Do\r\n  a = Array(a)\r\n  ReDim Preserve a(0)\r\n Loop\r\nEnd Function",
       Stage::Run, 1101},
      // Work that a count of statements misses.
      {"InStr with a long needle", L"Function T()\r\n" + kBigText + L" Do\r\n  x = InStr(s, n)\r\n Loop\r\nEnd Function",
       Stage::Run, 1100},
      {"InStrRev with a long needle",
       L"Function T()\r\n" + kBigText + L" Do\r\n  x = InStrRev(s, n)\r\n Loop\r\nEnd Function", Stage::Run, 1100},
      {"Replace with a long needle",
       L"Function T()\r\n" + kBigText + L" Do\r\n  x = Replace(s, n, \"y\")\r\n Loop\r\nEnd Function", Stage::Run, 1100},
      {"Split with a long delimiter",
       L"Function T()\r\n" + kBigText + L" Do\r\n  x = Split(s, n)\r\n Loop\r\nEnd Function", Stage::Run, 1100},
      {"text compare of long texts",
       L"Function T()\r\n" + kBigText + L" t = s\r\n Do\r\n  x = (s = t) Or StrComp(s, t, 1)\r\n Loop\r\nEnd Function",
       Stage::Run, 1100},
      {"Len and Mid of a long text",
       L"Function T()\r\n" + kBigText + L" Do\r\n  x = Len(s) + Len(Mid(s, 2))\r\n Loop\r\nEnd Function", Stage::Run,
       1100},
      {"For Each over a large array",
       L"Function T()\r\n ReDim a(1000000)\r\n Do\r\n  For Each v In a\r\n  Next\r\n Loop\r\nEnd Function", Stage::Run,
       1100},
      {"copy on write in a loop",
       L"Function T()\r\n ReDim a(1000000)\r\n Do\r\n  b = a\r\n  b(0) = 1\r\n Loop\r\nEnd Function", Stage::Run, 1100},
      {"a wide expression in a loop",
       L"Function T()\r\n Do\r\n  x = Array(" + Repeat(L"1, ", 50000) + L"1)\r\n Loop\r\nEnd Function", Stage::Run, 1100},
      {"raised and resumed errors",
       L"Function T()\r\n On Error Resume Next\r\n Do\r\n  x = 1 / 0\r\n Loop\r\nEnd Function", Stage::Run, 1100},
      // Memory that per-run counts of what was built miss.
      {"copies on write kept in an array",
       L"Function T()\r\n ReDim a(100000)\r\n ReDim keep(1000)\r\n For i = 0 To 1000\r\n  b = a\r\n  b(0) = i\r\n"
       L"  keep(i) = b\r\n Next\r\nEnd Function",
       Stage::Run, 1102},
      {"long texts kept under On Error Resume Next",
       L"Function T()\r\n On Error Resume Next\r\n ReDim keep(1000)\r\n For i = 0 To 1000\r\n"
       L"  keep(i) = Space(4000000) & i\r\n Next\r\nEnd Function",
       Stage::Run, 1102},
      {"recursive For Each over a large array",
       L"Sub R(a)\r\n For Each v In a\r\n  Call R(a)\r\n Next\r\nEnd Sub\r\n"
       L"Function T()\r\n ReDim a(1000000)\r\n R a\r\nEnd Function",
       Stage::Run, 28},
      {"recursion through a procedure with many locals",
       L"Function R()\r\n Dim " + Names(L"v", 25000) + L"\r\n R = R()\r\nEnd Function\r\nFunction T()\r\n R\r\nEnd Function",
       Stage::Run, 1102},
      {"a global that grows every run",
       L"Dim keep(1000), n\r\nFunction T()\r\n keep(n) = Space(1000000) & n\r\n n = n + 1\r\nEnd Function",
       Stage::RunsOverTime, 1102},
      // Raised errors cannot pass for a budget stop or a system failure code.
      {"Err.Raise of the step budget", L"Function T()\r\n Err.Raise 1100\r\nEnd Function", Stage::Run, 5},
      {"Err.Raise of the memory budget", L"Function T()\r\n Err.Raise 1102, \"x\", \"budget\"\r\nEnd Function",
       Stage::Run, 5},
      {"Err.Raise of the call depth stop", L"Function T()\r\n Err.Raise 28\r\nEnd Function", Stage::Run, 5},
      {"Err.Raise of a failure code", L"Function T()\r\n Err.Raise &H8007000E\r\nEnd Function", Stage::Run, 14},
      {"Err.Raise of a failure code in the engine's range",
       L"Function T()\r\n Err.Raise &H8004044C\r\nEnd Function", Stage::Run, 5},
      // Values handed to a host object (its result, a member's arguments) expanded from shared
      // parts.
      {"one long text in many items, returned", L"Function T()\r\n" + kSharedText + L" T = a\r\nEnd Function", Stage::Run,
       1100},
      {"one long text in many items, passed to a host", L"Function T()\r\n" + kSharedText + L" Host.Take a\r\nEnd Function",
       Stage::Run, 1100},
      {"an array doubled by sharing, returned", L"Function T()\r\n" + kDoubled + L" T = a\r\nEnd Function", Stage::Run,
       1102},
      {"an array doubled by sharing, passed to a host",
       L"Function T()\r\n" + kDoubled + L" x = Host.Take((a))\r\nEnd Function", Stage::Run, 1102},
      {"a long text passed to a host in a loop",
       L"Function T()\r\n s = Space(4000000)\r\n Do\r\n  x = Host.Take(s)\r\n Loop\r\nEnd Function", Stage::Run, 1100},
      {"a host's text longer than the engine's texts", L"Function T()\r\n Do\r\n  x = Host.Huge\r\n Loop\r\nEnd Function",
       Stage::Run, 1102},
      {"a host's array holding a text longer than the engine's texts",
       L"Function T()\r\n Do\r\n  x = Host.Huge(1)\r\n Loop\r\nEnd Function", Stage::Run, 1102},
      // The Err object's texts.
      {"a long text as Err.Description in a loop",
       L"Function T()\r\n s = Space(4000000)\r\n Do\r\n  Err.Description = s\r\n Loop\r\nEnd Function", Stage::Run,
       1100},
      {"a long text as Err.Source in a loop",
       L"Function T()\r\n s = Space(4000000)\r\n Do\r\n  Err.Source = s\r\n Loop\r\nEnd Function", Stage::Run, 1100},
      {"Err.Raise with long texts under On Error Resume Next",
       L"Function T()\r\n On Error Resume Next\r\n s = Space(4000000)\r\n Do\r\n  Err.Raise 1000, s, s\r\n"
       L"  x = Err.Description\r\n  y = Err.Source\r\n Loop\r\nEnd Function",
       Stage::Run, 1100},
      // Searches whose matches lie close together.
      {"Replace of every blank", L"Function T()\r\n s = Space(4000000)\r\n Do\r\n  x = Replace(s, \" \", \"\")\r\n Loop\r\nEnd Function",
       Stage::Run, 1100},
      {"Replace of every eight blanks",
       L"Function T()\r\n s = Space(4000000)\r\n Do\r\n  x = Replace(s, \"        \", \"\")\r\n Loop\r\nEnd Function",
       Stage::Run, 1100},
      // Recursion whose every level takes much native stack.
      {"recursion through deep expressions",
       L"Function R(n)\r\n R = " + Nested(L"R(n + 1)", 60) + L"\r\nEnd Function\r\nFunction T()\r\n T = R(0)\r\nEnd Function",
       Stage::Run, 28},
      {"recursion through deeply nested blocks",
       L"Function R(n)\r\n" + Repeat(L"If n >= 0 Then\r\n", 60) + L"R = R(n + 1)\r\n" + Repeat(L"End If\r\n", 60) +
           L"End Function\r\nFunction T()\r\n T = R(0)\r\nEnd Function",
       Stage::Run, 28},
      // An object's failure does not pass for the control's own answers.
      {"a host call failing as the control does", L"Function T()\r\n T = Host.Fails\r\nEnd Function", Stage::Run, 51},
      // Texts too large to parse.
      {"a ten-million-character line", L"x = \"" + std::wstring(10000000, L'a') + L"\"", Stage::AddCode, 1103},
      {"the Else If chain at full length",
       L"If x Then\r\n" + Repeat(L"Else If x Then\r\n", 18700) + Repeat(L"End If\r\n", 18701), Stage::AddCode, 1103},
  };
}

class HostileScriptTest : public ::testing::Test {
 protected:
  void SetUp() override { registry::Reset(); }
};

long PeakResidentKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The object the scripts are given, as a host gives its element objects: Take reads every text
// it is passed, Huge answers a text longer than the engine's texts (alone, or with an argument in
// an array), Fails fails as the control
// does when called in the wrong state.
FakeObject* MakeHost() {
  auto* host = new FakeObject();
  host->AddMember(L"Take", 1, [](WORD, std::vector<VARIANT*>& args, VARIANT* result) -> HRESULT {
    size_t length = 0;
    for (VARIANT* a : args) {
      const VARIANT* v = a->vt == (VT_BYREF | VT_VARIANT) ? a->pvarVal : a;
      if (v->vt == VT_BSTR) length += std::wstring(BstrView(v->bstrVal)).size();
    }
    if (result) *result = Long(static_cast<LONG>(length));
    return S_OK;
  });
  host->AddMember(L"Huge", 2, [](WORD, std::vector<VARIANT*>& args, VARIANT* result) -> HRESULT {
    if (!result) return S_OK;
    BSTR text = SysAllocStringLen(nullptr, 6000000);
    std::fill_n(text, 6000000, L'h');
    if (args.empty()) {
      result->vt = VT_BSTR;
      result->bstrVal = text;
      return S_OK;
    }
    // With an argument, in an array of texts after a short one.
    SAFEARRAY* texts = SafeArrayCreateVector(VT_BSTR, 0, 2);
    static_cast<BSTR*>(texts->pvData)[0] = SysAllocString(L"short");
    static_cast<BSTR*>(texts->pvData)[1] = text;
    result->vt = VT_ARRAY | VT_BSTR;
    result->parray = texts;
    return S_OK;
  });
  host->AddMember(L"Fails", 3, [](WORD, std::vector<VARIANT*>&, VARIANT*) -> HRESULT { return E_UNEXPECTED; });
  return host;
}

void RunEachThenAnOrdinaryScript(const std::vector<Hostile>& scripts) {
  for (const Hostile& h : scripts) {
    SCOPED_TRACE(h.name);
    Control c;
    FakeObject* host = MakeHost();
    ASSERT_EQ(c->AddObject(Bstr(L"Host"), host, VARIANT_FALSE), S_OK);
    host->Release();
    const auto started = std::chrono::steady_clock::now();
    const HRESULT added = c.AddCode(h.code);
    ErrorSnapshot e = c.Error();
    if (h.stage == Stage::AddCode) {
      EXPECT_TRUE(FAILED(added));
    } else {
      ASSERT_EQ(added, S_OK) << WideToUtf8(e.description);
      HRESULT ran = S_OK;
      for (int run = 0; run < (h.stage == Stage::RunsOverTime ? 100 : 1) && SUCCEEDED(ran); ++run) {
        Var result;
        ran = c.Run(L"T", nullptr, &result.v);
      }
      e = c.Error();
      EXPECT_EQ(ran, static_cast<HRESULT>(0x800A0000 | e.number)) << WideToUtf8(e.description);
    }
    EXPECT_EQ(e.number, h.number) << WideToUtf8(e.description);
    // A bound for a runaway script to end, far above what the budgets allow.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    ASSERT_EQ(c.AddCode(L"Function Ordinary(x)\r\n Ordinary = x & \"!\"\r\nEnd Function"), S_OK)
        << WideToUtf8(c.Error().description);
    VARIANT text = Text(L"ok");
    Args args({&text});
    Var result;
    EXPECT_EQ(c.Run(L"Ordinary", args.array, &result.v), S_OK) << WideToUtf8(c.Error().description);
    EXPECT_EQ(Describe(result.v), L"String ok!");
    VariantClear(&text);
  }
}

// Runs work on a new thread with a stack of the given size, as a host may.
void OnThreadWithStack(size_t bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  auto body = [](void* w) -> void* {
    (*static_cast<const std::function<void()>*>(w))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&work)), 0);
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
}

TEST_F(HostileScriptTest, EachEndsWithItsBudgetAndTheControlRunsOnAfter) {
  const long peakBefore = PeakResidentKilobytes();
  RunEachThenAnOrdinaryScript(HostileScripts());
  // The memory budget is 128 MiB; without it these scripts reached gigabytes.
  EXPECT_LT(PeakResidentKilobytes() - peakBefore, 768L * 1024);
}

// A host thread's stack may be far smaller than the main thread's: the scripts end the same way.
TEST_F(HostileScriptTest, EachEndsTheSameOnAThreadWithASmallStack) {
  const std::vector<Hostile> scripts = HostileScripts();
  OnThreadWithStack(512u << 10, [&] { RunEachThenAnOrdinaryScript(scripts); });
}

// Code added at load is only compiled: its module-level statements run with the next Run, under
// that run's budget.
TEST_F(HostileScriptTest, AddingCodeRunsNone) {
  Control c;
  const std::wstring function =
      L"Function ulvo__Value (  ) \r\n x = 1\r\nEnd Function\r\n"
      L"Do\r\n x = InStr(Space(4000000), Space(100000) & \"x\")\r\nLoop\r\nFunction Other()\r\n ulvo__Value = 1\r\nEnd Function";
  EXPECT_EQ(c.AddCode(function), S_OK);
  Var result;
  EXPECT_EQ(c.Run(L"ulvo__Value", nullptr, &result.v), static_cast<HRESULT>(0x800A044C));
  EXPECT_EQ(c.Run(L"ulvo__Value", nullptr, &result.v), S_OK);
}

// Compile time grows with the text, not with its square.
TEST_F(HostileScriptTest, LongListsOfNamesCompile) {
  const std::wstring params = Names(L"p", 30000);
  std::wstring consts;
  for (int i = 0; i < 10000; ++i) consts += L"Const c" + std::to_wstring(i) + L" = " + std::to_wstring(i % 1000) + L"\r\n";
  const std::wstring dims = L"Dim " + Names(L"d", 25000);
  const auto started = std::chrono::steady_clock::now();
  Control c;
  EXPECT_EQ(c.AddCode(L"Function F(" + params + L")\r\n F = p29999\r\nEnd Function"), S_OK);
  EXPECT_EQ(c.AddCode(consts + L"Function G()\r\n G = c9999\r\nEnd Function"), S_OK);
  EXPECT_EQ(c.AddCode(dims + L"\r\nSub H()\r\nEnd Sub"), S_OK);
  Var result;
  ASSERT_EQ(c.Run(L"G", nullptr, &result.v), S_OK);
  EXPECT_EQ(Describe(result.v), L"Integer 999");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

}  // namespace
}  // namespace scripttest
