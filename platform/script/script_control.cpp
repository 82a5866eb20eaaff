// The script control object and its error object, registered in the class map at load time.
#include "platform/script/script_control.h"

#include <algorithm>
#include <new>

#include "platform/com/ref_counted.h"
#include "platform/core/files.h"
#include "platform/core/host_object.h"
#include "platform/script/compiler.h"
#include "platform/script/budget.h"
#include "platform/script/errors.h"
#include "platform/script/parser.h"
#include "platform/script/runtime.h"

namespace {

using kxscript::Program;

HRESULT FailureCode(int32_t number) {
  if (number < 0) return number;  // already a failure code (an object's)
  return MakeHResult(1, 0x0A, static_cast<uint32_t>(number) & 0xFFFF);
}

// The number a raised error leaves a run with: the script's own number within the language's
// range, never a failure code of the system's or one of the engine's limits.
int32_t RaisedNumber(int32_t number) {
  const int32_t low = number & 0xFFFF;
  if (low == 0 || kxscript::IsStopNumber(low)) return kxscript::kErrInvalidCall;
  return low;
}

class ScriptErrorObject final : public RefCounted<IScriptError> {
 public:
  HRESULT get_Number(LONG* number) override {
    if (!number) return E_POINTER;
    *number = number_;
    return S_OK;
  }
  HRESULT get_Description(BSTR* description) override {
    if (!description) return E_POINTER;
    *description = SysAllocStringView(description_);
    return *description ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT get_Line(LONG* line) override {
    if (!line) return E_POINTER;
    *line = line_;
    return S_OK;
  }
  HRESULT Clear() override {
    number_ = 0;
    line_ = 0;
    description_.clear();
    return S_OK;
  }

  void Set(int32_t number, const std::wstring& description, int32_t line) {
    number_ = number;
    description_ = description;
    line_ = line;
  }

 private:
  LONG number_ = 0;
  LONG line_ = 0;
  std::wstring description_;
};

class ScriptControl final : public RefCounted<IScriptControl> {
 public:
  ScriptControl()
      : error_(new ScriptErrorObject()), limits_(ReadLimits()), account_(limits_.memoryBudget),
        program_(std::make_unique<Program>()) {}
  ~ScriptControl() override { error_->Release(); }

  HRESULT put_Language(BSTR language) override {
    if (busy_) return E_UNEXPECTED;
    if (kxscript::LowerCase(BstrView(language)) != L"vbscript") return E_INVALIDARG;
    error_->Clear();
    return Guarded([&] {
      DropProgram();
      languageSet_ = true;
    });
  }

  HRESULT put_AllowUI(VARIANT_BOOL allow) override {
    allowUI_ = allow != VARIANT_FALSE;
    return S_OK;
  }

  HRESULT put_UseSafeSubset(VARIANT_BOOL safe) override {
    safeSubset_ = safe != VARIANT_FALSE;
    return S_OK;
  }

  HRESULT get_Error(IScriptError** error) override {
    if (!error) return E_POINTER;
    error_->AddRef();
    *error = error_;
    return S_OK;
  }

  HRESULT AddObject(BSTR name, IDispatch* object, VARIANT_BOOL addMembers) override {
    if (busy_ || !languageSet_) return E_UNEXPECTED;
    error_->Clear();
    if (SysStringLen(name) == 0 || !object) return E_INVALIDARG;
    return Guarded([&] {
      const std::wstring text(BstrView(name));
      const int32_t slot = program_->Intern(text);
      kxscript::GlobalSlot& g = program_->globals[slot];
      if (g.kind != kxscript::GlobalSlot::Kind::Undefined) kxscript::Throw(kxscript::kErrNameRedefined);
      g.kind = kxscript::GlobalSlot::Kind::Object;
      g.value = kxscript::Value::Object(object);
      if (addMembers != VARIANT_FALSE) {
        program_->memberObjects.emplace_back(object);
        ++program_->memberGeneration;
      }
    });
  }

  HRESULT Reset() override {
    if (busy_) return E_UNEXPECTED;
    error_->Clear();
    return Guarded([&] {
      DropProgram();
    });
  }

  HRESULT AddCode(BSTR code) override {
    if (busy_ || !languageSet_) return E_UNEXPECTED;
    error_->Clear();
    return Guarded([&] {
      // The parsed code stays as long as the program: it counts against the memory budget at
      // what parsing takes at most per character.
      const size_t bytes = std::min<size_t>(SysStringLen(code), kxscript::kMaxScriptLength) * kParsedBytesPerChar;
      account_.Add(bytes);
      bool kept = false;
      struct Release {
        kxscript::MemoryAccount& account;
        size_t bytes;
        bool& kept;
        ~Release() {
          if (!kept) account.Remove(bytes);
        }
      } release{account_, bytes, kept};
      auto chunk = kxscript::Parse(BstrView(code));
      // The chunk joins the program before its names are entered, so they never point at a
      // chunk that is gone; a chunk that does not compile is dropped again.
      program_->chunks.push_back(std::move(chunk));
      kxscript::Chunk& added = *program_->chunks.back();
      try {
        kxscript::Compile(*program_, added);
      } catch (...) {
        program_->chunks.pop_back();
        throw;
      }
      if (!added.body.empty()) program_->pending.push_back(&added);
      codeBytes_ += bytes;
      kept = true;
    });
  }

