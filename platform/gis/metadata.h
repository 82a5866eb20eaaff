// Dataset metadata as the host keeps it: an XML property set of path-like keys ("idinfo/citation"),
// the workspace faces that read and write a dataset's set, the faces a dataset reports renames and
// deletions through, and the host's synchroniser and value writer that fill a set from a dataset.
// Only spatial databases keep metadata here: a table of (type, name, key, value) rows.
#pragma once

#include "platform/core/host_objects.h"
#include "platform/gis/geodatabase.h"

// Answered by the metadata property set. Keys are paths; a key names its whole section.
KX_INTERFACE(IXmlPropertySet, "A1E3C5B7-2D4F-4A69-8B0C-7E9D1F2A3B46") : IUnknown {
  // Removes the key and every key below it ("key/..."); S_FALSE when there was none.
  virtual HRESULT DeleteProperty(BSTR key) = 0;
  // The set as an XML document: the keys' paths become nested elements.
  virtual HRESULT GetXml(BSTR* out) = 0;
};
inline constexpr CLSID CLSID_GisXmlPropertySet = MakeGuid("B2F4D6C8-3E50-4B7A-9C1D-8FAE20B34C57");

// A workspace's metadata of its datasets by type and name. GetMetadata gives an empty set for a
// dataset without metadata.
KX_INTERFACE(IWorkspaceMetadata, "C305E7D9-4F61-4C8B-AD2E-90BF31C45D68") : IUnknown {
  virtual HRESULT GetMetadata(LONG datasetType, BSTR name, IPropertySet** out) = 0;
  virtual HRESULT PutMetadata(LONG datasetType, BSTR name, IPropertySet* metadata) = 0;
  virtual HRESULT DeleteMetadata(LONG datasetType, BSTR name) = 0;
};

// The same addressed by a dataset's name object. None of the workspaces here answers it.
KX_INTERFACE(IWorkspaceMetadata2, "D416F8EA-5072-4D9C-BE3F-A1C042D56E79") : IUnknown {
  virtual HRESULT PutMetadataValue(IUnknown* datasetName, VARIANT value) = 0;
  virtual HRESULT PutMetadata(IUnknown* datasetName, IPropertySet* metadata) = 0;
};

// A value a workspace keeps for a dataset beside its metadata. None of the workspaces here answers it.
KX_INTERFACE(IWorkspaceDatasetExtra, "E52709FB-6183-4EAD-8F40-B2D153E67F8A") : IUnknown {
  virtual HRESULT PutValue(LONG datasetType, BSTR name, VARIANT value) = 0;
};

// The text of the object a workspace describes one of its datasets with (IWorkspaceDatasetInfo).
KX_INTERFACE(IDatasetInfoText, "07493B1D-8305-4FCF-A162-D4F37508AB01") : IUnknown {
  virtual HRESULT get_Text(BSTR* out) = 0;
};

// What a dataset of an extension tells its workspace after it renamed or deleted itself. The
// workspaces here answer it and count the calls (for the catalog's refresh).
KX_INTERFACE(IWorkspaceDatasetEvents, "F6381A0C-7294-4FBE-9051-C3E264F7809B") : IUnknown {
  virtual HRESULT OnDatasetRenamed(IDataset* dataset, BSTR oldName, BSTR newName) = 0;
  virtual HRESULT OnDatasetDeleted(IDataset* dataset) = 0;
  virtual HRESULT get_EventCount(LONG* out) = 0;
};

// Synchronise actions: always, only a set never synchronised (no "DatasetName" yet), never.
constexpr LONG kGisMetadataSyncAlways = 0;
constexpr LONG kGisMetadataSyncOnce = 1;
constexpr LONG kGisMetadataSyncNever = 2;

// The host's synchroniser: a dataset writes its own keys between Begin and Close and lets the
// synchroniser write the sections it knows (spatial domain, entities and attributes, citation).
KX_INTERFACE(IMetadataSynchronizer, "074A2B1D-83A5-40CF-A162-D4F375089AC0") : IUnknown {
  virtual HRESULT Begin(IPropertySet* metadata, LONG action, LONG interval, VARIANT_BOOL* goOn) = 0;
  virtual HRESULT Close(IPropertySet* metadata) = 0;
  virtual HRESULT PrepareWriter(IPropertySet* metadata) = 0;
  virtual HRESULT WriteGeoDataset(IGeoDataset* dataset, IPropertySet* metadata) = 0;
  // "eainfo/detailed<index>/enttyp/enttypl": the class's name; then its fields' names.
  virtual HRESULT WriteClassEntity(IFeatureClass* featureClass, LONG index, IPropertySet* metadata) = 0;
  virtual HRESULT WriteClassAttributes(IFeatureClass* featureClass, LONG index, IPropertySet* metadata) = 0;
  virtual HRESULT WriteDataset(IDataset* dataset, IPropertySet* metadata) = 0;
};
inline constexpr CLSID CLSID_GisMetadataSynchronizer = MakeGuid("185B3C2E-94B6-41D0-B273-E50486190BD1");

KX_INTERFACE(IMetadataValueWriter, "296C4D3F-A5C7-42E1-8384-F615972A1CE2") : IUnknown {
  virtual HRESULT WriteValue(IXmlPropertySet* metadata, BSTR key, VARIANT value) = 0;
};
inline constexpr CLSID CLSID_GisMetadataValueWriter = MakeGuid("3A7D5E40-B6D8-43F2-9495-0726A83B2DF3");

namespace kxgis {
class WorkspaceDriver;
// The metadata table of a spatial database, for the workspace's faces.
HRESULT ReadMetadata(WorkspaceDriver& driver, LONG datasetType, BSTR name, IPropertySet** out);
HRESULT WriteMetadata(WorkspaceDriver& driver, LONG datasetType, BSTR name, IPropertySet* metadata);
HRESULT DeleteMetadata(WorkspaceDriver& driver, LONG datasetType, BSTR name);
}  // namespace kxgis

namespace SorbaneUtil {
// Drops what the workspace keeps as metadata of the dataset; S_OK also when it keeps none.
HRESULT DeleteUserMetadata(IWorkspace* workspace, BSTR name, LONG datasetType);
// The dataset's metadata as the workspace keeps them by type and name; S_OK and none when it keeps
// none.
HRESULT ReadUserMetadata(IWorkspace* workspace, LONG datasetType, BSTR name, IPropertySet** out);
// Writes the dataset's metadata: through the workspace's face by name object when it has one (the
// name object is the dataset's own when it answers IDatasetName, else its full name), else by type
// and name; E_NOINTERFACE when the workspace keeps none.
HRESULT WriteUserMetadata(IWorkspace* workspace, IUnknown* dataset, LONG datasetType, BSTR name,
                          IPropertySet* metadata);
// Moves the dataset's metadata from its old name to its new one (whatever the new name had goes);
// S_OK also when the workspace keeps none.
HRESULT RenameUserMetadata(IWorkspace* workspace, BSTR oldName, BSTR newName, LONG datasetType);
}  // namespace SorbaneUtil

namespace PemmetUtil {
// S_OK when the connected user owns the dataset, S_FALSE when not. Local files have one user, who
// owns everything in them.
HRESULT UserIsOwner(IWorkspace* workspace, BSTR name);
}  // namespace PemmetUtil
