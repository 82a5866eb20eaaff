// Stand-ins for the stored-definition tests: the Kalvex name object, and a spatial database seen
// through a workspace that can switch table mode, release, name syntax and record cache.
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
#include "platform/gis/database_release.h"
#include "platform/gis/system_tables.h"

namespace kalvex::testing {

// Registers the name-object stand-in under the class identifier the listings create.
void RegisterStorageDoubles();

// A new definition with a name, a build time and optionally a spatial reference.
ComPtr<IDEKalvex> MakeDefinition(const std::wstring& name, LONG buildTime = 0, ISpatialReference* reference = nullptr);
std::wstring DefinitionNameOf(IDEKalvex* definition);
LONG BuildTimeOf(IDEKalvex* definition);
LONG StoredIdOf(IDEKalvex* definition);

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

// A spatial database workspace seen through faces the tests set: the release, names of
// database.owner.table parts, and a record cache of the Kalvex rows that counts its refreshes
// (answered only when withCache is set). Every other face, the table mode among them, is the
// real workspace's.
class DatabaseWorkspace final
    : public RefCounted<IWorkspace, IWorkspaceSqlSyntax, IDatabaseRelease, IWorkspaceSystemTableCache> {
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

  // IWorkspaceSqlSyntax: "database.owner.table", missing parts empty.
  HRESULT QualifyColumnName(BSTR table, BSTR column, BSTR* out) override;
  HRESULT ParseTableName(BSTR fullName, BSTR* database, BSTR* owner, BSTR* table) override;
  HRESULT ComposeTableName(BSTR database, BSTR owner, BSTR table, BSTR* out) override;
  // IDatabaseRelease
  HRESULT get_MajorVersion(LONG* out) override { return (*out = releaseMajor, S_OK); }
  HRESULT get_MinorVersion(LONG* out) override { return (*out = releaseMinor, S_OK); }
  HRESULT get_BugfixVersion(LONG* out) override { return (*out = 0, S_OK); }
  // The record cache: built from the Kalvex rows when first asked for, dropped by a refresh.
  HRESULT GetTable(LONG key, IUnknown** out) override;
  HRESULT Refresh(LONG key) override {
    if (key == 25) {
      invalidations++;
      cache_.Reset();
    }
    return S_OK;
  }

  // Moves the real workspace to the extension-dataset table.
  void UseExtensionTable() {
    ASSERT_EQ(QueryAs<IWorkspaceSystemTablesSetup>(inner_.Get())->KeepExtensionDatasets(), S_OK);
    extensionTable = true;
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
