/*
 * Looks up the module's built-in English texts by id in a map that is built on the first call and
 * only read afterwards. The pointers returned refer to string literals, so they stay valid while
 * the module is loaded and must not be freed. module_texts.cpp registers this lookup as the
 * module's string table.
 */
#include "framework/resource_strings.h"

#include <map>

namespace kalvex {

// The order of the entries does not matter, because the map sorts them, but a repeated id would be
// dropped silently in favour of the first. Text 80 has four %s places, so code that formats it
// must supply four strings, and a translation must keep them.
const wchar_t* EnglishString(UINT id) {
  static const std::map<UINT, const wchar_t*> table = {
      {6, L"PLV"},
      {7, L"Personal Vantrel"},
      {8, L"Kalvex"},
      {9, L"File Vantrel"},
      {14, L"Constant"},
      {15, L"Field"},
      {16, L"VB Script"},
      {36, L"Kalvex"},
      {37, L"Kalvex"},
      {38, L"Data Type"},
      {47, L"Field"},
      {51, L"Turn Features"},
      {60, L"Get object ID fails."},
      {61, L"Get geometry fails."},
      {62, L"Get geometry is empty fails."},
      {63, L"Geometry is empty."},
      {64, L"Get from z elevation value fails."},
      {65, L"Get to z elevation value fails."},
      {66, L"Get z elevation value fails."},
      {67, L"No connectivity policy found."},
      {68, L"Get point count on line fails."},
      {69, L"Line feature has fewer than two vertices."},
      {70, L"Cannot interpret line geometry."},
      {71, L"Get subtype value fails."},
      {72, L"Cannot interpret turn row."},
      {73, L"Cannot interpret turn edge identifier"},
      {74, L"Cannot find edge element corresponding to turn identifier "},
      {75, L"Cannot find at junction."},
      {76, L"Cannot add turn to logical network."},
      {77, L"SourceName"},
      {78, L"ObjectID"},
      {79, L"The feature's geometry has zero length."},
      {80, L"%s:%s and %s:%s"},
      {81, L"Turn element already exists."},
      {82, L"The edges of the turn element conflict with existing interior/exterior edges."},
      {83, L"One of the interior edges of the turn element is the same as the first or last edge."},
      {84, L"One of the edges of the turn element is a self-loop."},
      {85, L"The anchor junction of the turn element is not connected to the last edge."},
      {86, L"The edges of the turn element are not connected to each other."},
      {40, L"Source"},
      {41, L"Attribute"},
      {42, L"Default Edges"},
      {43, L"Default Junctions"},
      {44, L"Default Turns"},
      {45, L"FT_"},
      {46, L"TF_"},
      {48, L"Evaluator"},
  };
  // Uses find because the const map has no operator[]; an id without an entry, such as 10, yields
  // null, so callers must allow for it.
  const auto it = table.find(id);
  return it == table.end() ? nullptr : it->second;
}

}  // namespace kalvex
