// The copy-support questions about one Kalvex: whether a class is a Kalvex's system junction class,
// whether a Kalvex may be copied to a target, how many tables come with it; and the additions a
// copied Kalvex or feature dataset brings to the copy name map.
#include "platform/gis/copy/transfer_host.h"
#include "platform/gis/sorbane_util.h"
#include "storage/copy/transfer_helpers.h"
#include "storage/workspace/kalvex_workspace_extension.h"

namespace kalvex::storage {
namespace {

// Answers questions about a planned copy and fills the name map with the classes that must go
// along. Interfaces are asked for at run time, and depending on the method a missing one means a
// plain no, nothing to do, or an error. AddDependentNames opens a name and sends the Kalvex, or
// each Kalvex in a dataset's container, through AddClassesOf, which adds classes with
// AddUnlessMapped. CopyIfNameTaken is the one method here that starts a copy.
HRESULT SpatialReferenceOf(IUnknown* dataset, ComPtr<ISpatialReference>& out) {
  auto geo = QueryAs<IGeoDataset>(dataset);
  if (!geo) return E_NOINTERFACE;
  return geo->get_SpatialReference(&out);
}

// A reference without the precision interface counts as low precision, because the flag keeps its
// initial value.
bool IsHighPrecision(ISpatialReference* reference) {
  VARIANT_BOOL high = VARIANT_FALSE;
  if (auto precision = QueryAs<ISpatialReferencePrecision>(reference)) precision->get_PrecisionFlag(&high);
  return high != VARIANT_FALSE;
}

}  // namespace

HRESULT TransferSupport::IsSystemJunctionClass(IUnknown* name, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  KalvexWorkspaceExtension& extension = Extension();
  if (extension.datasets_.Count() == 0) return S_OK;
  if (!name || !QueryAs<IClassNameKind>(name)) return S_OK;
  HRESULT hr = extension.LoadDatasetList();
  if (FAILED(hr)) return hr;
  auto datasetName = QueryAs<IDatasetName>(name);
  BString className;
  if (!datasetName || FAILED(hr = datasetName->get_Name(&className))) return FAILED(hr) ? hr : E_NOINTERFACE;
  KalvexRecordList& list = extension.datasets_;
  // The first record not marked deleted that knows the class name decides, and the search stops
  // there whatever the source type. A record with an Object is asked only through it; Definition
  // serves only when there is no Object.
  for (int i = 0; i < list.Count(); ++i) {
    const KalvexRecord& entry = *list[i];
    if (entry.Deleted) continue;
    ComPtr<INetworkSource> source;
    if (entry.Object) {
      if (auto kalvex = QueryAs<IKalvex>(entry.Object)) kalvex->get_SourceByName(className, &source);
    } else if (entry.Definition) {
      entry.Definition->FindSourceByName(className, &source);
    }
    if (!source) continue;
    LONG type = 0;
    source->get_SourceType(&type);
    if (type == ulvoNSTSystemJunction) *out = VARIANT_TRUE;
    break;
  }
  return S_OK;
}

HRESULT TransferSupport::CanTransfer(INameOpen* source, INameOpen* target, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  if (!source || !target) return E_INVALIDARG;
  if (QueryAs<IWorkspaceName>(target)) return KX_E_TRANSFER_TARGET_WORKSPACE;
  ComPtr<IUnknown> sourceDataset, targetDataset;
  HRESULT hr = source->Open(&sourceDataset);
  if (FAILED(hr) || FAILED(hr = target->Open(&targetDataset))) return hr;
  ComPtr<ISpatialReference> from, to;
  if (FAILED(hr = SpatialReferenceOf(sourceDataset.Get(), from)) ||
      FAILED(hr = SpatialReferenceOf(targetDataset.Get(), to)))
    return hr;
  // Differing precision is accepted at once, without comparing the references; two references of
  // the same precision must also be equal.
  if (IsHighPrecision(from.Get()) != IsHighPrecision(to.Get())) {
    *out = VARIANT_TRUE;
    return S_OK;
  }
  hr = SorbaneUtil::SpatialReferencesEqual(from.Get(), to.Get());
  if (FAILED(hr)) return hr;
  // S_FALSE passes the FAILED test above, so unequal references need this check of their own. They
  // come back as an error, with out still VARIANT_FALSE, and not as a plain no.
  if (hr == S_FALSE) return PemmetUtil::ChainError(KX_E_TRANSFER_SPATIAL_REFERENCE, IID_ISpatialReferenceComparison, nullptr);
  *out = VARIANT_TRUE;
  return S_OK;
}

HRESULT TransferSupport::GetTransferTableCount(ITransferNameEntry* entry, LONG* count) {
  if (!count) return E_POINTER;
  *count = 0;
  if (!entry) return E_INVALIDARG;
  ComPtr<IUnknown> source;
  HRESULT hr = entry->get_Source(&source);
  if (FAILED(hr)) return hr;
  ComPtr<IWorkspace> workspace;
  if (FAILED(hr = OpenWorkspaceOfName(source.Get(), workspace))) return hr;
  BString name;
  // The QueryAs result needs no test here, because OpenWorkspaceOfName has already failed with
  // E_NOINTERFACE for a source without IDatasetName.
  if (FAILED(hr = QueryAs<IDatasetName>(source.Get())->get_Name(&name))) return hr;
  LONG networkId = -1;
  if (FAILED(hr = SorbaneUtil::GetLogicalNetworkId(workspace.Get(), name, &networkId))) return hr;
  if (hr == S_FALSE) return E_FAIL;
  std::vector<LONG> weights;
  weights.reserve(16);
  if (FAILED(hr = SorbaneUtil::GetNetWeights(workspace.Get(), networkId, &weights))) return hr;
  // Each weight counts for four tables and the named tables come on top: 3 weights and 10 names
  // give 4 * 3 + 10 = 22. If the names cannot be read, the answer is 12 and the call still
  // succeeds.
  LONG tables = 4 * static_cast<LONG>(weights.size());
  std::vector<std::wstring> names;
  if (SUCCEEDED(SorbaneUtil::GetLogicalNetworkTableNames(workspace.Get(), networkId, &names)))
    tables += static_cast<LONG>(names.size());
  *count = tables;
  return S_OK;
}

HRESULT TransferSupport::CopyIfNameTaken(IFeatureDataset* targetFeatureDataset, ITransferNameEntry* entry,
                                         ITransferNameMap* map, INameOpen* targetName) {
  if (!targetFeatureDataset || !entry) return E_INVALIDARG;
  auto extensions = QueryAs<IDatasetExtensionContainer>(targetFeatureDataset);
  ComPtr<IUnknown> container;
  // A target that offers no Kalvex container has no taken name to find, so the call succeeds
  // without copying.
  if (!extensions || FAILED(extensions->GetContainer(kKalvexDatasetType, &container))) return S_OK;
  auto items = container.As<IDatasetContainerItems>();
  if (!items) return S_OK;
  BString name;
  HRESULT hr = EntrySourceName(entry, name);
  if (FAILED(hr)) return hr;
  VARIANT_BOOL taken = VARIANT_FALSE;
  if (FAILED(hr = items->ContainsEntryName(kKalvexDatasetType, name, &taken))) return hr;
  return taken ? CopyKalvexToTarget(entry, map, targetName) : S_OK;
}

HRESULT TransferSupport::AddClassesOf(IUnknown* dataset, ITransferNameMap* map, IUnknown* extra) {
  auto classes = QueryAs<IKalvexClasses>(dataset);
  if (!classes) return E_NOINTERFACE;
  LONG count = 0;
  HRESULT hr = classes->get_ClassCount(&count);
  if (FAILED(hr)) return hr;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IFeatureClass> featureClass;
    if (FAILED(hr = classes->get_ClassByIndex(i, &featureClass))) return hr;
    // Passing false keeps a failed AddName from being reported, so the loop goes on to the next
    // class. Other failures end it, and classes added before them stay in the map.
    if (FAILED(hr = AddUnlessMapped(map, featureClass.Get(), extra, false))) return hr;
  }
  return S_OK;
}

