// Parser for the language's statements and expressions.
#include "platform/script/parser.h"

#include <cwctype>
#include <unordered_set>

#include "platform/script/errors.h"
#include "platform/script/lexer.h"
#include "platform/script/stack.h"

namespace kxscript {

namespace {

// Used for names that are checked for duplicates, so that two spellings differing only in letter
// case collide.
std::wstring Lower(const std::wstring& s) {
  std::wstring r;
  r.reserve(s.size());
  for (wchar_t c : s) r += static_cast<wchar_t>(std::towlower(c));
  return r;
}

// Recursive descent over the token list with one cursor, pos_. ParseChunk hands procedures to
// ParseProcedure and the rest to ParseStatementInto, which chooses a parser by the first word;
// these call ParseBlock for bodies and ParseExpr for values. The first error leaves as a
// CompileError and ends the parse, so an instance is good for one chunk. The list must not be
// empty and must end with End or Error, as Tokenize guarantees.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

  std::unique_ptr<Chunk> ParseChunk() {
    auto chunk = std::make_unique<Chunk>();
    // Borrowed from the local owner so that ParseConst can reach the chunk's constants from any
    // depth.
    chunk_ = chunk.get();
    while (true) {
      SkipSeparators();
      if (Peek().kind == Tok::End) break;
      // Procedures are accepted only at this level; ParseBlock rejects one that starts inside
      // another block.
      if (StartsProcedure()) {
        chunk->functions.push_back(ParseProcedure());
      } else {
        ParseStatementInto(chunk->body);
      }
      ExpectStatementEnd();
    }
    return chunk;
  }

 private:
  // Nesting guard for everything that recurses: statements within blocks, and within an
  // expression its parentheses, unary operators and argument lists, each kind counted apart.
  // It watches the thread's stack too, so a host thread with a small stack gets the same error.
  struct Nest {
    Nest(Parser& p, int& depth) : depth(depth) {
      // Raises the counter it was given by reference and compares the current frame with the floor
      // taken when the parser was built. If it throws, the destructor does not run and the count
      // stays raised, but the parse is over by then.
      if (++depth > kMaxNesting || FramePosition() < p.stackFloor_) p.Fail(kErrTooComplex);
    }
    ~Nest() { --depth; }
    int& depth;
  };

  // Looking past the end gives the last token again. An Error token throws only when the parser
  // looks at it, so a syntax error found earlier in the text is reported first.
  const Token& Peek(size_t ahead = 0) {
    const size_t i = std::min(pos_ + ahead, t_.size() - 1);
    const Token& t = t_[i];
    if (t.kind == Tok::Error) throw CompileError{t.number.i4, ErrorText(t.number.i4), t.line, t.column};
    return t;
  }
  const Token& Next() {
    const Token& t = Peek();
    // The cursor stays on the last token, so repeated calls at the end keep returning it. The
    // reference handed out stays valid because the token list does not change during the parse.
    if (pos_ < t_.size() - 1) ++pos_;
    return t;
  }
  bool IsKw(Kw k, size_t ahead = 0) { return Peek(ahead).kind == Tok::Ident && Peek(ahead).keyword == k; }
  bool Accept(Tok k) {
    if (Peek().kind != k) return false;
    Next();
    return true;
  }
  bool AcceptKw(Kw k) {
    if (!IsKw(k)) return false;
    Next();
    return true;
  }
  // Reads the list directly rather than through Peek, which would throw its own error on an Error
  // token. The position is that of the current token, so a check should fail before the offending
  // token is consumed.
  [[noreturn]] void Fail(int32_t number) {
    const Token& t = t_[std::min(pos_, t_.size() - 1)];
    throw CompileError{number, ErrorText(number), t.line, t.column};
  }
  void Expect(Tok k, int32_t error) {
    if (!Accept(k)) Fail(error);
  }
  void ExpectKw(Kw k, int32_t error) {
    if (!AcceptKw(k)) Fail(error);
  }

  bool AtStatementEnd() {
    const Tok k = Peek().kind;
    return k == Tok::Newline || k == Tok::Colon || k == Tok::End;
  }
  void ExpectStatementEnd() {
    if (!AtStatementEnd()) Fail(kErrExpectedEndOfStatement);
  }
  void SkipSeparators() {
    while (Peek().kind == Tok::Newline || Peek().kind == Tok::Colon) Next();
  }

