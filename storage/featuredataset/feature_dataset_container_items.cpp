// The second container face of the feature-dataset extension: the cached Kalvexes as catalog
// items, the Kalvex that uses a class as a source, the bookkeeping calls through which a Kalvex
// created, deleted or changed elsewhere reaches the cache (passed on to the workspace extension's
// list), and the services only this extension answers.
//
// An entry whose Kalvex was let go by ReleaseCache holds neither a Kalvex nor a definition; every
// method that needs one of them opens its Kalvex again.
#include "framework/enumerators.h"
#include "framework/storage_interfaces.h"
#include "framework/workspace_kind.h"
#include "platform/com/class_map.h"
#include "platform/gis/sorbane_util.h"
#include "storage/featuredataset/kalvex_fd_extension.h"
#include "framework/name_interfaces.h"
#include "storage/catalog/kalvex_naming.h"

namespace kalvex::storage {
namespace {

// Accepted by ContainsEntryName, where it turns the question from Kalvex names to source classes,
// and by GetEntryNames; the other type checks here refuse it.
constexpr LONG kClassDatasetType = 5;

// The error is recorded against IID_IDatasetContainer2 unless the caller passes another interface,
// as UpgradeSpatialReferencePrecision does for IID_IKalvexRefresh.
HRESULT Chain(HRESULT code, REFIID iid = IID_IDatasetContainer2) { return PemmetUtil::ChainError(code, iid, nullptr); }

bool Accepts(LONG datasetType, std::initializer_list<LONG> types) {
  for (LONG type : types)
    if (datasetType == type) return true;
  return false;
}

// Without a list, only the Kalvex type and the any type pass. A method that also answers for
// classes passes its own list, so type 5 is refused by GetEntryCount but accepted by
// ContainsEntryName.
HRESULT CheckType(LONG datasetType, std::initializer_list<LONG> types = {kKalvexDatasetType, kGisDatasetAny}) {
  return Accepts(datasetType, types) ? S_OK : Chain(KX_E_DATASET_TYPE_REFUSED);
}

// An object without the IDatasetName face is the caller's mistake and gives E_INVALIDARG, not "not
// found".
HRESULT ClassNameOf(IUnknown* datasetName, BString& name) {
  auto named = QueryAs<IDatasetName>(datasetName);
  if (!named) return E_INVALIDARG;
  return named->get_Name(&name);
}

// The id stays -1 when the definition has no ISchemaItemState face; the result of get_ID is not
// checked.
LONG StoredId(IUnknown* definition) {
  LONG id = -1;
  if (auto state = QueryAs<ISchemaItemState>(definition)) state->get_ID(&id);
  return id;
}

}  // namespace

// Hands out the definition of one Kalvex as a data element, from the entry's stored definition if
// it has one and otherwise from the opened Kalvex.
HRESULT KalvexFDExtension::GetEntryByIndex(LONG datasetType, LONG index, IDEDataset** element) {
  if (!element) return E_POINTER;
  HRESULT hr = CheckType(datasetType);
  if (FAILED(hr)) return hr;
  *element = nullptr;
  // The first successful load sets loaded_ and later calls return at once; after a failed load the
  // next call tries again.
  if (FAILED(hr = LoadDatasetCache())) return hr;
  // The upper bound counts deleted entries too, because they stay in datasets_. An index can
  // therefore pass this test and still find no live record, which gives E_FAIL below.
  if (index < 0 || index >= datasets_.Count()) return E_INVALIDARG;
  KalvexRecord* entry = LiveRecordAt(datasets_, index);
  if (!entry) return E_FAIL;
  // A stored definition wins even when the Kalvex is open; both are present after
  // UpdateEntryDefinition on an opened entry.
  if (entry->Definition) {
    entry->Definition->QueryInterface(iid_of<IDEDataset>(), reinterpret_cast<void**>(element));
    return S_OK;
  }
  // Opens the Kalvex only if the entry holds none, so an entry emptied by ReleaseCache is filled
  // again here.
  if (FAILED(hr = FetchKalvex(entry, nullptr))) return hr;
  if (auto source = QueryAs<IKalvexDataElementSource>(entry->Object)) source->get_DataElement(element);
  return S_OK;
}

HRESULT KalvexFDExtension::GetEntryCount(LONG datasetType, LONG* count) {
  if (!count) return E_POINTER;
  HRESULT hr = CheckType(datasetType);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = LoadDatasetCache())) return hr;
  *count = LiveRecordCount(datasets_);
  return S_OK;
}

