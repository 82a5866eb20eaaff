// The host UID object: a GUID and a subtype, read and set as text (IUID) or as the GUID itself
// (IUIDGuid), with a stream form.
#include "platform/com/registry.h"
#include "platform/core/host_classes.h"
#include "platform/core/host_object.h"
#include "platform/core/host_objects.h"
#include "platform/core/host_persist.h"
#include "platform/core/stream.h"

namespace {

// Keeps a GUID and a subtype as one identity that callers can reach as text, as raw values or
// through a stream. The text setter replaces only the GUID and keeps the subtype, while SetGuid
// and Load replace both. Compare asks the other object for its IUIDGuid face, so it needs no
// knowledge of that object's class. Setters and Load work on the fields only once their input has
// proved good, so a failed call leaves the held identity as it was.
class UID final : public RefCounted<IUID, IUIDGuid, IPersistStream> {
 public:
  HRESULT get_Value(VARIANT* value) override {
    if (!value) return E_POINTER;
    const std::wstring text = FormatGuid(guid_);
    BSTR b = SysAllocString(text.c_str());
    if (!b) return E_OUTOFMEMORY;
    // The text is allocated before this clear, so running out of memory leaves the caller's
    // VARIANT untouched. The VARIANT must be initialised on entry, because clearing frees whatever
    // it claims to hold.
    VariantClear(value);
    value->vt = VT_BSTR;
    value->bstrVal = b;
    return S_OK;
  }
  HRESULT put_Value(VARIANT value) override {
    if (value.vt != VT_BSTR || !value.bstrVal) return E_INVALIDARG;
    CLSID parsed{};
    // The text is tried as a CLSID string first and looked up as a ProgID only when that fails.
    if (FAILED(CLSIDFromString(value.bstrVal, &parsed)) && FAILED(CLSIDFromProgID(value.bstrVal, &parsed)))
      return E_INVALIDARG;
    guid_ = parsed;
    return S_OK;
  }
  HRESULT get_SubType(LONG* subType) override {
    if (!subType) return E_POINTER;
    *subType = subType_;
    return S_OK;
  }
  HRESULT put_SubType(LONG subType) override {
    subType_ = subType;
    return S_OK;
  }
  HRESULT Compare(IUID* other, VARIANT_BOOL* equal) override {
    if (!other || !equal) return E_POINTER;
    *equal = VARIANT_FALSE;
    auto face = QueryAs<IUIDGuid>(other);
    // An object without the IUIDGuid face counts as unequal, not as an error.
    if (!face) return S_OK;
    GUID g{};
    LONG sub = 0;
    const HRESULT hr = face->GetGuid(&g, &sub);
    if (FAILED(hr)) return hr;
    *equal = g == guid_ && sub == subType_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

  HRESULT SetGuid(const GUID* value, LONG subType) override {
    if (!value) return E_POINTER;
    guid_ = *value;
    subType_ = subType;
    return S_OK;
  }
  HRESULT GetGuid(GUID* value, LONG* subType) override {
    if (!value) return E_POINTER;
    *value = guid_;
    if (subType) *subType = subType_;
    return S_OK;
  }

  // Stream form: int16 version 1, the GUID, int32 subtype.
  HRESULT GetClassID(CLSID* out) override {
    if (!out) return E_POINTER;
    *out = CLSID_UID;
    return S_OK;
  }
  // For IPersistStream S_OK means "changed since the last save". No changes are tracked, so a
  // container that asks is told to save.
  HRESULT IsDirty() override { return S_OK; }
  HRESULT Save(IStream* stream, BOOL) override {
    if (!stream) return E_POINTER;
    HRESULT hr = kbcore::WriteHostVersion(stream);
    if (SUCCEEDED(hr)) hr = KbStreamWrite(stream, &guid_, sizeof guid_);
    if (SUCCEEDED(hr)) hr = KbStreamWrite(stream, &subType_, sizeof subType_);
    return hr;
  }
  HRESULT Load(IStream* stream) override {
    if (!stream) return E_POINTER;
    GUID g{};
    LONG sub = 0;
    HRESULT hr = kbcore::ReadHostVersion(stream);
    if (FAILED(hr)) return hr;
    hr = KbStreamRead(stream, &g, sizeof g);
    if (SUCCEEDED(hr)) hr = KbStreamRead(stream, &sub, sizeof sub);
    if (FAILED(hr)) return hr;
    guid_ = g;
    subType_ = sub;
    return S_OK;
  }
  HRESULT GetSizeMax(ULARGE_INTEGER* size) override {
    if (!size) return E_POINTER;
    // 2 bytes of version + 16 of GUID + 4 of subtype = 22; this must change together with Save.
    size->QuadPart = 22;
    return S_OK;
  }

 private:
  GUID guid_{};
  LONG subType_ = 0;
};

}  // namespace

HRESULT kbcore::CreateUID(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateHostObject<UID>(outer, riid, ppv);
}