  // A name that is not a reserved word (bracketed names never are).
  std::wstring ExpectName() {
    const Token& t = Peek();
    if (t.kind != Tok::Ident || t.keyword != Kw::None) Fail(kErrExpectedIdentifier);
    Next();
    return t.text;
  }

  // Looks past Public or Private without consuming it, because "Public x" is a variable
  // declaration and must still reach ParseStatementInto whole.
  bool StartsProcedure() {
    size_t k = (IsKw(Kw::Public) || IsKw(Kw::Private)) ? 1 : 0;
    return IsKw(Kw::Function, k) || IsKw(Kw::Sub, k);
  }

  // ---- procedures

  std::unique_ptr<FunctionDef> ParseProcedure() {
    // The modifier is read and dropped; nothing in the tree records it.
    if (!AcceptKw(Kw::Public)) AcceptKw(Kw::Private);
    auto fn = std::make_unique<FunctionDef>();
    fn->line = Peek().line;
    fn->isSub = IsKw(Kw::Sub);
    Next();
    fn->name = ExpectName();
    // Starts with the procedure's own name, so a parameter may repeat neither that nor another
    // parameter: both Sub f(F) and Sub f(a, A) fail as redefined.
    std::unordered_set<std::wstring> names{Lower(fn->name)};
    if (Accept(Tok::LParen)) {
      if (!Accept(Tok::RParen)) {
        do {
          Param p;
          if (AcceptKw(Kw::ByVal))
            p.byVal = true;
          else
            AcceptKw(Kw::ByRef);
          p.name = ExpectName();
          // Empty parentheses after a parameter name are accepted and leave no trace in the tree.
          if (Accept(Tok::LParen)) Expect(Tok::RParen, kErrExpectedRParen);
          if (!names.insert(Lower(p.name)).second) Fail(kErrNameRedefined);
          fn->params.push_back(std::move(p));
        } while (Accept(Tok::Comma));
        Expect(Tok::RParen, kErrExpectedRParen);
      }
    }
    ExpectStatementEnd();
    // Set only while the body is parsed. It sends Const to the procedure's own list, makes Exit
    // Function or Exit Sub valid and bars Public and Private declarations. Procedures do not nest,
    // so one pointer is enough and it can simply be cleared afterwards.
    function_ = fn.get();
    functionConstants_.clear();
    fn->body = ParseBlock();
    function_ = nullptr;
    if (!AcceptKw(Kw::End)) Fail(kErrExpectedEnd);
    ExpectKw(fn->isSub ? Kw::Sub : Kw::Function, fn->isSub ? kErrExpectedSub : kErrExpectedFunction);
    return fn;
  }

  // ---- blocks and statements

  // Statements up to (not including) a word that ends a block.
  Block ParseBlock() {
    Block block;
    while (true) {
      SkipSeparators();
      const Token& t = Peek();
      // Running out of text is not an error here. The caller then misses its closing word and
      // reports that one, for example kErrExpectedNext for an open For.
      if (t.kind == Tok::End) return block;
      if (t.kind == Tok::Ident) {
        switch (t.keyword) {
          case Kw::End:
          case Kw::Else:
          case Kw::ElseIf:
          case Kw::Case:
          case Kw::Loop:
          case Kw::Next:
          // The closing word stays unread and is not matched here: each caller checks for its own,
          // so a Do closed by Wend fails in ParseDo with kErrExpectedLoop.
          case Kw::Wend: return block;
          default: break;
        }
      }
      if (StartsProcedure()) Fail(kErrSyntax);
      ParseStatementInto(block);
      ExpectStatementEnd();
    }
  }

  // Statements separated by ':' on one line (the arms of a one-line If).
  Block ParseLineStatements(bool stopAtElse) {
    Block block;
    while (true) {
      while (Accept(Tok::Colon)) {
      }
      if (Peek().kind == Tok::Newline || Peek().kind == Tok::End) return block;
      // In "If a Then If b Then x Else y" the inner If stops here first and takes the Else, so
      // Else belongs to the nearest If.
      if (stopAtElse && IsKw(Kw::Else)) return block;
      // Two words are checked because End If may close a one-line If; ParseIf consumes the pair.
      if (IsKw(Kw::End) && IsKw(Kw::If, 1)) return block;
      ParseStatementInto(block);
      if (!AtStatementEnd() && !(stopAtElse && IsKw(Kw::Else)) && !(IsKw(Kw::End) && IsKw(Kw::If, 1)))
        Fail(kErrExpectedEndOfStatement);
    }
  }

