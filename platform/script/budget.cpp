// The thread's running meter and account, and the aborts that end a run over budget.
#include "platform/script/budget.h"

#include "platform/script/errors.h"

namespace kxscript {

namespace {

thread_local StepMeter* currentMeter = nullptr;
thread_local MemoryAccount* currentAccount = nullptr;

}  // namespace

void MemoryAccount::Add(size_t bytes) {
  if (bytes > limit_ || used_ > limit_ - bytes) MemoryBudgetSpent();
  used_ += bytes;
  if (used_ > peak_) peak_ = used_;
}

StepMeter* CurrentMeter() { return currentMeter; }
MemoryAccount* CurrentAccount() { return currentAccount; }

MeterScope::MeterScope(StepMeter* meter) : previous_(currentMeter) { currentMeter = meter; }
MeterScope::~MeterScope() { currentMeter = previous_; }

AccountScope::AccountScope(MemoryAccount* account) : previous_(currentAccount) { currentAccount = account; }
AccountScope::~AccountScope() { currentAccount = previous_; }

void ChargeSteps(uint64_t steps) {
  StepMeter* m = currentMeter;
  if (!m || steps == 0) return;
  m->steps += steps;
  if (m->steps > m->limit) StepBudgetSpent();
}

void StepBudgetSpent() { throw ScriptAbort{kErrStepBudget, ErrorText(kErrStepBudget)}; }
void MemoryBudgetSpent() { throw ScriptAbort{kErrMemoryBudget, ErrorText(kErrMemoryBudget)}; }

}  // namespace kxscript
