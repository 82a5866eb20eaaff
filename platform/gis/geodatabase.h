// Data-access faces of the host stand-in: workspaces and their factories, datasets, tables and
// feature classes, fields, rows, cursors, query filters, queries, SQL syntax and transactions.
#pragma once

#include "platform/com/variant.h"
#include "platform/core/constants.h"
#include "platform/core/host_objects.h"
#include "platform/core/stream.h"
#include "platform/gis/geometry.h"

enum GisFieldType : int32_t {
  kGisFieldSmallInteger = 0,
  kGisFieldInteger = 1,
  kGisFieldSingle = 2,
  kGisFieldDouble = 3,
  kGisFieldString = 4,
  kGisFieldDate = 5,
  kGisFieldOID = 6,
  kGisFieldGeometry = 7,
  kGisFieldBlob = 8,
};

enum GisDatasetType : int32_t {
  kGisDatasetAny = 1,
  kGisDatasetWorkspace = 2,
  kGisDatasetFeatureDataset = 4,
  kGisDatasetFeatureClass = 5,
  kGisDatasetTable = 10,
};

// Workspace types a factory reports: 0 file system (shapefiles), 1 a local database file.
enum GisWorkspaceType : int32_t {
  kGisWorkspaceFileSystem = 0,
  kGisWorkspaceLocalDatabase = 1,
  kGisWorkspaceRemoteDatabase = 2,
};

constexpr LONG kGisFeatureTypeSimple = 1;
constexpr LONG kGisSpatialRelIntersects = 1;

// Error codes of the stand-in.
constexpr HRESULT GIS_E_BAD_NAME = MakeItfError(0x0A10);          // empty, separator, "..", NUL, quote
constexpr HRESULT GIS_E_NOT_FOUND = MakeItfError(0x0A11);         // no dataset, field or row of that name/id
constexpr HRESULT GIS_E_ALREADY_EXISTS = MakeItfError(0x0A12);
constexpr HRESULT GIS_E_SQL = MakeItfError(0x0A13);               // the database refused a statement
constexpr HRESULT GIS_E_BAD_VALUE = MakeItfError(0x0A14);         // a value that the field cannot hold
constexpr HRESULT GIS_E_NO_TRANSACTION = MakeItfError(0x0A16);
constexpr HRESULT GIS_E_IO = MakeItfError(0x0A17);                // a file could not be read or written
constexpr HRESULT GIS_E_BAD_FIELDS = MakeItfError(0x0A18);        // a field list a class cannot have
constexpr HRESULT GIS_E_CURSOR_KIND = MakeItfError(0x0A19);       // an operation the cursor is not for

// The face of a blob field's value (VT_UNKNOWN): the stream over the blob's bytes. Values read from
// rows answer it; a stored value may be any IStream, read from where it stands.
KX_INTERFACE(IBlobStreamValue, "46B06F8C-DE28-48BA-93D8-3E820F060F2E") : IStream {};
template <>
struct InterfaceMatch<IBlobStreamValue> {
  static bool Matches(REFIID riid) {
    return riid == iid_of<IBlobStreamValue>() || riid == iid_of<IStream>() || riid == iid_of<ISequentialStream>();
  }
};
// An empty memory blob stream (IBlobStreamValue, IStream, IStreamDocumentVersion), for writing a blob.
inline constexpr CLSID CLSID_MemoryBlobStream = MakeGuid("4AE6740D-8699-424B-9A74-066EF9D98D57");

// The file face of the file stream object (IStream, IStreamDocumentVersion, IFileStreamAccess).
constexpr LONG kGisFileStreamRead = 1;
constexpr LONG kGisFileStreamWrite = 2;
KX_INTERFACE(IFileStreamAccess, "7B0E2D64-1C8F-4A53-9E27-4D6A0F3B8C15") : IUnknown {
  // Read: an existing file (STG_E_FILENOTFOUND when there is none); write: made, or emptied.
  virtual HRESULT Open(BSTR path, LONG mode) = 0;
};
inline constexpr CLSID CLSID_FileStream = MakeGuid("0E6B6F2A-93D4-4C71-8B5E-A1C2D3E4F506");

struct IWorkspace;
struct IWorkspaceFactory;
struct IEnumDataset;
struct IFields;
struct ITable;
struct IFeatureClass;
struct IFeatureDataset;
struct IRow;
struct IFeature;
struct ICursor;
struct IFeatureCursor;
struct IQueryFilter;
struct IWorkspaceName;
struct IEnumDatasetName;

KX_INTERFACE(IWorkspaceFactory, "B2AF36FB-4B41-4E3A-817F-3833FAA99D7A") : IUnknown {
  // Creates a new, empty workspace: a database file "<name><extension>" or a folder in parent.
  virtual HRESULT Create(BSTR parentFolder, BSTR name, IWorkspace** out) = 0;
  virtual HRESULT OpenFromFile(BSTR path, IWorkspace** out) = 0;
  virtual HRESULT IsWorkspace(BSTR path, VARIANT_BOOL* out) = 0;
  // A UID object holding the factory's class identifier (its IUIDGuid face gives the GUID).
  virtual HRESULT GetClassID(IUID** out) = 0;
  virtual HRESULT get_WorkspaceDescription(VARIANT_BOOL plural, BSTR* out) = 0;
  virtual HRESULT get_WorkspaceType(LONG* out) = 0;  // GisWorkspaceType
};

