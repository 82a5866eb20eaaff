// Creation of a Kalvex from a copied data element: the element takes its copy's name, keyword and
// source names from the copy name map, and the target feature dataset's Kalvex container creates it.
#include "storage/copy/transfer_helpers.h"
#include "storage/workspace/kalvex_workspace_extension.h"

namespace kalvex::storage {
namespace {

// Each source the map renames (beyond case) takes its target name.
HRESULT RenameMappedSources(IDEKalvex* definition, ITransferNameMap* map) {
  ComPtr<IArray> array;
  std::vector<ComPtr<INetworkSource>> sources;
  HRESULT hr = SourcesOf(definition, array, sources);
  if (FAILED(hr)) return hr;
  bool changed = false;
  for (const ComPtr<INetworkSource>& source : sources) {
    BString name;
    source->get_Name(&name);
    ComPtr<ITransferNameEntry> entry;
    if (FAILED(hr = map->FindEntry(name, kFeatureClassDatasetType, &entry))) return hr;
    // A source that the map does not know keeps its name.
    if (!entry) continue;
    BString target;
    if (FAILED(hr = entry->get_TargetName(&target))) return hr;
    // Only a real change of name counts: "Roads" to "roads" is skipped, "Roads" to "Roads_1" is
    // applied. Get() can be null for an empty name, hence the L"".
    if (target.CompareNoCase(name.Get() ? name.Get() : L"") == 0) continue;
    source->put_Name(target);
    changed = true;
  }
  // The array is put back into the definition only if at least one source was renamed.
  return changed ? definition->putref_Sources(array.Get()) : S_OK;
}

}  // namespace

HRESULT KalvexWorkspaceExtension::CreateFromDataElement(IUnknown* element, IUnknown* ownEntry, IUnknown* nameMap,
                                                        IDataset** dataset) {
  // Cleared ahead of the argument check, so each failure below leaves the caller with null.
  if (dataset) *dataset = nullptr;
  auto definition = QueryAs<IDEKalvex>(element);
  auto described = QueryAs<IDataElement>(element);
  auto entry = QueryAs<ITransferNameEntry>(ownEntry);
  auto map = QueryAs<ITransferNameMap>(nameMap);
  if (!definition || !described || !entry || !map || !dataset) return E_INVALIDARG;

  ComPtr<IFeatureDataset> target;
  HRESULT hr = OpenTargetFeatureDataset(described.Get(), map.Get(), &target);
  if (FAILED(hr)) return hr;
  // FAILED lets success codes such as S_FALSE through; any code but S_OK, or a missing target,
  // means there is nowhere to create the Kalvex.
  if (hr != S_OK || !target) return E_INVALIDARG;

  BString name, keyword;
  entry->get_TargetName(&name);
  if (auto options = entry.As<ITransferNameEntryOptions>()) options->get_ConfigurationKeyword(&keyword);
  // The caller's element is edited in place, before creation, because CreateDataset is handed this
  // same element. The edits remain if a later step fails.
  described->put_Name(name);
  definition->put_ConfigurationKeyword(keyword);
  if (FAILED(hr = RenameMappedSources(definition.Get(), map.Get()))) return hr;

  auto extensions = target.As<IDatasetExtensionContainer>();
  if (!extensions) return E_NOINTERFACE;
  ComPtr<IUnknown> container;
  if (FAILED(hr = extensions->GetContainer(kKalvexDatasetType, &container))) return hr;
  ComPtr<IDatasetContainer> creator;
  if (!container || FAILED(container->QueryInterface(IID_IDatasetContainer2, creator.VoidAddress())) || !creator)
    return E_NOINTERFACE;
  auto asDataset = definition.As<IDEDataset>();
  if (!asDataset) return E_INVALIDARG;
  ComPtr<IDataset> created;
  if (FAILED(hr = creator->CreateDataset(asDataset.Get(), &created))) return hr;
  // Reached only after CreateDataset has succeeded, so a failed creation never marks the entry as
  // created.
  if (auto state = entry.As<ITransferNameEntryState>()) state->put_TargetCreated(VARIANT_TRUE);
  return created->QueryInterface(iid_of<IDataset>(), reinterpret_cast<void**>(dataset));
}

}  // namespace kalvex::storage
