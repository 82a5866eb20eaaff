// The feature classes of the sources.
#include "dataset/kalvex.h"

namespace kalvex::dataset {

HRESULT Kalvex::get_ClassByIndex(LONG index, IFeatureClass** featureClass) { return E_NOTIMPL; }
HRESULT Kalvex::get_ClassBySourceID(LONG sourceId, IFeatureClass** featureClass) { return E_NOTIMPL; }
HRESULT Kalvex::get_ClassByName(BSTR name, IFeatureClass** featureClass) { return E_NOTIMPL; }
HRESULT Kalvex::get_ClassCount(LONG* count) { return E_NOTIMPL; }
HRESULT Kalvex::get_Classes(IUnknown** classes) { return E_NOTIMPL; }

}  // namespace kalvex::dataset