// Opening a server workspace from its connection properties: "HOST" (a host name or a socket
// folder), "PORT", "DATABASE", "USER". A password is never a property: the client library reads
// it from the standard password file or environment.
KX_INTERFACE(IWorkspaceFactoryConnect, "8E3B6D21-4C7A-4F95-B0D8-2A6E1F7C9D34") : IUnknown {
  virtual HRESULT Open(IPropertySet* connection, IWorkspace** out) = 0;
};

// The names the factory's workspaces take for a new table, feature class or feature dataset:
// S_OK, or GIS_E_BAD_NAME with an error record naming the name, the rule it breaks and the kind of
// workspace. Asked of the factory, so a caller checks its names before any workspace is made.
KX_INTERFACE(IWorkspaceNameRules, "CD988F41-28EF-4543-96AF-0056013D74AC") : IUnknown {
  virtual HRESULT CheckDatasetName(BSTR name) = 0;
};

KX_INTERFACE(IWorkspace, "D3D2C1BA-165F-48F7-B1A8-46207AAA9314") : IUnknown {
  virtual HRESULT get_PathName(BSTR* out) = 0;
  virtual HRESULT get_WorkspaceFactory(IWorkspaceFactory** out) = 0;
  // Datasets of a type (GisDatasetType; 1 for all) at the workspace's top level.
  virtual HRESULT get_Datasets(LONG datasetType, IEnumDataset** out) = 0;
  // Runs one statement; refused (E_NOTIMPL) by workspaces without SQL.
  virtual HRESULT ExecuteSQL(BSTR statement) = 0;
  virtual HRESULT Exists(BSTR name, VARIANT_BOOL* out) = 0;
  // Name objects of the datasets of a type at the top level.
  virtual HRESULT get_DatasetNames(LONG datasetType, IEnumDatasetName** out) = 0;
  HRESULT ExecuteStatement(BSTR statement) { return ExecuteSQL(statement); }
};

// Database workspaces only: drops a table or feature class (with its catalog entries) by name.
KX_INTERFACE(IWorkspaceSchemaEdit, "9C6C62E9-A667-43A2-8C01-9F53C3CE8995") : IUnknown {
  virtual HRESULT DropByName(BSTR name) = 0;  // GIS_E_NOT_FOUND when there is no such table
};

KX_INTERFACE(IDataset, "89883E5E-75EE-4A7F-904A-E8ADAE6702F4") : IUnknown {
  virtual HRESULT get_Name(BSTR* out) = 0;
  virtual HRESULT get_Type(LONG* out) = 0;  // GisDatasetType
  virtual HRESULT get_Workspace(IWorkspace** out) = 0;
  virtual HRESULT Delete() = 0;
  virtual HRESULT Rename(BSTR name) = 0;
  // The dataset's name object: IWorkspaceName for a workspace, IDatasetName for the others.
  virtual HRESULT get_FullName(IUnknown** out) = 0;
};

// Opening what a name object names.
KX_INTERFACE(INameOpen, "519B09BD-B161-4159-9428-16D66381272F") : IUnknown {
  virtual HRESULT put_NameString(BSTR name) = 0;
  virtual HRESULT get_NameString(BSTR* out) = 0;
  virtual HRESULT Open(IUnknown** out) = 0;
};

KX_INTERFACE(IWorkspaceName, "EE923293-F31F-49B8-BB23-7A7CC9DFA6D5") : IUnknown {
  virtual HRESULT get_PathName(BSTR* out) = 0;
  virtual HRESULT put_PathName(BSTR path) = 0;
  virtual HRESULT get_WorkspaceFactoryClassID(GUID* out) = 0;
  virtual HRESULT put_WorkspaceFactoryClassID(REFGUID factory) = 0;
  virtual HRESULT get_Type(LONG* out) = 0;  // GisWorkspaceType of the factory
  virtual HRESULT get_Category(BSTR* out) = 0;
  virtual HRESULT get_WorkspaceFactory(IWorkspaceFactory** out) = 0;
};

// The name of a dataset in a workspace, with its related names (the second face of the host is
// this one: see aliases.h).
KX_INTERFACE(IDatasetName, "98D3B1C0-B5FC-411D-802B-83472ED9CE62") : IUnknown {
  virtual HRESULT get_Name(BSTR* out) = 0;
  virtual HRESULT put_Name(BSTR name) = 0;
  virtual HRESULT get_Type(LONG* out) = 0;  // GisDatasetType (19 for a Kalvex)
  virtual HRESULT get_Category(BSTR* out) = 0;
  virtual HRESULT put_Category(BSTR category) = 0;
  virtual HRESULT get_WorkspaceName(IWorkspaceName** out) = 0;
  virtual HRESULT putref_WorkspaceName(IWorkspaceName* name) = 0;
  virtual HRESULT get_NameList(IUnknown** out) = 0;
  virtual HRESULT GetRelatedNames(LONG datasetType, IEnumDatasetName** out) = 0;
  virtual HRESULT SetRelatedName(IDatasetName* name) = 0;
};

