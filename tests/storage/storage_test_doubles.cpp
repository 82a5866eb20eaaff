#include "tests/storage/storage_test_doubles.h"

#include "platform/core/variant_holder.h"
#include "platform/gis/geometry.h"

namespace kalvex::testing {
namespace {

template <class T>
HRESULT CreateDouble(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  auto* object = new T(outer);
  const HRESULT hr = object->NonDelegatingQueryInterface(riid, ppv);
  object->NonDelegatingRelease();
  return hr;
}

// The cached Kalvex rows: qualified name to row id, feature-dataset id and definition image.
class CachedRows final : public RefCounted<IDatasetRecordLookup> {
 public:
  struct Entry {
    LONG id, datasetId;
    std::string image;
  };
  std::map<std::wstring, Entry> entries;

  HRESULT Find(BSTR name, LONG* id, LONG* datasetId, REFIID riid, void** definition) override {
    auto it = entries.find(std::wstring(BstrView(name)));
    if (it == entries.end()) return S_FALSE;
    if (id) *id = it->second.id;
    if (datasetId) *datasetId = it->second.datasetId;
    if (!definition) return S_OK;
    ComPtr<IStream> stream;
    HRESULT hr = CreateMemoryStreamOnBytes(it->second.image.data(), it->second.image.size(), &stream);
    ComPtr<IPersistStream> made;
    if (SUCCEEDED(hr)) hr = CreateByClsid(CLSID_DEKalvex, &made);
    if (SUCCEEDED(hr)) hr = made->Load(stream.Get());
    if (SUCCEEDED(hr)) hr = made->QueryInterface(riid, definition);
    return FAILED(hr) ? hr : S_OK;
  }
};

std::wstring TextOf(const VARIANT& v) { return v.vt == VT_BSTR ? std::wstring(BstrView(v.bstrVal)) : std::wstring(); }

}  // namespace

void RegisterStorageDoubles() {
  classmap::AddClass(CLSID_KalvexName, &CreateDouble<KalvexNameDouble>);
}

ComPtr<IDEKalvex> MakeDefinition(const std::wstring& name, LONG buildTime, ISpatialReference* reference) {
  ComPtr<IDEKalvex> definition;
  EXPECT_EQ(CreateByClsid(CLSID_DEKalvex, &definition), S_OK);
  QueryAs<IDataElement>(definition.Get())->put_Name(BString(name.data(), static_cast<int>(name.size())));
  definition->put_BuildTime(buildTime);
  if (reference) QueryAs<IDEGeoDataset>(definition.Get())->putref_SpatialReference(reference);
  return definition;
}

std::wstring DefinitionNameOf(IDEKalvex* definition) {
  BString name;
  QueryAs<IDataElement>(definition)->get_Name(&name);
  return std::wstring(name.View());
}

LONG BuildTimeOf(IDEKalvex* definition) {
  LONG time = -1;
  definition->get_BuildTime(&time);
  return time;
}

LONG StoredIdOf(IDEKalvex* definition) {
  LONG id = 0;
  QueryAs<ISchemaItemState>(definition)->get_ID(&id);
  return id;
}

HRESULT DatabaseWorkspace::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == iid_of<IWorkspaceSystemTableCache>() && !withCache) {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  if (riid == IID_IUnknown || riid == iid_of<IWorkspace>() || riid == iid_of<IWorkspaceSqlSyntax>() ||
      riid == iid_of<IDatabaseRelease>() || riid == iid_of<IWorkspaceSystemTableCache>())
    return RefCounted::QueryInterface(riid, ppv);
  return inner_->QueryInterface(riid, ppv);
}

void DatabaseWorkspace::UseExtensionTable() {
  ASSERT_EQ(QueryAs<IWorkspaceSystemTablesSetup>(inner_.Get())->KeepExtensionDatasets(), S_OK);
  extensionTable = true;
}

HRESULT DatabaseWorkspace::QualifyColumnName(BSTR table, BSTR column, BSTR* out) {
  return QueryAs<IWorkspaceSqlSyntax>(inner_.Get())->QualifyColumnName(table, column, out);
}

HRESULT DatabaseWorkspace::ParseTableName(BSTR fullName, BSTR* database, BSTR* owner, BSTR* table) {
  std::vector<std::wstring> parts;
  std::wstring text(BstrView(fullName));
  size_t start = 0;
  for (size_t dot; (dot = text.find(L'.', start)) != std::wstring::npos; start = dot + 1)
    parts.push_back(text.substr(start, dot - start));
  parts.push_back(text.substr(start));
  while (parts.size() < 3) parts.insert(parts.begin(), std::wstring());
  if (database) *database = SysAllocStringView(parts[0]);
  if (owner) *owner = SysAllocStringView(parts[1]);
  if (table) *table = SysAllocStringView(parts[2]);
  return S_OK;
}

HRESULT DatabaseWorkspace::ComposeTableName(BSTR database, BSTR owner, BSTR table, BSTR* out) {
  std::wstring text;
  for (BSTR part : {database, owner}) {
    if (SysStringLen(part) == 0) continue;
    text += std::wstring(BstrView(part)) + L".";
  }
  text += std::wstring(BstrView(table));
  *out = SysAllocStringView(text);
  return S_OK;
}

HRESULT DatabaseWorkspace::GetTable(LONG key, IUnknown** out) {
  *out = nullptr;
  if (key != 25) return S_FALSE;
  if (!cache_) {
    auto rows = new CachedRows();
    auto holder = ComPtr<IUnknown>::Attach(static_cast<IUnknown*>(static_cast<IDatasetRecordLookup*>(rows)));
    ComPtr<ITable> table;
    HRESULT hr = QueryAs<IFeatureWorkspace>(inner_.Get())
                     ->OpenTable(BString(extensionTable ? c_tnExtensionDatasets : c_tnKalvexs), &table);
    if (FAILED(hr)) return hr;
    ComPtr<ICursor> cursor;
    if (FAILED(hr = table->Search(nullptr, VARIANT_FALSE, &cursor))) return hr;
    LONG id, dataset, db, owner, name, properties;
    table->FindField(BString(c_fnKalvexsID), &id);
    table->FindField(BString(c_fnKalvexsDatasetID), &dataset);
    table->FindField(BString(c_fnKalvexsDatabaseName), &db);
    table->FindField(BString(c_fnKalvexsOwner), &owner);
    table->FindField(BString(c_fnKalvexsName), &name);
    table->FindField(BString(c_fnKalvexsProperties), &properties);
    ComPtr<IRow> row;
    while (cursor->NextRow(&row) == S_OK && row) {
      Variant v[6];
      const LONG at[6] = {id, dataset, db, owner, name, properties};
      for (int i = 0; i < 6; ++i) row->get_Value(at[i], &v[i]);
      BString qualified;
      ComposeTableName(BString(TextOf(v[2]).c_str()), BString(TextOf(v[3]).c_str()), BString(TextOf(v[4]).c_str()),
                       &qualified);
      CachedRows::Entry entry{v[0].Get().lVal, v[1].Get().lVal, {}};
      if (auto stream = v[5].Type() == VT_UNKNOWN ? QueryAs<IStream>(v[5].Get().punkVal) : ComPtr<IStream>()) {
        char buffer[4096];
        ULONG read = 0;
        while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &read)) && read > 0) entry.image.append(buffer, read);
      }
      rows->entries[std::wstring(qualified.View())] = entry;
    }
    cache_ = holder;
    cacheBuilds++;
  }
  *out = cache_.CopyOut();
  return S_OK;
}

}  // namespace kalvex::testing
