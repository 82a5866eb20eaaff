// Catalog paths of data elements, the target feature dataset of a copied Kalvex, and the two
// copy-support methods that change the copy name map: the signpost names of every Kalvex in the
// copy, and the new name of a renamed Kalvex's system junction class.
#include <string_view>

#include "framework/text_helpers.h"
#include "storage/copy/transfer_helpers.h"
#include "storage/workspace/kalvex_workspace_extension.h"

namespace kalvex::storage {
namespace {

constexpr wchar_t kPathSeparator = L'/';
// The leading separator ties the key to the start of a segment, so "FD=" in the middle of a name
// does not match.
constexpr std::wstring_view kFeatureDatasetSegment = L"/FD=";
// Declared for the other segments a path may carry; nothing reads them.
[[maybe_unused]] constexpr std::wstring_view kFeatureClassKey = L"FC=";
[[maybe_unused]] constexpr std::wstring_view kObjectClassKey = L"OC=";
[[maybe_unused]] constexpr std::wstring_view kKalvexKey = L"KX=";
constexpr std::wstring_view kJunctionsSuffix = L"_Junctions";

// The value after the first occurrence of the key, up to the next separator; none without one.
bool PathValue(std::wstring_view path, std::wstring_view key, std::wstring_view* value) {
  const size_t at = path.find(key);
  if (at == std::wstring_view::npos) return false;
  // For "/FD=Transport/FC=Roads" and the key "/FD=", rest is "Transport/FC=Roads" and the
  // separator at index 9 ends the value at "Transport". When no separator follows, find gives npos
  // and the minimum takes all of rest. The value can be empty.
  std::wstring_view rest = path.substr(at + key.size());
  *value = rest.substr(0, std::min(rest.find(kPathSeparator), rest.size()));
  return true;
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  return true;
}

// The type and name of a map entry's source, from its name object or its data element.
bool SourceTypeAndName(ITransferNameEntry* entry, LONG* type, BString& name) {
  // A missing source, one with neither kind of interface, or a getter that fails gives false, and
  // the caller passes over that entry.
  ComPtr<IUnknown> source;
  if (FAILED(entry->get_Source(&source)) || !source) return false;
  if (auto datasetName = source.As<IDatasetName>())
    return SUCCEEDED(datasetName->get_Type(type)) && SUCCEEDED(datasetName->get_Name(&name));
  auto element = source.As<IDEDataset>();
  auto named = source.As<IDataElement>();
  return element && named && SUCCEEDED(element->get_DatasetType(type)) && SUCCEEDED(named->get_Name(&name));
}

}  // namespace

// An absent segment and an empty value both come back as an empty string, so callers need only
// test IsEmpty.
BString ExtractFeatureDatasetName(BSTR path) {
  std::wstring_view value;
  if (!PathValue(BstrView(path), kFeatureDatasetSegment, &value)) return BString();
  BString out;
  out.Attach(SysAllocStringView(value));
  return out;
}

// A missing key gives S_FALSE with a null *out, so testing with FAILED alone is not enough. A null
// key counts as an empty one, which matches at the start: "a/b" gives "a". The key is searched for
// as it stands, so a caller wanting whole segments must include the separator.
HRESULT GetCatalogPathValue(BSTR path, const wchar_t* key, BSTR* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::wstring_view value;
  if (!PathValue(BstrView(path), key ? std::wstring_view(key) : std::wstring_view(), &value)) return S_FALSE;
  *out = SysAllocStringView(value);
  return S_OK;
}

// The downcast holds only while every TransferSupport is the base part of a
// KalvexWorkspaceExtension; an object of any other kind would make it undefined behaviour.
KalvexWorkspaceExtension& TransferSupport::Extension() { return static_cast<KalvexWorkspaceExtension&>(*this); }

// The three IUnknown methods go to the extension, so this interface shares its identity and its
// single reference count. The cast to IWorkspaceExtension settles which base the call goes
// through.
HRESULT TransferSupport::QueryInterface(REFIID riid, void** ppv) {
  return static_cast<IWorkspaceExtension&>(Extension()).QueryInterface(riid, ppv);
}
ULONG TransferSupport::AddRef() { return static_cast<IWorkspaceExtension&>(Extension()).AddRef(); }
ULONG TransferSupport::Release() { return static_cast<IWorkspaceExtension&>(Extension()).Release(); }

HRESULT TransferSupport::Workspace(ComPtr<IWorkspace>& out) { return Extension().GetWorkspace(out); }

// With "/FD=Transport" in the path and a map entry from "Transport" to "Transport_1", this opens
// "Transport_1". S_FALSE means there is no target feature dataset to open, and *out is then left
// untouched, so callers should null it beforehand.
HRESULT TransferSupport::OpenTargetFeatureDataset(IDataElement* element, ITransferNameMap* map, IFeatureDataset** out) {
  if (!element || !map || !out) return E_POINTER;
  BString path;
  element->get_CatalogPath(&path);
  const BString featureDataset = ExtractFeatureDatasetName(path);
  if (featureDataset.IsEmpty()) return S_FALSE;
  ComPtr<ITransferNameEntry> entry;
  BString target;
  // A failed lookup is handled like a missing entry: the target stays empty and the result is
  // S_FALSE.
  if (FindMapEntry(map, featureDataset, kFeatureDatasetDatasetType, entry) == S_OK) entry->get_TargetName(&target);
  if (target.IsEmpty()) return S_FALSE;
  ComPtr<IWorkspace> workspace;
  HRESULT hr = Workspace(workspace);
  if (FAILED(hr)) return hr;
  auto features = workspace.As<IFeatureWorkspace>();
  if (!features) return E_NOINTERFACE;
  return features->OpenFeatureDataset(target, out);
}

HRESULT TransferSupport::AddSignpostNames(ITransferNameMap* map, IUnknown*) {
  if (!map) return E_POINTER;
  KalvexRecordList& list = Extension().datasets_;
  for (int i = 0; i < list.Count(); ++i) {
    KalvexRecord& entry = *list[i];
    ComPtr<ITransferNameEntry> mapped;
    BString name(entry.Name);
    // The map is asked before anything is opened, so a Kalvex that is not part of the copy costs
    // only a lookup. A failure here or below ends the walk, and names added for earlier entries
    // stay in the map.
    const HRESULT found = FindMapEntry(map, name, kKalvexDatasetType, mapped);
    if (FAILED(found)) return found;
    if (found != S_OK) continue;
    ComPtr<IKalvex> kalvex;
    HRESULT hr = OpenListedKalvex(entry, kalvex);
    if (FAILED(hr) || FAILED(hr = AddSignpostNamesOfKalvex(kalvex.Get(), map, nullptr))) return hr;
  }
  return S_OK;
}

// The entry's Kalvex, or one opened through its feature dataset's container (not kept in the entry).
HRESULT TransferSupport::OpenListedKalvex(KalvexRecord& entry, ComPtr<IKalvex>& out) {
  if (entry.Object) {
    out = QueryAs<IKalvex>(entry.Object);
    return out ? S_OK : E_NOINTERFACE;
  }
  // With no open object, the way in is the definition's catalog path, the feature dataset it
  // names, that dataset's Kalvex container, and then the entry's name. A path without a feature
  // dataset gives E_FAIL, since there is no container to look in.
  auto element = QueryAs<IDataElement>(entry.Definition);
  if (!element) return E_FAIL;
  BString path;
  element->get_CatalogPath(&path);
  const BString featureDatasetName = ExtractFeatureDatasetName(path);
  if (featureDatasetName.IsEmpty()) return E_FAIL;
  ComPtr<IWorkspace> workspace;
  HRESULT hr = Workspace(workspace);
  if (FAILED(hr)) return hr;
  auto features = workspace.As<IFeatureWorkspace>();
  if (!features) return E_NOINTERFACE;
  ComPtr<IFeatureDataset> featureDataset;
  if (FAILED(hr = features->OpenFeatureDataset(featureDatasetName, &featureDataset))) return hr;
  auto extensions = featureDataset.As<IDatasetExtensionContainer>();
  if (!extensions) return E_NOINTERFACE;
  ComPtr<IUnknown> container;
  if (FAILED(hr = extensions->GetContainer(kKalvexDatasetType, &container))) return hr;
  auto datasets = container.As<IDatasetContainer>();
  if (!datasets) return E_NOINTERFACE;
  ComPtr<IDataset> dataset;
  BString name(entry.Name);
  if (FAILED(hr = datasets->GetDatasetByName(kKalvexDatasetType, name, &dataset))) return hr;
  out = dataset.As<IKalvex>();
  return out ? S_OK : E_NOINTERFACE;
}

HRESULT TransferSupport::AddSignpostNamesOfKalvex(IKalvex* kalvex, ITransferNameMap* map, IUnknown* extra) {
  ComPtr<INetworkDirections2> signposts;
  HRESULT hr = SignpostSettingsOf(kalvex, signposts);
  // A success code with no settings object means there is nothing to add, and it is returned as
  // success.
  if (FAILED(hr) || !signposts) return hr;
  BString className, tableName;
  signposts->get_SignpostFeatureClassName(&className);
  // Without a signpost class name the work ends here as a success, and the streets table is not
  // looked for.
  if (className.IsEmpty()) return S_OK;
  signposts->get_SignpostStreetsTableName(&tableName);

  ComPtr<IDataset> container;
  if (FAILED(hr = QueryAs<IKalvexDataElementSource>(kalvex)->get_Container(&container))) return hr;
  auto classes = container.As<IKalvexClasses>();
  if (!classes) return E_NOINTERFACE;
  ComPtr<IFeatureClass> signpostClass;
  if (FAILED(hr = classes->get_ClassByName(className, &signpostClass))) return hr;
  if (FAILED(hr = AddUnlessMapped(map, signpostClass.Get(), extra, true))) return hr;

  ComPtr<IWorkspace> workspace;
  // The class came from the Kalvex's own container, but the streets table is opened by name
  // through the workspace of that class. The class is handled first, so a table that fails to open
  // does not undo what was done for the class.
  if (FAILED(hr = signpostClass.As<IDataset>()->get_Workspace(&workspace))) return hr;
  auto features = workspace.As<IFeatureWorkspace>();
  if (!features) return E_NOINTERFACE;
  ComPtr<ITable> table;
  if (FAILED(hr = features->OpenTable(tableName, &table))) return hr;
  return AddUnlessMapped(map, table.Get(), extra, true);
}

// With old name "Net" and new name "Net_1", the entry whose source is the feature class
// "Net_Junctions" gets the target "Net_1_Junctions". Case is ignored and only the first match is
// changed. Finding no match, or a map that cannot be edited, is still S_OK, so the result does not
// tell whether anything was renamed.
HRESULT TransferSupport::RenameJunctionClassEntry(BSTR oldName, BSTR newName, ITransferNameMap* map) {
  auto edit = QueryAs<ITransferNameMapEdit>(map);
  if (!edit) return S_OK;
  const std::wstring_view old = BstrView(oldName);
  LONG cookie = 0;
  // The cookie carries the position between calls and must start at 0. The entry is cleared in the
  // loop's step expression, which continue also runs, so each pass starts with an empty pointer.
  for (ComPtr<ITransferNameEntry> entry; edit->NextEntry(&cookie, &entry) == S_OK; entry = nullptr) {
    LONG type = 0;
    BString name;
    if (!entry || !SourceTypeAndName(entry.Get(), &type, name) || type != kFeatureClassDatasetType) continue;
    const std::wstring_view text = name.View();
    // The length test must come first: it ensures that text is at least as long as old, and substr
    // throws when its start lies past the end. For "Net" the text must have 3 + 10 = 13
    // characters, as "Net_Junctions" has.
    if (text.size() != old.size() + kJunctionsSuffix.size() ||
        !EqualsNoCase(text.substr(old.size()), kJunctionsSuffix) || !EqualsNoCase(text.substr(0, old.size()), old))
      continue;
    // A null new name leaves the target name as it is, but the rename state below is still set.
    if (newName) {
      BString target(newName);
      // Passing data() as a C string works because the view covers a whole literal, whose
      // terminating NUL follows directly; a view of part of a string would append too much.
      target += kJunctionsSuffix.data();
      entry->put_TargetName(target);
    }
    if (auto state = entry.As<ITransferNameEntryState>()) state->put_RenameState(1);
    return S_OK;
  }
  return S_OK;
}

}  // namespace kalvex::storage
