// The text work of the field evaluator: recognising a lone bracketed field name, and rewriting
// bracketed field names into the parameters of the generated function.
#pragma once

#include <string>
#include <vector>

namespace kalvex {

// Parameter names of the generated function: this prefix and the field's index.
inline constexpr wchar_t kFieldParameterPrefix[] = L"ulvoField__";

// True when the expression, trimmed, opens with "[", holds no other "[" and ends at its first "]";
// name receives what stands between the brackets, untrimmed.
bool IsLoneFieldExpression(const std::wstring& expression, std::wstring* name);

// Replaces every bracketed name outside double quotes by the prefix and the name's index in names
// (found ignoring case, else appended as spelt). A "[" that is never closed ends the output there.
std::wstring RewriteFieldReferences(const std::wstring& text, std::vector<std::wstring>& names);

// The parameter list of the generated function: the parameter of every field, joined by ", ".
std::wstring FieldParameterList(size_t fieldCount);

}  // namespace kalvex
