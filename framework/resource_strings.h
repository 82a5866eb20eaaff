// The module's own (English) string table. Translated tables hold the same ids.
#pragma once

#include "platform/com/types.h"

namespace kalvex {

// The text of a string id, or null when the table has none.
const wchar_t* EnglishString(UINT id);

}  // namespace kalvex
