// Workspaces, feature datasets, dataset enumerations and queries over a WorkspaceDriver. Faces a
// driver cannot serve (SQL, transactions, queries in a shapefile folder) are not answered.
#include <filesystem>

#include "platform/gis/gis_object.h"
#include "platform/gis/objects.h"
#include "platform/network/logical_network_faces.h"

namespace kxgis {
namespace {

BSTR CopyText(std::wstring_view text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }

// The UID object a factory hands out; the text form is the registry's braced GUID.
class ClassId final : public GisObject<IUID, IUIDGuid> {
 public:
  explicit ClassId(const GUID& value) : value_(value) {}
  HRESULT get_Value(VARIANT* out) override {
    if (!out) return E_POINTER;
    VariantInit(out);
    out->vt = VT_BSTR;
    out->bstrVal = CopyText(FormatGuid(value_));
    return out->bstrVal ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT put_Value(VARIANT value) override {
    if (value.vt != VT_BSTR) return E_INVALIDARG;
    GUID parsed{};
    if (!ParseGuid(std::wstring(BstrView(value.bstrVal)), &parsed)) return E_INVALIDARG;
    value_ = parsed;
    return S_OK;
  }
  HRESULT get_SubType(LONG* out) override { return out ? (*out = subType_, S_OK) : E_POINTER; }
  HRESULT put_SubType(LONG subType) override {
    subType_ = subType;
    return S_OK;
  }
  HRESULT Compare(IUID* other, VARIANT_BOOL* equal) override {
    if (!other || !equal) return E_POINTER;
    *equal = VARIANT_FALSE;
    auto guid = QueryAs<IUIDGuid>(other);
    if (!guid) return E_NOINTERFACE;
    GUID value{};
    LONG subType = 0;
    const HRESULT hr = guid->GetGuid(&value, &subType);
    if (FAILED(hr)) return hr;
    *equal = value == value_ && subType == subType_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT SetGuid(const GUID* value, LONG subType) override {
    if (!value) return E_POINTER;
    value_ = *value;
    subType_ = subType;
    return S_OK;
  }
  HRESULT GetGuid(GUID* value, LONG* subType) override {
    if (!value) return E_POINTER;
    *value = value_;
    if (subType) *subType = subType_;
    return S_OK;
  }

 private:
  GUID value_;
  LONG subType_ = 0;
};

class Property final : public GisObject<IWorkspaceProperty> {
 public:
  explicit Property(bool value) : value_(value) {}
  HRESULT get_PropertyValue(VARIANT* out) override {
    if (!out) return E_POINTER;
    VariantInit(out);
    out->vt = VT_BOOL;
    out->boolVal = value_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

 private:
  bool value_;
};

class DatasetList final : public GisObject<IEnumDataset> {
 public:
  explicit DatasetList(std::vector<ComPtr<IDataset>> items) : items_(std::move(items)) {}
  HRESULT Next(IDataset** out) override {
    if (!out) return E_POINTER;
    *out = next_ < items_.size() ? items_[next_++].CopyOut() : nullptr;
    return *out ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    next_ = 0;
    return S_OK;
  }

 private:
  std::vector<ComPtr<IDataset>> items_;
  size_t next_ = 0;
};

// Opening a dataset that is not there fails with E_FAIL, which callers take as "absent".
HRESULT NotThere(HRESULT hr) { return hr == GIS_E_NOT_FOUND ? E_FAIL : hr; }

// Opens the listed datasets of a container into dataset objects.
HRESULT OpenEntries(IWorkspace* workspace, const std::shared_ptr<WorkspaceDriver>& driver, const std::wstring& container,
                    LONG type, IEnumDataset** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::vector<DatasetEntry> entries;
  HRESULT hr = driver->List(container, &entries);
  if (FAILED(hr)) return hr;
  std::vector<ComPtr<IDataset>> items;
  for (const DatasetEntry& e : entries) {
    if (type != kGisDatasetAny && type != e.type) continue;
    ComPtr<IDataset> dataset;
    if (e.type == kGisDatasetFeatureDataset) {
      ComPtr<IFeatureDataset> fd;
      if (FAILED(hr = NewFeatureDatasetObject(workspace, driver, e.name, &fd))) return hr;
      dataset = fd.As<IDataset>();
    } else {
      std::shared_ptr<TableSource> source;
      if (FAILED(hr = driver->OpenTable(e.name, &source))) return hr;
      ComPtr<ITable> table;
      if (FAILED(hr = NewTableObject(workspace, driver, source, &table))) return hr;
      dataset = table.As<IDataset>();
    }
    if (dataset) items.push_back(dataset);
  }
  return MakeObject<DatasetList>(out, std::move(items));
}

// Checks a new class's field list and creates it in the driver.
HRESULT CreateClass(IWorkspace* workspace, const std::shared_ptr<WorkspaceDriver>& driver, BSTR name, IFields* fields,
                    const std::wstring& featureDataset, bool feature, BSTR shapeFieldName, ITable** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!fields) return E_POINTER;
  HRESULT hr = CheckName(BstrView(name));
  if (FAILED(hr)) return hr;
  std::vector<FieldDef> defs;
  if (FAILED(hr = DefsFromFields(fields, &defs))) return hr;
  int oids = 0, shapes = 0;
  for (size_t i = 0; i < defs.size(); ++i) {
    if (FAILED(hr = CheckName(defs[i].name))) return hr;
    for (size_t j = 0; j < i; ++j)
      if (SameName(defs[i].name, defs[j].name)) return GIS_E_BAD_FIELDS;
    oids += defs[i].type == kGisFieldOID;
    shapes += defs[i].type == kGisFieldGeometry;
    if (defs[i].type == kGisFieldGeometry) {
      if (feature && shapeFieldName && SysStringLen(shapeFieldName) > 0 && !SameName(defs[i].name, BstrView(shapeFieldName)))
        return GIS_E_BAD_FIELDS;
      if (defs[i].geometryType != kGisGeometryPoint && defs[i].geometryType != kGisGeometryPolyline) return E_NOTIMPL;
    }
  }
  if (oids != 1 || shapes != (feature ? 1 : 0)) return GIS_E_BAD_FIELDS;
  VARIANT_BOOL exists = VARIANT_FALSE;
  if (FAILED(hr = workspace->Exists(name, &exists))) return hr;
  if (exists) return GIS_E_ALREADY_EXISTS;
  std::shared_ptr<TableSource> source;
  if (FAILED(hr = driver->CreateTable(std::wstring(BstrView(name)), defs, featureDataset, &source))) return hr;
  return NewTableObject(workspace, driver, source, out);
}

class FeatureDataset final : public GisObject<IFeatureDataset, IDataset, IGeoDataset> {
 public:
  FeatureDataset(IWorkspace* workspace, std::shared_ptr<WorkspaceDriver> driver, std::wstring name)
      : workspace_(workspace), driver_(std::move(driver)), name_(std::move(name)) {}

  HRESULT CreateFeatureClass(BSTR name, IFields* fields, const CLSID*, const CLSID*, LONG featureType,
                             BSTR shapeFieldName, BSTR, IFeatureClass** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (featureType != kGisFeatureTypeSimple) return E_NOTIMPL;
    ComPtr<ITable> table;
    HRESULT hr = CreateClass(workspace_.Get(), driver_, name, fields, name_, true, shapeFieldName, &table);
    if (FAILED(hr)) return hr;
    return table->QueryInterface(iid_of<IFeatureClass>(), reinterpret_cast<void**>(out));
  }
  HRESULT get_Classes(IEnumDataset** out) override {
    return OpenEntries(workspace_.Get(), driver_, name_, kGisDatasetAny, out);
  }
  HRESULT OpenFeatureClass(BSTR name, IFeatureClass** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    HRESULT hr = CheckName(BstrView(name));
    if (FAILED(hr)) return hr;
    std::shared_ptr<TableSource> source;
    if (FAILED(hr = driver_->OpenTable(std::wstring(BstrView(name)), &source))) return NotThere(hr);
    if (!SameName(source->FeatureDatasetName(), name_)) return E_FAIL;
    ComPtr<ITable> table;
    if (FAILED(hr = NewTableObject(workspace_.Get(), driver_, source, &table))) return hr;
    return table->QueryInterface(iid_of<IFeatureClass>(), reinterpret_cast<void**>(out));
  }
  HRESULT get_Name(BSTR* out) override { return out ? (*out = CopyText(name_), S_OK) : E_POINTER; }
  HRESULT get_Type(LONG* out) override { return out ? (*out = kGisDatasetFeatureDataset, S_OK) : E_POINTER; }
  HRESULT get_Workspace(IWorkspace** out) override { return out ? (*out = workspace_.CopyOut(), S_OK) : E_POINTER; }
  HRESULT Delete() override { return driver_->DeleteDataset(name_); }
  HRESULT Rename(BSTR name) override {
    HRESULT hr = CheckName(BstrView(name));
    if (FAILED(hr)) return hr;
    if (FAILED(hr = driver_->RenameDataset(name_, std::wstring(BstrView(name))))) return hr;
    name_ = std::wstring(BstrView(name));
    return S_OK;
  }
  HRESULT get_FullName(IUnknown** out) override {
    return FullNameOf(workspace_.Get(), name_, kGisDatasetFeatureDataset, out);
  }
  HRESULT get_SpatialReference(ISpatialReference** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return driver_->FeatureDatasetReference(name_, out);
  }
  HRESULT get_Extent(IEnvelope** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    ComPtr<IEnvelope> box;
    HRESULT hr = NewEnvelope(&box);
    if (FAILED(hr)) return hr;
    ComPtr<IEnumDataset> classes;
    if (FAILED(hr = get_Classes(&classes))) return hr;
    ComPtr<IDataset> dataset;
    while (classes->Next(&dataset) == S_OK) {
      auto geo = dataset.As<IGeoDataset>();
      ComPtr<IEnvelope> extent;
      if (geo && SUCCEEDED(geo->get_Extent(&extent)) && extent) box->Union(extent.Get());
    }
    *out = box.Detach();
    return S_OK;
  }

 private:
  ComPtr<IWorkspace> workspace_;
  std::shared_ptr<WorkspaceDriver> driver_;
  std::wstring name_;
};

class WorkspaceQuery final : public GisObject<IWorkspaceQuery> {
 public:
  explicit WorkspaceQuery(std::shared_ptr<WorkspaceDriver> driver) : driver_(std::move(driver)) {}
  HRESULT put_Tables(BSTR tables) override {
    tables_ = std::wstring(BstrView(tables));
    return S_OK;
  }
  HRESULT put_SubFields(BSTR expressions) override {
    subFields_ = std::wstring(BstrView(expressions));
    return S_OK;
  }
  HRESULT put_WhereClause(BSTR clause) override {
    where_ = std::wstring(BstrView(clause));
    return S_OK;
  }
  HRESULT Evaluate(ICursor** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    QueryResult result;
    const HRESULT hr = driver_->Query(tables_, subFields_.empty() ? L"*" : subFields_, where_, &result);
    if (FAILED(hr)) return hr;
    return NewQueryCursor(std::move(result), out);
  }

 private:
  std::shared_ptr<WorkspaceDriver> driver_;
  std::wstring tables_, subFields_ = L"*", where_;
};

class Workspace;

// The factory a workspace hands out: the same kind as the one that opened it.
HRESULT FactoryFor(REFCLSID factory, IWorkspaceFactory** out) {
  if (factory == CLSID_GisGpkgWorkspaceFactory) return NewGpkgWorkspaceFactory(out);
  return NewShapefileWorkspaceFactory(out);
}

class Workspace final
    : public GisObject<IWorkspace, IFeatureWorkspace, IWorkspaceTransactions, IWorkspaceSqlSyntax,
                       IWorkspaceNameQualifier, IWorkspacePropertyQuery, IWorkspaceSystemTableCache,
                       IWorkspaceDescription, IDataset, IWorkspaceRefresh, IWorkspaceDatasetTypeSupport,
                       IVtlDatasetTypes, IWorkspaceCreationGuard, IWorkspaceDatasetRemoval, IWorkspaceDatasetNotify,
                       IWorkspaceStatus> {
 public:
  explicit Workspace(std::shared_ptr<WorkspaceDriver> driver) : driver_(std::move(driver)) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!driver_->HasSql() && ppv &&
        (riid == iid_of<IWorkspaceTransactions>() || riid == iid_of<IWorkspaceSqlSyntax>() ||
         riid == iid_of<IWorkspaceNameQualifier>() || riid == iid_of<IVtlDatasetTypes>())) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    if (ppv && riid == iid_of<IWorkspaceLogicalNetworks>()) return OpenLogicalNetworks(this, *driver_, ppv);
    return GisObject::QueryInterface(riid, ppv);
  }

