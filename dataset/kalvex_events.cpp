// Progress and cancellation events, the lock mode and the guarded element edits.
#include "dataset/kalvex.h"

namespace kalvex::dataset {

HRESULT Kalvex::AddJunction(IUnknown* classObject, LONG oid, IGeometry* point, LONG* eid) { return E_NOTIMPL; }
HRESULT Kalvex::AddEdge(IUnknown* classObject, LONG oid, LONG fromJunction, LONG toJunction, double fromPosition, double toPosition, double fromAzimuth, double toAzimuth, LONG* eid) { return E_NOTIMPL; }
HRESULT Kalvex::AddTurn(IUnknown* classObject, LONG oid, LONG junction, IIntegerList* edges, LONG* eid) { return E_NOTIMPL; }
HRESULT Kalvex::SetAttributeValue(INetworkAttribute* attribute, LONG direction, LONG elementType, LONG eid, VARIANT value) { return E_NOTIMPL; }
HRESULT Kalvex::putref_KeptReference(IUnknown* kept) { return E_NOTIMPL; }
HRESULT Kalvex::FireProgress(LONG step, BSTR text) { return E_NOTIMPL; }
HRESULT Kalvex::QueryCancel(VARIANT_BOOL* cancel) { return E_NOTIMPL; }
HRESULT Kalvex::SetLockMode(LONG mode) { return E_NOTIMPL; }
HRESULT Kalvex::GetLocks(IEnumInterface** locks) { return E_NOTIMPL; }

}  // namespace kalvex::dataset