// Returns the opened Kalvex that uses the named class as a source. If none does, the result is
// S_FALSE with a null dataset, so callers must not test for failure alone.
HRESULT KalvexFDExtension::FindEntry(LONG datasetType, IUnknown* datasetName, IDataset** dataset) {
  HRESULT hr = CheckType(datasetType);
  if (FAILED(hr)) return hr;
  if (!dataset) return E_POINTER;
  *dataset = nullptr;
  KalvexRecord* entry = nullptr;
  if (FAILED(hr = FindEntryBySource(datasetName, &entry)) || !entry) return hr;
  // A hit on a stored definition opens the entry's Kalvex.
  if (FAILED(hr = FetchKalvex(entry, dataset))) return hr;
  return *dataset ? S_OK : E_FAIL;
}

// Walks the cache in order and stops at the first live entry that has the class as a source. The
// entry handed back still belongs to datasets_ and must not be freed by the caller.
HRESULT KalvexFDExtension::FindEntryBySource(IUnknown* datasetName, KalvexRecord** found) {
  *found = nullptr;
  HRESULT hr = LoadDatasetCache();
  if (FAILED(hr)) return hr;
  BString name;
  if (FAILED(hr = ClassNameOf(datasetName, name))) return hr;
  for (int i = 0; i < datasets_.Count(); ++i) {
    KalvexRecord* entry = datasets_[i];
    if (entry->Deleted) continue;
    ComPtr<INetworkSource> source;
    // Success with a null source means that this Kalvex does not use the class, and the walk goes
    // on; a real failure ends the whole search. The lookup may also fill the entry's definition
    // again after ReleaseCache.
    if (FAILED(hr = LookUpSource(entry, name, &source))) return hr;
    if (!source) continue;
    *found = entry;
    return S_OK;
  }
  return S_FALSE;
}

// Gives a name object for the Kalvex that uses the class, without opening that Kalvex for the
// name: an opened one supplies its own full name, otherwise a name is put together from the entry
// and its surroundings.
HRESULT KalvexFDExtension::GetEntryName(LONG datasetType, IUnknown* datasetName, IUnknown** nameObject) {
  HRESULT hr = CheckType(datasetType);
  if (FAILED(hr)) return hr;
  if (!nameObject) return E_POINTER;
  *nameObject = nullptr;
  KalvexRecord* entry = nullptr;
  if (FAILED(hr = FindEntryBySource(datasetName, &entry)) || !entry) return hr;
  if (entry->Object) {
    auto opened = QueryAs<IDataset>(entry->Object);
    return opened ? opened->get_FullName(nameObject) : E_NOINTERFACE;
  }
  // The new name needs the entry's qualified name, the category, the feature dataset as parent and
  // the workspace name; a failure in the steps checked here returns before anything is handed out.
  ComPtr<IDatasetName> made;
  if (FAILED(hr = CreateByClsid(CLSID_KalvexName, &made))) return hr;
  if (FAILED(hr = made->put_Name(BString(entry->Name.c_str())))) return hr;
  ComPtr<IFeatureDataset> featureDataset;
  ComPtr<IWorkspace> workspace;
  if (FAILED(hr = GetWorkspace(featureDataset, workspace))) return hr;
  BString category;
  KalvexUtil::GetCategory(workspace.Get(), &category);
  if (FAILED(hr = made->put_Category(category))) return hr;
  ComPtr<IUnknown> parent, workspaceName;
  if (FAILED(hr = featureDataset.As<IDataset>()->get_FullName(&parent))) return hr;
  auto parentFace = made.As<IKalvexNameParent>();
  if (!parentFace) return E_NOINTERFACE;
  if (FAILED(hr = parentFace->putref_Parent(QueryAs<IDatasetName>(parent.Get()).Get()))) return hr;
  if (FAILED(hr = QueryAs<IDataset>(workspace.Get())->get_FullName(&workspaceName))) return hr;
  if (FAILED(hr = made->putref_WorkspaceName(QueryAs<IWorkspaceName>(workspaceName.Get()).Get()))) return hr;
  return made->QueryInterface(iid_of<INameOpen>(), reinterpret_cast<void**>(nameObject));
}

