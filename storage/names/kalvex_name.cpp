// The Kalvex name object: its fields, its stream form, its related (feature-dataset) name, and the
// opening of the Kalvex it names. Metadata calls go to the workspace as the Kalvex's own do,
// Synchronize to the Kalvex.
//
// A loaded stream names the classes of its parent and workspace names; only the host's name
// classes are created from it, so a stream cannot make the loader create any other object.
#include "storage/names/kalvex_name.h"

#include "framework/enumerators.h"
#include "framework/guids.h"
#include "framework/workspace_kind.h"
#include "platform/gis/metadata.h"
#include "platform/gis/workspace_extensions.h"

namespace kalvex::storage {
namespace {

// Stands for a Kalvex without holding it open: it keeps the name, the ids, the parent feature
// dataset name and the workspace name, and finds the object on demand. Open first opens the
// workspace, then goes through the parent feature dataset or a workspace extension, depending on
// the kind of workspace. The metadata calls share that first step, so they too need a workspace
// name. Setting a parent replaces the workspace name, so a different one must be set afterwards.
// Save and Load carry the texts and both names in one fixed order, without the ids or the
// definition.
constexpr int16_t kStreamVersion = 1;
constexpr HRESULT KX_E_NOT_A_FEATURE_DATASET_NAME = static_cast<HRESULT>(0x80040305);

// A null BSTR counts as a failed allocation, so the caller gets either a string to free or
// E_OUTOFMEMORY.
HRESULT CopyText(const String& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = text.MakeBSTR();
  return *out ? S_OK : E_OUTOFMEMORY;
}

template <class I>
HRESULT CopyFace(const ComPtr<I>& face, I** out) {
  if (!out) return E_POINTER;
  *out = face.CopyOut();
  return S_OK;
}

// The class a saved object names, read ahead and the stream put back where it was.
HRESULT PeekSavedClass(IStream* stream, CLSID* clsid) {
  HRESULT hr = KbStreamRead(stream, clsid, sizeof *clsid);
  if (FAILED(hr)) return hr;
  // A CLSID is 16 bytes, so the stream moves back by 16 from where it stands, and LoadObject finds
  // the class in its place again.
  LARGE_INTEGER back{-static_cast<int64_t>(sizeof *clsid)};
  return stream->Seek(back, STREAM_SEEK_CUR, nullptr);
}

// Loads a saved name object of the one host class allowed there (or a saved null object).
template <class I>
HRESULT LoadNameObject(IStream* stream, REFCLSID allowed, ComPtr<I>& out) {
  CLSID clsid{};
  if (FAILED(PeekSavedClass(stream, &clsid))) return E_FAIL;
  // The test has to come before LoadObject, which creates an object of whatever class the stream
  // names. GUID_NULL marks a saved null object and passes.
  if (clsid != GUID_NULL && clsid != allowed) return E_FAIL;
  I* loaded = nullptr;
  if (FAILED(LoadObject(&loaded, iid_of<I>(), stream))) return E_FAIL;
  // Attach takes over the reference LoadObject returned; building a ComPtr from the raw pointer in
  // the usual way would add a second one and leak the object.
  out = ComPtr<I>::Attach(loaded);
  return S_OK;
}

}  // namespace

KalvexName::~KalvexName() = default;

HRESULT KalvexName::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = CLSID_KalvexName;
  return S_OK;
}

HRESULT KalvexName::put_NameString(BSTR name) {
  name_ = String(BstrView(name));
  return S_OK;
}

HRESULT KalvexName::get_NameString(BSTR* out) { return CopyText(name_, out); }

HRESULT KalvexName::get_Type(LONG* out) {
  if (!out) return E_POINTER;
  *out = kKalvexDatasetType;
  return S_OK;
}

HRESULT KalvexName::get_Category(BSTR* out) { return CopyText(category_, out); }

HRESULT KalvexName::put_Category(BSTR category) {
  category_ = String(BstrView(category));
  return S_OK;
}

HRESULT KalvexName::get_WorkspaceName(IWorkspaceName** out) { return CopyFace(workspaceName_, out); }

HRESULT KalvexName::putref_WorkspaceName(IWorkspaceName* name) {
  workspaceName_ = ComPtr<IWorkspaceName>(name);
  return S_OK;
}

HRESULT KalvexName::get_NameList(IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return S_OK;
}

HRESULT KalvexName::GetRelatedNames(LONG datasetType, IEnumDatasetName** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // A Kalvex is related to its feature dataset only, so other types are refused with an error. A
  // missing parent is no error: it gives an empty enumerator.
  if (datasetType != kGisDatasetFeatureDataset)
    return PemmetUtil::ChainError(KX_E_NOT_A_FEATURE_DATASET_NAME, iid_of<IDatasetName>(), nullptr);
  if (!parentName_) return CreateObject<EmptyDatasetNameEnumerator>(out);
  HeapArray<IDatasetName*> items(1);
  items.Add(parentName_.Get());
  return CreateObject<EnumDatasetNames>(out, nullptr, items, true);
}

