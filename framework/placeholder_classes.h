// Stand-in classes for the table entries whose real classes are not built yet. Each carries its final
// class identifier and name, answers IUnknown and the class-identity tear-off, and nothing else.
#pragma once

#include "framework/object_base.h"

namespace kalvex {

// A class on the object base.
template <const CLSID* Clsid, const wchar_t* Name>
class PlaceholderObject final : public ComObjectBase {
 public:
  explicit PlaceholderObject(IUnknown* outer) : ComObjectBase(outer) {}
  const wchar_t* GetClassName() const override { return Name; }
  HRESULT GetClassID(CLSID* out) override {
    if (!out) return E_POINTER;
    *out = *Clsid;
    return S_OK;
  }
};

}  // namespace kalvex
