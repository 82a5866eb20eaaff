// Turn extraction.
#include "build/turn_extraction.h"

#include "build/build_log.h"
#include "platform/com/bstr.h"

namespace kalvex::build {

// Reports progress first, then walks the sources and writes a log line with the name of each turn
// source, freeing that name afterwards; a failed progress call is the one thing that ends the
// stage early.
HRESULT ExtractTurns(const std::vector<BuildSource>& sources, BuildContext& context) {
  HRESULT hr = context.events.FireProgress(8);
  if (FAILED(hr)) return hr;
  context.log.LogStep("\nExtracting Turns: ", true);
  for (const BuildSource& entry : sources) {
    if (entry.sourceType != kTurnSourceType) continue;
    BSTR name = nullptr;
    entry.source->get_Name(&name);
    context.log.LogStep(FormatText("  Turns not extracted from %s: ", WideToUtf8(BstrView(name)).c_str()), false);
    SysFreeString(name);
  }
  context.log.LogStep("Turns Extracted:  ", false);
  return S_OK;
}

}  // namespace kalvex::build
