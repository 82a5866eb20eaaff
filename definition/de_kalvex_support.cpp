/*
 * Copies host arrays into vectors that hold references, and builds on that the position lookups
 * and the flattening of assignments; it also turns a class identifier and a property set into an
 * evaluator. IndexOfMatch asks IndexOfObject first and compares by equality only when identity
 * finds nothing. A miss in either search is a position of -1 with S_OK, so callers have to test
 * the position as well as the result.
 */
#include "definition/de_kalvex_support.h"

#include "platform/com/class_map.h"
#include "platform/com/error_info.h"

namespace kalvex {

HRESULT ArrayItems(IArray* list, std::vector<ComPtr<IUnknown>>* items) {
  items->clear();
  LONG count = 0;
  HRESULT hr = list->get_Count(&count);
  if (FAILED(hr)) return hr;
  // Sized up front so that get_Element can write straight into each slot. After a failure the
  // remaining slots are null, so the vector is complete only on success.
  items->resize(static_cast<size_t>(count));
  for (LONG i = 0; i < count; ++i) {
    hr = list->get_Element(i, &(*items)[static_cast<size_t>(i)]);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT IndexOfObject(IArray* list, IUnknown* object, LONG* index) {
  *index = -1;
  if (!object) return S_OK;
  std::vector<ComPtr<IUnknown>> items;
  const HRESULT hr = ArrayItems(list, &items);
  if (FAILED(hr)) return hr;
  for (size_t i = 0; i < items.size(); ++i) {
    // Null items are passed over but still count: in a list of null and A, A is at position 1.
    if (items[i] && SameObject(items[i].Get(), object)) {
      *index = static_cast<LONG>(i);
      return S_OK;
    }
  }
  return S_OK;
}

HRESULT IndexOfMatch(IArray* list, IUnknown* object, LONG* index) {
  HRESULT hr = IndexOfObject(list, object, index);
  if (FAILED(hr) || *index >= 0 || !object) return hr;
  const ComPtr<IClone> wanted = QueryAs<IClone>(object);
  // An object without IClone cannot be compared, so it ends as a miss and not as an error.
  if (!wanted) return S_OK;
  std::vector<ComPtr<IUnknown>> items;
  hr = ArrayItems(list, &items);
  if (FAILED(hr)) return hr;
  for (size_t i = 0; i < items.size(); ++i) {
    const ComPtr<IClone> item = QueryAs<IClone>(items[i].Get());
    VARIANT_BOOL equal = VARIANT_FALSE;
    if (!item) continue;
    hr = item->IsEqual(wanted.Get(), &equal);
    if (FAILED(hr)) return hr;
    if (equal) {
      *index = static_cast<LONG>(i);
      return S_OK;
    }
  }
  return S_OK;
}

HRESULT CollectNetworkAssignments(IArray* attributes, IArray* into) {
  std::vector<ComPtr<IUnknown>> items;
  HRESULT hr = ArrayItems(attributes, &items);
  if (FAILED(hr)) return hr;
  for (const ComPtr<IUnknown>& item : items) {
    const ComPtr<IEvaluatedNetworkAttribute2> attribute = QueryAs<IEvaluatedNetworkAttribute2>(item.Get());
    // Attributes without this interface carry no assignments to collect and are skipped without an
    // error.
    if (!attribute) continue;
    ComPtr<INetworkAssignment> junction, edge, turn;
    ComPtr<IArray> perSource;
    hr = attribute->get_DefaultJunctionAssignment(&junction);
    if (SUCCEEDED(hr)) hr = attribute->get_DefaultEdgeAssignment(&edge);
    if (SUCCEEDED(hr)) hr = attribute->get_DefaultTurnAssignment(&turn);
    if (SUCCEEDED(hr)) hr = attribute->get_Evaluators(&perSource);
    if (FAILED(hr)) return hr;
    for (INetworkAssignment* assignment : {junction.Get(), edge.Get(), turn.Get()}) {
      if (assignment && FAILED(hr = into->Add(assignment))) return hr;
    }
    std::vector<ComPtr<IUnknown>> assignments;
    if (perSource && FAILED(hr = ArrayItems(perSource.Get(), &assignments))) return hr;
    for (const ComPtr<IUnknown>& assignment : assignments) {
      if (FAILED(hr = into->Add(assignment.Get()))) return hr;
    }
  }
  return S_OK;
}

HRESULT ClassOfUid(IUID* uid, CLSID* clsid) {
  *clsid = GUID_NULL;
  const ComPtr<IUIDGuid> guid = QueryAs<IUIDGuid>(uid);
  if (!guid) return E_NOINTERFACE;
  return guid->GetGuid(clsid, nullptr);
}

HRESULT MakeEvaluator(REFCLSID clsid, IPropertySet* data, REFIID iid, INetworkEvaluatorInfo** out) {
  *out = nullptr;
  ComPtr<INetworkEvaluator> evaluator;
  if (FAILED(CreateByClsid(clsid, &evaluator)) || !evaluator)
    return PemmetUtil::ChainError(KX_E_EVALUATOR_CLASS_NOT_CREATED, iid, nullptr);
  HRESULT hr = evaluator->put_Data(data);
  if (FAILED(hr)) return hr;
  // The caller gets a reference of its own; the local one goes when evaluator leaves scope.
  return evaluator->QueryInterface(out);
}

}  // namespace kalvex
