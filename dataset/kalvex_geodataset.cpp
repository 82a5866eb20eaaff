// Spatial reference, extent and metadata.
#include "dataset/kalvex.h"

namespace kalvex::dataset {

HRESULT Kalvex::get_SpatialReference(ISpatialReference** out) { return E_NOTIMPL; }
HRESULT Kalvex::get_Extent(IEnvelope** out) { return E_NOTIMPL; }
HRESULT Kalvex::get_Metadata(IPropertySet** metadata) { return E_NOTIMPL; }
HRESULT Kalvex::put_Metadata(IPropertySet* metadata) { return E_NOTIMPL; }
HRESULT Kalvex::Synchronize(LONG action, LONG interval) { return E_NOTIMPL; }
HRESULT Kalvex::ForwardNameExtra(VARIANT value) { return E_NOTIMPL; }

}  // namespace kalvex::dataset
