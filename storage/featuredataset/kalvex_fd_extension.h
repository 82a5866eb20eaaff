// The feature-dataset extension: the host's entry into the Kalvexes of one feature dataset of a
// spatial database. It reads their catalog rows into a cache once, opens each Kalvex the first
// time it is asked for, answers the host's container faces, creates Kalvexes in the feature
// dataset and passes the host's schema events on to the opened Kalvexes.
//
// Counting: the feature dataset makes itself the owner (Init); from then on every reference taken
// on any face, and on the Kalvexes the cache opened, counts on the feature dataset. A cache entry
// holds its Kalvex's creation reference, in the Kalvex's own count.
#pragma once

#include "framework/containers.h"
#include "framework/kalvex_interfaces.h"
#include "framework/late_owner.h"
#include "platform/gis/workspace_extensions.h"
#include "storage/extensions/extension_support.h"
#include "storage/catalog/catalog_entry.h"

namespace kalvex::storage {

struct CreationRequest;

using FeatureDatasetExtensionFaces = ComObject<IAggregationOwner, IFeatureDatasetExtension, IDatasetContainer,
                                               IDatasetContainerItems, ISchemaEvents2, IExtensionCache>;

class KalvexFDExtension final : public LateOwnedObject<FeatureDatasetExtensionFaces> {
 public:
  explicit KalvexFDExtension(IUnknown* outer);
  ~KalvexFDExtension() override;

  const wchar_t* GetClassName() const override { return L"KalvexFDExtension"; }
  HRESULT GetClassID(CLSID* out) override;
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IFeatureDatasetExtension, IFeatureDatasetExtension2
  HRESULT get_FeatureDataset(IFeatureDataset** dataset) override;
  HRESULT Init(IUnknown* featureDataset) override;
  HRESULT HasCapability(LONG capability, VARIANT_BOOL* has) override;
  // IExtensionCache
  HRESULT ReleaseCache() override;

  // IDatasetContainer, also under IDatasetContainer2 and IDatasetContainer3 (feature_dataset_container.cpp)
  HRESULT AddDataset(IDataset* dataset) override;
  HRESULT GetDatasetByIndex(LONG datasetType, LONG index, IDataset** dataset) override;
  HRESULT GetDatasets(LONG datasetType, IEnumDataset** datasets) override;
  HRESULT GetDatasetCount(LONG datasetType, LONG* count) override;
  HRESULT GetDatasetByName(LONG datasetType, BSTR name, IDataset** dataset) override;
  HRESULT GetDatasetNames(LONG datasetType, IUnknown** names) override;
  HRESULT GetDatasetTypes(IIntegerList** types) override;
  HRESULT CreateDataset(IUnknown* definition, IDataset** dataset) override;
  HRESULT GetDatasetByID(LONG datasetType, LONG id, IDataset** dataset) override;

  // IDatasetContainerItems (feature_dataset_container_items.cpp)
  HRESULT GetEntryByIndex(LONG datasetType, LONG index, IDEDataset** element) override;
  HRESULT GetEntryCount(LONG datasetType, LONG* count) override;
  HRESULT FindEntry(LONG datasetType, IUnknown* datasetName, IDataset** dataset) override;
  HRESULT GetEntryName(LONG datasetType, IUnknown* datasetName, IUnknown** name) override;
  HRESULT RegisterEntry(BSTR name, IDEDataset* element, IUnknown* dataset, LONG featureDatasetId) override;
  HRESULT RemoveEntry(LONG datasetType, LONG datasetId) override;
  HRESULT UpdateEntryDefinition(IUnknown* definition) override;
  HRESULT ContainsEntryName(LONG datasetType, BSTR name, VARIANT_BOOL* contains) override;
  HRESULT QueryOptionA(VARIANT_BOOL* option) override;
  HRESULT IsEntrySource(LONG datasetType, IUnknown* datasetName, VARIANT_BOOL* isSource) override;
  HRESULT GetEntryNames(LONG datasetType, IUnknown** names) override;
  HRESULT QueryOptionB(VARIANT_BOOL* option) override;
  HRESULT UpgradeSpatialReferencePrecision(double first, double second, double third) override;
  HRESULT GetMembershipDomain(IUnknown* dataset, IUnknown** domain) override;
  HRESULT RefreshEntries() override;

