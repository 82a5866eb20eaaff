// The names the job gives what it makes, checked before anything is copied or built: each input
// class's name, which its copies take, and the Kalvex's and its junction class's, which come from
// the first edge class's, by the rules of every output workspace the run reaches.
#pragma once

#include <string>

#include "tools/demo/options.h"

namespace kalvex::demo {

// The network's name: --name's, or the first edge class's, with _Network.
std::wstring KalvexName(const Options& options, const std::wstring& firstEdgeClass);

// Throws StepFailure naming the first name a workspace of the run would refuse.
void CheckOutputNames(const Options& options);

}  // namespace kalvex::demo
