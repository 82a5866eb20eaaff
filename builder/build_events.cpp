// The cancel question of the build stages.
#include "builder/build_events.h"

namespace kalvex::builder {

HRESULT PollCancel(BuildEvents& events, bool anyAnswer) {
  VARIANT_BOOL cancel = VARIANT_FALSE;
  const HRESULT hr = events.QueryCancel(&cancel);
  if (FAILED(hr)) return hr;
  const bool cancelled = anyAnswer ? cancel != VARIANT_FALSE : cancel == VARIANT_TRUE;
  return cancelled ? E_ABORT : S_OK;
}

}  // namespace kalvex::builder
