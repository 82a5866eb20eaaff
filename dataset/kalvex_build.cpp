// The build entry.
#include "dataset/kalvex.h"

namespace kalvex::dataset {

HRESULT Kalvex::BuildNetwork(IEnvelope* area, IEnvelope** builtArea) { return E_NOTIMPL; }

}  // namespace kalvex::dataset
