// NetworkAttribute: one attribute of a Kalvex — name, stored id, units, value type, use, a
// use-by-default flag, user data and a list of named parameters. The evaluated attribute derives
// from it and reuses its field groups for its own stream, XML, copy and comparison.
#pragma once

#include "definition/value_object_support.h"
#include "definition/weak_link.h"
#include "framework/object_base.h"
#include "platform/xml/xml_serialize.h"

namespace kalvex {

class NetworkAttribute
    : public ComObject<INetworkAttribute2, INetworkAttributeUserData, IClone, StatelessPersistStream, IXMLSerialize,
                       ISchemaItemValidation, ISchemaItemState, IGPDescribe, ILifetimeWatch> {
 public:
  explicit NetworkAttribute(IUnknown* outer);

  const wchar_t* GetClassName() const override { return L"NetworkAttribute"; }
  HRESULT GetClassID(CLSID* out) override { return WriteClassId(CLSID_NetworkAttribute, out); }

  // INetworkAttribute / INetworkAttribute2. The setters store what they are given.
  HRESULT get_Name(BSTR* name) override { return CopyTextOut(name_, name); }
  HRESULT put_Name(BSTR name) override;
  HRESULT get_ID(LONG* id) override;  // also ISchemaItemState::get_ID
  HRESULT get_DataType(LONG* dataType) override;
  HRESULT put_DataType(LONG dataType) override;
  HRESULT get_UsageType(LONG* usageType) override;
  HRESULT put_UsageType(LONG usageType) override;
  HRESULT get_Units(LONG* units) override;
  HRESULT put_Units(LONG units) override;
  HRESULT get_Parameters(IArray** parameters) override;
  HRESULT putref_Parameters(IArray* parameters) override;
  HRESULT Refresh() override { return S_OK; }
  HRESULT get_UseByDefault(VARIANT_BOOL* useByDefault) override;
  HRESULT put_UseByDefault(VARIANT_BOOL useByDefault) override;

  // INetworkAttributeUserData: the attribute keeps and hands out copies only.
  HRESULT get_UserData(IPropertySet** userData) override;
  HRESULT putref_UserData(IPropertySet* userData) override;

  // ISchemaItemState
  HRESULT get_State(LONG* state) override;
  HRESULT put_State(LONG state) override;
  HRESULT put_ID(LONG id) override;
  HRESULT ClearIDIfAdded() override;

  // ISchemaItemValidation: a plain attribute is always valid.
  HRESULT Validate(IUnknown* container, IDEKalvex* definition, BSTR* text, LONG* code) override;
  HRESULT GetErrorDescription(LONG code, BSTR* text) override { return DescribeErrorCode(code, text); }

  // IPersistStream
  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;

  // IXMLSerialize: no type name of its own (the holder of the element gives it).
  HRESULT Serialize(IXMLSerializeData* data) override;
  HRESULT Deserialize(IXMLSerializeData* data) override;

  // IGPDescribe
  HRESULT Describe(BSTR name, VARIANT* value) override;

  // IClone
  HRESULT Clone(IClone** out) override;
  HRESULT Assign(IClone*) override { return E_NOTIMPL; }
  HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) override;
  HRESULT IsIdentical(IClone* other, VARIANT_BOOL* identical) override;

  // ILifetimeWatch: the assignments that name this attribute see it go.
  HRESULT WatchLifetime(std::weak_ptr<void>* token) override { return lifetime_.Watch(token); }

 protected:
  // Field groups of the stream form: the record's fields 2 to 7 (ID to user data; State becomes
  // 0 after a load), the use-by-default flag, and the parameter count with the parameters.
  HRESULT SaveCoreFields(IStream* stream) const;
  HRESULT LoadCoreFields(IStream* stream);
  HRESULT SaveUseByDefault(IStream* stream) const;
  HRESULT LoadUseByDefault(IStream* stream);
  HRESULT SaveParameters(IStream* stream) const;
  HRESULT LoadParameters(IStream* stream);

  // The plain attribute fields onto a new attribute, through its own interfaces, parameters
  // cloned (the first failing call is returned).
  HRESULT CopyFieldsTo(INetworkAttribute2* copy) const;
  // The plain attribute fields against another attribute's; parameters pairwise by their images.
  HRESULT CompareFields(IUnknown* other, bool* same) const;
  HRESULT CompareUserData(IPropertySet* other, bool* same) const;

  String name_;
  LONG units_ = ulvoNAUFeet;
  LONG state_ = kSchemaItemAdded;
  LONG id_ = -1;
  LONG dataType_ = ulvoNADTInteger;
  LONG usageType_ = ulvoNAUTCost;
  ComPtr<IPropertySet> userData_;
  VARIANT_BOOL useByDefault_ = VARIANT_FALSE;
  ComPtr<IArray> parameters_;
  LifetimeToken lifetime_;
};

}  // namespace kalvex
