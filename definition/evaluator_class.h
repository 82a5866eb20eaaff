// What the definition reads of an evaluator, shared with the evaluators themselves: the class UID
// object an evaluator hands out, the class behind an evaluator, and how describe names match.
#pragma once

#include "framework/evaluator_interfaces.h"

namespace kalvex {

// A new host UID object holding the class identifier (subtype 0).
HRESULT CreateClassUid(REFCLSID clsid, IUID** out);

// The class identifier an evaluator gives through get_CLSID; its failures as they are.
HRESULT EvaluatorClassOf(INetworkEvaluator* evaluator, CLSID* clsid);

// Describe names are matched ignoring case; a null name matches nothing.
bool SameNameNoCase(const OLECHAR* name, const OLECHAR* known);

}  // namespace kalvex
