// Hierarchy levels of lines: the value of a line's hierarchy evaluator, banded by the ranges of
// the definition's hierarchy range table.
#pragma once

#include <vector>

#include "framework/evaluator_interfaces.h"
#include "framework/source_interfaces.h"

namespace kalvex::builder {

// The entries of the range table, in order (1-based in the definition).
std::vector<LONG> ReadHierarchyRanges(IDEKalvex* definition);

// The first range index i whose entry is at least the value; the value itself when no entry
// bounds it (also for an empty table).
LONG HierarchyLevel(const std::vector<LONG>& ranges, LONG value);

// The evaluator of the hierarchy attribute for an edge source: its first along-direction
// assignment of that source, else the attribute's default edge assignment.
HRESULT HierarchyEvaluator(IEvaluatedNetworkAttribute* attribute, LONG sourceId, INetworkEvaluator** evaluator);

}  // namespace kalvex::builder
