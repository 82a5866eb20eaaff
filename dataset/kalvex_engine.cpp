// Single junctions, edges, turns and values written one call at a time.
#include "dataset/kalvex.h"

namespace kalvex::dataset {

HRESULT Kalvex::AddJunctionElement(IUnknown* classObject, LONG oid, IGeometry* point, LONG* eid) { return E_NOTIMPL; }
HRESULT Kalvex::AddEdgeElement(IUnknown* classObject, LONG oid, LONG fromJunction, LONG toJunction, double fromPosition, double toPosition, double fromAzimuth, double toAzimuth, LONG* eid) { return E_NOTIMPL; }
HRESULT Kalvex::AddTurnElement(IUnknown* classObject, LONG oid, LONG junction, IIntegerList* edges, LONG* eid) { return E_NOTIMPL; }
HRESULT Kalvex::SetElementAttributeValue(INetworkAttribute* attribute, LONG direction, LONG elementType, LONG eid, VARIANT value) { return E_NOTIMPL; }

}  // namespace kalvex::dataset
