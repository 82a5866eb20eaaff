// Small steps the copy-support methods share: opening what a name names, a dataset name's
// workspace, a name qualified by a workspace, a copy name map's target name of a source.
#pragma once

#include <vector>

#include "framework/kalvex_interfaces.h"
#include "framework/source_interfaces.h"
#include "framework/transfer_interfaces.h"
#include "platform/com/class_map.h"
#include "platform/core/text.h"

namespace kalvex::storage {

// In-process server, in-process handler or local server.
inline constexpr DWORD kInProcessOrLocal = 7;

template <class I>
HRESULT OpenNamed(IUnknown* name, ComPtr<I>& out) {
  out = nullptr;
  auto open = QueryAs<INameOpen>(name);
  if (!open) return E_NOINTERFACE;
  ComPtr<IUnknown> opened;
  const HRESULT hr = open->Open(&opened);
  if (FAILED(hr)) return hr;
  if (!(out = opened.As<I>())) return E_NOINTERFACE;
  return S_OK;
}

// The workspace that holds the dataset a name names, opened.
HRESULT OpenWorkspaceOfName(IUnknown* datasetName, ComPtr<IWorkspace>& out);
// The name as the workspace qualifies it; as it stands when the workspace has no qualifier.
BString QualifiedIn(IWorkspace* workspace, BSTR name);
// The map's entry of a source: S_OK only when the map holds it.
HRESULT FindMapEntry(ITransferNameMap* map, BSTR name, LONG type, ComPtr<ITransferNameEntry>& out);
// A dataset's name, type and full name, read together.
HRESULT DescribeDataset(IUnknown* dataset, BString& name, LONG* type, ComPtr<IUnknown>& fullName);
// The dataset added to the map unless the map holds it already.
HRESULT AddUnlessMapped(ITransferNameMap* map, IUnknown* dataset, IUnknown* extra, bool addResultMatters);
// The name of the dataset an entry's source name object names.
HRESULT EntrySourceName(ITransferNameEntry* entry, BString& name);
// The directions' signpost face of a Kalvex's stored definition; null when it has none.
HRESULT SignpostSettingsOf(IUnknown* kalvex, ComPtr<INetworkDirections2>& out);
// The sources of a definition, in order (its own objects).
HRESULT SourcesOf(IDEKalvex* definition, ComPtr<IArray>& array, std::vector<ComPtr<INetworkSource>>& sources);

// Creates a class of the module or of the host by its identifier, run, as I.
template <class I>
HRESULT CreateRunning(REFCLSID clsid, ComPtr<I>& out) {
  out = nullptr;
  ComPtr<IUnknown> created;
  HRESULT hr = KbCreateInstance(clsid, nullptr, kInProcessOrLocal, IID_IUnknown,
                                reinterpret_cast<void**>(created.AddressOf()));
  if (FAILED(hr)) return hr;
  OleRun(created.Get());
  return (out = created.As<I>()) ? S_OK : E_NOINTERFACE;
}

}  // namespace kalvex::storage