KX_INTERFACE(IEnumDatasetName, "89E75919-C287-11D1-AA77-00C04FA33A15") : IUnknown {
  virtual HRESULT Next(IDatasetName** out) = 0;  // S_FALSE with null at the end
  virtual HRESULT Reset() = 0;
};

inline constexpr CLSID CLSID_GisWorkspaceName = MakeGuid("BE3BB762-73F2-4B6A-B22D-6EFE9141BFF0");
inline constexpr CLSID CLSID_GisDatasetName = MakeGuid("0EDF5E8D-9FCC-4BF1-BEB9-15D41FE13D44");

KX_INTERFACE(IEnumDataset, "2D04C044-7766-11D0-B77D-00805F7CED21") : IUnknown {
  virtual HRESULT Next(IDataset** out) = 0;  // S_FALSE with null at the end
  virtual HRESULT Reset() = 0;
};

KX_INTERFACE(IGeoDataset, "E0897E7F-B873-4F42-8EB4-90D6CA1AE02B") : IUnknown {
  virtual HRESULT get_SpatialReference(ISpatialReference** out) = 0;
  virtual HRESULT get_Extent(IEnvelope** out) = 0;
};

KX_INTERFACE(IGeometryDef, "1CD472DF-4060-47B4-8BF2-3EC3C3F4BF9E") : IUnknown {
  virtual HRESULT get_GeometryType(LONG* out) = 0;
  virtual HRESULT get_GridCount(LONG* out) = 0;
  virtual HRESULT get_GridSize(LONG level, double* out) = 0;
  virtual HRESULT get_SpatialReference(ISpatialReference** out) = 0;
  virtual HRESULT get_HasZ(VARIANT_BOOL* out) = 0;
};

KX_INTERFACE(IGeometryDefEdit, "EA68D49C-84C5-4187-8F60-6B4B0C64BAFD") : IGeometryDef {
  virtual HRESULT put_GeometryType(LONG type) = 0;
  virtual HRESULT put_GridCount(LONG count) = 0;
  virtual HRESULT put_GridSize(LONG level, double size) = 0;
  virtual HRESULT putref_SpatialReference(ISpatialReference* reference) = 0;
  virtual HRESULT put_HasZ(VARIANT_BOOL hasZ) = 0;
};
template <>
struct InterfaceMatch<IGeometryDefEdit> {
  static bool Matches(REFIID riid) { return riid == iid_of<IGeometryDefEdit>() || riid == iid_of<IGeometryDef>(); }
};

KX_INTERFACE(IField, "E9644100-14B3-47BC-81A3-FF32242584D7") : IUnknown {
  virtual HRESULT get_Name(BSTR* out) = 0;
  virtual HRESULT get_Type(LONG* out) = 0;  // GisFieldType
  virtual HRESULT get_Length(LONG* out) = 0;
  virtual HRESULT get_Precision(LONG* out) = 0;
  virtual HRESULT get_Scale(LONG* out) = 0;
  virtual HRESULT get_IsNullable(VARIANT_BOOL* out) = 0;
  virtual HRESULT get_GeometryDef(IGeometryDef** out) = 0;
  // The variant type of the field's values (VT_I2, VT_I4, VT_R4, VT_R8, VT_BSTR, VT_DATE, VT_UNKNOWN).
  virtual HRESULT get_ValueTypeTag(USHORT* out) = 0;
  // The value a new row starts with (VT_EMPTY when the field has none).
  virtual HRESULT get_DefaultValue(VARIANT* out) = 0;
  // Flags of a field description, all true unless set otherwise: whether a client may edit its
  // values, whether it is shown, and whether the class must keep it.
  virtual HRESULT get_Editable(VARIANT_BOOL* out) = 0;
  virtual HRESULT get_Visible(VARIANT_BOOL* out) = 0;
  virtual HRESULT get_Required(VARIANT_BOOL* out) = 0;
};

KX_INTERFACE(IFieldEdit, "4A9B2183-2835-4A14-971E-5B7777139D49") : IField {
  virtual HRESULT put_Name(BSTR name) = 0;
  virtual HRESULT put_Type(LONG type) = 0;
  virtual HRESULT put_Length(LONG length) = 0;
  virtual HRESULT put_Precision(LONG precision) = 0;
  virtual HRESULT put_Scale(LONG scale) = 0;
  virtual HRESULT put_IsNullable(VARIANT_BOOL nullable) = 0;
  virtual HRESULT putref_GeometryDef(IGeometryDef* definition) = 0;
  virtual HRESULT put_Editable(VARIANT_BOOL editable) = 0;
  virtual HRESULT put_Visible(VARIANT_BOOL visible) = 0;
  virtual HRESULT put_Required(VARIANT_BOOL required) = 0;
  // A copy of the value (null clears it); a class is not made with a default its field cannot hold
  // (GIS_E_BAD_VALUE).
  virtual HRESULT put_DefaultValue(VARIANT value) = 0;
};
template <>
struct InterfaceMatch<IFieldEdit> {
  static bool Matches(REFIID riid) { return riid == iid_of<IFieldEdit>() || riid == iid_of<IField>(); }
};

