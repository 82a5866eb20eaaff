// Whether a dataset of the copy belongs to a Kalvex that is copied too: a turn feature class one of
// its workspace's Kalvexes uses as a turn source, or the signpost streets table one names in its
// directions. Only the first Kalvex that uses the dataset counts.
#include "framework/text_helpers.h"
#include "framework/turn_interfaces.h"
#include "storage/copy/transfer_helpers.h"
#include "storage/workspace/kalvex_workspace_extension.h"

namespace kalvex::storage {
namespace {

// SignpostCheck needs all six fields to take a table for a signpost streets table; further fields
// do not matter.
constexpr const wchar_t* kSignpostStreetsFields[] = {L"SignpostID", L"Sequence",   L"EdgeFCID",
                                                      L"EdgeFID",    L"EdgeFrmPos", L"EdgeToPos"};

// The Kalvex extension of the workspace that holds the named dataset, as its entry face; S_FALSE
// when the workspace has none.
HRESULT KalvexEntriesOf(IUnknown* name, ComPtr<IDatasetContainerItems>& out) {
  ComPtr<IWorkspace> workspace;
  HRESULT hr = OpenWorkspaceOfName(name, workspace);
  if (FAILED(hr)) return hr;
  auto lookup = workspace.As<IWorkspaceExtensionLookup>();
  if (!lookup) return S_FALSE;
  ComPtr<IWorkspaceExtension> extension;
  hr = lookup->FindExtension(kKalvexDatasetType, -1, &extension);
  // GIS_E_NOT_FOUND and success with a null extension both mean that the workspace has none, which
  // is an ordinary answer. Other failures go back to the caller as errors.
  if (hr == GIS_E_NOT_FOUND || (SUCCEEDED(hr) && !extension)) return S_FALSE;
  if (FAILED(hr)) return hr;
  return (out = extension.As<IDatasetContainerItems>()) ? S_OK : S_FALSE;
}

// Walks the stored definitions until uses() says one uses the dataset: then the answer is whether
// the map holds that Kalvex.
template <class Uses>
HRESULT FirstUser(IDatasetContainerItems* entries, ITransferNameMap* map, VARIANT_BOOL* dependent, Uses uses) {
  LONG count = 0;
  // A count that cannot be read is treated like an empty list: S_OK, with *dependent left at the
  // VARIANT_FALSE that CollectDependentTables set.
  if (FAILED(entries->GetEntryCount(kKalvexDatasetType, &count))) return S_OK;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IDEDataset> element;
    HRESULT hr = entries->GetEntryByIndex(kKalvexDatasetType, i, &element);
    if (FAILED(hr)) return hr;
    auto definition = element.As<IDEKalvex>();
    if (!definition) continue;
    bool used = false;
    if (FAILED(hr = uses(definition.Get(), &used))) return hr;
    if (!used) continue;
    BString name;
    if (auto named = element.As<IDataElement>()) named->get_Name(&name);
    ComPtr<ITransferNameEntry> held;
    map->FindEntry(name, kKalvexDatasetType, &held);
    if (held) *dependent = VARIANT_TRUE;
    // The walk ends at the first user whether or not the map holds it. If entries 0 and 2 both use
    // the dataset and only entry 2 is in the map, the loop returns at i = 0 and the answer stays
    // VARIANT_FALSE.
    return S_OK;
  }
  return S_OK;
}

HRESULT DatasetNameOf(IUnknown* name, BString& out) {
  auto datasetName = QueryAs<IDatasetName>(name);
  return datasetName ? datasetName->get_Name(&out) : E_NOINTERFACE;
}

// Narrows the question in steps: the class must be a turn feature class, its workspace must have
// the Kalvex extension, and only then are the stored definitions searched. A "no" at an early step
// returns S_OK and leaves *dependent as it was.
HRESULT TurnCheck(IUnknown* name, ITransferNameMap* map, VARIANT_BOOL* dependent) {
  ComPtr<IFeatureClass> featureClass;
  HRESULT hr = OpenNamed(name, featureClass);
  if (FAILED(hr)) return hr;
  ComPtr<ITurnFeatureClassInfo> info;
  if (FAILED(hr = CreateRunning(CLSID_TurnFeatureClassInfo, info))) return hr;
  VARIANT_BOOL isTurnClass = VARIANT_FALSE;
  if (FAILED(hr = info->IsTurnFeatureClass(featureClass.Get(), &isTurnClass))) return hr;
  if (!isTurnClass) return S_OK;
  ComPtr<IDatasetContainerItems> entries;
  // S_FALSE means there are no Kalvexes to ask, so it becomes S_OK and the answer stays "not
  // dependent".
  if ((hr = KalvexEntriesOf(name, entries)) != S_OK) return FAILED(hr) ? hr : S_OK;
  BString className;
  if (FAILED(hr = DatasetNameOf(name, className))) return hr;
  return FirstUser(entries.Get(), map, dependent, [&](IDEKalvex* definition, bool* used) {
    ComPtr<INetworkSource> source;
    // A definition without a source of this name leaves source null and counts as not using the
    // class. A source of that name that is not a turn source does not count either.
    definition->FindSourceByName(className, &source);
    *used = source && QueryAs<ITurnFeatureSource>(source.Get());
    return S_OK;
  });
}

// Recognises the table by its fields first, and only then compares its name with the one in each
// definition's directions.
HRESULT SignpostCheck(IUnknown* name, ITransferNameMap* map, VARIANT_BOOL* dependent) {
  ComPtr<ITable> table;
  HRESULT hr = OpenNamed(name, table);
  if (FAILED(hr)) return hr;
  ComPtr<IFields> fields;
  if (FAILED(hr = table->get_Fields(&fields))) return hr;
  for (const wchar_t* field : kSignpostStreetsFields) {
    LONG index = -1;
    BString fieldName(field);
    if (FAILED(hr = fields->FindField(fieldName, &index))) return hr;
    // One missing field is enough to rule the table out, before its workspace's extension is
    // looked up.
    if (index < 0) return S_OK;
  }
  ComPtr<IDatasetContainerItems> entries;
  if ((hr = KalvexEntriesOf(name, entries)) != S_OK) return FAILED(hr) ? hr : S_OK;
  BString tableName;
  if (FAILED(hr = DatasetNameOf(name, tableName))) return hr;
  return FirstUser(entries.Get(), map, dependent, [&](IDEKalvex* definition, bool* used) {
    ComPtr<INetworkDirections> directions;
    *used = false;
    // Missing or unreadable directions only mean that this definition does not use the table, and
    // the walk goes on. A failure to read the table name below ends the walk with that error.
    if (FAILED(definition->get_NetworkDirections(&directions)) || !directions) return S_OK;
    auto signposts = directions.As<INetworkDirections2>();
    if (!signposts) return S_OK;
    BString streets;
    const HRESULT read = signposts->get_SignpostStreetsTableName(&streets);
    if (FAILED(read)) return read;
    *used = streets.CompareNoCase(tableName.Get() ? tableName.Get() : L"") == 0;
    return S_OK;
  });
}

}  // namespace

HRESULT TransferSupport::CollectDependentTables(ITransferNameEntry* entry, ITransferNameMap* map,
                                                VARIANT_BOOL* dependent) {
  if (!dependent) return E_POINTER;
  *dependent = VARIANT_FALSE;
  if (!entry || !map) return E_INVALIDARG;
  ComPtr<IUnknown> name;
  if (FAILED(entry->get_Source(&name)) || !name) return S_OK;
  // The kind of the name object picks the check. A name of neither kind gets S_OK and
  // VARIANT_FALSE, as does an entry whose source cannot be read.
  if (QueryAs<IClassNameKind>(name.Get())) return TurnCheck(name.Get(), map, dependent);
  if (QueryAs<ITableNameKind>(name.Get())) return SignpostCheck(name.Get(), map, dependent);
  return S_OK;
}

}  // namespace kalvex::storage
