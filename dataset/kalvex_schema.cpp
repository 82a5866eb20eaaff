// Schema queries: attributes and sources by id, name and index, the storage kind, the build status,
// and single built-in values of elements.
#include "dataset/kalvex.h"

namespace kalvex::dataset {

HRESULT Kalvex::get_SourceClass(LONG sourceId, IFeatureClass** featureClass) { return E_NOTIMPL; }
HRESULT Kalvex::get_SystemJunctionSource(INetworkSource** source) { return E_NOTIMPL; }
HRESULT Kalvex::get_SystemJunctionClass(IFeatureClass** featureClass) { return E_NOTIMPL; }
HRESULT Kalvex::get_StorageKind(LONG* kind) { return E_NOTIMPL; }
HRESULT Kalvex::get_AttributeByID(LONG id, INetworkAttribute** attribute) { return E_NOTIMPL; }
HRESULT Kalvex::get_AttributeByName(BSTR name, INetworkAttribute** attribute) { return E_NOTIMPL; }
HRESULT Kalvex::get_AttributeCount(LONG* count) { return E_NOTIMPL; }
HRESULT Kalvex::get_Attribute(LONG index, INetworkAttribute** attribute) { return E_NOTIMPL; }
HRESULT Kalvex::get_SourceByID(LONG id, INetworkSource** source) { return E_NOTIMPL; }
HRESULT Kalvex::get_SourceByName(BSTR name, INetworkSource** source) { return E_NOTIMPL; }
HRESULT Kalvex::get_SourceCount(LONG* count) { return E_NOTIMPL; }
HRESULT Kalvex::get_Source(LONG index, INetworkSource** source) { return E_NOTIMPL; }
HRESULT Kalvex::get_BuildStatus(LONG* status) { return E_NOTIMPL; }
HRESULT Kalvex::QueryEdgeAzimuths(LONGLONG eid, double* fromAzimuth, double* toAzimuth) { return E_NOTIMPL; }
HRESULT Kalvex::QueryEdgePositions(LONGLONG eid, double* fromPosition, double* toPosition) { return E_NOTIMPL; }
HRESULT Kalvex::QueryJunctionXY(LONGLONG eid, double* x, double* y) { return E_NOTIMPL; }

}  // namespace kalvex::dataset