KX_INTERFACE(IFields, "B8F3C639-0F5B-4325-9EFA-19CE558B94DB") : IUnknown {
  virtual HRESULT get_FieldCount(LONG* out) = 0;
  virtual HRESULT get_Field(LONG index, IField** out) = 0;
  // Case-blind; -1 (and S_OK) when absent.
  virtual HRESULT FindField(BSTR name, LONG* out) = 0;
};

KX_INTERFACE(IFieldsEdit, "56F2CAEB-FBED-4C5D-90B2-8A3918613245") : IFields {
  virtual HRESULT put_FieldCount(LONG count) = 0;
  virtual HRESULT putref_Field(LONG index, IField* field) = 0;
  virtual HRESULT AddField(IField* field) = 0;
};
template <>
struct InterfaceMatch<IFieldsEdit> {
  static bool Matches(REFIID riid) { return riid == iid_of<IFieldsEdit>() || riid == iid_of<IFields>(); }
};

// Field values of a row or a row buffer.
KX_INTERFACE(IRowValues, "812F143E-7A60-4DC1-A09E-16020DB6EF79") : IUnknown {
  virtual HRESULT get_Fields(IFields** out) = 0;
  virtual HRESULT get_Value(LONG index, VARIANT* out) = 0;
  virtual HRESULT put_Value(LONG index, VARIANT value) = 0;
};

KX_INTERFACE(IRowIdentity, "1D2326E6-AD3C-42F5-B23B-AAA51303B0EB") : IUnknown {
  virtual HRESULT get_HasOID(VARIANT_BOOL* out) = 0;
  virtual HRESULT get_OID(LONG* out) = 0;  // -1 for a buffer not yet stored
  virtual HRESULT get_Table(ITable** out) = 0;
};

// The shape of a feature or a feature buffer.
KX_INTERFACE(IFeatureShape, "0923AF0A-C67F-4C9F-B1B5-1A60C5132C73") : IUnknown {
  virtual HRESULT get_Shape(IGeometry** out) = 0;  // a copy; null when the feature has none
  virtual HRESULT putref_Shape(IGeometry* shape) = 0;
  virtual HRESULT get_Class(IFeatureClass** out) = 0;
};

KX_INTERFACE(IRowSubtype, "C8B58944-6413-4A87-A7D7-754BE0AEF500") : IUnknown {
  virtual HRESULT get_SubtypeCode(LONG* out) = 0;
};

// A stored row: values, identity, and writing back.
KX_INTERFACE(IRow, "85F626E9-7F64-4C88-9CBB-1BD86607A6B5") : IUnknown {
  virtual HRESULT get_OID(LONG* out) = 0;
  virtual HRESULT get_Value(LONG index, VARIANT* out) = 0;
  virtual HRESULT put_Value(LONG index, VARIANT value) = 0;
  virtual HRESULT get_Fields(IFields** out) = 0;
  virtual HRESULT Store() = 0;
  virtual HRESULT Delete() = 0;
};

KX_INTERFACE(IFeature, "12F80B83-FAA0-43AD-9576-6D826EB0BF00") : IRow {
  virtual HRESULT get_Shape(IGeometry** out) = 0;
  virtual HRESULT putref_Shape(IGeometry* shape) = 0;
};
template <>
struct InterfaceMatch<IFeature> {
  static bool Matches(REFIID riid) { return riid == iid_of<IFeature>() || riid == iid_of<IRow>(); }
};

KX_INTERFACE(IQueryFilter, "FDFEBD93-ED75-11D0-9A95-080009EC734B") : IUnknown {
  // Comma-separated field names; "*" (the default) for all. Every row still carries every field.
  virtual HRESULT put_SubFields(BSTR fields) = 0;
  virtual HRESULT get_SubFields(BSTR* out) = 0;
  virtual HRESULT AddField(BSTR fieldName) = 0;  // appends to the sub-fields ("*" becomes the name)
  // A condition in SQL, evaluated by the database engine (SQLite), never by this layer.
  virtual HRESULT put_WhereClause(BSTR clause) = 0;
  virtual HRESULT get_WhereClause(BSTR* out) = 0;
  virtual HRESULT get_OutputSpatialReference(BSTR fieldName, ISpatialReference** out) = 0;
  virtual HRESULT putref_OutputSpatialReference(BSTR fieldName, ISpatialReference* reference) = 0;
};

