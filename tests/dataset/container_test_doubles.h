// The catalog containers that own a Kalvex, as doubles: the feature-dataset extension over a real
// feature dataset, the workspace extension over a real workspace, and the bare containers that
// validation tells apart. The real extensions replace them once they land.
#pragma once

#include <string>
#include <vector>

#include "framework/dataset_interfaces.h"
#include "framework/object_base.h"
#include "platform/com/bstr.h"
#include "platform/com/ref_counted.h"
#include "platform/gis/geodatabase.h"
#include "platform/gis/objects.h"

namespace kalvex::testing {

// The Kalvexes a container lists, through the host's own fixed-list enumeration.
using DatasetEnumDouble = kxgis::ObjectList<IEnumDataset, IDataset>;

// The second container face's members that the Kalvex and its extensions never call on a double.
template <class Base>
class UnusedContainerItems : public Base {
 public:
  using Base::Base;

  HRESULT GetEntryByIndex(LONG, LONG, IDEDataset**) override { return E_NOTIMPL; }
  HRESULT GetEntryCount(LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT FindEntry(LONG, IUnknown*, IDataset**) override { return E_NOTIMPL; }
  HRESULT GetEntryName(LONG, IUnknown*, IUnknown**) override { return E_NOTIMPL; }
  HRESULT ContainsEntryName(LONG, BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT QueryOptionA(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT IsEntrySource(LONG, IUnknown*, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT GetEntryNames(LONG, IUnknown**) override { return E_NOTIMPL; }
  HRESULT QueryOptionB(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT UpgradeSpatialReferencePrecision(double, double, double) override { return E_NOTIMPL; }
  HRESULT GetMembershipDomain(IUnknown*, IUnknown**) override { return E_NOTIMPL; }
  HRESULT RefreshEntries() override { return E_NOTIMPL; }
};

// What both extensions share as containers: the Kalvexes they list for type 19.
// Of the second container face only the calls a Kalvex makes are recorded: the definition it hands
// back after a schema change and the entry it removes.
template <class Extension>
class ContainerDouble : public UnusedContainerItems<RefCounted<IDatasetContainer, IDatasetContainerItems, Extension>> {
 public:
  void AddKalvex(IDataset* kalvex) { kalvexes_.push_back(ComPtr<IDataset>(kalvex)); }
  int updates = 0;
  ComPtr<IUnknown> lastDefinition;
  LONG removedId = 0;

  HRESULT RegisterEntry(BSTR, IDEDataset*, IUnknown*, LONG) override { return E_NOTIMPL; }
  HRESULT RemoveEntry(LONG, LONG id) override {
    removedId = id;
    return S_OK;
  }
  HRESULT UpdateEntryDefinition(IUnknown* definition) override {
    ++updates;
    lastDefinition = ComPtr<IUnknown>(definition);
    return S_OK;
  }

  HRESULT GetDatasets(LONG type, IEnumDataset** out) override {
    if (!out) return E_POINTER;
    *out = new DatasetEnumDouble(type == kKalvexDatasetType ? kalvexes_ : std::vector<ComPtr<IDataset>>{});
    return S_OK;
  }
  HRESULT AddDataset(IDataset*) override { return E_NOTIMPL; }
  HRESULT GetDatasetByIndex(LONG, LONG, IDataset**) override { return E_NOTIMPL; }
  HRESULT GetDatasetCount(LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT GetDatasetByName(LONG, BSTR, IDataset**) override { return E_NOTIMPL; }
  HRESULT GetDatasetNames(LONG, IUnknown**) override { return E_NOTIMPL; }
  HRESULT GetDatasetTypes(IIntegerList**) override { return E_NOTIMPL; }
  HRESULT CreateDataset(IUnknown*, IDataset**) override { return E_NOTIMPL; }
  HRESULT GetDatasetByID(LONG, LONG, IDataset**) override { return E_NOTIMPL; }

 private:
  std::vector<ComPtr<IDataset>> kalvexes_;
};

// The feature-dataset extension as a container.
class FeatureDatasetContainerDouble final : public ContainerDouble<IFeatureDatasetExtension> {
 public:
  explicit FeatureDatasetContainerDouble(IFeatureDataset* dataset) : dataset_(dataset) {}
  HRESULT get_FeatureDataset(IFeatureDataset** out) override {
    if (!out) return E_POINTER;
    *out = dataset_.CopyOut();
    return S_OK;
  }
  HRESULT Init(IUnknown*) override { return S_OK; }
  HRESULT HasCapability(LONG, VARIANT_BOOL* out) override { return out ? (*out = VARIANT_FALSE, S_OK) : E_POINTER; }

 private:
  ComPtr<IFeatureDataset> dataset_;
};

// The workspace extension as a container.
class WorkspaceContainerDouble final : public ContainerDouble<IWorkspaceExtension2> {
 public:
  explicit WorkspaceContainerDouble(IWorkspace* workspace) : workspace_(workspace) {}
  HRESULT get_Workspace(IWorkspace** out) override {
    if (!out) return E_POINTER;
    *out = workspace_.CopyOut();
    return S_OK;
  }
  HRESULT get_Name(BSTR* out) override { return out ? (*out = SysAllocString(L"Kalvex"), S_OK) : E_POINTER; }
  HRESULT get_GUID(IUID**) override { return E_NOTIMPL; }
  HRESULT get_DatasetNameList(LONG, IUnknown**) override { return E_NOTIMPL; }
  HRESULT get_TableNameList(IUnknown**) override { return E_NOTIMPL; }
  HRESULT HandlesDatasetType(LONG type, VARIANT_BOOL* out) override {
    return out ? (*out = type == kKalvexDatasetType ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_POINTER;
  }

 private:
  ComPtr<IWorkspace> workspace_;
};

// A feature dataset that knows only its workspace (none: E_FAIL).
class FakeFeatureDataset final : public ComObject<IFeatureDataset, IDataset> {
 public:
  FakeFeatureDataset(IUnknown* outer, IWorkspace* workspace) : ComObject(outer), workspace_(workspace) {}
  HRESULT CreateFeatureClass(BSTR, IFields*, const CLSID*, const CLSID*, LONG, BSTR, BSTR, IFeatureClass**) override {
    return E_NOTIMPL;
  }
  HRESULT get_Classes(IEnumDataset**) override { return E_NOTIMPL; }
  HRESULT OpenFeatureClass(BSTR, IFeatureClass**) override { return E_NOTIMPL; }
  HRESULT get_Name(BSTR*) override { return E_NOTIMPL; }
  HRESULT get_Type(LONG*) override { return E_NOTIMPL; }
  HRESULT get_Workspace(IWorkspace** out) override {
    *out = workspace_.CopyOut();
    return workspace_ ? S_OK : E_FAIL;
  }
  HRESULT Delete() override { return E_NOTIMPL; }
  HRESULT Rename(BSTR) override { return E_NOTIMPL; }
  HRESULT get_FullName(IUnknown**) override { return E_NOTIMPL; }

 private:
  ComPtr<IWorkspace> workspace_;
};

// The two catalog containers as validation tells them apart: the workspace extension answers its
// service face, the feature-dataset extension does not.
class FakeContainer final : public ComObject<IFeatureDatasetExtension> {
 public:
  FakeContainer(IUnknown* outer, bool workspaceExtension, IFeatureDataset* dataset = nullptr)
      : ComObject(outer), workspaceExtension_(workspaceExtension), dataset_(dataset) {}
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (workspaceExtension_ && riid == IID_IKalvexWorkspaceServices) {
      *ppv = NonDelegatingUnknown();
      NonDelegatingAddRef();
      return S_OK;
    }
    if (workspaceExtension_ && riid == iid_of<IFeatureDatasetExtension>()) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return ComObject::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT get_FeatureDataset(IFeatureDataset** dataset) override {
    *dataset = dataset_.CopyOut();
    return S_OK;
  }
  HRESULT Init(IUnknown*) override { return S_OK; }
  HRESULT HasCapability(LONG, VARIANT_BOOL* has) override { *has = VARIANT_FALSE; return S_OK; }

 private:
  bool workspaceExtension_;
  ComPtr<IFeatureDataset> dataset_;
};

inline ComPtr<IUnknown> MakeContainer(bool workspaceExtension, IFeatureDataset* dataset = nullptr) {
  ComPtr<IUnknown> container;
  CreateObject<FakeContainer>(&container, workspaceExtension, dataset);
  return container;
}

// A feature-dataset extension whose feature dataset lives in the workspace.
inline ComPtr<IUnknown> FeatureDatasetContainerIn(IWorkspace* workspace) {
  ComPtr<IFeatureDataset> dataset;
  CreateObject<FakeFeatureDataset>(&dataset, workspace);
  return MakeContainer(false, dataset.Get());
}

}  // namespace kalvex::testing
