/*
 * Converts between class identifiers and the host UID objects that carry them, in both directions
 * through IUIDGuid, and matches names without regard to case.
 */
#include "definition/evaluator_class.h"

#include <cwctype>

#include "platform/com/class_map.h"
#include "platform/com/com_ptr.h"
#include "platform/core/host_objects.h"

namespace kalvex {

HRESULT CreateClassUid(REFCLSID clsid, IUID** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IUIDGuid> guid;
  HRESULT hr = CreateByClsid(CLSID_UID, &guid);
  if (FAILED(hr)) return hr;
  hr = guid->SetGuid(&clsid, 0);
  if (FAILED(hr)) return hr;
  // The caller gets its own reference here, since the local pointer drops its own on return.
  return guid->QueryInterface(iid_of<IUID>(), reinterpret_cast<void**>(out));
}

HRESULT EvaluatorClassOf(INetworkEvaluator* evaluator, CLSID* clsid) {
  ComPtr<IUID> uid;
  HRESULT hr = evaluator->get_CLSID(&uid);
  if (FAILED(hr)) return hr;
  if (!uid) return E_FAIL;
  const ComPtr<IUIDGuid> guid = uid.As<IUIDGuid>();
  if (!guid) return E_NOINTERFACE;
  return guid->GetGuid(clsid, nullptr);
}

bool SameNameNoCase(const OLECHAR* name, const OLECHAR* known) {
  if (!name) return false;
  for (; *name && *known; ++name, ++known)
    if (std::towupper(*name) != std::towupper(*known)) return false;
  // Equal only if both names ended together: "Cost" against "CostX" compares the terminator with
  // X.
  return *name == *known;
}

}  // namespace kalvex
