// The live dataset object: one per opened or newly created Kalvex. A container extension creates it,
// opens it from its stored definition or initialises it from a new one, and from then on the object
// is counted by the container's feature dataset or workspace. Its faces are split by facet over the
// kalvex_*.cpp files; this header is the one place its members live.
#pragma once

#include <memory>
#include <vector>

#include "builder/attribute_updater.h"
#include "builder/network_builder.h"
#include "dataset/evaluator_table.h"
#include "framework/connection_points.h"
#include "framework/dataset_interfaces.h"
#include "framework/late_owner.h"
#include "framework/query_interfaces.h"
#include "platform/com/bstr.h"
#include "platform/core/text.h"
#include "platform/gis/aliases.h"
#include "platform/gis/dataset_copy.h"

namespace kalvex::dataset {

// A deep copy of a definition.
HRESULT CloneDefinition(IDEKalvex* from, IDEKalvex** to);

// The six built-in attribute columns, in the order the network is given them.
enum BuiltInColumn : int { kColJcnX, kColJcnY, kColEdgeFromPosition, kColEdgeToPosition, kColEdgeFromAzimuth,
                           kColEdgeToAzimuth, kBuiltInColumnCount };

// Column name prefixes of a network attribute; the attribute id follows in decimal.
inline constexpr wchar_t kAlongColumnPrefix[] = L"JcnTurnEdgeAlongAttr_";
inline constexpr wchar_t kAgainstColumnPrefix[] = L"EdgeAgainstAttr_";
inline constexpr wchar_t kSystemJunctionSuffix[] = L"_Junctions";
inline constexpr wchar_t kElevationField[] = L"ZELEV";

// Test seam for Delete, Rename and Copy: asked before each stored step with the step's name
// ("network", "junctions", "schema", "record", "metadata", "entry", "definition", "row", "commit",
// "elements"); a failure it gives is that step's failure. Null outside tests.
using IdentityFaultHook = HRESULT (*)(const wchar_t* step);
inline IdentityFaultHook g_identityFault = nullptr;

// The Kalvex's faces, IConnectionPointContainer first (the container's); IUnknown is the build face,
// so that the identity is counted as every face is.
using KalvexFaces = ConnectionPointContainer<
    IKalvexQuery, IKalvexQuery2, IKalvex, IKalvexFlags, Aliased<IKalvexBuild, IID_IUnknown>, IKalvexLogicalNetwork,
    IKalvexNoOpEvents2, IKalvexNoOpEvents, IKalvexClasses, IDataset, IKalvexDataElementSource, IDatasetSchemaRecords, ISchemaEvents2,
    IDatasetEditHooks, IKalvexEngine, IKalvexTurns, IKalvexEvents, IGeoDataset, IKalvexRefresh, IDatasetLockMode,
    IKalvexStatus, IKalvexAttributeTable, IMetadata, IDatasetNameExtra, IDatasetNameExtra2, IAggregationOwner, IDatasetCopy>;

class Kalvex final : public LateOwnedObject<KalvexFaces>, public builder::AttributeUpdaterOwner {
 public:
  explicit Kalvex(IUnknown* outer);
  ~Kalvex() override;

  const wchar_t* ErrorSource() const override { return L"ulvo.Kalvex"; }
  const wchar_t* HelpFile() const override { return L"Kalvex.hlp"; }
  HRESULT GetClassID(CLSID* out) override;

