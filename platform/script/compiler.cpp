// Name resolution of a parsed chunk.
#include "platform/script/compiler.h"

#include <algorithm>
#include <unordered_set>

#include "platform/script/builtins.h"
#include "platform/script/errors.h"

namespace kxscript {

namespace {

// Rewrites the name expressions of one parsed chunk in place, as locals, globals, literals,
// built-ins or the error object, and gives its statements a cost. Run gathers the chunk's
// constants, procedures and module-level Dims, then compiles the procedures, then the module body,
// and calls Install last. The gathering has to come first because Resolve consults those sets,
// which lets a procedure use a variable dimmed further down. A failure throws CompileError before
// Install has entered any definition. scope_ points at the procedure being compiled and is null
// for module-level code.
class Compiler {
 public:
  Compiler(Program& p, Chunk& c) : p_(p), c_(c) {}

  void Run() {
    for (auto& [name, value] : c_.constants) chunkConstants_[name] = value;
    if (IsTableOfValues()) {
      // A chunk that only gives names literal values (a host's table of named values) defines
      // them as constants: no later code can change what they stand for.
      for (auto& st : c_.body) chunkConstants_[LowerCase(st->target->name)] = st->value->value;
      // The names are now constants, so CompileTarget would reject these same assignments as
      // writes to a literal if they stayed in the body.
      c_.body.clear();
    }
    for (auto& fn : c_.functions) {
      const std::wstring lower = LowerCase(fn->name);
      // A failed insert means a second procedure of that name in this chunk. Procedures of earlier
      // chunks are not checked here, so Install can replace them.
      if (!declared_.insert(lower).second || chunkConstants_.count(lower)) Redefined(fn->line);
      if (IsNamedObject(lower)) Redefined(fn->line);
      functionNames_.insert(lower);
    }
    // ReDim declares a variable at module level too, hence the true at the end. Repeating a name
    // is accepted, since the sets just keep one entry.
    CollectDims(c_.body, [&](DimItem& item) {
      const std::wstring lower = LowerCase(item.name);
      if (chunkConstants_.count(lower) || IsNamedObject(lower)) Redefined(item.line);
      if (functionNames_.count(lower)) Redefined(item.line);
      moduleDims_.insert(lower);
      declared_.insert(lower);
    }, true);
    for (auto& fn : c_.functions) CompileFunction(*fn);
    scope_ = nullptr;
    CompileBlock(c_.body);
    Install();
  }

 private:
  // Names in slots are known to be local. Names in implicit were not declared when met, and their
  // slot is only a fallback beside a global one. Both take their numbers from next, so the two
  // kinds cannot collide.
  struct Scope {
    FunctionDef* fn;
    std::wstring fnName;  // lower case
    std::unordered_map<std::wstring, int32_t> slots;
    std::unordered_map<std::wstring, Value> constants;
    std::unordered_map<std::wstring, int32_t> implicit;
    int32_t next = 0;
  };

  [[noreturn]] void Fail(int32_t number, int32_t line) { throw CompileError{number, ErrorText(number), line, 1}; }
  [[noreturn]] void Redefined(int32_t line) { Fail(kErrNameRedefined, line); }

  // Module-level statements that are all "name = literal", each name new to the program and to
  // the language.
  bool IsTableOfValues() const {
    if (!c_.functions.empty() || c_.body.empty() || !c_.constants.empty()) return false;
    std::unordered_set<std::wstring> seen;
    for (const auto& st : c_.body) {
      if (st->kind != StmtKind::Assign || st->target->kind != ExprKind::Name || st->target->hasArgs ||
          st->value->kind != ExprKind::Literal)
        return false;
      const std::wstring lower = LowerCase(st->target->name);
      Value builtin;
      // Any existing slot rules the name out, even an undefined one, because code compiled earlier
      // may already refer to that slot and would not see a constant. A repeated name, as in "a =
      // 1" then "a = 2", also keeps the chunk an ordinary list of assignments.
      if (!seen.insert(lower).second || lower == L"err" || p_.Find(lower) >= 0 || p_.constants.count(lower) ||
          FindBuiltin(lower) >= 0 || FindBuiltinConstant(lower, &builtin))
        return false;
    }
    return true;
  }

  bool IsNamedObject(const std::wstring& lower) const {
    const int32_t slot = p_.Find(lower);
    return slot >= 0 && p_.globals[slot].kind == GlobalSlot::Kind::Object;
  }

  // Dim items of a block and its nested blocks, and ReDim items when includeReDim.
  template <class F>
  void CollectDims(Block& block, const F& f, bool includeReDim) {
    for (auto& s : block) {
      if (s->kind == StmtKind::Dim || (includeReDim && s->kind == StmtKind::ReDim))
        for (auto& item : s->dims) f(item);
      for (auto& b : s->branches) CollectDims(b.body, f, includeReDim);
      CollectDims(s->body, f, includeReDim);
    }
  }

