// The workspace extension object: identity, faces, owner link, site, the release of the opened
// Kalvexes and destruction.
#include "storage/workspace/kalvex_workspace_extension.h"

#include "framework/guids.h"
#include "platform/com/class_map.h"
#include "framework/storage_interfaces.h"

namespace kalvex::storage {

// The outer object passed in is ignored and the base starts without an owner, because the host
// makes itself the owner only later.
KalvexWorkspaceExtension::KalvexWorkspaceExtension(IUnknown*) : LateOwnedObject(nullptr) {}

// The count is back at 0 here. What the Kalvexes do while they go may count on this object, so it
// holds one reference of its own until the list is gone and never reaches 0 a second time.
KalvexWorkspaceExtension::~KalvexWorkspaceExtension() {
  NonDelegatingAddRef();
  // Emptied in the body, while all members still exist. Left to member destruction, the list would
  // go after turnFeatureClassInfo_, which is declared later and so destroyed first.
  TruncateRecords(datasets_, 0);
}

HRESULT KalvexWorkspaceExtension::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = CLSID_KalvexWorkspaceExtension;
  return S_OK;
}

HRESULT KalvexWorkspaceExtension::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // Each cast below picks one base by name, since every face brings its own IUnknown and a plain
  // conversion would be ambiguous. A query for IUnknown gets the IAggregationOwner pointer each
  // time, because COM compares that address to tell whether two faces belong to one object.
  IUnknown* face = nullptr;
  if (riid == iid_of<IWorkspaceExtension>())
    face = static_cast<IWorkspaceExtension*>(this);
  else if (riid == IID_IWorkspaceExtension2)
    face = static_cast<IWorkspaceExtension2*>(this);
  else if (riid == iid_of<IWorkspaceExtensionControl>())
    face = static_cast<IWorkspaceExtensionControl*>(this);
  else if (riid == iid_of<IKalvexTransfer>())
    face = static_cast<IKalvexTransfer*>(this);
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
  else if (riid == IID_IKalvexDataElementHelper)
    face = static_cast<IKalvexDataElementHelper*>(this);
  else if (riid == IID_IKalvexWorkspaceServices)
    face = static_cast<IKalvexWorkspaceServices*>(this);
  else if (riid == iid_of<IDatasetContainerSupport>())
    face = static_cast<IDatasetContainerSupport*>(this);
  else if (riid == IID_IUnknown)
    face = static_cast<IAggregationOwner*>(this);
  *ppv = face;
  if (!face) return E_NOINTERFACE;
  // Counted through the face and not with NonDelegatingAddRef, so that the reference lands on the
  // owner once there is one.
  face->AddRef();
  return S_OK;
}

HRESULT KalvexWorkspaceExtension::get_Name(BSTR* name) {
  if (!name) return E_POINTER;
  *name = SysAllocString(L"Kalvex");
  // The text passed in is not null, so a null result can only mean that memory ran out. The caller
  // frees the string.
  return *name ? S_OK : E_OUTOFMEMORY;
}

HRESULT KalvexWorkspaceExtension::get_GUID(IUID** guid) {
  if (!guid) return E_POINTER;
  *guid = nullptr;
  ComPtr<IUID> uid;
  HRESULT hr = CreateByClsid(CLSID_UID, &uid);
  if (FAILED(hr)) return hr;
  auto value = uid.As<IUIDGuid>();
  if (!value) return E_NOINTERFACE;
  if (FAILED(hr = value->SetGuid(&CLSID_KalvexWorkspaceExtension, 0))) return hr;
  // The query takes a reference for the caller; the local pointer drops its own on return.
  return uid->QueryInterface(iid_of<IUID>(), reinterpret_cast<void**>(guid));
}

HRESULT KalvexWorkspaceExtension::get_DatasetNameList(LONG, IUnknown** names) {
  if (!names) return E_POINTER;
  *names = nullptr;
  // Success comes with a null list, so a caller must test the pointer as well as the result.
  return S_OK;
}

HRESULT KalvexWorkspaceExtension::get_TableNameList(IUnknown** names) {
  if (!names) return E_POINTER;
  *names = nullptr;
  return S_OK;
}

HRESULT KalvexWorkspaceExtension::HandlesDatasetType(LONG datasetType, VARIANT_BOOL* handles) {
  if (!handles) return E_POINTER;
  *handles = datasetType == kKalvexDatasetType ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT KalvexWorkspaceExtension::get_Workspace(IWorkspace** workspace) {
  if (!workspace) return E_POINTER;
  *workspace = nullptr;
  if (!site_) return E_UNEXPECTED;
  return site_->get_Workspace(workspace);
}

HRESULT KalvexWorkspaceExtension::GetWorkspace(ComPtr<IWorkspace>& out) const {
  out = nullptr;
  if (!site_) return E_UNEXPECTED;
  IWorkspace* workspace = nullptr;
  const HRESULT hr = site_->get_Workspace(&workspace);
  if (FAILED(hr)) return hr;
  // A site that reports success without a workspace is turned into a failure, so callers may use
  // the pointer after any success.
  if (!workspace) return E_UNEXPECTED;
  // Attach takes over the reference the site handed out; adding another here would leak the
  // workspace.
  out = ComPtr<IWorkspace>::Attach(workspace);
  return S_OK;
}

HRESULT KalvexWorkspaceExtension::Init(IWorkspaceExtensionSite* site) {
  site_ = site;
  return S_OK;
}

HRESULT KalvexWorkspaceExtension::ReleaseCache() {
  // Works on the records only: loaded_ keeps its value, so IsLoaded answers the same afterwards.
  DetachRecordObjects(datasets_);
  return S_OK;
}

HRESULT KalvexWorkspaceExtension::get_IsBeingEdited(VARIANT_BOOL* out) {
  // A null pointer is refused here, while the questions answered through NoAnswer accept one and
  // return S_OK.
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  return S_OK;
}

}  // namespace kalvex::storage
