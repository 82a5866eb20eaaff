// What the main job's parts share.
#include "tools/demo/steps.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/core/host_objects.h"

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
  if (GetErrorInfo(0, &record) != S_OK || !record) return {};
  HRESULT recorded = S_OK;
  auto chain = QueryAs<IErrorRecordChain>(record.Get());
  if (!chain || FAILED(chain->GetCode(&recorded)) || recorded != code) return {};
  std::vector<std::string> texts;
  constexpr int kMostCauses = 8;
  for (int depth = 0; record && depth < kMostCauses; ++depth) {
    BString text;
    if (SUCCEEDED(record->GetDescription(&text))) {
      std::string narrow = Narrow(text);
      if (!narrow.empty() && std::find(texts.begin(), texts.end(), narrow) == texts.end())
        texts.push_back(std::move(narrow));
    }
    ComPtr<IErrorInfo> previous;
    auto link = QueryAs<IErrorRecordChain>(record.Get());
    if (!link || FAILED(link->GetPrevious(&previous))) break;
    record = previous;
  }
  std::string joined;
  for (const std::string& text : texts) joined += (joined.empty() ? "" : ": ") + text;
  return joined;
}

void Check(HRESULT hr, const std::string& step) {
  if (FAILED(hr)) throw StepFailure{step, hr, ErrorRecordText(hr)};
}

// What the host's error lookup says a code means; empty for codes it does not know.
std::string CodeText(HRESULT code) {
  ComPtr<IErrorLookup> lookup;
  if (FAILED(CoCreateInstance(CLSID_ErrorLookup, nullptr, CLSCTX_ALL, iid_of<IErrorLookup>(), lookup.VoidAddress())))
    return {};
  BString text;
  return lookup->GetErrorDescription(code, &text) == S_OK ? Narrow(text) : std::string();
}

void SetVerbosity(Verbosity level) { verbosity = level; }
Verbosity CurrentVerbosity() { return verbosity; }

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

}  // namespace kalvex::demo