  // IKalvexAttributes (values: kalvex_values.cpp; classes: kalvex_schema.cpp)
  HRESULT QueryEdgeValue(LONGLONG eid, LONG direction, INetworkEdge* edge, LONG attributeId, IRowValues* row,
                         VARIANT* value) override;
  HRESULT QueryEdgeValues(LONGLONG eid, LONG direction, INetworkEdge* edge, IIntegerList* attributeIds,
                          IRowValues* row, IIntegerList* values) override;
  HRESULT QueryEdgeValueByName(LONGLONG eid, LONG direction, INetworkEdge* edge, BSTR name, VARIANT* value) override;
  HRESULT QueryJunctionValue(LONGLONG eid, INetworkJunction* junction, LONG attributeId, IRowValues* row,
                             VARIANT* value) override;
  HRESULT QueryJunctionValues(LONGLONG eid, INetworkJunction* junction, IIntegerList* attributeIds, IRowValues* row,
                              IIntegerList* values) override;
  HRESULT QueryJunctionValueByName(LONGLONG eid, INetworkJunction* junction, BSTR name, VARIANT* value) override;
  HRESULT QueryTurnValue(LONGLONG eid, INetworkTurn* turn, LONG attributeId, IRowValues* row, VARIANT* value) override;
  HRESULT QueryTurnValues(LONGLONG eid, INetworkTurn* turn, IIntegerList* attributeIds, IRowValues* row,
                          IIntegerList* values) override;
  HRESULT QueryTurnValueByName(LONGLONG eid, INetworkTurn* turn, BSTR name, VARIANT* value) override;
  HRESULT get_SourceClass(LONG sourceId, IFeatureClass** featureClass) override;
  HRESULT get_SystemJunctionSource(INetworkSource** source) override;
  HRESULT get_SystemJunctionClass(IFeatureClass** featureClass) override;

  // IKalvex (kalvex.cpp, kalvex_open.cpp, kalvex_schema.cpp)
  HRESULT get_Buildable(VARIANT_BOOL* buildable) override;
  HRESULT get_StorageKind(LONG* kind) override;
  HRESULT get_SupportsTurns(VARIANT_BOOL* supportsTurns) override;
  HRESULT Initialize(IUnknown* container, BSTR name, VARIANT_BOOL supportsTurns, VARIANT_BOOL buildable,
                     BSTR logicalNetworkName, ISpatialReference* reference, BSTR configurationKeyword,
                     IDEKalvex* definition) override;
  HRESULT Open(IUnknown* container, BSTR name) override;
  HRESULT get_AttributeByID(LONG id, INetworkAttribute** attribute) override;
  HRESULT get_AttributeByName(BSTR name, INetworkAttribute** attribute) override;
  HRESULT get_AttributeCount(LONG* count) override;
  HRESULT get_Attribute(LONG index, INetworkAttribute** attribute) override;
  HRESULT get_SourceByID(LONG id, INetworkSource** source) override;
  HRESULT get_SourceByName(BSTR name, INetworkSource** source) override;
  HRESULT get_SourceCount(LONG* count) override;
  HRESULT get_Source(LONG index, INetworkSource** source) override;
  HRESULT get_BuildStatus(LONG* status) override;
  HRESULT QueryEdgeAzimuths(LONGLONG eid, double* fromAzimuth, double* toAzimuth) override;
  HRESULT QueryEdgePositions(LONGLONG eid, double* fromPosition, double* toPosition) override;
  HRESULT QueryJunctionXY(LONGLONG eid, double* x, double* y) override;

  // IKalvexQuery (counts: kalvex_counts.cpp; the rest: kalvex_query.cpp)
  HRESULT get_ElementCount(LONG elementType, LONG* count) override;
  HRESULT get_NetworkValue(LONG* value) override;
  HRESULT get_DirectedElementCount(LONG elementType, LONG* count) override;
  HRESULT get_TurnNetworkValue(LONG* value) override;
  HRESULT CreateForwardStar(IForwardStar** forwardStar) override;
  HRESULT CreateForwardStarAdjacencies(IForwardStarAdjacencies** adjacencies) override;
  HRESULT CreateNetworkElement(LONG elementType, INetworkElement** element) override;
  HRESULT QueryEdge(LONG eid, LONG direction, INetworkEdge* edge) override;
  HRESULT QueryJunction(LONG eid, INetworkJunction* junction) override;
  HRESULT QueryTurn(LONG eid, INetworkTurn* turn) override;
  HRESULT QueryElementsByOID(LONG sourceId, LONG oid, IEnumNetworkElement** elements) override;
  HRESULT QueryEdgesAtPosition(LONG sourceId, LONG oid, double position, LONG unused,
                               IEnumNetworkElement** elements) override;
  HRESULT QueryEdgesInRange(LONG sourceId, LONG oid, double fromPosition, double toPosition,
                            IEnumNetworkElement** elements) override;
  HRESULT EnumElements(LONG elementType, IEnumNetworkElement** elements) override;
  HRESULT QueryElementsByOIDs(LONG sourceId, IIntegerList* oids, IEnumNetworkElement** elements) override;
  HRESULT QueryElementsBySource(LONG sourceId, IEnumNetworkElement** elements) override;
  HRESULT ResetQuerySources() override;
  HRESULT AddQuerySource(LONG sourceId) override;

