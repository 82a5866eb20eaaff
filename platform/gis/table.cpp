// Tables and feature classes, their rows and cursors, written once over a driver's TableSource.
#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/com/ref_counted.h"
#include "platform/gis/catalog_services.h"
#include "platform/gis/name_rules.h"
#include "platform/gis/copy/transfer_interfaces.h"
#include "platform/gis/host_services.h"
#include "platform/gis/objects.h"

namespace kxgis {
namespace {

// A record that is not stored yet: every field holds its default.
Record NewRecord(const std::vector<FieldDef>& fields) {
  Record record;
  for (const FieldDef& f : fields) record.values.push_back(f.defaultValue);
  return record;
}

using FieldList = std::shared_ptr<const std::vector<FieldDef>>;

// Rows and cursors hold a reference to their table, and the table makes both, so their methods
// that call into it are defined further down, after the class.
class Table;

// One record with the field list it was read under. Changes stay in record_ until Store() writes
// them. A negative oid marks a record that is not stored yet, and a null table_ marks a query row,
// which can be neither stored nor deleted. The field list is shared, so a row keeps its old
// columns when the table later gains one.
class Row final : public RefCounted<IFeature, IRowValues, IRowIdentity, IFeatureShape, IRowSubtype> {
 public:
  Row(ComPtr<Table> table, FieldList fields, Record record)
      : table_(std::move(table)), fields_(std::move(fields)), record_(std::move(record)) {
    // From here on there is one value slot for each field, so an index checked against fields_ is
    // good for both.
    record_.values.resize(fields_->size());
  }

  // IRow / IRowValues
  HRESULT get_OID(LONG* out) override { return out ? (*out = record_.oid, S_OK) : E_POINTER; }
  HRESULT get_Value(LONG index, VARIANT* out) override;
  HRESULT put_Value(LONG index, VARIANT value) override;
  HRESULT get_Fields(IFields** out) override { return FieldsFromDefs(*fields_, out); }
  HRESULT Store() override;
  HRESULT Delete() override;
  // IFeature / IFeatureShape
  HRESULT get_Shape(IGeometry** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    const int32_t shapeIndex = ShapeIndex();
    // A table without a shape field and a row without a shape both give S_OK with a null pointer,
    // so callers must test the pointer.
    if (shapeIndex < 0 || record_.shape.type == kGisGeometryNull) return S_OK;
    return GeometryFromShape(record_.shape, (*fields_)[shapeIndex].reference.Get(), out);
  }
  HRESULT putref_Shape(IGeometry* shape) override {
    const int32_t shapeIndex = ShapeIndex();
    if (shapeIndex < 0) return E_NOINTERFACE;
    // The geometry is converted into a local first, so a failed conversion or a wrong type leaves
    // the row's shape as it was. A null shape fits any class; any other type must equal the
    // field's, so a point class refuses a polyline.
    ShapeData data;
    HRESULT hr = ShapeFromGeometry(shape, &data);
    if (FAILED(hr)) return hr;
    const FieldDef& def = (*fields_)[shapeIndex];
    if (data.type != kGisGeometryNull && data.type != def.geometryType) return GIS_E_BAD_VALUE;
    record_.shape = std::move(data);
    return S_OK;
  }
  HRESULT get_Class(IFeatureClass** out) override;
  // IRowIdentity
  HRESULT get_HasOID(VARIANT_BOOL* out) override { return out ? (*out = VARIANT_TRUE, S_OK) : E_POINTER; }
  HRESULT get_Table(ITable** out) override;
  // IRowSubtype
  HRESULT get_SubtypeCode(LONG* out) override { return out ? (*out = 0, S_OK) : E_POINTER; }

  const Record& GetRecord() const { return record_; }
  const FieldList& Fields() const { return fields_; }
  // The record a search cursor fills again, then fits to the row's fields.
  Record* Refill() { return &record_; }
  void Fit() { record_.values.resize(fields_->size()); }
  // Whether the one reference is the caller's own: nobody else can see the row change.
  bool HeldOnlyOnce() {
    // AddRef() returns the new count. With just the one reference it gives 1 + 1 = 2; a row
    // someone else still holds gives 3 or more.
    const ULONG refs = AddRef();
    Release();
    return refs == 2;
  }

 private:
  int32_t ShapeIndex() const {
    for (size_t i = 0; i < fields_->size(); ++i)
      if ((*fields_)[i].type == kGisFieldGeometry) return static_cast<int32_t>(i);
    return -1;
  }

