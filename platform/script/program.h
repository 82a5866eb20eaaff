// What one script control holds between calls: the global table (variables, procedures and named
// objects, each in a slot found once at compile time), the compiled chunks and the Err object.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/script/ast.h"

namespace kxscript {

struct GlobalSlot {
  enum class Kind : uint8_t { Undefined, Variable, Function, Object };
  std::wstring name;
  Kind kind = Kind::Undefined;
  Value value;                          // Variable; Object: the named object
  const FunctionDef* function = nullptr;
  // An undefined name may be a member of an object added with its members: the lookup is made
  // once per set of such objects (memberGeneration) and remembered here.
  uint32_t memberGeneration = 0;
  int32_t memberObject = -1;  // -1: no such member
  DISPID memberId = 0;
};

// The texts are values like any other: shared with the values they came from, counted against
// the control's memory.
struct ErrState {
  int32_t number = 0;
  SharedText description;
  SharedText source;
  void Clear() {
    number = 0;
    description = SharedText();
    source = SharedText();
  }
};

struct Limits {
  uint32_t stepBudget = 10'000'000;     // work per run (see budget.h for what a step is)
  uint32_t callDepth = 200;             // nested procedure calls
  uint32_t memoryBudget = 128u << 20;   // bytes of all live values of a control
};

struct Program {
  std::vector<GlobalSlot> globals;
  std::unordered_map<std::wstring, int32_t> index;  // lower-case name -> slot
  std::unordered_map<std::wstring, Value> constants; // module-level Const, lower-case name
  std::vector<std::unique_ptr<Chunk>> chunks;
  // Chunks whose module-level statements have not run yet: they run at the start of the next
  // run, so adding code (and checking that it compiles) runs none of it.
  std::vector<const Chunk*> pending;
  std::vector<ComPtr<IDispatch>> memberObjects;     // objects added with their members
  uint32_t memberGeneration = 1;
  ErrState err;

  // The slot of a name, made (undefined) on first use.
  int32_t Intern(const std::wstring& name);
  int32_t Find(const std::wstring& lowerName) const;
};

std::wstring LowerCase(std::wstring_view s);

}  // namespace kxscript
