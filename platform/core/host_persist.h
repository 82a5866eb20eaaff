// The head the host objects' stream forms open with: int16 version 1, then, for the lists, their
// int32 item count.
#pragma once

#include "platform/core/stream.h"

namespace kbcore {

inline constexpr SHORT kHostStreamVersion = 1;

inline HRESULT WriteHostVersion(IStream* stream) { return KbStreamWriteValue(stream, kHostStreamVersion); }

// A later version than this library writes is refused (E_FAIL).
inline HRESULT ReadHostVersion(IStream* stream) {
  SHORT version = 0;
  const HRESULT hr = KbStreamReadValue(stream, &version);
  if (FAILED(hr)) return hr;
  return version > kHostStreamVersion ? E_FAIL : S_OK;
}

inline HRESULT WriteListHead(IStream* stream, LONG count) {
  HRESULT hr = WriteHostVersion(stream);
  if (SUCCEEDED(hr)) hr = KbStreamWriteValue(stream, count);
  return hr;
}

// A negative count is a corrupt stream.
inline HRESULT ReadListHead(IStream* stream, LONG* count) {
  HRESULT hr = ReadHostVersion(stream);
  if (SUCCEEDED(hr)) hr = KbStreamReadValue(stream, count);
  if (FAILED(hr)) return hr;
  return *count < 0 ? STG_E_DOCFILECORRUPT : S_OK;
}

}  // namespace kbcore
