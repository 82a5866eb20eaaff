// The thread's running meter and account, and the aborts that end a run over budget.
#include "platform/script/budget.h"

#include "platform/script/errors.h"

namespace kxscript {

namespace detail {

__thread StepMeter* currentMeter __attribute__((tls_model("initial-exec"))) = nullptr;
__thread MemoryAccount* currentAccount __attribute__((tls_model("initial-exec"))) = nullptr;

}  // namespace detail

using detail::currentAccount;
using detail::currentMeter;

MeterScope::MeterScope(StepMeter* meter) : previous_(currentMeter) { currentMeter = meter; }
MeterScope::~MeterScope() { currentMeter = previous_; }

AccountScope::AccountScope(MemoryAccount* account) : previous_(currentAccount) { currentAccount = account; }
AccountScope::~AccountScope() { currentAccount = previous_; }

void StepBudgetSpent() { throw ScriptAbort{kErrStepBudget, ErrorText(kErrStepBudget)}; }
void MemoryBudgetSpent() { throw ScriptAbort{kErrMemoryBudget, ErrorText(kErrMemoryBudget)}; }

}  // namespace kxscript
