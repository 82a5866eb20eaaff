// The workspace extension: the host's one entry into the Kalvexes of a workspace. It keeps the
// site through which it reaches its workspace and one list of the workspace's Kalvexes (read from
// the catalog table of a spatial database, or opened from the ".kx" folders beside shapefiles),
// answers the host's container faces, and creates Kalvexes.
//
// Counting: the host makes itself the owner; from then on every reference taken on any face, and
// on the Kalvexes the list opened (which count on their container's owner), counts on the host's
// workspace. A list entry holds its Kalvex's creation reference, in the Kalvex's own count.
#pragma once

#include "definition/turn_feature_class_info.h"
#include "framework/containers.h"
#include "framework/late_owner.h"
#include "framework/name_interfaces.h"
#include "framework/workspace_services_interfaces.h"
#include "platform/gis/catalog_services.h"
#include "platform/gis/workspace_extensions.h"
#include "storage/copy/kalvex_transfer.h"
#include "storage/extensions/extension_support.h"
#include "storage/catalog/catalog_entry.h"

namespace kalvex::storage {

// The turn-class description the extension embeds, constructed without an outer object.
using EmbeddedTurnFeatureClassInfo = TurnFeatureClassInfo;

// The faces, each answered by the object's pointer for that face.
using WorkspaceExtensionFaces =
    ComObject<IAggregationOwner, IWorkspaceExtension, IWorkspaceExtension2, IWorkspaceExtensionControl,
              IDatasetContainer, IDatasetContainerItems, ISchemaEvents2, IExtensionCache,
              IKalvexDataElementHelper, IKalvexWorkspaceServices, IDatasetContainerSupport>;

class KalvexWorkspaceExtension final : public LateOwnedObject<WorkspaceExtensionFaces>, public TransferSupport {
  friend class TransferSupport;

 public:
  explicit KalvexWorkspaceExtension(IUnknown* outer);
  ~KalvexWorkspaceExtension() override;

  const wchar_t* GetClassName() const override { return L"KalvexWorkspaceExtension"; }
  HRESULT GetClassID(CLSID* out) override;
  // The faces in the order the host's identifiers are compared; nothing of the object base.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IWorkspaceExtension, IWorkspaceExtension2
  HRESULT get_Name(BSTR* name) override;
  HRESULT get_GUID(IUID** guid) override;
  HRESULT get_DatasetNameList(LONG datasetType, IUnknown** names) override;
  HRESULT get_TableNameList(IUnknown** names) override;
  HRESULT HandlesDatasetType(LONG datasetType, VARIANT_BOOL* handles) override;
  HRESULT get_Workspace(IWorkspace** workspace) override;
  // IWorkspaceExtensionControl
  HRESULT Init(IWorkspaceExtensionSite* site) override;
  HRESULT Close() override { return S_OK; }
  // IExtensionCache
  HRESULT ReleaseCache() override;

  // IDatasetContainer, also under IDatasetContainer2 and IDatasetContainer3
  HRESULT AddDataset(IDataset* dataset) override;
  HRESULT GetDatasetByIndex(LONG datasetType, LONG index, IDataset** dataset) override;
  HRESULT GetDatasets(LONG datasetType, IEnumDataset** datasets) override;
  HRESULT GetDatasetCount(LONG datasetType, LONG* count) override;
  HRESULT GetDatasetByName(LONG datasetType, BSTR name, IDataset** dataset) override;
  HRESULT GetDatasetNames(LONG datasetType, IUnknown** names) override;
  HRESULT GetDatasetTypes(IIntegerList** types) override;
  HRESULT CreateDataset(IUnknown* definition, IDataset** dataset) override;
  HRESULT GetDatasetByID(LONG datasetType, LONG id, IDataset** dataset) override;

  // IDatasetContainerItems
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
  HRESULT RefreshEntries() override { return S_OK; }

  // ISchemaEvents, ISchemaEvents2: the workspace extension takes no part in schema events.
  HRESULT get_IsBeingEdited(VARIANT_BOOL* out) override;
  HRESULT StartEdits(VARIANT_BOOL) override { return S_OK; }
  HRESULT StopEdits(VARIANT_BOOL) override { return S_OK; }
  HRESULT StartEditOperation() override { return S_OK; }
  HRESULT StopEditOperation() override { return S_OK; }
  HRESULT AbortEditOperation() override { return S_OK; }
  HRESULT UndoEditOperation() override { return S_OK; }
  HRESULT RedoEditOperation() override { return S_OK; }
  HRESULT BeginSchemaChange() override { return S_OK; }
  HRESULT EndSchemaChange() override { return S_OK; }
  HRESULT get_HasEdits(VARIANT_BOOL* out) override { return NoAnswer(out); }
  HRESULT OnReconciled() override { return S_OK; }
  HRESULT get_IsInEditOperation(VARIANT_BOOL* out) override { return NoAnswer(out); }
  HRESULT OnPosted() override { return S_OK; }

