// Runs per second of a typical field expression and of a 20-line Select Case pre-logic, each
// beside the same computation written in C++ over the same VARIANT arguments.
#include <benchmark/benchmark.h>

#include <cwctype>
#include <string>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/core/variant_holder.h"
#include "platform/script/script_control.h"

namespace {

// Returns a control with the code loaded, or null if the control can't be created or the code is
// refused. The language is set before AddCode, which needs to know how to read the text.
ComPtr<IScriptControl> MakeControl(const std::wstring& code) {
  ComPtr<IScriptControl> control;
  if (FAILED(CreateByClsid(CLSID_ScriptControl, &control))) return nullptr;
  BSTR language = SysAllocString(L"VBScript");
  control->put_Language(language);
  SysFreeString(language);
  BSTR text = SysAllocStringView(code);
  // The result is held back so that the text can be freed on both outcomes.
  const HRESULT hr = control->AddCode(text);
  SysFreeString(text);
  return SUCCEEDED(hr) ? control : nullptr;
}

// One argument array per element, as the field evaluator fills it: VARIANT doubles and texts.
struct Arguments {
  // The arrays belong to this struct, and its destructor frees them.
  std::vector<SAFEARRAY*> rows;
  ~Arguments() {
    for (auto* r : rows) SafeArrayDestroy(r);
  }
  void Add(const std::vector<Variant>& values) {
    // SafeArrayPutElement copies each value into the array, strings included, so the caller's list
    // may go away after the call.
    SAFEARRAY* a = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(values.size()));
    for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i)
      SafeArrayPutElement(a, &i, const_cast<VARIANT*>(&values[i].Get()));
    rows.push_back(a);
  }
};

// A VBScript function returns what is assigned to its own name, and RunScript calls it by this
// same name, so the spellings must agree.
const wchar_t kFieldExpression[] =
    L"Function ulvo__FieldValue ( ulvoField__0 )\r\n  ulvo__FieldValue = ulvoField__0 / 5280\r\nEnd Function";

// UCase makes the match ignore case, and unlisted classes get 30. A positive second argument then
// overrides the speed. NativeSpeed and NativeSelectCase repeat these rules, so a change here
// belongs there too.
const wchar_t kSelectCase[] =
    L"Function ulvo__FieldValue ( ulvoField__0, ulvoField__1, ulvoField__2 ) \r\n"
    L" Select Case UCase(ulvoField__0)\r\n"
    L"  Case \"MOTORWAY\", \"HIGHWAY\"\r\n"
    L"    s = 110\r\n"
    L"  Case \"TRUNK\"\r\n"
    L"    s = 90\r\n"
    L"  Case \"PRIMARY\"\r\n"
    L"    s = 80\r\n"
    L"  Case \"SECONDARY\"\r\n"
    L"    s = 70\r\n"
    L"  Case \"TERTIARY\"\r\n"
    L"    s = 60\r\n"
    L"  Case \"RESIDENTIAL\", \"LOCAL\"\r\n"
    L"    s = 40\r\n"
    L"  Case \"SERVICE\"\r\n"
    L"    s = 20\r\n"
    L"  Case Else\r\n"
    L"    s = 30\r\n"
    L"End Select\r\n"
    L"If ulvoField__1 > 0 Then s = ulvoField__1\r\n"
    L" ulvo__FieldValue = ulvoField__2 / 5280 / s * 60\r\nEnd Function";

// The mixed case gives the upper-casing something to do, and "track" matches no Case, so it takes
// the Else branch.
const wchar_t* const kRoadClasses[] = {L"motorway", L"Trunk", L"primary", L"secondary", L"tertiary",
                                       L"residential", L"service", L"track"};

Arguments LengthRows() {
  Arguments a;
  // The lengths run from 1000 to 3362.5.
  for (int i = 0; i < 64; ++i) a.Add({Variant(1000.0 + i * 37.5)});
  return a;
}

Arguments RoadRows() {
  // The class repeats every 8 rows and the speed of 50 every 5, so the override meets different
  // classes; 13 of the 64 rows carry it.
  Arguments a;
  for (int i = 0; i < 64; ++i)
    a.Add({Variant(kRoadClasses[i % 8]), Variant(i % 5 == 0 ? 50.0 : 0.0), Variant(1000.0 + i * 37.5)});
  return a;
}

