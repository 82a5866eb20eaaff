// Script error numbers and texts, and the exceptions that carry them through the engine.
// Numbers and texts are the language's own, so callers see what users of the language expect.
#pragma once

#include <cstdint>
#include <string>

#include "platform/script/shared_text.h"

namespace kxscript {

enum ErrorNumber : int32_t {
  // Run-time errors.
  kErrInvalidCall = 5,
  kErrOverflow = 6,
  kErrOutOfMemory = 7,
  kErrSubscript = 9,
  kErrDivisionByZero = 11,
  kErrInternal = 51,
  kErrTypeMismatch = 13,
  kErrOutOfStack = 28,
  kErrUndefinedProcedure = 35,
  kErrObjectNotSet = 91,
  kErrInvalidNull = 94,
  kErrObjectRequired = 424,
  kErrNotCollection = 451,
  kErrNoSuchMember = 438,
  kErrWrongArgCount = 450,
  kErrIllegalAssignment = 501,
  // Compile errors.
  kErrSyntax = 1002,
  kErrExpectedLParen = 1005,
  kErrExpectedRParen = 1006,
  kErrExpectedIdentifier = 1010,
  kErrExpectedEquals = 1011,
  kErrExpectedIf = 1012,
  kErrExpectedTo = 1013,
  kErrExpectedEnd = 1014,
  kErrExpectedFunction = 1015,
  kErrExpectedSub = 1016,
  kErrExpectedThen = 1017,
  kErrExpectedWend = 1018,
  kErrExpectedLoop = 1019,
  kErrExpectedNext = 1020,
  kErrExpectedCase = 1021,
  kErrExpectedSelect = 1022,
  kErrExpectedExpression = 1023,
  kErrExpectedStatement = 1024,
  kErrExpectedEndOfStatement = 1025,
  kErrExpectedInteger = 1026,
  kErrExpectedWhileUntil = 1028,
  kErrInvalidNumber = 1031,
  kErrInvalidCharacter = 1032,
  kErrUnterminatedString = 1033,
  kErrInvalidExit = 1039,
  kErrNameRedefined = 1041,
  kErrExpectedLiteral = 1045,
  kErrExpectedIn = 1046,
  // Limits of this engine (no counterpart in the language).
  kErrStepBudget = 1100,
  kErrTooComplex = 1101,  // nesting deeper than the engine allows
  kErrMemoryBudget = 1102,
  kErrScriptTooLong = 1103,
  // Numbers from here to kErrLastEngine are the engine's own: a script cannot raise them.
  kErrLastEngine = 1199,
};

// The numbers the engine's own stops use (call depth, and its range from 1100): Err.Raise gives
// error 5 for them, so only the engine reports a budget stop.
inline bool IsStopNumber(int32_t number) {
  return number == kErrOutOfStack || (number >= kErrStepBudget && number <= kErrLastEngine);
}

// The text a number is reported with.
const wchar_t* ErrorText(int32_t number);

// A failure that a script can observe and handle (On Error Resume Next).
// Its text is shared, so raising and handling an error with a long text copies none of it.
struct ScriptError {
  int32_t number;
  SharedText description;
  int32_t line = 0;  // 0: not yet known; the interpreter fills in the statement's line
  bool raised = false;  // by the script itself (Err.Raise)
};

// A failure that ends the whole run, whatever handlers are active: a budget or depth limit.
struct ScriptAbort {
  int32_t number;
  std::wstring description;
  int32_t line = 0;
};

// A compile error, with the 1-based line of the chunk of code being added.
struct CompileError {
  int32_t number;
  std::wstring description;
  int32_t line;
  int32_t column;
};

[[noreturn]] void Throw(int32_t number);
[[noreturn]] void Throw(int32_t number, std::wstring description);

}  // namespace kxscript