  // Numbers the locals in a fixed order: the result first, then parameters, then Dims. For F(a, b)
  // with "Dim c" that gives F=0, a=1, b=2, c=3.
  void CompileFunction(FunctionDef& fn) {
    Scope scope{&fn, LowerCase(fn.name), {}, {}, {}, 0};
    scope.slots[scope.fnName] = scope.next++;
    for (auto& param : fn.params) scope.slots[LowerCase(param.name)] = scope.next++;
    for (auto& [name, value] : fn.constants) {
      if (scope.slots.count(name)) Redefined(fn.line);
      scope.constants[name] = value;
    }
    std::unordered_set<std::wstring> dimmed;
    CollectDims(fn.body, [&](DimItem& item) {
      const std::wstring lower = LowerCase(item.name);
      if (scope.constants.count(lower)) Redefined(item.line);
      auto it = scope.slots.find(lower);
      // A name dimmed twice in the procedure shares one slot; the dimmed set tells that case from
      // a clash with a parameter.
      if (it == scope.slots.end()) {
        scope.slots[lower] = scope.next++;
        dimmed.insert(lower);
      } else if (!dimmed.count(lower)) {
        Redefined(item.line);  // a parameter or the function's own name
      }
    }, false);
    // A second pass, so that a Dim placed after a ReDim still decides the name. What remains
    // becomes a local only if no global is declared under that name; otherwise the ReDim acts on
    // the global.
    CollectDims(fn.body, [&](DimItem& item) {
      const std::wstring lower = LowerCase(item.name);
      if (!scope.slots.count(lower) && !IsGlobalDeclared(lower)) scope.slots[lower] = scope.next++;
    }, true);
    scope_ = &scope;
    CompileBlock(fn.body);
    scope_ = nullptr;
    // Read only after the body is compiled, because Resolve adds fallback slots on the way.
    fn.slotCount = scope.next;
  }

  bool IsGlobalDeclared(const std::wstring& lower) const {
    if (declared_.count(lower)) return true;
    const int32_t slot = p_.Find(lower);
    // An undefined slot only shows that some code mentioned the name, so it does not count as a
    // declaration and cannot hide a built-in.
    return slot >= 0 && p_.globals[slot].kind != GlobalSlot::Kind::Undefined;
  }

  void CompileBlock(Block& block) {
    for (auto& s : block) CompileStmt(*s);
  }

  void CompileStmt(Stmt& s) {
    const int64_t before = nodes_;
    switch (s.kind) {
      case StmtKind::Assign:
      case StmtKind::SetAssign:
        CompileTarget(*s.target);
        CompileExpr(*s.value);
        break;
      case StmtKind::Call:
        CompileCallee(*s.target);
        for (auto& a : s.callArgs) CompileExpr(*a);
        break;
      case StmtKind::For:
        CompileTarget(*s.target);
        CompileExpr(*s.value);
        CompileExpr(*s.limit);
        if (s.step) CompileExpr(*s.step);
        break;
      case StmtKind::ForEach:
        CompileTarget(*s.target);
        CompileExpr(*s.value);
        break;
      case StmtKind::Select: CompileExpr(*s.target); break;
      case StmtKind::Do:
      case StmtKind::While:
        if (s.value) CompileExpr(*s.value);
        break;
      case StmtKind::Dim:
      case StmtKind::ReDim:
        for (auto& item : s.dims) {
          // Each item gets a name expression of its own, resolved like an assignment target, so it
          // lands on the same slot as other uses of the variable.
          item.target = std::make_unique<Expr>();
          item.target->kind = ExprKind::Name;
          item.target->name = item.name;
          item.target->line = item.line;
          CompileTarget(*item.target);
          for (auto& b : item.bounds) CompileExpr(*b);
        }
        break;
      default: break;
    }
    for (auto& b : s.branches)
      for (auto& t : b.tests) CompileExpr(*t);
    // Taken before the nested blocks are compiled, so their statements carry their own cost, while
    // branch tests count here. For "x = a + 1" the target, the sum and its two operands make 4
    // nodes, giving a cost of 5.
    s.cost = static_cast<int32_t>(std::min<int64_t>(1 + nodes_ - before, INT32_MAX));
    for (auto& b : s.branches) CompileBlock(b.body);
    CompileBlock(s.body);
  }

  // A called statement: like an expression, but a bare name may be a procedure.
  void CompileCallee(Expr& e) { CompileExpr(e); }

  void CompileTarget(Expr& e) {
    ++nodes_;
    if (e.kind == ExprKind::Member || e.kind == ExprKind::Index) {
      // Only the member or element is written; the object or array expression before it is read,
      // so it resolves as an ordinary expression.
      CompileExpr(*e.left);
      for (auto& a : e.args) CompileExpr(*a);
      return;
    }
    Resolve(e, true);
    // Resolve turns a constant's name into a literal, which is how an assignment to a constant is
    // noticed here.
    if (e.kind == ExprKind::Literal || e.kind == ExprKind::ErrObject) Fail(kErrIllegalAssignment, e.line);
    for (auto& a : e.args) CompileExpr(*a);
  }

