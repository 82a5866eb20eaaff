// Recursive-descent parser from tokens to the parse tree of one chunk of code. Nesting of
// expressions and statements is bounded, so no input can exhaust the stack.
#pragma once

#include <string_view>

#include "platform/script/ast.h"

namespace kxscript {

// Depth limits: statements nest at most kMaxNesting deep, and so do the parentheses, unary
// operators and argument lists of an expression; an expression tree is at most kMaxExprDepth
// high (a long chain of binary operators is a tall tree). A thread with too little stack left
// for them ends parsing with the same error.
constexpr int kMaxNesting = 64;
constexpr int kMaxExprDepth = 200;
// The longest script text, in characters, that one chunk may have.
constexpr size_t kMaxScriptLength = 256u << 10;

// Throws CompileError with the 1-based line within source.
std::unique_ptr<Chunk> Parse(std::wstring_view source);

}  // namespace kxscript
