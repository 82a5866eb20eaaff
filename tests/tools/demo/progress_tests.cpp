// The demo's progress display, read back through a pipe as a log or a script would see it.
#include "tools/demo/progress.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace kalvex::demo {
namespace {

// Runs `write` against the write end of a pipe and returns everything it wrote.
template <class Write>
std::string ThroughPipe(Write write) {
  int ends[2];
  EXPECT_EQ(pipe(ends), 0);
  std::FILE* out = fdopen(ends[1], "w");
  write(out);
  std::fclose(out);
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
  close(ends[0]);
  return text;
}

void FeedPhases(ProgressReporter& progress) {
  for (int percent : {0, 30, 30, 60, 100}) progress.Update("Extracting", percent);
  for (int percent : {0, 50, 100}) progress.Update("Creating edges", percent);
  progress.Finish();
}

TEST(ProgressReporterTest, OffATerminalWritesOneLinePerPhase) {
  const std::string text = ThroughPipe([](std::FILE* out) {
    ProgressReporter progress(out);  // a pipe is no terminal
    FeedPhases(progress);
    progress.Update("Extracting", 10);  // after Finish, a phase is new again
  });
  EXPECT_EQ(text, "  Extracting\n  Creating edges\n  Extracting\n");
}

TEST(ProgressReporterTest, OnATerminalRedrawsOneBarAndEndsItsLine) {
  const std::string text = ThroughPipe([](std::FILE* out) {
    ProgressReporter progress(out, true);
    FeedPhases(progress);
  });
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_EQ(text.back(), '\n');
  // A repeated percentage draws nothing: 4 distinct steps of the first phase, 3 of the second.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 7) << text;
  EXPECT_NE(text.find("[###############...............]  50%  Creating edges"), std::string::npos) << text;
  EXPECT_NE(text.find("[##############################] 100%  Creating edges"), std::string::npos) << text;
}

TEST(ProgressReporterTest, ClampsPercentagesOutsideTheRange) {
  const std::string text = ThroughPipe([](std::FILE* out) {
    ProgressReporter progress(out, true);
    progress.Update("Sorting", -5);
    progress.Update("Sorting", 250);
  });
  EXPECT_NE(text.find("[..............................]   0%  Sorting"), std::string::npos) << text;
  EXPECT_NE(text.find("] 100%  Sorting"), std::string::npos) << text;
}

TEST(ProgressReporterTest, CtrlCOnlySetsTheFlag) {
  CatchInterrupt();
  EXPECT_FALSE(InterruptRequested());
  ASSERT_EQ(raise(SIGINT), 0);  // the process goes on
  EXPECT_TRUE(InterruptRequested());
}

}  // namespace
}  // namespace kalvex::demo
