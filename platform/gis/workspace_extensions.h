// The host's side of workspace extensions: the faces a workspace hosts its extensions through, and
// the ones it calls on them. A workspace creates every class registered in the workspace-extension
// category when it opens, makes itself the owner of each, hands each its site, finds them by the
// dataset type they serve, and closes and releases them when it goes.
#pragma once

#include "platform/core/constants.h"
#include "platform/core/host_objects.h"
#include "platform/gis/geodatabase.h"

// The component category under which workspace extensions are registered.
inline constexpr CATID CATID_GisWorkspaceExtensions = ulvoForwardDeclare::CATID_WorkspaceExtensions;

// What an extension reaches its workspace through. get_Workspace hands the workspace out with a
// reference.
KX_INTERFACE(IWorkspaceExtensionSite, "8D2F7C51-3A0E-4B69-9E12-5C7B0A4D3F68") : IUnknown {
  virtual HRESULT get_Workspace(IWorkspace** out) = 0;
};

// The extension as the host knows it.
KX_INTERFACE(IWorkspaceExtension, "45D0A1B3-7E26-4C8F-B0D4-91A3E6F2C857") : IUnknown {
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT get_GUID(IUID** guid) = 0;
  virtual HRESULT get_DatasetNameList(LONG datasetType, IUnknown** names) = 0;
  virtual HRESULT get_TableNameList(IUnknown** names) = 0;
  virtual HRESULT HandlesDatasetType(LONG datasetType, VARIANT_BOOL* handles) = 0;
  virtual HRESULT get_Workspace(IWorkspace** workspace) = 0;
};

// Set-up and shut-down of an extension by its workspace. The extension keeps the site without a
// reference: the workspace outlives it.
KX_INTERFACE(IWorkspaceExtensionControl, "B7E40C92-1F5D-4A38-8C6B-2D9E07A1F4C3") : IUnknown {
  virtual HRESULT Init(IWorkspaceExtensionSite* site) = 0;
  virtual HRESULT Close() = 0;
};

// The workspace's extensions by the dataset type they serve (reserved: -1). The extension comes
// with a reference; GIS_E_NOT_FOUND when none serves the type.
KX_INTERFACE(IWorkspaceExtensionLookup, "1C6A93E8-D24B-4F07-A5E1-7B38C0F92D16") : IUnknown {
  virtual HRESULT FindExtension(LONG datasetType, LONG reserved, IWorkspaceExtension** extension) = 0;
};

// Lets an extension drop the datasets it has opened, keeping what it knows of them.
KX_INTERFACE(IExtensionCache, "E3A58F17-6B0C-4D92-8F4A-0C1D7B25E9A6") : IUnknown {
  virtual HRESULT ReleaseCache() = 0;
};

// Workspaces of kinds other than spatial databases and shapefile folders hand out a dataset
// container of their own through this face. None of the workspaces here answers it.
KX_INTERFACE(IWorkspaceContainerProvider, "6F1B2D84-95C3-4E7A-B6D0-3A8E4C17F25B") : IUnknown {
  virtual HRESULT get_Container(IUnknown** container) = 0;
};

// A feature dataset's extension for a dataset type (S_OK with null when it has none).
KX_INTERFACE(IDatasetExtensionContainer, "A84C6E20-3F91-4B5D-8C07-E2D19B4F6A35") : IUnknown {
  virtual HRESULT GetContainer(LONG datasetType, IUnknown** container) = 0;
};
