// The host's copy machinery as the module sees it: the copy name map and its entries, the row
// copier and the row rewriters it calls, the kind of table names and the designated field of a
// feature class.
#pragma once

#include "platform/gis/catalog_services.h"
#include "platform/gis/geodatabase.h"

// One source dataset of a copy, with the name its copy gets in the target.
KX_INTERFACE(ITransferNameEntry, "6A0E4C21-8B37-4F5D-9E16-2C7D0B3A8F41") : IUnknown {
  // The source's name object (IDatasetName) or data element (IDEDataset), with a reference.
  virtual HRESULT get_Source(IUnknown** out) = 0;
  virtual HRESULT get_TargetName(BSTR* out) = 0;
  virtual HRESULT put_TargetName(BSTR name) = 0;
};

// What the copy did or is to do with an entry. A new entry is enabled, with target id -1, not
// created, rename state 0.
KX_INTERFACE(ITransferNameEntryState, "7B1F5D32-9C48-4A6E-8F27-3D8E1C4B9052") : IUnknown {
  virtual HRESULT get_TransferEnabled(VARIANT_BOOL* out) = 0;
  virtual HRESULT put_TransferEnabled(VARIANT_BOOL enabled) = 0;
  virtual HRESULT get_TargetClassID(LONG* out) = 0;
  virtual HRESULT put_TargetClassID(LONG id) = 0;
  virtual HRESULT get_TargetCreated(VARIANT_BOOL* out) = 0;
  virtual HRESULT put_TargetCreated(VARIANT_BOOL created) = 0;
  virtual HRESULT get_RenameState(LONG* out) = 0;
  virtual HRESULT put_RenameState(LONG state) = 0;
};

KX_INTERFACE(ITransferNameEntryOptions, "8C2A6E43-AD59-4B7F-9038-4E9F2D5CA163") : IUnknown {
  virtual HRESULT get_ConfigurationKeyword(BSTR* out) = 0;
  virtual HRESULT put_ConfigurationKeyword(BSTR keyword) = 0;
};

// The map, looked up by the source's name (without regard to case) and dataset type: S_OK and the
// entry, or S_FALSE and null.
KX_INTERFACE(ITransferNameMap, "9D3B7F54-BE6A-4C80-A149-5FA03E6DB274") : IUnknown {
  virtual HRESULT FindEntry(BSTR name, LONG datasetType, ITransferNameEntry** out) = 0;
};

KX_INTERFACE(ITransferNameMapEdit, "AE4C8065-CF7B-4D91-B25A-60B14F7EC385") : IUnknown {
  // Adds a source by its full name (IDatasetName), its copy named as the source; a source already
  // held is not added twice (S_FALSE). extra is kept with the entry, unused.
  virtual HRESULT AddName(IUnknown* fullName, IUnknown* extra) = 0;
  // A walk over the entries in the order they were added: the cookie starts at 0; S_FALSE and
  // null past the last.
  virtual HRESULT NextEntry(LONG* cookie, ITransferNameEntry** out) = 0;
  // The entry of the source class with that id (its id in the source workspace) and type.
  virtual HRESULT FindEntryByClassID(LONG classId, LONG datasetType, ITransferNameEntry** out) = 0;
};

// A rewriter of rows the copier calls: Prepare once with the source table, then SwizzleRow for
// every row before it is written.
KX_INTERFACE(ITableSwizzler, "BF5D9176-D08C-4EA2-836B-71C25A8FD496") : IUnknown {
  virtual HRESULT Prepare(ITable* table) = 0;
  virtual HRESULT SwizzleRow(IRow* row) = 0;
};

KX_INTERFACE(ITableSwizzlerSetup, "C06EA287-E19D-4FB3-947C-82D36B9AE5A7") : IUnknown {
  virtual HRESULT putref_TransferNameMap(IUnknown* map) = 0;
  virtual HRESULT putref_Context(IUnknown* context) = 0;
  virtual HRESULT Unused() = 0;
  virtual HRESULT AddContextObject(LONG key, IUnknown* object) = 0;
};

// Copies the rows of one table or feature class into a new one. Set up after Reset, then Run:
// the target is made (a feature class in the target feature dataset when one is given, else a
// table or class at the top of the target name's workspace), every source row goes through the
// swizzler and is written; a failure leaves no target behind.
KX_INTERFACE(ITableCopier, "D17FA398-F2AD-40C4-A58D-93E47CAB06B8") : IUnknown {
  virtual HRESULT Reset() = 0;
  virtual HRESULT put_ConfigurationKeyword(BSTR keyword) = 0;
  virtual HRESULT putref_SourceName(IUnknown* name) = 0;
  virtual HRESULT putref_TargetName(IUnknown* name) = 0;
  virtual HRESULT putref_SourceFields(IFields* fields) = 0;
  virtual HRESULT putref_TargetFeatureDatasetName(IUnknown* name) = 0;
  virtual HRESULT putref_GeometryDef(IGeometryDef* definition) = 0;
  virtual HRESULT SetOptions(LONG first, LONG second, LONG third) = 0;
  virtual HRESULT putref_Swizzler(ITableSwizzler* swizzler) = 0;
  virtual HRESULT Run(LONG flags) = 0;
  // The host's own set-up, kept over Reset: the workspace a target name without a workspace of
  // its own goes to.
  virtual HRESULT putref_TargetWorkspace(IWorkspace* workspace) = 0;
};
// The first option: -1 copies the rows, 0 only the schema. The others are not used here.
constexpr LONG kGisCopyRows = -1;