  void CompileExpr(Expr& e) {
    ++nodes_;
    switch (e.kind) {
      case ExprKind::Name:
        Resolve(e, false);
        break;
      case ExprKind::Member:
      case ExprKind::Index:
        CompileExpr(*e.left);
        break;
      case ExprKind::Unary: CompileExpr(*e.left); return;
      case ExprKind::Binary:
        CompileExpr(*e.left);
        CompileExpr(*e.right);
        // Must follow the compilation of both operands, since a named constant becomes a literal
        // only then.
        e.leftLiteral = e.left->kind == ExprKind::Literal;
        e.rightLiteral = e.right->kind == ExprKind::Literal;
        return;
      default: return;
    }
    for (auto& a : e.args) CompileExpr(*a);
  }

  // Searches from the innermost definition outwards: procedure, chunk, program. A program constant
  // is passed over when this chunk declares the same name as a procedure or variable.
  bool FindConstant(const std::wstring& lower, Value* out) {
    if (scope_) {
      auto it = scope_->constants.find(lower);
      if (it != scope_->constants.end()) {
        *out = it->second;
        return true;
      }
    }
    auto it = chunkConstants_.find(lower);
    if (it != chunkConstants_.end()) {
      *out = it->second;
      return true;
    }
    auto pt = p_.constants.find(lower);
    if (pt != p_.constants.end() && !declared_.count(lower)) {
      *out = pt->second;
      return true;
    }
    return false;
  }

  void Resolve(Expr& e, bool asTarget) {
    const std::wstring lower = LowerCase(e.name);
    if (scope_) {
      auto it = scope_->slots.find(lower);
      // Inside a function its own name is the result, except when called with arguments.
      if (it != scope_->slots.end() && !(lower == scope_->fnName && e.hasArgs && !asTarget)) {
        e.kind = ExprKind::Local;
        e.slot = it->second;
        return;
      }
    }
    Value constant;
    // A name with arguments is never taken as a constant.
    if (!e.hasArgs && FindConstant(lower, &constant)) {
      e.kind = ExprKind::Literal;
      e.value = std::move(constant);
      return;
    }
    const bool declared = IsGlobalDeclared(lower) || (scope_ && scope_->slots.count(lower));
    if (!declared) {
      if (lower == L"err") {
        e.kind = ExprKind::ErrObject;
        return;
      }
      if (!asTarget) {
        if (!e.hasArgs && FindBuiltinConstant(lower, &constant)) {
          e.kind = ExprKind::Literal;
          e.value = std::move(constant);
          return;
        }
        const int id = FindBuiltin(lower);
        if (id >= 0) {
          e.kind = ExprKind::Builtin;
          e.builtin = id;
          return;
        }
      } else if (FindBuiltinConstant(lower, &constant)) {
        // Only built-in constants are refused as targets. The name of a built-in function falls
        // through and becomes a global.
        Fail(kErrIllegalAssignment, e.line);
      }
    }
    e.kind = ExprKind::Global;
    e.slot = p_.Intern(e.name);
    e.fallback = -1;
    if (scope_ && !declared) {
      // The name might still be defined globally later, so the expression carries both slots.
      // emplace adds an entry only on first use, so repeated uses in one procedure share one
      // fallback slot.
      auto [it, added] = scope_->implicit.emplace(lower, 0);
      if (added) it->second = scope_->next++;
      e.fallback = it->second;
    }
  }

  void Install() {
    for (auto& fn : c_.functions) {
      GlobalSlot& g = p_.globals[p_.Intern(fn->name)];
      g.kind = GlobalSlot::Kind::Function;
      // A plain pointer into the chunk, which must therefore stay alive while the program can
      // still reach this procedure.
      g.function = fn.get();
      g.value = Value();
    }
    for (const auto& lower : moduleDims_) {
      GlobalSlot& g = p_.globals[p_.Intern(lower)];
      // A variable that already exists keeps its value when a later chunk dims it again; any other
      // kind of slot is reset to an empty variable.
      if (g.kind != GlobalSlot::Kind::Variable) {
        g.kind = GlobalSlot::Kind::Variable;
        g.value = Value();
        g.function = nullptr;
      }
    }
    for (auto& [name, value] : chunkConstants_) p_.constants[name] = value;
  }

  Program& p_;
  Chunk& c_;
  std::unordered_map<std::wstring, Value> chunkConstants_;
  std::unordered_set<std::wstring> declared_;
  std::unordered_set<std::wstring> moduleDims_;
  std::unordered_set<std::wstring> functionNames_;
  int64_t nodes_ = 0;  // expression nodes compiled so far
  Scope* scope_ = nullptr;
};

}  // namespace

void Compile(Program& program, Chunk& chunk) { Compiler(program, chunk).Run(); }

}  // namespace kxscript
