// The class scaffolding every network evaluator shares: its interface table, class identifier,
// names, dirty flag, the describe names and the IPersistStream members that do nothing.
#pragma once

#include "evaluators/evaluator_protocol.h"
#include "framework/evaluator_interfaces.h"
#include "framework/kalvex_interfaces.h"
#include "framework/object_base.h"
#include "platform/core/stream.h"

namespace kalvex {

// What sets one evaluator class apart in that scaffolding.
struct EvaluatorIdentity {
  const CLSID& clsid;
  const wchar_t* className;
  const wchar_t* name;  // get_Name
  UINT displayNameId;   // get_DisplayName
  const wchar_t* type;  // Describe("EvaluatorType")
};

template <class OwnInterface>
class EvaluatorObject
    : public ComObject<INetworkEvaluatorInfo2, INetworkEvaluator, OwnInterface, IPersistStream, IGPDescribe> {
  using Base = ComObject<INetworkEvaluatorInfo2, INetworkEvaluator, OwnInterface, IPersistStream, IGPDescribe>;

 public:
  // identity must outlive the object: each class passes a constant of its own.
  EvaluatorObject(IUnknown* outer, const EvaluatorIdentity& identity) : Base(outer), identity_(identity) {}

  const wchar_t* GetClassName() const override { return identity_.className; }

  HRESULT GetClassID(CLSID* out) override {
    if (!out) return E_POINTER;
    *out = identity_.clsid;
    return S_OK;
  }

  HRESULT get_IsDirty(VARIANT_BOOL* dirty) override {
    if (!dirty) return E_POINTER;
    *dirty = dirty_;
    return S_OK;
  }

  HRESULT get_CLSID(IUID** clsid) override { return CreateClassUid(identity_.clsid, clsid); }

  // INetworkEvaluatorInfo
  HRESULT get_Name(BSTR* name) override {
    if (!name) return E_POINTER;
    *name = SysAllocString(identity_.name);
    return S_OK;
  }
  HRESULT get_DisplayName(BSTR* name) override { return ResourceTextOut(identity_.displayNameId, name); }
  HRESULT Refresh() override { return S_OK; }
  // By default an evaluator reads no fields of the source row.
  HRESULT get_NeedsFields(VARIANT_BOOL* needsFields) override {
    if (!needsFields) return E_POINTER;
    *needsFields = VARIANT_FALSE;
    return S_OK;
  }
  HRESULT get_RequiredFieldNames(IStringArray** names) override {
    if (!names) return E_POINTER;
    *names = nullptr;
    return S_OK;
  }

  // IPersistStream
  HRESULT IsDirty() override { return S_OK; }
  HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

  // IGPDescribe
  // The caller's VARIANT is cleared before a value is written into it (an unknown name leaves it
  // alone), and only once the value is made.
  HRESULT Describe(BSTR name, VARIANT* value) override {
    if (!value) return E_POINTER;
    VARIANT made;
    VariantInit(&made);
    if (SameNameNoCase(name, L"Data")) {
      const HRESULT hr = DescribeData(&made);
      if (FAILED(hr)) return hr;
    } else if (SameNameNoCase(name, L"EvaluatorType")) {
      made.bstrVal = SysAllocString(identity_.type);
      if (!made.bstrVal) return E_OUTOFMEMORY;
      made.vt = VT_BSTR;
    } else {
      return S_FALSE;
    }
    VariantClear(value);
    *value = made;
    return S_OK;
  }

 protected:
  // Describe("Data"): the evaluator's data as one value, into an empty VARIANT.
  virtual HRESULT DescribeData(VARIANT* value) = 0;

  // The version every evaluator stream opens with; a later one than this module writes is refused.
  static HRESULT LoadStreamVersion(IStream* stream) {
    SHORT version = 0;
    const HRESULT hr = KbStreamReadValue(stream, &version);
    if (FAILED(hr)) return hr;
    return version > kEvaluatorDataVersionValue ? E_FAIL : S_OK;
  }
  static HRESULT SaveStreamVersion(IStream* stream) { return KbStreamWriteValue(stream, kEvaluatorDataVersionValue); }

  VARIANT_BOOL dirty_ = VARIANT_FALSE;

 private:
  const EvaluatorIdentity& identity_;
};

}  // namespace kalvex
