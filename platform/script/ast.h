// The parse tree. The parser builds it with names; the compiler then resolves every name to a
// local slot, a global slot, a built-in or a constant in place, so the interpreter never looks a
// variable up by name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/script/operators.h"
#include "platform/script/value.h"

namespace kxscript {

struct Expr;
struct Stmt;
using ExprPtr = std::unique_ptr<Expr>;
using ExprList = std::vector<ExprPtr>;
using Block = std::vector<std::unique_ptr<Stmt>>;

enum class ExprKind : uint8_t {
  Literal,   // value
  Name,      // parser output: name, optional (args); resolved by the compiler into one of:
  Local,     //   slot in the frame
  Global,    //   slot in the program's global table; fallback: implicit local slot or -1
  Builtin,   //   builtin id
  ErrObject, //   the Err object itself
  Member,    // base . name, optional (args)
  Index,     // base (args): an index or default-member call on a computed value
  Unary,     // op left
  Binary,    // left op right
};

struct Expr {
  ExprKind kind = ExprKind::Literal;
  Op op = Op::Add;
  bool hasArgs = false;      // written with parentheses (possibly empty)
  bool leftLiteral = false;  // comparisons: operand written as a literal
  bool rightLiteral = false;
  bool parenthesized = false; // written in its own parentheses: an argument passed by value
  int32_t line = 0;
  int32_t depth = 1;         // height of the subtree, bounded by the parser
  int32_t slot = -1;
  int32_t fallback = -1;     // Global: implicit local of the function, -1 at module level
  int32_t builtin = -1;
  std::wstring name;
  Value value;
  ExprPtr left, right;
  ExprList args;
  // Member call sites remember the last object and its dispatch id; holding the object keeps its
  // address from being reused by another while the id is remembered.
  mutable ComPtr<IDispatch> cachedObject;
  mutable DISPID cachedId = 0;
};

enum class StmtKind : uint8_t {
  Assign, SetAssign, Call, If, Select, For, ForEach, Do, While, Exit, OnErrorResumeNext,
  OnErrorGoto0, Dim, ReDim,
};

enum class LoopTest : uint8_t { None, PreWhile, PreUntil, PostWhile, PostUntil };
enum class ExitKind : uint8_t { Do, For, Function, Sub };

struct Branch {
  ExprList tests;  // If: one condition; Select: the case values; empty: Else / Case Else
  Block body;
};

struct DimItem {
  std::wstring name;
  int32_t line = 0;
  ExprPtr target;  // resolved reference to the variable
  ExprList bounds; // upper bounds; empty with hasBounds: a dynamic array "a()"
  bool hasBounds = false;
};

struct Stmt {
  StmtKind kind;
  int32_t line = 0;
  // Steps a run of it costs: one, and one per node of its own expressions (set by the compiler).
  int32_t cost = 1;
  ExprPtr target;  // assignment target, called expression, loop variable, Select subject
  ExprPtr value;   // assigned value, loop start, For Each collection, Do/While condition
  ExprPtr limit, step;
  ExprList callArgs;  // Call without parentheses: its arguments
  std::vector<Branch> branches;
  Block body;
  LoopTest test = LoopTest::None;
  ExitKind exit = ExitKind::Do;
  bool preserve = false;
  std::vector<DimItem> dims;
};

struct Param {
  std::wstring name;
  bool byVal = false;
};

struct FunctionDef {
  std::wstring name;
  bool isSub = false;
  int32_t line = 0;
  std::vector<Param> params;
  Block body;
  int32_t slotCount = 0;  // return value, parameters, locals, implicit locals
  std::vector<std::pair<std::wstring, Value>> constants;  // Const values, by lower-case name
};

// One chunk of code given to AddCode: its procedures and its module-level statements.
struct Chunk {
  std::vector<std::unique_ptr<FunctionDef>> functions;
  Block body;
  // Module-level Const values, by lower-case name; the compiler substitutes them.
  std::vector<std::pair<std::wstring, Value>> constants;
};

}  // namespace kxscript