  // IKalvexQuery2 (kalvex_counts.cpp, kalvex_query.cpp)
  HRESULT get_ElementCount(LONG elementType, LONGLONG* count) override;
  HRESULT QueryEdge(LONGLONG eid, LONG direction, INetworkEdge* edge) override;
  HRESULT QueryJunction(LONGLONG eid, INetworkJunction* junction) override;
  HRESULT QueryTurn(LONGLONG eid, INetworkTurn* turn) override;
  HRESULT QueryElementsByOID(LONG sourceId, LONGLONG oid, IEnumNetworkElement** elements) override;
  HRESULT QueryEdgesAtPosition(LONG sourceId, LONGLONG oid, double position, IEnumNetworkElement** elements) override;
  HRESULT QueryEdgesInRange(LONG sourceId, LONGLONG oid, double fromPosition, double toPosition,
                            IEnumNetworkElement** elements) override;
  HRESULT Reserved(LONG first, LONG second, LONG third) override;

  // IKalvexTurns (kalvex_query.cpp)
  HRESULT CreateTurn(LONG firstEdge, LONG junction, LONG secondEdge, LONG firstDirection, LONG secondDirection,
                     INetworkTurn** turn) override;
  HRESULT InitTurn(LONG firstEdge, LONG junction, LONG secondEdge, LONG firstDirection, LONG secondDirection,
                   INetworkTurn* turn) override;

  // IKalvexFlags (kalvex_events.cpp)
  HRESULT AddJunction(IUnknown* classObject, LONG oid, IGeometry* point, LONG* eid) override;
  HRESULT AddEdge(IUnknown* classObject, LONG oid, LONG fromJunction, LONG toJunction, double fromPosition,
                  double toPosition, double fromAzimuth, double toAzimuth, LONG* eid) override;
  HRESULT AddTurn(IUnknown* classObject, LONG oid, LONG junction, IIntegerList* edges, LONG* eid) override;
  HRESULT SetAttributeValue(INetworkAttribute* attribute, LONG direction, LONG elementType, LONG eid,
                            VARIANT value) override;
  HRESULT putref_KeptReference(IUnknown* kept) override;

  // IKalvexBuild (kalvex_definition.cpp; BuildNetwork: kalvex_build.cpp)
  HRESULT AddAttribute(INetworkAttribute* attribute) override;
  HRESULT AddSource(INetworkSource* source) override;
  HRESULT DeleteAttribute(INetworkAttribute* attribute) override;
  HRESULT DeleteSource(INetworkSource* source) override;
  HRESULT UpdateSchema(IDEKalvex* definition) override;
  HRESULT BuildNetwork(IEnvelope* area, IEnvelope** builtArea) override;

  // IKalvexLogicalNetwork (kalvex_network.cpp)
  HRESULT get_LogicalNetwork(ILogicalNetworkHandle** network) override;
  HRESULT get_JcnXColumn(LONG* column) override;
  HRESULT get_JcnYColumn(LONG* column) override;
  HRESULT get_EdgeFromPositionColumn(LONG* column) override;
  HRESULT get_EdgeToPositionColumn(LONG* column) override;
  HRESULT get_EdgeFromAzimuthColumn(LONG* column) override;
  HRESULT get_EdgeToAzimuthColumn(LONG* column) override;

