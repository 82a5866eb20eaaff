// NetworkDirections: the dataset-wide directions settings — the length, time and road-class
// attribute names, the default output length units and the signpost feature class and table.
#pragma once

#include "definition/value_object_support.h"
#include "framework/object_base.h"
#include "platform/xml/xml_serialize.h"

namespace kalvex {

// Value object whose whole state is five names and one unit, offered through separate interfaces
// for settings, validation, persistence, copying and description. The names are plain text: the
// setters do not check that such an attribute, feature class or table exists. The signpost members
// live on a second interface, so code that receives another implementation has to query for it
// before using them. A new field has to be added to the stream, XML, clone, assign, comparison and
// description code alike, or it gets lost on one of those paths.
class NetworkDirections final
    : public ComObject<INetworkDirections, INetworkDirections2, ISchemaItemValidation, StatelessPersistStream, IClone,
                       IXMLSerialize, IGPDescribe> {
 public:
  explicit NetworkDirections(IUnknown* outer) : ComObject(outer) {}

  const wchar_t* GetClassName() const override { return L"NetworkDirections"; }
  HRESULT GetClassID(CLSID* out) override { return WriteClassId(CLSID_NetworkDirections, out); }

  // INetworkDirections. The units setter accepts feet, yards, miles, meters and kilometers only.
  HRESULT get_DefaultOutputLengthUnits(LONG* units) override;
  HRESULT put_DefaultOutputLengthUnits(LONG units) override;
  HRESULT get_LengthAttributeName(BSTR* name) override { return CopyTextOut(lengthAttribute_, name); }
  HRESULT put_LengthAttributeName(BSTR name) override;
  HRESULT get_TimeAttributeName(BSTR* name) override { return CopyTextOut(timeAttribute_, name); }
  HRESULT put_TimeAttributeName(BSTR name) override;
  HRESULT get_RoadClassAttributeName(BSTR* name) override { return CopyTextOut(roadClassAttribute_, name); }
  HRESULT put_RoadClassAttributeName(BSTR name) override;

  // INetworkDirections2
  HRESULT get_SignpostFeatureClassName(BSTR* name) override { return CopyTextOut(signpostFeatureClass_, name); }
  HRESULT put_SignpostFeatureClassName(BSTR name) override;
  HRESULT get_SignpostStreetsTableName(BSTR* name) override { return CopyTextOut(signpostStreetsTable_, name); }
  HRESULT put_SignpostStreetsTableName(BSTR name) override;

  // ISchemaItemValidation
  HRESULT Validate(IUnknown* container, IDEKalvex* definition, BSTR* text, LONG* code) override;
  // Turns a code, such as the one Validate stores, into text for the user.
  HRESULT GetErrorDescription(LONG code, BSTR* text) override { return DescribeErrorCode(code, text); }

  // IPersistStream
  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;

  // IClone
  HRESULT Clone(IClone** out) override;
  // Overwrites this object in place, whereas Clone creates a new one; the source must offer
  // INetworkDirections or the call is refused with nothing changed.
  HRESULT Assign(IClone* source) override;
  HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) override;
  HRESULT IsIdentical(IClone* other, VARIANT_BOOL* identical) override;

  // IXMLSerialize
  HRESULT Serialize(IXMLSerializeData* data) override;
  HRESULT Deserialize(IXMLSerializeData* data) override;

  // IGPDescribe
  HRESULT Describe(BSTR name, VARIANT* value) override;

 private:
  String lengthAttribute_;
  String timeAttribute_;
  String roadClassAttribute_;
  // Empty means that no signposts are configured, and Validate then accepts every container.
  String signpostFeatureClass_;
  String signpostStreetsTable_;
  // Miles is the starting value of each new object, and it stays in effect wherever the setter
  // refuses a unit.
  LONG defaultOutputLengthUnits_ = ulvoNAUMiles;
};

}  // namespace kalvex