  ComPtr<Table> table_;
  FieldList fields_;
  Record record_;
};

// Reads a buffer or row of any implementation into a record of the given field list.
HRESULT RecordFromBuffer(const std::vector<FieldDef>& fields, IUnknown* buffer, Record* out) {
  // Values are matched by position, not by name: value i of the buffer goes to field i, so the
  // buffer must list its fields in the same order. The id is not taken over; UpdateRow() sets it
  // afterwards.
  auto values = QueryAs<IRowValues>(buffer);
  if (!values) return E_NOINTERFACE;
  *out = Record{};
  out->values.resize(fields.size());
  HRESULT hr;
  for (size_t i = 0; i < fields.size(); ++i) {
    const FieldDef& def = fields[i];
    if (def.type == kGisFieldOID) continue;
    if (def.type == kGisFieldGeometry) {
      auto shape = QueryAs<IFeatureShape>(buffer);
      // A buffer without the shape face is accepted, and the record keeps the shape that Record{}
      // gave it.
      if (!shape) continue;
      ComPtr<IGeometry> geometry;
      if (FAILED(hr = shape->get_Shape(&geometry))) return hr;
      if (FAILED(hr = ShapeFromGeometry(geometry.Get(), &out->shape))) return hr;
      continue;
    }
    VARIANT v;
    VariantInit(&v);
    if (FAILED(hr = values->get_Value(static_cast<LONG>(i), &v))) return hr;
    hr = ValueFromVariant(def, v, &out->values[i]);
    // Cleared before hr is tested, so a string or object in the variant is released when the
    // conversion fails too.
    VariantClear(&v);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

enum class CursorKind { kSearch, kUpdate, kInsert };

// Serves all three kinds. Search and update cursors pull from reader_ and apply the spatial test
// here, row by row; insert cursors have no reader and gather records in pending_. Reading,
// inserting, updating and deleting check kind_ and answer GIS_E_CURSOR_KIND on a cursor of the
// wrong kind.
class Cursor final : public RefCounted<IFeatureCursor, ICursorPointInsert> {
 public:
  Cursor(ComPtr<Table> table, FieldList fields, CursorKind kind, bool buffered)
      : table_(std::move(table)), fields_(std::move(fields)), kind_(kind), buffered_(buffered) {}
  // Writes what is still pending. A destructor cannot return the result, so a caller that has to
  // know whether the last rows were stored calls Flush() before letting go.
  ~Cursor() override { Flush(); }

  void SetReader(std::unique_ptr<RowReader> reader) { reader_ = std::move(reader); }
  void SetSpatial(ShapeData shape, double tolerance) {
    spatial_ = true;
    filterShape_ = std::move(shape);
    tolerance_ = tolerance;
  }

  HRESULT get_Fields(IFields** out) override { return FieldsFromDefs(*fields_, out); }
  HRESULT FindField(BSTR name, LONG* out) override {
    return out ? (*out = FindFieldIn(*fields_, BstrView(name)), S_OK) : E_POINTER;
  }
  HRESULT NextRow(IRow** out) override { return NextAs(out); }
  HRESULT NextFeature(IFeature** out) override { return NextAs(out); }
  HRESULT InsertRow(IRowValues* buffer, VARIANT* oid) override;
  HRESULT InsertFeature(IRowValues* buffer, VARIANT* oid) override { return InsertRow(buffer, oid); }
  HRESULT InsertPoint(double x, double y, LONG field, LONG value, LONG* oid) override;
  HRESULT UpdateRow(IRow* row) override;
  HRESULT DeleteRow() override;
  HRESULT Flush() override;

 private:
  HRESULT Next(ComPtr<Row>* out);
  // Checks a new row, and holds or writes it as the cursor does.
  HRESULT Queue(Record record, VARIANT* oid);
  template <class I>
  HRESULT NextAs(I** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    ComPtr<Row> row;
    // Next() fills the ComPtr object itself, and addressof gets its address whatever operator& the
    // class may define. Detach() then passes the reference on to the caller.
    const HRESULT hr = Next(std::addressof(row));
    if (hr != S_OK) return hr;
    *out = static_cast<I*>(row.Detach());
    return S_OK;
  }

  ComPtr<Table> table_;
  FieldList fields_;
  CursorKind kind_;
  bool buffered_;
  // Declared after table_, so it is destroyed first, while the table and its source are still
  // held.
  std::unique_ptr<RowReader> reader_;
  bool spatial_ = false;
  ShapeData filterShape_;
  double tolerance_ = 0;
  // The id of the row last read, the one DeleteRow() removes; -1 before the first row and after
  // the end or a failed read.
  int32_t currentOid_ = -1;
  int32_t nextOid_ = -1;  // the id of the first pending row
  // Records that passed the checks but are not written yet. In a buffered cursor, record i has the
  // id nextOid_ + i.
  std::vector<Record> pending_;
  ComPtr<Row> lastRow_;  // the search row last handed out, filled again once its caller lets go
};

// The length field of a polyline class, by the names databases give it.
constexpr const wchar_t* kLengthFieldNames[] = {L"Shape_Length", L"SHAPE_LEN"};

// One object serves plain tables and feature classes alike; whether the source has a shape field
// decides which it is. fields_ is replaced as a whole and never edited in place, so rows and
// cursors that share an older list keep a consistent view of their columns.
class Table final : public RefCounted<IFeatureClass, IDataset, IGeoDataset, ISubtypes, IClassBulkLoad, IClassKind,
                                      IClassFlags, IFeatureClassDesignatedField, IDatasetChangeTime> {
 public:
  Table(IWorkspace* workspace, std::shared_ptr<WorkspaceDriver> driver, std::shared_ptr<TableSource> source)
      : workspace_(workspace), driver_(std::move(driver)), source_(std::move(source)),
        fields_(std::make_shared<std::vector<FieldDef>>(source_->Fields())) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    // A plain table must not pass for a feature class, so it refuses these three faces although
    // the C++ class implements them. A null ppv is left to the base class.
    if (!IsFeatureClass() && ppv &&
        (riid == iid_of<IFeatureClass>() || riid == iid_of<IGeoDataset>() ||
         riid == iid_of<IFeatureClassDesignatedField>())) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return RefCounted::QueryInterface(riid, ppv);
  }

  // IClassKind: a feature class is a simple one here; a table is of no class kind.
  HRESULT get_KindCode(LONG* out) override {
    return out ? (*out = IsFeatureClass() ? kGisClassKindSimple : kGisClassKindOther, S_OK) : E_POINTER;
  }
  // IDatasetChangeTime: the mark the driver's writes leave.
  HRESULT get_LastChangeTime(LONG* out) override {
    if (!out) return E_POINTER;
    // The time is pinned to the range from 0 to INT32_MAX: -5 gives 0, and 3000000000 gives
    // 2147483647 instead of wrapping to a negative number.
    int64_t seconds = 0;
    const HRESULT hr = source_->LastChange(&seconds);
    if (FAILED(hr)) return hr;
    *out = static_cast<LONG>(std::clamp<int64_t>(seconds, 0, INT32_MAX));
    return S_OK;
  }
  // IClassFlags, kept by this object.
  HRESULT put_AllowChange(VARIANT_BOOL allow) override { return allowChange_ = allow, S_OK; }
  HRESULT get_AllowChange(VARIANT_BOOL* out) override { return out ? (*out = allowChange_, S_OK) : E_POINTER; }
  HRESULT put_Guarded(VARIANT_BOOL guarded) override { return guarded_ = guarded, S_OK; }
  HRESULT get_Guarded(VARIANT_BOOL* out) override { return out ? (*out = guarded_, S_OK) : E_POINTER; }

  TableSource& Source() { return *source_; }
  const FieldList& FieldsList() const { return fields_; }
  // Makes a new list instead of changing the shared one. Cursor::InsertRow() compares list
  // pointers, so a cursor opened after this no longer takes the shortcut for a buffer made before
  // it.
  void Refresh() { fields_ = std::make_shared<std::vector<FieldDef>>(source_->Fields()); }
  bool IsFeatureClass() const { return source_->ShapeIndex() >= 0; }
  double Tolerance() const {
    const int32_t s = source_->ShapeIndex();
    // Stays 0 for a table without shapes, and when the spatial reference is missing or has no
    // tolerance face.
    double tolerance = 0;
    if (s >= 0 && (*fields_)[s].reference) {
      if (auto t = QueryAs<ISpatialReferenceTolerance>((*fields_)[s].reference.Get())) t->get_XYTolerance(&tolerance);
    }
    return tolerance;
  }

  // ITable
  HRESULT get_Fields(IFields** out) override { return FieldsFromDefs(*fields_, out); }
  HRESULT FindField(BSTR name, LONG* out) override {
    return out ? (*out = source_->FindField(BstrView(name)), S_OK) : E_POINTER;
  }
  HRESULT get_HasOID(VARIANT_BOOL* out) override {
    return out ? (*out = source_->OidIndex() >= 0 ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_POINTER;
  }
  HRESULT get_OIDFieldName(BSTR* out) override {
    if (!out) return E_POINTER;
    const int32_t i = source_->OidIndex();
    *out = SysAllocStringView(i >= 0 ? std::wstring_view((*fields_)[i].name) : std::wstring_view());
    return S_OK;
  }
  HRESULT get_ObjectClassID(LONG* out) override { return out ? (*out = source_->ObjectClassId(), S_OK) : E_POINTER; }
  HRESULT AddField(IField* field) override {
    FieldDef def;
    HRESULT hr = DefFromField(field, &def);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = CheckName(def.name))) return hr;
    // An id or shape field cannot be added to an existing table. Refresh() runs only after the
    // source has accepted the field, so fields_ does not get ahead of what is stored.
    if (def.type == kGisFieldOID || def.type == kGisFieldGeometry) return GIS_E_BAD_FIELDS;
    if (source_->FindField(def.name) >= 0) return GIS_E_ALREADY_EXISTS;
    if (FAILED(hr = source_->AddField(def))) return hr;
    Refresh();
    return S_OK;
  }
  HRESULT CreateRowBuffer(IRowValues** out) override {
    if (!out) return E_POINTER;
    // Nothing is stored here; the caller sets values in the buffer and passes it to an insert
    // cursor, as often as it likes.
    return MakeRefCounted<Row>(out, ComPtr<Table>(this), fields_, NewRecord(*fields_));
  }
  HRESULT CreateRow(IRow** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::vector<Record> one{NewRecord(*fields_)};
    // The new row is stored at once with its defaults, so a required field without a default fails
    // the call before anything is written. Such a table takes its rows through CreateRowBuffer()
    // and an insert cursor, where the values can be set first.
    for (size_t i = 0; i < fields_->size(); ++i)
      if (!(*fields_)[i].nullable && (*fields_)[i].type != kGisFieldOID && (*fields_)[i].type != kGisFieldGeometry &&
          std::holds_alternative<std::monostate>(one[0].values[i]))
        return GIS_E_BAD_VALUE;
    HRESULT hr = source_->Insert(&one);
    if (FAILED(hr)) return hr;
    // The record is handed on after Insert() has filled in its id, so a later Store() updates this
    // row instead of adding another.
    return MakeRefCounted<Row>(out, ComPtr<Table>(this), fields_, std::move(one[0]));
  }
  HRESULT GetRow(LONG oid, IRow** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    Record record;
    HRESULT hr = source_->Get(oid, &record);
    if (FAILED(hr)) return hr;
    // The source answers S_FALSE for an id it does not have. That is a success code, so it is
    // turned into a failure here for callers that test only with FAILED.
    if (hr == S_FALSE) return GIS_E_NOT_FOUND;
    return MakeRefCounted<Row>(out, ComPtr<Table>(this), fields_, std::move(record));
  }
  HRESULT RowCount(IQueryFilter* filter, LONG* out) override;
  HRESULT Search(IQueryFilter* filter, VARIANT_BOOL, ICursor** out) override {
    return OpenCursor(filter, CursorKind::kSearch, false, out);
  }
  HRESULT Update(IQueryFilter* filter, VARIANT_BOOL, ICursor** out) override {
    return OpenCursor(filter, CursorKind::kUpdate, false, out);
  }
  HRESULT Insert(VARIANT_BOOL useBuffering, ICursor** out) override {
    return OpenCursor(nullptr, CursorKind::kInsert, useBuffering != VARIANT_FALSE, out);
  }
  HRESULT DeleteSearchedRows(IQueryFilter* filter) override;
  // IFeatureClass
  HRESULT get_ShapeType(LONG* out) override {
    if (!out) return E_POINTER;
    const int32_t s = source_->ShapeIndex();
    *out = s >= 0 ? (*fields_)[s].geometryType : kGisGeometryNull;
    return S_OK;
  }
  HRESULT get_FeatureType(LONG* out) override { return out ? (*out = kGisFeatureTypeSimple, S_OK) : E_POINTER; }
  HRESULT get_ShapeFieldName(BSTR* out) override {
    if (!out) return E_POINTER;
    const int32_t s = source_->ShapeIndex();
    *out = SysAllocStringView(s >= 0 ? std::wstring_view((*fields_)[s].name) : std::wstring_view());
    return S_OK;
  }
  HRESULT get_FeatureDataset(IFeatureDataset** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    const std::wstring name = source_->FeatureDatasetName();
    // A class outside any feature dataset gives S_OK with a null pointer.
    if (name.empty()) return S_OK;
    return NewFeatureDatasetObject(workspace_.Get(), driver_, name, out);
  }
  HRESULT CreateFeatureBuffer(IRowValues** out) override { return CreateRowBuffer(out); }
  HRESULT CreateFeature(IFeature** out) override {
    if (!out) return E_POINTER;
    ComPtr<IRow> row;
    HRESULT hr = CreateRow(&row);
    if (FAILED(hr)) return hr;
    return row->QueryInterface(iid_of<IFeature>(), reinterpret_cast<void**>(out));
  }
  HRESULT GetFeature(LONG oid, IFeature** out) override {
    if (!out) return E_POINTER;
    ComPtr<IRow> row;
    HRESULT hr = GetRow(oid, &row);
    if (FAILED(hr)) return hr;
    return row->QueryInterface(iid_of<IFeature>(), reinterpret_cast<void**>(out));
  }
  HRESULT FeatureCount(IQueryFilter* filter, LONG* out) override { return RowCount(filter, out); }
  HRESULT Search(IQueryFilter* filter, VARIANT_BOOL, IFeatureCursor** out) override {
    return OpenCursor(filter, CursorKind::kSearch, false, out);
  }
  HRESULT Update(IQueryFilter* filter, VARIANT_BOOL, IFeatureCursor** out) override {
    return OpenCursor(filter, CursorKind::kUpdate, false, out);
  }
  HRESULT Insert(VARIANT_BOOL useBuffering, IFeatureCursor** out) override {
    return OpenCursor(nullptr, CursorKind::kInsert, useBuffering != VARIANT_FALSE, out);
  }
  // IDataset
  HRESULT get_Name(BSTR* out) override { return out ? (*out = SysAllocStringView(source_->Name()), S_OK) : E_POINTER; }
  HRESULT get_Type(LONG* out) override {
    return out ? (*out = IsFeatureClass() ? kGisDatasetFeatureClass : kGisDatasetTable, S_OK) : E_POINTER;
  }
  HRESULT get_Workspace(IWorkspace** out) override { return out ? (*out = workspace_.CopyOut(), S_OK) : E_POINTER; }
  HRESULT Delete() override { return driver_->DeleteDataset(source_->Name()); }
  HRESULT Rename(BSTR name) override {
    const HRESULT hr = CheckNewName(*driver_, BstrView(name));
    return FAILED(hr) ? hr : driver_->RenameDataset(source_->Name(), std::wstring(BstrView(name)));
  }
  HRESULT get_FullName(IUnknown** out) override {
    return FullNameOf(workspace_.Get(), source_->Name(), IsFeatureClass() ? kGisDatasetFeatureClass : kGisDatasetTable, out);
  }
  // IGeoDataset
  HRESULT get_SpatialReference(ISpatialReference** out) override {
    if (!out) return E_POINTER;
    const int32_t s = source_->ShapeIndex();
    *out = s >= 0 ? (*fields_)[s].reference.CopyOut() : nullptr;
    return S_OK;
  }
  HRESULT get_Extent(IEnvelope** out) override;
  // IClassBulkLoad
  HRESULT put_BulkLoading(VARIANT_BOOL on) override {
    bulk_ = on != VARIANT_FALSE;
    return S_OK;
  }
  HRESULT get_BulkLoading(VARIANT_BOOL* out) override {
    return out ? (*out = bulk_ ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_POINTER;
  }
  // How many rows a buffered insert cursor gathers before it writes them. The cursor asks again at
  // each row, so switching bulk loading on or off also affects cursors already open.
  size_t InsertBatch() const { return bulk_ ? 65536 : 1024; }
  // ISubtypes
  HRESULT get_HasSubtype(VARIANT_BOOL* out) override { return out ? (*out = VARIANT_FALSE, S_OK) : E_POINTER; }
  HRESULT get_Subtypes(IEnumSubtype** out) override;
  HRESULT get_SubtypeFieldName(BSTR* out) override { return out ? (*out = SysAllocString(L""), S_OK) : E_POINTER; }
  // IFeatureClassDesignatedField: the class's length field.
  HRESULT get_DesignatedField(IField** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    int32_t index = -1;
    // The first name found wins, so Shape_Length is preferred when a class has both. With neither,
    // the answer is S_OK and a null field.
    for (const wchar_t* name : kLengthFieldNames)
      if (index < 0) index = source_->FindField(name);
    if (index < 0) return S_OK;
    ComPtr<IFields> fields;
    const HRESULT hr = get_Fields(&fields);
    return FAILED(hr) ? hr : fields->get_Field(index, out);
  }

 private:
  VARIANT_BOOL allowChange_ = VARIANT_TRUE;
  VARIANT_BOOL guarded_ = VARIANT_FALSE;
  template <class C>
  HRESULT OpenCursor(IQueryFilter* filter, CursorKind kind, bool buffered, C** out);
  bool SubFieldsLeaveOutShape(IQueryFilter* filter) const;

  ComPtr<IWorkspace> workspace_;
  std::shared_ptr<WorkspaceDriver> driver_;
  std::shared_ptr<TableSource> source_;
  FieldList fields_;
  bool bulk_ = false;
};

// Reports the end at the first call, so a caller can loop over the subtypes as usual and finds
// none.
class EmptySubtypes final : public RefCounted<IEnumSubtype> {
 public:
  HRESULT Next(BSTR* name, LONG* code) override {
    if (name) *name = nullptr;
    if (code) *code = 0;
    return S_FALSE;
  }
  HRESULT Reset() override { return S_OK; }
};

HRESULT Table::get_Subtypes(IEnumSubtype** out) { return MakeRefCounted<EmptySubtypes>(out); }

// Reads every record of the source into memory, so that writes cannot disturb the reading.
class BufferedReader final : public RowReader {
 public:
  explicit BufferedReader(std::vector<Record> records) : records_(std::move(records)) {}
  // Each record is moved out, not copied, so the list can be walked only once.
  HRESULT Next(Record* out) override {
    if (next_ >= records_.size()) return S_FALSE;
    *out = std::move(records_[next_++]);
    return S_OK;
  }

 private:
  std::vector<Record> records_;
  size_t next_ = 0;
};

// True when the filter names its sub-fields and the shape field is not among them.
bool Table::SubFieldsLeaveOutShape(IQueryFilter* filter) const {
  const int32_t shapeIndex = source_->ShapeIndex();
  if (!filter || shapeIndex < 0) return false;
  BSTR text = nullptr;
  // When the list cannot be read, or names nothing, the answer is false and shapes are read: a
  // caller loses the geometry only by clearly leaving it out.
  if (FAILED(filter->get_SubFields(&text))) return false;
  const std::wstring list(BstrView(text));
  SysFreeString(text);
  const std::wstring& shapeName = (*fields_)[static_cast<size_t>(shapeIndex)].name;
  bool named = false;
  // Walks the names between commas. With a shape field called Shape, "ID, Name" gives true, while
  // "ID, Shape", "*" and " , " give false. After the last name start becomes size + 1, which ends
  // the loop.
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(L',', start);
    if (end == std::wstring::npos) end = list.size();
    std::wstring_view name(list.data() + start, end - start);
    while (!name.empty() && iswspace(name.front())) name.remove_prefix(1);
    while (!name.empty() && iswspace(name.back())) name.remove_suffix(1);
    if (name == L"*" || SameName(name, shapeName)) return false;
    named = named || !name.empty();
    start = end + 1;
  }
  return named;
}

template <class C>
HRESULT Table::OpenCursor(IQueryFilter* filter, CursorKind kind, bool buffered, C** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto* cursor = new (std::nothrow) Cursor(ComPtr<Table>(this), fields_, kind, buffered);
  if (!cursor) return E_OUTOFMEMORY;
  // hold owns the first reference. An early return below frees the cursor through it; on success
  // QueryInterface() adds the caller's own reference before hold lets go.
  auto hold = ComPtr<Cursor>::Attach(cursor);
  if (kind != CursorKind::kInsert) {
    std::wstring where;
    ShapeData shape;
    bool spatial = false;
    HRESULT hr = ReadFilter(filter, &where, &shape, &spatial);
    if (FAILED(hr)) return hr;
    std::unique_ptr<RowReader> reader;
    // Shapes may be left out only when nothing needs them. The spatial test compares them, and
    // UpdateRow() writes a record back whole, so an update cursor without shapes would store its
    // rows without them.
    const bool shapeless = kind == CursorKind::kSearch && !spatial && SubFieldsLeaveOutShape(filter);
    if (FAILED(hr = shapeless ? source_->SearchWithoutShapes(where, &reader) : source_->Search(where, &reader)))
      return hr;
    // Only the where clause has been applied so far. Records outside the filter shape are
    // therefore held in memory too, and Cursor::Next() skips them later.
    if (kind == CursorKind::kUpdate) {
      std::vector<Record> all;
      Record record;
      while ((hr = reader->Next(&record)) == S_OK) all.push_back(std::move(record));
      if (FAILED(hr)) return hr;
      reader = std::make_unique<BufferedReader>(std::move(all));
    }
    cursor->SetReader(std::move(reader));
    if (spatial) cursor->SetSpatial(std::move(shape), Tolerance());
  }
  return cursor->QueryInterface(iid_of<C>(), reinterpret_cast<void**>(out));
}

HRESULT Table::RowCount(IQueryFilter* filter, LONG* out) {
  if (!out) return E_POINTER;
  *out = 0;
  std::wstring where;
  ShapeData shape;
  bool spatial = false;
  HRESULT hr = ReadFilter(filter, &where, &shape, &spatial);
  if (FAILED(hr)) return hr;
  // Without a geometry the source counts by itself. With one the rows must be walked, because the
  // spatial test is made in Cursor::Next(): if ten rows match the where clause and three of them
  // meet the shape, the count is 3.
  if (!spatial) {
    int64_t count = 0;
    if (FAILED(hr = source_->Count(where, &count))) return hr;
    *out = static_cast<LONG>(count);
    return S_OK;
  }
  ComPtr<ICursor> cursor;
  if (FAILED(hr = Search(filter, VARIANT_TRUE, &cursor))) return hr;
  ComPtr<IRow> row;
  LONG count = 0;
  while ((hr = cursor->NextRow(&row)) == S_OK) ++count;
  if (FAILED(hr)) return hr;
  *out = count;
  return S_OK;
}

HRESULT Table::DeleteSearchedRows(IQueryFilter* filter) {
  ComPtr<ICursor> cursor;
  // An update cursor is needed because DeleteRow() refuses the other kinds. A failed delete ends
  // the loop at once, and nothing here puts back the rows already deleted.
  HRESULT hr = Update(filter, VARIANT_FALSE, &cursor);
  if (FAILED(hr)) return hr;
  ComPtr<IRow> row;
  while ((hr = cursor->NextRow(&row)) == S_OK)
    if (FAILED(hr = cursor->DeleteRow())) return hr;
  // The loop normally ends on S_FALSE, which only means that the rows ran out, so it is reported
  // as S_OK.
  return FAILED(hr) ? hr : S_OK;
}

HRESULT Table::get_Extent(IEnvelope** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IEnvelope> box;
  HRESULT hr = NewEnvelope(&box);
  if (FAILED(hr)) return hr;
  // The bounds the source keeps, else those of the rows.
  bool any = false;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  if (FAILED(hr = source_->StoredExtent(&any, &x0, &y0, &x1, &y1))) return hr;
  if (!any) {
    std::unique_ptr<RowReader> reader;
    if (FAILED(hr = source_->Search(L"", &reader))) return hr;
    Record record;
    while ((hr = reader->Next(&record)) == S_OK) {
      if (record.shape.Empty()) continue;
      double a, b, c, d;
      record.shape.Bounds(&a, &b, &c, &d);
      // The first shape sets the box, since starting from the zeros would pull the origin into it.
      // Bounds of (2, 3) to (4, 5) and then (1, 4) to (3, 9) give (1, 3) to (4, 9).
      if (!any) x0 = a, y0 = b, x1 = c, y1 = d;
      x0 = std::min(x0, a), y0 = std::min(y0, b), x1 = std::max(x1, c), y1 = std::max(y1, d);
      any = true;
    }
    if (FAILED(hr)) return hr;
  }
  // A class without any shapes still gets an envelope. Its coordinates are not set, but it
  // receives the spatial reference like any other.
  if (any) box->PutCoords(x0, y0, x1, y1);
  if (auto geometry = box.As<IGeometry>()) {
    ComPtr<ISpatialReference> reference;
    get_SpatialReference(&reference);
    geometry->putref_SpatialReference(reference.Get());
  }
  *out = box.Detach();
  return S_OK;
}

HRESULT Row::get_Value(LONG index, VARIANT* out) {
  if (!out) return E_POINTER;
  // Done before the index is tested, so the caller may clear the variant after a failure too.
  VariantInit(out);
  if (index < 0 || index >= static_cast<LONG>(fields_->size())) return E_INVALIDARG;
  const FieldDef& def = (*fields_)[index];
  if (def.type == kGisFieldOID) {
    out->vt = VT_I4;
    out->lVal = record_.oid;
    return S_OK;
  }
  if (def.type == kGisFieldGeometry) {
    ComPtr<IGeometry> shape;
    HRESULT hr = get_Shape(&shape);
    if (FAILED(hr)) return hr;
    // A missing shape reads as VT_NULL, which put_Value() also takes back for a shape field.
    if (!shape) {
      out->vt = VT_NULL;
      return S_OK;
    }
    out->vt = VT_UNKNOWN;
    out->punkVal = shape.Detach();
    return S_OK;
  }
  return VariantFromValue(def, record_.values[index], out);
}

HRESULT Row::put_Value(LONG index, VARIANT value) {
  if (index < 0 || index >= static_cast<LONG>(fields_->size())) return E_INVALIDARG;
  const FieldDef& def = (*fields_)[index];
  if (def.type == kGisFieldOID) return GIS_E_BAD_VALUE;
  if (def.type == kGisFieldGeometry) {
    if (value.vt == VT_NULL || value.vt == VT_EMPTY) return putref_Shape(nullptr);
    if (value.vt != VT_UNKNOWN) return GIS_E_BAD_VALUE;
    auto geometry = QueryAs<IGeometry>(value.punkVal);
    return geometry ? putref_Shape(geometry.Get()) : GIS_E_BAD_VALUE;
  }
  // Converted into a local first, so a value the field cannot take leaves the old one in place.
  Value stored;
  const HRESULT hr = ValueFromVariant(def, value, &stored);
  if (FAILED(hr)) return hr;
  record_.values[index] = std::move(stored);
  return S_OK;
}

HRESULT Row::Store() {
  if (!table_) return E_NOTIMPL;
  // Required fields are tested here, once the caller says the row is complete, so they can be set
  // in any order. A missing shape is let through.
  for (size_t i = 0; i < fields_->size(); ++i) {
    const FieldDef& def = (*fields_)[i];
    if (!def.nullable && def.type != kGisFieldOID && def.type != kGisFieldGeometry &&
        std::holds_alternative<std::monostate>(record_.values[i]))
      return GIS_E_BAD_VALUE;
  }
  if (record_.oid >= 0) return table_->Source().Update(record_);
  // Insert() takes a list and writes the new id into it. The id is copied back only on success;
  // from then on another Store() takes the update path above.
  std::vector<Record> one{record_};
  const HRESULT hr = table_->Source().Insert(&one);
  if (SUCCEEDED(hr)) record_.oid = one[0].oid;
  return hr;
}

HRESULT Row::Delete() {
  if (!table_) return E_NOTIMPL;
  if (record_.oid < 0) return GIS_E_NOT_FOUND;
  return table_->Source().Delete(record_.oid);
}

HRESULT Row::get_Class(IFeatureClass** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // A query row has no class and gives S_OK with null. The class is asked for through
  // QueryInterface(), so a row of a plain table gets E_NOINTERFACE, while get_Table() serves both.
  return table_ ? table_->QueryInterface(iid_of<IFeatureClass>(), reinterpret_cast<void**>(out)) : S_OK;
}

HRESULT Row::get_Table(ITable** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (table_) *out = static_cast<ITable*>(static_cast<IFeatureClass*>(table_.CopyOut()));
  return S_OK;
}

HRESULT Cursor::Next(ComPtr<Row>* out) {
  if (kind_ == CursorKind::kInsert || !reader_) return GIS_E_CURSOR_KIND;
  // A search row nobody holds any more is read into again: no object and no buffers per row. A row
  // its caller keeps stays as it was read.
  const bool reuse = kind_ == CursorKind::kSearch && lastRow_ && lastRow_->HeldOnlyOnce();
  Record fresh;
  // With reuse the reader writes straight into the old row's record; otherwise it fills a local
  // one that becomes a new row below.
  Record* record = reuse ? lastRow_->Refill() : &fresh;
  for (;;) {
    const HRESULT hr = reader_->Next(record);
    // After the end or an error no row is current, so DeleteRow() then answers GIS_E_NOT_FOUND
    // instead of acting on the row read before.
    if (hr != S_OK) {
      currentOid_ = -1;
      return hr;
    }
    // A row that misses the shape is read over in the same record, so a long run of misses makes
    // no row objects.
    if (spatial_ && !ShapesIntersect(record->shape, filterShape_, tolerance_)) continue;
    break;
  }
  currentOid_ = record->oid;
  if (reuse) {
    // A reader may leave fewer values than there are fields. A new Row evens this out in its
    // constructor; a refilled one has to be fitted here.
    lastRow_->Fit();
    *out = lastRow_;
    return S_OK;
  }
  auto* row = new (std::nothrow) Row(table_, fields_, std::move(fresh));
  if (!row) return E_OUTOFMEMORY;
  *out = ComPtr<Row>::Attach(row);
  // This second reference keeps the row for reuse. Once the caller releases its own,
  // HeldOnlyOnce() finds this one alone.
  if (kind_ == CursorKind::kSearch) lastRow_ = *out;
  return S_OK;
}

HRESULT Cursor::InsertRow(IRowValues* buffer, VARIANT* oid) {
  if (!buffer) return E_POINTER;
  if (oid) VariantInit(oid);
  if (kind_ != CursorKind::kInsert) return GIS_E_CURSOR_KIND;
  // A buffer of this class holds the record as it is stored; another is read through its faces.
  Record record;
  HRESULT hr = S_OK;
  // The shortcut needs the very same list object, not just equal fields. The id is left out of the
  // copy, so one buffer can be inserted again and again and makes a new row each time.
  if (const auto* own = dynamic_cast<const Row*>(buffer); own && own->Fields() == fields_) {
    record.values = own->GetRecord().values;
    record.shape = own->GetRecord().shape;
  } else if (FAILED(hr = RecordFromBuffer(*fields_, buffer, &record))) {
    return hr;
  }
  return Queue(std::move(record), oid);
}

HRESULT Cursor::InsertPoint(double x, double y, LONG field, LONG value, LONG* oid) {
  if (!oid) return E_POINTER;
  *oid = -1;
  if (kind_ != CursorKind::kInsert) return GIS_E_CURSOR_KIND;
  const int32_t shapeIndex = table_->Source().ShapeIndex();
  if (shapeIndex < 0 || (*fields_)[shapeIndex].geometryType != kGisGeometryPoint) return E_NOINTERFACE;
  Record record = NewRecord(*fields_);
  // -1 means that no extra field is set. InsertPoint(3, 4, 2, 7) adds the point (3, 4) with 7 in
  // field 2 and defaults in the others.
  if (field != -1) {
    if (field < 0 || field >= static_cast<LONG>(fields_->size())) return E_INVALIDARG;
    const FieldDef& def = (*fields_)[field];
    if (def.type == kGisFieldOID || def.type == kGisFieldGeometry) return GIS_E_BAD_VALUE;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    const HRESULT hr = ValueFromVariant(def, v, &record.values[field]);
    if (FAILED(hr)) return hr;
  }
  record.shape.type = kGisGeometryPoint;
  // One NaN is enough to make the point empty: the shape keeps its type but gets no points, and so
  // no part start either.
  if (!std::isnan(x) && !std::isnan(y)) {  // as an empty point reads
    record.shape.points.push_back({x, y});
    record.shape.partStarts.push_back(0);
  }
  VARIANT id;
  VariantInit(&id);
  const HRESULT hr = Queue(std::move(record), &id);
  // The caller's id stays -1 unless the row was accepted.
  if (SUCCEEDED(hr) && id.vt == VT_I4) *oid = id.lVal;
  return hr;
}

HRESULT Cursor::Queue(Record record, VARIANT* oid) {
  HRESULT hr = S_OK;
  // Tested for each row before it joins pending_, so a bad row is refused alone and does not spoil
  // the batch it would have been written with.
  for (size_t i = 0; i < fields_->size(); ++i) {
    const FieldDef& def = (*fields_)[i];
    if (!def.nullable && def.type != kGisFieldOID && def.type != kGisFieldGeometry &&
        std::holds_alternative<std::monostate>(record.values[i]))
      return GIS_E_BAD_VALUE;
  }
  if (buffered_) {
    // A buffered row gets its id now, the one it will be stored under when the buffer is written.
    if (pending_.empty() && FAILED(hr = table_->Source().NextOid(&nextOid_))) return hr;
    // The source is asked for an id only at the start of a batch, and the rest are counted up from
    // it: with nextOid_ at 41 and two rows pending, this row gets 41 + 2 = 43.
    record.oid = nextOid_ + static_cast<int32_t>(pending_.size());
    if (oid) {
      oid->vt = VT_I4;
      oid->lVal = record.oid;
    }
  }
  pending_.push_back(std::move(record));
  // An unbuffered cursor goes on and writes each row as a batch of one. A buffered one returns
  // here for rows 1 to 1023 and writes all 1024 with the last; with bulk loading on, the limit is
  // 65536.
  if (buffered_ && pending_.size() < table_->InsertBatch()) return S_OK;
  std::vector<Record> batch;
  // The rows leave pending_ before the write, so neither Flush() nor the destructor sends a failed
  // batch a second time.
  batch.swap(pending_);
  hr = table_->Source().Insert(&batch);
  // Taken before the batch is cleared: the last record is the row just queued, and its id is the
  // one reported below.
  const int32_t last = batch.empty() ? -1 : batch.back().oid;
  // The next batch fills the same storage.
  batch.clear();
  pending_.swap(batch);
  if (FAILED(hr)) return hr;
  if (oid) {
    oid->vt = VT_I4;
    oid->lVal = last;
  }
  return S_OK;
}

HRESULT Cursor::UpdateRow(IRow* row) {
  if (!row) return E_POINTER;
  if (kind_ != CursorKind::kUpdate) return GIS_E_CURSOR_KIND;
  Record record;
  // The whole record is rebuilt and written, not only the fields that changed. The row's own id
  // says which record to replace, not the position of the cursor.
  HRESULT hr = RecordFromBuffer(*fields_, row, &record);
  if (FAILED(hr)) return hr;
  LONG oid = -1;
  if (FAILED(hr = row->get_OID(&oid))) return hr;
  if (oid < 0) return GIS_E_NOT_FOUND;
  record.oid = oid;
  return table_->Source().Update(record);
}

HRESULT Cursor::DeleteRow() {
  if (kind_ != CursorKind::kUpdate) return GIS_E_CURSOR_KIND;
  // Removes the row this cursor read last, whichever row the caller still holds.
  if (currentOid_ < 0) return GIS_E_NOT_FOUND;
  return table_->Source().Delete(currentOid_);
}

HRESULT Cursor::Flush() {
  // With nothing pending this does nothing and succeeds, so it can be called on a cursor of any
  // kind, and more than once.
  if (pending_.empty()) return S_OK;
  std::vector<Record> batch;
  batch.swap(pending_);
  return table_->Source().Insert(&batch);
}

// Rows of a query: no table behind them, so they cannot be stored.
class QueryCursor final : public RefCounted<ICursor> {
 public:
  explicit QueryCursor(QueryResult result)
      : fields_(std::make_shared<std::vector<FieldDef>>(std::move(result.fields))), reader_(std::move(result.rows)) {}
  HRESULT get_Fields(IFields** out) override { return FieldsFromDefs(*fields_, out); }
  HRESULT FindField(BSTR name, LONG* out) override {
    return out ? (*out = FindFieldIn(*fields_, BstrView(name)), S_OK) : E_POINTER;
  }
  HRESULT NextRow(IRow** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    Record record;
    const HRESULT hr = reader_->Next(&record);
    if (hr != S_OK) return hr;
    // The empty table reference is what makes Store() and Delete() answer E_NOTIMPL. Every record
    // gets a row of its own here, without the reuse that Cursor does.
    return MakeRefCounted<Row>(out, ComPtr<Table>(), fields_, std::move(record));
  }
  HRESULT InsertRow(IRowValues*, VARIANT*) override { return GIS_E_CURSOR_KIND; }
  HRESULT UpdateRow(IRow*) override { return GIS_E_CURSOR_KIND; }
  HRESULT DeleteRow() override { return GIS_E_CURSOR_KIND; }
  HRESULT Flush() override { return S_OK; }

