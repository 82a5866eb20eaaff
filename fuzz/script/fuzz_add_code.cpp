// Feeds arbitrary text to AddCode (and runs what compiled): any input must end in success or a
// script error, never in a crash, a leak or a hang.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/ref_counted.h"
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

// A small automation object, so member calls, out arguments, the default member and object
// failures are fed too: "Value" (default, read-write), "Child" (itself), "Out" (writes every
// by-reference argument), "Fails" (an exception with a text), "Text", "Unexpected" (fails as the
// control does when called in the wrong state), "Huge" (a text longer than the engine's texts).
class FuzzObject final : public RefCounted<IDispatch> {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (count != 1 || !names || !names[0]) return E_INVALIDARG;
    static const wchar_t* const kNames[] = {L"value", L"child", L"out", L"fails", L"text", L"unexpected", L"huge"};
    std::wstring lower;
    for (const wchar_t* p = names[0]; *p; ++p) lower += static_cast<wchar_t>(*p >= L'A' && *p <= L'Z' ? *p + 32 : *p);
    for (DISPID id = 0; id < 7; ++id)
      if (lower == kNames[id]) {
        ids[0] = id;
        return S_OK;
      }
    ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* info,
                 UINT*) override {
    if (!params) return E_INVALIDARG;
    switch (id) {
      case 0:
        if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
          if (params->cArgs < 1) return DISP_E_BADPARAMCOUNT;
          VariantClear(&value_);
          return VariantCopy(&value_, &params->rgvarg[0]);
        }
        return result ? VariantCopy(result, &value_) : S_OK;
      case 1:
        if (result) {
          AddRef();
          result->vt = VT_DISPATCH;
          result->pdispVal = this;
        }
        return S_OK;
      case 2:
        for (UINT i = 0; i < params->cArgs; ++i) {
          VARIANT& a = params->rgvarg[i];
          if (a.vt != (VT_BYREF | VT_VARIANT) || !a.pvarVal) continue;
          VariantClear(a.pvarVal);
          a.pvarVal->vt = VT_BSTR;
          a.pvarVal->bstrVal = SysAllocString(L"out");
        }
        return S_OK;
      case 3:
        if (info) {
          *info = EXCEPINFO{};
          info->scode = static_cast<HRESULT>(0x80040201);
          info->bstrDescription = SysAllocString(L"failed");
          info->bstrSource = SysAllocString(L"fuzz");
        }
        return DISP_E_EXCEPTION;
      case 4:
        if (result) {
          result->vt = VT_BSTR;
          result->bstrVal = SysAllocString(L"text");
        }
        return S_OK;
      case 5: return E_UNEXPECTED;
      case 6:
        if (result) {
          const UINT length = (4u << 20) + 1;
          result->vt = VT_BSTR;
          result->bstrVal = SysAllocStringLen(nullptr, length);
          if (!result->bstrVal) return E_OUTOFMEMORY;
          for (UINT i = 0; i < length; ++i) result->bstrVal[i] = L'h';
        }
        return S_OK;
      default: return DISP_E_MEMBERNOTFOUND;
    }
  }
  ~FuzzObject() override { VariantClear(&value_); }

 private:
  VARIANT value_{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (LowerTheBudget(), true);
  (void)ready;
  ComPtr<IScriptControl> control;
  if (FAILED(CreateByClsid(CLSID_ScriptControl, &control))) __builtin_trap();
  BSTR language = SysAllocString(L"VBScript");
  control->put_Language(language);
  SysFreeString(language);
  auto* object = new FuzzObject();
  for (const auto& [name, members] : {std::pair{L"Obj", VARIANT_FALSE}, std::pair{L"Attr", VARIANT_TRUE}}) {
    BSTR text = SysAllocString(name);
    control->AddObject(text, object, members);
    SysFreeString(text);
  }
  object->Release();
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