// Adds an entry from a definition, an opened Kalvex or both. The last parameter is not used by
// this list, whereas ListCreated passes the feature dataset's id in it to the workspace extension.
HRESULT KalvexFDExtension::RegisterEntry(BSTR name, IDEDataset* element, IUnknown* dataset, LONG) {
  auto* entry = new (std::nothrow) KalvexRecord();
  if (!entry) return E_OUTOFMEMORY;
  entry->Name = String(BstrView(name));
  if (element) {
    // Detach hands the reference to the entry, which from then on has to release it, as
    // RemoveEntry and FetchKalvex do.
    entry->Definition = QueryAs<IDEKalvex>(element).Detach();
    entry->ID = StoredId(element);
  }
  if (dataset) {
    entry->Object = QueryAs<IKalvex>(dataset).Detach();
    // When both objects are given, the id reported by the dataset replaces the one read from the
    // element.
    if (auto records = QueryAs<IDatasetSchemaRecords>(dataset)) records->get_DatasetID(&entry->ID);
  }
  return AppendRecord(datasets_, entry);
}

// Marks the entry as deleted instead of taking it out of datasets_, so the positions of the other
// entries do not shift. The walks over the cache have to skip such entries themselves.
HRESULT KalvexFDExtension::RemoveEntry(LONG datasetType, LONG datasetId) {
  HRESULT hr = CheckType(datasetType);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = LoadDatasetCache())) return hr;
  KalvexRecord* entry = LiveRecordById(datasets_, datasetId);
  if (!entry) return E_FAIL;
  // The pointer is a raw owned reference, so it is released by hand and cleared at once to prevent
  // a second release.
  if (entry->Definition) entry->Definition->Release();
  entry->Definition = nullptr;
  entry->Deleted = true;  // an opened Kalvex stays in its entry
  ComPtr<IFeatureDataset> featureDataset;
  ComPtr<IWorkspace> workspace;
  if (FAILED(hr = GetWorkspace(featureDataset, workspace))) return hr;
  ComPtr<IDatasetContainerItems> items;
  if (FAILED(hr = WorkspaceItems(workspace.Get(), &items))) return hr;
  // The workspace list is told the Kalvex type even if the caller passed the any type.
  return items->RemoveEntry(kKalvexDatasetType, datasetId);
}

// Replaces the definition of the entry with the same id, renames the entry to match, and then
// passes the caller's definition on to the workspace extension's list.
HRESULT KalvexFDExtension::UpdateEntryDefinition(IUnknown* definition) {
  if (!definition) return E_INVALIDARG;
  HRESULT hr = LoadDatasetCache();
  if (FAILED(hr)) return hr;
  ComPtr<IFeatureDataset> featureDataset;
  ComPtr<IWorkspace> workspace;
  if (FAILED(hr = GetWorkspace(featureDataset, workspace))) return hr;
  KalvexRecord* entry = LiveRecordById(datasets_, StoredId(definition));
  if (!entry) return E_FAIL;
  // From here until the copy is in place the entry has no definition. If a step in between fails
  // and no Kalvex is open, LookUpSource reads the stored definition again.
  if (entry->Definition) entry->Definition->Release();
  entry->Definition = nullptr;
  // The entry gets an object of its own, assigned from the caller's, rather than a reference to
  // the caller's definition.
  ComPtr<IDEKalvex> copy;
  if (FAILED(hr = CreateByClsid(CLSID_DEKalvex, &copy))) return hr;
  auto clone = copy.As<IClone>();
  auto source = QueryAs<IClone>(definition);
  if (!clone || !source) return E_INVALIDARG;
  if (FAILED(hr = clone->Assign(source.Get()))) return hr;
  entry->Definition = copy.Detach();
  BString name;
  if (FAILED(hr = QueryAs<IDataElement>(entry->Definition)->get_Name(&name))) return hr;
  // Entries keep qualified names: ContainsEntryName compares against them and FetchKalvex opens by
  // them, so the definition's name cannot be stored as it is.
  BString qualified;
  if (FAILED(hr = KalvexUtil::QualifyKalvexName(workspace.Get(), name, &qualified))) return hr;
  entry->Name = String(qualified.View());
  ComPtr<IDatasetContainerItems> items;
  if (FAILED(hr = WorkspaceItems(workspace.Get(), &items))) return hr;
  return items->UpdateEntryDefinition(definition);
}

