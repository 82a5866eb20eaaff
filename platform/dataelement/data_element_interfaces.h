// The data-element library's faces: data elements and their dataset and geo-dataset parts, the
// geoprocessing value and data type, data-type factories and their type names, and the catalog's
// filter face. The host's constants these classes are made with live here too.
#pragma once

#include "platform/com/variant.h"
#include "platform/core/host_objects.h"

struct IEnvelope;
struct ISpatialReference;
struct IGPDataType;
struct IGPDataTypeName;

// A geoprocessing value: its data type and its text form.
KX_INTERFACE(IGPValue, "0E885FAD-B3BD-40B2-9B7C-DF3AF8A07D45") : IUnknown {
  virtual HRESULT get_DataType(IGPDataType * *type) = 0;
  virtual HRESULT IsEmpty(VARIANT_BOOL * empty) = 0;
  virtual HRESULT Empty() = 0;
  virtual HRESULT GetAsText(BSTR * text) = 0;
  virtual HRESULT SetAsText(BSTR text) = 0;
};

KX_INTERFACE(IDataElement, "C495C71E-CEFE-43EC-B188-8D62DA6D563A") : IUnknown {
  virtual HRESULT get_Type(BSTR * type) = 0;
  virtual HRESULT put_Type(BSTR type) = 0;
  virtual HRESULT get_Name(BSTR * name) = 0;
  virtual HRESULT put_Name(BSTR name) = 0;
  virtual HRESULT get_CatalogPath(BSTR * path) = 0;
  virtual HRESULT put_CatalogPath(BSTR path) = 0;
  virtual HRESULT get_Children(IArray * *children) = 0;
  virtual HRESULT putref_Children(IArray * children) = 0;
  virtual HRESULT get_ChildrenExpanded(VARIANT_BOOL * expanded) = 0;
  virtual HRESULT put_ChildrenExpanded(VARIANT_BOOL expanded) = 0;
  virtual HRESULT get_MetadataRetrieved(VARIANT_BOOL * retrieved) = 0;
  virtual HRESULT put_MetadataRetrieved(VARIANT_BOOL retrieved) = 0;
  virtual HRESULT get_FullPropsRetrieved(VARIANT_BOOL * retrieved) = 0;
  virtual HRESULT put_FullPropsRetrieved(VARIANT_BOOL retrieved) = 0;
  // Parts of the catalog path: the folder, the last component, it without and its extension.
  virtual HRESULT GetPath(BSTR * path) = 0;
  virtual HRESULT GetFile(BSTR * file) = 0;
  virtual HRESULT GetBaseName(BSTR * baseName) = 0;
  virtual HRESULT GetExtension(BSTR * extension) = 0;
};

KX_INTERFACE(IMetadata, "10FEDDC9-8857-4D92-B641-CDE5D36156C6") : IUnknown {
  // The getter hands out a copy; the setter keeps a copy.
  virtual HRESULT get_Metadata(IPropertySet * *metadata) = 0;
  virtual HRESULT put_Metadata(IPropertySet * metadata) = 0;
  virtual HRESULT Synchronize(LONG action, LONG interval) = 0;
};

KX_INTERFACE(IDEDataset, "DD557C09-01F4-411E-B32D-7A2F91288486") : IUnknown {
  virtual HRESULT get_DatasetType(LONG * type) = 0;
  virtual HRESULT put_DatasetType(LONG type) = 0;
  virtual HRESULT get_Versioned(VARIANT_BOOL * versioned) = 0;
  virtual HRESULT put_Versioned(VARIANT_BOOL versioned) = 0;
  virtual HRESULT get_DSID(LONG * dsid) = 0;
  virtual HRESULT put_DSID(LONG dsid) = 0;
  virtual HRESULT get_CanVersion(VARIANT_BOOL * canVersion) = 0;
  virtual HRESULT put_CanVersion(VARIANT_BOOL canVersion) = 0;
};

KX_INTERFACE(IDEGeoDataset, "E29B0323-FF83-4B79-84EE-3BF799150C79") : IUnknown {
  // The getters hand out the held objects themselves; null when there are none.
  virtual HRESULT get_Extent(IEnvelope * *extent) = 0;
  virtual HRESULT putref_Extent(IEnvelope * extent) = 0;
  virtual HRESULT get_SpatialReference(ISpatialReference * *reference) = 0;
  virtual HRESULT putref_SpatialReference(ISpatialReference * reference) = 0;
};

// A geoprocessing data type: what its values are, how they are made and checked.
KX_INTERFACE(IGPDataType, "4FCEA167-4BFF-42DF-9156-6AB0A0BC8BFF") : IUnknown {
  virtual HRESULT get_Name(BSTR * name) = 0;
  virtual HRESULT get_DisplayName(BSTR * name) = 0;
  virtual HRESULT get_ControlCLSID(IUID * *clsid) = 0;
  // The type's name object, from its factory.
  virtual HRESULT get_FullName(IGPDataTypeName * *name) = 0;
  virtual HRESULT get_HelpFile(BSTR * file) = 0;
  virtual HRESULT get_HelpContext(LONG * context) = 0;
  virtual HRESULT get_MetadataFile(BSTR * file) = 0;
  // A new value of the type, set from the text (an empty text leaves it empty).
  virtual HRESULT CreateValue(BSTR text, IGPValue * *value) = 0;
  virtual HRESULT ValidateDataType(IGPDataType * type, VARIANT_BOOL * valid) = 0;
  virtual HRESULT ValidateValue(IGPValue * value, VARIANT_BOOL * valid) = 0;
};

