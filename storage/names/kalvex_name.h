// KalvexName: the name object of a Kalvex. It names the Kalvex without opening it: its qualified
// name, the catalog's category text, the workspace's name and, in a spatial database, the name of
// the feature dataset that holds it; the listings also hand it the Kalvex's ids and definition.
// Opening the name opens the workspace (and the feature dataset) again and asks their container
// for the Kalvex. Only the name, category, parent and workspace names are persisted.
#pragma once

#include "framework/dataset_interfaces.h"
#include "framework/kalvex_interfaces.h"
#include "framework/name_interfaces.h"
#include "framework/object_base.h"
#include "platform/core/stream.h"
#include "platform/core/text.h"

namespace kalvex::storage {

using KalvexNameFaces = ComObject<INameOpen, IDatasetName, IKalvexNameParent, IKalvexNameProperties, IPersistStream,
                                  IMetadata, IDatasetNameExtra, IDatasetNameExtra2>;

class KalvexName final : public KalvexNameFaces {
 public:
  explicit KalvexName(IUnknown* outer) : ComObject(outer) {}
  ~KalvexName() override;

  const wchar_t* GetClassName() const override { return L"KalvexName"; }
  HRESULT GetClassID(CLSID* out) override;

  // INameOpen
  HRESULT put_NameString(BSTR name) override;
  HRESULT get_NameString(BSTR* out) override;
  HRESULT Open(IUnknown** out) override;
  // IDatasetName, IDatasetName2
  HRESULT get_Name(BSTR* out) override { return get_NameString(out); }
  HRESULT put_Name(BSTR name) override { return put_NameString(name); }
  HRESULT get_Type(LONG* out) override;
  HRESULT get_Category(BSTR* out) override;
  HRESULT put_Category(BSTR category) override;
  HRESULT get_WorkspaceName(IWorkspaceName** out) override;
  HRESULT putref_WorkspaceName(IWorkspaceName* name) override;
  HRESULT get_NameList(IUnknown** out) override;
  HRESULT GetRelatedNames(LONG datasetType, IEnumDatasetName** out) override;
  HRESULT SetRelatedName(IDatasetName* name) override;
  // IKalvexNameParent
  HRESULT get_Parent(IDatasetName** parent) override;
  HRESULT putref_Parent(IDatasetName* parent) override;
  // IKalvexNameProperties
  HRESULT get_DatasetID(LONG* id) override;
  HRESULT put_DatasetID(LONG id) override;
  HRESULT get_FeatureDatasetID(LONG* id) override;
  HRESULT put_FeatureDatasetID(LONG id) override;
  HRESULT putref_Definition(IUnknown* definition) override;
  HRESULT get_Definition(IDEKalvex** definition) override;
  // IPersistStream
  HRESULT IsDirty() override { return S_OK; }
  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;
  HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
  // IMetadata
  HRESULT get_Metadata(IPropertySet** metadata) override;
  HRESULT put_Metadata(IPropertySet* metadata) override;
  HRESULT Synchronize(LONG action, LONG interval) override;
  // IDatasetNameExtra, IDatasetNameExtra2
  HRESULT ForwardNameExtra(VARIANT value) override;
  HRESULT GetWorkspaceDatasetInfo(IUnknown** info) override;

 private:
  // The workspace this name's workspace name opens; E_FAIL without one.
  HRESULT OpenWorkspace(ComPtr<IWorkspace>& workspace);
  HRESULT OpenInFeatureDataset(IUnknown** out);
  HRESULT OpenInWorkspace(IWorkspace* workspace, IUnknown** out);

  LONG datasetID_ = -1;
  LONG featureDatasetID_ = -1;
  String name_;
  String category_;
  ComPtr<IDatasetName> parentName_;
  ComPtr<IWorkspaceName> workspaceName_;
  ComPtr<IUnknown> definition_;
};

}  // namespace kalvex::storage
