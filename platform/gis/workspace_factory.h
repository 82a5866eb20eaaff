// What the workspace factories share. A factory answers its class id, its description, its
// workspace type and its name rules from its kind alone; a factory of workspaces kept at a path
// (a folder of shapefiles, a GeoPackage file) differs from another only by its kind's table.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/com/ref_counted.h"
#include "platform/gis/driver.h"
#include "platform/gis/name_rules.h"

namespace kxgis {

struct WorkspaceKind {
  const GUID* clsid;
  const wchar_t* description;
  const wchar_t* pluralDescription;
  LONG workspaceType;
  NameRules rules;
};

template <class... Faces>
class WorkspaceFactoryBase : public RefCounted<IWorkspaceFactory, Faces..., IWorkspaceNameRules> {
 public:
  explicit WorkspaceFactoryBase(const WorkspaceKind& kind) : kind_(kind) {}

  HRESULT GetClassID(IUID** out) override { return NewFactoryClassId(*kind_.clsid, out); }
  HRESULT get_WorkspaceDescription(VARIANT_BOOL plural, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = SysAllocString(plural ? kind_.pluralDescription : kind_.description);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT get_WorkspaceType(LONG* out) override { return out ? (*out = kind_.workspaceType, S_OK) : E_POINTER; }
  HRESULT CheckDatasetName(BSTR name) override { return kxgis::CheckDatasetName(kind_.rules, BstrView(name)); }

 private:
  const WorkspaceKind& kind_;
};

struct FileWorkspaceKind {
  WorkspaceKind kind;
  const wchar_t* suffix;  // lower case; added to a new workspace's name that does not end in it
  bool (*isWorkspace)(const std::filesystem::path& path);
  HRESULT (*open)(const std::wstring& path, bool create, std::shared_ptr<WorkspaceDriver>* out);
};

class FileWorkspaceFactory : public WorkspaceFactoryBase<> {
 public:
  explicit FileWorkspaceFactory(const FileWorkspaceKind& kind) : WorkspaceFactoryBase(kind.kind), file_(kind) {}

  HRESULT Create(BSTR parentFolder, BSTR name, IWorkspace** out) override;
  HRESULT OpenFromFile(BSTR path, IWorkspace** out) override;
  HRESULT IsWorkspace(BSTR path, VARIANT_BOOL* out) override;

 private:
  HRESULT OpenPath(const std::wstring& path, bool create, IWorkspace** out);

  const FileWorkspaceKind& file_;
};

}  // namespace kxgis