// The spatial side of a filter: rows whose shape meets the geometry.
KX_INTERFACE(ISpatialFilter, "FDFEBD94-ED75-11D0-9A95-080009EC734B") : IQueryFilter {
  // Whether the attribute or the spatial condition is applied first: a hint, kept and reported.
  virtual HRESULT get_SearchOrder(LONG* out) = 0;
  virtual HRESULT put_SearchOrder(LONG order) = 0;
  virtual HRESULT get_SpatialRel(LONG* out) = 0;
  virtual HRESULT put_SpatialRel(LONG relation) = 0;  // kGisSpatialRelIntersects only
  virtual HRESULT get_Geometry(IGeometry** out) = 0;
  virtual HRESULT putref_Geometry(IGeometry* geometry) = 0;
  // Relations in matrix form are not evaluated here: only the empty text is accepted.
  virtual HRESULT get_SpatialRelDescription(BSTR* out) = 0;
  virtual HRESULT put_SpatialRelDescription(BSTR description) = 0;
  virtual HRESULT get_GeometryField(BSTR* out) = 0;
  virtual HRESULT put_GeometryField(BSTR fieldName) = 0;
};
template <>
struct InterfaceMatch<ISpatialFilter> {
  static bool Matches(REFIID riid) { return riid == iid_of<ISpatialFilter>() || riid == iid_of<IQueryFilter>(); }
};

// Both filter classes make the same object, which answers IQueryFilter and ISpatialFilter.
inline constexpr CLSID CLSID_GisQueryFilter = MakeGuid("FDFEBD95-ED75-11D0-9A95-080009EC734B");
inline constexpr CLSID CLSID_GisSpatialFilter = MakeGuid("FDFEBD96-ED75-11D0-9A95-080009EC734B");
inline constexpr CLSID CLSID_GisField = MakeGuid("F94F7534-9FDF-11D0-BEC7-00805F7C4268");
inline constexpr CLSID CLSID_GisFields = MakeGuid("F94F7535-9FDF-11D0-BEC7-00805F7C4268");
inline constexpr CLSID CLSID_GisGeometryDef = MakeGuid("439A0D52-3915-11D1-9CA7-0000F8780619");

// Rows of a search, or the target of an insert, update or delete.
KX_INTERFACE(ICursor, "F6D72E04-6DA3-48AA-B8B7-DC5925330616") : IUnknown {
  virtual HRESULT get_Fields(IFields** out) = 0;
  virtual HRESULT FindField(BSTR name, LONG* out) = 0;
  virtual HRESULT NextRow(IRow** out) = 0;  // S_FALSE with null at the end
  // Insert cursors: writes the buffer as a new row (at Flush when buffering); out gets its id.
  virtual HRESULT InsertRow(IRowValues* buffer, VARIANT* oid) = 0;
  // Update cursors: rewrites or deletes the row last given by NextRow.
  virtual HRESULT UpdateRow(IRow* row) = 0;
  virtual HRESULT DeleteRow() = 0;
  // Writes buffered inserts all together: either every row lands or none does.
  virtual HRESULT Flush() = 0;
};

KX_INTERFACE(IFeatureCursor, "C3433A11-DFB7-4FE6-A35C-561A1EEC5B76") : ICursor {
  virtual HRESULT NextFeature(IFeature** out) = 0;
  virtual HRESULT InsertFeature(IRowValues* buffer, VARIANT* oid) = 0;
};
template <>
struct InterfaceMatch<IFeatureCursor> {
  static bool Matches(REFIID riid) { return riid == iid_of<IFeatureCursor>() || riid == iid_of<ICursor>(); }
};

KX_INTERFACE(ITable, "2F1A1556-C235-4ED1-9BFC-5F042A6073FD") : IUnknown {
  virtual HRESULT get_Fields(IFields** out) = 0;
  virtual HRESULT FindField(BSTR name, LONG* out) = 0;
  virtual HRESULT get_HasOID(VARIANT_BOOL* out) = 0;
  virtual HRESULT get_OIDFieldName(BSTR* out) = 0;
  virtual HRESULT get_ObjectClassID(LONG* out) = 0;
  virtual HRESULT AddField(IField* field) = 0;
  virtual HRESULT CreateRowBuffer(IRowValues** out) = 0;
  virtual HRESULT CreateRow(IRow** out) = 0;  // a row with an id, stored at once
  virtual HRESULT GetRow(LONG oid, IRow** out) = 0;
  virtual HRESULT RowCount(IQueryFilter* filter, LONG* out) = 0;
  virtual HRESULT Search(IQueryFilter* filter, VARIANT_BOOL recycling, ICursor** out) = 0;
  virtual HRESULT Update(IQueryFilter* filter, VARIANT_BOOL recycling, ICursor** out) = 0;
  virtual HRESULT Insert(VARIANT_BOOL useBuffering, ICursor** out) = 0;
  virtual HRESULT DeleteSearchedRows(IQueryFilter* filter) = 0;
};

