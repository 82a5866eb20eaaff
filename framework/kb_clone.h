// KBClone: IClone for a persistable class for free, by writing the object to a memory stream and
// reading it back. The derived class supplies IPersistStream's GetClassID, Load, Save and GetSizeMax.
#pragma once

#include "framework/object_base.h"
#include "platform/core/host_objects.h"
#include "platform/core/stream.h"

namespace kalvex {

// The bodies, apart from the template. self is the object's IClone, persist its IPersistStream.
namespace kbclone {
HRESULT Clone(IPersistStream* persist, IClone** out);
HRESULT Assign(IPersistStream* persist, IClone* source);
HRESULT IsEqual(IClone* self, IClone* other, VARIANT_BOOL* equal);
HRESULT IsIdentical(IClone* self, IClone* other, VARIANT_BOOL* identical);
}  // namespace kbclone

// IClone first, then the derived class's one IPersistStream (answering IPersist too), then its own
// interfaces. Two objects are equal exactly when their saved images are byte for byte the same.
template <class... Interfaces>
class KBClone : public ComObject<IClone, IPersistStream, Interfaces...> {
 public:
  explicit KBClone(IUnknown* outer) : ComObject<IClone, IPersistStream, Interfaces...>(outer) {}
  const wchar_t* GetClassName() const override { return L"KBClone"; }

  HRESULT IsDirty() override { return dirty_ ? S_OK : S_FALSE; }

  HRESULT Clone(IClone** out) override { return kbclone::Clone(Persist(), out); }
  HRESULT Assign(IClone* source) override { return kbclone::Assign(Persist(), source); }
  HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) override { return kbclone::IsEqual(this, other, equal); }
  HRESULT IsIdentical(IClone* other, VARIANT_BOOL* identical) override {
    return kbclone::IsIdentical(this, other, identical);
  }

 protected:
  IPersistStream* Persist() { return static_cast<IPersistStream*>(this); }
  void SetDirty(bool dirty) { dirty_ = dirty; }
  bool Dirty() const { return dirty_; }

 private:
  bool dirty_ = false;
};

}  // namespace kalvex