  // The dataset list (workspace_dataset_list.cpp).
  HRESULT LoadDatasetList();
  HRESULT LoadSystemTableDatasets();
  HRESULT LoadShapefileDatasets();
  HRESULT FindListEntryByName(BSTR name, IDataset** dataset);

  bool IsLoaded() const { return loaded_; }

  // IKalvexDataElementHelper (workspace_data_elements.cpp; DeleteDataset in workspace_deletion.cpp)
  HRESULT CreateDataElement(LONG datasetType, IDataElement** element) override;
  HRESULT FillDataElement(LONG datasetType, IUnknown* dataset, IDataElement* element) override;
  HRESULT CreateFromDataElement(IUnknown* element, IUnknown* ownEntry, IUnknown* nameMap, IDataset** dataset) override;
  HRESULT DeleteDataset(BSTR name, LONG datasetType) override;
  HRESULT GetNameFromDataElement(IUnknown* element, INameOpen** name) override;

  // IKalvexWorkspaceServices: lookups (workspace_services.cpp), class links and checks
  // (workspace_class_links.cpp), feature-dataset services (workspace_fd_services.cpp).
  HRESULT CreateFeatureDatasetExtension(IFeatureDatasetExtension** extension) override;
  HRESULT get_Available(VARIANT_BOOL* available) override;
  HRESULT CheckDatasetName(IUnknown* datasetName, IUnknown* unused, VARIANT_BOOL* ok) override;
  HRESULT CheckWorkspaceDatasetName(IUnknown* datasetName, IUnknown* unused, VARIANT_BOOL* ok) override;
  HRESULT CheckDatasetSubtypes2(IUnknown* dataset, VARIANT_BOOL* ok) override;
  HRESULT CheckDatasetSubtypes(IUnknown* dataset, VARIANT_BOOL* ok) override;
  HRESULT DeleteFeatureDatasetKalvexes(IUnknown* featureDataset) override;
  HRESULT EnumerateContainerDatasets(LONG datasetType, IUnknown* containerName, IEnumDataset** datasets) override;
  HRESULT GetFeatureDatasetKalvexNames(LONG datasetType, IUnknown* featureDatasetName, IEnumDatasetName** names) override;
  HRESULT GetDatasetID(BSTR name, LONG* id) override;
  HRESULT SupportsDatasetType(LONG datasetType, VARIANT_BOOL* supports) override;
  HRESULT CheckClassesStatus(BSTR name, VARIANT_BOOL* ok) override;
  HRESULT FindDatasetRecord(BSTR name, VARIANT_BOOL* found) override;
  HRESULT ResolveJunctionClassName(IUnknown* featureClass) override;
  HRESULT LinkClassNameToKalvex(IUnknown* className, IUnknown* featureDataset) override;
  HRESULT CreateMembership(IUnknown* dataElement) override;
  HRESULT GetEmptyNameEnumerators(IEnumDatasetName** first, IEnumDatasetName** second) override;
  HRESULT ApplyToNetworkTables(IDatasetName* datasetName, VARIANT a, VARIANT b, VARIANT_BOOL apply, LONG option) override;

  // IDatasetContainerSupport (workspace_dataset_names.cpp)
  HRESULT GetNameEnumerator(LONG datasetType, IEnumDatasetName** names) override;
  HRESULT GetDatasetEnumerator(LONG datasetType, IEnumDataset** datasets) override;
  HRESULT GetNameLists(IDataset* dataset, IEnumBSTR** first, IEnumBSTR** second) override;
  HRESULT HandleDatasetOfType(IUnknown* object, LONG datasetType, IUnknown* third, IUnknown* fourth) override;
  HRESULT ConvertDefinitionNamesForWorkspace(IUnknown* definition) override;
  HRESULT ConvertDefinitionNames(IUnknown* definition) override;
  // The names of the catalog list of a spatial database.
  HRESULT BuildCatalogNames(LONG datasetType, IEnumDatasetName** names);
  // Every class name the definition holds, converted for the workspace or, with noWorkspace, bare.
  static HRESULT ConvertDefinitionNames(IWorkspace* workspace, IDEKalvex* definition, bool noWorkspace);

 private:
  // The other questions among the schema events: false, so no caller reads an unset value.
  static HRESULT NoAnswer(VARIANT_BOOL* out) {
    if (out) *out = VARIANT_FALSE;
    return S_OK;
  }

  // The workspace from the site, with a reference; E_UNEXPECTED before Init.
  HRESULT GetWorkspace(ComPtr<IWorkspace>& out) const;
  // The workspace, whether it is a spatial database, and the list loaded for its kind.
  HRESULT LoadForKind(ComPtr<IWorkspace>& workspace, bool* spatial);
  IDatasetContainer* ContainerFace() { return static_cast<IDatasetContainer*>(this); }