HRESULT KalvexName::SetRelatedName(IDatasetName* name) {
  if (!name) return E_INVALIDARG;
  LONG type = 0;
  name->get_Type(&type);
  if (type != kGisDatasetFeatureDataset)
    return PemmetUtil::ChainError(KX_E_NOT_A_FEATURE_DATASET_NAME, iid_of<IDatasetName>(), nullptr);
  // Parent and workspace name change together. The workspace name is taken from the new parent,
  // which drops one set earlier through putref_WorkspaceName.
  parentName_ = ComPtr<IDatasetName>(name);
  workspaceName_ = nullptr;
  return name->get_WorkspaceName(&workspaceName_);
}

HRESULT KalvexName::get_Parent(IDatasetName** parent) { return CopyFace(parentName_, parent); }

HRESULT KalvexName::putref_Parent(IDatasetName* parent) {
  // Null detaches the name altogether: the workspace name goes as well, and Open fails until one
  // is set again.
  if (!parent) {
    parentName_ = nullptr;
    workspaceName_ = nullptr;
    return S_OK;
  }
  // The workspace name is fetched into a local first, so when the parent cannot give one, the old
  // pair of parent and workspace name stays unchanged.
  ComPtr<IWorkspaceName> workspaceName;
  const HRESULT hr = parent->get_WorkspaceName(&workspaceName);
  if (FAILED(hr)) return hr;
  parentName_ = ComPtr<IDatasetName>(parent);
  workspaceName_ = workspaceName;
  return S_OK;
}

HRESULT KalvexName::get_DatasetID(LONG* id) {
  if (!id) return E_POINTER;
  *id = datasetID_;
  return S_OK;
}

HRESULT KalvexName::put_DatasetID(LONG id) {
  datasetID_ = id;
  return S_OK;
}

HRESULT KalvexName::get_FeatureDatasetID(LONG* id) {
  if (!id) return E_POINTER;
  *id = featureDatasetID_;
  return S_OK;
}

HRESULT KalvexName::put_FeatureDatasetID(LONG id) {
  featureDatasetID_ = id;
  return S_OK;
}

HRESULT KalvexName::putref_Definition(IUnknown* definition) {
  definition_ = ComPtr<IUnknown>(definition);
  return S_OK;
}

HRESULT KalvexName::get_Definition(IDEKalvex** definition) {
  if (!definition) return E_POINTER;
  *definition = nullptr;
  // A definition without an IDEKalvex face gives null with S_OK, just as having no definition
  // does, so callers must test the pointer.
  if (definition_) definition_->QueryInterface(iid_of<IDEKalvex>(), reinterpret_cast<void**>(definition));
  return S_OK;
}

HRESULT KalvexName::Save(IStream* stream, BOOL clearDirty) {
  // Load reads these fields in exactly this order: version, name, category, parent name, workspace
  // name. A change to the layout needs a higher kStreamVersion, so that code knowing only the old
  // layout refuses the stream.
  if (FAILED(KbStreamWriteValue(stream, kStreamVersion)) || FAILED(name_.Write(stream)) ||
      FAILED(category_.Write(stream)) || FAILED(SaveObject(parentName_.Get(), stream, clearDirty)))
    return E_FAIL;
  return SaveObject(workspaceName_.Get(), stream, clearDirty);
}

HRESULT KalvexName::Load(IStream* stream) {
  int16_t version = 0;
  // Streams newer than kStreamVersion are refused, because their layout is unknown here; equal or
  // lower numbers are read with the current layout.
  if (FAILED(KbStreamReadValue(stream, &version)) || version > kStreamVersion) return E_FAIL;
  if (FAILED(name_.Read(stream)) || FAILED(category_.Read(stream))) return E_FAIL;
  // The old names are dropped before loading, so a stream that fails halfway cannot leave the new
  // text paired with the former parent or workspace.
  parentName_ = nullptr;
  workspaceName_ = nullptr;
  if (FAILED(LoadNameObject(stream, CLSID_GisDatasetName, parentName_))) return E_FAIL;
  return LoadNameObject(stream, CLSID_GisWorkspaceName, workspaceName_);
}

HRESULT KalvexName::OpenWorkspace(ComPtr<IWorkspace>& workspace) {
  if (!workspaceName_) return E_FAIL;
  auto opener = workspaceName_.As<INameOpen>();
  if (!opener) return E_FAIL;
  ComPtr<IUnknown> opened;
  const HRESULT hr = opener->Open(&opened);
  if (FAILED(hr)) return hr;
  // The name may open an object that is no workspace; that counts as a failure, so after S_OK
  // callers can use workspace without a null test.
  workspace = QueryAs<IWorkspace>(opened.Get());
  return workspace ? S_OK : E_FAIL;
}

HRESULT KalvexName::Open(IUnknown** out) {
  if (!workspaceName_) return E_FAIL;
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IWorkspace> workspace;
  HRESULT hr = OpenWorkspace(workspace);
  if (FAILED(hr)) return hr;
  // The kind of the opened workspace picks the route. The feature dataset route needs a parent
  // name and reports a missing step as an error, while the workspace route can end in S_OK with a
  // null object.
  if (KalvexUtil::IsVantrel(workspace.Get())) return OpenInFeatureDataset(out);
  return OpenInWorkspace(workspace.Get(), out);
}

