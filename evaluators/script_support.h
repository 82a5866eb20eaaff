// What the field and the script evaluator share about their generated VBScript function: its text,
// the script control that compiles it, and the text of a script error.
#pragma once

#include <string>

#include "platform/com/com_ptr.h"
#include "platform/script/script_control.h"

namespace kalvex {

// The function assigning the expression to its own name; with pre-logic the statements come first.
std::wstring ScriptFunctionText(const std::wstring& name, const std::wstring& parameters,
                                const std::wstring& preLogic, const std::wstring& expression);

// A new script control; none can be made: 0x800422b1 on INetworkEvaluatorInfo.
HRESULT CreateScriptControl(ComPtr<IScriptControl>* out);

// The control's error as "description (number), line n", the line counted from the user's code;
// E_FAIL when the control has no error object.
HRESULT ScriptErrorText(IScriptControl* control, std::wstring* text);

// The VBScript language name the controls are set to.
inline constexpr wchar_t kScriptLanguage[] = L"VBScript";

}  // namespace kalvex
