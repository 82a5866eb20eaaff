// The system junction source of a buildable definition and its "_Junctions" feature class.
#include "dataset/kalvex.h"

namespace kalvex::dataset {}  // namespace kalvex::dataset