  HRESULT Run(BSTR procedureName, SAFEARRAY** parameters, VARIANT* result) override {
    if (result) VariantInit(result);
    if (busy_ || !languageSet_) return E_UNEXPECTED;
    error_->Clear();
    return Guarded([&] {
      const int32_t slot = ProcedureSlot(BstrView(procedureName));
      kxscript::Interpreter interpreter(*program_, limits_);
      if (!program_->pending.empty()) {
        // Module-level code added since the last run, once, in the order it was added.
        const std::vector<const kxscript::Chunk*> pending = std::move(program_->pending);
        program_->pending.clear();
        for (const kxscript::Chunk* chunk : pending) interpreter.RunChunk(*chunk);
      }
      std::vector<kxscript::Value> args;
      if (parameters && *parameters) args = Arguments(*parameters);
      kxscript::Value value = interpreter.Call(*program_->globals[slot].function, args);
      if (result) {
        const HRESULT hr = kxscript::ToVariant(value, result);
        if (FAILED(hr)) kxscript::Throw(hr == E_OUTOFMEMORY ? kxscript::kErrOutOfMemory : kxscript::kErrTypeMismatch);
      }
    });
  }

 private:
  // What the parse tree of a character of code keeps at most (the tokens are gone after parsing).
  static constexpr size_t kParsedBytesPerChar = 128;

  // A new, empty program; the old one's values and code leave the memory account.
  void DropProgram() {
    program_ = std::make_unique<Program>();
    account_.Remove(codeBytes_);
    codeBytes_ = 0;
    ++programSerial_;
  }

  // The procedure's global slot; the last name asked for is remembered, since callers run one
  // procedure again and again.
  int32_t ProcedureSlot(std::wstring_view name) {
    if (lastSlot_ < 0 || name != lastName_ || lastProgram_ != programSerial_) {
      lastSlot_ = program_->Find(kxscript::LowerCase(name));
      lastName_.assign(name);
      lastProgram_ = programSerial_;
    }
    if (lastSlot_ < 0 || program_->globals[lastSlot_].kind != kxscript::GlobalSlot::Kind::Function)
      kxscript::Throw(kxscript::kErrUndefinedProcedure);
    return lastSlot_;
  }

  // The run's arguments, read straight from the caller's array.
  static std::vector<kxscript::Value> Arguments(SAFEARRAY* array) {
    VARTYPE type = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(array, &type)) || SafeArrayGetDim(array) != 1) kxscript::Throw(kxscript::kErrTypeMismatch);
    if (type != VT_VARIANT) {
      VARIANT all;
      VariantInit(&all);
      all.vt = VT_ARRAY | type;
      all.parray = array;  // borrowed: FromVariant copies the elements
      return kxscript::FromVariant(all).arr->items;
    }
    std::vector<kxscript::Value> args;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) kxscript::Throw(kxscript::kErrTypeMismatch);
    const auto* items = static_cast<const VARIANT*>(data);
    try {
      args.reserve(array->rgsabound[0].cElements);
      for (ULONG i = 0; i < array->rgsabound[0].cElements; ++i) args.push_back(kxscript::FromVariant(items[i]));
    } catch (...) {
      SafeArrayUnaccessData(array);
      throw;
    }
    SafeArrayUnaccessData(array);
    return args;
  }

  // Runs one operation, turning the engine's failures into the error object and a failure code.
  template <class F>
  HRESULT Guarded(F&& operation) {
    busy_ = true;
    HRESULT hr = S_OK;
    try {
      kxscript::AccountScope account(&account_);
      operation();
    } catch (const kxscript::CompileError& e) {
      hr = Fail(e.number, e.description, e.line);
    } catch (const kxscript::ScriptError& e) {
      hr = Fail(e.raised ? RaisedNumber(e.number) : e.number, e.description, e.line);
    } catch (const kxscript::ScriptAbort& e) {
      hr = Fail(e.number, e.description, e.line);
    } catch (const std::bad_alloc&) {
      error_->Set(kxscript::kErrOutOfMemory, kxscript::ErrorText(kxscript::kErrOutOfMemory), 0);
      hr = E_OUTOFMEMORY;
    }
    busy_ = false;
    return hr;
  }

  HRESULT Fail(int32_t number, const std::wstring& description, int32_t line) {
    error_->Set(number, description, line);
    return FailureCode(number);
  }

  // The budgets, from the settings when the control is made.
  static kxscript::Limits ReadLimits() {
    kxscript::Limits limits;
    auto read = [](const wchar_t* name, DWORD fallback, DWORD low, DWORD high) {
      return std::clamp<DWORD>(settings::ReadInteger(kScriptSettingsKey, name, fallback), low, high);
    };
    limits.stepBudget = read(kScriptStepBudgetSetting, limits.stepBudget, 1000, 0x7FFFFFFF);
    limits.callDepth = read(kScriptCallDepthSetting, limits.callDepth, 1, 10000);
    limits.memoryBudget = read(kScriptMemoryBudgetSetting, limits.memoryBudget, 1u << 20, 0x7FFFFFFF);
    return limits;
  }

  ScriptErrorObject* error_;
  kxscript::Limits limits_;
  // Declared before the program: every value of the program counts against it until it goes.
  kxscript::MemoryAccount account_;
  std::unique_ptr<Program> program_;
  size_t codeBytes_ = 0;  // the program's code, as counted in the account
  bool languageSet_ = false;
  bool allowUI_ = true;
  bool safeSubset_ = false;
  bool busy_ = false;
  uint64_t programSerial_ = 0;
  std::wstring lastName_;
  uint64_t lastProgram_ = ~0ull;
  int32_t lastSlot_ = -1;
};

// Registered when the library loads, like the host's own classes.
const bool kRegistered = [] {
  classmap::AddClass(CLSID_ScriptControl, &kbcore::CreateHostObject<ScriptControl>);
  return true;
}();

}  // namespace