// Marker face of the name objects of tables; those of feature classes answer IClassNameKind.
KX_INTERFACE(ITableNameKind, "F391C5BA-14CF-42E6-87AF-B5069ECD18DA") : IUnknown {};

// The one field the host reports for a feature class: its length field, whose name depends on the
// kind of database. None for a class without one.
KX_INTERFACE(IFeatureClassDesignatedField, "0A42D6CB-25D0-43F7-98B0-C617AFDE29EB") : IUnknown {
  virtual HRESULT get_DesignatedField(IField** out) = 0;
};
// The same, read through a feature class's name object: the field's name, or empty.
KX_INTERFACE(IFeatureClassNameFields, "1B53E7DC-36E1-4408-A9C1-D728B0EF3AFC") : IUnknown {
  virtual HRESULT get_DesignatedFieldName(BSTR* out) = 0;
};

// Data elements of tables and feature classes (their memberships: ITableElementMemberships).
KX_INTERFACE(IDETable, "2C64F8ED-47F2-4519-BAD2-E839C1F04B0D") : IUnknown {};
KX_INTERFACE(IDEFeatureClass, "3D7509FE-5803-462A-8BE3-F94AD2015C1E") : IUnknown {};

// What a workspace's extension answers the host's copy with, for the datasets it serves. The host
// calls it on the extension of the source workspace.
KX_INTERFACE(IKalvexTransfer, "5A1C3E97-0D26-4B48-8E35-A1F27D6C9B04") : IUnknown {
  virtual HRESULT IsSystemJunctionClass(IUnknown* name, VARIANT_BOOL* out) = 0;
  virtual HRESULT CanTransfer(INameOpen* source, INameOpen* target, VARIANT_BOOL* out) = 0;
  virtual HRESULT GetTransferTableCount(ITransferNameEntry* entry, LONG* count) = 0;
  virtual HRESULT CreateSwizzlersForName(ITableCopier* copier, ITransferNameEntry* entry, ITransferNameMap* map,
                                         INameOpen* target) = 0;
  virtual HRESULT CopyKalvexToTarget(ITransferNameEntry* entry, ITransferNameMap* map,
                                     INameOpen* targetFeatureDataset) = 0;
  virtual HRESULT CollectDependentTables(ITransferNameEntry* entry, ITransferNameMap* map,
                                         VARIANT_BOOL* dependent) = 0;
  virtual HRESULT CreateSwizzlers(IFeatureDataset* featureDataset, ITableCopier* copier, ITransferNameEntry* entry,
                                  ITransferNameMap* map, IUnknown* reserved, INameOpen* target) = 0;
  virtual HRESULT CopyIfNameTaken(IFeatureDataset* targetFeatureDataset, ITransferNameEntry* entry,
                                  ITransferNameMap* map, INameOpen* targetName) = 0;
  virtual HRESULT AddDependentNames(INameOpen* name, ITransferNameMap* map, IUnknown* extra) = 0;
  virtual HRESULT AddSignpostNames(ITransferNameMap* map, IUnknown* unused) = 0;
  virtual HRESULT RenameJunctionClassEntry(BSTR oldName, BSTR newName, ITransferNameMap* map) = 0;
  virtual HRESULT TransferHook(IUnknown* first, IUnknown* second, IUnknown* third) = 0;
  virtual HRESULT PrepareSwizzlers(ITransferNameEntry* entry, ITransferNameMap* map, ITableSwizzler** swizzler) = 0;
  virtual HRESULT RenameInEvaluators(IUnknown* definition, ITransferNameMap* map) = 0;
};


inline constexpr CLSID CLSID_TransferNameMap = MakeGuid("5F972B10-7A25-484C-ADE3-1B6CF4237E40");
inline constexpr CLSID CLSID_TableCopier = MakeGuid("60A83C21-8B36-495D-BEF4-2C7D05348F51");
// Name object of a feature class (the dataset name object of type 5); that of a table is
// CLSID_TableDatasetName.
inline constexpr CLSID CLSID_FeatureClassName = MakeGuid("71B94D32-9C47-4A6E-8F05-3D8E16459062");
