// What the demo shows while a long step runs, and the Ctrl-C flag that step polls. On a terminal
// one bar is redrawn in place; anywhere else (a pipe, a log file) each phase gets one line, so a
// log holds no carriage returns and no repeated percentages.
#pragma once

#include <cstdio>
#include <string>

namespace kalvex::demo {

class ProgressReporter {
 public:
  // Draws a bar when `out` is a terminal.
  explicit ProgressReporter(std::FILE* out);
  ProgressReporter(std::FILE* out, bool bar);
  ~ProgressReporter();
  ProgressReporter(const ProgressReporter&) = delete;
  ProgressReporter& operator=(const ProgressReporter&) = delete;

  // A phase's progress, 0 to 100 (values outside are clamped). A new phase name starts a new line
  // off a terminal; on one it redraws the bar.
  void Update(const std::string& phase, int percent);
  // Ends the bar's line; later updates start afresh.
  void Finish();

 private:
  void DrawBar(int percent);

  std::FILE* out_;
  bool bar_;
  bool drawn_ = false;
  std::string phase_;
  int percent_ = -1;
};

// Ctrl-C, SIGTERM and SIGHUP from now on only set a flag (a second one as well), which
// InterruptRequested reads, so the job stops at its next check and removes what it made. SIGXFSZ
// (a file reached the size limit, ulimit -f) only sets its own flag, and SIGPIPE (a reader gone)
// is ignored: the write that met them fails and the job's own error path runs.
void CatchInterrupt();
bool InterruptRequested();
// How the job was stopped: "stopped with Ctrl-C", "stopped by SIGTERM", ...; empty before.
std::string InterruptText();
// Whether a write went past the file size limit.
bool FileSizeLimitReached();

}  // namespace kalvex::demo
