// The host's dataset-container calls on the feature-dataset extension: adding, counting, fetching
// by position, name or id (each Kalvex opened on its first request), enumerating Kalvexes and
// their names, and the dataset types served. Creation is in feature_dataset_creation.cpp.
#include "framework/enumerators.h"
#include "framework/module_texts.h"
#include "framework/name_interfaces.h"
#include "framework/storage_interfaces.h"
#include "platform/com/class_map.h"
#include "storage/featuredataset/kalvex_fd_extension.h"
#include "storage/catalog/kalvex_naming.h"

namespace kalvex::storage {
namespace {

HRESULT Chain(HRESULT code) { return PemmetUtil::ChainError(code, IID_IDatasetContainer2, nullptr); }

// The Kalvex type and the any-type wildcard pass; every other type gets the chained refusal.
// Callers run this before loading the cache, so a wrong type costs no catalog read.
HRESULT CheckType(LONG datasetType) {
  return datasetType == kKalvexDatasetType || datasetType == kGisDatasetAny ? S_OK : Chain(KX_E_DATASET_TYPE_REFUSED);
}

// A listed Kalvex handed out: S_OK whatever the request answered.
HRESULT HandOut(IUnknown* object, IDataset** dataset) {
  // The query adds the caller's reference while the entry keeps its own. An object without the
  // dataset face leaves a null pointer beside S_OK, so callers have to test the pointer as well.
  object->QueryInterface(iid_of<IDataset>(), reinterpret_cast<void**>(dataset));
  return S_OK;
}

}  // namespace

// The entry shares ownership of a dataset the caller already holds. No owner link is kept, unlike
// in AppendCreatedRecord, so letting the entry go only releases the Kalvex and leaves its owner
// alone.
HRESULT KalvexFDExtension::AddDataset(IDataset* dataset) {
  if (!dataset) return E_POINTER;
  LONG type = 0;
  HRESULT hr = dataset->get_Type(&type);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = CheckType(type))) return hr;
  auto kalvex = QueryAs<IKalvex>(dataset);
  if (!kalvex) return E_NOINTERFACE;
  auto* entry = new (std::nothrow) KalvexRecord();
  if (!entry) return E_OUTOFMEMORY;
  if (auto records = QueryAs<IDatasetSchemaRecords>(dataset)) records->get_DatasetID(&entry->ID);
  BString name;
  dataset->get_Name(&name);
  entry->Name = String(name.View());
  entry->Object = kalvex.Detach();  // the reference QueryAs added
  // When the list cannot grow, AppendRecord frees the entry and with it the reference taken above,
  // so nothing is left to undo here.
  return AppendRecord(datasets_, entry);
}

// An index past the live entries is refused as one past all of them is.
HRESULT KalvexFDExtension::GetDatasetByIndex(LONG datasetType, LONG index, IDataset** dataset) {
  if (!dataset) return E_POINTER;
  HRESULT hr = CheckType(datasetType);
  if (FAILED(hr)) return hr;
  *dataset = nullptr;
  if (FAILED(hr = LoadDatasetCache())) return hr;
  // Count includes entries marked deleted, so this is only a coarse bound; the exact one is the
  // null check after LiveRecordAt. With three entries and the middle one deleted, index 1 gives
  // the third entry, while index 2 passes here and is refused below.
  if (index < 0 || index >= datasets_.Count()) return E_INVALIDARG;
  KalvexRecord* entry = LiveRecordAt(datasets_, index);
  if (!entry) return E_INVALIDARG;
  if (entry->Object) return HandOut(entry->Object, dataset);
  return FetchKalvex(entry, dataset);
}

// Does not walk datasets_: the factory gets the full name of the feature dataset and makes the
// enumerator from that, so this call neither loads the cache nor opens a listed Kalvex itself.
HRESULT KalvexFDExtension::GetDatasets(LONG datasetType, IEnumDataset** datasets) {
  if (!datasets) return E_POINTER;
  HRESULT hr = CheckType(datasetType);
  if (FAILED(hr)) return hr;
  *datasets = nullptr;
  ComPtr<IFeatureDataset> featureDataset;
  if (FAILED(hr = get_FeatureDataset(&featureDataset))) return hr;
  auto named = featureDataset.As<IDataset>();
  if (!named) return E_UNEXPECTED;
  ComPtr<IUnknown> fullName;
  if (FAILED(hr = named->get_FullName(&fullName))) return hr;
  ComPtr<IKalvexEnumFactory> factory;
  if (FAILED(hr = CreateByClsid(CLSID_KalvexEnumFactoryImpl, &factory))) return hr;
  return factory->CreateDatasetEnumerator(fullName.Get(), BString(L""), datasets);
}

// Counts live entries only, so the valid positions for GetDatasetByIndex run from 0 to count - 1.
// On failure the count is left unwritten.
HRESULT KalvexFDExtension::GetDatasetCount(LONG datasetType, LONG* count) {
  if (!count) return E_POINTER;
  HRESULT hr = CheckType(datasetType);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = LoadDatasetCache())) return hr;
  *count = LiveRecordCount(datasets_);
  return S_OK;
}