  // ISchemaEvents, ISchemaEvents2: passed on to the opened Kalvexes (feature_dataset_schema_events.cpp).
  HRESULT get_IsBeingEdited(VARIANT_BOOL* out) override;
  HRESULT StartEdits(VARIANT_BOOL withUndo) override;
  HRESULT StopEdits(VARIANT_BOOL saveEdits) override;
  HRESULT StartEditOperation() override;
  HRESULT StopEditOperation() override;
  HRESULT AbortEditOperation() override;
  HRESULT UndoEditOperation() override;
  HRESULT RedoEditOperation() override;
  HRESULT BeginSchemaChange() override;
  HRESULT EndSchemaChange() override;
  HRESULT get_HasEdits(VARIANT_BOOL* out) override;
  HRESULT OnReconciled() override;
  HRESULT get_IsInEditOperation(VARIANT_BOOL* out) override;
  HRESULT OnPosted() override;

  // The cache (feature_dataset_dataset_cache.cpp): read once from the catalog rows of the feature dataset.
  HRESULT LoadDatasetCache();
  // The workspace extension's services face, through the workspace's lookup for type 19.
  HRESULT GetWorkspaceServices(IWorkspace* workspace, IUnknown** out);
  // The workspace extension's second container face, through the same lookup.
  HRESULT WorkspaceItems(IWorkspace* workspace, IDatasetContainerItems** out);
  // The name of the first live Kalvex with a source of that name; S_FALSE when none.
  HRESULT FindSourceOwnerName(BSTR className, BSTR* out);

  int EntryCount() const { return datasets_.Count(); }
  const KalvexRecord& EntryAt(int index) const { return *datasets_[index]; }
  bool IsLoaded() const { return loaded_; }

 private:
  HRESULT GetWorkspace(ComPtr<IFeatureDataset>& featureDataset, ComPtr<IWorkspace>& workspace);
  HRESULT FeatureDatasetId(IFeatureDataset* featureDataset, LONG* id);
  IDatasetContainer* ContainerFace() { return static_cast<IDatasetContainer*>(this); }

  // Cache loading.
  HRESULT ReadCachedRows(IWorkspace* workspace, IFeatureDataset* featureDataset, IUnknown* cachedTable);
  HRESULT QueryCatalogRows(IWorkspace* workspace, IFeatureDataset* featureDataset, bool extensionTable);
  HRESULT ReadRows(IWorkspace* workspace, ICursor* cursor);

  // Entries.
  // The entry's Kalvex: the opened one, else one opened for the entry now (also after the cache
  // was released). out gets its IDataset face when asked for.
  HRESULT FetchKalvex(KalvexRecord* entry, IDataset** out);
  // Whether the entry's Kalvex has a source of that name: through the opened Kalvex, else its
  // stored definition, else a Kalvex opened for it.
  HRESULT LookUpSource(KalvexRecord* entry, BSTR name, INetworkSource** source);
  // The first live entry whose Kalvex has a source of the dataset name's class (loading the cache
  // first); S_FALSE and null when none has.
  HRESULT FindEntryBySource(IUnknown* datasetName, KalvexRecord** found);
  static IKalvex* KalvexOf(const KalvexRecord& entry) { return static_cast<IKalvex*>(entry.Object); }

  // Creation steps (feature_dataset_creation.cpp).
  HRESULT SetUpKalvex(IWorkspace* workspace, const CreationRequest& request, IKalvex* kalvex);
  HRESULT ListCreated(IWorkspace* workspace, IFeatureDataset* featureDataset, IKalvex* created,
                      const CreationRequest& request, IDataset** dataset);
  // Takes a Kalvex listed at position (and stored) out of the workspace and the lists again.
  void UndoListed(IWorkspace* workspace, const CreationRequest& request, int position);
  void RemoveCreated(IWorkspace* workspace, const CreationRequest& request);

  // The event walk: every opened live Kalvex of the cache, until the first failure or, for a
  // question, the first true answer.
  template <class Call>
  HRESULT ForwardEvent(bool load, Call call, VARIANT_BOOL* answer = nullptr);

  bool loaded_ = false;
  KalvexRecordList datasets_{16};
};

}  // namespace kalvex::storage
