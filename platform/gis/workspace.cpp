// Workspaces, feature datasets, dataset enumerations and queries over a WorkspaceDriver. Faces a
// driver cannot serve (SQL, transactions, queries in a shapefile folder) are not answered.
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/com/ref_counted.h"
#include "platform/core/text.h"
#include "platform/gis/extension_host.h"
#include "platform/gis/feature_dataset_extensions.h"
#include "platform/gis/host_services.h"
#include "platform/gis/metadata.h"
#include "platform/gis/name_rules.h"
#include "platform/gis/objects.h"
#include "platform/gis/sorbane_util.h"
#include "platform/network/logical_network_faces.h"

namespace kxgis {
namespace {

// Holds the answer as it stood when GetProperty was called; a later change in the driver does not
// show in it.
class Property final : public RefCounted<IWorkspaceProperty> {
 public:
  explicit Property(bool value) : value_(value) {}
  HRESULT get_PropertyValue(VARIANT* out) override {
    if (!out) return E_POINTER;
    VariantInit(out);
    out->vt = VT_BOOL;
    // VARIANT_TRUE is -1, so a plain bool cast, which gives 1, would fail a caller's comparison
    // with it.
    out->boolVal = value_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

 private:
  bool value_;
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
    // The filter runs before anything is opened, so a dataset of another type that cannot be
    // opened does not make the call fail.
    if (type != kGisDatasetAny && type != e.type) continue;
    ComPtr<IDataset> dataset;
    if (e.type == kGisDatasetFeatureDataset) {
      ComPtr<IFeatureDataset> fd;
      // The first dataset that cannot be opened fails the whole call. The objects made so far are
      // released with the vector, and the caller gets a null enumeration instead of a partial one.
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
  return MakeRefCounted<ObjectList<IEnumDataset, IDataset>>(out, std::move(items));
}

// Checks a new class's field list and creates it in the driver.
HRESULT CreateClass(IWorkspace* workspace, const std::shared_ptr<WorkspaceDriver>& driver, BSTR name, IFields* fields,
                    const std::wstring& featureDataset, bool feature, BSTR shapeFieldName, ITable** out) {
  // The checks all come before the driver's CreateTable, so a refused definition creates nothing.
  // Both the workspace and the feature datasets create their classes through here; featureDataset
  // is empty for a class at the top level.
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!fields) return E_POINTER;
  HRESULT hr = CheckNewName(*driver, BstrView(name));
  if (FAILED(hr)) return hr;
  std::vector<FieldDef> defs;
  if (FAILED(hr = DefsFromFields(fields, &defs))) return hr;
  int oids = 0, shapes = 0;
  for (size_t i = 0; i < defs.size(); ++i) {
    if (FAILED(hr = CheckName(defs[i].name))) return hr;
    // Compares with the earlier fields only, which covers each pair once. The comparison ignores
    // case, so Name and NAME in one list are refused.
    for (size_t j = 0; j < i; ++j)
      if (SameName(defs[i].name, defs[j].name)) return GIS_E_BAD_FIELDS;
    oids += defs[i].type == kGisFieldOID;
    shapes += defs[i].type == kGisFieldGeometry;
    if (defs[i].type == kGisFieldGeometry) {
      // A shape field name is optional: null or empty accepts whatever the geometry field is
      // called. If one is given, it has to match the geometry field.
      if (feature && shapeFieldName && SysStringLen(shapeFieldName) > 0 && !SameName(defs[i].name, BstrView(shapeFieldName)))
        return GIS_E_BAD_FIELDS;
      if (defs[i].geometryType != kGisGeometryPoint && defs[i].geometryType != kGisGeometryPolyline) return E_NOTIMPL;
      if (FAILED(hr = CheckReferenceDefinition(defs[i].reference.Get()))) return hr;
    }
  }
  // A class needs exactly one object id field. A feature class also needs exactly one geometry
  // field, and a plain table none, so a table definition with a shape field ends here.
  if (oids != 1 || shapes != (feature ? 1 : 0)) return GIS_E_BAD_FIELDS;
  VARIANT_BOOL exists = VARIANT_FALSE;
  // Exists also looks inside the feature datasets, so a class name must be unique in the whole
  // workspace and not just in its own container.
  if (FAILED(hr = workspace->Exists(name, &exists))) return hr;
  if (exists) return GIS_E_ALREADY_EXISTS;
  std::shared_ptr<TableSource> source;
  if (FAILED(hr = driver->CreateTable(std::wstring(BstrView(name)), defs, featureDataset, &source))) return hr;
  return NewTableObject(workspace, driver, source, out);
}

// A feature dataset. The one the workspace keeps for its hosted extensions counts on the workspace
// (and holds it without a reference) until the hosting ends; every other one holds the workspace.
class FeatureDataset final
    : public RefCounted<IFeatureDataset, IDataset, IGeoDataset, IDatasetSchemaRecords, IKalvexClasses,
                        IDatasetExtensionContainer, IHostedFeatureDataset> {
 public:
  // A hosted object takes no reference on the workspace. The workspace keeps that object itself,
  // so a counted pointer back would form a cycle and neither would be freed.
  FeatureDataset(IWorkspace* workspace, std::shared_ptr<WorkspaceDriver> driver, std::wstring name, bool hosted = false)
      : workspace_(workspace), driver_(std::move(driver)), name_(std::move(name)), hosted_(hosted) {
    if (!hosted_) workspace_->AddRef();
  }
  ~FeatureDataset() override {
    // Mirrors the constructor: only an object that took a reference gives one back. The test uses
    // hosted_ and not Forwarding(), because ending the hosting does not add a reference.
    if (!hosted_) workspace_->Release();
  }

  // While hosted, references go to the workspace, so whoever holds this object keeps the workspace
  // alive. After EndHosting, AddRef and Release work on the object's own count.
  ULONG AddRef() override { return Forwarding() ? workspace_->AddRef() : RefCounted::AddRef(); }
  ULONG Release() override { return Forwarding() ? workspace_->Release() : RefCounted::Release(); }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    // An object that is not hosted hides this face, since it has no hosting to end. The out
    // pointer is cleared because COM requires null when an interface is refused.
    if (!hosted_ && riid == iid_of<IHostedFeatureDataset>()) {
      if (ppv) *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return RefCounted::QueryInterface(riid, ppv);
  }
  // IHostedFeatureDataset
  HRESULT EndHosting() override {
    // A one-way switch: nothing sets it back. From here on the object lives by its own count and
    // its workspace pointer stays uncounted.
    endedHosting_ = true;
    return S_OK;
  }
  // IDatasetExtensionContainer: the workspace keeps one set of extensions per feature dataset.
  HRESULT GetContainer(LONG datasetType, IUnknown** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // A workspace without the hosting face is not an error: the caller gets S_OK and a null
    // container, so test the pointer as well as the result.
    auto hosting = QueryAs<IFeatureDatasetExtensionHosting>(workspace_);
    if (!hosting) return S_OK;
    LONG id = -1;
    HRESULT hr = get_DatasetID(&id);
    // The extensions are kept by feature dataset id, so a feature dataset whose id cannot be found
    // gets no container, and the lookup's error is passed on.
    if (FAILED(hr)) return hr;
    BString name(name_.c_str());
    return hosting->GetFeatureDatasetExtension(id, name, datasetType, out);
  }

  HRESULT CreateFeatureClass(BSTR name, IFields* fields, const CLSID*, const CLSID*, LONG featureType,
                             BSTR shapeFieldName, BSTR, IFeatureClass** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (featureType != kGisFeatureTypeSimple) return E_NOTIMPL;
    ComPtr<ITable> table;
    // Passing name_ puts the new class into this feature dataset. The workspace's own
    // CreateFeatureClass passes an empty name instead.
    HRESULT hr = CreateClass(workspace_, driver_, name, fields, name_, true, shapeFieldName, &table);
    if (FAILED(hr)) return hr;
    return table->QueryInterface(iid_of<IFeatureClass>(), reinterpret_cast<void**>(out));
  }
  // Two overloads share this name and differ in the pointer type they fill. The IUnknown version
  // for IKalvexClasses calls this one and passes its result on.
  HRESULT get_Classes(IEnumDataset** out) override {
    return OpenEntries(workspace_, driver_, name_, kGisDatasetAny, out);
  }
  HRESULT OpenFeatureClass(BSTR name, IFeatureClass** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    HRESULT hr = CheckName(BstrView(name));
    if (FAILED(hr)) return hr;
    std::shared_ptr<TableSource> source;
    if (FAILED(hr = driver_->OpenTable(std::wstring(BstrView(name)), &source))) return NotThere(hr);
    // The driver opens by name alone, so the source may belong to another container. A class that
    // exists elsewhere in the workspace counts as absent here and gives the same E_FAIL.
    if (!SameName(source->FeatureDatasetName(), name_)) return E_FAIL;
    ComPtr<ITable> table;
    if (FAILED(hr = NewTableObject(workspace_, driver_, source, &table))) return hr;
    return table->QueryInterface(iid_of<IFeatureClass>(), reinterpret_cast<void**>(out));
  }
  HRESULT get_Name(BSTR* out) override { return out ? (*out = SysAllocStringView(name_), S_OK) : E_POINTER; }
  HRESULT get_Type(LONG* out) override { return out ? (*out = kGisDatasetFeatureDataset, S_OK) : E_POINTER; }
  HRESULT get_Workspace(IWorkspace** out) override {
    if (!out) return E_POINTER;
    *out = workspace_;
    workspace_->AddRef();
    return S_OK;
  }
  HRESULT Delete() override { return driver_->DeleteDataset(name_); }
  HRESULT Rename(BSTR name) override {
    HRESULT hr = CheckNewName(*driver_, BstrView(name));
    if (FAILED(hr)) return hr;
    // The driver renames first and name_ follows only on success. Listing, reference and id
    // lookups all use name_, so changing it early would leave the object pointing at nothing after
    // a failure.
    if (FAILED(hr = driver_->RenameDataset(name_, std::wstring(BstrView(name))))) return hr;
    name_ = std::wstring(BstrView(name));
    return S_OK;
  }
  HRESULT get_FullName(IUnknown** out) override {
    return FullNameOf(workspace_, name_, kGisDatasetFeatureDataset, out);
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
    // The union starts from a new envelope, and that is also the result when the feature dataset
    // holds no classes.
    HRESULT hr = NewEnvelope(&box);
    if (FAILED(hr)) return hr;
    ComPtr<IEnumDataset> classes;
    if (FAILED(hr = get_Classes(&classes))) return hr;
    ComPtr<IDataset> dataset;
    while (classes->Next(&dataset) == S_OK) {
      // A class that has no extent face, or whose extent call fails, is left out. The result then
      // covers the remaining classes and the call still succeeds.
      auto geo = dataset.As<IGeoDataset>();
      ComPtr<IEnvelope> extent;
      if (geo && SUCCEEDED(geo->get_Extent(&extent)) && extent) box->Union(extent.Get());
    }
    *out = box.Detach();
    return S_OK;
  }
  // IKalvexClasses: the feature classes of the feature dataset, in listing order.
  HRESULT get_ClassByName(BSTR name, IFeatureClass** out) override { return OpenFeatureClass(name, out); }
  // Indexes start at 0 and count feature classes only. The classes are listed and opened again on
  // each call, so an index holds good only while the listing does not change.
  HRESULT get_ClassByIndex(LONG index, IFeatureClass** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::vector<ComPtr<IFeatureClass>> classes;
    HRESULT hr = ListClasses(&classes);
    if (FAILED(hr)) return hr;
    // The sign is tested first, because a negative index cast to size_t would turn into a huge
    // number.
    if (index < 0 || static_cast<size_t>(index) >= classes.size()) return E_INVALIDARG;
    *out = classes[index].CopyOut();
    return S_OK;
  }
  HRESULT get_ClassBySourceID(LONG, IFeatureClass** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT get_ClassCount(LONG* out) override {
    if (!out) return E_POINTER;
    std::vector<ComPtr<IFeatureClass>> classes;
    // ListClasses adds nothing when the listing fails, so the count is 0 beside the error.
    HRESULT hr = ListClasses(&classes);
    *out = static_cast<LONG>(classes.size());
    return hr;
  }
  HRESULT get_Classes(IUnknown** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    ComPtr<IEnumDataset> classes;
    HRESULT hr = get_Classes(&classes);
    if (FAILED(hr)) return hr;
    *out = classes.Detach();
    return S_OK;
  }
  // IDatasetSchemaRecords: only the feature dataset's id in the database.
  HRESULT get_DatasetID(LONG* out) override {
    if (!out) return E_POINTER;
    BString name(name_.c_str());
    const HRESULT hr = SorbaneUtil::GetFeatureDatasetID(workspace_, name, out);
    // S_FALSE is a success code, so FAILED would let it through and GetContainer would go on with
    // an id that was not found. Turning it into E_FAIL stops that.
    return hr == S_FALSE ? E_FAIL : hr;
  }
  HRESULT DeleteSystemRecords() override { return E_NOTIMPL; }
  HRESULT CheckNotDeleted() override { return S_OK; }
  HRESULT get_IsDeleted(VARIANT_BOOL* out) override { return out ? (*out = VARIANT_FALSE, S_OK) : E_POINTER; }
  HRESULT RefreshRecord() override { return S_OK; }
  HRESULT MarkDeleted() override { return E_NOTIMPL; }

 private:
  // Appends to out without clearing it. Datasets that do not answer as IFeatureClass are skipped,
  // so the count and the indexes leave out plain tables.
  HRESULT ListClasses(std::vector<ComPtr<IFeatureClass>>* out) {
    ComPtr<IEnumDataset> classes;
    HRESULT hr = get_Classes(&classes);
    if (FAILED(hr)) return hr;
    ComPtr<IDataset> dataset;
    while (classes->Next(&dataset) == S_OK)
      if (auto featureClass = dataset.As<IFeatureClass>()) out->push_back(featureClass);
    return S_OK;
  }

  bool Forwarding() const { return hosted_ && !endedHosting_; }

  // For a hosted object this is a bare pointer, valid only as long as the workspace lives.
  IWorkspace* workspace_;  // counted unless hosted
  std::shared_ptr<WorkspaceDriver> driver_;
  std::wstring name_;
  // Constant because the destructor must make the same choice about the workspace reference as the
  // constructor did.
  const bool hosted_;
  bool endedHosting_ = false;
};

// Collects the parts of a statement and runs them in Evaluate. It shares the driver and not the
// workspace object, so a query can outlive the workspace that made it.
class WorkspaceQuery final : public RefCounted<IWorkspaceQuery> {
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
    // An empty field list means all columns, whether it was never set or was set to an empty
    // string. The parts stay stored, so the same query can be evaluated again.
    const HRESULT hr = driver_->Query(tables_, subFields_.empty() ? L"*" : subFields_, where_, &result);
    if (FAILED(hr)) return hr;
    return NewQueryCursor(std::move(result), out);
  }

 private:
  std::shared_ptr<WorkspaceDriver> driver_;
  std::wstring tables_, subFields_ = L"*", where_;
};

class Workspace;

// The workspaces that are open, by factory and canonical path: a workspace name opens the one
// that is open for its path, with its extensions and transaction.
std::wstring OpenKey(REFCLSID factory, const std::wstring& path) {
  if (factory == CLSID_GisServerWorkspaceFactory) return FormatGuid(factory) + path;  // a connection, not a path
  // The error_code overload does not throw; if the path cannot be resolved, the key uses it as
  // given. Otherwise different spellings of one existing path, such as a/../b and b, share a key.
  std::error_code ec;
  const auto canonical = std::filesystem::weakly_canonical(std::filesystem::path(WideToUtf8(path)), ec);
  // The factory id is part of the key, so one path opened through two factories gives two separate
  // entries.
  return FormatGuid(factory) + Utf8ToWide(ec ? WideToUtf8(path) : canonical.string());
}
// Guards the map below. It is not recursive, so code that holds it must not call FindOpenWorkspace
// or create or destroy a workspace.
std::mutex g_openMutex;
// The pointers are not counted: an entry does not keep its workspace alive, and the workspace
// takes its own entry out when it is destroyed.
std::map<std::wstring, IWorkspace*>& OpenWorkspaces() {
  static std::map<std::wstring, IWorkspace*> open;
  return open;
}

// The factory a workspace hands out: the same kind as the one that opened it.
HRESULT FactoryFor(REFCLSID factory, IWorkspaceFactory** out) {
  if (factory == CLSID_GisGpkgWorkspaceFactory) return NewGpkgWorkspaceFactory(out);
  if (factory == CLSID_GisServerWorkspaceFactory) return NewServerWorkspaceFactory(out);
  // Every other class id falls through to the shapefile factory, so a new kind of driver needs its
  // own line above.
  return NewShapefileWorkspaceFactory(out);
}

// One class serves all drivers. It implements every face, and QueryInterface hides those the
// driver cannot back. Tables, queries and feature datasets made here share its driver_, so they
// work on the same connection and transaction.
class Workspace final
    : public RefCounted<IWorkspace, IFeatureWorkspace, IWorkspaceTransactions, IWorkspaceSqlSyntax,
                       IWorkspaceNameQualifier, IWorkspacePropertyQuery, IWorkspaceSystemTableCache,
                       IWorkspaceDescription, IDataset, IWorkspaceDatasetTypeSupport, IVtlDatasetTypes,
                       IWorkspaceCreationGuard, IWorkspaceDatasetRemoval, IWorkspaceDatasetNotify, IWorkspaceStatus,
                       IWorkspaceSchemaEdit, IWorkspaceSystemTablesSetup, IWorkspaceExtensionSite,
                       IWorkspaceExtensionLookup, IFeatureDatasetExtensionHosting, IWorkspaceMetadata,
                       IWorkspaceDatasetEvents, IServerDatabaseWorkspace> {
 public:
  explicit Workspace(std::shared_ptr<WorkspaceDriver> driver)
      : driver_(std::move(driver)), key_(OpenKey(driver_->FactoryClassId(), driver_->Path())) {
    std::lock_guard lock(g_openMutex);
    // emplace leaves an existing entry alone. A second workspace on the same key works but is not
    // registered, and FindOpenWorkspace goes on returning the first.
    OpenWorkspaces().emplace(key_, static_cast<IWorkspace*>(this));
  }
  // No later open finds the workspace once it goes. The extensions go first: they may still read
  // the workspace while they close.
  ~Workspace() override {
    {
      // The lock covers just the map. It is released before the extensions close, because one that
      // looked up an open workspace while closing would wait on this same mutex.
      std::lock_guard lock(g_openMutex);
      auto it = OpenWorkspaces().find(key_);
      // The pointer is compared because the entry may belong to another workspace on the same key;
      // that one must stay registered.
      if (it != OpenWorkspaces().end() && it->second == static_cast<IWorkspace*>(this)) OpenWorkspaces().erase(it);
    }
    featureDatasetExtensions_.Close();
    extensions_.Close();
  }

  // Kept apart from the constructor because extensions are handed the workspace and may take
  // references on it. NewWorkspace calls this once the object is complete and held.
  void OpenExtensions() { extensions_.Open(static_cast<IWorkspace*>(this), this); }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // The networks' face is an object of the network store's, which keeps this workspace alive.
    if (riid == iid_of<IWorkspaceLogicalNetworks>()) return OpenLogicalNetworks(this, *driver_, ppv);
    // The class implements this face for any driver, so without the test a file workspace would
    // answer as a server database.
    if (riid == iid_of<IServerDatabaseWorkspace>() && !driver_->IsServer()) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    // Without SQL these faces are refused here, and callers can probe for a feature by asking for
    // the face. Faces missing from this list are answered for each driver and must cope with the
    // lack of SQL themselves, as GetTable does.
    if (!driver_->HasSql() &&
        (riid == iid_of<IWorkspaceTransactions>() || riid == iid_of<IWorkspaceSqlSyntax>() ||
         riid == iid_of<IWorkspaceNameQualifier>() || riid == iid_of<IVtlDatasetTypes>() ||
         riid == iid_of<IWorkspaceSchemaEdit>() || riid == iid_of<IWorkspaceSystemTablesSetup>() ||
         riid == iid_of<IWorkspaceMetadata>())) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return RefCounted::QueryInterface(riid, ppv);
  }

