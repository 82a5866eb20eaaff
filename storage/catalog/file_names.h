// How a dataset name may become part of a path beside shapefiles: only as one plain component, and
// files are found by the literal start and end of their names, never by a pattern built from a name.
#pragma once

#include <string_view>

namespace kalvex::storage {

// Not empty, not "." or "..", and no separator or NUL.
inline bool IsPlainComponent(std::wstring_view name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  return name.find_first_of(std::wstring_view(L"/\\\0", 3)) == std::wstring_view::npos;
}

// The prefix, then anything (nothing included), then the suffix, compared as they stand.
inline bool MatchesLiteralEnds(std::wstring_view name, std::wstring_view prefix, std::wstring_view suffix) {
  return name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix);
}

}  // namespace kalvex::storage