  // IKalvexNoOpEvents2, IKalvexNoOpEvents, IDatasetEditHooks, IKalvexStatus, IKalvexAttributeTable,
  // ISchemaEvents2 (kalvex_fixed_faces.cpp)
  HRESULT OnClassAdded(IUnknown* featureClass) override;
  HRESULT OnClassRemoved(IUnknown* featureClass) override;
  HRESULT OnClassRenamed(IUnknown* featureClass, BSTR oldName) override;
  HRESULT OnFeatureChanged(IUnknown* feature, LONG change) override;
  HRESULT OnBeginUpdate() override;
  HRESULT OnEndUpdate() override;
  HRESULT OnCreate(IUnknown* object) override;
  HRESULT OnChange(IUnknown* object) override;
  HRESULT OnDelete(IUnknown* object) override;
  HRESULT OnBeginEdit(IUnknown* workspace) override;
  HRESULT OnEndEdit(IUnknown* workspace) override;
  HRESULT OnAbortEdit(IUnknown* workspace) override;
  HRESULT get_StatusObject(IUnknown** status) override;
  HRESULT get_PendingCount(LONG* count) override;
  HRESULT CheckStatus(VARIANT_BOOL forEdit) override;
  HRESULT get_IsBusy(VARIANT_BOOL* busy) override;
  HRESULT get_IsStale(VARIANT_BOOL* stale) override;
  HRESULT CheckWorkspaceForEdit(LONG reserved) override;
  HRESULT CheckWorkspaceForRead(LONG reserved) override;
  HRESULT QueryCounts(LONG* first, LONG* second) override;
  HRESULT get_HasTable(VARIANT_BOOL* has) override;
  HRESULT RefreshTable(LONG reserved) override;
  HRESULT ResetTable(LONG reserved) override;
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

  // IKalvexClasses (kalvex_classes.cpp)
  HRESULT get_ClassByIndex(LONG index, IFeatureClass** featureClass) override;
  HRESULT get_ClassBySourceID(LONG sourceId, IFeatureClass** featureClass) override;
  HRESULT get_ClassByName(BSTR name, IFeatureClass** featureClass) override;
  HRESULT get_ClassCount(LONG* count) override;
  HRESULT get_Classes(IUnknown** classes) override;

  // IDataset, IDatasetSchemaRecords (kalvex_identity.cpp)
  HRESULT get_Name(BSTR* out) override;
  HRESULT get_Type(LONG* out) override;
  HRESULT get_Workspace(IWorkspace** out) override;
  HRESULT Delete() override;
  HRESULT Rename(BSTR name) override;
  HRESULT get_FullName(IUnknown** out) override;
  HRESULT DeleteSystemRecords() override;
  HRESULT CheckNotDeleted() override;
  HRESULT get_IsDeleted(VARIANT_BOOL* out) override;
  HRESULT RefreshRecord() override;
  HRESULT get_DatasetID(LONG* out) override;  // also IKalvexDataElementSource's
  HRESULT MarkDeleted() override;
  // IDatasetCopy (kalvex_identity.cpp)
  HRESULT CanCopy(VARIANT_BOOL* out) override;
  HRESULT Copy(BSTR name, IWorkspace* target, IDataset** out) override;
  HRESULT CanDelete(VARIANT_BOOL* out) override;
  HRESULT CanRename(VARIANT_BOOL* out) override;

  // IKalvexDataElementSource, IDatasetNameExtra2 (kalvex.cpp)
  HRESULT get_DataElement(IDEDataset** element) override;
  HRESULT get_Container(IDataset** container) override;
  HRESULT GetWorkspaceDatasetInfo(IUnknown** info) override;

  // IKalvexEngine (kalvex_engine.cpp)
  HRESULT AddJunctionElement(IUnknown* classObject, LONG oid, IGeometry* point, LONG* eid) override;
  HRESULT AddEdgeElement(IUnknown* classObject, LONG oid, LONG fromJunction, LONG toJunction, double fromPosition,
                         double toPosition, double fromAzimuth, double toAzimuth, LONG* eid) override;
  HRESULT AddTurnElement(IUnknown* classObject, LONG oid, LONG junction, IIntegerList* edges, LONG* eid) override;
  HRESULT SetElementAttributeValue(INetworkAttribute* attribute, LONG direction, LONG elementType, LONG eid,
                                   VARIANT value) override;

