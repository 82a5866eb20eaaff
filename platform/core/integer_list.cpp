// The host integer list: an ordered list of 32-bit values.
#include <vector>

#include "platform/core/host_classes.h"
#include "platform/core/host_object.h"
#include "platform/core/host_objects.h"

namespace {

// Keeps 32-bit values in a vector behind a reference-counted interface; each index is checked
// before the vector is touched, and callers obtain the list through the creation function below.
class IntegerList final : public RefCounted<IIntegerList> {
 public:
  HRESULT Count(LONG* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(values_.size());
    return S_OK;
  }
  HRESULT Element(LONG index, LONG* value) override {
    if (!value) return E_POINTER;
    if (index < 0 || static_cast<size_t>(index) >= values_.size()) return E_INVALIDARG;
    *value = values_[static_cast<size_t>(index)];
    return S_OK;
  }
  HRESULT Add(LONG value) override {
    values_.push_back(value);
    return S_OK;
  }
  HRESULT Insert(LONG index, LONG value) override {
    // An index equal to the size is accepted and inserts at the end: with three values, 3 appends
    // and 4 is refused.
    if (index < 0 || static_cast<size_t>(index) > values_.size()) return E_INVALIDARG;
    values_.insert(values_.begin() + index, value);
    return S_OK;
  }
  HRESULT RemoveAll() override {
    values_.clear();
    return S_OK;
  }
  HRESULT SetElement(LONG index, LONG value) override {
    if (index < 0 || static_cast<size_t>(index) > values_.size()) return E_INVALIDARG;
    // The index just past the end grows the list by one, so a caller can fill an empty list with
    // indexes 0, 1, 2 in turn.
    if (static_cast<size_t>(index) == values_.size())
      values_.push_back(value);
    else
      values_[static_cast<size_t>(index)] = value;
    return S_OK;
  }

 private:
  std::vector<LONG> values_;
};

}  // namespace

HRESULT kbcore::CreateIntegerList(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateHostObject<IntegerList>(outer, riid, ppv);
}