  std::unique_ptr<Stmt> NewStmt(StmtKind kind, int32_t line) {
    auto s = std::make_unique<Stmt>();
    s->kind = kind;
    s->line = line;
    return s;
  }

  // Every nested construct comes back here, whatever its spelling ("Else If", "Case Else
  // Select Case", a one-line If in a one-line If), so the nesting guard sits here.
  void ParseStatementInto(Block& block) {
    Nest nest(*this, statementNesting_);
    const Token& t = Peek();
    const int32_t line = t.line;
    if (t.kind != Tok::Ident) Fail(kErrExpectedStatement);
    switch (t.keyword) {
      case Kw::Dim:
        Next();
        block.push_back(ParseDim(line));
        return;
      case Kw::Private:
      case Kw::Public:
        // Inside a procedure these words are an error; outside, they declare variables just as Dim
        // does.
        if (function_) Fail(kErrSyntax);
        Next();
        block.push_back(ParseDim(line));
        return;
      case Kw::ReDim: Next(); block.push_back(ParseReDim(line)); return;
      // Const adds no statement to the block: ParseConst puts the value straight into the list of
      // the chunk or procedure.
      case Kw::Const: Next(); ParseConst(); return;
      case Kw::If: Next(); block.push_back(ParseIf(line)); return;
      case Kw::Select: Next(); block.push_back(ParseSelect(line)); return;
      case Kw::For: Next(); block.push_back(ParseFor(line)); return;
      case Kw::Do: Next(); block.push_back(ParseDo(line)); return;
      case Kw::While: Next(); block.push_back(ParseWhile(line)); return;
      case Kw::Exit: Next(); block.push_back(ParseExit(line)); return;
      case Kw::On: Next(); block.push_back(ParseOnError(line)); return;
      case Kw::Call: {
        Next();
        auto s = NewStmt(StmtKind::Call, line);
        // With Call the arguments stay in the parentheses of the reference, so callArgs is left
        // empty.
        s->target = ParseReference();
        block.push_back(std::move(s));
        return;
      }
      case Kw::Set: Next(); block.push_back(ParseAssignment(StmtKind::SetAssign, line)); return;
      case Kw::Let: Next(); block.push_back(ParseAssignment(StmtKind::Assign, line)); return;
      case Kw::None: block.push_back(ParseAssignOrCall(line)); return;
      default: Fail(kErrExpectedStatement);
    }
  }

  // "target = value" after Set or Let.
  std::unique_ptr<Stmt> ParseAssignment(StmtKind kind, int32_t line) {
    auto s = NewStmt(kind, line);
    // Read as a reference, not an expression, because ParseExpr would take the '=' for a
    // comparison.
    s->target = ParseReference();
    Expect(Tok::Eq, kErrExpectedEquals);
    s->value = ParseExpr();
    return s;
  }

  // The first '=' after the reference makes it an assignment, and later ones compare: a = b = c
  // assigns the result of b = c. Without '=' it is a call, whose arguments land in callArgs when
  // written bare, as in "Name a, b", and in the target's args when written as "Name(a, b)".
  std::unique_ptr<Stmt> ParseAssignOrCall(int32_t line) {
    ExprPtr target = ParseReference();
    if (Accept(Tok::Eq)) {
      auto s = NewStmt(StmtKind::Assign, line);
      s->target = std::move(target);
      s->value = ParseExpr();
      return s;
    }
    auto s = NewStmt(StmtKind::Call, line);
    // Without Call, "Name (a)" is a call with the parenthesised expression a, passed by value.
    if (target->hasArgs && target->args.size() == 1) target->args[0]->parenthesized = true;
    if (!AtStatementEnd()) {
      // "Name (a), b": the parenthesised group was the first argument.
      if (target->hasArgs && target->args.size() == 1 && Peek().kind == Tok::Comma) {
        s->callArgs.push_back(std::move(target->args[0]));
        target->args.clear();
        target->hasArgs = false;
        Next();
      }
      do {
        s->callArgs.push_back(ParseExpr());
      } while (Accept(Tok::Comma));
    }
    s->target = std::move(target);
    return s;
  }

