// What one script control lets its scripts spend: work (steps) per run, and memory for all the
// values the control holds, whether a run made them or they stay in globals between runs.
// Exceeding either ends the run with a ScriptAbort, which no handler of the script can catch.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kxscript {

// The work of one run. A statement costs one step per expression node; builtins, operators and
// array operations add what they really do, in the units below.
struct StepMeter {
  uint64_t steps = 0;
  uint64_t limit = 0;
};

// What work costs, measured against the simplest statement: copying text is cheap per
// character, a loop that looks at each character (search, case folding) costs about a step a
// character, and making or copying an array item costs a few.
constexpr size_t kCharsPerStep = 16;
constexpr uint64_t kStepsPerItem = 4;
// A raised error unwinds through the interpreter, which costs as much as a thousand statements.
constexpr uint64_t kRaisedErrorSteps = 1000;

[[noreturn]] void StepBudgetSpent();
[[noreturn]] void MemoryBudgetSpent();

// Live memory of a control's values; the control outlives all of them.
class MemoryAccount {
 public:
  explicit MemoryAccount(size_t limit) : limit_(limit) {}
  MemoryAccount(const MemoryAccount&) = delete;
  MemoryAccount& operator=(const MemoryAccount&) = delete;
  // Throws the memory-budget abort, recording nothing, when bytes do not fit.
  void Add(size_t bytes) {
    if (bytes > limit_ || used_ > limit_ - bytes) MemoryBudgetSpent();
    used_ += bytes;
    if (used_ > peak_) peak_ = used_;
  }
  void Remove(size_t bytes) { used_ -= bytes; }
  size_t used() const { return used_; }
  size_t peak() const { return peak_; }
  size_t limit() const { return limit_; }
  void set_limit(size_t limit) { limit_ = limit; }

 private:
  size_t used_ = 0;
  size_t peak_ = 0;
  size_t limit_;
};

namespace detail {
// Read on every text made and every charge: the initial-exec model keeps that a plain load.
extern __thread StepMeter* currentMeter __attribute__((tls_model("initial-exec")));
extern __thread MemoryAccount* currentAccount __attribute__((tls_model("initial-exec")));
}  // namespace detail

// The meter and the account of the operation running on this thread (either may be null: values
// made outside an operation, such as the engine's own constants, are not counted).
inline StepMeter* CurrentMeter() { return detail::currentMeter; }
inline MemoryAccount* CurrentAccount() { return detail::currentAccount; }

// Installs a meter or an account for a scope, restoring the previous one after.
class MeterScope {
 public:
  explicit MeterScope(StepMeter* meter);
  ~MeterScope();
  MeterScope(const MeterScope&) = delete;
  MeterScope& operator=(const MeterScope&) = delete;

 private:
  StepMeter* previous_;
};

class AccountScope {
 public:
  explicit AccountScope(MemoryAccount* account);
  ~AccountScope();
  AccountScope(const AccountScope&) = delete;
  AccountScope& operator=(const AccountScope&) = delete;

 private:
  MemoryAccount* previous_;
};

// Adds work to the running meter; throws the step-budget abort when it is spent.
inline void ChargeSteps(uint64_t steps) {
  StepMeter* m = detail::currentMeter;
  if (!m) return;
  m->steps += steps;
  if (m->steps > m->limit) StepBudgetSpent();
}
// Text copied, text looked at character by character, array items made or copied. A copy of any
// text costs at least a step: no charge rounds work down to nothing.
inline void ChargeText(size_t chars) { ChargeSteps((chars + kCharsPerStep - 1) / kCharsPerStep); }
inline void ChargeScan(size_t chars) { ChargeSteps(chars); }
inline void ChargeItems(size_t items) { ChargeSteps(items * kStepsPerItem); }

}  // namespace kxscript
