// Element queries, the forward star and turns by their edges.
#include "dataset/kalvex.h"

namespace kalvex::dataset {

HRESULT Kalvex::get_NetworkValue(LONG* value) { return E_NOTIMPL; }
HRESULT Kalvex::get_TurnNetworkValue(LONG* value) { return E_NOTIMPL; }
HRESULT Kalvex::CreateForwardStar(IForwardStar** forwardStar) { return E_NOTIMPL; }
HRESULT Kalvex::CreateForwardStarAdjacencies(IForwardStarAdjacencies** adjacencies) { return E_NOTIMPL; }
HRESULT Kalvex::CreateNetworkElement(LONG elementType, INetworkElement** element) { return E_NOTIMPL; }
HRESULT Kalvex::QueryEdge(LONG eid, LONG direction, INetworkEdge* edge) { return E_NOTIMPL; }
HRESULT Kalvex::QueryJunction(LONG eid, INetworkJunction* junction) { return E_NOTIMPL; }
HRESULT Kalvex::QueryTurn(LONG eid, INetworkTurn* turn) { return E_NOTIMPL; }
HRESULT Kalvex::QueryElementsByOID(LONG sourceId, LONG oid, IEnumNetworkElement** elements) { return E_NOTIMPL; }
HRESULT Kalvex::QueryEdgesAtPosition(LONG sourceId, LONG oid, double position, LONG unused, IEnumNetworkElement** elements) { return E_NOTIMPL; }
HRESULT Kalvex::QueryEdgesInRange(LONG sourceId, LONG oid, double fromPosition, double toPosition, IEnumNetworkElement** elements) { return E_NOTIMPL; }
HRESULT Kalvex::EnumElements(LONG elementType, IEnumNetworkElement** elements) { return E_NOTIMPL; }
HRESULT Kalvex::QueryElementsByOIDs(LONG sourceId, IIntegerList* oids, IEnumNetworkElement** elements) { return E_NOTIMPL; }
HRESULT Kalvex::QueryElementsBySource(LONG sourceId, IEnumNetworkElement** elements) { return E_NOTIMPL; }
HRESULT Kalvex::ResetQuerySources() { return E_NOTIMPL; }
HRESULT Kalvex::AddQuerySource(LONG sourceId) { return E_NOTIMPL; }
HRESULT Kalvex::QueryEdge(LONGLONG eid, LONG direction, INetworkEdge* edge) { return E_NOTIMPL; }
HRESULT Kalvex::QueryJunction(LONGLONG eid, INetworkJunction* junction) { return E_NOTIMPL; }
HRESULT Kalvex::QueryTurn(LONGLONG eid, INetworkTurn* turn) { return E_NOTIMPL; }
HRESULT Kalvex::QueryElementsByOID(LONG sourceId, LONGLONG oid, IEnumNetworkElement** elements) { return E_NOTIMPL; }
HRESULT Kalvex::QueryEdgesAtPosition(LONG sourceId, LONGLONG oid, double position, IEnumNetworkElement** elements) { return E_NOTIMPL; }
HRESULT Kalvex::QueryEdgesInRange(LONG sourceId, LONGLONG oid, double fromPosition, double toPosition, IEnumNetworkElement** elements) { return E_NOTIMPL; }
HRESULT Kalvex::Reserved(LONG first, LONG second, LONG third) { return E_NOTIMPL; }
HRESULT Kalvex::CreateTurn(LONG firstEdge, LONG junction, LONG secondEdge, LONG firstDirection, LONG secondDirection, INetworkTurn** turn) { return E_NOTIMPL; }
HRESULT Kalvex::InitTurn(LONG firstEdge, LONG junction, LONG secondEdge, LONG firstDirection, LONG secondDirection, INetworkTurn* turn) { return E_NOTIMPL; }

}  // namespace kalvex::dataset