  std::unique_ptr<Stmt> ParseDim(int32_t line) {
    auto s = NewStmt(StmtKind::Dim, line);
    do {
      DimItem item;
      item.line = Peek().line;
      item.name = ExpectName();
      if (Accept(Tok::LParen)) {
        // Tells "Dim a()" from "Dim a": the first has hasBounds set with an empty bounds list, the
        // second has neither.
        item.hasBounds = true;
        if (!Accept(Tok::RParen)) {
          do {
            const Token& n = Peek();
            // Dim takes only whole-number literals. A sign or a name is not a Number token, and
            // 3.0 or a value above 2147483647 is a Double, so all of these fail.
            if (n.kind != Tok::Number || n.number.vt == VT_R8) Fail(kErrExpectedInteger);
            item.bounds.push_back(Literal(n.number, n.line));
            Next();
          } while (Accept(Tok::Comma));
          Expect(Tok::RParen, kErrExpectedRParen);
        }
      }
      s->dims.push_back(std::move(item));
    } while (Accept(Tok::Comma));
    return s;
  }

  // Unlike Dim, bounds may be any expression and at least one is required. Preserve is read once
  // and covers every array in the list.
  std::unique_ptr<Stmt> ParseReDim(int32_t line) {
    auto s = NewStmt(StmtKind::ReDim, line);
    s->preserve = AcceptKw(Kw::Preserve);
    do {
      DimItem item;
      item.line = Peek().line;
      item.name = ExpectName();
      item.hasBounds = true;
      Expect(Tok::LParen, kErrExpectedLParen);
      do {
        item.bounds.push_back(ParseExpr());
      } while (Accept(Tok::Comma));
      Expect(Tok::RParen, kErrExpectedRParen);
      s->dims.push_back(std::move(item));
    } while (Accept(Tok::Comma));
    return s;
  }

  void ParseConst() {
    // The list and the set of names are chosen by the same test, so duplicates are looked for
    // within one scope only: a procedure may reuse the name of a chunk constant.
    auto& list = function_ ? function_->constants : chunk_->constants;
    auto& names = function_ ? functionConstants_ : chunkConstants_;
    do {
      std::wstring name = Lower(ExpectName());
      Expect(Tok::Eq, kErrExpectedEquals);
      bool negative = false;
      // Signs may repeat, and each minus turns the result round, so --5 is 5. After an odd number
      // of minus signs only a number is accepted.
      while (Peek().kind == Tok::Minus || Peek().kind == Tok::Plus) {
        if (Next().kind == Tok::Minus) negative = !negative;
      }
      const Token& v = Peek();
      Value value;
      if (v.kind == Tok::Number) {
        value = negative ? Negate(v.number) : v.number;
      } else if (negative) {
        Fail(kErrExpectedLiteral);
      } else if (v.kind == Tok::String) {
        value = Value::String(v.text);
      } else if (IsKw(Kw::True) || IsKw(Kw::False)) {
        value = Value::Bool(IsKw(Kw::True));
      } else if (IsKw(Kw::Null)) {
        value = Value::Null();
      } else if (IsKw(Kw::Empty)) {
        value = Value();
      } else if (IsKw(Kw::Nothing)) {
        value = Value::Object(nullptr);
      } else {
        Fail(kErrExpectedLiteral);
      }
      Next();
      // The name is copied into the set before the next line moves it into the list. It is stored
      // in lower case in both.
      if (!names.insert(name).second) Fail(kErrNameRedefined);
      list.emplace_back(std::move(name), std::move(value));
    } while (Accept(Tok::Comma));
  }

