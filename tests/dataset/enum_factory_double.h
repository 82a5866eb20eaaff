// A Kalvex dataset enumeration factory that finds no Kalvexes, registered in place of the real one
// by tests whose definition's validation asks the container for its Kalvexes.
#pragma once

#include "framework/enumerators.h"
#include "framework/object_base.h"
#include "framework/storage_interfaces.h"

namespace kalvex::testing {

class EnumFactoryDouble final : public ComObject<IKalvexEnumFactory> {
 public:
  explicit EnumFactoryDouble(IUnknown* outer) : ComObject(outer) {}
  HRESULT CreateDatasetNameEnumerator(IUnknown*, BSTR, IEnumDatasetName** names) override {
    return CreateObject<EmptyDatasetNameEnumerator>(names);
  }
  HRESULT CreateDatasetEnumerator(IUnknown*, BSTR, IEnumDataset** datasets) override {
    return CreateObject<EmptyDatasetEnumerator>(datasets);
  }
};

// The class-map entry: classmap::AddClass(CLSID_KalvexEnumFactoryImpl, &CreateEnumFactoryDouble).
inline HRESULT CreateEnumFactoryDouble(IUnknown*, REFIID riid, void** ppv) {
  auto* object = new EnumFactoryDouble(nullptr);
  const HRESULT hr = object->NonDelegatingQueryInterface(riid, ppv);
  object->NonDelegatingRelease();
  return hr;
}

}  // namespace kalvex::testing