KX_INTERFACE(IFeatureClass, "78310D07-46E8-49DB-A3F3-553BBC004402") : ITable {
  using ITable::Insert;
  using ITable::Search;
  using ITable::Update;
  virtual HRESULT get_ShapeType(LONG* out) = 0;    // GisGeometryType
  virtual HRESULT get_FeatureType(LONG* out) = 0;  // 1: simple features
  virtual HRESULT get_ShapeFieldName(BSTR* out) = 0;
  virtual HRESULT get_FeatureDataset(IFeatureDataset** out) = 0;  // null outside one
  virtual HRESULT CreateFeatureBuffer(IRowValues** out) = 0;
  virtual HRESULT CreateFeature(IFeature** out) = 0;
  virtual HRESULT GetFeature(LONG oid, IFeature** out) = 0;
  virtual HRESULT FeatureCount(IQueryFilter* filter, LONG* out) = 0;
  virtual HRESULT Search(IQueryFilter* filter, VARIANT_BOOL recycling, IFeatureCursor** out) = 0;
  virtual HRESULT Update(IQueryFilter* filter, VARIANT_BOOL recycling, IFeatureCursor** out) = 0;
  virtual HRESULT Insert(VARIANT_BOOL useBuffering, IFeatureCursor** out) = 0;
};
template <>
struct InterfaceMatch<IFeatureClass> {
  static bool Matches(REFIID riid) { return riid == iid_of<IFeatureClass>() || riid == iid_of<ITable>(); }
};

KX_INTERFACE(IEnumSubtype, "EF4BAF59-BF55-4E4B-B474-BB551D56C7E3") : IUnknown {
  virtual HRESULT Next(BSTR* name, LONG* code) = 0;  // S_FALSE at the end
  virtual HRESULT Reset() = 0;
};

// Classes here have no subtypes: every row's code is 0.
KX_INTERFACE(ISubtypes, "3FCA8A6B-78E0-4168-AC64-8F8B2EED91B6") : IUnknown {
  virtual HRESULT get_HasSubtype(VARIANT_BOOL* out) = 0;
  virtual HRESULT get_Subtypes(IEnumSubtype** out) = 0;
  virtual HRESULT get_SubtypeFieldName(BSTR* out) = 0;
};

KX_INTERFACE(IFeatureDataset, "2B0692BF-7DF4-4CC5-B957-BD0F46739E75") : IUnknown {
  virtual HRESULT CreateFeatureClass(BSTR name, IFields* fields, const CLSID* classId, const CLSID* extensionId,
                                     LONG featureType, BSTR shapeFieldName, BSTR configurationKeyword,
                                     IFeatureClass** out) = 0;
  virtual HRESULT get_Classes(IEnumDataset** out) = 0;
  virtual HRESULT OpenFeatureClass(BSTR name, IFeatureClass** out) = 0;
};

// A query over one or more tables of a database workspace.
KX_INTERFACE(IWorkspaceQuery, "3210AA5D-AE1F-4F6A-9208-7A1686E709E2") : IUnknown {
  virtual HRESULT put_Tables(BSTR tables) = 0;         // comma-separated table names
  virtual HRESULT put_SubFields(BSTR expressions) = 0; // comma-separated SQL expressions; "*" by default
  virtual HRESULT put_WhereClause(BSTR clause) = 0;
  virtual HRESULT Evaluate(ICursor** out) = 0;
};

// Opening a table, class or feature dataset that does not exist fails with E_FAIL.
KX_INTERFACE(IFeatureWorkspace, "0B11515E-49D5-41FE-8CAE-6D3A2B9F87B2") : IUnknown {
  virtual HRESULT OpenTable(BSTR name, ITable** out) = 0;
  virtual HRESULT OpenFeatureClass(BSTR name, IFeatureClass** out) = 0;
  virtual HRESULT OpenFeatureDataset(BSTR name, IFeatureDataset** out) = 0;
  virtual HRESULT CreateTable(BSTR name, IFields* fields, const CLSID* classId, const CLSID* extensionId,
                              BSTR configurationKeyword, ITable** out) = 0;
  virtual HRESULT CreateFeatureClass(BSTR name, IFields* fields, const CLSID* classId, const CLSID* extensionId,
                                     LONG featureType, BSTR shapeFieldName, BSTR configurationKeyword,
                                     IFeatureClass** out) = 0;
  virtual HRESULT CreateFeatureDataset(BSTR name, ISpatialReference* reference, IFeatureDataset** out) = 0;
  virtual HRESULT CreateQuery(IWorkspaceQuery** out) = 0;
  HRESULT CreateQueryDef(IWorkspaceQuery** out) { return CreateQuery(out); }
};

// How the workspace presents itself to the host's catalog.
KX_INTERFACE(IWorkspaceDescription, "6F249DED-59D3-423F-A850-5BC75066AE27") : IUnknown {
  virtual HRESULT get_IsFileBased(VARIANT_BOOL* out) = 0;
  virtual HRESULT get_DefaultExtension(BSTR* out) = 0;  // ".gpkg", or empty for a folder
  virtual HRESULT get_Description(BSTR* out) = 0;       // "Spatial Database" or "Shapefile"
};

