// DEGeoDatasetType: the base of a geo-dataset data type. The derived type fills its identity
// (names, help file, its own, its factory's, its values' and its control's class identifiers, the
// type and value interface identifiers); the base names the type, makes and checks values and
// answers the type's full name through its factory. IUnknown is the derived class's.
#pragma once

#include "platform/com/com_ptr.h"
#include "platform/core/text.h"
#include "platform/dataelement/data_element_interfaces.h"

struct DataTypeIdentity {
  const OLECHAR* name;
  String displayName;
  const OLECHAR* helpFile;
  CLSID typeClsid;
  CLSID factoryClsid;
  CLSID valueClsid;
  CLSID controlClsid;
  IID typeIid;
  IID valueIid;
};

class DEGeoDatasetType : public IGPDataType, public IDataElementType {
 public:
  // IGPDataType
  HRESULT get_Name(BSTR* name) override;
  HRESULT get_DisplayName(BSTR* name) override;
  HRESULT get_ControlCLSID(IUID** clsid) override;
  HRESULT get_FullName(IGPDataTypeName** name) override;
  HRESULT get_HelpFile(BSTR* file) override;
  HRESULT get_HelpContext(LONG* context) override;
  HRESULT get_MetadataFile(BSTR* file) override;
  HRESULT CreateValue(BSTR text, IGPValue** value) override;
  // Valid for a type of the same name (ignoring case).
  HRESULT ValidateDataType(IGPDataType* type, VARIANT_BOOL* valid) override;
  // Valid for a value that answers the value interface.
  HRESULT ValidateValue(IGPValue* value, VARIANT_BOOL* valid) override;

  // IDataElementType: a new value with the catalog path.
  HRESULT CreateOutputDataElement(BSTR catalogPath, IDataElement** element) override;

 protected:
  explicit DEGeoDatasetType(DataTypeIdentity identity) : identity_(std::move(identity)) {}
  virtual ~DEGeoDatasetType() = default;

  // The first three IClone operations of a type: a type has no state beyond its class.
  HRESULT Clone(IClone** out);
  HRESULT Assign(IClone* source);
  HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal);

 private:
  DataTypeIdentity identity_;
};
