// Element counts of the logical network.
#include "dataset/kalvex.h"

namespace kalvex::dataset {

HRESULT Kalvex::get_ElementCount(LONG elementType, LONG* count) { return E_NOTIMPL; }
HRESULT Kalvex::get_DirectedElementCount(LONG elementType, LONG* count) { return E_NOTIMPL; }
HRESULT Kalvex::get_ElementCount(LONG elementType, LONGLONG* count) { return E_NOTIMPL; }

}  // namespace kalvex::dataset