// Answered only by server database workspaces: the catalog names their Kalvexes apart.
KX_INTERFACE(IServerDatabaseWorkspace, "E7C05A19-3D62-4B8F-9A41-6F2B8D0C5E73") : IUnknown {
  virtual HRESULT get_ServerName(BSTR* out) = 0;
};

KX_INTERFACE(IWorkspaceTransactions, "0A34DB81-3316-4754-9C37-382562EB556B") : IUnknown {
  // S_OK when it started a transaction; S_FALSE when one is open already, which goes on (a
  // caller that got S_FALSE leaves the ending to whoever started it).
  virtual HRESULT StartTransaction() = 0;
  virtual HRESULT CommitTransaction() = 0;
  virtual HRESULT AbortTransaction() = 0;
  virtual HRESULT IsInTransaction(VARIANT_BOOL* out) = 0;
};

KX_INTERFACE(IWorkspaceSqlSyntax, "6F6F9666-3FC3-4FC7-9384-C28ABA8E6AD4") : IUnknown {
  // "table"."column" with both names quoted as the database quotes identifiers.
  virtual HRESULT QualifyColumnName(BSTR tableName, BSTR columnName, BSTR* out) = 0;
  // Splits "database.owner.table"; the parts a workspace does not have come back empty.
  virtual HRESULT ParseTableName(BSTR fullName, BSTR* database, BSTR* owner, BSTR* table) = 0;
  virtual HRESULT ComposeTableName(BSTR database, BSTR owner, BSTR table, BSTR* out) = 0;
};

KX_INTERFACE(IWorkspaceNameQualifier, "CB584BA9-BBD6-4E0F-8B9D-2B7B90BBED91") : IUnknown {
  // The quoted identifier of the table ("KX_Kalvexs"); tables open under it as well.
  virtual HRESULT QualifyTableName(BSTR systemTableName, BSTR* out) = 0;
  virtual HRESULT QualifyDatasetName(BSTR name, BSTR* out) = 0;
  virtual HRESULT GetUpperFunctionName(BSTR* out) = 0;
};

KX_INTERFACE(IWorkspaceProperty, "BC8D63CA-E408-475C-834E-0E6F33CC91D5") : IUnknown {
  virtual HRESULT get_PropertyValue(VARIANT* out) = 0;
};

// Group 1, property 11: whether the workspace keeps its extension datasets in the extension-dataset
// table (VT_BOOL): true once IWorkspaceSystemTablesSetup::KeepExtensionDatasets has made that table.
KX_INTERFACE(IWorkspacePropertyQuery, "9432601A-105C-4AF3-A7CC-019221E9FB5D") : IUnknown {
  virtual HRESULT GetProperty(LONG group, LONG property, IWorkspaceProperty** out) = 0;
};

// Catalog hooks of a workspace: which dataset types it takes, whether new datasets may be made,
// removal by type and name, notice of a dataset added by an extension, and its edit status.
KX_INTERFACE(IWorkspaceDatasetTypeSupport, "CAF8698E-7AA2-46EF-A301-0E68BD37FEBE") : IUnknown {
  virtual HRESULT SupportsDatasetType(LONG datasetType, VARIANT_BOOL* out) = 0;
};
// Database workspaces only: the extension dataset types registered in the database.
KX_INTERFACE(IVtlDatasetTypes, "48B21F04-0036-41DC-9700-A739E1D577C4") : IUnknown {
  virtual HRESULT IsDatasetTypeRegistered(LONG datasetType, VARIANT_BOOL* out) = 0;
};
// True while the workspace cannot take new datasets (its file or folder is read-only).
KX_INTERFACE(IWorkspaceCreationGuard, "AE4C84FD-5869-4A77-9701-BD750045E116") : IUnknown {
  virtual HRESULT get_IsCreationBlocked(VARIANT_BOOL* out) = 0;
};
// Removes a table, feature class or feature dataset; S_FALSE for other types, which only their
// extension keeps.
KX_INTERFACE(IWorkspaceDatasetRemoval, "8DD72351-247B-4D64-A5CB-EC5E3BB9CB0B") : IUnknown {
  virtual HRESULT RemoveDataset(LONG datasetType, BSTR name) = 0;
};
KX_INTERFACE(IWorkspaceDatasetNotify, "67AC3632-C8FD-4498-9176-0943BC219D59") : IUnknown {
  virtual HRESULT DatasetAdded(IDataset* dataset) = 0;
};
constexpr LONG kGisWorkspaceStatusReadOnly = 100;
KX_INTERFACE(IWorkspaceStatus, "8EDAD66E-4C8A-46B2-B658-43D699732DD2") : IUnknown {
  virtual HRESULT get_Status(LONG* out) = 0;  // 0, or kGisWorkspaceStatusReadOnly
  virtual HRESULT get_CanChangeSchema(IUnknown* datasetName, VARIANT_BOOL* out) = 0;
};

