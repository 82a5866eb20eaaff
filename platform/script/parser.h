// Recursive-descent parser from tokens to the parse tree of one chunk of code. Nesting of
// expressions and statements is bounded, so no input can exhaust the stack.
#pragma once

#include <string_view>

#include "platform/script/ast.h"

namespace kxscript {

// Depth limits: parentheses, unary operators and blocks nest at most kMaxNesting deep, and an
// expression tree is at most kMaxExprDepth high (a long chain of binary operators is a tall tree).
constexpr int kMaxNesting = 64;
constexpr int kMaxExprDepth = 200;
// The longest script text, in characters, that one chunk may have.
constexpr size_t kMaxScriptLength = 256u << 10;

// Throws CompileError with the 1-based line within source.
std::unique_ptr<Chunk> Parse(std::wstring_view source);

}  // namespace kxscript