  std::unique_ptr<Stmt> ParseIf(int32_t line) {
    auto s = NewStmt(StmtKind::If, line);
    Branch first;
    first.tests.push_back(ParseExpr());
    ExpectKw(Kw::Then, kErrExpectedThen);
    // What follows Then decides the form: a line break or the end of the text opens a block,
    // anything else, even a ':', is a one-line If. The lexer has dropped comments, so one after
    // Then does not matter.
    if (Peek().kind != Tok::Newline && Peek().kind != Tok::End) {
      // One-line form: If c Then a : b Else d : e
      first.body = ParseLineStatements(true);
      s->branches.push_back(std::move(first));
      if (AcceptKw(Kw::Else)) {
        Branch other;
        other.body = ParseLineStatements(false);
        s->branches.push_back(std::move(other));
      }
      if (IsKw(Kw::End) && IsKw(Kw::If, 1)) {
        Next();
        Next();
      }
      return s;
    }
    first.body = ParseBlock();
    s->branches.push_back(std::move(first));
    while (true) {
      if (AcceptKw(Kw::ElseIf)) {
        Branch b;
        b.tests.push_back(ParseExpr());
        ExpectKw(Kw::Then, kErrExpectedThen);
        b.body = BranchBody();
        s->branches.push_back(std::move(b));
        continue;
      }
      // An arm with no tests is the Else arm. "Else If c Then" also comes through here: BranchBody
      // parses a nested If that needs its own End If, unlike ElseIf.
      if (AcceptKw(Kw::Else)) {
        Branch b;
        b.body = BranchBody();
        s->branches.push_back(std::move(b));
        // Only End may follow the Else arm, so a second Else or a late ElseIf fails here. The next
        // turn of the loop then finds neither word and leaves it.
        if (!IsKw(Kw::End)) Fail(kErrExpectedEnd);
        continue;
      }
      break;
    }
    if (!AcceptKw(Kw::End)) Fail(kErrExpectedEnd);
    ExpectKw(Kw::If, kErrExpectedIf);
    return s;
  }

  // The body of an ElseIf, Else or Case arm: statements may start on the same line.
  Block BranchBody() {
    Block head;
    if (!AtStatementEnd()) {
      ParseStatementInto(head);
      ExpectStatementEnd();
    }
    // ParseBlock stops at the next arm or End without consuming it; its statements are added
    // behind the one from the first line so that the arm runs in source order.
    Block rest = ParseBlock();
    for (auto& st : rest) head.push_back(std::move(st));
    return head;
  }

  std::unique_ptr<Stmt> ParseSelect(int32_t line) {
    ExpectKw(Kw::Case, kErrExpectedCase);
    auto s = NewStmt(StmtKind::Select, line);
    s->target = ParseExpr();
    ExpectStatementEnd();
    SkipSeparators();
    bool sawElse = false;
    while (AcceptKw(Kw::Case)) {
      // Case Else must be the last arm; its branch is the one without tests.
      if (sawElse) Fail(kErrExpectedEnd);
      Branch b;
      if (AcceptKw(Kw::Else)) {
        sawElse = true;
      } else {
        do {
          b.tests.push_back(ParseExpr());
        } while (Accept(Tok::Comma));
      }
      b.body = BranchBody();
      s->branches.push_back(std::move(b));
    }
    // With no arm read yet the missing word is Case, for example when a statement stands before
    // the first Case. A Select with no arms at all is accepted.
    if (!AcceptKw(Kw::End)) Fail(s->branches.empty() ? kErrExpectedCase : kErrExpectedEnd);
    ExpectKw(Kw::Select, kErrExpectedSelect);
    return s;
  }

  std::unique_ptr<Stmt> ParseFor(int32_t line) {
    const bool each = AcceptKw(Kw::Each);
    auto s = NewStmt(each ? StmtKind::ForEach : StmtKind::For, line);
    // The loop variable is a plain name; a member or an array element does not parse here.
    s->target = NameRef(ExpectName(), line);
    if (each) {
      ExpectKw(Kw::In, kErrExpectedIn);
      s->value = ParseExpr();
    } else {
      Expect(Tok::Eq, kErrExpectedEquals);
      s->value = ParseExpr();
      ExpectKw(Kw::To, kErrExpectedTo);
      s->limit = ParseExpr();
      // step stays null when no Step is written. The expressions end at To and Step by themselves,
      // since neither word is an operator.
      if (AcceptKw(Kw::Step)) s->step = ParseExpr();
    }
    ExpectStatementEnd();
    s->body = ParseLoopBody(kForLoop);
    // No variable name may follow: in "Next i" the caller's statement-end check fails on the i.
    ExpectKw(Kw::Next, kErrExpectedNext);
    return s;
  }

  // The body of a Do or For loop, inside which the matching Exit is allowed.
  Block ParseLoopBody(int loop) {
    // A count and not a flag, because loops nest: after an inner For ends, Exit For must still be
    // valid in the outer one.
    ++loops_[loop];
    Block body = ParseBlock();
    --loops_[loop];
    return body;
  }

