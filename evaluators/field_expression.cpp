/*
 * Scans expression text character by character to find bracketed field names and turn them into
 * numbered parameters. The rewriting and the parameter list agree through the caller's list of
 * names: a parameter is the prefix plus the name's position there. Texts meant for one function
 * must therefore share one list, and its order must stay as it is.
 */
#include "evaluators/field_expression.h"

#include <cwctype>

namespace kalvex {
namespace {

bool IsBlank(wchar_t c) { return std::iswspace(static_cast<wint_t>(c)) != 0; }

bool SameNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towupper(static_cast<wint_t>(a[i])) != std::towupper(static_cast<wint_t>(b[i]))) return false;
  return true;
}

size_t IndexOfField(const std::wstring& name, std::vector<std::wstring>& names) {
  for (size_t i = 0; i < names.size(); ++i)
    if (SameNoCase(names[i], name)) return i;
  names.push_back(name);
  return names.size() - 1;
}

}  // namespace

bool IsLoneFieldExpression(const std::wstring& expression, std::wstring* name) {
  size_t first = 0, last = expression.size();
  while (first < last && IsBlank(expression[first])) ++first;
  while (last > first && IsBlank(expression[last - 1])) --last;
  if (first == last || expression[first] != L'[') return false;
  const std::wstring_view trimmed(expression.data() + first, last - first);
  if (trimmed.find(L'[', 1) != std::wstring_view::npos) return false;
  const size_t close = trimmed.find(L']');
  // In "[Len] * 2" the first "]" is at 4 and the last character at 8, so the expression is not a
  // lone field. A missing "]" gives npos, which fails the same test.
  if (close != trimmed.size() - 1) return false;
  if (name) *name = std::wstring(trimmed.substr(1, close - 1));
  return true;
}

std::wstring RewriteFieldReferences(const std::wstring& text, std::vector<std::wstring>& names) {
  std::wstring out;
  bool inQuotes = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    // A doubled quote inside a literal flips the state twice and so leaves it unchanged.
    if (c == L'"') inQuotes = !inQuotes;
    if (c != L'[' || inQuotes) {
      out += c;
      continue;
    }
    const size_t close = text.find(L']', i + 1);
    if (close == std::wstring::npos) break;
    out += kFieldParameterPrefix;
    // Starting from an empty list, "[A]+[b]+[a]" gets the indexes 0, 1 and 0.
    out += std::to_wstring(IndexOfField(text.substr(i + 1, close - i - 1), names));
    i = close;
  }
  return out;
}

std::wstring FieldParameterList(size_t fieldCount) {
  std::wstring list;
  for (size_t i = 0; i < fieldCount; ++i) {
    if (i) list += L", ";
    list += kFieldParameterPrefix + std::to_wstring(i);
  }
  return list;
}

}  // namespace kalvex
