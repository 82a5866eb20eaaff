// The demo's progress display and its Ctrl-C flag.
#include "tools/demo/progress.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>

namespace kalvex::demo {
namespace {

constexpr int kBarWidth = 30;

// Set from the signal handler: a lock-free atomic is the only kind of object it may touch. The
// first signal's number stays.
std::atomic<int> interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free);

std::atomic<bool> fileSizeLimit{false};

extern "C" void OnFileSizeLimit(int) { fileSizeLimit.store(true, std::memory_order_relaxed); }

extern "C" void OnInterrupt(int signal) {
  int none = 0;
  interrupted.compare_exchange_strong(none, signal, std::memory_order_relaxed);
}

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
  action.sa_flags = SA_RESTART;  // a write under way goes on; the job stops at its next check
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  action.sa_handler = OnFileSizeLimit;
  sigaction(SIGXFSZ, &action, nullptr);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

bool FileSizeLimitReached() { return fileSizeLimit.load(std::memory_order_relaxed); }

bool InterruptRequested() { return interrupted.load(std::memory_order_relaxed) != 0; }

std::string InterruptText() {
  switch (interrupted.load(std::memory_order_relaxed)) {
    case 0: return {};
    case SIGINT: return "stopped with Ctrl-C";
    case SIGTERM: return "stopped by SIGTERM";
    case SIGHUP: return "stopped by SIGHUP";
    default: return "stopped by a signal";
  }
}

}  // namespace kalvex::demo
