// Shields: the shield settings of a source's directions — the type and number fields (or one
// combined field) and a table that pairs shield type texts with descriptions.
#pragma once

#include "definition/value_object_support.h"
#include "framework/object_base.h"
#include "platform/xml/xml_serialize.h"

namespace kalvex {

class Shields final : public ComObject<IShields, IClone, StatelessPersistStream, IXMLSerialize, IGPDescribe> {
 public:
  explicit Shields(IUnknown* outer) : ComObject(outer) {}

  const wchar_t* GetClassName() const override { return L"Shields"; }
  HRESULT GetClassID(CLSID* out) override { return WriteClassId(CLSID_Shields, out); }

  // IShields
  HRESULT get_TypeFieldName(BSTR* name) override { return CopyTextOut(typeField_, name); }
  HRESULT put_TypeFieldName(BSTR name) override;
  HRESULT get_NumberFieldName(BSTR* name) override { return CopyTextOut(numberField_, name); }
  HRESULT put_NumberFieldName(BSTR name) override;
  HRESULT get_CombinedFieldName(BSTR* name) override { return CopyTextOut(combinedField_, name); }
  HRESULT put_CombinedFieldName(BSTR name) override;
  HRESULT get_UseCombinedField(VARIANT_BOOL* use) override;
  HRESULT put_UseCombinedField(VARIANT_BOOL use) override;
  HRESULT get_ShieldDescriptionCount(LONG* count) override;
  HRESULT get_ShieldType(LONG index, BSTR* type) override;
  HRESULT get_ShieldDescription(LONG index, BSTR* description) override;
  HRESULT AddShieldDescription(BSTR type, BSTR description) override;
  HRESULT RemoveShieldDescription(LONG index) override;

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
  HRESULT DescribePairs(VARIANT* value) const;

  String typeField_;
  String numberField_;
  String combinedField_;
  VARIANT_BOOL useCombinedField_ = VARIANT_FALSE;  // a new object does not use the combined field
  // Always of equal length: entry i of one belongs to entry i of the other.
  StringArray shieldTypes_;
  StringArray shieldDescriptions_;
};

}  // namespace kalvex
