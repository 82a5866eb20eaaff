// The workspace's logical-network face, and the dataset face each of its networks answers: the
// Kalvex deletes its network through that face, which removes the network's tables or files.
#include "platform/com/ref_counted.h"
#include "platform/gis/objects.h"
#include "platform/network/workspace_networks.h"

namespace kxgis {
namespace {

// Networks are datasets of a type of their own.
constexpr LONG kNetworkDatasetType = 18;

// IDataset over a network; every other request goes to the network, so identity stays its own.
class NetworkDataset final : public RefCounted<IDataset> {
 public:
  NetworkDataset(ILogicalNetworkHandle* network, IWorkspace* workspace) : network_(network), workspace_(workspace) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == iid_of<IDataset>()) return RefCounted::QueryInterface(riid, ppv);
    return network_->QueryInterface(riid, ppv);
  }
  HRESULT get_Name(BSTR* out) override { return network_->get_Name(out); }
  HRESULT get_Type(LONG* out) override { return out ? (*out = kNetworkDatasetType, S_OK) : E_POINTER; }
  HRESULT get_Workspace(IWorkspace** out) override { return out ? (*out = workspace_.CopyOut(), S_OK) : E_POINTER; }
  HRESULT Delete() override { return network_->Delete(); }
  HRESULT Rename(BSTR) override { return E_NOTIMPL; }
  HRESULT get_FullName(IUnknown** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }

 private:
  ComPtr<ILogicalNetworkHandle> network_;
  ComPtr<IWorkspace> workspace_;
};

// The face holds the workspace, so the context stays valid while any network can ask.
HRESULT ProvideNetworkFace(void* workspace, ILogicalNetworkHandle* network, REFIID riid, void** ppv) {
  if (riid != iid_of<IDataset>()) return E_NOINTERFACE;
  return MakeRefCounted<NetworkDataset>(reinterpret_cast<IDataset**>(ppv), network, static_cast<IWorkspace*>(workspace));
}

}  // namespace

HRESULT OpenLogicalNetworks(IWorkspace* workspace, WorkspaceDriver& driver, void** ppv) {
  *ppv = nullptr;
  ComPtr<IWorkspaceLogicalNetworks> face;
  if (HRESULT hr = driver.LogicalNetworks(workspace, face.AddressOf()); FAILED(hr)) return hr;
  if (auto setup = QueryAs<kxnet::IWorkspaceNetworksSetup>(face.Get()))
    if (HRESULT hr = setup->SetFaceProvider(&ProvideNetworkFace, workspace); FAILED(hr)) return hr;
  *ppv = face.Detach();
  return S_OK;
}

}  // namespace kxgis
