#include "storage/extensions/extension_support.h"

#include <new>

#include "framework/enumerators.h"
#include "framework/module_texts.h"
#include "framework/storage_interfaces.h"
#include "platform/com/class_map.h"
#include "platform/gis/sorbane_util.h"
#include "platform/gis/system_tables.h"
#include "storage/catalog/catalog_rows.h"
#include "storage/catalog/catalog_table.h"

namespace kalvex::storage {

HRESULT AppendRecord(KalvexRecordList& list, KalvexRecord* entry) {
  try {
    list.Add(entry);
  } catch (...) {
    FreeRecord(entry);
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

int LiveRecordCount(const KalvexRecordList& list) {
  int live = 0;
  for (int i = 0; i < list.Count(); ++i) live += list[i]->Deleted ? 0 : 1;
  return live;
}

KalvexRecord* LiveRecordAt(const KalvexRecordList& list, LONG index) {
  LONG live = 0;
  for (int i = 0; i < list.Count(); ++i) {
    if (list[i]->Deleted) continue;
    if (live++ == index) return list[i];
  }
  return nullptr;
}

KalvexRecord* LiveRecordById(const KalvexRecordList& list, LONG id) {
  for (int i = 0; i < list.Count(); ++i)
    if (!list[i]->Deleted && list[i]->ID == id) return list[i];
  return nullptr;
}

void TruncateRecords(KalvexRecordList& list, int start) {
  while (list.Count() > start) {
    KalvexRecord* entry = list[list.Count() - 1];
    list.RemoveAt(1, -1);
    FreeRecord(entry);
  }
}

// The reference the request added goes back to where it was counted, and the entry's own
// reference keeps the face valid.
void KeepOwnerLink(KalvexRecord* entry) {
  IUnknown* link = nullptr;
  if (FAILED(entry->Object->QueryInterface(IID_IAggregationOwner, reinterpret_cast<void**>(&link))) || !link) return;
  link->Release();
  entry->OwnerLink = link;
}

// An attached Kalvex counts on its owner: asking for its owner face and for its owner adds two
// references there, which are given back there once the link is ended.
void EndOwnerLink(IUnknown* object) {
  IAggregationOwner* link = nullptr;
  if (FAILED(object->QueryInterface(IID_IAggregationOwner, reinterpret_cast<void**>(&link))) || !link) return;
  IUnknown* owner = nullptr;
  link->get_OuterUnknown(&owner);
  if (!owner) {
    link->Release();
    return;
  }
  link->put_OuterUnknown(nullptr);
  owner->Release();
  owner->Release();
}

void DiscardUnlisted(IUnknown* kalvex) {
  EndOwnerLink(kalvex);
  kalvex->Release();
}

HRESULT AppendCreatedRecord(KalvexRecordList& list, IKalvex* created, const String& name) {
  auto* entry = new (std::nothrow) KalvexRecord();
  if (!entry) {
    DiscardUnlisted(created);
    return E_OUTOFMEMORY;
  }
  if (auto records = QueryAs<IDatasetSchemaRecords>(created)) records->get_DatasetID(&entry->ID);
  entry->Name = name;
  entry->Object = created;
  KeepOwnerLink(entry);
  return AppendRecord(list, entry);
}

HRESULT NotifyDatasetAdded(IWorkspace* workspace, IUnknown* created) {
  auto notify = QueryAs<IWorkspaceDatasetNotify>(workspace);
  if (!notify) return S_OK;
  auto added = QueryAs<IDataset>(created);
  return added ? notify->DatasetAdded(added.Get()) : E_NOINTERFACE;
}

void RemoveCreatedDataset(IWorkspace* workspace, BSTR qualifiedName) {
  HeldErrorRecord record;
  if (auto removal = QueryAs<IWorkspaceDatasetRemoval>(workspace))
    removal->RemoveDataset(kKalvexDatasetType, qualifiedName);
}

// The Kalvex's own deletion keeps its entry (it marks it at most), so the entry is found again by
// its address; the face asked for the deletion is given back before the entry lets the Kalvex go.
void UndoListedCreation(IWorkspace* workspace, KalvexRecordList& list, KalvexRecord* entry, BSTR qualifiedName) {
  HeldErrorRecord record;
  if (auto stored = QueryAs<IDataset>(entry->Object)) stored->Delete();
  for (int i = list.Count() - 1; i >= 0; --i) {
    if (list[i] != entry) continue;
    list.RemoveAt(1, i);
    FreeRecord(entry);
    break;
  }
  RemoveCreatedDataset(workspace, qualifiedName);
}

// The link ends through the kept face, touching no count; the entry's reference then reaches the
// Kalvex's own count (its creation reference) and destroys it.
void DetachRecordObject(KalvexRecord* entry) {
  IUnknown* object = entry->Object;
  entry->Object = nullptr;
  if (entry->OwnerLink) static_cast<IAggregationOwner*>(entry->OwnerLink)->put_OuterUnknown(nullptr);
  entry->OwnerLink = nullptr;
  object->Release();
}

void DetachRecordObjects(KalvexRecordList& list) {
  const int count = list.Count();
  for (int i = 0; i < count; ++i)
    if (list[i]->Object) DetachRecordObject(list[i]);
}

void FreeRecord(KalvexRecord* entry) {
  if (entry->Object) DetachRecordObject(entry);
  if (entry->Definition) entry->Definition->Release();
  entry->Definition = nullptr;
  delete entry;
}

HRESULT ReadCatalogRecords(IWorkspace* workspace, ICursor* cursor, KalvexRecordList& list) {
  if (!cursor) return E_UNEXPECTED;
  LONG id = -1, datasetId = -1, databaseName = -1, owner = -1, name = -1, properties = -1;
  cursor->FindField(BString(c_fnKalvexsID), &id);
  cursor->FindField(BString(c_fnKalvexsDatasetID), &datasetId);
  cursor->FindField(BString(c_fnKalvexsDatabaseName), &databaseName);
  cursor->FindField(BString(c_fnKalvexsOwner), &owner);
  cursor->FindField(BString(c_fnKalvexsName), &name);
  cursor->FindField(BString(c_fnKalvexsProperties), &properties);

  const int start = list.Count();
  const auto fail = [&](HRESULT hr) {
    TruncateRecords(list, start);
    return hr;
  };
  for (;;) {
    ComPtr<IRow> row;
    HRESULT hr = cursor->NextRow(&row);
    if (FAILED(hr)) return fail(hr);
    if (hr != S_OK || !row) break;
    KalvexRecord* entry = nullptr;
    if (FAILED(hr = KalvexUtil::ReadSchemaRecord(workspace, row.Get(), id, datasetId, owner, name, databaseName,
                                                 properties, &entry)))
      return fail(hr);
    if (FAILED(hr = AppendRecord(list, entry))) return fail(hr);
  }
  return S_OK;
}

BString KalvexNameCategory(IWorkspace* workspace) {
  const UINT kind = QueryAs<IServerDatabaseWorkspace>(workspace) ? 6 : 7;
  BString text(kind, ResourceModule());
  text += L" ";
  text += BString(8, ResourceModule());
  return text;
}

HRESULT MakeKalvexTypeList(IIntegerList** types) {
  if (!types) return E_POINTER;
  *types = nullptr;
  ComPtr<IIntegerList> list;
  HRESULT hr = CreateByClsid(CLSID_IntegerList, &list);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = list->Add(kKalvexDatasetType))) return hr;
  *types = list.Detach();
  return S_OK;
}

HRESULT HandOutNameList(const std::vector<ComPtr<IDatasetName>>& made, IUnknown** names) {
  HeapArray<IDatasetName*> items(static_cast<int>(made.size()));
  for (const auto& name : made) items.Add(name.Get());
  ComPtr<IEnumDatasetName> list;
  const HRESULT hr = CreateObject<EnumDatasetNames>(&list, nullptr, items, true);
  if (FAILED(hr)) return hr;
  *names = static_cast<IUnknown*>(list.Detach());
  return S_OK;
}

void PutOpenedDefinition(IKalvexNameProperties* properties, IUnknown* kalvex) {
  ComPtr<IDEDataset> element;
  if (auto source = QueryAs<IKalvexDataElementSource>(kalvex)) source->get_DataElement(&element);
  properties->putref_Definition(QueryAs<IDEKalvex>(element.Get()).Get());
}

HRESULT ChainCreation(HRESULT code, const OLECHAR* detail) {
  return PemmetUtil::ChainError(code, IID_IDatasetContainer2, detail);
}

namespace {

// A buildable Kalvex makes a point class of this name beside its edges.
constexpr wchar_t kSystemJunctionsSuffix[] = L"_Junctions";

// The words of the thread's error record, which stays current.
BString CurrentErrorText() {
  const HeldErrorRecord held;
  BString text;
  if (held.Get()) held.Get()->GetDescription(&text);
  return text;
}

// The Kalvex's name and the name of its system-junction class must both be names the workspace
// takes, so that no creation fails once it has begun to write; a refusal says which rule the name
// breaks.
HRESULT CheckKalvexNames(IWorkspace* workspace, BSTR name) {
  BString junctions(name);
  junctions += kSystemJunctionsSuffix;
  for (BSTR each : {name, junctions.Get()}) {
    SetErrorInfo(0, nullptr);  // the words taken below are this check's, never an older record's
    const HRESULT hr = SorbaneUtil::IsValidNameString(workspace, each);
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE) return ChainCreation(KX_E_DATASET_NAME_INVALID, CurrentErrorText().Get());
  }
  return S_OK;
}
}  // namespace

