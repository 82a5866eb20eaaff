// The words of the thread's current error record, for tests that check what a failure says.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/bstr.h"
#include "platform/com/error_info.h"

namespace kxtest {

// The record's description; reading takes the record away. `none` when there is no record.
inline std::wstring TakeErrorText(std::wstring_view none = {}) {
  ComPtr<IErrorInfo> record;
  if (GetErrorInfo(0, &record) != S_OK || !record) return std::wstring(none);
  BSTR text = nullptr;
  record->GetDescription(&text);
  std::wstring words(BstrView(text));
  SysFreeString(text);
  return words;
}

}  // namespace kxtest
