// Resource strings of the texts that name an assignment's place: an assignment's description and
// the evaluated attribute's validation texts are made of them.
#pragma once

#include "platform/com/types.h"

namespace kalvex::assignmenttext {

inline constexpr UINT kSource = 40;            // "Source"
inline constexpr UINT kAttribute = 41;         // "Attribute"
inline constexpr UINT kDefaultEdges = 42;      // "Default Edges"
inline constexpr UINT kDefaultJunctions = 43;  // "Default Junctions"
inline constexpr UINT kDefaultTurns = 44;      // "Default Turns"
inline constexpr UINT kAlongPrefix = 45;       // "FT_"
inline constexpr UINT kAgainstPrefix = 46;     // "TF_"
inline constexpr UINT kEvaluator = 48;         // "Evaluator"

}  // namespace kalvex::assignmenttext
