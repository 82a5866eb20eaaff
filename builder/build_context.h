// What every build stage writes to and answers to: the step logger and the event sinks.
#pragma once

#include "builder/build_events.h"
#include "builder/build_log.h"

namespace kalvex::builder {

struct BuildContext {
  BuildLog& log;
  BuildEvents& events;
};

}  // namespace kalvex::builder
