// The script control: the component through which the library compiles and runs script text in
// the one language it offers ("VBScript"), over the objects the library hands it and nothing else.
#pragma once

#include "platform/com/class_map.h"
#include "platform/com/safearray.h"
#include "platform/com/variant.h"

// The error of the last failed operation of a control: number, description and the 1-based line
// within the chunk of code that was added. It stays readable until the next operation on the control.
KX_INTERFACE(IScriptError, "5E1A7C43-2B9D-4F06-8C3E-91D4A6B70F21") : IUnknown {
  virtual HRESULT get_Number(LONG* number) = 0;
  virtual HRESULT get_Description(BSTR* description) = 0;
  virtual HRESULT get_Line(LONG* line) = 0;
  virtual HRESULT Clear() = 0;
};

KX_INTERFACE(IScriptControl, "A3F60E18-7C52-4B9A-9D0F-3E8B12C4D657") : IUnknown {
  // "VBScript" (in any letter case); setting it resets the control, dropping code and objects.
  virtual HRESULT put_Language(BSTR language) = 0;
  // Scripts have no user interface either way; the setting is kept for callers that set it.
  virtual HRESULT put_AllowUI(VARIANT_BOOL allow) = 0;
  // The language offers no unsafe functions either way; the setting is kept for callers that set it.
  virtual HRESULT put_UseSafeSubset(VARIANT_BOOL safe) = 0;
  // The control's error object (the same object for the life of the control).
  virtual HRESULT get_Error(IScriptError** error) = 0;
  // Makes an object reachable by name; with addMembers its members are usable as bare names.
  // Names resolve at run time, so code added before the object may use it.
  virtual HRESULT AddObject(BSTR name, IDispatch* object, VARIANT_BOOL addMembers) = 0;
  // Drops all code and objects; the language stays set.
  virtual HRESULT Reset() = 0;
  // Compiles a chunk of code and defines its procedures; its module-level statements run at the
  // start of the next Run, so adding code runs none of it. A chunk made only of "name = literal"
  // lines, each name new, defines those names as constants that no script can change.
  virtual HRESULT AddCode(BSTR code) = 0;
  // Calls a procedure by name with a one-dimensional array of VARIANT arguments (may be null).
  // result receives a new value (not cleared first: it is an out argument); may be null.
  virtual HRESULT Run(BSTR procedureName, SAFEARRAY** parameters, VARIANT* result) = 0;
};

// The class identifier the evaluators create the control by.
inline constexpr CLSID CLSID_ScriptControl = MakeGuid("0E59F1D5-1FBE-11D0-8FF2-00A0D10038BC");

// A script's compile or run-time error n fails the call with 0x800A0000 + n (an error number that
// is itself a failure code is returned as it is) and fills the error object. AddCode, AddObject and
// Run before a language is set, and any call made from inside a running script, give E_UNEXPECTED;
// an object that fails a script's call with E_UNEXPECTED gives the script error 51 instead.
// put_Language, Reset, AddObject, AddCode and Run clear the error object first; the two settings and
// get_Error leave it as it is.

// An error raised by the script (Err.Raise) leaves Run as the language's error of its low 16 bits,
// never as a system failure code nor as a number of the engine's stops (28, 1100-1199), so a
// script cannot pass for a budget stop. Budget stops end the run whatever handlers are active: 1100 the
// step budget, 1102 the memory budget, 28 the call depth or the thread's stack, 1101 nesting too
// deep (or too little stack left to parse); 1103 refuses a script text of more than 262,144
// characters. Added code counts against the memory budget too, and so do the copies a run hands
// out (its result, the arguments of its calls to objects) while they are made, each charged a
// step a character; a text from an object longer than the engine's texts (4,194,304 characters)
// stops the run with 1102 before it is copied.

// Settings (DWORD values under HKEY_CURRENT_USER "Software\ULVO\Vantrel\Kalvex"), read when a
// control is created: the work one Run may do (steps; default 10,000,000), the nested procedure
// calls (default 200) and the bytes all the control's live values may take (default 128 MiB).
inline constexpr wchar_t kScriptSettingsKey[] = L"Software\\ULVO\\Vantrel\\Kalvex";
inline constexpr wchar_t kScriptStepBudgetSetting[] = L"ScriptStepBudget";
inline constexpr wchar_t kScriptCallDepthSetting[] = L"ScriptCallDepth";
inline constexpr wchar_t kScriptMemoryBudgetSetting[] = L"ScriptMemoryBudget";
