// The tree-walking interpreter over resolved chunks.
#include "platform/script/runtime.h"

#include "platform/script/builtins.h"
#include "platform/script/dispatch.h"
#include "platform/script/errors.h"

namespace kxscript {

namespace {

// Runs resolved trees directly: Exec walks a block, ExecStmt acts on one statement by its kind and
// Eval computes expressions, each calling the others recursively. Variables are reached by slot,
// in the current Frame or in the program's global table, which all calls share along with the Err
// state. Exit statements travel outwards as Flow values. Script errors travel as ScriptError,
// which Exec absorbs when the frame has resumeNext set, while ScriptAbort always passes through
// it. Assign and VariableCell find the storage to write.
Value Coerce(const Value& value, bool asReference) {
  if (asReference) return value;
  return value.IsObject() ? Plain(value) : value;
}

}  // namespace

Interpreter::Interpreter(Program& program, const Limits& limits)
    : program_(program), limits_(limits), meterScope_(&meter_), stackFloor_(StackFloor()) {
  meter_.limit = limits.stepBudget;
}

// The Flow result is dropped, so an exit that reaches module level just ends the chunk.
void Interpreter::RunChunk(const Chunk& chunk) {
  Frame frame;
  Exec(chunk.body, frame);
}

// Slot 0 holds the function's result, the parameters follow from slot 1 and other locals come
// after them: with two parameters, args[0] and args[1] live in slots 1 and 2. The arguments are
// moved in and, after a normal end, moved back out with whatever the body left in them.
Value Interpreter::Call(const FunctionDef& fn, std::vector<Value>& args) {
  if (args.size() != fn.params.size()) Throw(kErrWrongArgCount);
  Tick();
  // With a limit of 200, a call made while 200 are active is refused. The refusal is a
  // ScriptAbort, so resumeNext cannot swallow it.
  if (depth_ >= limits_.callDepth) OutOfStack();
  struct Depth {
    uint32_t& d;
    explicit Depth(uint32_t& d) : d(d) { ++d; }
    ~Depth() { --d; }
  } depth(depth_);
  // A frame's slots are live values too: deep recursion through a procedure with many locals
  // counts against the memory budget.
  struct FrameMemory {
    // Remembered so that the bytes are taken from the same account they were added to; null when
    // there is no account.
    MemoryAccount* account;
    size_t bytes;
    FrameMemory(MemoryAccount* a, size_t b) : account(a), bytes(b) {
      if (account) account->Add(bytes);
    }
    ~FrameMemory() {
      if (account) account->Remove(bytes);
    }
  } frameMemory(CurrentAccount(), static_cast<size_t>(fn.slotCount) * sizeof(Value));
  // Building the slots is work in proportion to their number, so it is charged before they are
  // allocated.
  Tick(static_cast<uint64_t>(fn.slotCount) * kStepsPerItem);
  std::vector<Value> slots(static_cast<size_t>(fn.slotCount));
  for (size_t i = 0; i < args.size(); ++i) slots[i + 1] = std::move(args[i]);
  Frame frame;
  frame.slots = slots.data();
  Exec(fn.body, frame);
  // CallProcedure reads these to update the caller's variables. An exception from the body skips
  // this step.
  for (size_t i = 0; i < args.size(); ++i) args[i] = std::move(slots[i + 1]);
  return fn.isSub ? Value() : std::move(slots[0]);
}

void Interpreter::OutOfStack() { throw ScriptAbort{kErrOutOfStack, ErrorText(kErrOutOfStack)}; }

// ---- statements

void Interpreter::Resume(const ScriptError& e) {
  // Absorbing an error costs steps as well, so a script that fails over and over still runs down
  // its budget.
  Tick(kRaisedErrorSteps);
  // Only the number and description are replaced: a source stored by Err.Raise just before it
  // threw must survive.
  program_.err.number = e.number;
  program_.err.description = e.description;
}

Interpreter::Flow Interpreter::Exec(const Block& block, Frame& f) {
  CheckStack();
  for (const auto& s : block) {
    Flow flow;
    try {
      flow = ExecStmt(*s, f);
    } catch (ScriptError& e) {
      if (e.line == 0) e.line = s->line;
      // The setting belongs to the frame. An error in a procedure without it leaves that
      // procedure, and a caller that has it goes on after the calling statement.
      if (!f.resumeNext) throw;
      Resume(e);
      continue;
    } catch (ScriptAbort& e) {
      if (e.line == 0) e.line = s->line;
      throw;
    }
    // An exit skips the rest of this block; the enclosing loop or procedure decides where it
    // stops.
    if (flow != Flow::Normal) return flow;
  }
  return Flow::Normal;
}

Interpreter::Flow Interpreter::ExecStmt(const Stmt& s, Frame& f) {
  Tick(s.cost);
  switch (s.kind) {
    // The value is computed before Assign evaluates the target's base object or indices.
    case StmtKind::Assign: Assign(*s.target, Eval(*s.value, f), f, false); return Flow::Normal;
    case StmtKind::SetAssign: {
      const Value v = Eval(*s.value, f);
      // An object value whose pointer is null passes this test, so a variable can be set to no
      // object.
      if (!v.IsObject()) Throw(kErrObjectRequired);
      Assign(*s.target, v, f, true);
      return Flow::Normal;
    }
    case StmtKind::Call: ExecCall(s, f); return Flow::Normal;
    case StmtKind::If:
      for (const auto& b : s.branches) {
        // A branch without tests is the Else part.
        if (b.tests.empty()) return Exec(b.body, f);
        bool taken;
        try {
          Value scratch;
          // Reading through EvalRef spares copying a variable or literal just to test it.
          taken = ToCondition(EvalRef(*b.tests[0], f, scratch));
        } catch (ScriptError& e) {
          // Resuming goes on with the next statement, which is the first of the branch.
          if (!f.resumeNext) throw;
          Resume(e);
          taken = true;
        }
        if (taken) return Exec(b.body, f);
      }
      return Flow::Normal;
    case StmtKind::Select: {
      // Evaluated once and kept as a copy, so a test that calls a procedure cannot change what
      // later tests are compared with.
      const Value subject = Eval(*s.target, f);
      const bool subjectLiteral = s.target->kind == ExprKind::Literal;
      for (const auto& b : s.branches) {
        if (b.tests.empty()) return Exec(b.body, f);
        // Tests run in order up to the first match; those after it are not evaluated.
        for (const auto& t : b.tests) {
          Value scratch;
          const Value& v = EvalRef(*t, f, scratch);
          // Compare is also told which sides were written as literals.
          if (ToCondition(Compare(Op::Eq, subject, v, subjectLiteral, t->kind == ExprKind::Literal)))
            return Exec(b.body, f);
        }
      }
      return Flow::Normal;
    }
    case StmtKind::For: return ExecFor(s, f);
    case StmtKind::ForEach: return ExecForEach(s, f);
    case StmtKind::Do: return ExecDo(s, f);
    case StmtKind::While:
      while (ToCondition(Eval(*s.value, f))) {
        const Flow flow = Exec(s.body, f);
        // No exit is consumed here: an Exit Do in the body leaves this loop and goes on to an
        // enclosing Do.
        if (flow != Flow::Normal) return flow;
        // The charge at the top of ExecStmt covers the first pass only. Charging each further one
        // makes even an empty endless loop hit the budget.
        Tick(s.cost);
      }
      return Flow::Normal;
    case StmtKind::Exit:
      switch (s.exit) {
        case ExitKind::Do: return Flow::ExitDo;
        case ExitKind::For: return Flow::ExitFor;
        // No loop consumes ExitProc, so it unwinds every block up to Call or RunChunk.
        default: return Flow::ExitProc;
      }
    case StmtKind::OnErrorResumeNext:
      // Kept in the frame, so the setting ends with the procedure and does not carry into the
      // procedures it calls.
      f.resumeNext = true;
      program_.err.Clear();
      return Flow::Normal;
    case StmtKind::OnErrorGoto0:
      f.resumeNext = false;
      program_.err.Clear();
      return Flow::Normal;
    case StmtKind::Dim: ExecDim(s, f); return Flow::Normal;
    case StmtKind::ReDim: ExecReDim(s, f); return Flow::Normal;
  }
  return Flow::Normal;
}

Interpreter::Flow Interpreter::ExecFor(const Stmt& s, Frame& f) {
  // Start, limit and step are evaluated once, in this order; changing their variables in the body
  // does not alter the loop's bounds.
  const Value start = Plain(Eval(*s.value, f));
  const Value limit = Plain(Eval(*s.limit, f));
  const Value step = s.step ? Plain(Eval(*s.step, f)) : Value::Integer(1);
  if (start.IsNull() || limit.IsNull() || step.IsNull()) Throw(kErrInvalidNull);
  const double last = ToDouble(limit);
  const double by = ToDouble(step);
  // A string start is stored as a number, so "2" makes the loop variable begin as the double 2.
  Assign(*s.target, start.IsString() ? Value::Double(ToDouble(start)) : start, f, false);
  while (true) {
    // The variable is read back on each pass, so an assignment to it in the body affects the
    // count.
    const double current = ToDouble(Plain(Eval(*s.target, f)));
    // The sign of the step picks the comparison. From 1 to 5 by 2 the body sees 1, 3 and 5, and
    // the variable is left at 7. From 5 to 1 by 2 the body never runs. A zero step counts as
    // upward and does not advance by itself.
    if (by >= 0 ? current > last : current < last) return Flow::Normal;
    const Flow flow = Exec(s.body, f);
    if (flow == Flow::ExitFor) return Flow::Normal;
    if (flow != Flow::Normal) return flow;
    Tick(s.cost);
    Assign(*s.target, Arithmetic(Op::Add, Eval(*s.target, f), step), f, false);
  }
}

Interpreter::Flow Interpreter::ExecForEach(const Stmt& s, Frame& f) {
  const Value collection = Eval(*s.value, f);
  if (!collection.IsArray()) Throw(kErrNotCollection);
  // The loop sees the array as it was: holding it makes a change in the body copy it first.
  const std::shared_ptr<const ArrayData> array = collection.arr;
  // Items come in storage order, with the first index varying fastest: a 2 by 2 array gives (0,0),
  // (1,0), (0,1), (1,1).
  for (size_t i = 0; i < array->items.size(); ++i) {
    const Value item = array->items[i];
    // Objects are assigned by reference, since a plain assignment would store what Plain makes of
    // them.
    Assign(*s.target, item, f, item.IsObject());
    const Flow flow = Exec(s.body, f);
    if (flow == Flow::ExitFor) return Flow::Normal;
    if (flow != Flow::Normal) return flow;
    Tick(s.cost);
  }
  return Flow::Normal;
}

// Pre tests can skip the body altogether, while Post tests let it run at least once. An error in a
// test is not caught here: it ends the loop, and a resuming frame continues with the statement
// after it.
Interpreter::Flow Interpreter::ExecDo(const Stmt& s, Frame& f) {
  while (true) {
    if (s.test == LoopTest::PreWhile && !ToCondition(Eval(*s.value, f))) return Flow::Normal;
    if (s.test == LoopTest::PreUntil && ToCondition(Eval(*s.value, f))) return Flow::Normal;
    const Flow flow = Exec(s.body, f);
    if (flow == Flow::ExitDo) return Flow::Normal;
    if (flow != Flow::Normal) return flow;
    if (s.test == LoopTest::PostWhile && !ToCondition(Eval(*s.value, f))) return Flow::Normal;
    if (s.test == LoopTest::PostUntil && ToCondition(Eval(*s.value, f))) return Flow::Normal;
    Tick(s.cost);
  }
}

void Interpreter::ExecCall(const Stmt& s, Frame& f) {
  const Expr& target = *s.target;
  // Arguments may be attached to the target or listed after it, but not both.
  if (target.hasArgs && !s.callArgs.empty()) Throw(kErrTypeMismatch);
  const ExprList& args = target.hasArgs ? target.args : s.callArgs;
  const bool hasArgs = target.hasArgs || !s.callArgs.empty();
  switch (target.kind) {
    case ExprKind::Member: CallMember(target, args, f, DISPATCH_METHOD); return;
    // Evaluated for its effects; the result is discarded.
    case ExprKind::Index: Eval(target, f); return;
    case ExprKind::Builtin: {
      std::vector<Value> values = EvalArgs(args, f);
      CallBuiltin(target.builtin, values);
      return;
    }
    case ExprKind::Local:
    case ExprKind::Global:
      // The method flag alone tells CallName that this is a statement and not a read.
      CallName(target, args, hasArgs, f, DISPATCH_METHOD);
      return;
    default: Throw(kErrTypeMismatch);
  }
}

void Interpreter::ExecDim(const Stmt& s, Frame& f) {
  for (const auto& item : s.dims) {
    // A declaration without bounds does nothing at run time, so executing it again does not reset
    // the variable.
    if (!item.hasBounds) continue;
    Value* cell = VariableCell(*item.target, f);
    if (!cell) Throw(kErrIllegalAssignment);
    // Empty parentheses give an array without dimensions, which a later ReDim can size.
    if (item.bounds.empty()) {
      *cell = Value::Array(std::make_shared<ArrayData>());
      continue;
    }
    std::vector<int32_t> bounds;
    for (const auto& b : item.bounds) bounds.push_back(ToLong(Eval(*b, f)));
    *cell = Value::Array(MakeArray(bounds));
  }
}

void Interpreter::ExecReDim(const Stmt& s, Frame& f) {
  for (const auto& item : s.dims) {
    std::vector<int32_t> bounds;
    for (const auto& b : item.bounds) bounds.push_back(ToLong(Plain(Eval(*b, f))));
    Value* cell = VariableCell(*item.target, f);
    if (!cell) Throw(kErrIllegalAssignment);
    // Built apart from the old array, so a failure here or in the checks below leaves the variable
    // as it was.
    auto fresh = MakeArray(bounds);
    // Without an old array that has dimensions there is nothing to keep, and Preserve acts like a
    // plain ReDim.
    if (s.preserve && cell->IsArray() && !cell->arr->count.empty()) {
      const ArrayData& old = *cell->arr;
      // Preserve may change the size of any dimension but not how many there are.
      if (old.count.size() != bounds.size()) Throw(kErrSubscript);
      // The items keep their nesting, so the bound holds through the copy.
      fresh->depth = std::max(fresh->depth, old.depth);
      // Charged before copying, because the loops below do work for each dimension of each old
      // item.
      Tick(old.items.size() * (old.count.size() + kStepsPerItem));
      // Copy every old item whose index tuple still exists.
      std::vector<int32_t> index(old.count.size(), 0);
      for (size_t k = 0; k < old.items.size(); ++k) {
        // The stride follows the new sizes, so an item's offset can move. Growing 2 by 3 to 3 by
        // 3, old item 3 has index (1,1) and goes to 1 + 1 * 3 = 4.
        size_t offset = 0, stride = 1;
        bool inside = true;
        for (size_t d = 0; d < index.size(); ++d) {
          if (index[d] >= fresh->count[d]) inside = false;
          offset += static_cast<size_t>(index[d]) * stride;
          stride *= static_cast<size_t>(fresh->count[d]);
        }
        if (inside) fresh->items[offset] = old.items[k];
        // Steps the index tuple like an odometer, first dimension fastest, to stay in line with k.
        // With sizes 2 by 3, (1,0) is followed by (0,1).
        for (size_t d = 0; d < index.size(); ++d) {
          if (++index[d] < old.count[d]) break;
          index[d] = 0;
        }
      }
    }
    *cell = Value::Array(std::move(fresh));
  }
}

// ---- expressions

Value Interpreter::Eval(const Expr& e, Frame& f) {
  CheckStack();
  switch (e.kind) {
    case ExprKind::Literal: return e.value;
    case ExprKind::Local: {
      const Value& v = f.slots[e.slot];
      if (!e.hasArgs) return v;
      return Index(v, e.args, f, e.name);
    }
    case ExprKind::Global: return CallName(e, e.args, e.hasArgs, f, DISPATCH_PROPERTYGET | DISPATCH_METHOD);
    case ExprKind::Builtin: {
      std::vector<Value> values = EvalArgs(e.args, f);
      return CallBuiltin(e.builtin, values);
    }
    case ExprKind::ErrObject:
      // Err used by itself reads as its number; its members are handled by ErrMember.
      if (e.hasArgs) Throw(kErrTypeMismatch);
      return Value::Long(program_.err.number);
    case ExprKind::Member: return CallMember(e, e.args, f, DISPATCH_PROPERTYGET | DISPATCH_METHOD);
    // The name of the indexed expression is passed along only for the error message.
    case ExprKind::Index: return Index(Eval(*e.left, f), e.args, f, e.left->name);
    case ExprKind::Unary: {
      const Value v = Eval(*e.left, f);
      return e.op == Op::Neg ? Negate(v) : LogicalNot(v);
    }
    case ExprKind::Binary: return EvalBinary(e, f);
    case ExprKind::Name: break;
  }
  Throw(kErrTypeMismatch);
}

// Tells whether evaluating e is a bare read that runs no procedure and no object code. An
// undefined global does not qualify, as it may turn out to be an object's member, and a function
// name does not because reading it calls the function.
bool Interpreter::Pure(const Expr& e) const {
  if (e.kind == ExprKind::Literal) return true;
  if (e.hasArgs) return false;
  if (e.kind == ExprKind::Local) return true;
  if (e.kind != ExprKind::Global) return false;
  const GlobalSlot::Kind kind = program_.globals[e.slot].kind;
  return kind == GlobalSlot::Kind::Variable || kind == GlobalSlot::Kind::Object;
}

// Returns a reference into the tree, the frame or the global table where it can, and otherwise
// fills scratch and returns that. The result must be used before the variable changes or scratch
// goes out of scope.
const Value& Interpreter::EvalRef(const Expr& e, Frame& f, Value& scratch) {
  if (e.kind == ExprKind::Literal) return e.value;
  if (!e.hasArgs) {
    if (e.kind == ExprKind::Local) return f.slots[e.slot];
    if (e.kind == ExprKind::Global) {
      GlobalSlot& g = program_.globals[e.slot];
      if (g.kind == GlobalSlot::Kind::Variable || g.kind == GlobalSlot::Kind::Object) return g.value;
    }
  }
  scratch = Eval(e, f);
  return scratch;
}

Value Interpreter::EvalBinary(const Expr& e, Frame& f) {
  Value leftScratch, rightScratch;
  const bool rightPure = Pure(*e.right);
  // A right operand that can run code might change the left one, so the left is copied first. If x
  // is 1 and F sets x to 5, x + F() still adds to 1.
  if (!rightPure) leftScratch = Eval(*e.left, f);
  const Value& a = rightPure ? EvalRef(*e.left, f, leftScratch) : leftScratch;
  const Value& b = EvalRef(*e.right, f, rightScratch);
  switch (e.op) {
    case Op::Concat: return Concatenate(a, b);
    case Op::Eq:
    case Op::Ne:
    case Op::Lt:
    case Op::Gt:
    case Op::Le:
    case Op::Ge:
    case Op::Is: return Compare(e.op, a, b, e.leftLiteral, e.rightLiteral);
    // Both operands have been evaluated by now: And and Or do not short-circuit.
    case Op::And:
    case Op::Or:
    case Op::Xor:
    case Op::Eqv:
    case Op::Imp: return Logical(e.op, a, b);
    default: return Arithmetic(e.op, a, b);
  }
}

std::vector<Value> Interpreter::EvalArgs(const ExprList& args, Frame& f) {
  std::vector<Value> values;
  values.reserve(args.size());
  for (const auto& a : args) values.push_back(Eval(*a, f));
  return values;
}

Value Interpreter::Index(const Value& container, const ExprList& args, Frame& f, const std::wstring& name) {
  std::vector<Value> indices = EvalArgs(args, f);
  // The item is returned as a copy; writing to an element goes through AssignCell.
  if (container.IsArray()) return *ArrayItem(*container.arr, indices);
  if (container.IsObject()) {
    if (!container.obj) Throw(kErrObjectNotSet);
    ComPtr<IDispatch> object = container.obj;  // the call may change the variable
    // An object with arguments means its default member.
    return CallObject(object.Get(), DISPID_VALUE, DISPATCH_PROPERTYGET | DISPATCH_METHOD, args, f);
  }
  Throw(kErrTypeMismatch, std::wstring(ErrorText(kErrTypeMismatch)) + L": '" + name + L"'");
}

bool Interpreter::NamedObjectMember(GlobalSlot& g) {
  // A failed search is remembered as well, so an unknown name is looked up again only after
  // memberGeneration changes. memberObject is an index into memberObjects, so any change to that
  // list must come with a new generation.
  if (g.memberGeneration != program_.memberGeneration) {
    g.memberGeneration = program_.memberGeneration;
    g.memberObject = -1;
    // When several objects have the member, the one added first wins.
    for (size_t i = 0; i < program_.memberObjects.size(); ++i) {
      DISPID id;
      if (FindMemberId(program_.memberObjects[i].Get(), g.name, &id)) {
        g.memberObject = static_cast<int32_t>(i);
        g.memberId = id;
        break;
      }
    }
  }
  return g.memberObject >= 0;
}

Value Interpreter::CallName(const Expr& e, const ExprList& args, bool hasArgs, Frame& f, WORD flags) {
  if (e.kind == ExprKind::Local) {
    const Value& v = f.slots[e.slot];
    if (!hasArgs) {
      // As a statement, a bare local that holds an object is evaluated through Plain; in an
      // expression the object itself is returned.
      if (v.IsObject() && flags == DISPATCH_METHOD) return Plain(v);
      return v;
    }
    return Index(v, args, f, e.name);
  }
  GlobalSlot& g = program_.globals[e.slot];
  switch (g.kind) {
    case GlobalSlot::Kind::Variable:
      if (!hasArgs) return g.value;
      return Index(g.value, args, f, g.name);
    case GlobalSlot::Kind::Object:
      if (!hasArgs) return g.value;
      return Index(g.value, args, f, g.name);
    case GlobalSlot::Kind::Function: return CallProcedure(*g.function, args, f);
    case GlobalSlot::Kind::Undefined: break;
  }
  // An undefined name is tried as an object member first and as the fallback local second. Assign
  // and VariableCell keep the same order, so reads and writes of a name reach the same place.
  if (NamedObjectMember(g)) {
    // Holds a reference of its own, so the object outlives the call even if the call changes the
    // list.
    ComPtr<IDispatch> object = program_.memberObjects[g.memberObject];
    return CallObject(object.Get(), g.memberId, flags, args, f);
  }
  if (e.fallback >= 0) {
    const Value& v = f.slots[e.fallback];
    if (!hasArgs) return v;
    return Index(v, args, f, g.name);
  }
  // Reading an unknown name gives an empty value and leaves the slot undefined; only with
  // arguments is it an error.
  if (!hasArgs) return Value();
  Throw(kErrTypeMismatch, std::wstring(ErrorText(kErrTypeMismatch)) + L": '" + g.name + L"'");
}

// By-reference parameters work by copying in and out: the body changes its own slots, and the
// caller's variables are updated after a normal return. If one variable is passed twice and the
// parameters end as 1 and 2, it ends as 2, since later arguments are written last.
Value Interpreter::CallProcedure(const FunctionDef& fn, const ExprList& args, Frame& f) {
  std::vector<Value> values = EvalArgs(args, f);
  Value result = Call(fn, values);
  for (size_t i = 0; i < args.size() && i < fn.params.size(); ++i) {
    // Parentheses around an argument protect the variable as ByVal does.
    if (fn.params[i].byVal || args[i]->parenthesized) continue;
    // An argument that is not a bare variable has no cell, and its changed value is dropped.
    if (Value* cell = VariableCell(*args[i], f)) *cell = std::move(values[i]);
  }
  return result;
}

// Names the base when it was written as a name: "Object required: 'Junction'".
void Interpreter::ObjectRequired(const Expr& base) {
  if (base.name.empty()) Throw(kErrObjectRequired);
  Throw(kErrObjectRequired, std::wstring(ErrorText(kErrObjectRequired)) + L": '" + base.name + L"'");
}

DISPID Interpreter::CachedId(const Expr& e, IDispatch* object) {
  // Each expression remembers the id for the last object it met, which suits a loop over one
  // object. The cache holds a reference to that object, so its address cannot be reused by another
  // while the comparison relies on it.
  if (e.cachedObject.Get() == object) return e.cachedId;
  const DISPID id = MemberId(object, e.name);
  e.cachedObject = ComPtr<IDispatch>(object);
  e.cachedId = id;
  return id;
}

Value Interpreter::CallMember(const Expr& e, const ExprList& args, Frame& f, WORD flags) {
  // Must come before Eval, which would turn Err into its number.
  if (e.left->kind == ExprKind::ErrObject) return ErrMember(e, args, f);
  const Value base = Eval(*e.left, f);
  if (!base.IsObject()) ObjectRequired(*e.left);
  if (!base.obj) Throw(kErrObjectNotSet);
  // The id is found before CallObject evaluates the arguments, so an unknown member fails without
  // running them. base keeps the object alive through the call.
  return CallObject(base.obj.Get(), CachedId(e, base.obj.Get()), flags, args, f);
}

Value Interpreter::CallObject(IDispatch* object, DISPID id, WORD flags, const ExprList& args, Frame& f) {
  std::vector<Value> values;
  std::vector<bool> byRef;
  values.reserve(args.size());
  bool anyByRef = false;
  for (const auto& a : args) {
    values.push_back(Eval(*a, f));
    // Plain variables travel by reference, so the object can hand values back through them.
    const bool variable = !a->parenthesized && (a->kind == ExprKind::Local || a->kind == ExprKind::Global) && !a->hasArgs &&
                          (a->kind == ExprKind::Local || program_.globals[a->slot].kind == GlobalSlot::Kind::Variable ||
                           a->fallback >= 0);
    byRef.push_back(variable);
    anyByRef |= variable;
  }
  // The by-reference flags run parallel to values and are left out when no argument is a variable.
  // After the call, the flagged entries are stored back into their variables.
  Value result = InvokeMember(object, id, flags, values, anyByRef ? &byRef : nullptr);
  if (anyByRef)
    for (size_t i = 0; i < args.size(); ++i)
      if (byRef[i])
        if (Value* cell = VariableCell(*args[i], f)) *cell = std::move(values[i]);
  return result;
}

Value Interpreter::ErrMember(const Expr& e, const ExprList& args, Frame& f) {
  const std::wstring name = LowerCase(e.name);
  std::vector<Value> values = EvalArgs(args, f);
  ErrState& err = program_.err;
  // A known name with the wrong number of arguments falls through to the error at the end.
  if (name == L"number" && values.empty()) return Value::Long(err.number);
  if (name == L"description" && values.empty()) return Value::String(err.description);
  if (name == L"source" && values.empty()) return Value::String(err.source);
  if (name == L"clear" && values.empty()) {
    err.Clear();
    return Value();
  }
  if (name == L"raise" && !values.empty() && values.size() <= 3) {
    // The arguments are number, source and description, of which only the number is required.
    const int32_t number = ToLong(values[0]);
    // The numbers of the budget stops say the engine ended the run: a script cannot claim that.
    if (number == 0 || IsStopNumber(number)) Throw(kErrInvalidCall);
    SharedText description = values.size() == 3 && !values[2].IsNull() ? ToText(values[2]) : SharedText();
    // A missing or empty description is replaced by the standard text for the number.
    if (description.empty()) description = SharedText::Fixed(ErrorText(number));
    // Stored right away, as the exception carries no source. When it is omitted, the earlier
    // source stays.
    if (values.size() >= 2 && !values[1].IsNull()) err.source = ToText(values[1]);
    throw ScriptError{number, std::move(description), 0, true};
  }
  Throw(kErrNoSuchMember);
}

// ---- assignment

Value* Interpreter::VariableCell(const Expr& e, Frame& f) {
  // Returns the storage of a bare variable, or null for anything else, including procedures, named
  // objects and object members. Asking can have an effect: an undefined name with no other meaning
  // becomes a variable. The pointer may refer into the global table, so it must not be kept while
  // names are being interned.
  if (e.hasArgs) return nullptr;
  if (e.kind == ExprKind::Local) return &f.slots[e.slot];
  if (e.kind != ExprKind::Global) return nullptr;
  GlobalSlot& g = program_.globals[e.slot];
  switch (g.kind) {
    case GlobalSlot::Kind::Variable: return &g.value;
    case GlobalSlot::Kind::Undefined:
      if (NamedObjectMember(g)) return nullptr;
      if (e.fallback >= 0) return &f.slots[e.fallback];
      g.kind = GlobalSlot::Kind::Variable;
      g.value = Value();
      return &g.value;
    default: return nullptr;
  }
}

void Interpreter::Assign(const Expr& target, const Value& value, Frame& f, bool asReference) {
  switch (target.kind) {
    case ExprKind::Local: AssignCell(f.slots[target.slot], target, value, f, asReference); return;
    case ExprKind::Global: {
      GlobalSlot& g = program_.globals[target.slot];
      if (g.kind == GlobalSlot::Kind::Undefined && NamedObjectMember(g)) {
        std::vector<Value> indices = EvalArgs(target.args, f);
        ComPtr<IDispatch> object = program_.memberObjects[g.memberObject];
        PutMember(object.Get(), g.memberId, indices, Coerce(value, asReference), asReference);
        return;
      }
      if (g.kind == GlobalSlot::Kind::Undefined && target.fallback >= 0) {
        AssignCell(f.slots[target.fallback], target, value, f, asReference);
        return;
      }
      // The first assignment to an undefined name creates the variable.
      if (g.kind == GlobalSlot::Kind::Undefined) {
        g.kind = GlobalSlot::Kind::Variable;
        g.value = Value();
      }
      // Procedures and named objects cannot be overwritten.
      if (g.kind != GlobalSlot::Kind::Variable) Throw(kErrIllegalAssignment);
      AssignCell(g.value, target, value, f, asReference);
      return;
    }
    case ExprKind::Member: {
      // Err has no object behind it, so its fields are set directly.
      if (target.left->kind == ExprKind::ErrObject) {
        AssignErr(target, value);
        return;
      }
      const Value base = Eval(*target.left, f);
      if (!base.IsObject()) ObjectRequired(*target.left);
      if (!base.obj) Throw(kErrObjectNotSet);
      std::vector<Value> indices = EvalArgs(target.args, f);
      PutMember(base.obj.Get(), CachedId(target, base.obj.Get()), indices, Coerce(value, asReference), asReference);
      return;
    }
    case ExprKind::Index: {
      const Value base = Eval(*target.left, f);
      // The base is a temporary value and not a variable's cell, so an array element cannot be
      // stored through it: a(1)(2) = 5 is refused even when a(1) holds an array.
      if (!base.IsObject()) Throw(kErrIllegalAssignment);
      if (!base.obj) Throw(kErrObjectNotSet);
      std::vector<Value> indices = EvalArgs(target.args, f);
      PutMember(base.obj.Get(), DISPID_VALUE, indices, Coerce(value, asReference), asReference);
      return;
    }
    default: Throw(kErrIllegalAssignment);
  }
}

void Interpreter::AssignCell(Value& cell, const Expr& target, const Value& value, Frame& f, bool asReference) {
  if (!target.hasArgs) {
    cell = Coerce(value, asReference);
    return;
  }
  std::vector<Value> indices = EvalArgs(target.args, f);
  if (cell.IsArray()) {
    // The new value is ready before the array is made unique. In a(0) = a it holds a share of the
    // old items, so the write goes to a copy and the array does not come to contain itself.
    Value v = Coerce(value, asReference);
    ArrayData& a = UniqueArray(cell);
    PutItem(a, ArrayItem(a, indices), std::move(v));
    return;
  }
  if (cell.IsObject()) {
    if (!cell.obj) Throw(kErrObjectNotSet);
    // A separate reference keeps the object alive should the call overwrite the variable that
    // holds it.
    ComPtr<IDispatch> object = cell.obj;
    PutMember(object.Get(), DISPID_VALUE, indices, Coerce(value, asReference), asReference);
    return;
  }
  Throw(kErrTypeMismatch);
}

void Interpreter::AssignErr(const Expr& target, const Value& value) {
  const std::wstring name = LowerCase(target.name);
  if (target.hasArgs) Throw(kErrWrongArgCount);
  if (name == L"number") {
    // Setting the number only changes the record; unlike Err.Raise, it throws no error.
    program_.err.number = ToLong(value);
  } else if (name == L"description") {
    program_.err.description = ToText(value);
  } else if (name == L"source") {
    program_.err.source = ToText(value);
  } else {
    Throw(kErrNoSuchMember);
  }
}

}  // namespace kxscript
