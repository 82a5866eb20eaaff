// Resolves a parsed chunk against the program: every name becomes a local slot, a global slot,
// a built-in or a constant, and the chunk's procedures, variables and constants are entered in
// the program only when the whole chunk compiled.
#pragma once

#include "platform/script/program.h"

namespace kxscript {

// Throws CompileError; on failure the program is unchanged (apart from unused undefined slots).
void Compile(Program& program, Chunk& chunk);

}  // namespace kxscript
