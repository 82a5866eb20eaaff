// GPKalvexMembership: the geoprocessing domain object that carries the name of one Kalvex.
#pragma once

#include "definition/value_object_support.h"
#include "framework/object_base.h"
#include "platform/xml/xml_serialize.h"

namespace kalvex {

class GPKalvexMembership final
    : public ComObject<IGPKalvexDomain, IGPKalvexMembership, IXMLSerialize, IClone, IPersistStream,
                       IGPKalvexMembership2> {
 public:
  explicit GPKalvexMembership(IUnknown* outer) : ComObject(outer) {}

  const wchar_t* GetClassName() const override { return L"GPKalvexMembership"; }
  HRESULT GetClassID(CLSID* out) override { return WriteClassId(CLSID_GPKalvexMembership, out); }

  // IGPKalvexMembership
  HRESULT get_KalvexName(BSTR* name) override { return CopyTextOut(kalvexName_, name); }
  HRESULT put_KalvexName(BSTR name) override;

  // IPersistStream
  HRESULT IsDirty() override { return dirty_ ? S_OK : S_FALSE; }
  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;
  HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

  // IClone
  HRESULT Clone(IClone** out) override;
  HRESULT Assign(IClone* source) override;
  HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) override;
  HRESULT IsIdentical(IClone* other, VARIANT_BOOL* identical) override;

  // IXMLSerialize
  HRESULT Serialize(IXMLSerializeData* data) override;
  HRESULT Deserialize(IXMLSerializeData* data) override;

  // IGPKalvexMembership2
  HRESULT IsAtLeastTwo(LONG value, VARIANT_BOOL* result) override;
  HRESULT NotImplemented(LONG, VARIANT*) override { return E_NOTIMPL; }

  // 0 when read, 1 when absent, or the read's failure; the target is emptied first.
  static HRESULT ReadRequiredXMLString(IXMLSerializeData* data, const OLECHAR* name, String& target);

 private:
  String kalvexName_;
  bool dirty_ = false;  // a new object reports clean
};

}  // namespace kalvex
