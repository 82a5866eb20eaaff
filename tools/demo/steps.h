// What the main job's parts share: a failed step and the checks that throw it, object creation by
// class identifier, and the job's printing at the chosen verbosity.
#pragma once

#include <functional>
#include <string>

#include "platform/com/class_map.h"
#include "platform/com/com_ptr.h"
#include "platform/com/error_info.h"
#include "platform/core/text.h"
#include "tools/demo/options.h"

namespace kalvex::demo {

inline std::string Narrow(BSTR text) { return WideToUtf8(BstrView(text)); }

// A failed step: what was being done, the code it gave (none, S_OK, for a finding of the demo's
// own) and the words of the place that found the fault (the error record's text). Thrown by Check,
// caught in main.
struct StepFailure {
  std::string step;
  HRESULT code;
  std::string detail = {};
};

// The text of the thread's error record when it was set for this very code, with its causes.
std::string ErrorRecordText(HRESULT code);
void Check(HRESULT hr, const std::string& step);
// What the host's error lookup says a code means; empty for codes it does not know.
std::string CodeText(HRESULT code);

// An object of a class the loaded module (or a host stand-in) serves, asked for I.
template <class I>
ComPtr<I> Create(const CLSID& clsid, const std::string& what) {
  ComPtr<I> object;
  Check(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid_of<I>(), object.VoidAddress()), "create " + what);
  return object;
}

template <class I, class T>
ComPtr<I> Face(T* object, const std::string& what) {
  ComPtr<I> face = QueryAs<I>(object);
  if (!face) throw StepFailure{"ask " + what, E_NOINTERFACE};
  return face;
}

// The job's printing: Say for what a user follows (silent under --quiet), Detail for what only
// --verbose shows; counts lines and errors are printed plainly.
void SetVerbosity(Verbosity verbosity);
Verbosity CurrentVerbosity();
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Detail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The host's texts for the workspace codes, so that a failure reads in words like the library's.
void AddHostErrorTexts();

// Throws StepFailure (E_ABORT) once the job was told to stop.
void CheckInterrupt();

// "FAILED to <step>: <the place's words> (<code>: <the code's text>)".
void PrintFailure(const StepFailure& failure);

// Runs the job: 0, or 1 once a failure it threw (a failed step, out of memory, any other exception)
// is printed.
int ReportFailures(const std::function<void()>& job);

}  // namespace kalvex::demo