HRESULT KalvexName::OpenInFeatureDataset(IUnknown** out) {
  if (!parentName_) return E_FAIL;
  // The parent gets this object's workspace name before it is opened, so the feature dataset comes
  // from the workspace Open has just tested. This changes the parent object itself, which others
  // may hold too.
  parentName_->putref_WorkspaceName(workspaceName_.Get());
  auto opener = parentName_.As<INameOpen>();
  if (!opener) return E_FAIL;
  ComPtr<IUnknown> featureDataset;
  HRESULT hr = opener->Open(&featureDataset);
  if (FAILED(hr)) return hr;
  auto extensions = QueryAs<IDatasetExtensionContainer>(featureDataset.Get());
  if (!extensions) return E_FAIL;
  ComPtr<IUnknown> extension;
  // The feature dataset hands out its container for Kalvexes by dataset type, and the container
  // then finds the Kalvex by name. The stored dataset id plays no part in the lookup.
  if (FAILED(hr = extensions->GetContainer(kKalvexDatasetType, &extension))) return hr;
  auto container = QueryAs<IDatasetContainer>(extension.Get());
  if (!container) return E_FAIL;
  ComPtr<IDataset> dataset;
  BString name(name_.c_str());
  if (FAILED(hr = container->GetDatasetByName(kKalvexDatasetType, name, &dataset))) return hr;
  *out = static_cast<IUnknown*>(dataset.Detach());
  return S_OK;
}

// The workspace's extension for Kalvexes; a workspace without one opens nothing.
HRESULT KalvexName::OpenInWorkspace(IWorkspace* workspace, IUnknown** out) {
  auto lookup = QueryAs<IWorkspaceExtensionLookup>(workspace);
  // S_OK with a null object means that this workspace offers no Kalvexes. Callers must test the
  // object as well as the result, as Synchronize and KalvexEnumImpl::NextDataset do.
  if (!lookup) return S_OK;
  ComPtr<IWorkspaceExtension> extension;
  if (FAILED(lookup->FindExtension(kKalvexDatasetType, -1, &extension)) || !extension) return S_OK;
  // Starts false, so an extension that gives no answer counts as not handling Kalvexes. The data
  // element helper face is asked first, the extension itself only when it lacks that face.
  VARIANT_BOOL handles = VARIANT_FALSE;
  if (auto helper = extension.As<IKalvexDataElementHelper>())
    helper->HandlesDatasetType(kKalvexDatasetType, &handles);
  else
    extension->HandlesDatasetType(kKalvexDatasetType, &handles);
  if (handles == VARIANT_FALSE) return S_OK;
  auto container = extension.As<IDatasetContainer>();
  if (!container) return S_OK;
  ComPtr<IDataset> dataset;
  BString name(name_.c_str());
  const HRESULT hr = container->GetDatasetByName(kKalvexDatasetType, name, &dataset);
  if (FAILED(hr)) return hr;
  *out = static_cast<IUnknown*>(dataset.Detach());
  return S_OK;
}

// Metadata go the way the Kalvex's own go: to the workspace the name opens, by type 19 and the
// name (or this name object).
HRESULT KalvexName::get_Metadata(IPropertySet** metadata) {
  if (!metadata) return E_POINTER;
  *metadata = nullptr;
  ComPtr<IWorkspace> workspace;
  const HRESULT hr = OpenWorkspace(workspace);
  if (FAILED(hr)) return hr;
  return SorbaneUtil::ReadUserMetadata(workspace.Get(), kKalvexDatasetType, BString(name_.c_str()), metadata);
}

HRESULT KalvexName::put_Metadata(IPropertySet* metadata) {
  if (!metadata) return E_POINTER;
  ComPtr<IWorkspace> workspace;
  const HRESULT hr = OpenWorkspace(workspace);
  if (FAILED(hr)) return hr;
  // The cast picks one interface of this object, which has several, to pass the name itself along
  // with its type and text.
  return SorbaneUtil::WriteUserMetadata(workspace.Get(), static_cast<IDatasetName*>(this), kKalvexDatasetType,
                                        BString(name_.c_str()), metadata);
}

HRESULT KalvexName::ForwardNameExtra(VARIANT) {
  ComPtr<IWorkspace> workspace;
  const HRESULT hr = OpenWorkspace(workspace);
  return FAILED(hr) ? hr : E_NOINTERFACE;
}

HRESULT KalvexName::GetWorkspaceDatasetInfo(IUnknown** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  ComPtr<IWorkspace> workspace;
  return OpenWorkspace(workspace);
}

HRESULT KalvexName::Synchronize(LONG action, LONG interval) {
  ComPtr<IUnknown> dataset;
  // Opens the Kalvex, not just the workspace as the other metadata calls do. A null object counts
  // as failure here, and each opening error is reported as E_FAIL.
  if (FAILED(Open(&dataset)) || !dataset) return E_FAIL;
  auto metadata = QueryAs<IMetadata>(dataset.Get());
  if (!metadata) return E_FAIL;
  return metadata->Synchronize(action, interval);
}

}  // namespace kalvex::storage
