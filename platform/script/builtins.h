// The built-in functions and constants a script can use. There is deliberately nothing here that
// creates objects, evaluates text as code, touches files, starts processes or shows a user interface.
#pragma once

#include <string_view>
#include <vector>

#include "platform/script/value.h"

namespace kxscript {

// The id of a built-in function by its lower-case name, or -1.
int FindBuiltin(std::wstring_view lowerName);
// A built-in constant by its lower-case name.
bool FindBuiltinConstant(std::wstring_view lowerName, Value* out);
// Runs a built-in; a wrong argument count is error 450.
Value CallBuiltin(int id, std::vector<Value>& args);

}  // namespace kxscript
