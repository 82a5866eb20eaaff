// The narrow interface each storage driver (gpkg/, shapefile/) implements. The COM faces in this
// folder are written once over it, so nothing of SQLite or shapelib shows above the drivers.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/gis/geodatabase.h"
#include "platform/gis/shape_data.h"

struct IStream;
struct IWorkspaceLogicalNetworks;

namespace kxgis {

// A stored value: null, integer, real (also dates, as day numbers), text or bytes.
using Value = std::variant<std::monostate, int64_t, double, std::wstring, std::vector<uint8_t>>;

struct FieldDef {
  std::wstring name;
  int32_t type = kGisFieldInteger;  // GisFieldType
  bool nullable = true;
  int32_t length = 0;
  int32_t precision = 0;
  int32_t scale = 0;
  // Geometry fields only.
  int32_t geometryType = kGisGeometryNull;
  ComPtr<ISpatialReference> reference;
  double gridSize = 0;
  bool hasZ = false;
  bool singlePart = false;  // the stored column holds single lines (a database written elsewhere)
  // What a new row starts with (null: nothing). Shapefiles keep no defaults.
  Value defaultValue;
  // Query results only: the table a column comes from (empty for an expression).
  std::wstring table;
};

struct Record {
  int32_t oid = -1;
  std::vector<Value> values;  // one per field; the OID and shape slots are not used
  ShapeData shape;
};

class RowReader {
 public:
  virtual ~RowReader() = default;
  virtual HRESULT Next(Record* out) = 0;  // S_FALSE at the end
};

// One table or feature class of a workspace.
class TableSource {
 public:
  virtual ~TableSource() = default;
  virtual const std::wstring& Name() const = 0;
  virtual const std::vector<FieldDef>& Fields() const = 0;
  // Rows matching an SQL condition (empty: all), in object-id order.
  virtual HRESULT Search(const std::wstring& where, std::unique_ptr<RowReader>* out) = 0;
  // The same rows for a caller whose sub-fields leave the shape out: a source may skip reading it.
  virtual HRESULT SearchWithoutShapes(const std::wstring& where, std::unique_ptr<RowReader>* out) {
    return Search(where, out);
  }
  virtual HRESULT Get(int32_t oid, Record* out) = 0;  // S_FALSE when absent
  // All or nothing: on failure no record is stored. A record whose oid is set (>= 0) is stored
  // under that id or not at all; the others get theirs. Sets each record's oid.
  virtual HRESULT Insert(std::vector<Record>* records) = 0;
  // The id the next inserted record gets, for cursors that hand ids out before they write.
  virtual HRESULT NextOid(int32_t* out) = 0;
  virtual HRESULT Update(const Record& record) = 0;
  virtual HRESULT Delete(int32_t oid) = 0;
  virtual HRESULT AddField(const FieldDef& field) = 0;
  virtual HRESULT Count(const std::wstring& where, int64_t* out) = 0;
  virtual int32_t ObjectClassId() const = 0;
  virtual std::wstring FeatureDatasetName() const { return {}; }
  // When the class's content last changed, in whole seconds since 1970, from the mark its own
  // writes (insert, update, delete, a new field) leave; 0 when none was recorded.
  virtual HRESULT LastChange(int64_t* seconds) { return E_NOTIMPL; }
  // The bounds of the class's shapes as the source keeps them beside the rows, when it keeps them
  // exact; known false sends the caller to the rows.
  virtual HRESULT StoredExtent(bool* known, double* xMin, double* yMin, double* xMax, double* yMax) {
    *known = false;
    return S_OK;
  }

  int32_t OidIndex() const;
  int32_t ShapeIndex() const;
  int32_t FindField(std::wstring_view name) const;
};

struct DatasetEntry {
  std::wstring name;
  int32_t type;  // GisDatasetType
};

struct QueryResult {
  std::vector<FieldDef> fields;
  std::unique_ptr<RowReader> rows;
};

// One open workspace.
class WorkspaceDriver {
 public:
  virtual ~WorkspaceDriver() = default;
  virtual const std::wstring& Path() const = 0;
  virtual LONG WorkspaceType() const = 0;
  virtual REFCLSID FactoryClassId() const = 0;
  virtual bool HasSql() const { return false; }
  // A server database: no file behind it; named by its database, on a server.
  virtual bool IsServer() const { return false; }
  virtual std::wstring DisplayName() const { return {}; }
  virtual std::wstring ServerName() const { return {}; }

  // Datasets at the top level (container empty) or inside a feature dataset.
  virtual HRESULT List(const std::wstring& container, std::vector<DatasetEntry>* out) = 0;
  virtual HRESULT OpenTable(const std::wstring& name, std::shared_ptr<TableSource>* out) = 0;
  virtual HRESULT CreateTable(const std::wstring& name, const std::vector<FieldDef>& fields,
                              const std::wstring& featureDataset, std::shared_ptr<TableSource>* out) = 0;
  virtual HRESULT DeleteDataset(const std::wstring& name) = 0;
  virtual HRESULT RenameDataset(const std::wstring& name, const std::wstring& newName) = 0;
  virtual HRESULT CreateFeatureDataset(const std::wstring& name, ISpatialReference* reference) {
    return E_NOTIMPL;
  }
  virtual HRESULT FeatureDatasetReference(const std::wstring& name, ISpatialReference** out) { return E_NOTIMPL; }

