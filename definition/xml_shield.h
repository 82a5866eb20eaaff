// XMLShield: one (shield type, description) pair as an XML element, the item type of the list that
// Shields writes and reads. It lives only while a document is written or read.
#pragma once

#include "definition/value_object_support.h"
#include "framework/object_base.h"
#include "platform/xml/xml_serialize.h"

namespace kalvex {

class XMLShield final : public ComObject<IXMLShield, IXMLSerialize> {
 public:
  explicit XMLShield(IUnknown* outer) : ComObject(outer) {}

  const wchar_t* GetClassName() const override { return L"XMLShield"; }
  HRESULT GetClassID(CLSID* out) override { return WriteClassId(CLSID_XMLShield, out); }

  // IXMLShield: the setters refuse a null or empty text.
  HRESULT get_ShieldType(BSTR* type) override;
  HRESULT put_ShieldType(BSTR type) override;
  HRESULT get_ShieldDescription(BSTR* description) override;
  HRESULT put_ShieldDescription(BSTR description) override;

  // IXMLSerialize
  HRESULT Serialize(IXMLSerializeData* data) override;
  HRESULT Deserialize(IXMLSerializeData* data) override;

 private:
  BString shieldType_{L""};
  BString shieldDescription_{L""};
};

}  // namespace kalvex