  // IWorkspace
  HRESULT get_PathName(BSTR* out) override { return out ? (*out = CopyText(driver_->Path()), S_OK) : E_POINTER; }
  HRESULT get_WorkspaceFactory(IWorkspaceFactory** out) override {
    if (!out) return E_POINTER;
    return FactoryFor(driver_->FactoryClassId(), out);
  }
  HRESULT get_Datasets(LONG datasetType, IEnumDataset** out) override {
    return OpenEntries(this, driver_, L"", datasetType, out);
  }
  HRESULT ExecuteSQL(BSTR statement) override { return driver_->ExecuteSql(std::wstring(BstrView(statement))); }
  HRESULT Exists(BSTR name, VARIANT_BOOL* out) override {
    if (!out) return E_POINTER;
    *out = VARIANT_FALSE;
    std::vector<DatasetEntry> top;
    HRESULT hr = driver_->List(L"", &top);
    if (FAILED(hr)) return hr;
    std::vector<DatasetEntry> all = top;
    for (const DatasetEntry& e : top) {
      if (e.type != kGisDatasetFeatureDataset) continue;
      std::vector<DatasetEntry> inside;
      if (FAILED(hr = driver_->List(e.name, &inside))) return hr;
      all.insert(all.end(), inside.begin(), inside.end());
    }
    for (const DatasetEntry& e : all)
      if (SameName(e.name, BstrView(name))) *out = VARIANT_TRUE;
    return S_OK;
  }
  // IFeatureWorkspace
  HRESULT OpenTable(BSTR name, ITable** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    HRESULT hr = CheckName(BstrView(name));
    if (FAILED(hr)) return hr;
    std::shared_ptr<TableSource> source;
    if (FAILED(hr = driver_->OpenTable(std::wstring(BstrView(name)), &source))) return NotThere(hr);
    return NewTableObject(this, driver_, source, out);
  }
  HRESULT OpenFeatureClass(BSTR name, IFeatureClass** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    ComPtr<ITable> table;
    HRESULT hr = OpenTable(name, &table);
    if (FAILED(hr)) return hr;
    return table->QueryInterface(iid_of<IFeatureClass>(), reinterpret_cast<void**>(out));
  }
  HRESULT OpenFeatureDataset(BSTR name, IFeatureDataset** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    HRESULT hr = CheckName(BstrView(name));
    if (FAILED(hr)) return hr;
    std::vector<DatasetEntry> top;
    if (FAILED(hr = driver_->List(L"", &top))) return hr;
    for (const DatasetEntry& e : top)
      if (e.type == kGisDatasetFeatureDataset && SameName(e.name, BstrView(name)))
        return NewFeatureDatasetObject(this, driver_, e.name, out);
    return E_FAIL;
  }
  HRESULT CreateTable(BSTR name, IFields* fields, const CLSID*, const CLSID*, BSTR, ITable** out) override {
    return CreateClass(this, driver_, name, fields, L"", false, nullptr, out);
  }
  HRESULT CreateFeatureClass(BSTR name, IFields* fields, const CLSID*, const CLSID*, LONG featureType,
                             BSTR shapeFieldName, BSTR, IFeatureClass** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (featureType != kGisFeatureTypeSimple) return E_NOTIMPL;
    ComPtr<ITable> table;
    HRESULT hr = CreateClass(this, driver_, name, fields, L"", true, shapeFieldName, &table);
    if (FAILED(hr)) return hr;
    return table->QueryInterface(iid_of<IFeatureClass>(), reinterpret_cast<void**>(out));
  }
  HRESULT CreateFeatureDataset(BSTR name, ISpatialReference* reference, IFeatureDataset** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    HRESULT hr = CheckName(BstrView(name));
    if (FAILED(hr)) return hr;
    VARIANT_BOOL exists = VARIANT_FALSE;
    if (FAILED(hr = Exists(name, &exists))) return hr;
    if (exists) return GIS_E_ALREADY_EXISTS;
    if (FAILED(hr = driver_->CreateFeatureDataset(std::wstring(BstrView(name)), reference))) return hr;
    return NewFeatureDatasetObject(this, driver_, std::wstring(BstrView(name)), out);
  }
  HRESULT CreateQuery(IWorkspaceQuery** out) override {
    if (!driver_->HasSql()) return E_NOTIMPL;
    return MakeObject<WorkspaceQuery>(out, driver_);
  }
  // IWorkspaceTransactions
  HRESULT StartTransaction() override { return driver_->Begin(); }
  HRESULT CommitTransaction() override { return driver_->Commit(); }
  HRESULT AbortTransaction() override { return driver_->Rollback(); }
  HRESULT IsInTransaction(VARIANT_BOOL* out) override {
    return out ? (*out = driver_->InTransaction() ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_POINTER;
  }
  // IWorkspaceSqlSyntax: a single-file database has no database or owner parts.
  HRESULT QualifyColumnName(BSTR tableName, BSTR columnName, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    const std::wstring column = QuoteIdentifier(BstrView(columnName));
    if (SysStringLen(tableName) == 0) return (*out = CopyText(column)) ? S_OK : E_OUTOFMEMORY;
    const std::wstring text = QuoteIdentifier(BstrView(tableName)) + L"." + column;
    return (*out = CopyText(text)) ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT ParseTableName(BSTR fullName, BSTR* database, BSTR* owner, BSTR* table) override {
    std::wstring name(BstrView(fullName));
    if (name.size() >= 2 && name.front() == L'"' && name.back() == L'"') {
      std::wstring inner;
      for (size_t i = 1; i + 1 < name.size(); ++i) {
        inner += name[i];
        if (name[i] == L'"' && i + 2 < name.size() && name[i + 1] == L'"') ++i;
      }
      name = inner;
    }
    if (database) *database = SysAllocString(L"");
    if (owner) *owner = SysAllocString(L"");
    if (table) *table = CopyText(name);
    return S_OK;
  }
  HRESULT ComposeTableName(BSTR, BSTR, BSTR table, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = CopyText(BstrView(table));
    return S_OK;
  }
  // IWorkspaceNameQualifier
  HRESULT QualifyTableName(BSTR systemTableName, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = CopyText(BstrView(systemTableName));
    return S_OK;
  }
  HRESULT QualifyDatasetName(BSTR name, BSTR* out) override { return QualifyTableName(name, out); }
  HRESULT GetUpperFunctionName(BSTR* out) override { return out ? (*out = SysAllocString(L"UPPER"), S_OK) : E_POINTER; }
  // IWorkspacePropertyQuery
  HRESULT GetProperty(LONG group, LONG property, IWorkspaceProperty** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (group != 1 || property != 11) return E_INVALIDARG;
    return MakeObject<Property>(out, false);
  }
  HRESULT get_DatasetNames(LONG datasetType, IEnumDatasetName** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::vector<DatasetEntry> entries;
    HRESULT hr = driver_->List(L"", &entries);
    if (FAILED(hr)) return hr;
    std::vector<ComPtr<IDatasetName>> names;
    for (const DatasetEntry& e : entries) {
      if (datasetType != kGisDatasetAny && datasetType != e.type) continue;
      ComPtr<IUnknown> name;
      if (FAILED(hr = FullNameOf(this, e.name, e.type, &name))) return hr;
      names.push_back(QueryAs<IDatasetName>(name.Get()));
    }
    return NewDatasetNameList(std::move(names), out);
  }
  // IDataset: the workspace as a dataset of its own.
  HRESULT get_Name(BSTR* out) override {
    if (!out) return E_POINTER;
    const std::filesystem::path path(WideToUtf8(driver_->Path()));
    *out = CopyText(Utf8ToWide(path.filename().string()));
    return S_OK;
  }
  HRESULT get_Type(LONG* out) override { return out ? (*out = kGisDatasetWorkspace, S_OK) : E_POINTER; }
  HRESULT get_Workspace(IWorkspace** out) override {
    if (!out) return E_POINTER;
    *out = this;
    AddRef();
    return S_OK;
  }
  HRESULT Delete() override { return E_NOTIMPL; }
  HRESULT Rename(BSTR) override { return E_NOTIMPL; }
  HRESULT get_FullName(IUnknown** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    ComPtr<IWorkspaceName> name;
    const HRESULT hr = NewWorkspaceName(driver_->Path().c_str(), driver_->FactoryClassId(), &name);
    if (FAILED(hr)) return hr;
    *out = static_cast<IUnknown*>(name.Detach());
    return S_OK;
  }
  // IWorkspaceRefresh
  HRESULT RefreshSystemTables(LONG) override { return S_OK; }
  // Catalog hooks
  HRESULT SupportsDatasetType(LONG, VARIANT_BOOL* out) override { return out ? (*out = VARIANT_TRUE, S_OK) : E_POINTER; }
  HRESULT IsDatasetTypeRegistered(LONG, VARIANT_BOOL* out) override {
    return out ? (*out = VARIANT_TRUE, S_OK) : E_POINTER;
  }
  HRESULT get_IsCreationBlocked(VARIANT_BOOL* out) override {
    return out ? (*out = ReadOnly() ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_POINTER;
  }
  HRESULT RemoveDataset(LONG datasetType, BSTR name) override {
    if (datasetType != kGisDatasetTable && datasetType != kGisDatasetFeatureClass &&
        datasetType != kGisDatasetFeatureDataset)
      return S_FALSE;
    const HRESULT hr = CheckName(BstrView(name));
    return FAILED(hr) ? hr : driver_->DeleteDataset(std::wstring(BstrView(name)));
  }
  HRESULT DatasetAdded(IDataset* dataset) override { return dataset ? S_OK : E_POINTER; }
  HRESULT get_Status(LONG* out) override {
    return out ? (*out = ReadOnly() ? kGisWorkspaceStatusReadOnly : 0, S_OK) : E_POINTER;
  }
  HRESULT get_CanChangeSchema(IUnknown*, VARIANT_BOOL* out) override {
    return out ? (*out = ReadOnly() ? VARIANT_FALSE : VARIANT_TRUE, S_OK) : E_POINTER;
  }
  // IWorkspaceDescription
  HRESULT get_IsFileBased(VARIANT_BOOL* out) override {
    return out ? (*out = driver_->HasSql() ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_POINTER;
  }
  HRESULT get_DefaultExtension(BSTR* out) override {
    return out ? (*out = SysAllocString(driver_->HasSql() ? L".gpkg" : L""), S_OK) : E_POINTER;
  }
  HRESULT get_Description(BSTR* out) override {
    if (!out) return E_POINTER;
    ComPtr<IWorkspaceFactory> factory;
    const HRESULT hr = get_WorkspaceFactory(&factory);
    return FAILED(hr) ? hr : factory->get_WorkspaceDescription(VARIANT_FALSE, out);
  }
  // IWorkspaceSystemTableCache
  HRESULT GetTable(LONG, IUnknown** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return S_FALSE;
  }

 private:
  bool ReadOnly() const {
    std::error_code ec;
    const auto permissions = std::filesystem::status(std::filesystem::path(WideToUtf8(driver_->Path())), ec).permissions();
    return ec || (permissions & std::filesystem::perms::owner_write) == std::filesystem::perms::none;
  }
  static std::wstring QuoteIdentifier(std::wstring_view name) {
    std::wstring out = L"\"";
    for (wchar_t c : name) {
      out += c;
      if (c == L'"') out += L'"';
    }
    return out + L"\"";
  }

  std::shared_ptr<WorkspaceDriver> driver_;
};

}  // namespace

HRESULT FullNameOf(IWorkspace* workspace, const std::wstring& name, LONG type, IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto dataset = QueryAs<IDataset>(workspace);
  if (!dataset) return E_NOINTERFACE;
  ComPtr<IUnknown> workspaceName;
  HRESULT hr = dataset->get_FullName(&workspaceName);
  if (FAILED(hr)) return hr;
  ComPtr<IDatasetName> made;
  if (FAILED(hr = NewDatasetName(name.c_str(), type, QueryAs<IWorkspaceName>(workspaceName.Get()).Get(), &made))) return hr;
  *out = static_cast<IUnknown*>(made.Detach());
  return S_OK;
}

HRESULT NewFeatureDatasetObject(IWorkspace* workspace, std::shared_ptr<WorkspaceDriver> driver, const std::wstring& name,
                                IFeatureDataset** out) {
  return MakeObject<FeatureDataset>(out, workspace, std::move(driver), name);
}

HRESULT NewWorkspace(std::shared_ptr<WorkspaceDriver> driver, IWorkspace** out) {
  return MakeObject<Workspace>(out, std::move(driver));
}

HRESULT NewClassId(const GUID& value, IUID** out) { return MakeObject<ClassId>(out, value); }

}  // namespace kxgis