  virtual HRESULT ExecuteSql(const std::wstring& statement) { return E_NOTIMPL; }
  virtual HRESULT Query(const std::wstring& tables, const std::wstring& subFields, const std::wstring& where,
                        QueryResult* out) {
    return E_NOTIMPL;
  }
  // The logical networks the workspace keeps; keepAlive is held by the face and its networks.
  virtual HRESULT LogicalNetworks(IUnknown* keepAlive, IWorkspaceLogicalNetworks** out) = 0;
  // Whether the extension-dataset table is kept (and making it).
  virtual bool KeepsExtensionDatasets() { return false; }
  virtual HRESULT KeepExtensionDatasets() { return E_NOTIMPL; }

  virtual HRESULT Begin() { return E_NOTIMPL; }
  virtual HRESULT Commit() { return E_NOTIMPL; }
  virtual HRESULT Rollback() { return E_NOTIMPL; }
  virtual bool InTransaction() const { return false; }
};

// Names of datasets and fields: refused when empty, too long, or when they hold a path separator,
// "..", a NUL, a quote or a control character, so that no name reaches outside the workspace
// folder or breaks out of a quoted identifier.
HRESULT CheckName(std::wstring_view name);
std::wstring Lower(std::wstring_view text);
// "name" with inner double quotes doubled, and 'text' with inner single quotes doubled.
std::wstring QuoteIdentifier(std::wstring_view name);
std::wstring SqlLiteral(std::wstring_view text);
// A name as written in SQL, its double quotes removed ("a""b" is a"b; an unquoted name stays).
std::wstring UnquoteIdentifier(std::wstring_view name);
// The index of a field by name, without regard to case; a name qualified with its table
// ("table"."column", as the SQL syntax face qualifies it) finds a query column of that table.
// -1 when absent.
int32_t FindFieldIn(const std::vector<FieldDef>& fields, std::wstring_view name);
bool SameName(std::wstring_view a, std::wstring_view b);
// A stored record that cannot be read (a file cut short, damaged bytes): GIS_E_IO, with an error
// record whose text names where it is (the file, and the table inside it) and the record's object id.
// Readers return it from the read; they never hand out the record with what could not be read.
HRESULT UnreadableRecord(std::wstring_view where, int32_t oid, std::wstring_view why);

// " DEFAULT <literal>" for a field with a default (a number or a quoted text), else nothing.
std::string SqlDefaultClause(const FieldDef& field);
// GIS_E_BAD_VALUE when a column that holds single lines is given a multipart line.
HRESULT CheckSingleLines(const std::vector<FieldDef>& fields, const Record& record);
// The table names of a query's table list ("a, \"b\""), unquoted, each checked with CheckName.
HRESULT SplitTableList(const std::wstring& tables, std::vector<std::wstring>* names);

// Value conversions between the COM faces and the drivers.
HRESULT ValueFromVariant(const FieldDef& field, const VARIANT& in, Value* out);
HRESULT VariantFromValue(const FieldDef& field, const Value& in, VARIANT* out);
USHORT ValueTypeTag(int32_t fieldType);

// Blob values cross the faces as stream objects (VT_UNKNOWN answering IStream).
HRESULT NewBlobStream(const std::vector<uint8_t>& bytes, IStream** out);
HRESULT BytesFromStream(IStream* stream, std::vector<uint8_t>* out);

// COM faces over the drivers.
HRESULT FieldsFromDefs(const std::vector<FieldDef>& defs, IFields** out);
HRESULT DefsFromFields(IFields* fields, std::vector<FieldDef>* out);
HRESULT DefFromField(IField* field, FieldDef* out);
HRESULT NewWorkspace(std::shared_ptr<WorkspaceDriver> driver, IWorkspace** out);
// The core library's UID object holding a factory's class identifier.
HRESULT NewFactoryClassId(const GUID& value, IUID** out);
// The open workspace of a factory over a path, with a reference; false when none is open.
bool FindOpenWorkspace(REFCLSID factory, const std::wstring& path, IWorkspace** out);

}  // namespace kxgis

namespace kxgis {
// Opens (or, with create, makes) a GeoPackage file / a shapefile folder.
HRESULT OpenGpkgDriver(const std::wstring& path, bool create, std::shared_ptr<WorkspaceDriver>* out);
HRESULT OpenShapefileDriver(const std::wstring& folder, bool create, std::shared_ptr<WorkspaceDriver>* out);
// Connects to a server database from its connection text (see ParseConnection in postgres/).
HRESULT OpenServerDriver(const std::wstring& connection, std::shared_ptr<WorkspaceDriver>* out);
}  // namespace kxgis
