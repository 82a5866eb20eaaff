/*
 * Both methods answer E_NOTIMPL and leave their arguments untouched.
 */
#include "definition/de_kalvex.h"
namespace kalvex {
HRESULT DEKalvex::Describe(BSTR, VARIANT*) { return E_NOTIMPL; }
HRESULT DEKalvex::Validate(IUnknown*, IDEKalvex*, BSTR*, LONG*) { return E_NOTIMPL; }
}
