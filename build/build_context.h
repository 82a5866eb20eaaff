// What every build stage writes to and answers to: the step logger and the event sinks.
#pragma once

#include "build/build_events.h"
#include "build/build_log.h"

namespace kalvex::build {

struct BuildContext {
  BuildLog& log;
  BuildEvents& events;
};

}  // namespace kalvex::build
