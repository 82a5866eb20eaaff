// Shared helpers of the script control tests: owning wrappers, a control ready for the language,
// and a small hand-written automation object.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/script/script_control.h"

namespace scripttest {

struct Bstr {
  explicit Bstr(std::wstring_view s) : b(SysAllocStringView(s)) {}
  ~Bstr() { SysFreeString(b); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  operator BSTR() const { return b; }
  BSTR b;
};

struct Var {
  Var() { VariantInit(&v); }
  ~Var() { VariantClear(&v); }
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;
  VARIANT v;
};

inline VARIANT Long(LONG x) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = x;
  return v;
}

// An argument list for Run, built from VARIANTs (copied).
struct Args {
  explicit Args(std::vector<const VARIANT*> values = {}) {
    array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(values.size()));
    for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i) SafeArrayPutElement(array, &i, const_cast<VARIANT*>(values[i]));
  }
  ~Args() { SafeArrayDestroy(array); }
  Args(const Args&) = delete;
  Args& operator=(const Args&) = delete;
  SAFEARRAY* array;
};

VARIANT Double(double d);
VARIANT Text(const wchar_t* s);  // caller clears
VARIANT Null();

std::wstring Describe(const VARIANT& v);  // "Long 3", "String abc", "Null", for readable failures

struct ErrorSnapshot {
  LONG number = 0;
  std::wstring description;
  LONG line = 0;
};

// A control with the language set, and conveniences over it.
class Control {
 public:
  Control();
  IScriptControl* operator->() const { return control.Get(); }
  HRESULT AddCode(std::wstring_view code);
  // Adds code and runs its module-level statements (which run at the start of the next Run).
  HRESULT Execute(std::wstring_view code);
  HRESULT Run(std::wstring_view name, SAFEARRAY* args, VARIANT* result);
  ErrorSnapshot Error();
  ComPtr<IScriptControl> control;
};

// Runs "Function T()  T = <expression>  End Function" in a fresh control; the result in out.
HRESULT EvalExpression(std::wstring_view expression, VARIANT* out, ErrorSnapshot* error = nullptr);

// A small automation object: named members with dispatch ids; each answers get, put and calls.
class FakeObject : public IDispatch {
 public:
  using Handler = std::function<HRESULT(WORD flags, std::vector<VARIANT*>& args, VARIANT* result)>;
  FakeObject() = default;
  virtual ~FakeObject() = default;
  // Adds a member; id DISPID_VALUE makes it the default member.
  void AddMember(const std::wstring& name, DISPID id, Handler handler);
  // A read-write property holding a value.
  void AddProperty(const std::wstring& name, DISPID id, const VARIANT& initial);
  const VARIANT& PropertyValue(DISPID id) { return properties_[id].v; }

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override;
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* info,
                 UINT* argError) override;

  int invokeCount = 0;
  int lookupCount = 0;

 private:
  ULONG refs_ = 1;
  std::map<std::wstring, DISPID> ids_;  // lower-case names
  std::map<DISPID, Handler> handlers_;
  std::map<DISPID, Var> properties_;
};

}  // namespace scripttest
