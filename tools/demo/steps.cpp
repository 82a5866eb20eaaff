// What the main job's parts share.
#include "tools/demo/steps.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <new>
#include <vector>

#include "platform/core/host_objects.h"
#include "platform/gis/geodatabase.h"
#include "tools/demo/progress.h"

namespace kalvex::demo {
namespace {

Verbosity verbosity = Verbosity::kNormal;

void PrintIf(bool shown, const char* format, va_list args) {
  if (shown) std::vprintf(format, args);
}

}  // namespace

// The text of the thread's error record when it was set for this very code, followed by the texts
// of the records it was chained onto (the causes: a script's own error under an evaluation's), each
// once. An older record that a later success left behind says nothing about this failure.
std::string ErrorRecordText(HRESULT code) {
  ComPtr<IErrorInfo> record;
  // GetErrorInfo answers S_FALSE, a success code, when the thread has no record, so the test is
  // against S_OK.
  if (GetErrorInfo(0, &record) != S_OK || !record) return {};
  HRESULT recorded = S_OK;
  auto chain = QueryAs<IErrorRecordChain>(record.Get());
  // A record that cannot tell its code gives no text, since it cannot be matched to this failure.
  if (!chain || FAILED(chain->GetCode(&recorded)) || recorded != code) return {};
  std::vector<std::string> texts;
  // Bounds the walk, even for a chain that leads back to itself.
  constexpr int kMostCauses = 8;
  for (int depth = 0; record && depth < kMostCauses; ++depth) {
    BString text;
    if (SUCCEEDED(record->GetDescription(&text))) {
      std::string narrow = Narrow(text);
      if (!narrow.empty() && std::find(texts.begin(), texts.end(), narrow) == texts.end())
        texts.push_back(std::move(narrow));
    }
    // Stays null at the end of the chain; assigned to record below, it ends the loop.
    ComPtr<IErrorInfo> previous;
    auto link = QueryAs<IErrorRecordChain>(record.Get());
    if (!link || FAILED(link->GetPrevious(&previous))) break;
    record = previous;
  }
  std::string joined;
  // Outermost first: "evaluation failed" caused by "division by zero" becomes "evaluation failed:
  // division by zero".
  for (const std::string& text : texts) joined += (joined.empty() ? "" : ": ") + text;
  return joined;
}

// Success codes other than S_OK pass too, which StartJobTransaction relies on for S_FALSE.
void Check(HRESULT hr, const std::string& step) {
  if (FAILED(hr)) throw StepFailure{step, hr, ErrorRecordText(hr)};
}

// What the host's error lookup says a code means; empty for codes it does not know.
std::string CodeText(HRESULT code) {
  ComPtr<IErrorLookup> lookup;
  // Without the lookup the text is empty, and PrintFailure shows the bare number.
  if (FAILED(CoCreateInstance(CLSID_ErrorLookup, nullptr, CLSCTX_ALL, iid_of<IErrorLookup>(), lookup.VoidAddress())))
    return {};
  BString text;
  return lookup->GetErrorDescription(code, &text) == S_OK ? Narrow(text) : std::string();
}

void SetVerbosity(Verbosity level) { verbosity = level; }
Verbosity CurrentVerbosity() { return verbosity; }

// Prints at every level but quiet, while Detail needs the verbose one.
void Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintIf(verbosity != Verbosity::kQuiet, format, args);
  va_end(args);
}

void Detail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintIf(verbosity == Verbosity::kVerbose, format, args);
  va_end(args);
}

void AddHostErrorTexts() {
  const struct {
    HRESULT code;
    const wchar_t* text;
  } texts[] = {
      {GIS_E_BAD_NAME, L"The name is not allowed in the workspace it is meant for."},
      {GIS_E_NOT_FOUND, L"No dataset, field or row has that name or id."},
      {GIS_E_ALREADY_EXISTS, L"A dataset or file of that name exists already."},
      {GIS_E_SQL, L"The database refused a statement."},
      {GIS_E_BAD_VALUE, L"A value does not fit its field."},
      {GIS_E_IO, L"A file could not be read or written, or is not what it should be."},
      {GIS_E_BAD_FIELDS, L"The field list is not one a class can have."},
      {STG_E_FILENOTFOUND, L"The file or folder does not exist."},
      {E_ABORT, L"The operation was cancelled."},
      {E_FAIL, L"The operation failed."},
      {E_NOTIMPL, L"The operation is not available."},
      {E_OUTOFMEMORY, L"Out of memory."},
  };
  // The table is local, but its texts are string literals, which last as long as the program.
  for (const auto& entry : texts) errorlookup::AddText(entry.code, entry.text);
}

// Turns the signal's flag into an ordinary failure at a point the job chooses, so the stack
// unwinds and destructors run. After Ctrl-C, PrintFailure's line begins "FAILED to finish the job:
// stopped with Ctrl-C (0x80004004".
void CheckInterrupt() {
  if (InterruptRequested()) throw StepFailure{"finish the job", E_ABORT, InterruptText()};
}

void PrintFailure(const StepFailure& failure) {
  // Buffered progress text goes out first, so the failure follows it where both streams share a
  // terminal or log.
  std::fflush(stdout);
  std::string line = "FAILED to " + failure.step;
  if (!failure.detail.empty()) line += ": " + failure.detail;
  // S_OK marks a failure that has no HRESULT, such as a refused rename; only its step and detail
  // are printed.
  if (failure.code != S_OK) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(failure.code));
    const std::string meaning = CodeText(failure.code);
    const std::string coded = code + (meaning.empty() ? "" : ": " + meaning);
    // The code stands in brackets after a detail, or takes the detail's place after the colon when
    // there is none.
    line += failure.detail.empty() ? ": " + coded : " (" + coded + ")";
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

// The result can serve as an exit status: 0 when the job returns, 1 after a failure caught here.
// bad_alloc has to be caught before std::exception, its base class, and its fixed message needs no
// string to be built. Exceptions of other types pass through to the caller.
int ReportFailures(const std::function<void()>& job) {
  try {
    job();
    return 0;
  } catch (const StepFailure& failure) {
    PrintFailure(failure);
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fprintf(stderr, "FAILED: out of memory\n");
  } catch (const std::exception& failure) {
    std::fflush(stdout);
    std::fprintf(stderr, "FAILED: %s\n", failure.what());
  }
  return 1;
}

}  // namespace kalvex::demo
