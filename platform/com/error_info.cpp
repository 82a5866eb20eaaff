/*
 * Keeps one current error record per thread and links new failures onto it. ChainError builds a
 * record, gives it the current one as predecessor and puts it in the slot; GetErrorInfo moves the
 * record out to the caller, who can walk back through GetPrevious. The slot is thread-local, so it
 * needs no lock, and an error has to be read on the thread that recorded it.
 */
#include "platform/com/error_info.h"

#include "platform/com/ref_counted.h"

#include <new>
#include <string>

namespace {

class ErrorRecord final : public RefCounted<IErrorInfo, ICreateErrorInfo, IErrorRecordChain> {
 public:

  HRESULT GetGUID(GUID* guid) override { return Out(guid, guid_); }
  HRESULT GetSource(BSTR* out) override { return OutText(out, source_); }
  HRESULT GetDescription(BSTR* out) override { return OutText(out, description_); }
  HRESULT GetHelpFile(BSTR* out) override { return OutText(out, helpFile_); }
  HRESULT GetHelpContext(DWORD* out) override { return Out(out, helpContext_); }

  HRESULT SetGUID(REFGUID guid) override { guid_ = guid; return S_OK; }
  // Null text is stored as empty in these setters, because a wstring cannot be assigned from a
  // null pointer.
  HRESULT SetSource(LPOLESTR text) override { source_ = text ? text : L""; return S_OK; }
  HRESULT SetDescription(LPOLESTR text) override { description_ = text ? text : L""; return S_OK; }
  HRESULT SetHelpFile(LPOLESTR text) override { helpFile_ = text ? text : L""; return S_OK; }
  HRESULT SetHelpContext(DWORD context) override { helpContext_ = context; return S_OK; }

  HRESULT GetCode(HRESULT* code) override { return Out(code, code_); }
  HRESULT GetPrevious(IErrorInfo** out) override {
    if (!out) return E_POINTER;
    *out = previous_.CopyOut();
    // S_FALSE with a null pointer marks the end of the chain.
    return *out ? S_OK : S_FALSE;
  }

  void SetCode(HRESULT code) { code_ = code; }
  // A thread that keeps failing without reading its errors must not grow the chain without end.
  void SetPrevious(ComPtr<IErrorInfo> previous) {
    // A record of another class has no depth to read, so it is still linked but counting starts
    // again at 1.
    auto* prior = dynamic_cast<ErrorRecord*>(previous.Get());
    depth_ = prior ? prior->depth_ + 1 : 1;
    // Chained onto a record of depth 16, this one would be 17, so it leaves previous_ null and
    // starts a new chain at depth 1.
    if (depth_ > kMaxDepth) {
      depth_ = 1;
      return;
    }
    previous_ = std::move(previous);
  }

 private:
  template <class T>
  static HRESULT Out(T* out, const T& value) {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
  }
  static HRESULT OutText(BSTR* out, const std::wstring& text) {
    if (!out) return E_POINTER;
    *out = SysAllocStringView(text);
    return S_OK;
  }

  GUID guid_{};
  std::wstring source_, description_, helpFile_;
  DWORD helpContext_ = 0;
  HRESULT code_ = S_OK;
  ComPtr<IErrorInfo> previous_;
  int depth_ = 1;
  static constexpr int kMaxDepth = 16;
};

thread_local ComPtr<IErrorInfo> t_current;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** out) {
  if (!out) return E_POINTER;
  auto* record = new (std::nothrow) ErrorRecord();
  *out = record;
  return record ? S_OK : E_OUTOFMEMORY;
}

HRESULT SetErrorInfo(ULONG, IErrorInfo* info) {
  t_current = ComPtr<IErrorInfo>(info);
  return S_OK;
}

HRESULT GetErrorInfo(ULONG, IErrorInfo** info) {
  if (!info) return E_POINTER;
  *info = t_current.Detach();
  return *info ? S_OK : S_FALSE;
}

namespace PemmetUtil {

HRESULT ChainError(HRESULT code, REFIID iid, const OLECHAR* detail) {
  auto* record = new (std::nothrow) ErrorRecord();
  // Without memory for a record the caller still gets its code back, and the current record stays
  // as it was.
  if (!record) return code;
  record->SetGUID(iid);
  record->SetDescription(const_cast<LPOLESTR>(detail));
  record->SetCode(code);
  record->SetPrevious(t_current);
  // SetPrevious has to come first: this assignment drops the slot's reference to the old record,
  // which then lives on through the new one. Attach adopts the construction reference, so no extra
  // count is left over.
  t_current = ComPtr<IErrorInfo>::Attach(record);
  return code;
}

}  // namespace PemmetUtil
