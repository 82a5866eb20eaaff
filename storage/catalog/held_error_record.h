// Taking back a stored change (a catalog row, a schema file, a created dataset) must not replace
// the failure's error record: the guard puts the thread's record aside while clean-up runs.
#pragma once

#include "platform/com/error_info.h"

namespace kalvex::storage {

// Puts the thread's error record aside while clean-up runs, and back afterwards, so the caller
// reads the failure's record and not one the clean-up raised.
class HeldErrorRecord {
 public:
  HeldErrorRecord() { GetErrorInfo(0, &held_); }
  ~HeldErrorRecord() {
    if (held_) SetErrorInfo(0, held_.Get());
  }

 private:
  ComPtr<IErrorInfo> held_;
};

}  // namespace kalvex::storage