  // List entries.
  // A new entry for a Kalvex: its IKalvex face with one reference added, the id it reports and the
  // name given (or, without one, its dataset name).
  HRESULT AppendKalvex(IUnknown* kalvex, const wchar_t* name);
  // In a spatial database: takes the entries of the stored id out (workspace_container_items.cpp).
  HRESULT RemoveStoredEntry(LONG datasetId);
  static IKalvex* KalvexOf(const KalvexRecord& entry) { return static_cast<IKalvex*>(entry.Object); }
  // The listed Kalvex (a live one, when asked) with a source of the dataset name's name, not
  // counted; S_FALSE and null when none has, and always in a spatial database.
  HRESULT FindKalvexBySource(IUnknown* datasetName, bool liveOnly, IKalvex** found);

  // Loaders (workspace_dataset_list.cpp).
  // The catalog's Kalvex rows: the record cache's, else a query of the catalog table.
  static HRESULT OpenCatalogRows(IWorkspace* workspace, ICursor** cursor);
  HRESULT ReadCatalogRows(IWorkspace* workspace, ICursor* cursor);
  HRESULT OpenShapefileKalvex(IWorkspace* workspace, const std::wstring& name, bool* folderFault);

  // Container faces by workspace kind (workspace_container.cpp).
  HRESULT ForwardedContainer(IWorkspace* workspace, IDatasetContainer** out);
  // Where a list method's answer comes from by the workspace's kind (with the dataset type checked
  // first, when given): spatial() in a spatial database, the forwarded call in a workspace of
  // another kind; beside shapefiles *fromList is set and the dataset list answers.
  template <class Spatial, class Call>
  HRESULT RouteByKind(ComPtr<IWorkspace>& workspace, Spatial spatial, Call forwarded, bool* fromList);
  template <class Spatial, class Call>
  HRESULT RouteByKind(LONG datasetType, ComPtr<IWorkspace>& workspace, Spatial spatial, Call forwarded,
                      bool* fromList);
  // The call made on the workspace's own container.
  template <class Call>
  HRESULT CallForwarded(IWorkspace* workspace, Call call) {
    ComPtr<IDatasetContainer> container;
    const HRESULT hr = ForwardedContainer(workspace, &container);
    return FAILED(hr) ? hr : call(container.Get());
  }

  // Creation steps (workspace_creation.cpp).
  struct WorkspaceCreation;
  HRESULT SetUpKalvex(IWorkspace* workspace, WorkspaceCreation& request, IKalvex* kalvex);
  // Takes the new Kalvex's creation reference into its entry.
  HRESULT ListCreated(IWorkspace* workspace, IKalvex* created, const WorkspaceCreation& request, IDataset** dataset);
  void RemoveCreated(IWorkspace* workspace, const WorkspaceCreation& request);

  // Deletion (workspace_deletion.cpp).
  HRESULT StartSchemaTransaction(bool* startedTransaction);
  HRESULT CommitSchemaTransaction(bool startedTransaction);
  HRESULT AbortSchemaTransaction(bool startedTransaction);
  HRESULT Transactions(ComPtr<IWorkspaceTransactions>& transactions) const;
  HRESULT DropDatasetSchema(BSTR name, LONG* networkId, LONG* rowId);
  HRESULT DeleteSystemTableRows(LONG networkId, LONG rowId);
  HRESULT FindDatasetRowID(BSTR name, LONG* rowId);
  HRESULT ReadNetWeights(LONG networkId, std::vector<LONG>& weightIds, std::vector<LONG>& elementTypes);
  HRESULT ExecuteDeleteById(const wchar_t* table, const wchar_t* idField, LONG id, BSTR typeColumn);
  // The qualified system-junction class of the Kalvex of the name and catalog row, as its stored
  // definition names it; left as given (the class named after the Kalvex) when the definition
  // cannot be read, and empty when the definition has no system-junction source.
  static HRESULT OwnJunctionClass(IWorkspace* workspace, IWorkspaceNameQualifier* qualifier, BSTR name, LONG rowId,
                                  BString& junctionClass);
  // Whether a stored Kalvex other than the one of the row may have a source over the class: yes
  // when one does, and when the catalog cannot tell.
  static bool JunctionClassSharedWithAnother(IWorkspace* workspace, BSTR junctionClass, LONG rowId);
  bool IsJunctionClassRegistered(BSTR qualifiedClass, LONG rowId);
  void ForgetDeleted(IWorkspace* workspace, LONG rowId, LONG featureDatasetId);
  void ForgetDeletedFolder(IWorkspace* workspace, BSTR name);
  // Beside shapefiles: the entry's current name (its Kalvex's, or the listed one once let go), and
  // whether the ".kx" folder of that name is gone.
  static BString ListedName(const KalvexRecord& entry);
  static bool FolderGone(IWorkspace* workspace, const KalvexRecord& entry);

  bool loaded_ = false;
  IWorkspaceExtensionSite* site_ = nullptr;  // never counted: the workspace outlives the extension
  KalvexRecordList datasets_{16};
  EmbeddedTurnFeatureClassInfo turnFeatureClassInfo_{nullptr};
};

}  // namespace kalvex::storage
