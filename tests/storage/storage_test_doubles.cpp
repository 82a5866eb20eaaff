/*
 * Builds and reads back the objects the storage tests compare, and stands in for a database
 * workspace whose name syntax and record cache a test can control. The wrapper answers a few
 * interfaces itself and passes the others to the real workspace. Its cache is a snapshot: the
 * first request reads the whole table into a map from composed upper-case names to ids, and later
 * requests share that map until a refresh drops it. Rows changed in between are therefore not
 * found by name until the caller refreshes.
 */
#include "tests/storage/storage_test_doubles.h"

#include <cwctype>

#include "platform/core/variant_holder.h"
#include "platform/gis/geometry.h"

namespace kalvex::testing {
namespace {

// The cached Kalvex rows: names (as the test syntax composes them, without regard to case) to row
// and feature-dataset ids; the rows themselves are the table's.
class CachedRows final : public RefCounted<ICachedSystemTable, ICachedTableRows> {
 public:
  struct Entry {
    LONG id, datasetId;
  };
  std::map<std::wstring, Entry> entries;
  ComPtr<ITable> table;

  // Both ids are set to -1 before the search, and an unknown name answers S_FALSE, which passes a
  // SUCCEEDED check; callers have to compare with S_OK or look at the id. The dataset id may be
  // left out by passing null.
  HRESULT FindRowID(BSTR name, LONG* id, LONG* datasetId, LONG) override {
    *id = -1;
    if (datasetId) *datasetId = -1;
    auto it = entries.find(Upper(std::wstring(BstrView(name))));
    if (it == entries.end()) return S_FALSE;
    *id = it->second.id;
    if (datasetId) *datasetId = it->second.datasetId;
    return S_OK;
  }
  HRESULT GetRowsByDatasetID(LONG, ICursor**) override { return E_NOTIMPL; }
  // Searches the live table, so it can return rows that the name map, filled earlier, doesn't
  // know.
  HRESULT GetRows(ICursor** out) override { return table->Search(nullptr, VARIANT_FALSE, out); }

  // Used both when the map is filled and when it is searched; the two must fold names alike or
  // lookups miss.
  static std::wstring Upper(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
    return text;
  }
};

std::wstring TextOf(const VARIANT& v) { return v.vt == VT_BSTR ? std::wstring(BstrView(v.bstrVal)) : std::wstring(); }

}  // namespace

NameFields FieldsOf(IUnknown* name) {
  NameFields fields;
  auto named = QueryAs<IDatasetName>(name);
  auto properties = QueryAs<IKalvexNameProperties>(name);
  // An object lacking either interface yields the default fields, so a test sees empty names and
  // zero ids and not a crash.
  if (!named || !properties) return fields;
  BString text, category;
  named->get_Name(&text);
  named->get_Category(&category);
  fields.name = std::wstring(text.View());
  fields.category = std::wstring(category.View());
  named->get_WorkspaceName(&fields.workspaceName);
  properties->get_DatasetID(&fields.datasetId);
  properties->get_FeatureDatasetID(&fields.featureDatasetId);
  properties->get_Definition(&fields.definition);
  return fields;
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
  // Starts at -1 because 0 is the build time a definition gets by default.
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
  // This refusal must stand before the list below, which would otherwise hand out the cache
  // interface. It is checked at each query, so clearing withCache does not take back a pointer
  // already given.
  if (riid == iid_of<IWorkspaceSystemTableCache>() && !withCache) {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // IUnknown is answered here so that the wrapper keeps its own identity. An interface passed on
  // from the inner workspace belongs to that object, and calls on it bypass the wrapper.
  if (riid == IID_IUnknown || riid == iid_of<IWorkspace>() ||
      riid == iid_of<IWorkspaceSqlSyntax>() || riid == iid_of<IDatabaseRelease>() ||
      riid == iid_of<IWorkspaceSystemTableCache>())
    return RefCounted::QueryInterface(riid, ppv);
  return inner_->QueryInterface(riid, ppv);
}

HRESULT DatabaseWorkspace::QualifyColumnName(BSTR table, BSTR column, BSTR* out) {
  return QueryAs<IWorkspaceSqlSyntax>(inner_.Get())->QualifyColumnName(table, column, out);
}

// Splits at the dots and fills up from the front, so the last part is the table: "main.Streets"
// gives an empty database, owner "main" and table "Streets". Each output may be null; the strings
// returned belong to the caller.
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
    // A null BSTR has length 0 too, so a missing part is dropped together with its dot: no
    // database, "main" and "Streets" give "main.Streets".
    if (SysStringLen(part) == 0) continue;
    text += std::wstring(BstrView(part)) + L".";
  }
  text += std::wstring(BstrView(table));
  *out = SysAllocStringView(text);
  return S_OK;
}

HRESULT DatabaseWorkspace::GetTable(LONG key, IUnknown** out) {
  *out = nullptr;
  // Any other key gets S_FALSE and a null pointer. Refresh tests for the same number, so change
  // both together.
  if (key != 25) return S_FALSE;
  if (!cache_) {
    auto rows = new CachedRows();
    // From here the holder owns the object, so the early returns below release it. The cast goes
    // by way of one interface because the class inherits IUnknown twice.
    auto holder = ComPtr<IUnknown>::Attach(static_cast<IUnknown*>(static_cast<ICachedSystemTable*>(rows)));
    // The table is chosen when the cache is built; after a switch of table mode, an existing cache
    // keeps the old table until it is refreshed.
    HRESULT hr = QueryAs<IFeatureWorkspace>(inner_.Get())
                     ->OpenTable(BString(extensionTable ? c_tnExtensionDatasets : c_tnKalvexs), &rows->table);
    if (FAILED(hr)) return hr;
    ComPtr<ICursor> cursor;
    if (FAILED(hr = rows->table->Search(nullptr, VARIANT_FALSE, &cursor))) return hr;
    LONG at[5];
    // The order matters: at and v use the same indexes, with the ids at 0 and 1 and the name parts
    // at 2 to 4.
    const wchar_t* columns[5] = {c_fnKalvexsID, c_fnKalvexsDatasetID, c_fnKalvexsDatabaseName, c_fnKalvexsOwner,
                                 c_fnKalvexsName};
    for (int i = 0; i < 5; ++i) rows->table->FindField(BString(columns[i]), &at[i]);
    ComPtr<IRow> row;
    while (cursor->NextRow(&row) == S_OK && row) {
      Variant v[5];
      for (int i = 0; i < 5; ++i) row->get_Value(at[i], &v[i]);
      BString qualified;
      ComposeTableName(BString(TextOf(v[2]).c_str()), BString(TextOf(v[3]).c_str()), BString(TextOf(v[4]).c_str()),
                       &qualified);
      // If two rows compose to the same name without regard to case, the one read later replaces
      // the earlier.
      rows->entries[CachedRows::Upper(std::wstring(qualified.View()))] = {v[0].Get().lVal, v[1].Get().lVal};
    }
    // Stored only once the rows have been read, so a failed open or search leaves no half-filled
    // cache and the next call tries again. The counter thus counts completed builds.
    cache_ = holder;
    cacheBuilds++;
  }
  *out = cache_.CopyOut();
  return S_OK;
}

}  // namespace kalvex::testing
