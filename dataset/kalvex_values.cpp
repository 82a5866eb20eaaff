// Attribute values of elements: a constant, the evaluator on the spot, or the network's column.
#include "dataset/kalvex.h"

namespace kalvex::dataset {

HRESULT Kalvex::QueryEdgeValue(LONGLONG eid, LONG direction, INetworkEdge* edge, LONG attributeId, IRowValues* row, VARIANT* value) { return E_NOTIMPL; }
HRESULT Kalvex::QueryEdgeValues(LONGLONG eid, LONG direction, INetworkEdge* edge, IIntegerList* attributeIds, IRowValues* row, IIntegerList* values) { return E_NOTIMPL; }
HRESULT Kalvex::QueryEdgeValueByName(LONGLONG eid, LONG direction, INetworkEdge* edge, BSTR name, VARIANT* value) { return E_NOTIMPL; }
HRESULT Kalvex::QueryJunctionValue(LONGLONG eid, INetworkJunction* junction, LONG attributeId, IRowValues* row, VARIANT* value) { return E_NOTIMPL; }
HRESULT Kalvex::QueryJunctionValues(LONGLONG eid, INetworkJunction* junction, IIntegerList* attributeIds, IRowValues* row, IIntegerList* values) { return E_NOTIMPL; }
HRESULT Kalvex::QueryJunctionValueByName(LONGLONG eid, INetworkJunction* junction, BSTR name, VARIANT* value) { return E_NOTIMPL; }
HRESULT Kalvex::QueryTurnValue(LONGLONG eid, INetworkTurn* turn, LONG attributeId, IRowValues* row, VARIANT* value) { return E_NOTIMPL; }
HRESULT Kalvex::QueryTurnValues(LONGLONG eid, INetworkTurn* turn, IIntegerList* attributeIds, IRowValues* row, IIntegerList* values) { return E_NOTIMPL; }
HRESULT Kalvex::QueryTurnValueByName(LONGLONG eid, INetworkTurn* turn, BSTR name, VARIANT* value) { return E_NOTIMPL; }

}  // namespace kalvex::dataset