 private:
  FieldList fields_;
  std::unique_ptr<RowReader> reader_;
};

}  // namespace

HRESULT ReadFilter(IQueryFilter* filter, std::wstring* where, ShapeData* shape, bool* spatial) {
  where->clear();
  *spatial = false;
  // No filter means all rows: an empty condition and no spatial test.
  if (!filter) return S_OK;
  BSTR clause = nullptr;
  HRESULT hr = filter->get_WhereClause(&clause);
  if (FAILED(hr)) return hr;
  *where = std::wstring(BstrView(clause));
  SysFreeString(clause);
  // shape is filled only when there is a geometry; a spatial filter without one acts as a plain
  // where clause. Nothing but the geometry is read from it, and the cursor later tests whether
  // shapes intersect.
  if (auto spatialFilter = QueryAs<ISpatialFilter>(filter)) {
    ComPtr<IGeometry> geometry;
    if (FAILED(hr = spatialFilter->get_Geometry(&geometry))) return hr;
    if (geometry) {
      if (FAILED(hr = ShapeFromGeometry(geometry.Get(), shape))) return hr;
      *spatial = true;
    }
  }
  return S_OK;
}

HRESULT NewTableObject(IWorkspace* workspace, std::shared_ptr<WorkspaceDriver> driver,
                       std::shared_ptr<TableSource> source, ITable** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto* table = new (std::nothrow) Table(workspace, std::move(driver), std::move(source));
  if (!table) return E_OUTOFMEMORY;
  // hold takes over the reference the object was made with, and Detach() passes that same one to
  // the caller, so no extra AddRef() is needed.
  auto hold = ComPtr<Table>::Attach(table);
  *out = static_cast<ITable*>(static_cast<IFeatureClass*>(hold.Detach()));
  return S_OK;
}

HRESULT NewQueryCursor(QueryResult result, ICursor** out) { return MakeRefCounted<QueryCursor>(out, std::move(result)); }

}  // namespace kxgis
