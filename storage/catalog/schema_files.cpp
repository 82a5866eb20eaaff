// Schema files beside shapefiles. A dataset name becomes a path component only after it was
// checked to be one plain component, so nothing outside the workspace folder is named.
#include "storage/catalog/schema_files.h"

#include "framework/containers.h"
#include "framework/enumerators.h"
#include "framework/guids.h"
#include "platform/com/class_map.h"
#include "platform/core/files.h"
#include "platform/core/stream.h"
#include "platform/core/text.h"
#include "storage/catalog/file_names.h"
#include "storage/catalog/catalog_rows.h"

namespace KalvexUtil {
namespace {

using namespace kalvex;

constexpr wchar_t kFolderSuffix[] = L".kx";
constexpr wchar_t kSchemaSuffix[] = L"_kx_schema.kxs";
// The new content is written beside the schema file first, then renamed over it.
constexpr wchar_t kPendingSuffix[] = L".new";
constexpr LONG kFeatureClassNames = kGisDatasetFeatureClass;

HRESULT CheckComponent(std::wstring_view name) { return storage::IsPlainComponent(name) ? S_OK : E_INVALIDARG; }

HRESULT WorkspacePath(IWorkspace* workspace, BString& path) {
  if (!workspace) return E_INVALIDARG;
  return workspace->get_PathName(&path);
}

// Works out the path without touching the disk: "Roads" gives "Roads.kx" in the workspace folder.
// The name is checked before the workspace is asked for its path, and *path is written only once
// both have succeeded.
HRESULT FolderPath(IWorkspace* workspace, BSTR name, FileSystemPath* path) {
  HRESULT hr = CheckComponent(BstrView(name));
  if (FAILED(hr)) return hr;
  BString root;
  if (FAILED(hr = WorkspacePath(workspace, root))) return hr;
  *path = FileSystemPath(std::wstring(root.View()));
  path->AppendFile((std::wstring(BstrView(name)) + kFolderSuffix).c_str());
  return S_OK;
}

// Relies on FolderPath to check the name before the same name is used again for the file. "Roads"
// gives "Roads.kx", then "Roads_kx_schema.kxs" inside it.
HRESULT SchemaPath(IWorkspace* workspace, BSTR name, FileSystemPath* path) {
  const HRESULT hr = FolderPath(workspace, name, path);
  if (FAILED(hr)) return hr;
  path->AppendFile((std::wstring(BstrView(name)) + kSchemaSuffix).c_str());
  return S_OK;
}

// The path is taken by reference because callers fill it in the same argument list, through the
// call that produces hr. Passed by value, it could be copied before it was filled. On a failed hr
// *out is left alone, so callers null it first.
HRESULT PathOut(HRESULT hr, const FileSystemPath& path, BSTR* out) {
  if (FAILED(hr)) return hr;
  *out = SysAllocStringView(path.str());
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT NewFileStream(IFileStreamAccess** file) { return CreateByClsid(CLSID_FileStream, file); }

// Writes the definition into a new file; the file is closed when this returns.
HRESULT SaveInto(const std::wstring& path, IDEKalvex* definition) {
  ComPtr<IFileStreamAccess> file;
  HRESULT hr = NewFileStream(&file);
  if (SUCCEEDED(hr)) hr = file->Open(BString(path.c_str()), kGisFileStreamWrite);
  if (FAILED(hr)) return hr;
  auto stream = QueryAs<IStream>(file.Get());
  auto persist = QueryAs<IPersistStream>(definition);
  if (!stream || !persist) return E_NOINTERFACE;
  if (FAILED(hr = persist->Save(stream.Get(), TRUE))) return hr;
  return stream->Commit(0);  // what the file system refuses shows here, before the rename
}

// The whole new file first, then one rename over the old one.
HRESULT ReplaceSchemaFile(IWorkspace* workspace, IDEKalvex* definition) {
  if (!definition) return E_INVALIDARG;
  // The target comes from the name the definition itself carries, not from an argument. A
  // definition whose name has changed is therefore written under the new name, and the file under
  // the old name is not touched.
  BString name;
  HRESULT hr = storage::DefinitionName(definition, name);
  if (FAILED(hr)) return hr;
  FileSystemPath target;
  if (FAILED(hr = SchemaPath(workspace, name, &target))) return hr;
  // The suffix goes on the full target path, so the pending file lies in the same folder as the
  // schema file and the rename never crosses folders. "Roads_kx_schema.kxs" is first written as
  // "Roads_kx_schema.kxs.new".
  const std::wstring pending = target.str() + kPendingSuffix;
  hr = SaveInto(pending, definition);
  if (SUCCEEDED(hr)) hr = File::ReplaceFile(pending.c_str(), target.c_str());
  // Clears away a partly written or unrenamed pending file. The result of the delete is ignored so
  // that hr still reports the failure that led here.
  if (FAILED(hr)) File::DeleteFile(pending.c_str());
  return hr;
}

}  // namespace

HRESULT GetShapefileSubdirectoryName(IWorkspace* workspace, BSTR name, BSTR* path) {
  if (!path) return E_POINTER;
  *path = nullptr;
  FileSystemPath folder;
  return PathOut(FolderPath(workspace, name, &folder), folder, path);
}

HRESULT GetShapefileSchemaFileName(IWorkspace* workspace, BSTR name, BSTR* path) {
  if (!path) return E_POINTER;
  *path = nullptr;
  FileSystemPath file;
  return PathOut(SchemaPath(workspace, name, &file), file, path);
}

HRESULT WriteShapefileKalvexsFile(IWorkspace* workspace, IDEKalvex* definition, LONG* id) {
  if (!id) return E_POINTER;
  *id = -1;
  const HRESULT hr = ReplaceSchemaFile(workspace, definition);
  if (FAILED(hr)) return hr;
  *id = kShapefileDatasetID;
  return S_OK;
}

HRESULT AlterShapefileKalvexsFile(IWorkspace* workspace, IDEKalvex* definition) {
  return ReplaceSchemaFile(workspace, definition);
}

// The object is built and loaded privately and handed out only after the last step. Any earlier
// failure releases it and leaves *definition null, so a caller never sees a half-loaded
// definition.
HRESULT ReadShapefileKalvexsFile(IWorkspace* workspace, BSTR name, IDEKalvex** definition) {
  if (!definition) return E_POINTER;
  *definition = nullptr;
  ComPtr<IFileStreamAccess> file;
  HRESULT hr = NewFileStream(&file);
  if (FAILED(hr)) return hr;
  ComPtr<IPersistStream> made;
  if (FAILED(hr = CreateByClsid(CLSID_DEKalvex, &made))) return hr;
  FileSystemPath path;
  if (FAILED(hr = SchemaPath(workspace, name, &path))) return hr;
  if (FAILED(hr = file->Open(BString(path.c_str()), kGisFileStreamRead))) return hr;
  auto stream = QueryAs<IStream>(file.Get());
  if (!stream) return E_NOINTERFACE;
  if (FAILED(hr = made->Load(stream.Get()))) return hr;
  auto loaded = made.As<IDEKalvex>();
  if (!loaded) return E_NOINTERFACE;
  // Both adjustments change the loaded object only; the schema file keeps the content it had. A
  // failure in either one fails the whole read.
  if (FAILED(hr = AdjustSpatialReferenceForShapefiles(workspace, loaded.Get()))) return hr;
  if (FAILED(hr = storage::ShowWorkspaceName(workspace, loaded.Get()))) return hr;
  *definition = loaded.Detach();
  return S_OK;
}

HRESULT DeleteShapefileKalvexsDirectory(IWorkspace* workspace, BSTR name) {
  FileSystemPath folder;
  const HRESULT hr = FolderPath(workspace, name, &folder);
  if (FAILED(hr)) return hr;
  return File::DeleteDirectory(folder.c_str());
}

// Candidates are the workspace's feature class names, and one is listed when the schema file for
// its name opens for reading. With feature classes "Roads" and "Rivers" and a schema file for
// "Roads" only, the result holds "Roads". The definition is not loaded, so a listed name can still
// fail to read. A schema file whose name matches no feature class is not listed.
HRESULT GetShapefileKalvexNames(IWorkspace* workspace, IEnumDatasetName** names) {
  if (!names) return E_POINTER;
  *names = nullptr;
  if (!workspace) return E_INVALIDARG;
  // Holds raw pointers, each with one reference handed over by Detach below. Every path after the
  // first Add must reach the release loop at the end.
  HeapArray<IDatasetName*> list(16);
  ComPtr<IFileStreamAccess> file;
  HRESULT hr = NewFileStream(&file);
  if (FAILED(hr)) return hr;
  ComPtr<IEnumDatasetName> found;
  if (FAILED(hr = workspace->get_DatasetNames(kFeatureClassNames, &found))) return hr;
  ComPtr<IDatasetName> candidate;
  while (found->Next(&candidate) == S_OK && candidate) {
    BString name;
    ComPtr<IWorkspaceName> workspaceName;
    FileSystemPath path;
    // A candidate whose name cannot be read or made into a path is passed over, so one odd name
    // does not fail the whole listing.
    if (FAILED(candidate->get_Name(&name)) || FAILED(SchemaPath(workspace, name, &path))) continue;
    if (FAILED(file->Open(BString(path.c_str()), kGisFileStreamRead))) continue;
    ComPtr<IDatasetName> entry;
    // Leaves the loop instead of returning, so the entries already in the list are still released
    // below.
    if (FAILED(hr = CreateByClsid(CLSID_KalvexName, &entry))) break;
    candidate->get_WorkspaceName(&workspaceName);
    entry->putref_WorkspaceName(workspaceName.Get());
    entry->put_Name(name);
    list.Add(entry.Detach());
  }
  // After a failure in the loop no enumerator is made and *names stays null. The list gives up its
  // own references on the next line in either case, so the enumerator cannot depend on them.
  if (SUCCEEDED(hr)) hr = CreateObject<ENUM_TYPE<IEnumDatasetName, IDatasetName>>(names, nullptr, list, true);
  for (int i = 0; i < list.Count(); ++i) list[i]->Release();
  return hr;
}

// Leaves the definition as it is when it has no spatial reference or one that already reports high
// precision. Otherwise a new reference is built from the present one and put in its place, so a
// second call on an adjusted definition normally has nothing to do.
HRESULT AdjustSpatialReferenceForShapefiles(IWorkspace*, IDEKalvex* definition) {
  if (!definition) return E_INVALIDARG;
  auto geo = QueryAs<IDEGeoDataset>(definition);
  if (!geo) return E_NOINTERFACE;
  ComPtr<ISpatialReference> reference;
  HRESULT hr = geo->get_SpatialReference(&reference);
  if (FAILED(hr)) return hr;
  if (!reference) return S_OK;  // nothing to put on a grid
  VARIANT_BOOL high = VARIANT_FALSE;
  auto precision = QueryAs<ISpatialReferencePrecision>(reference.Get());
  // A reference that lacks this interface, or fails to answer, is treated as not high precision
  // and goes on to be rebuilt.
  if (precision && SUCCEEDED(precision->get_IsHighPrecision(&high)) && high != VARIANT_FALSE) return S_OK;
  // The resets must come before the factory call, which takes this same reference as its input.
  // They are optional: without the interface the reference goes to the factory as it stands, and
  // the results of the resets are not checked.
  if (auto defaults = QueryAs<ISpatialReferenceDefaults>(reference.Get())) {
    defaults->ResetXYPrecision();
    defaults->ResetXYTolerance();
    defaults->ResetZPrecision();
  }
  ComPtr<ISpatialReferenceFactory> factory;
  if (FAILED(hr = CreateByClsid(CLSID_GisSpatialReferenceFactory, &factory))) return hr;
  ComPtr<ISpatialReference> adjusted;
  if (FAILED(hr = factory->ConstructHighPrecisionSpatialReference(reference.Get(), -1, -1, -1, &adjusted))) return hr;
  return geo->putref_SpatialReference(adjusted.Get());
}

}  // namespace KalvexUtil