KX_INTERFACE(IDataElementType, "F6C3D3AE-6E4C-4E5F-BB31-033AE5F571D2") : IUnknown {
  virtual HRESULT CreateOutputDataElement(BSTR catalogPath, IDataElement * *element) = 0;
};

// Markers of the dataset and geo-dataset data types; no methods.
KX_INTERFACE(IDEDatasetType, "D0357A77-DBD7-4045-ABAC-1CB3B60DB1F5") : IUnknown{};
KX_INTERFACE(IDEGeoDatasetType, "0A4A36B7-121A-4D7C-8EFA-1BFA57DBEDF2") : IUnknown{};

struct IGPDataTypeFactory;

// The name of a data type: its texts and the factory that makes it.
KX_INTERFACE(IGPDataTypeName, "17A47938-E1ED-4D82-A1D1-D274465FCBC4") : IUnknown {
  virtual HRESULT get_Name(BSTR * name) = 0;
  virtual HRESULT put_Name(BSTR name) = 0;
  virtual HRESULT get_DisplayName(BSTR * name) = 0;
  virtual HRESULT put_DisplayName(BSTR name) = 0;
  virtual HRESULT get_Category(BSTR * category) = 0;
  virtual HRESULT put_Category(BSTR category) = 0;
  virtual HRESULT get_Description(BSTR * description) = 0;
  virtual HRESULT put_Description(BSTR description) = 0;
  virtual HRESULT get_Factory(IGPDataTypeFactory * *factory) = 0;
  virtual HRESULT putref_Factory(IGPDataTypeFactory * factory) = 0;
};

KX_INTERFACE(IEnumGPDataTypeName, "4DAA55F1-B959-4C53-990B-A871B19BA3D6") : IUnknown {
  virtual HRESULT Next(IGPDataTypeName * *name) = 0;  // S_FALSE with null at the end
  virtual HRESULT Reset() = 0;
};

KX_INTERFACE(IGPDataTypeFactory, "1AFF0D88-E9B8-4571-8DF1-217DCAF48A50") : IUnknown {
  virtual HRESULT get_CLSID(IUID * *clsid) = 0;
  virtual HRESULT GetDataType(BSTR name, IGPDataType * *type) = 0;
  virtual HRESULT GetDataTypeName(BSTR name, IGPDataTypeName * *name_) = 0;
  virtual HRESULT GetDataTypeNames(IEnumGPDataTypeName * *names) = 0;
};

// The catalog filters a data type offers the browse dialogs.
KX_INTERFACE(ICqFilterInfo, "A0D997FE-E35D-4005-ADA0-ECAF687ACF3E") : IUnknown {
  virtual HRESULT get_OpenCqObjectFilters(IArray * *filters) = 0;
  virtual HRESULT get_SaveCqObjectFilters(IArray * *filters) = 0;
};

inline constexpr const IID& IID_IGPValue = iid_of<IGPValue>();
inline constexpr const IID& IID_IDataElement = iid_of<IDataElement>();
inline constexpr const IID& IID_IMetadata = iid_of<IMetadata>();
inline constexpr const IID& IID_IDEDataset = iid_of<IDEDataset>();
inline constexpr const IID& IID_IDEGeoDataset = iid_of<IDEGeoDataset>();
inline constexpr const IID& IID_IGPDataType = iid_of<IGPDataType>();
inline constexpr const IID& IID_IDataElementType = iid_of<IDataElementType>();
inline constexpr const IID& IID_IGPDataTypeName = iid_of<IGPDataTypeName>();
inline constexpr const IID& IID_IEnumGPDataTypeName = iid_of<IEnumGPDataTypeName>();
inline constexpr const IID& IID_IGPDataTypeFactory = iid_of<IGPDataTypeFactory>();
inline constexpr const IID& IID_ICqFilterInfo = iid_of<ICqFilterInfo>();

// The host's data-type name class.
inline constexpr CLSID CLSID_GPDataTypeName = MakeGuid("960CB02A-8CAF-442B-ACF7-6B6256FC19F9");

namespace ulvoForwardDeclare {
// The catalog's filter of Kalvex datasets and the dataset control of the geoprocessing dialogs.
inline constexpr CLSID CLSID_CqFilterKalvexs = MakeGuid("617EAC7C-802F-48E1-9F15-CA5699798821");
inline constexpr CLSID CLSID_MdDatasetCtrl = MakeGuid("8957B520-68EB-43D9-82ED-0CEC114C1365");
}  // namespace ulvoForwardDeclare

namespace DEConstants {
inline constexpr OLECHAR c_ulvoDataTypeHelpfile[] = L"ulvo_gp_datatypes.chm";
}  // namespace DEConstants
