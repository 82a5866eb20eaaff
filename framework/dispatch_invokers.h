// Invokers of dispatch-table members written once: a property read, with no argument or one, is a
// call of the dual interface's getter with its argument converted from the script's value.
#pragma once

#include <memory>
#include <type_traits>

#include "platform/com/automation.h"
#include "platform/com/bstr.h"
#include "platform/core/text.h"
#include "platform/core/variant_holder.h"

namespace kalvex::dispatch {

template <class M>
struct Getter;
template <class C, class Out>
struct Getter<HRESULT (C::*)(Out*)> {
  using Result = Out;
  static constexpr UINT kArgs = 0;
};
template <class C, class In, class Out>
struct Getter<HRESULT (C::*)(In, Out*)> {
  using Result = Out;
  using Argument = In;
  static constexpr UINT kArgs = 1;
};

// The script's argument in the type the getter takes; false when it does not convert.
bool ArgumentAs(const VARIANT& value, LONG* out);
bool ArgumentAs(const VARIANT& value, double* out);
bool ArgumentAs(const VARIANT& value, BString* out);

inline BSTR PassArgument(const BString& text) { return text.Get(); }
template <class T>
T PassArgument(const T& value) {
  return value;
}

inline void StoreResult(LONG value, VARIANT* out) {
  out->vt = VT_I4;
  out->lVal = value;
}
inline void StoreResult(double value, VARIANT* out) {
  out->vt = VT_R8;
  out->dblVal = value;
}
inline void StoreResult(VARIANT& value, VARIANT* out) {
  *out = value;
  VariantInit(&value);
}

template <class T>
struct ArgumentHolder {
  using Type = T;
};
template <>
struct ArgumentHolder<BSTR> {
  using Type = BString;
};

// Reads through Method of the dual interface I (a getter with no argument or one).
template <class I, auto Method>
HRESULT InvokeGetter(void* instance, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT* argError) {
  using G = Getter<decltype(Method)>;
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) return DISP_E_MEMBERNOTFOUND;
  const UINT given = params ? params->cArgs : 0;
  if (given != G::kArgs) return DISP_E_BADPARAMCOUNT;
  I* self = static_cast<I*>(instance);
  typename G::Result value{};
  if constexpr (std::is_same_v<typename G::Result, VARIANT>) VariantInit(&value);
  HRESULT hr = S_OK;
  if constexpr (G::kArgs == 0) {
    hr = (self->*Method)(&value);
  } else {
    typename ArgumentHolder<typename G::Argument>::Type argument{};
    if (!ArgumentAs(params->rgvarg[0], std::addressof(argument))) {
      if (argError) *argError = 0;
      return DISP_E_TYPEMISMATCH;
    }
    hr = (self->*Method)(PassArgument(argument), &value);
  }
  if (FAILED(hr)) {
    if constexpr (std::is_same_v<typename G::Result, VARIANT>) VariantClear(&value);
    return hr;
  }
  if (result) {
    StoreResult(value, result);
  } else if constexpr (std::is_same_v<typename G::Result, VARIANT>) {
    VariantClear(&value);
  }
  return S_OK;
}

}  // namespace kalvex::dispatch
