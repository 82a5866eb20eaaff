// NetworkAttributeParameter: one named, typed value of a network attribute's parameter list. Its
// copy and equality come from its stream image (KBClone).
#pragma once

#include "definition/value_object_support.h"
#include "framework/kb_clone.h"
#include "platform/core/variant_holder.h"
#include "platform/xml/xml_serialize.h"

namespace kalvex {

class NetworkAttributeParameter final
    : public KBClone<INetworkAttributeParameter, IXMLSerialize, IGPDescribe> {
 public:
  explicit NetworkAttributeParameter(IUnknown* outer) : KBClone(outer) {}

  const wchar_t* GetClassName() const override { return L"NetworkAttributeParameter"; }
  HRESULT GetClassID(CLSID* out) override { return WriteClassId(CLSID_NetworkAttributeParameter, out); }

  // INetworkAttributeParameter. Both values are kept converted to VarType; a value that cannot be
  // converted or stored is refused and the old value stays.
  HRESULT get_Name(BSTR* name) override { return CopyTextOut(name_, name); }
  HRESULT put_Name(BSTR name) override;
  HRESULT get_DefaultValue(VARIANT* value) override;
  HRESULT put_DefaultValue(VARIANT value) override { return SetValue(defaultValue_, value); }
  HRESULT get_Value(VARIANT* value) override;
  HRESULT put_Value(VARIANT value) override { return SetValue(value_, value); }
  HRESULT get_VarType(LONG* varType) override;
  HRESULT put_VarType(LONG varType) override;

  // IPersistStream (this class keeps no dirty state).
  HRESULT IsDirty() override { return S_OK; }
  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;
  HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

  // IXMLSerialize
  HRESULT Serialize(IXMLSerializeData* data) override;
  HRESULT Deserialize(IXMLSerializeData* data) override;

  // IGPDescribe
  HRESULT Describe(BSTR name, VARIANT* value) override;

  // Whether a declared type is one the owner can store in its stream and XML forms.
  static bool AcceptedVarType(LONG varType);

 private:
  HRESULT SetValue(Variant& target, const VARIANT& value) const;

  String name_;
  LONG varType_ = VT_EMPTY;
  Variant value_;
  Variant defaultValue_;
};

}  // namespace kalvex