  // IKalvexEvents, IDatasetLockMode (kalvex_events.cpp)
  HRESULT FireProgress(LONG step, BSTR text) override;
  HRESULT QueryCancel(VARIANT_BOOL* cancel) override;
  HRESULT SetLockMode(LONG mode) override;
  HRESULT GetLocks(IEnumInterface** locks) override;

  // IGeoDataset, IMetadata, IDatasetNameExtra (kalvex_geodataset.cpp)
  HRESULT get_SpatialReference(ISpatialReference** out) override;
  HRESULT get_Extent(IEnvelope** out) override;
  HRESULT get_Metadata(IPropertySet** metadata) override;
  HRESULT put_Metadata(IPropertySet* metadata) override;
  HRESULT Synchronize(LONG action, LONG interval) override;
  HRESULT ForwardNameExtra(VARIANT value) override;

  // IKalvexRefresh (kalvex_definition.cpp)
  HRESULT get_SystemJunctionClassMissing(VARIANT_BOOL* missing) override;
  HRESULT ChangeSpatialReference(ISpatialReference* reference) override;

  // ---- Operations the other facets and the build call.

  // Opening (kalvex_open.cpp).
  HRESULT LoadStoredDefinition(BSTR name);
  HRESULT CheckSources(IDEKalvex* definition);
  HRESULT OpenClassByName(BSTR name, IFeatureClass** out);
  HRESULT CreateNewLogicalNetwork(BSTR keyword);
  HRESULT ValidateDefinition(IDEKalvex* definition);
  HRESULT QualifySourceNames(IDEKalvex* definition);
  bool UsesQualifiedNames();
  VARIANT_BOOL CanEditSchema();

  // The logical network and its columns (kalvex_network.cpp).
  HRESULT OpenLogicalNetwork();
  HRESULT GetLogicalNetwork(ILogicalNetwork** out);
  HRESULT GetLogicalNetworkValuesEdit(ILogicalNetworkValuesEdit64** out);
  static HRESULT GetAlongAttributeColumnName(LONG attributeId, BSTR* out);
  static HRESULT GetAgainstAttributeColumnName(LONG attributeId, BSTR* out);
  HRESULT FindAttributeColumn(BSTR name, LONG* column);
  HRESULT AddBuiltInAttributePair(ILogicalNetworkAttributeEdit* description, const wchar_t* first,
                                  const wchar_t* second, LONG* firstColumn, LONG* secondColumn);
  HRESULT AddAttributeColumn(LONG attributeId, LONG dataType, bool against);
  HRESULT AddAttributeColumns(LONG attributeId, LONG dataType, bool failIfPresent);
  HRESULT RemoveAttributeColumns(LONG attributeId);
  HRESULT MapAttributeColumns();
  LONG GetAttributeColumn(LONG attributeId) override;
  LONG GetEdgeAttributeColumn(LONG attributeId, LONG direction) override;
  void ReleaseLogicalNetwork();

  // Applying a definition (kalvex_definition.cpp).
  HRESULT LoadDefinition(IDEKalvex* definition);
  HRESULT AssignItemIDs(IDEKalvex* definition, bool newDataset);
  HRESULT DiffAttributes(IDEKalvex* definition, std::vector<ComPtr<INetworkAttribute>>* added,
                         std::vector<ComPtr<INetworkAttribute>>* changed,
                         std::vector<ComPtr<INetworkAttribute>>* removed);
  HRESULT RemoveColumnsOf(const std::vector<ComPtr<INetworkAttribute>>& removed);
  HRESULT UpdateAttributeColumns(const std::vector<ComPtr<INetworkAttribute>>& added,
                                 const std::vector<ComPtr<INetworkAttribute>>& removed,
                                 const std::vector<ComPtr<INetworkAttribute>>& changed);
  HRESULT StoreDefinition(IDEKalvex* definition);
  void RefreshSources();
  LONG GetHighestSourceID();
  LONG GetHighestAttributeID();
  static LONG HighestItemID(IArray* items);
  HRESULT ApplySpatialReference(ISpatialReference* reference);

