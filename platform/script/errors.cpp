// Texts of the script error numbers.
#include "platform/script/errors.h"

namespace kxscript {

// Turns error numbers into message texts and raises script errors that carry them. ErrorText is a
// plain lookup that also serves the compiler's CompileError and object failures that come without
// a description. The two Throw overloads differ only in the text: one looks it up by number, the
// other takes it from the caller. Both leave by exception and do not return.
const wchar_t* ErrorText(int32_t number) {
  switch (number) {
    case kErrInvalidCall: return L"Invalid procedure call or argument";
    case kErrOverflow: return L"Overflow";
    case kErrOutOfMemory: return L"Out of memory";
    case kErrSubscript: return L"Subscript out of range";
    case kErrDivisionByZero: return L"Division by zero";
    case kErrInternal: return L"Internal error";
    case kErrTypeMismatch: return L"Type mismatch";
    case kErrOutOfStack: return L"Out of stack space";
    case kErrUndefinedProcedure: return L"Sub or Function not defined";
    case kErrObjectNotSet: return L"Object variable not set";
    case kErrInvalidNull: return L"Invalid use of Null";
    case kErrObjectRequired: return L"Object required";
    case kErrNotCollection: return L"Object not a collection";
    // MemberId appends the member's name to this text, so the wording has to read well with a
    // colon and a quoted name after it.
    case kErrNoSuchMember: return L"Object doesn't support this property or method";
    case kErrWrongArgCount: return L"Wrong number of arguments or invalid property assignment";
    // Raised while compiling when the target turns out to be a constant or the error object.
    case kErrIllegalAssignment: return L"Illegal assignment";
    case kErrSyntax: return L"Syntax error";
    case kErrExpectedLParen: return L"Expected '('";
    case kErrExpectedRParen: return L"Expected ')'";
    case kErrExpectedIdentifier: return L"Expected identifier";
    case kErrExpectedEquals: return L"Expected '='";
    case kErrExpectedIf: return L"Expected 'If'";
    case kErrExpectedTo: return L"Expected 'To'";
    case kErrExpectedEnd: return L"Expected 'End'";
    case kErrExpectedFunction: return L"Expected 'Function'";
    case kErrExpectedSub: return L"Expected 'Sub'";
    case kErrExpectedThen: return L"Expected 'Then'";
    case kErrExpectedWend: return L"Expected 'Wend'";
    case kErrExpectedLoop: return L"Expected 'Loop'";
    case kErrExpectedNext: return L"Expected 'Next'";
    case kErrExpectedCase: return L"Expected 'Case'";
    case kErrExpectedSelect: return L"Expected 'Select'";
    case kErrExpectedExpression: return L"Expected expression";
    case kErrExpectedStatement: return L"Expected statement";
    case kErrExpectedEndOfStatement: return L"Expected end of statement";
    case kErrExpectedInteger: return L"Expected integer constant";
    case kErrExpectedWhileUntil: return L"Expected 'While', 'Until' or end of statement";
    case kErrExpectedIn: return L"Expected 'In'";
    case kErrInvalidCharacter: return L"Invalid character";
    case kErrUnterminatedString: return L"Unterminated string constant";
    case kErrInvalidExit: return L"Invalid 'exit' statement";
    case kErrNameRedefined: return L"Name redefined";
    case kErrExpectedLiteral: return L"Expected literal constant";
    case kErrTooComplex: return L"Expression or statement nested too deeply";
    case kErrInvalidNumber: return L"Invalid number";
    case kErrStepBudget: return L"Script ran longer than its step budget";
    case kErrMemoryBudget: return L"Script used more memory than its budget";
    case kErrScriptTooLong: return L"Script text is longer than the engine allows";
    // Reached in normal use: ErrorNumberOf passes unlisted failure codes through as numbers, and
    // an object may also report numbers of its own. The result is therefore never null, and
    // callers use it without a check.
    default: return L"Unknown runtime error";
  }
}

// ErrorText returns string literals, which live as long as the program, so the pointer stays valid
// wherever the error is caught. Text built at run time has to go through the other overload.
void Throw(int32_t number) { throw ScriptError{number, SharedText::Fixed(ErrorText(number))}; }
// The description replaces the standard text rather than adding to it; a caller that wants both
// joins them first, as MemberId does.
void Throw(int32_t number, std::wstring description) { throw ScriptError{number, SharedText(std::move(description))}; }

}  // namespace kxscript