HRESULT KalvexFDExtension::GetDatasetByName(LONG datasetType, BSTR name, IDataset** dataset) {
  // SysStringLen gives 0 for a null BSTR too, so null and empty names are refused alike, and
  // before the out pointer is looked at.
  if (SysStringLen(name) == 0) return Chain(KX_E_DATASET_NAME_INVALID);
  if (!dataset) return E_POINTER;
  HRESULT hr = CheckType(datasetType);
  if (FAILED(hr)) return hr;
  *dataset = nullptr;
  if (FAILED(hr = LoadDatasetCache())) return hr;
  ComPtr<IFeatureDataset> featureDataset;
  ComPtr<IWorkspace> workspace;
  if (FAILED(hr = GetWorkspace(featureDataset, workspace))) return hr;
  BString qualified;
  // Entries are matched by qualified name, so a short name from the caller is qualified first;
  // otherwise it would match nothing in a spatial database.
  if (FAILED(hr = KalvexUtil::QualifyKalvexName(workspace.Get(), name, &qualified))) return hr;
  for (int i = 0; i < datasets_.Count(); ++i) {
    KalvexRecord* entry = datasets_[i];
    // Case is ignored and the first live match wins. Deleted entries are skipped, so a Kalvex
    // created again under an old name is found behind its deleted entry.
    if (entry->Deleted || entry->Name.CompareNoCase(qualified.Get()) != 0) continue;
    if (entry->Object) return HandOut(entry->Object, dataset);
    return FetchKalvex(entry, dataset);
  }
  return Chain(KX_E_DATASET_NAME_INVALID);
}

// Makes one name object per live entry. A failure part of the way through returns at once: the
// names made so far are released with the vector and the out pointer stays null.
HRESULT KalvexFDExtension::GetDatasetNames(LONG datasetType, IUnknown** names) {
  if (!names) return E_POINTER;
  *names = nullptr;
  HRESULT hr = CheckType(datasetType);
  if (FAILED(hr)) return hr;
  ComPtr<IFeatureDataset> featureDataset;
  ComPtr<IWorkspace> workspace;
  if (FAILED(hr = GetWorkspace(featureDataset, workspace))) return hr;
  // Asked of every kind of workspace, whereas CheckKalvexCreationAllowed asks it of spatial
  // databases only.
  auto types = QueryAs<IVtlDatasetTypes>(workspace.Get());
  if (!types) return E_NOINTERFACE;
  VARIANT_BOOL registered = VARIANT_FALSE;
  if (FAILED(hr = types->IsDatasetTypeRegistered(kKalvexDatasetType, &registered))) return hr;
  if (registered == VARIANT_FALSE) return Chain(KX_E_DATASET_TYPE_NOT_REGISTERED);
  if (FAILED(hr = LoadDatasetCache())) return hr;
  const BString category = KalvexNameCategory(workspace.Get());
  ComPtr<IUnknown> fullName, featureDatasetName;
  if (FAILED(hr = QueryAs<IDataset>(workspace.Get())->get_FullName(&fullName))) return hr;
  auto workspaceName = QueryAs<IWorkspaceName>(fullName.Get());
  // A name opens its Kalvex through the feature dataset it names.
  if (FAILED(hr = featureDataset.As<IDataset>()->get_FullName(&featureDatasetName))) return hr;
  auto parent = QueryAs<IDatasetName>(featureDatasetName.Get());

  std::vector<ComPtr<IDatasetName>> made;
  for (int i = 0; i < datasets_.Count(); ++i) {
    KalvexRecord* entry = datasets_[i];
    if (entry->Deleted) continue;
    ComPtr<IDatasetName> name;
    if (FAILED(hr = CreateByClsid(CLSID_KalvexName, &name))) return hr;
    name->put_Name(BString(entry->Name.c_str()));
    // The parent is set only on a name object that has this face, but a failure to set it ends the
    // call, since the name could not open its Kalvex without it.
    if (auto child = name.As<IKalvexNameParent>(); child && FAILED(hr = child->putref_Parent(parent.Get()))) return hr;
    name->putref_WorkspaceName(workspaceName.Get());
    name->put_Category(category);
    auto properties = name.As<IKalvexNameProperties>();
    if (!properties) return E_NOINTERFACE;
    properties->put_DatasetID(entry->ID);
    // A definition already read from the catalog is used as it is, which spares opening the Kalvex
    // just to list its name.
    if (entry->Definition) {
      properties->putref_Definition(entry->Definition);
    } else {
      // An entry let go by ReleaseCache holds neither: its Kalvex is opened again.
      if (FAILED(hr = FetchKalvex(entry, nullptr))) return hr;
      // Reads entry->Object, which the fetch above has to have filled; the null out argument there
      // means no dataset face is wanted.
      PutOpenedDefinition(properties.Get(), entry->Object);
    }
    made.push_back(std::move(name));
  }
  return HandOutNameList(made, names);
}

// Lists the Kalvex type alone, although CheckType also accepts the wildcard in requests.
HRESULT KalvexFDExtension::GetDatasetTypes(IIntegerList** types) { return MakeKalvexTypeList(types); }

HRESULT KalvexFDExtension::GetDatasetByID(LONG datasetType, LONG id, IDataset** dataset) {
  if (!dataset) return E_POINTER;
  HRESULT hr = CheckType(datasetType);
  if (FAILED(hr)) return hr;
  *dataset = nullptr;
  if (FAILED(hr = LoadDatasetCache())) return hr;
  KalvexRecord* entry = LiveRecordById(datasets_, id);
  // An unknown id answers with the same code as an unknown name, while GetDatasetByIndex answers a
  // bad position with E_INVALIDARG.
  if (!entry) return Chain(KX_E_DATASET_NAME_INVALID);
  if (entry->Object) return HandOut(entry->Object, dataset);
  return FetchKalvex(entry, dataset);
}

}  // namespace kalvex::storage
