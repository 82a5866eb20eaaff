/*
 * Builds the text of a generated VBScript function, creates the control that compiles it, and
 * turns the control's current error into one line of text. The functions share no state, but the
 * line number in the error text relies on the layout of the generated function, whose header takes
 * up the first line.
 */
#include "evaluators/script_support.h"

#include "framework/evaluator_interfaces.h"
#include "platform/com/bstr.h"
#include "platform/com/error_info.h"
#include "platform/core/text.h"

namespace kalvex {

std::wstring ScriptFunctionText(const std::wstring& name, const std::wstring& parameters,
                                const std::wstring& preLogic, const std::wstring& expression) {
  if (preLogic.empty())
    return L"Function " + name + L" ( " + parameters + L" )\r\n  " + name + L" = " + expression + L"\r\nEnd Function";
  return L"Function " + name + L" ( " + parameters + L" ) \r\n " + preLogic + L"\r\n " + name + L" = " + expression +
         L"\r\nEnd Function";
}

HRESULT CreateScriptControl(ComPtr<IScriptControl>* out) {
  if (FAILED(CreateByClsid(CLSID_ScriptControl, &*out)))
    return PemmetUtil::ChainError(KX_E_SCRIPT_ENGINE_UNAVAILABLE, IID_INetworkEvaluatorInfo, nullptr);
  return S_OK;
}

HRESULT ScriptErrorText(IScriptControl* control, std::wstring* text) {
  ComPtr<IScriptError> error;
  if (FAILED(control->get_Error(&error)) || !error) return E_FAIL;
  LONG number = 0, line = 0;
  BString description;
  error->get_Number(&number);
  error->get_Description(&description);
  error->get_Line(&line);
  // Line 1 is the function's own header; the user's code starts on line 2.
  if (line > 1) --line;
  String where;
  where.Format(L" (%d), line %d", number, line);
  *text = std::wstring(description.View()) + where.str();
  return S_OK;
}

}  // namespace kalvex
