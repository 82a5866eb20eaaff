// The host error-lookup object: texts of error codes from a process-wide table that the library
// fills with the texts of its own codes.
#include <map>
#include <mutex>
#include <string>

#include "platform/core/host_classes.h"
#include "platform/core/host_object.h"
#include "platform/core/host_objects.h"

namespace {

struct ErrorTexts {
  std::mutex mutex;
  std::map<HRESULT, std::wstring> texts;
};

ErrorTexts& Table() {
  static ErrorTexts* table = new ErrorTexts();  // process lifetime: lookups may run at exit
  return *table;
}

class ErrorLookup final : public kbcore::HostObject<IErrorLookup> {
 public:
  HRESULT GetErrorDescription(HRESULT code, BSTR* description) override {
    if (!description) return E_POINTER;
    std::wstring text;
    bool found = false;
    {
      std::lock_guard lock(Table().mutex);
      auto it = Table().texts.find(code);
      if (it != Table().texts.end()) {
        text = it->second;
        found = true;
      }
    }
    *description = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!*description) return E_OUTOFMEMORY;
    return found ? S_OK : S_FALSE;
  }
};

}  // namespace

void errorlookup::AddText(HRESULT code, const wchar_t* text) {
  std::lock_guard lock(Table().mutex);
  Table().texts[code] = text ? text : L"";
}

HRESULT kbcore::CreateErrorLookup(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateHostObject<ErrorLookup>(outer, riid, ppv);
}
