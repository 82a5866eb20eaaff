// What the build stages ask of the dataset's event sinks: progress steps and the cancel question.
// The dataset adapts its event face to this; tests pass their own.
#pragma once

#include "platform/com/types.h"

namespace kalvex::builder {

class BuildEvents {
 public:
  virtual ~BuildEvents() = default;
  // A failure (E_ABORT when a sink cancels) ends the build.
  virtual HRESULT FireProgress(LONG step) = 0;
  virtual HRESULT QueryCancel(VARIANT_BOOL* cancel) = 0;
};

// No sinks: nothing to tell, never cancelled.
class NoBuildEvents final : public BuildEvents {
 public:
  HRESULT FireProgress(LONG) override { return S_OK; }
  HRESULT QueryCancel(VARIANT_BOOL* cancel) override {
    *cancel = VARIANT_FALSE;
    return S_OK;
  }
};

// Polls for a cancel: the failure of the question, E_ABORT for a cancel, else S_OK. With
// anyAnswer, every non-zero answer counts as a cancel; otherwise only VARIANT_TRUE does.
HRESULT PollCancel(BuildEvents& events, bool anyAnswer = false);

// Progress and cancel points fall on every this many items.
inline constexpr int64_t kPollInterval = 10240;

}  // namespace kalvex::builder
