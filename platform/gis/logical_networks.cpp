// The workspace's logical-network face, and the dataset face each of its networks answers: the
// Kalvex deletes its network through that face, which removes the network's tables or files.
#include "platform/com/ref_counted.h"
#include "platform/core/text.h"
#include "platform/gis/host_services.h"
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
  // Through the workspace's networks, which keep the one open object of each network.
  HRESULT Rename(BSTR newName) override {
    auto networks = QueryAs<IWorkspaceLogicalNetworks>(workspace_.Get());
    auto rename = networks ? networks.As<kxnet::IWorkspaceNetworksRename>() : ComPtr<kxnet::IWorkspaceNetworksRename>();
    if (!rename) return E_NOTIMPL;
    BString name;
    if (HRESULT hr = network_->get_Name(&name); FAILED(hr)) return hr;
    return rename->RenameLogicalNetwork(name, newName);
  }
  HRESULT get_FullName(IUnknown** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }

 private:
  ComPtr<ILogicalNetworkHandle> network_;
  ComPtr<IWorkspace> workspace_;
};

// The edit events a network receives while elements are added one at a time: it only notes whether
// an edit and an edit operation are open.
class NetworkEditEvents final : public RefCounted<ISchemaEvents2> {
 public:
  explicit NetworkEditEvents(ILogicalNetworkHandle* network) : network_(network) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (InterfaceMatch<ISchemaEvents2>::Matches(riid)) return RefCounted::QueryInterface(riid, ppv);
    return network_->QueryInterface(riid, ppv);
  }
  HRESULT get_IsBeingEdited(VARIANT_BOOL* out) override { return Answer(editing_, out); }
  HRESULT StartEdits(VARIANT_BOOL) override { return (editing_ = true), S_OK; }
  HRESULT StopEdits(VARIANT_BOOL) override { return (editing_ = false), S_OK; }
  HRESULT StartEditOperation() override { return (inOperation_ = true), S_OK; }
  HRESULT StopEditOperation() override { return (inOperation_ = false), S_OK; }
  HRESULT AbortEditOperation() override { return (inOperation_ = false), S_OK; }
  HRESULT UndoEditOperation() override { return S_OK; }
  HRESULT RedoEditOperation() override { return S_OK; }
  HRESULT BeginSchemaChange() override { return S_OK; }
  HRESULT EndSchemaChange() override { return S_OK; }
  HRESULT get_HasEdits(VARIANT_BOOL* out) override { return Answer(false, out); }
  HRESULT OnReconciled() override { return S_OK; }
  HRESULT get_IsInEditOperation(VARIANT_BOOL* out) override { return Answer(inOperation_, out); }
  HRESULT OnPosted() override { return S_OK; }

 private:
  static HRESULT Answer(bool value, VARIANT_BOOL* out) {
    if (!out) return E_POINTER;
    *out = value ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  ComPtr<ILogicalNetworkHandle> network_;
  bool editing_ = false;
  bool inOperation_ = false;
};

// The face holds the workspace, so the context stays valid while any network can ask.
HRESULT ProvideNetworkFace(void* workspace, ILogicalNetworkHandle* network, REFIID riid, void** ppv) {
  if (InterfaceMatch<ISchemaEvents2>::Matches(riid))
    return MakeRefCounted<NetworkEditEvents>(reinterpret_cast<ISchemaEvents2**>(ppv), network);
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
