// The program's global table.
#include "platform/script/program.h"

#include <cwctype>

namespace kxscript {

// Maps names to slot numbers without regard to case: Intern lower-cases its argument itself, while
// Find expects a key already in lower case and answers -1 for an unknown one.
std::wstring LowerCase(std::wstring_view s) {
  std::wstring r(s);
  for (auto& c : r) c = static_cast<wchar_t>(std::towlower(c));
  return r;
}

int32_t Program::Intern(const std::wstring& name) {
  std::wstring lower = LowerCase(name);
  auto it = index.find(lower);
  if (it != index.end()) return it->second;
  const int32_t slot = static_cast<int32_t>(globals.size());
  globals.emplace_back();
  // The slot keeps the spelling first seen.
  globals.back().name = name;
  index.emplace(std::move(lower), slot);
  return slot;
}

int32_t Program::Find(const std::wstring& lowerName) const {
  auto it = index.find(lowerName);
  return it == index.end() ? -1 : it->second;
}

}  // namespace kxscript
