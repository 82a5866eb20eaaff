// Late-bound member calls: argument marshalling, by-reference write-back and failure mapping.
#include "platform/script/dispatch.h"

#include "platform/script/errors.h"

namespace kxscript {

namespace {

// Owns the VARIANTs of one call and clears them however the call ends; they count against the
// run's budgets until then.
struct CallArguments {
  Handout handout;              // declared first: it outlives the copies it counts
  std::vector<VARIANT> values;  // reverse order, as DISPPARAMS wants them
  std::vector<VARIANT> targets; // the by-reference cells
  // Every cell is initialised at once, so the destructor can clear them all even if filling stops
  // halfway.
  explicit CallArguments(size_t n) : values(n), targets(n) {
    for (auto& v : values) VariantInit(&v);
    for (auto& v : targets) VariantInit(&v);
  }
  // A by-reference slot owns nothing; its value lives in targets and is cleared there.
  ~CallArguments() {
    for (auto& v : values)
      if (!(v.vt & VT_BYREF)) VariantClear(&v);
    for (auto& v : targets) VariantClear(&v);
  }
  // A copy would clear the same contents twice, and its slots would point into the other object's
  // targets.
  CallArguments(const CallArguments&) = delete;
  CallArguments& operator=(const CallArguments&) = delete;
};

// Takes over the strings in info and frees them, so the caller must not use them afterwards. With
// no scode, a wCode of 1004 becomes 0x800A03EC, which ErrorNumberOf turns back into 1004.
[[noreturn]] void RaiseFailure(HRESULT hr, EXCEPINFO& info) {
  HRESULT code = hr;
  std::wstring description;
  if (hr == DISP_E_EXCEPTION) {
    code = info.scode ? info.scode : (info.wCode ? MakeHResult(1, 0x0A, info.wCode) : E_FAIL);
    // An object's text no longer than the engine's texts may be.
    description = std::wstring(BstrView(info.bstrDescription).substr(0, kMaxStringLength));
  }
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  const int32_t number = ErrorNumberOf(code);
  if (description.empty()) description = ErrorText(number);
  throw ScriptError{number, SharedText(std::move(description))};
}

// For three arguments, the first goes to values[2] and the last to values[0], while targets stays
// in call order. A null or short byRef means the remaining arguments go by value. If a copy fails,
// the throw leaves the cleanup to the owner of call.
void FillArguments(CallArguments& call, std::vector<Value>& args, const std::vector<bool>* byRef) {
  const size_t n = args.size();
  for (size_t i = 0; i < n; ++i) {
    VARIANT& slot = call.values[n - 1 - i];
    const bool reference = byRef && i < byRef->size() && (*byRef)[i];
    VARIANT& target = reference ? call.targets[i] : slot;
    const HRESULT hr = call.handout.Copy(args[i], &target);
    if (FAILED(hr)) Throw(hr == E_OUTOFMEMORY ? kErrOutOfMemory : kErrTypeMismatch);
    if (reference) {
      slot.vt = VT_BYREF | VT_VARIANT;
      // The pointer stays valid because targets got its full size in the constructor and does not
      // grow.
      slot.pvarVal = &target;
    }
  }
}

void WriteBack(CallArguments& call, std::vector<Value>& args, const std::vector<bool>* byRef) {
  if (!byRef) return;
  for (size_t i = 0; i < args.size() && i < byRef->size(); ++i)
    if ((*byRef)[i]) args[i] = FromVariant(call.targets[i]);
}

}  // namespace

int32_t ErrorNumberOf(HRESULT hr) {
  // Codes of the form 0x800Annnn carry a script error number in the low 16 bits: 0x800A01B6 gives
  // 438. Failures not listed below keep the whole code as their number.
  if ((static_cast<uint32_t>(hr) & 0xFFFF0000u) == 0x800A0000u) return hr & 0xFFFF;
  switch (hr) {
    case E_INVALIDARG: return kErrInvalidCall;
    case E_OUTOFMEMORY: return kErrOutOfMemory;
    // The control's own answer to a call in the wrong state: an object's failure must not pass
    // for it.
    case E_UNEXPECTED: return kErrInternal;
    case DISP_E_TYPEMISMATCH: return kErrTypeMismatch;
    case DISP_E_OVERFLOW: return kErrOverflow;
    case DISP_E_BADINDEX: return kErrSubscript;
    case DISP_E_DIVBYZERO: return kErrDivisionByZero;
    case DISP_E_MEMBERNOTFOUND:
    case DISP_E_UNKNOWNNAME: return kErrNoSuchMember;
    case DISP_E_BADPARAMCOUNT:
    case DISP_E_PARAMNOTFOUND: return kErrWrongArgCount;
    default: return hr;
  }
}

// Does not check object, so callers must pass a non-null one, as MemberId does. The name is copied
// because GetIDsOfNames takes a non-const pointer.
bool FindMemberId(IDispatch* object, const std::wstring& name, DISPID* id) {
  std::wstring copy = name;
  LPOLESTR names[1] = {copy.data()};
  *id = DISPID_UNKNOWN;
  return SUCCEEDED(object->GetIDsOfNames(IID_NULL, names, 1, 0, id));
}

DISPID MemberId(IDispatch* object, const std::wstring& name) {
  if (!object) Throw(kErrObjectNotSet);
  DISPID id;
  if (!FindMemberId(object, name, &id)) Throw(kErrNoSuchMember, std::wstring(ErrorText(kErrNoSuchMember)) + L": '" + name + L"'");
  return id;
}

Value InvokeMember(IDispatch* object, DISPID id, WORD flags, std::vector<Value>& args,
                   const std::vector<bool>* byRef) {
  if (!object) Throw(kErrObjectNotSet);
  CallArguments call(args.size());
  FillArguments(call, args, byRef);
  DISPPARAMS params{call.values.data(), nullptr, static_cast<UINT>(args.size()), 0};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO info{};
  UINT argError = 0;
  const HRESULT hr = object->Invoke(id, IID_NULL, 0, flags, &params, &result, &info, &argError);
  if (FAILED(hr)) {
    // The object may have put something into result before it failed.
    VariantClear(&result);
    RaiseFailure(hr, info);
  }
  Value r;
  // Converting the result or a by-reference argument can throw, and result has no owner to clear
  // it. The argument cells are cleared by call in either case. Since write-back happens only here,
  // a failed call leaves args unchanged.
  try {
    r = FromVariant(result);
    WriteBack(call, args, byRef);
  } catch (...) {
    VariantClear(&result);
    throw;
  }
  VariantClear(&result);
  return r;
}

void PutMember(IDispatch* object, DISPID id, std::vector<Value>& args, const Value& value, bool asReference) {
  if (!object) Throw(kErrObjectNotSet);
  std::vector<Value> all = args;
  // The new value goes last so that the reversal puts it at values[0], where Invoke expects the
  // named DISPID_PROPERTYPUT argument. For an index 2 and value "x", values holds "x", then 2.
  all.push_back(value);
  CallArguments call(all.size());
  FillArguments(call, all, nullptr);
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{call.values.data(), &named, static_cast<UINT>(all.size()), 1};
  EXCEPINFO info{};
  UINT argError = 0;
  const WORD flags = asReference ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT;
  const HRESULT hr = object->Invoke(id, IID_NULL, 0, flags, &params, nullptr, &info, &argError);
  if (FAILED(hr)) RaiseFailure(hr, info);
}

}  // namespace kxscript
