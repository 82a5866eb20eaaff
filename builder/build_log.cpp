// The build logs: paths, the timing suffix, feature error lines and the closing lines.
#include "builder/build_log.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "framework/module_texts.h"
#include "platform/com/bstr.h"
#include "platform/com/error_info.h"
#include "platform/com/module.h"

namespace kalvex::builder {
namespace {

// Keeps two text logs in the temporary folder, one of timed build steps and one of errors. A null
// stream stands for a closed log, and text meant for it is dropped, so callers need no check. Step
// lines share one timer, started when the logs are opened and moved on by each line written, so a
// step's time runs from the line before it.
constexpr UINT kSourceNameText = 77;
constexpr UINT kObjectIdText = 78;

std::string TempFile(const char* name) { return WideToUtf8(GetTempFolder()) + name; }

std::unique_ptr<std::ofstream> OpenTruncated(const std::string& path) {
  auto stream = std::make_unique<std::ofstream>(path, std::ios::out | std::ios::trunc);
  if (!stream->is_open()) return nullptr;
  return stream;
}

// The flush hands each line to the system at once, so lines already written survive if the process
// dies during a build.
void WriteFlushed(std::ofstream* stream, std::string_view text) {
  if (!stream) return;
  stream->write(text.data(), static_cast<std::streamsize>(text.size()));
  stream->flush();
}

std::string LocalTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  const size_t n = std::strftime(text, sizeof text, "%X", &local);
  return std::string(text, n);
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring pass uses up args, so the writing pass needs a copy taken before it.
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out;
  if (n > 0) {
    // The extra place holds the terminator vsnprintf writes and is cut off again: "%d" with 125
    // gives n = 3, room for 4 and a text of 3.
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, again);
    out.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return out;
}

uint64_t ProcessMemoryInUse() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long long pages = 0;
  // The first field of statm is the total program size in pages; 25600 pages of 4096 bytes make
  // 104857600 bytes.
  const int read = std::fscanf(f, "%llu", &pages);
  std::fclose(f);
  if (read != 1) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// The comparison comes first because the unsigned difference would wrap when memory shrank. The
// shift drops part megabytes: a growth of 1572864 bytes gives 1.
uint64_t MemoryGrowthMegabytes(uint64_t baseline, uint64_t now) { return now > baseline ? (now - baseline) >> 20 : 0; }

std::string BuildLog::BuildLogPath() { return TempFile("Build.txt"); }
std::string BuildLog::ErrorLogPath() { return TempFile("BuildErrors.txt"); }

void BuildLog::Open() {
  build_ = OpenTruncated(BuildLogPath());
  timer_.Start();
  errors_ = OpenTruncated(ErrorLogPath());
}

void BuildLog::Close() {
  build_.reset();
  errors_.reset();
}

std::string StepLine(std::string_view text, double step, double total, uint64_t megabytes, bool withTime) {
  std::string line(text);
  if (withTime) {
    line += FormatText("%.1f seconds (%.1f total) - %" PRIu64 " MB memory   [%s]\n", step, total, megabytes,
                       LocalTimeText().c_str());
  } else {
    line += FormatText("%.1f seconds (%.1f total) - %" PRIu64 " MB memory\n", step, total, megabytes);
  }
  return line;
}

void StepTimer::Start() {
  start_ = last_ = Clock::now();
  memoryBaseline_ = ProcessMemoryInUse();
}

std::string StepTimer::NextLine(std::string_view text, bool withTime) {
  const Clock::time_point now = Clock::now();
  const double step = Seconds(now - last_);
  const double total = Seconds(now - start_);
  // Only last_ moves, so the total keeps running: lines written 2 s and 5 s after the start show
  // 2.0 (2.0 total), then 3.0 (5.0 total).
  last_ = now;
  return StepLine(text, step, total, MemoryGrowthMegabytes(memoryBaseline_, ProcessMemoryInUse()), withTime);
}

void BuildLog::LogStep(std::string_view text, bool withTime) {
  if (!build_) return;
  WriteFlushed(build_.get(), timer_.NextLine(text, withTime));
}

void BuildLog::Write(std::string_view text) { WriteFlushed(build_.get(), text); }

void BuildLog::LogFeatureError(std::wstring_view sourceName, LONG objectId, std::wstring_view message) {
  if (!errors_) return;
  std::wstring line = LoadModuleString(kSourceNameText);
  line += L": ";
  line += sourceName;
  line += L", ";
  line += LoadModuleString(kObjectIdText);
  line += L": ";
  line += std::to_wstring(objectId);
  line += L", ";
  line += message;
  WriteFlushed(errors_.get(), WideToUtf8(line) + "\n");
}

void BuildLog::LogFinish(HRESULT result) {
  if (SUCCEEDED(result)) {
    LogStep("\n\nNetwork Built: ", true);
    return;
  }
  LogStep("\n\nBuild Failed: ", true);
  HeldErrorRecord record;
  if (!record.Get()) {
    // The code is printed signed, so E_FAIL (0x80004005) appears as -2147467259.
    WriteFlushed(errors_.get(), FormatText("Build failed: %" PRId32 "\n", result));
    return;
  }
  BSTR description = nullptr;
  record.Get()->GetDescription(&description);
  WriteFlushed(errors_.get(), "Build failed: " + WideToUtf8(BstrView(description)) + "\n");
  SysFreeString(description);
}

HRESULT BuildLog::ResetLogFiles() {
  // Opening with trunc empties the file; the returned stream is dropped at the end of the
  // statement, which closes it.
  OpenTruncated(BuildLogPath());
  OpenTruncated(ErrorLogPath());
  return S_OK;
}

}  // namespace kalvex::builder
