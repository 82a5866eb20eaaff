// Support of the stored-definition tests: what a name object holds, and a spatial database seen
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
#include "platform/gis/sorbane_util.h"
#include "platform/gis/system_tables.h"

namespace kalvex::testing {

// A new definition with a name, a build time and optionally a spatial reference.
ComPtr<IDEKalvex> MakeDefinition(const std::wstring& name, LONG buildTime = 0, ISpatialReference* reference = nullptr);
std::wstring DefinitionNameOf(IDEKalvex* definition);
LONG BuildTimeOf(IDEKalvex* definition);
LONG StoredIdOf(IDEKalvex* definition);

// What a listing put into a name object, read back through its faces.
struct NameFields {
  std::wstring name, category;
  LONG datasetId = 0, featureDatasetId = 0;
  ComPtr<IWorkspaceName> workspaceName;
  ComPtr<IDEKalvex> definition;
};
NameFields FieldsOf(IUnknown* name);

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
