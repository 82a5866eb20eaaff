// Error objects: a thread-local current error record and the chaining helper that every failing
// method of the library uses to record its code, the interface concerned and an optional detail.
#pragma once

#include "platform/com/com_ptr.h"
#include "platform/com/variant.h"

KX_INTERFACE(IErrorInfo, "1CF2B120-547D-101B-8E65-08002B2BD119") : IUnknown {
  virtual HRESULT GetGUID(GUID* guid) = 0;
  virtual HRESULT GetSource(BSTR* source) = 0;
  virtual HRESULT GetDescription(BSTR* description) = 0;
  virtual HRESULT GetHelpFile(BSTR* helpFile) = 0;
  virtual HRESULT GetHelpContext(DWORD* context) = 0;
};

KX_INTERFACE(ICreateErrorInfo, "22F03340-547D-101B-8E65-08002B2BD119") : IUnknown {
  virtual HRESULT SetGUID(REFGUID guid) = 0;
  virtual HRESULT SetSource(LPOLESTR source) = 0;
  virtual HRESULT SetDescription(LPOLESTR description) = 0;
  virtual HRESULT SetHelpFile(LPOLESTR helpFile) = 0;
  virtual HRESULT SetHelpContext(DWORD context) = 0;
};

KX_INTERFACE(ISupportErrorInfo, "DF0B3D60-548F-101B-8E65-08002B2BD119") : IUnknown {
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;
};

// What the chaining helper adds to a record: the failure code and the record it was chained onto.
KX_INTERFACE(IErrorRecordChain, "6A0C31D2-58E4-4C0B-9C61-2F1E0D7A8B41") : IUnknown {
  virtual HRESULT GetCode(HRESULT* code) = 0;
  virtual HRESULT GetPrevious(IErrorInfo** previous) = 0;
};

HRESULT CreateErrorInfo(ICreateErrorInfo** out);
// Replaces the calling thread's current record (null clears it).
HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info);
// Hands out the current record and clears it; S_FALSE with null when there is none.
HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info);

// Holds the thread's error record aside for the guard's life and makes it current again at the end
// (none, when there was none), so that clean-up run in between, or a look at the record, leaves the
// caller the record of the failure it reports.
class HeldErrorRecord {
 public:
  HeldErrorRecord() { GetErrorInfo(0, &record_); }
  ~HeldErrorRecord() { SetErrorInfo(0, record_.Get()); }
  HeldErrorRecord(const HeldErrorRecord&) = delete;
  HeldErrorRecord& operator=(const HeldErrorRecord&) = delete;

  // The record held, or null.
  IErrorInfo* Get() const { return record_.Get(); }

 private:
  ComPtr<IErrorInfo> record_;
};

namespace PemmetUtil {
// Records code, IID and optional detail text as the thread's current error (keeping the record
// that was current as its predecessor) and returns the code.
HRESULT ChainError(HRESULT code, REFIID iid, const OLECHAR* detail);
}  // namespace PemmetUtil
