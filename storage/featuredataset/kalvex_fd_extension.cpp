// The feature-dataset extension object: identity, faces, owner link, the init face, the entries
// of the cache, the opening of an entry's Kalvex, the release of the opened Kalvexes and
// destruction.
#include "storage/featuredataset/kalvex_fd_extension.h"

#include "framework/guids.h"
#include "framework/storage_interfaces.h"
#include "platform/com/class_map.h"
#include "storage/catalog/stored_definition.h"

namespace kalvex::storage {
namespace {

constexpr LONG kClaimedCapability = 8;

// A face of the workspace's extension for Kalvexes, found through the workspace's lookup for the
// Kalvex dataset type; out is set to none first.
HRESULT WorkspaceExtensionFace(IWorkspace* workspace, REFIID iid, void** out) {
  *out = nullptr;
  auto lookup = QueryAs<IWorkspaceExtensionLookup>(workspace);
  if (!lookup) return E_NOINTERFACE;
  ComPtr<IWorkspaceExtension> extension;
  const HRESULT hr = lookup->FindExtension(kKalvexDatasetType, -1, &extension);
  if (FAILED(hr)) return hr;
  if (!extension) return E_FAIL;
  return extension->QueryInterface(iid, out);
}

}  // namespace

KalvexFDExtension::KalvexFDExtension(IUnknown*) : LateOwnedObject(nullptr) {}

// The count is back at 0 here. What the Kalvexes do while they go may count on this object, so it
// holds one reference of its own until the cache is gone and never reaches 0 a second time.
KalvexFDExtension::~KalvexFDExtension() {
  NonDelegatingAddRef();
  TruncateRecords(datasets_, 0);
}

HRESULT KalvexFDExtension::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = CLSID_KalvexFDExtension;
  return S_OK;
}

HRESULT KalvexFDExtension::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  IUnknown* face = nullptr;
  if (riid == iid_of<IFeatureDatasetExtension>() || riid == IID_IFeatureDatasetExtension2)
    face = static_cast<IFeatureDatasetExtension*>(this);
  else if (riid == iid_of<IDatasetContainer>() || riid == IID_IDatasetContainer2 || riid == IID_IDatasetContainer3)
    face = static_cast<IDatasetContainer*>(this);
  else if (riid == IID_IDatasetContainerItems)
    face = static_cast<IDatasetContainerItems*>(this);
  else if (InterfaceMatch<ISchemaEvents2>::Matches(riid))
    face = static_cast<ISchemaEvents2*>(this);
  else if (riid == IID_IAggregationOwner)
    face = static_cast<IAggregationOwner*>(this);
  else if (riid == iid_of<IExtensionCache>())
    face = static_cast<IExtensionCache*>(this);
  else if (riid == IID_IUnknown)
    face = static_cast<IDatasetContainer*>(this);
  *ppv = face;
  if (!face) return E_NOINTERFACE;
  face->AddRef();
  return S_OK;
}

HRESULT KalvexFDExtension::get_FeatureDataset(IFeatureDataset** dataset) {
  if (!dataset) return E_POINTER;
  *dataset = nullptr;
  if (IUnknown* owner = OuterUnknown())
    owner->QueryInterface(iid_of<IFeatureDataset>(), reinterpret_cast<void**>(dataset));
  return S_OK;
}

HRESULT KalvexFDExtension::Init(IUnknown* featureDataset) {
  SetOuterUnknown(featureDataset);
  return S_OK;
}

HRESULT KalvexFDExtension::HasCapability(LONG capability, VARIANT_BOOL* has) {
  if (!has) return E_POINTER;
  *has = capability == kClaimedCapability ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT KalvexFDExtension::ReleaseCache() {
  DetachRecordObjects(datasets_);
  return S_OK;
}

// The feature dataset and its workspace; E_UNEXPECTED before Init.
HRESULT KalvexFDExtension::GetWorkspace(ComPtr<IFeatureDataset>& featureDataset, ComPtr<IWorkspace>& workspace) {
  HRESULT hr = get_FeatureDataset(&featureDataset);
  if (FAILED(hr)) return hr;
  auto dataset = featureDataset.As<IDataset>();
  if (!dataset) return E_UNEXPECTED;
  if (FAILED(hr = dataset->get_Workspace(&workspace))) return hr;
  return workspace ? S_OK : E_UNEXPECTED;
}

HRESULT KalvexFDExtension::FeatureDatasetId(IFeatureDataset* featureDataset, LONG* id) {
  *id = -1;
  auto records = QueryAs<IDatasetSchemaRecords>(featureDataset);
  return records ? records->get_DatasetID(id) : E_NOINTERFACE;
}

HRESULT KalvexFDExtension::GetWorkspaceServices(IWorkspace* workspace, IUnknown** out) {
  if (!out) return E_POINTER;
  return WorkspaceExtensionFace(workspace, IID_IKalvexWorkspaceServices, reinterpret_cast<void**>(out));
}

HRESULT KalvexFDExtension::WorkspaceItems(IWorkspace* workspace, IDatasetContainerItems** out) {
  return WorkspaceExtensionFace(workspace, IID_IDatasetContainerItems, reinterpret_cast<void**>(out));
}

HRESULT KalvexFDExtension::FetchKalvex(KalvexRecord* entry, IDataset** out) {
  if (out) *out = nullptr;
  if (!entry->Object) {
    ComPtr<IKalvex> kalvex;
    HRESULT hr = CreateByClsid(CLSID_Kalvex, &kalvex);
    if (FAILED(hr)) return hr;
    BString name(entry->Name.c_str());
    // A Kalvex that does not open leaves the entry as it was, so the next request tries again;
    // the failed open has already ended its owner link, so the release destroys it.
    if (FAILED(hr = kalvex->Open(ContainerFace(), name)))
      return PemmetUtil::ChainError(hr, IID_IDatasetContainer2, nullptr);
    entry->Object = kalvex.Detach();  // the creation reference
    KeepOwnerLink(entry);
    if (entry->Definition) entry->Definition->Release();
    entry->Definition = nullptr;
  }
  if (!out) return S_OK;
  return entry->Object->QueryInterface(iid_of<IDataset>(), reinterpret_cast<void**>(out));
}

HRESULT KalvexFDExtension::LookUpSource(KalvexRecord* entry, BSTR name, INetworkSource** source) {
  *source = nullptr;
  // An entry let go by ReleaseCache reads its stored definition again rather than open a Kalvex.
  if (!entry->Object && !entry->Definition) {
    ComPtr<IFeatureDataset> featureDataset;
    ComPtr<IWorkspace> workspace;
    HRESULT hr = GetWorkspace(featureDataset, workspace);
    if (FAILED(hr)) return hr;
    LONG id = -1;
    ComPtr<IDEKalvex> definition;
    BString stored(entry->Name.c_str());
    if (FAILED(hr = KalvexUtil::ReadKalvexsRecord(workspace.Get(), stored, &definition, &id))) return hr;
    entry->Definition = definition.Detach();
  }
  if (!entry->Object && entry->Definition) {
    entry->Definition->FindSourceByName(name, source);
    return S_OK;
  }
  HRESULT hr = FetchKalvex(entry, nullptr);
  if (FAILED(hr)) return hr;
  KalvexOf(*entry)->get_SourceByName(name, source);
  return S_OK;
}

}  // namespace kalvex::storage