// Answers two questions: for the class type, whether a live Kalvex uses the class as a source; for
// the Kalvex and any types, whether a live Kalvex has this name.
HRESULT KalvexFDExtension::ContainsEntryName(LONG datasetType, BSTR name, VARIANT_BOOL* contains) {
  // SysStringLen is 0 for a null BSTR as well, so null and empty names are both refused, before
  // the type is looked at.
  if (SysStringLen(name) == 0) return Chain(KX_E_DATASET_NAME_INVALID);
  HRESULT hr = CheckType(datasetType, {kKalvexDatasetType, kClassDatasetType, kGisDatasetAny});
  if (FAILED(hr)) return hr;
  if (!contains) return E_POINTER;
  *contains = VARIANT_FALSE;
  if (FAILED(hr = LoadDatasetCache())) return hr;
  ComPtr<IFeatureDataset> featureDataset;
  ComPtr<IWorkspace> workspace;
  if (FAILED(hr = GetWorkspace(featureDataset, workspace))) return hr;
  if (datasetType == kClassDatasetType) {
    for (int i = 0; i < datasets_.Count(); ++i) {
      if (datasets_[i]->Deleted) continue;
      ComPtr<INetworkSource> source;
      // The class name goes to the lookup as given; only the Kalvex name comparison below
      // qualifies it.
      if (FAILED(hr = LookUpSource(datasets_[i], name, &source))) return hr;
      if (source) {
        *contains = VARIANT_TRUE;
        break;
      }
    }
    return S_OK;
  }
  BString qualified;
  if (FAILED(hr = KalvexUtil::QualifyKalvexName(workspace.Get(), name, &qualified))) return hr;
  // Case is ignored, so names that differ only in case count as the same Kalvex.
  for (int i = 0; i < datasets_.Count(); ++i)
    if (!datasets_[i]->Deleted && datasets_[i]->Name.CompareNoCase(qualified.Get()) == 0) *contains = VARIANT_TRUE;
  return S_OK;
}

// The answer is false whatever the cache holds; QueryOptionB shares it.
HRESULT KalvexFDExtension::QueryOptionA(VARIANT_BOOL* option) {
  if (!option) return E_POINTER;
  *option = VARIANT_FALSE;
  return S_OK;
}

HRESULT KalvexFDExtension::QueryOptionB(VARIANT_BOOL* option) { return QueryOptionA(option); }

// The class names of this host carry no kind code of their own: every one is taken as a plain
// class (kind 0).
HRESULT KalvexFDExtension::IsEntrySource(LONG datasetType, IUnknown* datasetName, VARIANT_BOOL* isSource) {
  if (!isSource) return E_POINTER;
  *isSource = VARIANT_FALSE;
  HRESULT hr = CheckType(datasetType);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = LoadDatasetCache())) return hr;
  BString name;
  if (FAILED(hr = ClassNameOf(datasetName, name))) return hr;
  for (int i = 0; i < datasets_.Count(); ++i) {
    if (datasets_[i]->Deleted) continue;
    ComPtr<INetworkSource> source;
    if (FAILED(hr = LookUpSource(datasets_[i], name, &source))) return hr;
    if (!source) continue;
    // Starts at -1 so that a type that could not be read is not taken for a junction.
    LONG type = -1;
    source->get_SourceType(&type);
    if (type == ulvoNSTSystemJunction) *isSource = VARIANT_TRUE;
    // The first Kalvex that has the class as a source decides, whatever its source type; later
    // entries are not asked.
    break;
  }
  return S_OK;
}

HRESULT KalvexFDExtension::GetEntryNames(LONG datasetType, IUnknown** names) {
  if (!names) return E_POINTER;
  *names = nullptr;
  // The Kalvex type itself is refused here, unlike in the other catalog calls. No names are taken
  // from the cache, which is not even loaded.
  HRESULT hr = CheckType(datasetType, {kClassDatasetType, kGisDatasetAny});
  if (FAILED(hr)) return hr;
  HeapArray<BSTR> none(16);
  ComPtr<IEnumBSTR> list;
  if (FAILED(hr = CreateObject<EnumBSTRNames>(&list, none))) return hr;
  *names = static_cast<IUnknown*>(list.Detach());
  return S_OK;
}

