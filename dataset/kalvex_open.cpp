// Opening a stored Kalvex and initialising a new one.
#include "dataset/kalvex.h"

namespace kalvex::dataset {

HRESULT Kalvex::Initialize(IUnknown* container, BSTR name, VARIANT_BOOL supportsTurns, VARIANT_BOOL buildable, BSTR logicalNetworkName, ISpatialReference* reference, BSTR configurationKeyword, IDEKalvex* definition) { return E_NOTIMPL; }
HRESULT Kalvex::Open(IUnknown* container, BSTR name) { return E_NOTIMPL; }

}  // namespace kalvex::dataset