  // The system junction source and class (kalvex_system_junctions.cpp).
  HRESULT GetSystemJunctionClassName(BSTR* out);
  HRESULT CreateSystemJunctionSource(IArray* newSources, IArray* oldSources);
  HRESULT GetSmallestSourceGridSize(IArray* sources, double* gridSize);
  bool SourcesUseElevation(IArray* sources);
  // The class is named `name`, or after the dataset when none is given.
  HRESULT CreateSystemJunctionFields(INetworkSource* source, double gridSize, bool withElevation,
                                     IFeatureClass** out, BSTR name = nullptr);
  // Whether a Kalvex of the container other than this one has a source over the class.
  bool ClassOfAnotherKalvex(BSTR className);
  // The junction class name a new Kalvex takes: its own, unless another Kalvex's class has it.
  HRESULT FreeJunctionClassName(BString& name);

  // Schema queries (kalvex_schema.cpp).
  HRESULT BuildAttributeTable();
  HRESULT GetSourceElementType(LONG sourceId, LONG* elementType);
  HRESULT FindSourceID(BSTR name, LONG* id);

  // The evaluations the value queries make, which the attribute updater calls too, and the
  // assignment that names a failing one (kalvex_values.cpp).
  HRESULT GetEdgeAttributeValue(INetworkEdge* edge, LONG sourceId, LONG attributeId, VARIANT* value,
                                IRowValues* row) override;
  HRESULT GetJunctionAttributeValue(INetworkJunction* junction, LONG sourceId, LONG attributeId, VARIANT* value,
                                    IRowValues* row) override;
  HRESULT GetTurnAttributeValue(INetworkTurn* turn, LONG sourceId, bool inNetwork, LONG attributeId, VARIANT* value,
                                IRowValues* row) override;
  HRESULT FindAssignment(LONG attributeId, LONG sourceId, LONG elementType, LONG direction,
                         INetworkAssignment** out) override;

  // Element objects filled for the attribute updater, and the element queries' own steps
  // (kalvex_query.cpp).
  HRESULT InitEdgeElement(INetworkEdgeSetup* edge, LONGLONG eid, LONG direction) override;
  HRESULT InitJunctionElement(INetworkJunctionSetup* junction, LONGLONG eid) override;
  HRESULT InitTurnElement(INetworkTurnSetup* turn, LONGLONG eid) override;
  HRESULT FindEdgesInRange(LONG sourceId, LONGLONG oid, double from, double to, IEnumNetworkElement** out);
  HRESULT GetSourceClassID(LONG sourceId, LONG* classId);

  // Lock mode and events (kalvex_events.cpp).
  bool IsDatabaseWorkspace();
  HRESULT SetShapefileLockMode(LONG mode);
  LONG LockMode() const { return lockMode_; }

  // The build's steps: the builder, then the attribute updater (kalvex_build.cpp).
  HRESULT BuildLocked(IEnvelope* area, IEnvelope** builtArea);
  HRESULT BuildNetworkSteps(IEnvelope* area);
  HRESULT StampBuildTime();
  const builder::NetworkBuilder& Builder() const { return builder_; }