  std::unique_ptr<Stmt> ParseDo(int32_t line) {
    auto s = NewStmt(StmtKind::Do, line);
    if (AcceptKw(Kw::While)) {
      s->test = LoopTest::PreWhile;
      s->value = ParseExpr();
    } else if (AcceptKw(Kw::Until)) {
      s->test = LoopTest::PreUntil;
      s->value = ParseExpr();
    }
    if (!AtStatementEnd()) Fail(kErrExpectedWhileUntil);
    s->body = ParseLoopBody(kDoLoop);
    ExpectKw(Kw::Loop, kErrExpectedLoop);
    // A test may stand at one end only. After "Do While a", the Until in "Loop Until b" is left
    // unread and fails the caller's statement-end check. With no test at all, value stays null.
    if (s->test == LoopTest::None) {
      if (AcceptKw(Kw::While)) {
        s->test = LoopTest::PostWhile;
        s->value = ParseExpr();
      } else if (AcceptKw(Kw::Until)) {
        s->test = LoopTest::PostUntil;
        s->value = ParseExpr();
      }
    }
    return s;
  }

  std::unique_ptr<Stmt> ParseWhile(int32_t line) {
    auto s = NewStmt(StmtKind::While, line);
    s->value = ParseExpr();
    ExpectStatementEnd();
    // While uses ParseBlock directly and is not counted in loops_, so Exit Do inside it is valid
    // only if a Do loop surrounds it.
    s->body = ParseBlock();
    ExpectKw(Kw::Wend, kErrExpectedWend);
    return s;
  }

  std::unique_ptr<Stmt> ParseExit(int32_t line) {
    auto s = NewStmt(StmtKind::Exit, line);
    if (AcceptKw(Kw::Do)) {
      if (!loops_[kDoLoop]) Fail(kErrInvalidExit);
      s->exit = ExitKind::Do;
    } else if (AcceptKw(Kw::For)) {
      if (!loops_[kForLoop]) Fail(kErrInvalidExit);
      s->exit = ExitKind::For;
    } else if (AcceptKw(Kw::Function)) {
      // The word must match the kind of procedure, and at chunk level, where function_ is null,
      // both forms fail.
      if (!function_ || function_->isSub) Fail(kErrInvalidExit);
      s->exit = ExitKind::Function;
    } else if (AcceptKw(Kw::Sub)) {
      if (!function_ || !function_->isSub) Fail(kErrInvalidExit);
      s->exit = ExitKind::Sub;
    } else {
      Fail(kErrSyntax);
    }
    return s;
  }

  std::unique_ptr<Stmt> ParseOnError(int32_t line) {
    ExpectKw(Kw::Error, kErrSyntax);
    if (AcceptKw(Kw::Resume)) {
      if (!AcceptKw(Kw::Next)) Fail(kErrSyntax);
      return NewStmt(StmtKind::OnErrorResumeNext, line);
    }
    ExpectKw(Kw::GoTo, kErrSyntax);
    const Token& zero = Peek();
    // Only the literal Integer 0 is accepted, since jumping to a label or line is not supported.
    if (zero.kind != Tok::Number || zero.number.vt != VT_I2 || zero.number.i2 != 0) Fail(kErrSyntax);
    Next();
    return NewStmt(StmtKind::OnErrorGoto0, line);
  }

  // ---- expressions

  ExprPtr Literal(Value v, int32_t line) {
    auto e = std::make_unique<Expr>();
    e->kind = ExprKind::Literal;
    e->value = std::move(v);
    e->line = line;
    return e;
  }

  ExprPtr NameRef(std::wstring name, int32_t line) {
    auto e = std::make_unique<Expr>();
    e->kind = ExprKind::Name;
    e->name = std::move(name);
    e->line = line;
    return e;
  }

  // Makes a node one level deeper than its deepest child, so the children must be attached and
  // measured first. It bounds what Nest does not see: a + b + c + d is built by a loop in
  // ParseBinary without nesting, yet each + adds a level to the tree.
  void Height(Expr& e) {
    int32_t d = 0;
    if (e.left) d = std::max(d, e.left->depth);
    if (e.right) d = std::max(d, e.right->depth);
    for (const auto& a : e.args) d = std::max(d, a->depth);
    e.depth = d + 1;
    if (e.depth > kMaxExprDepth) Fail(kErrTooComplex);
  }

