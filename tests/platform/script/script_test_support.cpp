// Helpers of the script control tests.
#include "script_test_support.h"

#include <cwctype>
#include <string>

namespace scripttest {

VARIANT Double(double d) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_R8;
  v.dblVal = d;
  return v;
}

// The VARIANT owns the new string, so it needs a VariantClear, unlike the results of Double and
// Null.
VARIANT Text(const wchar_t* s) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(s);
  return v;
}

VARIANT Null() {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_NULL;
  return v;
}

// The expected values in the test tables are compared with these texts exactly, so a change of
// wording or number format here breaks them.
std::wstring Describe(const VARIANT& v) {
  switch (v.vt) {
    case VT_EMPTY: return L"Empty";
    case VT_NULL: return L"Null";
    case VT_BOOL: return v.boolVal ? L"Boolean True" : L"Boolean False";
    case VT_UI1: return L"Byte " + std::to_wstring(v.bVal);
    case VT_I2: return L"Integer " + std::to_wstring(v.iVal);
    case VT_I4: return L"Long " + std::to_wstring(v.lVal);
    // to_wstring prints six decimals, which is why the tables expect Single 2.500000.
    case VT_R4: return L"Single " + std::to_wstring(v.fltVal);
    case VT_R8: {
      wchar_t buffer[64];
      // Fifteen significant digits hide binary noise, so 0.1 + 0.2 would show as 0.3.
      std::swprintf(buffer, 64, L"Double %.15g", v.dblVal);
      return buffer;
    }
    case VT_BSTR: return L"String " + std::wstring(BstrView(v.bstrVal));
    case VT_DISPATCH: return v.pdispVal ? L"Object" : L"Nothing";
    default: return L"vt " + std::to_wstring(v.vt);
  }
}

Control::Control() {
  EXPECT_EQ(CreateByClsid(CLSID_ScriptControl, &control), S_OK);
  Bstr language(L"VBScript");
  EXPECT_EQ(control->put_Language(language), S_OK);
}

// A string_view need not end in a null, so the text is copied into a BSTR that lives until the
// call returns.
HRESULT Control::AddCode(std::wstring_view code) {
  Bstr text(code);
  return control->AddCode(text);
}

// Module-level statements wait for the next Run, so an empty procedure is added and run to trigger
// them; their error comes back as the result of that Run.
HRESULT Control::Execute(std::wstring_view code) {
  HRESULT hr = AddCode(code);
  // Returning before the stub is added leaves the compile error in place for Error() to read.
  if (FAILED(hr)) return hr;
  if (FAILED(hr = AddCode(L"Sub Execute__()\r\nEnd Sub"))) return hr;
  Var result;
  return Run(L"Execute__", nullptr, &result.v);
}

HRESULT Control::Run(std::wstring_view name, SAFEARRAY* args, VARIANT* result) {
  Bstr text(name);
  // The control takes a pointer to the array pointer, so it gets the address of a local copy and
  // the caller's own pointer cannot change.
  SAFEARRAY* list = args;
  return control->Run(text, args ? &list : nullptr, result);
}

ErrorSnapshot Control::Error() {
  ErrorSnapshot s;
  ComPtr<IScriptError> error;
  EXPECT_EQ(control->get_Error(&error), S_OK);
  // Without an error object the snapshot keeps its defaults of zero and empty text.
  if (!error) return s;
  error->get_Number(&s.number);
  error->get_Line(&s.line);
  BSTR d = nullptr;
  error->get_Description(&d);
  s.description = std::wstring(BstrView(d));
  SysFreeString(d);
  return s;
}

HRESULT EvalExpression(std::wstring_view expression, VARIANT* out, ErrorSnapshot* error) {
  Control c;
  std::wstring code = L"Function T()\r\n  T = ";
  code += expression;
  code += L"\r\nEnd Function";
  HRESULT hr = c.AddCode(code);
  if (SUCCEEDED(hr)) hr = c.Run(L"T", nullptr, out);
  // Copied out before c is destroyed at the end of this function, and also after success.
  if (error) *error = c.Error();
  return hr;
}

// Names are lowered here and in GetIDsOfNames alike, since script names ignore letter case. Adding
// an id again replaces its handler.
void FakeObject::AddMember(const std::wstring& name, DISPID id, Handler handler) {
  std::wstring lower;
  for (wchar_t ch : name) lower += static_cast<wchar_t>(std::towlower(ch));
  ids_[lower] = id;
  handlers_[id] = std::move(handler);
}

void FakeObject::AddProperty(const std::wstring& name, DISPID id, const VARIANT& initial) {
  VariantCopy(&properties_[id].v, &initial);
  // The handler keeps the value in properties_, so PropertyValue sees what a script has written. A
  // put needs exactly one argument and a get takes none.
  AddMember(name, id, [this, id](WORD flags, std::vector<VARIANT*>& args, VARIANT* result) -> HRESULT {
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
      if (args.size() != 1) return DISP_E_BADPARAMCOUNT;
      return VariantCopy(&properties_[id].v, args[0]);
    }
    if (!args.empty()) return DISP_E_BADPARAMCOUNT;
    return result ? VariantCopy(result, &properties_[id].v) : S_OK;
  });
}

HRESULT FakeObject::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == iid_of<IDispatch>()) {
    *ppv = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG FakeObject::Release() {
  // The count starts at 1 for the creator. It is copied because refs_ is gone after the delete.
  const ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

HRESULT FakeObject::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT FakeObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  ++lookupCount;
  // One name per lookup, so named arguments are refused.
  if (count != 1) return E_INVALIDARG;
  std::wstring lower;
  for (const wchar_t* p = names[0]; *p; ++p) lower += static_cast<wchar_t>(std::towlower(*p));
  auto it = ids_.find(lower);
  if (it == ids_.end()) {
    ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  ids[0] = it->second;
  return S_OK;
}

HRESULT FakeObject::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO*, UINT*) {
  ++invokeCount;
  auto it = handlers_.find(id);
  if (it == handlers_.end()) return DISP_E_MEMBERNOTFOUND;
  std::vector<VARIANT*> args;
  // DISPPARAMS holds arguments last first: for F(1, 2), rgvarg[0] is 2. The pointers refer to the
  // caller's array and are valid only during the call.
  for (UINT i = params->cArgs; i > 0; --i) args.push_back(&params->rgvarg[i - 1]);  // call order
  return it->second(flags, args, result);
}

}  // namespace scripttest
