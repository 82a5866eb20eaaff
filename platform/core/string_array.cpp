// The host string array: an ordered list of texts.
#include <string>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/core/host_classes.h"
#include "platform/core/host_object.h"
#include "platform/core/host_objects.h"

namespace {

// Keeps an ordered, zero-based list of texts as wide strings, which Add extends at the end and
// RemoveAll empties. Texts are copied on the way in and out, so no caller shares a string with the
// list.
class StringArray final : public RefCounted<IStringArray> {
 public:
  HRESULT get_Count(LONG* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(texts_.size());
    return S_OK;
  }
  HRESULT get_Element(LONG index, BSTR* text) override {
    if (!text) return E_POINTER;
    *text = nullptr;
    // The sign is tested first, because a negative index cast to size_t would become a huge
    // number.
    if (index < 0 || static_cast<size_t>(index) >= texts_.size()) return E_INVALIDARG;
    *text = SysAllocStringView(texts_[static_cast<size_t>(index)]);
    return *text ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT Add(BSTR text) override {
    texts_.emplace_back(BstrView(text));
    return S_OK;
  }
  HRESULT RemoveAll() override {
    texts_.clear();
    return S_OK;
  }

 private:
  std::vector<std::wstring> texts_;
};

}  // namespace

HRESULT kbcore::CreateStringArray(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateHostObject<StringArray>(outer, riid, ppv);
}