  ExprPtr ParseExpr() { return ParseBinary(0); }

  // A higher number binds tighter, and -1 means the token is no binary operator, in which case *op
  // is not written. Level 13 is left free for the unary signs, between ^ and *.
  static int Precedence(const Token& t, Op* op) {
    switch (t.kind) {
      case Tok::Caret: *op = Op::Pow; return 14;
      case Tok::Star: *op = Op::Mul; return 12;
      case Tok::Slash: *op = Op::Div; return 12;
      case Tok::Backslash: *op = Op::IntDiv; return 11;
      case Tok::Plus: *op = Op::Add; return 9;
      case Tok::Minus: *op = Op::Sub; return 9;
      case Tok::Amp: *op = Op::Concat; return 8;
      case Tok::Eq: *op = Op::Eq; return 7;
      case Tok::Ne: *op = Op::Ne; return 7;
      case Tok::Lt: *op = Op::Lt; return 7;
      case Tok::Gt: *op = Op::Gt; return 7;
      case Tok::Le: *op = Op::Le; return 7;
      case Tok::Ge: *op = Op::Ge; return 7;
      case Tok::Ident:
        switch (t.keyword) {
          case Kw::Mod: *op = Op::Mod; return 10;
          case Kw::Is: *op = Op::Is; return 7;
          case Kw::And: *op = Op::And; return 5;
          case Kw::Or: *op = Op::Or; return 4;
          case Kw::Xor: *op = Op::Xor; return 3;
          case Kw::Eqv: *op = Op::Eqv; return 2;
          case Kw::Imp: *op = Op::Imp; return 1;
          default: return -1;
        }
      default: return -1;
    }
  }

  // Precedence climbing; every binary operator is left-associative.
  ExprPtr ParseBinary(int minPrec) {
    ExprPtr left = ParsePrefix(minPrec);
    while (true) {
      Op op;
      const int prec = Precedence(Peek(), &op);
      if (prec < 0 || prec < minPrec) return left;
      const int32_t line = Next().line;
      // Asking for one level more stops the right side at an operator of equal rank, which the
      // loop then applies to the result so far: a - b - c becomes (a - b) - c, and 2 ^ 3 ^ 2 is
      // 64.
      ExprPtr right = ParseBinary(prec + 1);
      auto e = std::make_unique<Expr>();
      e->kind = ExprKind::Binary;
      e->op = op;
      e->line = line;
      e->left = std::move(left);
      e->right = std::move(right);
      Height(*e);
      left = std::move(e);
    }
  }

  ExprPtr ParsePrefix(int minPrec) {
    const Token& t = Peek();
    if (t.kind == Tok::Ident && t.keyword == Kw::Not) {
      Nest nest(*this, expressionNesting_);
      const int32_t line = Next().line;
      // Level 7 lets Not take a whole comparison, so Not a = b is Not (a = b), while And and Or
      // stay outside. The caller's level wins if higher: a = Not b = c reads as (a = Not b) = c.
      return Unary(Op::Not, ParseBinary(std::max(minPrec, 7)), line);
    }
    if (t.kind == Tok::Minus || t.kind == Tok::Plus) {
      Nest nest(*this, expressionNesting_);
      const bool minus = t.kind == Tok::Minus;
      const int32_t line = Next().line;
      // At level 13 the sign takes in a power but not a product: -2 ^ 2 is -(2 ^ 2), and -a * b is
      // (-a) * b.
      ExprPtr operand = ParseBinary(std::max(minPrec, 13));
      if (!minus) return operand;
      // A signed number is folded into the literal, so -5 stays one Literal node and needs no
      // negation at run time. A leading plus leaves no node either.
      if (operand->kind == ExprKind::Literal && operand->value.IsNumeric()) {
        operand->value = Negate(operand->value);
        return operand;
      }
      return Unary(Op::Neg, std::move(operand), line);
    }
    return ParsePrimary();
  }

  ExprPtr Unary(Op op, ExprPtr operand, int32_t line) {
    auto e = std::make_unique<Expr>();
    e->kind = ExprKind::Unary;
    e->op = op;
    e->line = line;
    e->left = std::move(operand);
    Height(*e);
    return e;
  }

