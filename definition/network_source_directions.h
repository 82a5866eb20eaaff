// NetworkSourceDirections: the directions settings of one edge or junction feature source — its
// admin-area field, its shields and its ordered list of street-name field sets.
#pragma once

#include "definition/value_object_support.h"
#include "framework/object_base.h"
#include "platform/xml/xml_serialize.h"

namespace kalvex {

class NetworkSourceDirections final
    : public ComObject<INetworkSourceDirections, IClone, StatelessPersistStream, IXMLSerialize, IGPDescribe> {
 public:
  explicit NetworkSourceDirections(IUnknown* outer) : ComObject(outer) {}

  const wchar_t* GetClassName() const override { return L"NetworkSourceDirections"; }
  HRESULT GetClassID(CLSID* out) override { return WriteClassId(CLSID_NetworkSourceDirections, out); }

  // INetworkSourceDirections. The shields object and the list are held as given, not copied.
  HRESULT get_Shields(IShields** shields) override;
  HRESULT putref_Shields(IShields* shields) override;
  HRESULT get_AdminAreaFieldName(BSTR* name) override { return CopyTextOut(adminAreaField_, name); }
  HRESULT put_AdminAreaFieldName(BSTR name) override;
  HRESULT get_StreetNameFields(IArray** fields) override;
  HRESULT putref_StreetNameFields(IArray* fields) override;

  // IClone
  HRESULT Clone(IClone** out) override;
  HRESULT Assign(IClone* source) override;
  HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) override;
  HRESULT IsIdentical(IClone* other, VARIANT_BOOL* identical) override;

  // IPersistStream
  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;

  // IXMLSerialize
  HRESULT Serialize(IXMLSerializeData* data) override;
  HRESULT Deserialize(IXMLSerializeData* data) override;

  // IGPDescribe
  HRESULT Describe(BSTR name, VARIANT* value) override;

 private:
  HRESULT CompareStreetNameFields(INetworkSourceDirections* other, bool* same) const;

  ComPtr<IShields> shields_;
  String adminAreaField_;
  ComPtr<IArray> streetNameFields_;  // null until a list is given, loaded or read
};

}  // namespace kalvex