HRESULT TransferSupport::AddDependentNames(INameOpen* name, ITransferNameMap* map, IUnknown* extra) {
  if (!name || !map) return E_INVALIDARG;
  ComPtr<IUnknown> opened;
  HRESULT hr = name->Open(&opened);
  if (FAILED(hr)) return hr;
  // A Kalvex brings its classes directly and needs no container. Anything else must offer one, and
  // unlike in CopyIfNameTaken a missing container is an error here.
  if (QueryAs<IKalvex>(opened.Get()) && QueryAs<IKalvexClasses>(opened.Get())) return AddClassesOf(opened.Get(), map, extra);
  auto extensions = opened.As<IDatasetExtensionContainer>();
  if (!extensions) return E_NOINTERFACE;
  ComPtr<IUnknown> container;
  if (FAILED(hr = extensions->GetContainer(kKalvexDatasetType, &container))) return hr;
  auto datasets = container.As<IDatasetContainer>();
  if (!datasets) return E_FAIL;
  LONG count = 0;
  if (FAILED(hr = datasets->GetDatasetCount(kKalvexDatasetType, &count))) return hr;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IDataset> kalvex;
    if (FAILED(hr = datasets->GetDatasetByIndex(kKalvexDatasetType, i, &kalvex))) return hr;
    if (FAILED(hr = AddClassesOf(kalvex.Get(), map, extra))) return hr;
  }
  return S_OK;
}

}  // namespace kalvex::storage