  ExprPtr ParsePrimary() {
    const Token& t = Peek();
    const int32_t line = t.line;
    switch (t.kind) {
      case Tok::Number: {
        Value v = t.number;
        Next();
        return Literal(std::move(v), line);
      }
      case Tok::String: {
        std::wstring s = t.text;
        Next();
        return Literal(Value::String(std::move(s)), line);
      }
      case Tok::LParen: {
        Nest nest(*this, expressionNesting_);
        Next();
        ExprPtr inner = ParseExpr();
        Expect(Tok::RParen, kErrExpectedRParen);
        // Parentheses get no node of their own, only this mark on the expression inside.
        inner->parenthesized = true;
        return inner;
      }
      case Tok::Ident:
        switch (t.keyword) {
          case Kw::True: Next(); return Literal(Value::Bool(true), line);
          case Kw::False: Next(); return Literal(Value::Bool(false), line);
          case Kw::Empty: Next(); return Literal(Value(), line);
          case Kw::Null: Next(); return Literal(Value::Null(), line);
          case Kw::Nothing: Next(); return Literal(Value::Object(nullptr), line);
          case Kw::None: return ParseReference();
          default: Fail(kErrExpectedExpression);
        }
      default: Fail(kErrExpectedExpression);
    }
  }

  // Called with the opening parenthesis already consumed. hasArgs is set even for an empty list,
  // which is what tells f() from f. An argument cannot be left out: f(, a) fails as a missing
  // expression.
  void ParseArgs(Expr& e) {
    Nest nest(*this, expressionNesting_);
    e.hasArgs = true;
    if (Accept(Tok::RParen)) return;
    do {
      e.args.push_back(ParseExpr());
    } while (Accept(Tok::Comma));
    Expect(Tok::RParen, kErrExpectedRParen);
    Height(e);
  }

  // name [(args)] { . member [(args)] }
  ExprPtr ParseReference() {
    const int32_t line = Peek().line;
    ExprPtr e = NameRef(ExpectName(), line);
    if (Accept(Tok::LParen)) ParseArgs(*e);
    // The first group after a name or member is taken at once, so a '(' met here follows another
    // group: f(1)(2) becomes an Index node over f(1).
    while (Peek().kind == Tok::Dot || (Peek().kind == Tok::LParen && e->hasArgs)) {
      if (Accept(Tok::LParen)) {
        auto index = std::make_unique<Expr>();
        index->kind = ExprKind::Index;
        index->line = e->line;
        index->left = std::move(e);
        ParseArgs(*index);
        // Needed although ParseArgs measures too, because it returns before that when the list is
        // empty.
        Height(*index);
        e = std::move(index);
        continue;
      }
      Next();
      const Token& m = Peek();
      // Only the token kind is checked, so a reserved word is a valid member name, as in x.End.
      if (m.kind != Tok::Ident) Fail(kErrExpectedIdentifier);
      auto member = std::make_unique<Expr>();
      member->kind = ExprKind::Member;
      member->name = m.text;
      // Uses the member's own line, as a chain may run over several continued lines.
      member->line = m.line;
      Next();
      member->left = std::move(e);
      if (Accept(Tok::LParen)) ParseArgs(*member);
      Height(*member);
      e = std::move(member);
    }
    return e;
  }

  std::vector<Token> t_;
  size_t pos_ = 0;
  int statementNesting_ = 0;
  int expressionNesting_ = 0;
  // Taken when the parser is constructed, so it must be built on the thread that parses.
  const uintptr_t stackFloor_ = StackFloor();
  // Open Do and For loops around the statement being parsed.
  static constexpr int kDoLoop = 0, kForLoop = 1;
  int loops_[2] = {0, 0};
  Chunk* chunk_ = nullptr;
  // Not owned: ParseProcedure holds the definition. Null means chunk level.
  FunctionDef* function_ = nullptr;
  // Const names so far, of the chunk and of the procedure being parsed.
  std::unordered_set<std::wstring> chunkConstants_, functionConstants_;
};

}  // namespace

// The length is checked first, so an overlong script is never tokenized. The source need only live
// through Tokenize, since tokens hold their own text.
std::unique_ptr<Chunk> Parse(std::wstring_view source) {
  if (source.size() > kMaxScriptLength)
    throw CompileError{kErrScriptTooLong, ErrorText(kErrScriptTooLong), 1, 1};
  Parser p(Tokenize(source));
  return p.ParseChunk();
}

}  // namespace kxscript
