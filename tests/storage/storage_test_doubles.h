// Stand-ins for the stored-definition tests: a definition with a small stream form of its own (the
// real definition class registers in its place once it streams), the Kalvex name object, and a
// spatial database seen through a workspace that can switch table mode, release, name syntax and
// record cache.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "framework/guids.h"
#include "framework/kalvex_interfaces.h"
#include "framework/object_base.h"
#include "framework/source_interfaces.h"
#include "platform/com/class_map.h"
#include "platform/com/ref_counted.h"
#include "platform/core/stream.h"
#include "platform/core/text.h"
#include "platform/gis/aliases.h"
#include "platform/gis/system_tables.h"

namespace kalvex::testing {

// A definition that streams its name, build time, spatial reference and a payload, and remembers
// the document version of the stream it was last saved into or loaded from.
class StoredDefinitionDouble final
    : public ComObject<IDEKalvex, IDataElement, IDEGeoDataset, ISchemaItemState, IPersistStream> {
 public:
  explicit StoredDefinitionDouble(IUnknown* outer) : ComObject(outer) {}
  const wchar_t* GetClassName() const override { return L"DEKalvex"; }

  // IPersistStream
  HRESULT GetClassID(CLSID* out) override { return out ? (*out = CLSID_DEKalvex, S_OK) : E_POINTER; }
  HRESULT IsDirty() override { return S_OK; }
  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;
  HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

  // IDataElement
  HRESULT get_Name(BSTR* name) override { return name ? (*name = SysAllocStringView(name_), S_OK) : E_POINTER; }
  HRESULT put_Name(BSTR name) override {
    name_ = std::wstring(BstrView(name));
    return S_OK;
  }
  HRESULT get_Type(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_Type(BSTR) override { return E_NOTIMPL; }
  HRESULT get_CatalogPath(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_CatalogPath(BSTR) override { return E_NOTIMPL; }
  HRESULT get_Children(IArray**) override { return E_NOTIMPL; }
  HRESULT putref_Children(IArray*) override { return E_NOTIMPL; }
  HRESULT get_ChildrenExpanded(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_ChildrenExpanded(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_MetadataRetrieved(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_MetadataRetrieved(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_FullPropsRetrieved(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_FullPropsRetrieved(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT GetPath(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetFile(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetBaseName(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetExtension(BSTR*) override { return E_NOTIMPL; }

  // IDEGeoDataset
  HRESULT get_Extent(IEnvelope**) override { return E_NOTIMPL; }
  HRESULT putref_Extent(IEnvelope*) override { return E_NOTIMPL; }
  HRESULT get_SpatialReference(ISpatialReference** reference) override {
    return reference ? (*reference = reference_.CopyOut(), S_OK) : E_POINTER;
  }
  HRESULT putref_SpatialReference(ISpatialReference* reference) override {
    reference_ = ComPtr<ISpatialReference>(reference);
    return S_OK;
  }

  // ISchemaItemState
  HRESULT get_State(LONG* state) override { return state ? (*state = 0, S_OK) : E_POINTER; }
  HRESULT put_State(LONG) override { return S_OK; }
  HRESULT get_ID(LONG* id) override { return id ? (*id = id_, S_OK) : E_POINTER; }
  HRESULT put_ID(LONG id) override {
    id_ = id;
    return S_OK;
  }
  HRESULT ClearIDIfAdded() override { return S_OK; }

  // IDEKalvex: the build time and the workspace name hand-over are what storage touches.
  HRESULT get_BuildTime(LONG* time) override { return time ? (*time = buildTime_, S_OK) : E_POINTER; }
  HRESULT put_BuildTime(LONG time) override {
    buildTime_ = time;
    return S_OK;
  }
  HRESULT AcceptAndIgnore(IUnknown* anything) override {
    ++acceptedNames_;
    return S_OK;
  }
  HRESULT get_NetworkType(LONG*) override { return E_NOTIMPL; }
  HRESULT put_NetworkType(LONG) override { return E_NOTIMPL; }
  HRESULT get_Attributes(IArray**) override { return E_NOTIMPL; }
  HRESULT putref_Attributes(IArray*) override { return E_NOTIMPL; }
  HRESULT get_ConfigurationKeyword(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_ConfigurationKeyword(BSTR) override { return E_NOTIMPL; }
  HRESULT get_Sources(IArray**) override { return E_NOTIMPL; }
  HRESULT putref_Sources(IArray*) override { return E_NOTIMPL; }
  HRESULT get_NetworkDirections(INetworkDirections**) override { return E_NOTIMPL; }
  HRESULT putref_NetworkDirections(INetworkDirections*) override { return E_NOTIMPL; }
  HRESULT get_SupportsTurns(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_SupportsTurns(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_Buildable(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_Buildable(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_UserData(IPropertySet**) override { return E_NOTIMPL; }
  HRESULT put_UserData(IPropertySet*) override { return E_NOTIMPL; }
  HRESULT get_Properties(IPropertySet**) override { return E_NOTIMPL; }
  HRESULT put_Properties(IPropertySet*) override { return E_NOTIMPL; }
  HRESULT get_HierarchyAttribute(INetworkAttribute**) override { return E_NOTIMPL; }
  HRESULT putref_HierarchyAttribute(INetworkAttribute*) override { return E_NOTIMPL; }
  HRESULT put_EntryCount(LONG) override { return E_NOTIMPL; }
  HRESULT get_EntryCount(LONG*) override { return E_NOTIMPL; }
  HRESULT put_Entry(LONG, LONG) override { return E_NOTIMPL; }
  HRESULT get_Entry(LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT get_NetworkAssignments(IArray**) override { return E_NOTIMPL; }
  HRESULT get_LogicalNetworkName(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_LogicalNetworkName(BSTR) override { return E_NOTIMPL; }
  HRESULT SetChildrenState(LONG) override { return E_NOTIMPL; }
  HRESULT ClearChildIDsIfAdded() override { return E_NOTIMPL; }
  HRESULT FindSourceByName(BSTR, INetworkSource**) override { return E_NOTIMPL; }

  // What the tests look at.
  LONG savedVersion = 0;   // document version of the stream of the last Save (read back by Load)
  LONG acceptedNames_ = 0;
  std::string payload;     // opaque bytes, to give the image some size
  // Makes Save fail after writing this many bytes (-1: never).
  LONG failSaveAfter = -1;

 private:
  std::wstring name_;
  LONG buildTime_ = 0;
  LONG id_ = -1;
  ComPtr<ISpatialReference> reference_;
};

// Registers the stand-ins under the class identifiers storage creates.
void RegisterStorageDoubles();

// A new definition double with a name (and optionally a spatial reference).
ComPtr<IDEKalvex> MakeDefinition(const std::wstring& name, LONG buildTime = 0, ISpatialReference* reference = nullptr);
StoredDefinitionDouble* DoubleOf(IDEKalvex* definition);
std::wstring NameOf(IDEKalvex* definition);
LONG BuildTimeOf(IDEKalvex* definition);

// The Kalvex name object as the listings fill it.
class KalvexNameDouble final : public ComObject<IDatasetName, IKalvexNameProperties> {
 public:
  explicit KalvexNameDouble(IUnknown* outer) : ComObject(outer) {}
  HRESULT get_Name(BSTR* out) override { return Copy(name, out); }
  HRESULT put_Name(BSTR text) override { return Set(text, &name); }
  HRESULT get_Type(LONG* out) override { return out ? (*out = kKalvexDatasetType, S_OK) : E_POINTER; }
  HRESULT get_Category(BSTR* out) override { return Copy(category, out); }
  HRESULT put_Category(BSTR text) override { return Set(text, &category); }
  HRESULT get_WorkspaceName(IWorkspaceName** out) override {
    return out ? (*out = workspaceName.CopyOut(), S_OK) : E_POINTER;
  }
  HRESULT putref_WorkspaceName(IWorkspaceName* value) override {
    workspaceName = ComPtr<IWorkspaceName>(value);
    return S_OK;
  }
  HRESULT get_NameList(IUnknown** out) override { return out ? (*out = nullptr, S_OK) : E_POINTER; }
  HRESULT GetRelatedNames(LONG, IEnumDatasetName**) override { return E_NOTIMPL; }
  HRESULT SetRelatedName(IDatasetName*) override { return E_NOTIMPL; }
  HRESULT get_DatasetID(LONG* out) override { return out ? (*out = datasetId, S_OK) : E_POINTER; }
  HRESULT put_DatasetID(LONG id) override { return (datasetId = id, S_OK); }
  HRESULT get_FeatureDatasetID(LONG* out) override { return out ? (*out = featureDatasetId, S_OK) : E_POINTER; }
  HRESULT put_FeatureDatasetID(LONG id) override { return (featureDatasetId = id, S_OK); }
  HRESULT putref_Definition(IUnknown* value) override {
    definition = ComPtr<IUnknown>(value);
    return S_OK;
  }
  HRESULT get_Definition(IDEKalvex** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return definition ? definition->QueryInterface(iid_of<IDEKalvex>(), reinterpret_cast<void**>(out)) : S_OK;
  }

  std::wstring name, category;
  ComPtr<IWorkspaceName> workspaceName;
  LONG datasetId = -1, featureDatasetId = -1;
  ComPtr<IUnknown> definition;

 private:
  static HRESULT Copy(const std::wstring& text, BSTR* out) {
    return out ? (*out = BString(text.c_str()).Detach(), S_OK) : E_POINTER;
  }
  static HRESULT Set(BSTR text, std::wstring* field) {
    *field = std::wstring(BstrView(text));
    return S_OK;
  }
};

// A spatial database workspace seen through faces the tests set: the table mode (property 1/11),
// the release, names of database.owner.table parts, and a record cache of the Kalvex rows. Every
// other face is the real workspace's.
class DatabaseWorkspace final
    : public RefCounted<IWorkspace, IWorkspacePropertySource, IWorkspaceSqlSyntax, IDatabaseRelease,
                        IWorkspaceRecordCache> {
 public:
  explicit DatabaseWorkspace(IWorkspace* inner) : inner_(inner) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override;

  // IWorkspace
  HRESULT get_PathName(BSTR* out) override { return inner_->get_PathName(out); }
  HRESULT get_WorkspaceFactory(IWorkspaceFactory** out) override { return inner_->get_WorkspaceFactory(out); }
  HRESULT get_Datasets(LONG type, IEnumDataset** out) override { return inner_->get_Datasets(type, out); }
  HRESULT ExecuteSQL(BSTR statement) override {
    statements.push_back(std::wstring(BstrView(statement)));
    return inner_->ExecuteSQL(statement);
  }
  HRESULT Exists(BSTR name, VARIANT_BOOL* out) override { return inner_->Exists(name, out); }
  HRESULT get_DatasetNames(LONG type, IEnumDatasetName** out) override { return inner_->get_DatasetNames(type, out); }

  // IWorkspacePropertySource
  HRESULT GetProperty(LONG group, LONG property, IWorkspaceProperty** out) override;
  // IWorkspaceSqlSyntax: "database.owner.table", missing parts empty.
  HRESULT QualifyColumnName(BSTR table, BSTR column, BSTR* out) override;
  HRESULT ParseTableName(BSTR fullName, BSTR* database, BSTR* owner, BSTR* table) override;
  HRESULT ComposeTableName(BSTR database, BSTR owner, BSTR table, BSTR* out) override;
  // IDatabaseRelease
  HRESULT GetRelease(LONG* major, LONG* minor, LONG* build) override {
    *major = releaseMajor;
    *minor = releaseMinor;
    *build = 0;
    return S_OK;
  }
  // IWorkspaceRecordCache: built from the Kalvex rows when first asked for.
  HRESULT GetRecordSet(LONG key, IUnknown** out) override;
  HRESULT Invalidate(LONG key) override {
    if (key == 25) {
      invalidations++;
      cache_.Reset();
    }
    return S_OK;
  }

  bool extensionTable = false;
  bool withCache = false;
  LONG releaseMajor = 2, releaseMinor = 2;
  int invalidations = 0;
  int cacheBuilds = 0;
  std::vector<std::wstring> statements;

 private:
  ComPtr<IWorkspace> inner_;
  ComPtr<IUnknown> cache_;
};

}  // namespace kalvex::testing
