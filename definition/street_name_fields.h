// StreetNameFields: the fields of a network source that together make up a street name, with a
// priority; one item of a source's directions list.
#pragma once

#include "definition/value_object_support.h"
#include "framework/object_base.h"
#include "platform/xml/xml_serialize.h"

namespace kalvex {

// Stores five field names and a priority behind a COM interface, with copying, comparison, stream,
// XML and description support on the same object. The name getters are inline and hand the text
// out through CopyTextOut, while the setters take it in through CopyTextIn. The members are
// independent of one another: no setter checks or changes another value, so they can be set in any
// order.
class StreetNameFields final
    : public ComObject<IStreetNameFields, IClone, StatelessPersistStream, IXMLSerialize, IGPDescribe> {
 public:
  explicit StreetNameFields(IUnknown* outer) : ComObject(outer) {}

  const wchar_t* GetClassName() const override { return L"StreetNameFields"; }
  HRESULT GetClassID(CLSID* out) override { return WriteClassId(CLSID_StreetNameFields, out); }

  // IStreetNameFields
  HRESULT get_PrefixDirectionFieldName(BSTR* name) override { return CopyTextOut(prefixDirection_, name); }
  HRESULT put_PrefixDirectionFieldName(BSTR name) override;
  HRESULT get_PrefixTypeFieldName(BSTR* name) override { return CopyTextOut(prefixType_, name); }
  HRESULT put_PrefixTypeFieldName(BSTR name) override;
  HRESULT get_StreetNameFieldName(BSTR* name) override { return CopyTextOut(streetName_, name); }
  HRESULT put_StreetNameFieldName(BSTR name) override;
  HRESULT get_SuffixTypeFieldName(BSTR* name) override { return CopyTextOut(suffixType_, name); }
  HRESULT put_SuffixTypeFieldName(BSTR name) override;
  HRESULT get_SuffixDirectionFieldName(BSTR* name) override { return CopyTextOut(suffixDirection_, name); }
  HRESULT put_SuffixDirectionFieldName(BSTR name) override;
  HRESULT get_Priority(LONG* priority) override;
  HRESULT put_Priority(LONG priority) override;

  // IClone
  HRESULT Clone(IClone** out) override;
  HRESULT Assign(IClone* source) override;
  HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) override;
  HRESULT IsIdentical(IClone* other, VARIANT_BOOL* identical) override;

  // IPersistStream
  HRESULT Load(IStream* stream) override;
  // The flag has no effect, as the object keeps no record of unsaved changes.
  HRESULT Save(IStream* stream, BOOL clearDirty) override;

  // IXMLSerialize
  HRESULT Serialize(IXMLSerializeData* data) override;
  HRESULT Deserialize(IXMLSerializeData* data) override;

  // IGPDescribe
  HRESULT Describe(BSTR name, VARIANT* value) override;

 private:
  // These five stand in the order in which Load and Save list them, but it is the lists in those
  // methods, not this declaration order, that fix the stream layout.
  String prefixDirection_;
  String prefixType_;
  String streetName_;
  String suffixDirection_;
  String suffixType_;
  LONG priority_ = 0;  // a new set starts at priority 0
};

}  // namespace kalvex