// While bulk loading is on, insert cursors of the class write in larger batches.
KX_INTERFACE(IClassBulkLoad, "C91A17A9-61AC-4067-85AE-E4393AE70320") : IUnknown {
  virtual HRESULT put_BulkLoading(VARIANT_BOOL on) = 0;
  virtual HRESULT get_BulkLoading(VARIANT_BOOL* out) = 0;
};

// The short way into a point class's insert cursor: a row of the class's defaults with the point
// (x, y) and, when field is not -1, a whole number in that field, held and written as
// InsertFeature would, under the id it hands out.
KX_INTERFACE(ICursorPointInsert, "6CCA3862-FBFC-4B03-A18E-5F78C745F3C1") : IUnknown {
  virtual HRESULT InsertPoint(double x, double y, LONG field, LONG value, LONG* oid) = 0;
};

// System tables by code, for database workspaces: 25 the Kalvex catalog rows (ICachedSystemTable,
// ICachedTableRows) of the table that property (1, 11) selects, 0 the feature-dataset index
// (ICachedDatasetIndex). Any other code: S_FALSE with null. The tables answer from the database at
// each call, so they never go stale and Refresh has nothing to re-read.
constexpr LONG kGisSystemTableKalvexs = 25;
constexpr LONG kGisSystemTableFeatureDatasets = 0;
KX_INTERFACE(IWorkspaceSystemTableCache, "FF65A3D3-65C3-4AE6-BDEB-A7470A8EB13C") : IUnknown {
  virtual HRESULT GetTable(LONG code, IUnknown** out) = 0;
  virtual HRESULT Refresh(LONG code) = 0;
  HRESULT RefreshSystemTables(LONG code) { return Refresh(code); }
};

// The Kalvex catalog rows. Names are qualified names ("database.owner.name" parts as the SQL
// syntax face parses them), compared without regard to case.
KX_INTERFACE(ICachedSystemTable, "17ABEDC7-B000-4F45-A111-9DF6E4FE06B8") : IUnknown {
  // S_OK with the row's id (and its feature-dataset id when asked); S_FALSE and -1 when absent.
  // reserved: 0.
  virtual HRESULT FindRowID(BSTR name, LONG* rowId, LONG* datasetId, LONG reserved) = 0;
  // The rows of one feature dataset, in id order.
  virtual HRESULT GetRowsByDatasetID(LONG datasetId, ICursor** out) = 0;
};
KX_INTERFACE(ICachedTableRows, "24F279A6-5E67-49B8-8806-179ED264E62A") : IUnknown {
  virtual HRESULT GetRows(ICursor** out) = 0;  // every row, in id order
};
KX_INTERFACE(ICachedDatasetIndex, "C966DF9A-7DDE-46D5-8941-7D7011F11DF9") : IUnknown {
  // The id of a feature dataset by its (qualified) name: S_OK, or S_FALSE and -1. reserved: 0.
  virtual HRESULT FindIdByName(BSTR name, LONG* id, LONG reserved) = 0;
};

// Setting up a database workspace: from this call on it keeps its extension datasets in the
// extension-dataset table, which is made when missing.
KX_INTERFACE(IWorkspaceSystemTablesSetup, "2D5483A8-A10E-4E10-BB60-DCF21D1F2F66") : IUnknown {
  virtual HRESULT KeepExtensionDatasets() = 0;
};

namespace kxgis {
// The two workspace factories: GeoPackage files and shapefile folders.
HRESULT NewGpkgWorkspaceFactory(IWorkspaceFactory** out);
HRESULT NewShapefileWorkspaceFactory(IWorkspaceFactory** out);
// Server databases: Create(server connection, database name) makes a database on the server,
// OpenFromFile takes a connection text, and IWorkspaceFactoryConnect a connection property set.
HRESULT NewServerWorkspaceFactory(IWorkspaceFactory** out);
// Field descriptions without going through class identifiers.
HRESULT NewField(const wchar_t* name, LONG type, IFieldEdit** out);
HRESULT NewFields(IFieldsEdit** out);
HRESULT NewGeometryDef(LONG geometryType, ISpatialReference* reference, IGeometryDefEdit** out);
HRESULT NewQueryFilter(const wchar_t* whereClause, IQueryFilter** out);
HRESULT NewWorkspaceName(const wchar_t* path, REFCLSID factory, IWorkspaceName** out);
HRESULT NewDatasetName(const wchar_t* name, LONG datasetType, IWorkspaceName* workspace, IDatasetName** out);
}  // namespace kxgis

// Class identifiers of the two workspace factories, as the core library publishes them.
inline constexpr CLSID CLSID_GisGpkgWorkspaceFactory = ulvoForwardDeclare::CLSID_FileVTLWorkspaceFactory;
inline constexpr CLSID CLSID_GisShapefileWorkspaceFactory = ulvoForwardDeclare::CLSID_ShapefileWorkspaceFactory;
inline constexpr CLSID CLSID_GisServerWorkspaceFactory = MakeGuid("5B0E7C3A-9D41-4F2E-8A67-1C3D9E2F4B58");
