// Feeds arbitrary text to AddCode (and runs what compiled): any input must end in success or a
// script error, never in a crash, a leak or a hang.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/registry.h"
#include "platform/script/script_control.h"

namespace {

// A small step budget keeps runaway inputs short.
void LowerTheBudget() {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kScriptSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
      ERROR_SUCCESS) {
    const DWORD steps = 20000;
    RegSetValueExW(key, kScriptStepBudgetSetting, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&steps), sizeof steps);
    RegCloseKey(key);
  }
}

std::wstring Decode(const uint8_t* data, size_t size) {
  // The first byte picks the reading: UTF-8 text, or raw 16-bit code units (any wide character).
  if (size == 0) return {};
  if (data[0] & 1) {
    std::wstring text;
    for (size_t i = 1; i + 1 < size; i += 2) text += static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
    return text;
  }
  return Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (LowerTheBudget(), true);
  (void)ready;
  ComPtr<IScriptControl> control;
  if (FAILED(CreateByClsid(CLSID_ScriptControl, &control))) __builtin_trap();
  BSTR language = SysAllocString(L"VBScript");
  control->put_Language(language);
  SysFreeString(language);
  BSTR code = SysAllocStringView(Decode(data, size));
  const HRESULT hr = control->AddCode(code);
  SysFreeString(code);
  if (SUCCEEDED(hr)) {
    // Procedures the input may have defined, with no and with one argument.
    for (const wchar_t* name : {L"F", L"T", L"Main"}) {
      BSTR procedure = SysAllocString(name);
      VARIANT result;
      control->Run(procedure, nullptr, &result);
      VariantClear(&result);
      SAFEARRAY* args = SafeArrayCreateVector(VT_VARIANT, 0, 1);
      control->Run(procedure, &args, &result);
      VariantClear(&result);
      SafeArrayDestroy(args);
      SysFreeString(procedure);
    }
  }
  ComPtr<IScriptError> error;
  control->get_Error(&error);
  if (error) {
    BSTR description = nullptr;
    error->get_Description(&description);
    SysFreeString(description);
  }
  return 0;
}