HRESULT CheckKalvexCreationAllowed(IWorkspace* workspace, BSTR name, bool spatialDatabase) {
  HRESULT hr = S_OK;
  if (auto support = QueryAs<IWorkspaceDatasetTypeSupport>(workspace)) {
    VARIANT_BOOL supported = VARIANT_TRUE;
    if (SUCCEEDED(support->SupportsDatasetType(kKalvexDatasetType, &supported)) && supported == VARIANT_FALSE)
      return ChainCreation(KX_E_DATASET_TYPE_UNSUPPORTED);
  }
  if (spatialDatabase) {
    auto types = QueryAs<IVtlDatasetTypes>(workspace);
    if (!types) return E_NOINTERFACE;
    VARIANT_BOOL registered = VARIANT_FALSE;
    if (FAILED(hr = types->IsDatasetTypeRegistered(kKalvexDatasetType, &registered))) return hr;
    if (registered == VARIANT_FALSE) return ChainCreation(KX_E_DATASET_TYPE_NOT_REGISTERED);
  }
  if (FAILED(hr = CheckKalvexNames(workspace, name))) return hr;
  bool extensionTable = false;
  if (FAILED(hr = ReadTableMode(workspace, &extensionTable))) return hr;
  if (spatialDatabase) {
    auto tables = QueryAs<IFeatureWorkspace>(workspace);
    if (!tables) return E_NOINTERFACE;
    hr = SorbaneUtil::GetVtlObjectName(tables.Get(), extensionTable ? c_tnExtensionDatasets : c_tnKalvexs,
                                       name, nullptr);
    if (FAILED(hr)) return ChainCreation(hr);
    if (hr == S_OK) return ChainCreation(KX_E_DATASET_NAME_TAKEN);
  }
  if (auto guard = QueryAs<IWorkspaceCreationGuard>(workspace)) {
    VARIANT_BOOL blocked = VARIANT_FALSE;
    if (SUCCEEDED(guard->get_IsCreationBlocked(&blocked)) && blocked != VARIANT_FALSE)
      return ChainCreation(KX_E_CREATION_BLOCKED);
  }
  return S_OK;
}

}  // namespace kalvex::storage