  // IWorkspace
  HRESULT get_PathName(BSTR* out) override { return out ? (*out = SysAllocStringView(driver_->Path()), S_OK) : E_POINTER; }
  HRESULT get_WorkspaceFactory(IWorkspaceFactory** out) override {
    if (!out) return E_POINTER;
    return FactoryFor(driver_->FactoryClassId(), out);
  }
  HRESULT get_Datasets(LONG datasetType, IEnumDataset** out) override {
    // The empty container name stands for the top level of the workspace.
    return OpenEntries(this, driver_, L"", datasetType, out);
  }
  HRESULT ExecuteSQL(BSTR statement) override { return driver_->ExecuteSql(std::wstring(BstrView(statement))); }
  HRESULT Exists(BSTR name, VARIANT_BOOL* out) override {
    if (!out) return E_POINTER;
    *out = VARIANT_FALSE;
    std::vector<DatasetEntry> top;
    HRESULT hr = driver_->List(L"", &top);
    if (FAILED(hr)) return hr;
    // The search needs a second list because the loop below walks top. Inserting into the vector
    // being walked would invalidate its iterators.
    std::vector<DatasetEntry> all = top;
    for (const DatasetEntry& e : top) {
      if (e.type != kGisDatasetFeatureDataset) continue;
      std::vector<DatasetEntry> inside;
      // A listing that fails ends the call with an error. Going on could report a name as free
      // although it is taken.
      if (FAILED(hr = driver_->List(e.name, &inside))) return hr;
      all.insert(all.end(), inside.begin(), inside.end());
    }
    // Types are not compared, so a table and a feature dataset cannot share a name. Case is
    // ignored too.
    for (const DatasetEntry& e : all)
      if (SameName(e.name, BstrView(name))) *out = VARIANT_TRUE;
    return S_OK;
  }
  // IFeatureWorkspace
  // A table name may come qualified (quoted) as QualifyTableName gives it.
  HRESULT OpenTable(BSTR name, ITable** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Quotes are taken off before the check, since CheckName refuses them: both roads and "roads"
    // open the table roads.
    const std::wstring plain = UnquoteIdentifier(BstrView(name));
    HRESULT hr = CheckName(plain);
    if (FAILED(hr)) return hr;
    std::shared_ptr<TableSource> source;
    if (FAILED(hr = driver_->OpenTable(plain, &source))) return NotThere(hr);
    return NewTableObject(this, driver_, source, out);
  }
  HRESULT OpenFeatureClass(BSTR name, IFeatureClass** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    ComPtr<ITable> table;
    HRESULT hr = OpenTable(name, &table);
    if (FAILED(hr)) return hr;
    // OpenTable does the opening, so quoted names work here as well. Whether the table is a
    // feature class is settled by this QueryInterface, whose error is returned if it is not.
    return table->QueryInterface(iid_of<IFeatureClass>(), reinterpret_cast<void**>(out));
  }
  HRESULT OpenFeatureDataset(BSTR name, IFeatureDataset** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    HRESULT hr = CheckName(BstrView(name));
    if (FAILED(hr)) return hr;
    std::vector<DatasetEntry> top;
    if (FAILED(hr = driver_->List(L"", &top))) return hr;
    // Feature datasets are found through the top listing. The object gets the listed spelling
    // e.name and not the caller's, which may differ in case.
    for (const DatasetEntry& e : top)
      if (e.type == kGisDatasetFeatureDataset && SameName(e.name, BstrView(name)))
        return NewFeatureDatasetObject(this, driver_, e.name, out);
    return E_FAIL;
  }
  HRESULT CreateTable(BSTR name, IFields* fields, const CLSID*, const CLSID*, BSTR, ITable** out) override {
    // With feature false, CreateClass refuses any geometry field, so a table with shapes has to
    // come through CreateFeatureClass.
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
    HRESULT hr = CheckNewName(*driver_, BstrView(name));
    // The second check runs only if the first passed, and hr then holds the error of whichever one
    // failed.
    if (FAILED(hr) || FAILED(hr = CheckReferenceDefinition(reference))) return hr;
    VARIANT_BOOL exists = VARIANT_FALSE;
    if (FAILED(hr = Exists(name, &exists))) return hr;
    if (exists) return GIS_E_ALREADY_EXISTS;
    if (FAILED(hr = driver_->CreateFeatureDataset(std::wstring(BstrView(name)), reference))) return hr;
    return NewFeatureDatasetObject(this, driver_, std::wstring(BstrView(name)), out);
  }
  HRESULT CreateQuery(IWorkspaceQuery** out) override {
    // A query needs SQL, so a shapefile folder answers E_NOTIMPL at this call.
    if (!driver_->HasSql()) return E_NOTIMPL;
    return MakeRefCounted<WorkspaceQuery>(out, driver_);
  }
  // IWorkspaceTransactions
  HRESULT StartTransaction() override { return driver_->Begin(); }
  HRESULT CommitTransaction() override { return driver_->Commit(); }
  HRESULT AbortTransaction() override { return driver_->Rollback(); }
  // The transaction state is the driver's, so a transaction begun through another object on the
  // same driver shows here too.
  HRESULT IsInTransaction(VARIANT_BOOL* out) override {
    return out ? (*out = driver_->InTransaction() ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_POINTER;
  }
  // IWorkspaceSqlSyntax: a single-file database has no database or owner parts.
  HRESULT QualifyColumnName(BSTR tableName, BSTR columnName, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The column is quoted as it stands, so pass it without quotes. Quotes already around it would
    // be doubled and become part of the name.
    const std::wstring column = QuoteIdentifier(BstrView(columnName));
    if (SysStringLen(tableName) == 0) return (*out = SysAllocStringView(column)) ? S_OK : E_OUTOFMEMORY;
    // The table may come plain or already quoted, and unquoting first keeps it from being quoted
    // twice. Table roads and column name give "roads"."name", a form FindFieldIn can split again.
    const std::wstring text = QuoteIdentifier(UnquoteIdentifier(BstrView(tableName))) + L"." + column;
    return (*out = SysAllocStringView(text)) ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT ParseTableName(BSTR fullName, BSTR* database, BSTR* owner, BSTR* table) override {
    const std::wstring name = UnquoteIdentifier(BstrView(fullName));
    // Each out pointer is optional. Database and owner come back as empty strings, not null.
    if (database) *database = SysAllocString(L"");
    if (owner) *owner = SysAllocString(L"");
    if (table) *table = SysAllocStringView(name);
    return S_OK;
  }
  HRESULT ComposeTableName(BSTR, BSTR, BSTR table, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = SysAllocStringView(BstrView(table));
    return S_OK;
  }
  // IWorkspaceNameQualifier
  // The qualified table name is the quoted identifier, ready for the statements that name it.
  HRESULT QualifyTableName(BSTR systemTableName, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Accepts plain and quoted names, so a name that is already qualified comes out the same.
    const std::wstring plain = UnquoteIdentifier(BstrView(systemTableName));
    const HRESULT hr = CheckName(plain);
    if (FAILED(hr)) return hr;
    return (*out = SysAllocStringView(QuoteIdentifier(plain))) ? S_OK : E_OUTOFMEMORY;
  }
  // A dataset's qualified name is its plain name: a single-file database has no owner parts.
  HRESULT QualifyDatasetName(BSTR name, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = SysAllocStringView(BstrView(name));
    return S_OK;
  }
  HRESULT GetUpperFunctionName(BSTR* out) override { return out ? (*out = SysAllocString(L"UPPER"), S_OK) : E_POINTER; }
  // IWorkspacePropertyQuery
  HRESULT GetProperty(LONG group, LONG property, IWorkspaceProperty** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // One property is known, and any other pair is refused with a null result. The answer tells
    // whether the driver keeps extension datasets at the time of the call.
    if (group != 1 || property != 11) return E_INVALIDARG;
    return MakeRefCounted<Property>(out, driver_->KeepsExtensionDatasets());
  }
  HRESULT get_DatasetNames(LONG datasetType, IEnumDatasetName** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::vector<DatasetEntry> entries;
    HRESULT hr = driver_->List(L"", &entries);
    if (FAILED(hr)) return hr;
    std::vector<ComPtr<IDatasetName>> names;
    for (const DatasetEntry& e : entries) {
      // Same filter as in OpenEntries, but only names are made. No table is opened, so a dataset
      // that cannot be opened can still be listed.
      if (datasetType != kGisDatasetAny && datasetType != e.type) continue;
      ComPtr<IUnknown> name;
      if (FAILED(hr = FullNameOf(this, e.name, e.type, &name))) return hr;
      names.push_back(QueryAs<IDatasetName>(name.Get()));
    }
    return NewDatasetNameList(std::move(names), out);
  }
  // IDataset: the workspace as a dataset of its own. Its get_Workspace also serves as the site's.
  HRESULT get_Name(BSTR* out) override {
    if (!out) return E_POINTER;
    // A server workspace has no file to take a name from. For the others the name is the last part
    // of the path, so /data/roads.gpkg gives roads.gpkg.
    if (driver_->IsServer()) return (*out = SysAllocStringView(driver_->DisplayName())) ? S_OK : E_OUTOFMEMORY;
    const std::filesystem::path path(WideToUtf8(driver_->Path()));
    *out = SysAllocStringView(Utf8ToWide(path.filename().string()));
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
  // Catalog hooks
  HRESULT SupportsDatasetType(LONG, VARIANT_BOOL* out) override { return out ? (*out = VARIANT_TRUE, S_OK) : E_POINTER; }
  HRESULT IsDatasetTypeRegistered(LONG, VARIANT_BOOL* out) override {
    return out ? (*out = VARIANT_TRUE, S_OK) : E_POINTER;
  }
  HRESULT get_IsCreationBlocked(VARIANT_BOOL* out) override {
    // This, get_Status and get_CanChangeSchema all ask ReadOnly(), so the three answers agree as
    // long as the file's permissions do not change between calls.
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
    // True only for a driver with SQL that is not a server. A shapefile folder has no SQL and
    // answers false; get_DefaultExtension applies the same test.
    return out ? (*out = driver_->HasSql() && !driver_->IsServer() ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_POINTER;
  }
  HRESULT get_DefaultExtension(BSTR* out) override {
    return out ? (*out = SysAllocString(driver_->HasSql() && !driver_->IsServer() ? L".gpkg" : L""), S_OK) : E_POINTER;
  }
  HRESULT get_Description(BSTR* out) override {
    if (!out) return E_POINTER;
    ComPtr<IWorkspaceFactory> factory;
    const HRESULT hr = get_WorkspaceFactory(&factory);
    return FAILED(hr) ? hr : factory->get_WorkspaceDescription(VARIANT_FALSE, out);
  }
  // IWorkspaceSystemTableCache
  HRESULT GetTable(LONG code, IUnknown** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // QueryInterface gives out this face even without SQL, so the missing tables are reported
    // here, with S_FALSE and a null result.
    if (!driver_->HasSql()) return S_FALSE;
    return NewSystemTable(this, code, driver_->KeepsExtensionDatasets(), out);
  }
  HRESULT Refresh(LONG) override { return S_OK; }
  // IWorkspaceSchemaEdit
  HRESULT DropByName(BSTR name) override {
    const std::wstring plain = UnquoteIdentifier(BstrView(name));
    HRESULT hr = CheckName(plain);
    if (FAILED(hr)) return hr;
    std::shared_ptr<TableSource> source;
    // Opening first proves that the table exists and yields its stored name for the deletion.
    // Unlike OpenTable, the driver's not-found code is passed on unchanged.
    if (FAILED(hr = driver_->OpenTable(plain, &source))) return hr;
    return driver_->DeleteDataset(source->Name());
  }
  // IWorkspaceSystemTablesSetup
  HRESULT KeepExtensionDatasets() override { return driver_->KeepExtensionDatasets(); }
  // IWorkspaceExtensionLookup
  HRESULT FindExtension(LONG datasetType, LONG, IWorkspaceExtension** out) override {
    // The second number is ignored; an extension is found by dataset type alone.
    return extensions_.Find(datasetType, out);
  }
  // IFeatureDatasetExtensionHosting
  HRESULT GetFeatureDatasetExtension(LONG featureDatasetId, BSTR name, LONG datasetType, IUnknown** out) override {
    const std::wstring plain(BstrView(name));
    return featureDatasetExtensions_.Find(
        featureDatasetId, datasetType,
        [&](IUnknown** owner) { return MakeRefCounted<FeatureDataset>(owner, this, driver_, plain, true); }, out);
  }
  // IWorkspaceMetadata (spatial databases only)
  HRESULT GetMetadata(LONG datasetType, BSTR name, IPropertySet** out) override {
    return ReadMetadata(*driver_, datasetType, name, out);
  }
  HRESULT PutMetadata(LONG datasetType, BSTR name, IPropertySet* metadata) override {
    return WriteMetadata(*driver_, datasetType, name, metadata);
  }
  HRESULT DeleteMetadata(LONG datasetType, BSTR name) override {
    // The namespace is needed: inside the class the plain name means this method, which hides the
    // free function.
    return kxgis::DeleteMetadata(*driver_, datasetType, name);
  }
  // IWorkspaceDatasetEvents: nothing here caches datasets by name; the calls are only counted.
  HRESULT OnDatasetRenamed(IDataset* dataset, BSTR, BSTR) override { return Notice(dataset); }
  HRESULT OnDatasetDeleted(IDataset* dataset) override { return Notice(dataset); }
  HRESULT get_EventCount(LONG* out) override { return out ? (*out = events_, S_OK) : E_POINTER; }
  // IServerDatabaseWorkspace
  HRESULT get_ServerName(BSTR* out) override {
    return out ? ((*out = SysAllocStringView(driver_->ServerName())) ? S_OK : E_OUTOFMEMORY) : E_POINTER;
  }

 private:
  // Asks the file system on each call, so a change of permissions shows at once. An error in
  // reading the status counts as read-only.
  bool ReadOnly() const {
    if (driver_->IsServer()) return false;  // the server refuses what the login may not write
    std::error_code ec;
    const auto permissions = std::filesystem::status(std::filesystem::path(WideToUtf8(driver_->Path())), ec).permissions();
    // Looks at the owner's write bit alone: mode 0444 is read-only, 0644 is not.
    return ec || (permissions & std::filesystem::perms::owner_write) == std::filesystem::perms::none;
  }

  // A null dataset is refused and not counted, so get_EventCount gives the number of accepted
  // calls.
  HRESULT Notice(IDataset* dataset) {
    if (!dataset) return E_POINTER;
    ++events_;
    return S_OK;
  }

  // Must stay declared before key_: members are initialised in declaration order, and the
  // initialiser of key_ reads driver_.
  std::shared_ptr<WorkspaceDriver> driver_;
  // Kept from construction so that the destructor looks up the same key, even if the path would
  // resolve differently by then.
  std::wstring key_;
  ExtensionHost extensions_;
  FeatureDatasetExtensionHost featureDatasetExtensions_;
  LONG events_ = 0;
};

}  // namespace

// Builds the name in two steps: the workspace's own name comes from its IDataset face, then a
// dataset name is made on top of it. *out stays null on any failure.
HRESULT FullNameOf(IWorkspace* workspace, const std::wstring& name, LONG type, IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto dataset = QueryAs<IDataset>(workspace);
  if (!dataset) return E_NOINTERFACE;
  ComPtr<IUnknown> workspaceName;
  HRESULT hr = dataset->get_FullName(&workspaceName);
  if (FAILED(hr)) return hr;
  ComPtr<IDatasetName> made;
  // The temporary from QueryAs lives until the end of this statement, so its raw pointer is valid
  // during the call.
  if (FAILED(hr = NewDatasetName(name.c_str(), type, QueryAs<IWorkspaceName>(workspaceName.Get()).Get(), &made))) return hr;
  *out = static_cast<IUnknown*>(made.Detach());
  return S_OK;
}

HRESULT NewFeatureDatasetObject(IWorkspace* workspace, std::shared_ptr<WorkspaceDriver> driver, const std::wstring& name,
                                IFeatureDataset** out) {
  // The hosted flag keeps its default of false, so objects made here hold a counted reference on
  // the workspace.
  return MakeRefCounted<FeatureDataset>(out, workspace, std::move(driver), name);
}

// On true the caller owns a reference. On false *out is left untouched, so do not read it.
bool FindOpenWorkspace(REFCLSID factory, const std::wstring& path, IWorkspace** out) {
  std::lock_guard lock(g_openMutex);
  // The key must come from the same function the constructor uses, or an open workspace would not
  // be found.
  auto it = OpenWorkspaces().find(OpenKey(factory, path));
  if (it == OpenWorkspaces().end()) return false;
  *out = it->second;
  (*out)->AddRef();
  return true;
}

// Makes a new workspace without looking for an open one; a caller that wants to share asks
// FindOpenWorkspace first.
HRESULT NewWorkspace(std::shared_ptr<WorkspaceDriver> driver, IWorkspace** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IWorkspace> made;
  const HRESULT hr = MakeRefCounted<Workspace>(&made, std::move(driver));
  if (FAILED(hr)) return hr;
  // made holds a reference while the extensions open. An extension that takes and releases the
  // workspace therefore cannot bring its count to zero before it reaches the caller.
  static_cast<Workspace*>(made.Get())->OpenExtensions();
  *out = made.Detach();
  return S_OK;
}

}  // namespace kxgis