void RunScript(benchmark::State& state, const wchar_t* code, Arguments rows) {
  // Compiling happens before the loop, so the time per iteration is that of the call alone.
  ComPtr<IScriptControl> control = MakeControl(code);
  if (!control) {
    state.SkipWithError("script did not compile");
    return;
  }
  BSTR name = SysAllocString(L"ulvo__FieldValue");
  size_t i = 0;
  double sum = 0;
  for (auto _ : state) {
    VARIANT result;
    // Cycles through the rows, so the argument changes from one call to the next.
    SAFEARRAY* row = rows.rows[i++ % rows.rows.size()];
    if (FAILED(control->Run(name, &row, &result))) {
      state.SkipWithError("run failed");
      // Leaves the loop but not the function, so the name is still freed below.
      break;
    }
    // Both scripts end in a `/` division, which gives a Double in VBScript, so dblVal is the field
    // to read.
    sum += result.dblVal;
    VariantClear(&result);
  }
  benchmark::DoNotOptimize(sum);
  SysFreeString(name);
  state.SetItemsProcessed(state.iterations());
}

// The C++ versions read the same VARIANT arguments and give a VARIANT result.
double ArgDouble(SAFEARRAY* row, LONG i) {
  VARIANT v;
  // The element comes out as a copy that the caller owns, hence the clear once the number is
  // taken.
  SafeArrayGetElement(row, &i, &v);
  const double d = v.dblVal;
  VariantClear(&v);
  return d;
}

void NativeLength(benchmark::State& state) {
  Arguments rows = LengthRows();
  size_t i = 0;
  double sum = 0;
  for (auto _ : state) {
    SAFEARRAY* row = rows.rows[i++ % rows.rows.size()];
    VARIANT result;
    VariantInit(&result);
    result.vt = VT_R8;
    result.dblVal = ArgDouble(row, 0) / 5280;
    sum += result.dblVal;
    VariantClear(&result);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}

double NativeSpeed(const std::wstring& roadClass) {
  std::wstring upper = roadClass;
  // Works on a copy of the name, as UCase does in the script.
  for (auto& c : upper) c = static_cast<wchar_t>(std::towupper(c));
  if (upper == L"MOTORWAY" || upper == L"HIGHWAY") return 110;
  if (upper == L"TRUNK") return 90;
  if (upper == L"PRIMARY") return 80;
  if (upper == L"SECONDARY") return 70;
  if (upper == L"TERTIARY") return 60;
  if (upper == L"RESIDENTIAL" || upper == L"LOCAL") return 40;
  if (upper == L"SERVICE") return 20;
  return 30;
}

void NativeSelectCase(benchmark::State& state) {
  Arguments rows = RoadRows();
  size_t i = 0;
  double sum = 0;
  for (auto _ : state) {
    SAFEARRAY* row = rows.rows[i++ % rows.rows.size()];
    LONG k = 0;
    VARIANT road;
    SafeArrayGetElement(row, &k, &road);
    // The speed is worked out from a separate string, so the copied VARIANT can be cleared right
    // after.
    double s = NativeSpeed(std::wstring(BstrView(road.bstrVal)));
    VariantClear(&road);
    const double limit = ArgDouble(row, 1);
    // Row 0 is a motorway with a limit of 50, so 110 gives way to 50 and the result is 1000 / 5280
    // / 50 * 60, about 0.227. Row 1 has limit 0 and keeps the 90 of its class.
    if (limit > 0) s = limit;
    VARIANT result;
    VariantInit(&result);
    result.vt = VT_R8;
    result.dblVal = ArgDouble(row, 2) / 5280 / s * 60;
    sum += result.dblVal;
    VariantClear(&result);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}

void ScriptLength(benchmark::State& state) { RunScript(state, kFieldExpression, LengthRows()); }
void ScriptSelectCase(benchmark::State& state) { RunScript(state, kSelectCase, RoadRows()); }

BENCHMARK(ScriptLength);
BENCHMARK(NativeLength);
BENCHMARK(ScriptSelectCase);
BENCHMARK(NativeSelectCase);

}  // namespace
