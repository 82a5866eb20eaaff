// The second container face of the workspace extension: the listed Kalvexes as catalog items, and
// the bookkeeping calls by which a Kalvex created, deleted or changed elsewhere reaches the list.
// In a spatial database the entries hold stored definitions; elsewhere, opened Kalvexes.
#include "framework/storage_interfaces.h"
#include "framework/workspace_kind.h"
#include "platform/com/class_map.h"
#include "storage/catalog/kalvex_naming.h"
#include "storage/workspace/kalvex_workspace_extension.h"

namespace kalvex::storage {
namespace {

// Reads and maintains the datasets_ list through calls that mostly begin with a type check and
// LoadForKind. LoadForKind fills the list and reports whether the workspace is a spatial database,
// which decides how entries are numbered, matched and removed. FindEntry and GetEntryName share
// one search by source name, FindKalvexBySource. A spatial list can also contain entries that have
// an Object and no Definition, so code on that path tests Definition before using it. The last few
// methods give fixed answers and touch neither workspace nor list.
HRESULT Chain(HRESULT code) { return PemmetUtil::ChainError(code, IID_IDatasetContainer2, nullptr); }

HRESULT CheckType(LONG datasetType) {
  return datasetType == kKalvexDatasetType || datasetType == kGisDatasetAny ? S_OK : Chain(KX_E_DATASET_TYPE_REFUSED);
}

// Reads the id from a stored definition, while ReportedId reads it from an opened Kalvex; which
// one applies depends on what the entry holds. Both fall back to -1 when the interface is not
// there.
LONG StoredId(IUnknown* definition) {
  LONG id = -1;
  if (auto state = QueryAs<ISchemaItemState>(definition)) state->get_ID(&id);
  return id;
}

LONG ReportedId(IUnknown* kalvex) {
  LONG id = -1;
  if (auto records = QueryAs<IDatasetSchemaRecords>(kalvex)) records->get_DatasetID(&id);
  return id;
}

// COM treats a null BSTR as an empty string, so null is replaced by L"" before the comparison.
bool SameName(const String& listed, BSTR name) { return listed.CompareNoCase(name ? name : L"") == 0; }

}  // namespace

// Chooses between two loaders only: a workspace that is not a spatial database gets the shapefile
// loader, whatever its kind. *spatial is set before the load, and callers use it only after
// success.
HRESULT KalvexWorkspaceExtension::LoadForKind(ComPtr<IWorkspace>& workspace, bool* spatial) {
  HRESULT hr = GetWorkspace(workspace);
  if (FAILED(hr)) return hr;
  *spatial = KalvexUtil::IsVantrel(workspace.Get());
  return *spatial ? LoadSystemTableDatasets() : LoadShapefileDatasets();
}

HRESULT KalvexWorkspaceExtension::GetEntryByIndex(LONG datasetType, LONG index, IDEDataset** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  HRESULT hr = CheckType(datasetType);
  if (FAILED(hr)) return hr;
  ComPtr<IWorkspace> workspace;
  bool spatial = false;
  if (FAILED(hr = LoadForKind(workspace, &spatial))) return hr;
  // The spatial branch below indexes datasets_ directly and relies on this check.
  if (index < 0 || index >= datasets_.Count()) return E_INVALIDARG;
  if (spatial) {
    // In a spatial database the index is the plain position in the list. An entry listed by its
    // object has no definition, and its position answers E_UNEXPECTED.
    IDEKalvex* definition = datasets_[index]->Definition;
    return definition ? definition->QueryInterface(iid_of<IDEDataset>(), reinterpret_cast<void**>(element))
                      : E_UNEXPECTED;
  }
  // Outside a spatial database only live entries are numbered, so an index that passed the range
  // check can still find nothing.
  const KalvexRecord* entry = LiveRecordAt(datasets_, index);
  if (!entry) return E_INVALIDARG;
  auto source = QueryAs<IKalvexDataElementSource>(entry->Object);
  return source ? source->get_DataElement(element) : E_UNEXPECTED;
}

// The count follows the numbering of GetEntryByIndex. For a list of four entries with one marked
// Deleted it is 4 in a spatial database and 3 elsewhere.
HRESULT KalvexWorkspaceExtension::GetEntryCount(LONG datasetType, LONG* count) {
  if (!count) return E_POINTER;
  HRESULT hr = CheckType(datasetType);
  if (FAILED(hr)) return hr;
  ComPtr<IWorkspace> workspace;
  bool spatial = false;
  if (FAILED(hr = LoadForKind(workspace, &spatial))) return hr;
  *count = spatial ? datasets_.Count() : LiveRecordCount(datasets_);
  return S_OK;
}

// The Kalvex one of whose sources has the name of the given dataset.
HRESULT KalvexWorkspaceExtension::FindEntry(LONG datasetType, IUnknown* datasetName, IDataset** dataset) {
  HRESULT hr = CheckType(datasetType);
  if (FAILED(hr)) return hr;
  if (!dataset) return E_POINTER;
  *dataset = nullptr;
  IKalvex* kalvex = nullptr;
  // Passing false lets entries marked Deleted match too. When nothing matches, the S_FALSE of the
  // search is returned, which is a success code, so a caller has to look at the null *dataset as
  // well.
  if (FAILED(hr = FindKalvexBySource(datasetName, false, &kalvex)) || !kalvex) return hr;
  // The found pointer is borrowed from the list; this query gives the caller a reference of its
  // own.
  kalvex->QueryInterface(iid_of<IDataset>(), reinterpret_cast<void**>(dataset));
  return S_OK;
}

// *found is set without AddRef and is good only while the list entry holds the Kalvex, so callers
// must query it for what they hand out. S_FALSE with a null *found means no match, which is also
// the answer for a spatial database.
HRESULT KalvexWorkspaceExtension::FindKalvexBySource(IUnknown* datasetName, bool liveOnly, IKalvex** found) {
  *found = nullptr;
  HRESULT hr = S_OK;
  ComPtr<IWorkspace> workspace;
  if (FAILED(hr = GetWorkspace(workspace))) return hr;
  if (KalvexUtil::IsVantrel(workspace.Get())) return S_FALSE;
  if (FAILED(hr = LoadShapefileDatasets())) return hr;
  auto named = QueryAs<IDatasetName>(datasetName);
  if (!named) return E_INVALIDARG;
  BString name;
  if (FAILED(hr = named->get_Name(&name))) return hr;
  for (int i = 0; i < datasets_.Count(); ++i) {
    if (liveOnly && datasets_[i]->Deleted) continue;
    IKalvex* kalvex = KalvexOf(*datasets_[i]);
    ComPtr<INetworkSource> source;
    // A failed source lookup only means that this Kalvex does not have the source; the search
    // moves on to the next entry. The first Kalvex with the source wins.
    if (!kalvex || FAILED(kalvex->get_SourceByName(name, &source)) || !source) continue;
    *found = kalvex;
    return S_OK;
  }
  return S_FALSE;
}

HRESULT KalvexWorkspaceExtension::GetEntryName(LONG datasetType, IUnknown* datasetName, IUnknown** nameObject) {
  HRESULT hr = CheckType(datasetType);
  if (FAILED(hr)) return hr;
  if (!nameObject) return E_POINTER;
  *nameObject = nullptr;
  IKalvex* kalvex = nullptr;
  // Passing true skips entries marked Deleted, so no name is handed out for a Kalvex that has been
  // deleted.
  if (FAILED(hr = FindKalvexBySource(datasetName, true, &kalvex)) || !kalvex) return hr;
  auto dataset = QueryAs<IDataset>(kalvex);
  return dataset ? dataset->get_FullName(nameObject) : E_NOINTERFACE;
}

HRESULT KalvexWorkspaceExtension::RegisterEntry(BSTR name, IDEDataset* element, IUnknown* dataset,
                                                LONG featureDatasetId) {
  ComPtr<IWorkspace> workspace;
  bool spatial = false;
  HRESULT hr = LoadForKind(workspace, &spatial);
  if (FAILED(hr)) return hr;
  // A name that is already listed counts as registered: a repeated call succeeds and leaves the
  // first entry as it is. This comes before element and dataset are checked.
  for (int i = 0; i < datasets_.Count(); ++i)
    if (SameName(datasets_[i]->Name, name)) return S_OK;
  if (spatial) {
    auto definition = QueryAs<IDEKalvex>(element);
    if (!definition) return E_INVALIDARG;
    auto* entry = new (std::nothrow) KalvexRecord();
    if (!entry) return E_OUTOFMEMORY;
    // ID is the Kalvex's own id from the element; DatasetID is that of the feature dataset it
    // lives in.
    element->get_DSID(&entry->ID);
    entry->DatasetID = featureDatasetId;
    entry->Name = String(BstrView(name));
    // Detach moves the reference into the record, which owns it from here on;
    // UpdateEntryDefinition releases it by hand when it puts in a new one.
    entry->Definition = definition.Detach();
    return AppendRecord(datasets_, entry);
  }
  if (!dataset) return E_INVALIDARG;
  return AppendKalvex(dataset, name ? name : L"");
}

HRESULT KalvexWorkspaceExtension::RemoveEntry(LONG datasetType, LONG datasetId) {
  HRESULT hr = CheckType(datasetType);
  if (FAILED(hr)) return hr;
  ComPtr<IWorkspace> workspace;
  bool spatial = false;
  if (FAILED(hr = LoadForKind(workspace, &spatial))) return hr;
  if (spatial) return RemoveStoredEntry(datasetId);
  // Holds the first entry with the id as a fallback. If entries A, B and C all report the id and
  // only B's folder is gone, A is kept first, then B replaces it and the loop ends.
  KalvexRecord* marked = nullptr;
  for (int i = 0; i < datasets_.Count(); ++i) {
    KalvexRecord* entry = datasets_[i];
    if (!entry->Object || ReportedId(entry->Object) != datasetId) continue;
    // Beside shapefiles every Kalvex reports the same id: the one whose folder went is the one
    // deleted, else the first.
    if (!marked) marked = entry;
    if (!entry->Deleted && FolderGone(workspace.Get(), *entry)) {
      marked = entry;
      break;
    }
  }
  if (!marked) return E_INVALIDARG;
  marked->Deleted = true;  // the Kalvex stays open in its entry
  return S_OK;
}

// An entry read from the catalog or registered by a feature dataset holds the definition and goes;
// a Kalvex created through this extension is listed by its object, which may be the one deleting
// itself: its entry is marked, and the Kalvex stays open in it.
HRESULT KalvexWorkspaceExtension::RemoveStoredEntry(LONG datasetId) {
  bool found = false;
  // Runs from the end because RemoveAt shifts the entries behind position i, and those have been
  // visited already. The loop does not stop at a match, so each entry with the id is handled.
  for (int i = datasets_.Count() - 1; i >= 0; --i) {
    KalvexRecord* entry = datasets_[i];
    if (entry->Definition) {
      if (StoredId(entry->Definition) != datasetId) continue;
      datasets_.RemoveAt(1, i);
      // The record leaves the list before it is freed, so datasets_ never holds a pointer to a
      // freed record.
      FreeRecord(entry);
      found = true;
    } else if (!entry->Deleted && entry->Object && ReportedId(entry->Object) == datasetId) {
      entry->Deleted = true;
      found = true;
    }
  }
  return found ? S_OK : E_INVALIDARG;
}

HRESULT KalvexWorkspaceExtension::UpdateEntryDefinition(IUnknown* definition) {
  ComPtr<IWorkspace> workspace;
  HRESULT hr = GetWorkspace(workspace);
  if (FAILED(hr)) return hr;
  // Only a spatial database lists definitions, so elsewhere the call succeeds without effect, even
  // when the definition is null.
  if (!KalvexUtil::IsVantrel(workspace.Get())) return S_OK;
  if (!definition) return E_INVALIDARG;
  if (FAILED(hr = LoadSystemTableDatasets())) return hr;
  const LONG id = StoredId(definition);
  KalvexRecord* entry = nullptr;
  for (int i = 0; i < datasets_.Count() && !entry; ++i)
    if (datasets_[i]->Definition && StoredId(datasets_[i]->Definition) == id) entry = datasets_[i];
  if (!entry) return E_FAIL;

  entry->Definition->Release();
  entry->Definition = nullptr;
  ComPtr<IDEKalvex> copy;
  // The entry gets its own copy, so later changes to the caller's object do not reach the list.
  if (FAILED(hr = CreateByClsid(CLSID_DEKalvex, &copy))) return hr;
  auto clone = copy.As<IClone>();
  if (!clone) return E_NOINTERFACE;
  auto source = QueryAs<IClone>(definition);
  if (!source) return E_INVALIDARG;
  if (FAILED(hr = clone->Assign(source.Get()))) return hr;
  entry->Definition = copy.Detach();

  BString name;
  auto element = QueryAs<IDataElement>(entry->Definition);
  if (!element) return E_NOINTERFACE;
  if (FAILED(hr = element->get_Name(&name))) return hr;
  BString qualified;
  // The new definition may carry another name, so the listed name is renewed too, in the qualified
  // form that ContainsEntryName compares with.
  if (FAILED(hr = KalvexUtil::QualifyKalvexName(workspace.Get(), name, &qualified))) return hr;
  entry->Name = String(qualified.View());
  return S_OK;
}

HRESULT KalvexWorkspaceExtension::ContainsEntryName(LONG datasetType, BSTR name, VARIANT_BOOL* contains) {
  if (SysStringLen(name) == 0) return Chain(KX_E_DATASET_NAME_INVALID);
  HRESULT hr = CheckType(datasetType);
  if (FAILED(hr)) return hr;
  if (!contains) return E_POINTER;
  *contains = VARIANT_FALSE;
  ComPtr<IWorkspace> workspace;
  bool spatial = false;
  if (FAILED(hr = LoadForKind(workspace, &spatial))) return hr;
  BString qualified;
  if (FAILED(hr = KalvexUtil::QualifyKalvexName(workspace.Get(), name, &qualified))) return hr;
  for (int i = 0; i < datasets_.Count(); ++i)
    if (SameName(datasets_[i]->Name, qualified.Get())) *contains = VARIANT_TRUE;
  return S_OK;
}

HRESULT KalvexWorkspaceExtension::QueryOptionA(VARIANT_BOOL* option) {
  if (!option) return E_POINTER;
  *option = VARIANT_FALSE;
  return S_OK;
}

// The result is set to false even though the call reports E_NOTIMPL, so the caller's variable has
// a defined value.
HRESULT KalvexWorkspaceExtension::IsEntrySource(LONG, IUnknown*, VARIANT_BOOL* isSource) {
  if (!isSource) return E_POINTER;
  *isSource = VARIANT_FALSE;
  return E_NOTIMPL;
}

// Succeeds with a null list, so a caller has to test the pointer and not only the code.
HRESULT KalvexWorkspaceExtension::GetEntryNames(LONG, IUnknown** names) {
  if (!names) return E_POINTER;
  *names = nullptr;
  return S_OK;
}

HRESULT KalvexWorkspaceExtension::QueryOptionB(VARIANT_BOOL* option) { return QueryOptionA(option); }

// Reports success without doing any work.
HRESULT KalvexWorkspaceExtension::UpgradeSpatialReferencePrecision(double, double, double) { return S_OK; }

HRESULT KalvexWorkspaceExtension::GetMembershipDomain(IUnknown*, IUnknown**) { return E_NOTIMPL; }

}  // namespace kalvex::storage
