// The build's two plain-text logs in the temporary folder: Build.txt, phase lines each ending in
// a timing suffix, and BuildErrors.txt, one line per rejected feature and the failure of a build.
// Both are flushed after every line. Times are wall-clock; the memory figure is the growth of the
// process's memory since the log was opened, never negative.
#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "platform/com/types.h"

namespace kalvex::builder {

// printf-style formatting into a string of whatever length the text needs.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The clocks and the memory baseline behind a timing log's step lines.
class StepTimer {
 public:
  // Starts both clocks and takes the memory baseline.
  void Start();
  // The step's line (see StepLine), the step counted from the previous line or the start.
  std::string NextLine(std::string_view text, bool withTime);

 private:
  using Clock = std::chrono::steady_clock;

  Clock::time_point start_{};
  Clock::time_point last_{};
  uint64_t memoryBaseline_ = 0;
};

class BuildLog {
 public:
  BuildLog() = default;
  BuildLog(const BuildLog&) = delete;
  BuildLog& operator=(const BuildLog&) = delete;

  // Opens both logs, truncating them, and starts the clocks and the memory baseline. A log that
  // cannot be opened stays closed and takes nothing; the build goes on.
  void Open();
  void Close();

  // The text, then "%.1f seconds (%.1f total) - N MB memory" (with the local time in brackets
  // when withTime), then a line end.
  void LogStep(std::string_view text, bool withTime);
  // Text as it stands, without a timing suffix.
  void Write(std::string_view text);
  // "SourceName: <source>, ObjectID: <id>, <message>".
  void LogFeatureError(std::wstring_view sourceName, LONG objectId, std::wstring_view message);
  // The closing lines of a build: "Network Built" or "Build Failed" in the build log, and for a
  // failure the description of the current error record (kept current), or the code in decimal,
  // in the error log.
  void LogFinish(HRESULT result);

  // Empties both files; the logs of a build object are not touched.
  static HRESULT ResetLogFiles();
  static std::string BuildLogPath();
  static std::string ErrorLogPath();

 private:
  std::unique_ptr<std::ofstream> build_;
  std::unique_ptr<std::ofstream> errors_;
  StepTimer timer_;
};

// Bytes of memory the process uses now (its virtual size); 0 when it cannot be told.
uint64_t ProcessMemoryInUse();
// Whole megabytes grown from baseline to now; 0 when memory shrank.
uint64_t MemoryGrowthMegabytes(uint64_t baseline, uint64_t now);
// A step's line of a timing log: the text, the step's and the total seconds and the memory grown,
// and, when asked, the local time.
std::string StepLine(std::string_view text, double step, double total, uint64_t megabytes, bool withTime);

}  // namespace kalvex::builder
