// The demo's progress display and its Ctrl-C flag.
#include "tools/progress_reporter.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>

namespace kalvex::demo {
namespace {

constexpr int kBarWidth = 30;

// Set from the signal handler: a lock-free atomic is the only kind of object it may touch.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnInterrupt(int) { interrupted.store(true, std::memory_order_relaxed); }

}  // namespace

ProgressReporter::ProgressReporter(std::FILE* out) : ProgressReporter(out, isatty(fileno(out)) == 1) {}

ProgressReporter::ProgressReporter(std::FILE* out, bool bar) : out_(out), bar_(bar) {}

ProgressReporter::~ProgressReporter() { Finish(); }

void ProgressReporter::Update(const std::string& phase, int percent) {
  percent = std::clamp(percent, 0, 100);
  const bool newPhase = phase != phase_ || !drawn_;
  if (!newPhase && percent == percent_) return;
  phase_ = phase;
  percent_ = percent;
  if (bar_) {
    DrawBar(percent);
  } else if (newPhase) {
    std::fprintf(out_, "  %s\n", phase.c_str());
    std::fflush(out_);
  }
  drawn_ = true;
}

void ProgressReporter::DrawBar(int percent) {
  const int filled = percent * kBarWidth / 100;
  // "\033[K" clears what a longer phase name left behind.
  std::fprintf(out_, "\r  [%s%s] %3d%%  %s\033[K", std::string(filled, '#').c_str(),
               std::string(kBarWidth - filled, '.').c_str(), percent, phase_.c_str());
  std::fflush(out_);
}

void ProgressReporter::Finish() {
  if (bar_ && drawn_) {
    std::fputc('\n', out_);
    std::fflush(out_);
  }
  drawn_ = false;
  phase_.clear();
  percent_ = -1;
}

void CatchInterrupt() {
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

bool InterruptRequested() { return interrupted.load(std::memory_order_relaxed); }

}  // namespace kalvex::demo
