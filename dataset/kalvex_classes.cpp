// The feature classes of the sources, found by the sources' names in the Kalvex's container.
#include "dataset/kalvex.h"

#include "framework/enumerators.h"

namespace kalvex::dataset {

// The index runs over the sources, so with three sources 0 to 2 are accepted and 3 gives
// E_INVALIDARG. The class itself is found by the source's name through get_ClassByName.
HRESULT Kalvex::get_ClassByIndex(LONG index, IFeatureClass** featureClass) {
  if (!featureClass) return E_POINTER;
  *featureClass = nullptr;
  LONG count = 0;
  HRESULT hr = get_SourceCount(&count);
  if (FAILED(hr)) return hr;
  if (index < 0 || index >= count) return E_INVALIDARG;
  ComPtr<INetworkSource> source;
  BString name;
  if (FAILED(hr = get_Source(index, &source)) || FAILED(hr = source->get_Name(&name))) return hr;
  return get_ClassByName(name, featureClass);
}

HRESULT Kalvex::get_ClassBySourceID(LONG sourceId, IFeatureClass** featureClass) {
  if (!featureClass) return E_POINTER;
  *featureClass = nullptr;
  ComPtr<INetworkSource> source;
  BString name;
  HRESULT hr = get_SourceByID(sourceId, &source);
  if (FAILED(hr) || FAILED(hr = source->get_Name(&name))) return hr;
  return get_ClassByName(name, featureClass);
}

// Only a source's name names a class of the Kalvex.
HRESULT Kalvex::get_ClassByName(BSTR name, IFeatureClass** featureClass) {
  if (!featureClass) return E_POINTER;
  *featureClass = nullptr;
  // Without a stored definition there are no source names to check against, so the name goes
  // straight to OpenClassByName.
  if (stored_) {
    ComPtr<INetworkSource> source;
    HRESULT hr = get_SourceByName(name, &source);
    if (FAILED(hr)) return hr;
  }
  return OpenClassByName(name, featureClass);
}

HRESULT Kalvex::get_ClassCount(LONG* count) {
  if (!count) return E_POINTER;
  *count = 0;
  HRESULT hr = get_SourceCount(count);
  if (FAILED(hr)) *count = 0;
  return hr;
}

// All or nothing: the first source whose class can't be opened ends the call with that error, and
// the caller gets null instead of a partial enumerator.
HRESULT Kalvex::get_Classes(IUnknown** classes) {
  if (!classes) return E_POINTER;
  *classes = nullptr;
  LONG count = 0;
  HRESULT hr = get_SourceCount(&count);
  if (FAILED(hr)) return hr;
  std::vector<ComPtr<IFeatureClass>> found;
  // An empty list still reserves one slot, and no item is added to it, so a Kalvex without sources
  // yields an empty enumerator.
  HeapArray<IFeatureClass*> items(count > 0 ? count : 1);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<INetworkSource> source;
    BString name;
    ComPtr<IFeatureClass> featureClass;
    if (FAILED(hr = get_Source(i, &source)) || FAILED(hr = source->get_Name(&name)) ||
        FAILED(hr = get_ClassByName(name, &featureClass)))
      return hr;
    items.Add(featureClass.Get());
    // items holds bare pointers, so found keeps a reference to each class until the enumerator has
    // been created.
    found.push_back(std::move(featureClass));
  }
  ComPtr<IEnumClass> enumerator;
  if (FAILED(hr = CreateObject<ENUM_TYPE<IEnumClass, IFeatureClass>>(enumerator.AddressOf(), nullptr, items, true)))
    return hr;
  *classes = enumerator.Detach();
  return S_OK;
}

}  // namespace kalvex::dataset
