// Pieces the definition's forms share: walking a host array, finding a part by name or by
// identity, the flattened list of assignments, and making an evaluator from its class and data.
#pragma once

#include <vector>

#include "framework/evaluator_interfaces.h"
#include "framework/source_interfaces.h"
#include "platform/com/com_ptr.h"
#include "platform/core/host_objects.h"
#include "platform/core/text.h"

namespace kalvex {

// The items of a list, in order (null items included).
HRESULT ArrayItems(IArray* list, std::vector<ComPtr<IUnknown>>* items);

// The 0-based position of the very object in the list (identity, not equality); -1 when absent.
HRESULT IndexOfObject(IArray* list, IUnknown* object, LONG* index);

// The position of the very object, else of the first item whose IClone::IsEqual answers true for
// it: two equal members keep their own references, and an equal copy finds its member. -1 when
// none matches (and for a null object).
HRESULT IndexOfMatch(IArray* list, IUnknown* object, LONG* index);

// The first item answering I whose name equals name ignoring case: S_OK, or S_FALSE with a null
// out when none has it.
template <class I>
HRESULT FindByName(IArray* list, BSTR name, I** out) {
  *out = nullptr;
  if (!list) return E_OUTOFMEMORY;
  std::vector<ComPtr<IUnknown>> items;
  HRESULT hr = ArrayItems(list, &items);
  if (FAILED(hr)) return hr;
  const String wanted(name);
  for (const ComPtr<IUnknown>& item : items) {
    const ComPtr<I> part = QueryAs<I>(item.Get());
    if (!part) continue;
    BString partName;
    hr = part->get_Name(&partName);
    if (FAILED(hr)) return hr;
    if (wanted.CompareNoCase(partName.Get() ? partName.Get() : L"") == 0) {
      *out = ComPtr<I>(part).Detach();
      return S_OK;
    }
  }
  return S_FALSE;
}

// Appends, for each evaluated attribute in order, its default junction, edge and turn assignments
// (those it has), then its per-source assignments: the attributes' own objects.
HRESULT CollectNetworkAssignments(IArray* attributes, IArray* into);

// The class identifier a UID object holds.
HRESULT ClassOfUid(IUID* uid, CLSID* clsid);

// A new evaluator of the class holding the data, as its info face. A class that makes no evaluator
// gives 0x800422a6 raised against iid.
HRESULT MakeEvaluator(REFCLSID clsid, IPropertySet* data, REFIID iid, INetworkEvaluatorInfo** out);

}  // namespace kalvex