  // The evaluator table as the attribute updater reads it, and the members the build reads.
  bool StoresJunctionValues(LONG sourceId, LONG attributeId) const override {
    return evaluators_.GetAlongEvaluatorKind(sourceId, attributeId) == kEvaluatorStored;
  }
  bool StoresEdgeValues(LONG sourceId, LONG attributeId, LONG direction) const override {
    return evaluators_.GetEdgeEvaluatorKind(sourceId, attributeId, direction) == kEvaluatorStored;
  }
  HRESULT GetEdgeEvaluator(LONG sourceId, LONG attributeId, LONG direction, INetworkEvaluator** out) const override {
    return evaluators_.GetEdgeEvaluator(sourceId, attributeId, direction, out);
  }
  IDEKalvex* StoredDefinition() const { return stored_.Get(); }
  IDEKalvex* WorkingDefinition() const { return working_.Get(); }
  IUnknown* Owner() const { return owner_; }
  const String& DatasetName() const { return name_; }
  LONG BuiltInColumnId(BuiltInColumn which) const { return builtIn_[which]; }
  ILogicalNetworkValues64* NetworkValues() const { return values_.Get(); }
  ILogicalNetworkElements* NetworkElements() const { return elements_.Get(); }

 private:
  // Calls visit(index, featureClass) for each source class in order; the first failure ends the walk.
  template <class Visit>
  HRESULT ForEachClass(Visit&& visit) {
    LONG count = 0;
    HRESULT hr = get_ClassCount(&count);
    if (FAILED(hr)) return hr;
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IFeatureClass> featureClass;
      if (FAILED(hr = get_ClassByIndex(i, &featureClass)) || FAILED(hr = visit(i, featureClass.Get()))) return hr;
    }
    return S_OK;
  }
  // Builds what depends on the stored definition: columns, evaluator table. (kalvex_definition.cpp)
  HRESULT RebuildFromStoredDefinition();
  HRESULT AbandonDefinition(HRESULT failure, bool inSchemaChange, bool storedNew, bool newDataset);
  // Opening and initialising (kalvex_open.cpp).
  HRESULT AttachToOwner(IUnknown* container);
  HRESULT Fail(HRESULT hr);
  HRESULT DropCreatedSchema(HRESULT failure);
  HRESULT CheckDataElement(IDEKalvex* definition);
  static String ConfigurationKeywordFor(BSTR given, IWorkspace* workspace);
  void ClearAttributeTable();
  HRESULT NativeFormText(BSTR* out);  // kalvex_geodataset.cpp
  // Deleting and renaming the stored dataset (kalvex_identity.cpp).
  HRESULT PrepareDeletion(IFeatureClass** junctionClass);
  HRESULT DeleteNetworkObject();
  HRESULT DeleteJunctionClass(IFeatureClass* junctionClass);
  HRESULT RemoveContainerEntry();
  HRESULT DeleteFromDatabase(IWorkspace* workspace);
  HRESULT DeleteBesideShapefiles(IWorkspace* workspace);
  HRESULT RenameStored(IWorkspace* workspace, IWorkspaceSqlSyntax* syntax, const BString& qualified);
  HRESULT RenameNetwork(IWorkspace* workspace, const BString& qualified);
  void RestoreName(const String& previous, const String& previousNetwork);
  // Copying into another workspace (kalvex_identity.cpp).
  HRESULT CopyMissingClasses(IWorkspace* target, std::vector<ComPtr<IDataset>>* copied);
  HRESULT CreateCopy(IWorkspace* target, IDataset** copy);
  HRESULT CopyBuiltNetwork(IDataset* copy);
  // The workspace and the container's feature dataset, through the owner. (kalvex_identity.cpp)
  HRESULT OwnerFeatureDataset(IFeatureDataset** out);
  HRESULT OwnerWorkspace(IWorkspace** out);
  // A name object's parent: the feature dataset's name, when the Kalvex is in one.
  HRESULT PutParentName(IDatasetName* name);
  HRESULT EngineStart();                                    // kalvex_engine.cpp
  HRESULT SourceIdOfClass(IUnknown* classObject, LONG* id);  // kalvex_engine.cpp
  // The descriptor of the next element of the type from the class's feature. (kalvex_engine.cpp)
  HRESULT NextElementDescriptor(IUnknown* classObject, LONG oid, LONG elementType, IUnknown** descriptor);
  HRESULT GrowBuildExtent(double x, double y);              // kalvex_engine.cpp
  HRESULT CheckWorkspaceStatus();                           // kalvex_fixed_faces.cpp
  HRESULT ReadBuiltInValue(LONGLONG eid, LONG elementType, BuiltInColumn column, double* out);  // kalvex_schema.cpp
  HRESULT SourceModificationTime(LONG* time);               // kalvex_schema.cpp
  HRESULT CallSinks(LONG step, BSTR text, VARIANT_BOOL* cancel, bool progress);  // kalvex_events.cpp
  // One value: constant, evaluated or read from the column; the column read alone. (kalvex_values.cpp)
  HRESULT QueryElementValue(LONG type, LONGLONG eid, LONG direction, IUnknown* element, LONG attributeId,
                            IRowValues* row, VARIANT* value);
  HRESULT ReadColumnValue(LONG type, LONGLONG eid, LONG direction, LONG attributeId, VARIANT* value);
  HRESULT FindAttributeIdByName(BSTR name, LONG* id);
  HRESULT FinishEvaluation(HRESULT evaluated, IUnknown* element, LONG attributeId, LONG sourceId, LONG type,
                           LONG direction, VARIANT* value);
  // One list of the EIDs' elements of a type, filled through one carrier object. (kalvex_query.cpp)
  HRESULT CollectElements(LONG elementType, IEnumNetworkEID* eids, bool checkedEdges, IEnumNetworkElement** out);
  // The element type of a source of the stored definition (0x80042262 for none, or one without a
  // junction, edge or turn type) and the source itself (null when absent). (kalvex_query.cpp)
  HRESULT SourceType(LONG sourceId, LONG* elementType);
  HRESULT FindStoredSource(LONG sourceId, INetworkSource** out);

