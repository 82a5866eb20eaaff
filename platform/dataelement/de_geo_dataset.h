// DEGeoDataset: the base of a geo-dataset data element — its identity, catalog place, browse state,
// metadata, dataset fields, extent and spatial reference — with the stream block, XML part, copy,
// comparison and description of those fields that a derived element calls from its own. The
// derived class supplies IUnknown and answers the faces through its own QueryInterface.
#pragma once

#include <cstdint>
#include <utility>

#include "platform/com/com_ptr.h"
#include "platform/core/stream.h"
#include "platform/core/text.h"
#include "platform/dataelement/data_element_interfaces.h"
#include "platform/gis/geometry.h"
#include "platform/xml/xml_serialize.h"

// The VARIANT forms of a geoprocessing description. The out VARIANT is written without clearing.
namespace GPValue {
HRESULT DescribeBoolean(VARIANT_BOOL value, VARIANT* out);
// VT_UNKNOWN holding the object with one reference (null for no object).
HRESULT DescribeUnknown(IUnknown* value, VARIANT* out);
// The value name without the prefix and suffix it carries, as a VT_BSTR.
HRESULT DescribeType(const OLECHAR* valueName, const OLECHAR* prefix, const OLECHAR* suffix, VARIANT* out);
}  // namespace GPValue

class DEGeoDataset : public IGPValue, public IDataElement, public IMetadata, public IDEDataset, public IDEGeoDataset {
 public:
  // IGPValue. Empty means no name and no catalog path; the text form is the catalog path.
  HRESULT get_DataType(IGPDataType** type) override;
  HRESULT IsEmpty(VARIANT_BOOL* empty) override;
  HRESULT Empty() override;
  HRESULT GetAsText(BSTR* text) override;
  HRESULT SetAsText(BSTR text) override;

  // IDataElement
  HRESULT get_Type(BSTR* type) override;
  HRESULT put_Type(BSTR type) override;
  HRESULT get_Name(BSTR* name) override;
  HRESULT put_Name(BSTR name) override;
  HRESULT get_CatalogPath(BSTR* path) override;
  HRESULT put_CatalogPath(BSTR path) override;
  HRESULT get_Children(IArray** children) override;
  HRESULT putref_Children(IArray* children) override;
  HRESULT get_ChildrenExpanded(VARIANT_BOOL* expanded) override;
  HRESULT put_ChildrenExpanded(VARIANT_BOOL expanded) override;
  HRESULT get_MetadataRetrieved(VARIANT_BOOL* retrieved) override;
  HRESULT put_MetadataRetrieved(VARIANT_BOOL retrieved) override;
  HRESULT get_FullPropsRetrieved(VARIANT_BOOL* retrieved) override;
  HRESULT put_FullPropsRetrieved(VARIANT_BOOL retrieved) override;
  HRESULT GetPath(BSTR* path) override;
  HRESULT GetFile(BSTR* file) override;
  HRESULT GetBaseName(BSTR* baseName) override;
  HRESULT GetExtension(BSTR* extension) override;

  // IMetadata
  HRESULT get_Metadata(IPropertySet** metadata) override;
  HRESULT put_Metadata(IPropertySet* metadata) override;
  HRESULT Synchronize(LONG, LONG) override { return S_OK; }

  // IDEDataset
  HRESULT get_DatasetType(LONG* type) override;
  HRESULT put_DatasetType(LONG type) override;
  HRESULT get_Versioned(VARIANT_BOOL* versioned) override;
  HRESULT put_Versioned(VARIANT_BOOL versioned) override;
  HRESULT get_DSID(LONG* dsid) override;
  HRESULT put_DSID(LONG dsid) override;
  HRESULT get_CanVersion(VARIANT_BOOL* canVersion) override;
  HRESULT put_CanVersion(VARIANT_BOOL canVersion) override;

  // IDEGeoDataset
  HRESULT get_Extent(IEnvelope** extent) override;
  HRESULT putref_Extent(IEnvelope* extent) override;
  HRESULT get_SpatialReference(ISpatialReference** reference) override;
  HRESULT putref_SpatialReference(ISpatialReference* reference) override;

  // Whether the derived element's own XML part is written and read: only while the first flag is
  // 0 and the second (FullPropsRetrieved) is set.
  bool OwnXmlPartWanted() const { return nameOnlyXml_ == 0 && fullPropsRetrieved_ != 0; }
  // The first gate flag: a host writing a name-only document sets it.
  void SetNameOnlyXml(bool nameOnly) { nameOnlyXml_ = nameOnly ? 1 : 0; }

 protected:
  DEGeoDataset(REFCLSID elementClsid, REFCLSID dataTypeClsid, const OLECHAR* elementType, LONG datasetType);
  virtual ~DEGeoDataset();
  DEGeoDataset(const DEGeoDataset&) = delete;
  DEGeoDataset& operator=(const DEGeoDataset&) = delete;

  // What the derived element calls from its own faces.
  HRESULT IsDirty() const { return dirty_ ? S_OK : S_FALSE; }
  // For a derived element that saves or loads in steps of its own and settles the state after.
  void SetDirty(bool dirty) { dirty_ = dirty; }
  HRESULT GetSizeMax(ULARGE_INTEGER*) const { return E_NOTIMPL; }
  HRESULT Save(IStream* stream, BOOL clearDirty);
  HRESULT Load(IStream* stream);
  HRESULT Serialize(IXMLSerializeData* data);
  HRESULT Deserialize(IXMLSerializeData* data);
  // The base fields of another element, read through its faces; self is the derived object's
  // IClone (the other is refused when it is self, as there is nothing to copy).
  HRESULT Assign(IClone* self, IClone* source);
  HRESULT IsEqual(IClone* self, IClone* other, VARIANT_BOOL* equal);
  // The general names of a dataset; S_FALSE (out untouched) for any other name.
  HRESULT Describe(BSTR name, VARIANT* out);

 private:
  void MarkDirty() { dirty_ = true; }
  // A setter of a stored field: the element becomes dirty.
  template <class T, class V>
  HRESULT Store(T& field, V&& value) {
    field = std::forward<V>(value);
    MarkDirty();
    return S_OK;
  }

  CLSID elementClsid_;
  CLSID dataTypeClsid_;
  int16_t nameOnlyXml_ = 0;
  int16_t fullPropsRetrieved_ = 1;
  int16_t childrenExpanded_ = 0;
  int16_t metadataRetrieved_ = 0;
  String type_;
  String name_;
  String catalogPath_;
  ComPtr<IArray> children_;
  ComPtr<IPropertySet> metadata_;
  LONG datasetType_;
  VARIANT_BOOL versioned_ = VARIANT_FALSE;
  VARIANT_BOOL canVersion_ = VARIANT_FALSE;
  LONG dsid_ = -1;
  ComPtr<IEnvelope> extent_;
  ComPtr<ISpatialReference> spatialReference_;
  bool dirty_ = false;
};
