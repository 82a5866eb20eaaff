// The interpreter: runs resolved statements and expressions over a program's globals and a frame
// of local slots per call, counting steps and call depth against the limits. While it exists it is
// the thread's running meter, so builtins and operators charge their work to it.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/script/budget.h"
#include "platform/script/errors.h"
#include "platform/script/program.h"
#include "platform/script/stack.h"

namespace kxscript {

class Interpreter {
 public:
  Interpreter(Program& program, const Limits& limits);

  // Runs a chunk's module-level statements.
  void RunChunk(const Chunk& chunk);
  // Calls a procedure with argument values; by-reference parameters come back changed in args.
  Value Call(const FunctionDef& fn, std::vector<Value>& args);

 private:
  struct Frame {
    Value* slots = nullptr;
    bool resumeNext = false;
  };
  enum class Flow : uint8_t { Normal, ExitDo, ExitFor, ExitProc };

  void Tick(uint64_t steps = 1) {
    meter_.steps += steps;
    if (meter_.steps > meter_.limit) StepBudgetSpent();
  }
  // Every recursion of the interpreter passes through here: it ends the run with "Out of stack
  // space" before the thread's stack runs out.
  [[gnu::always_inline]] void CheckStack() const {
    if (FramePosition() < stackFloor_) OutOfStack();
  }
  [[noreturn, gnu::cold, gnu::noinline]] static void OutOfStack();
  Flow Exec(const Block& block, Frame& f);
  // Records a handled error in Err (On Error Resume Next).
  void Resume(const ScriptError& e);
  Flow ExecStmt(const Stmt& s, Frame& f);
  Flow ExecFor(const Stmt& s, Frame& f);
  Flow ExecForEach(const Stmt& s, Frame& f);
  Flow ExecDo(const Stmt& s, Frame& f);
  void ExecCall(const Stmt& s, Frame& f);
  void ExecDim(const Stmt& s, Frame& f);
  void ExecReDim(const Stmt& s, Frame& f);

  Value Eval(const Expr& e, Frame& f);
  // The value without a copy where it already sits in a literal or a variable, else in scratch.
  const Value& EvalRef(const Expr& e, Frame& f, Value& scratch);
  // Evaluating it cannot change a variable, so a reference to the other operand stays valid.
  bool Pure(const Expr& e) const;
  Value EvalBinary(const Expr& e, Frame& f);
  std::vector<Value> EvalArgs(const ExprList& args, Frame& f);
  Value CallName(const Expr& e, const ExprList& args, bool hasArgs, Frame& f, WORD flags);
  Value CallProcedure(const FunctionDef& fn, const ExprList& args, Frame& f);
  Value Index(const Value& container, const ExprList& args, Frame& f, const std::wstring& name);
  Value CallMember(const Expr& e, const ExprList& args, Frame& f, WORD flags);
  Value CallObject(IDispatch* object, DISPID id, WORD flags, const ExprList& args, Frame& f);
  Value ErrMember(const Expr& e, const ExprList& args, Frame& f);
  DISPID CachedId(const Expr& e, IDispatch* object);
  [[noreturn]] static void ObjectRequired(const Expr& base);
  bool NamedObjectMember(GlobalSlot& g);

  void Assign(const Expr& target, const Value& value, Frame& f, bool asReference);
  void AssignCell(Value& cell, const Expr& target, const Value& value, Frame& f, bool asReference);
  void AssignErr(const Expr& target, const Value& value);
  // The variable an expression names, made when it is an undefined global; null when the
  // expression is not a plain variable.
  Value* VariableCell(const Expr& e, Frame& f);

  Program& program_;
  Limits limits_;
  StepMeter meter_;
  MeterScope meterScope_;
  uint32_t depth_ = 0;
  uintptr_t stackFloor_;
};

}  // namespace kxscript