  LONG datasetId_ = -1;
  String name_;
  String networkName_;
  String keyword_;
  ComPtr<IDEKalvex> stored_;
  ComPtr<IDEKalvex> working_;
  IUnknown* owner_ = nullptr;  // not counted
  VARIANT_BOOL supportsTurns_ = VARIANT_FALSE;
  VARIANT_BOOL buildable_ = VARIANT_FALSE;
  ComPtr<IEnvelope> buildExtent_;
  ComPtr<ISpatialReference> spatialReference_;
  ComPtr<IUnknown> kept_;
  AttributeEvaluatorTable evaluators_;
  bool deleted_ = false;
  bool editNotified_ = false;
  std::vector<LONG> querySources_;
  LONG highestSourceId_ = -1;
  LONG highestAttributeId_ = -1;
  LONG builtIn_[kBuiltInColumnCount] = {-1, -1, -1, -1, -1, -1};
  std::vector<LONG> alongColumns_;
  std::vector<LONG> againstColumns_;
  bool columnsMapped_ = false;

  // The attribute table by id.
  struct AttributeEntry {
    INetworkAttribute* attribute;  // not counted: the list keeps it
    LONG dataType;
  };
  bool attributeTableBuilt_ = false;
  ComPtr<IArray> attributeList_;
  LONG attributeCount_ = 0;
  std::vector<std::unique_ptr<AttributeEntry>> attributesById_;

  // Beside shapefiles: the mode of the lock held on the folder, kNoLockMode while none is held.
  static constexpr LONG kNoLockMode = -1;
  LONG lockMode_ = kNoLockMode;
  ComPtr<ILockObject> lockObject_;
  BString lockPath_;

  // What the application of a definition made, to be undone when it fails.
  std::vector<LONG> madeColumns_;
  bool recordWritten_ = false;
  bool createdNetwork_ = false;
  ComPtr<IFeatureClass> createdJunctionClass_;

  ComPtr<ILogicalNetwork> network_;
  ComPtr<ILogicalNetworkElements> elements_;
  ComPtr<ILogicalNetworkValues64> values_;
  ComPtr<ILogicalNetworkValuesEdit64> valuesEdit_;

  // The build's plain members; they reach the Kalvex without counting it.
  builder::NetworkBuilder builder_;
  builder::NetworkAttributeUpdater updater_;
};

}  // namespace kalvex::dataset