// For each live entry with a stored definition, puts a high precision reference into the
// definition, opens the Kalvex and has it take over the changed definition through UpdateSchema.
HRESULT KalvexFDExtension::UpgradeSpatialReferencePrecision(double first, double second, double third) {
  HRESULT hr = LoadDatasetCache();
  if (FAILED(hr)) return hr;
  for (int i = 0; i < datasets_.Count(); ++i) {
    KalvexRecord* entry = datasets_[i];
    // An entry without a stored definition is passed over, which includes one whose definition was
    // dropped when its Kalvex was opened.
    if (entry->Deleted || !entry->Definition) continue;
    ComPtr<IDEKalvex> definition(entry->Definition);  // kept while the fetch releases the entry's
    auto geo = definition.As<IDEGeoDataset>();
    if (!geo) return E_NOINTERFACE;
    ComPtr<ISpatialReference> reference;
    if (FAILED(hr = geo->get_SpatialReference(&reference))) return hr;
    if (auto precision = reference.As<ISpatialReferencePrecision>()) {
      VARIANT_BOOL high = VARIANT_FALSE;
      precision->get_PrecisionFlag(&high);
      // One reference that is already high precision ends the walk. With three entries of which
      // the second is high, the first has been updated, the third is untouched and the call fails.
      if (high != VARIANT_FALSE) return Chain(KX_E_SPATIAL_REFERENCE_LOCKED, IID_IKalvexRefresh);
    }
    ComPtr<ISpatialReference> upgraded;
    if (FAILED(hr = SorbaneUtil::ConstructHighPrecisionSpatialReference(
                   reference.Get(), static_cast<LONG>(first), static_cast<LONG>(second), static_cast<LONG>(third),
                   &upgraded)))
      return hr;
    geo->putref_SpatialReference(upgraded.Get());
    if (FAILED(hr = FetchKalvex(entry, nullptr))) return hr;
    auto build = QueryAs<IKalvexBuild>(entry->Object);
    if (!build) return E_NOINTERFACE;
    if (FAILED(hr = build->UpdateSchema(definition.Get()))) return hr;
  }
  return S_OK;
}

// Gives the name of the first live Kalvex that uses the class. With no such Kalvex it returns
// S_FALSE and leaves out unwritten, so the caller must initialise it.
HRESULT KalvexFDExtension::FindSourceOwnerName(BSTR className, BSTR* out) {
  HRESULT hr = LoadDatasetCache();
  if (FAILED(hr)) return hr;
  for (int i = 0; i < datasets_.Count(); ++i) {
    KalvexRecord* entry = datasets_[i];
    if (entry->Deleted) continue;
    ComPtr<INetworkSource> source;
    if (FAILED(hr = LookUpSource(entry, className, &source))) return hr;
    if (!source) continue;
    if (entry->Object) {
      auto opened = QueryAs<IDataset>(entry->Object);
      return opened ? opened->get_Name(out) : E_NOINTERFACE;
    }
    // A source was found without an opened Kalvex, so LookUpSource found it in the stored
    // definition, which is therefore present.
    auto element = QueryAs<IDataElement>(entry->Definition);
    return element ? element->get_Name(out) : E_NOINTERFACE;
  }
  return S_FALSE;
}

HRESULT KalvexFDExtension::GetMembershipDomain(IUnknown* dataset, IUnknown** domain) {
  if (!domain) return E_POINTER;
  *domain = nullptr;
  auto named = QueryAs<IDataset>(dataset);
  if (!named) return E_INVALIDARG;
  ComPtr<IGPKalvexMembership> membership;
  HRESULT hr = CreateByClsid(CLSID_GPKalvexMembership, &membership);
  if (FAILED(hr)) return hr;
  BString name;
  named->get_Name(&name);
  BString owner;
  // S_FALSE does not count as a failure, so a class that no Kalvex uses still gets a domain; owner
  // then holds no string.
  if (FAILED(hr = FindSourceOwnerName(name, &owner))) return hr;
  // The temporary BString lives until the end of this full expression, so its pointer stays valid
  // during the call.
  if (FAILED(hr = membership->put_KalvexName(owner.Get() ? owner.Get() : BString(L"").Get()))) return hr;
  return membership->QueryInterface(IID_IGPKalvexDomain, reinterpret_cast<void**>(domain));
}

// Opens the Kalvex of each live entry, including those let go by ReleaseCache, and refreshes its
// catalog record. The first failure ends the walk, with earlier entries already refreshed.
HRESULT KalvexFDExtension::RefreshEntries() {
  HRESULT hr = LoadDatasetCache();
  if (FAILED(hr)) return hr;
  for (int i = 0; i < datasets_.Count(); ++i) {
    KalvexRecord* entry = datasets_[i];
    if (entry->Deleted) continue;
    if (FAILED(hr = FetchKalvex(entry, nullptr))) return hr;
    auto records = QueryAs<IDatasetSchemaRecords>(entry->Object);
    if (!records) return E_NOINTERFACE;
    if (FAILED(hr = records->RefreshRecord())) return hr;
  }
  return S_OK;
}

}  // namespace kalvex::storage
