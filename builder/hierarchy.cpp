// Hierarchy levels of lines.
#include "builder/hierarchy.h"

#include "platform/core/host_objects.h"

namespace kalvex::builder {

// Bands a line's hierarchy value: the range table is read into a vector, the evaluator for the
// line's source is looked up among the attribute's assignments, and the value is compared with the
// entries in order. A null definition or a failed count gives an empty vector, so every value is
// then its own level.
std::vector<LONG> ReadHierarchyRanges(IDEKalvex* definition) {
  std::vector<LONG> ranges;
  LONG count = 0;
  if (!definition || FAILED(definition->get_EntryCount(&count))) return ranges;
  for (LONG i = 0; i < count; ++i) {
    LONG entry = 0;
    definition->get_Entry(i + 1, &entry);
    ranges.push_back(entry);
  }
  return ranges;
}

LONG HierarchyLevel(const std::vector<LONG>& ranges, LONG value) {
  for (size_t i = 0; i < ranges.size(); ++i) {
    // With entries 2 and 4, a value of 3 fails the first test, passes the second and gets level 1;
    // a value of 7 passes neither and stays 7.
    if (value <= ranges[i]) return static_cast<LONG>(i);
  }
  return value;
}

HRESULT HierarchyEvaluator(IEvaluatedNetworkAttribute* attribute, LONG sourceId, INetworkEvaluator** evaluator) {
  *evaluator = nullptr;
  ComPtr<IArray> assignments;
  HRESULT hr = attribute->get_Evaluators(&assignments);
  if (FAILED(hr)) return hr;
  LONG count = 0;
  if (assignments && FAILED(hr = assignments->get_Count(&count))) return hr;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IUnknown> item;
    if (FAILED(hr = assignments->get_Element(i, &item))) return hr;
    auto assignment = QueryAs<INetworkAssignment>(item.Get());
    if (!assignment) return E_NOINTERFACE;
    LONG direction = 0;
    if (FAILED(hr = assignment->get_NetworkEdgeDirection(&direction))) return hr;
    ComPtr<INetworkSource> source;
    if (FAILED(hr = assignment->get_NetworkSource(&source))) return hr;
    LONG id = -1;
    if (source && FAILED(hr = source->get_ID(&id))) return hr;
    if (direction == 1 && source && id == sourceId) return assignment->get_Evaluator(evaluator);
  }
  ComPtr<INetworkAssignment> fallback;
  if (FAILED(hr = attribute->get_DefaultEdgeAssignment(&fallback))) return hr;
  // Without a default assignment the lookup fails, so success is not reported with the evaluator
  // still null.
  if (!fallback) return E_FAIL;
  return fallback->get_Evaluator(evaluator);
}

}  // namespace kalvex::builder
