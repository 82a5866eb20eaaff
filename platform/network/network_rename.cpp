// Renaming a network of a spatial database: the stored names and the open object, which stays the
// one object of the network under its new name.
#include "platform/network/network_object.h"
#include "platform/network/workspace_networks.h"

namespace kxnet {

HRESULT LogicalNetworkObject::RenameStored(const std::wstring& newName) {
  if (!network_) return LN_E_NOT_FOUND;
  if (!place_.file.empty()) return E_NOTIMPL;
  if (!writable_) return LN_E_READ_ONLY;
  NetworkStore store(place_.db.get(), place_.id);
  HRESULT hr = store.CheckSameNetwork(*network_);
  if (FAILED(hr) || FAILED(hr = store.Rename(newName, network_.get()))) return hr;
  name_ = newName;
  return S_OK;
}

HRESULT WorkspaceNetworks::RenameLogicalNetwork(BSTR nameText, BSTR newNameText) {
  const std::wstring name(BstrView(nameText)), newName(BstrView(newNameText));
  if (name.empty() || newName.empty()) return E_INVALIDARG;
  if (!db_) return E_NOTIMPL;
  // The registered object first: after a rename taken back by the workspace's transaction it is
  // still listed under the name it had, which the database no longer knows.
  if (LogicalNetworkObject* open = FindOpen(Key(name))) {
    const auto held = ComPtr<ILogicalNetwork>::Attach(static_cast<ILogicalNetwork*>(open));
    HRESULT hr = open->MakeWritable();
    if (SUCCEEDED(hr)) hr = open->RenameStored(newName);
    if (SUCCEEDED(hr)) Rekey(open, Key(newName));
    if (hr != LN_E_NOT_FOUND) return hr;
  }
  // None, or one whose network was dropped behind it: the network stored under the name.
  ComPtr<ILogicalNetwork> network;
  if (HRESULT hr = OpenLogicalNetwork(nameText, kOpenReadWrite, network.AddressOf()); FAILED(hr)) return hr;
  auto* object = static_cast<LogicalNetworkObject*>(network.Get());
  if (HRESULT hr = object->RenameStored(newName); FAILED(hr)) return hr;
  Rekey(object, Key(newName));
  return S_OK;
}

}  // namespace kxnet
