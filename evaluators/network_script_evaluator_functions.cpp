/*
 * Gives scripts the attribute's parameter values by name, in forms that VBScript can use.
 * LoadValues reads the parameters of an attribute, converts typed arrays and plain object
 * references, and stores each result in a ParameterValueTable. A script then reaches get_Value
 * through the dispatch table and receives a copy. The table is a fixed set of buckets whose chains
 * are kept in ascending order of hash, an order that Insert maintains and Find relies on.
 */
#include "evaluators/network_script_evaluator_functions.h"

#include "framework/dispatch_invokers.h"
#include "framework/kalvex_interfaces.h"
#include "platform/com/safearray.h"
#include "platform/core/host_objects.h"

namespace kalvex {

// ---------------------------------------------------------------------------------------------
// ParameterValueTable

uint32_t ParameterValueTable::Hash(const std::wstring& name) {
  // This is 32-bit FNV-1a taken over whole characters, with the multiplication wrapping. Case
  // counts, so "Speed" and "speed" are two different entries.
  uint32_t hash = 2166136261u;
  for (const wchar_t c : name) {
    hash ^= static_cast<uint32_t>(c);
    hash *= 16777619u;
  }
  return hash;
}

const VARIANT* ParameterValueTable::Find(const std::wstring& name) const {
  const uint32_t hash = Hash(name);
  for (const Node* node = buckets_[hash % kBucketCount].get(); node; node = node->next.get()) {
    // The ascending order allows an early stop: smaller hashes are passed over, and the first
    // larger one proves that the name is absent. Names with equal hashes stand next to each other
    // and are told apart by comparing the text.
    if (node->hash < hash) continue;
    if (node->hash > hash) break;
    if (node->name == name) return &node->value.Get();
  }
  return nullptr;
}

bool ParameterValueTable::Insert(const std::wstring& name, Variant value) {
  const uint32_t hash = Hash(name);
  std::unique_ptr<Node>* link = &buckets_[hash % kBucketCount];
  // The walk holds the address of the link, not the node, so inserting at the head needs no
  // special case. It passes equal hashes too, which finds a duplicate name and otherwise puts the
  // new node after them.
  for (; *link && (*link)->hash <= hash; link = &(*link)->next) {
    if ((*link)->hash == hash && (*link)->name == name) {
      (*link)->value = std::move(value);
      return true;
    }
  }
  // The rest of the chain moves into the new node before the link is pointed at that node; the
  // other order would lose it.
  auto node = std::make_unique<Node>(Node{name, std::move(value), hash, std::move(*link)});
  *link = std::move(node);
  ++count_;
  return false;
}

void ParameterValueTable::Clear() {
  for (auto& head : buckets_) {
    // Unlinked one by one, so that a long chain is not freed recursively.
    while (head) head = std::move(head->next);
  }
  count_ = 0;
}

// ---------------------------------------------------------------------------------------------
// Conversions of parameter values

namespace {

bool IsArrayElementTypeAccepted(VARTYPE vt) {
  switch (vt) {
    // Each type listed here needs a case in ElementAsVariant; without one, the conversion of such
    // an array fails with E_INVALIDARG.
    case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_DATE: case VT_BSTR: case VT_BOOL:
      return true;
    default:
      return false;
  }
}

// Element i of raw storage of the element type as a VARIANT of that type (a text is copied).
HRESULT ElementAsVariant(VARTYPE vt, const void* data, LONG i, VARIANT* out) {
  VariantInit(out);
  out->vt = vt;
  switch (vt) {
    case VT_I2: out->iVal = static_cast<const SHORT*>(data)[i]; break;
    case VT_I4: out->lVal = static_cast<const LONG*>(data)[i]; break;
    case VT_R4: out->fltVal = static_cast<const float*>(data)[i]; break;
    case VT_R8: out->dblVal = static_cast<const double*>(data)[i]; break;
    case VT_DATE: out->date = static_cast<const double*>(data)[i]; break;
    case VT_BOOL: out->boolVal = static_cast<const VARIANT_BOOL*>(data)[i]; break;
    case VT_BSTR: {
      const BSTR text = static_cast<const BSTR*>(data)[i];
      // A null BSTR stays null, which by convention is an empty string, and is not mistaken for a
      // failed allocation.
      out->bstrVal = text ? SysAllocStringView(BstrView(text)) : nullptr;
      if (text && !out->bstrVal) return E_OUTOFMEMORY;
      break;
    }
    default: return E_INVALIDARG;
  }
  return S_OK;
}

}  // namespace

HRESULT ToVariantArray(VARIANT* out, const VARIANT* in) {
  if (!out || !in) return E_INVALIDARG;
  // The output is cleared before the input is read, so the two must not be the same variant.
  HRESULT hr = VariantClear(out);
  if (FAILED(hr)) return hr;
  // VBScript cannot index an array of plain numbers or texts, only one whose elements are
  // variants. An array that already holds variants is not among the accepted types and is refused.
  const VARTYPE vt = static_cast<VARTYPE>(in->vt & ~VT_ARRAY);
  if (!(in->vt & VT_ARRAY) || (in->vt & VT_BYREF) || !in->parray || !IsArrayElementTypeAccepted(vt))
    return E_INVALIDARG;
  SAFEARRAY* source = in->parray;
  LONG lower = 0, upper = -1;
  if (FAILED(hr = SafeArrayGetLBound(source, 1, &lower)) || FAILED(hr = SafeArrayGetUBound(source, 1, &upper)))
    return hr;
  // The bounds are inclusive and the lower one is carried over: bounds 1 to 3 give three elements,
  // again at 1 to 3. An empty array leaves the output empty and still succeeds.
  const LONG count = upper - lower + 1;
  if (count <= 0) return S_OK;
  SAFEARRAY* made = SafeArrayCreateVector(VT_VARIANT, lower, static_cast<ULONG>(count));
  if (!made) return E_OUTOFMEMORY;
  void* data = nullptr;
  if (FAILED(hr = SafeArrayAccessData(source, &data))) {
    SafeArrayDestroy(made);
    return hr;
  }
  for (LONG i = 0; i < count && SUCCEEDED(hr); ++i) {
    Variant element;
    hr = ElementAsVariant(vt, data, i, element.Ptr());
    LONG index = lower + i;
    // SafeArrayPutElement stores its own copy, texts included, so the local element frees what it
    // holds at the end of each pass.
    if (SUCCEEDED(hr)) hr = SafeArrayPutElement(made, &index, element.Ptr());
  }
  // Unlocked before the result is looked at, so that a failed element does not leave the source
  // locked.
  SafeArrayUnaccessData(source);
  if (FAILED(hr)) {
    SafeArrayDestroy(made);
    return hr;
  }
  // The output takes ownership of the new array only now; after any failure above it is still
  // empty.
  out->vt = VT_ARRAY | VT_VARIANT;
  out->parray = made;
  return S_OK;
}

HRESULT ToDispatchVariant(VARIANT* out, const VARIANT* in) {
  if (!out || !in) return E_INVALIDARG;
  const HRESULT hr = VariantClear(out);
  if (FAILED(hr)) return hr;
  if (in->vt != VT_UNKNOWN) return E_INVALIDARG;
  IDispatch* dispatch = nullptr;
  // A null object, or one without IDispatch, leaves the output empty and still counts as success.
  // The reference gained by QueryInterface passes to the output.
  if (in->punkVal && SUCCEEDED(in->punkVal->QueryInterface(iid_of<IDispatch>(), reinterpret_cast<void**>(&dispatch)))) {
    out->vt = VT_DISPATCH;
    out->pdispVal = dispatch;
  }
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// The Attribute object

namespace {

const DispatchMember kFunctionMembers[] = {
    {L"Value", 1,
     &dispatch::InvokeGetter<INetworkScriptEvaluatorFunctions, &INetworkScriptEvaluatorFunctions::get_Value>},
};
const DispatchTable kFunctionTable{IID_INetworkScriptEvaluatorFunctions, L"INetworkScriptEvaluatorFunctions",
                                   kFunctionMembers, 1};
const ModuleDispatchTable kFunctionRegistered(kFunctionTable);

}  // namespace

HRESULT NetworkScriptEvaluatorFunctions::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = CLSID_NetworkScriptEvaluatorFunctions;
  return S_OK;
}

HRESULT NetworkScriptEvaluatorFunctions::get_Value(BSTR name, VARIANT* value) {
  if (!name || SysStringLen(name) == 0) return E_INVALIDARG;
  if (!value) return E_POINTER;
  // An unknown name gives the same error as an empty one, and the spelling must match in case.
  const VARIANT* found = values_.Find(std::wstring(BstrView(name)));
  if (!found) return E_INVALIDARG;
  VariantInit(value);
  // The caller gets a copy, so changing a returned array or text does not alter the stored value.
  return VariantCopy(value, found);
}

HRESULT NetworkScriptEvaluatorFunctions::LoadValues(INetworkAttribute* attribute) {
  // The table is emptied first, so a null attribute ends with no values and succeeds, while a
  // failure part way leaves only the parameters read before it.
  values_.Clear();
  parameterCount_ = 0;
  if (!attribute) return S_OK;
  ComPtr<IArray> parameters;
  HRESULT hr = attribute->get_Parameters(&parameters);
  if (FAILED(hr)) return hr;
  if (parameters && FAILED(hr = parameters->get_Count(&parameterCount_))) return hr;
  for (LONG i = 0; i < parameterCount_; ++i) {
    ComPtr<IUnknown> element;
    if (FAILED(hr = parameters->get_Element(i, &element))) return hr;
    ComPtr<INetworkAttributeParameter> parameter = QueryAs<INetworkAttributeParameter>(element.Get());
    if (!parameter) return E_UNEXPECTED;
    BString name;
    Variant stored, value;
    if (FAILED(hr = parameter->get_Name(&name)) || FAILED(hr = parameter->get_Value(stored.Ptr()))) return hr;
    // The array flag is tested first because it is combined with the element type, so the test for
    // VT_UNKNOWN matches a single object only.
    if (stored.Type() & VT_ARRAY)
      hr = ToVariantArray(value.Ptr(), &stored.Get());
    else if (stored.Type() == VT_UNKNOWN)
      hr = ToDispatchVariant(value.Ptr(), &stored.Get());
    else
      hr = VariantCopy(value.Ptr(), &stored.Get());
    if (FAILED(hr)) return hr;
    // When two parameters share a name, the later one replaces the earlier.
    values_.Insert(std::wstring(name.View()), std::move(value));
  }
  return S_OK;
}

}  // namespace kalvex
