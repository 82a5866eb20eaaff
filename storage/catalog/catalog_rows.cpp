// Shared steps of the system-table record functions.
#include "storage/catalog/catalog_rows.h"

#include "framework/guids.h"
#include "platform/com/class_map.h"
#include "platform/core/variant_holder.h"

namespace kalvex::storage {

// Supplies the steps the record functions build on: choosing and opening the table of the Kalvex
// rows, reaching the record cache, moving definitions in and out of blobs, and reading row values.
// The table mode decides the table's name, so it is read before the name is qualified, and the
// resulting KalvexRows is passed on to the steps that open or query it. Conversions report failure
// through their result code, while a missing cache or mode property is an ordinary case with a
// default.
constexpr LONG kTableModePropertyGroup = 1;
constexpr LONG kTableModeProperty = 11;

ComPtr<ICachedSystemTable> CachedKalvexRows(IWorkspace* workspace) {
  auto cache = QueryAs<IWorkspaceSystemTableCache>(workspace);
  if (!cache) return nullptr;
  ComPtr<IUnknown> records;
  // Only S_OK with an object counts as a cache; a failure to get one also gives null, so callers
  // fall back to the query.
  if (cache->GetTable(kKalvexRecordCacheKey, &records) != S_OK || !records) return nullptr;
  return QueryAs<ICachedSystemTable>(records.Get());
}

HRESULT ReadTableMode(IWorkspace* workspace, bool* extensionTable) {
  *extensionTable = false;
  auto source = QueryAs<IWorkspacePropertySource>(workspace);
  if (!source) return S_OK;
  ComPtr<IWorkspaceProperty> property;
  HRESULT hr = source->GetProperty(kTableModePropertyGroup, kTableModeProperty, &property);
  if (FAILED(hr)) return hr;
  // A source that succeeds without giving a property means the same as having no source: the
  // Kalvex table is kept.
  if (!property) return S_OK;
  Variant value;
  if (FAILED(hr = property->get_PropertyValue(&value))) return hr;
  Variant flag;
  // Accepts the value in whatever type it is stored, as long as it converts: an integer 1 gives
  // true and 0 gives false. One that does not convert fails the call and does not default to
  // false.
  if (FAILED(hr = VariantChangeType(&flag, &value.Get(), 0, VT_BOOL))) return hr;
  *extensionTable = flag.Get().boolVal != VARIANT_FALSE;
  return S_OK;
}

// On success the mode and the full name in rows agree; on failure the mode may already be set
// while the name is not, so rows must not be used.
HRESULT FindKalvexRows(IWorkspace* workspace, KalvexRows* rows) {
  HRESULT hr = ReadTableMode(workspace, &rows->extensionTable);
  if (FAILED(hr)) return hr;
  auto systemTables = QueryAs<IWorkspaceSystemTables>(workspace);
  if (!systemTables) return E_NOINTERFACE;
  return systemTables->QualifyTableName(BString(rows->ShortName()), &rows->fullName);
}

HRESULT OpenKalvexRows(IWorkspace* workspace, const KalvexRows& rows, ITable** table) {
  auto featureWorkspace = QueryAs<IFeatureWorkspace>(workspace);
  if (!featureWorkspace) return E_NOINTERFACE;
  return featureWorkspace->OpenTable(rows.fullName, table);
}

void InvalidateRecordCache(IWorkspace* workspace) {
  if (auto cache = QueryAs<IWorkspaceRefresh>(workspace)) cache->RefreshSystemTables(kKalvexRecordCacheKey);
}

HRESULT SaveDefinitionBlob(IDEKalvex* definition, LONG documentVersion, IStream** blob) {
  *blob = nullptr;
  auto persist = QueryAs<IPersistStream>(definition);
  if (!persist) return E_NOINTERFACE;
  ComPtr<IStream> stream;
  HRESULT hr = CreateByClsid(CLSID_MemoryBlobStream, &stream);
  if (FAILED(hr)) return hr;
  // Must precede Save, because the version has to be known to the stream while the definition
  // writes itself.
  if (documentVersion != 0 && FAILED(hr = KbStreamSetDocumentVersion(stream.Get(), documentVersion))) return hr;
  if (FAILED(hr = persist->Save(stream.Get(), TRUE))) return hr;
  // Saving leaves the position at the end of the data; without the rewind a reader would start
  // there and find nothing.
  if (FAILED(hr = stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr))) return hr;
  *blob = stream.Detach();
  return S_OK;
}

HRESULT LoadDefinitionBlob(const VARIANT& value, IDEKalvex** definition) {
  *definition = nullptr;
  // The object is made before the value is examined, so a failure to create the class is reported
  // even for a value that holds no blob.
  ComPtr<IPersistStream> made;
  HRESULT hr = CreateByClsid(CLSID_DEKalvex, &made);
  if (FAILED(hr)) return hr;
  // VT_DISPATCH can share punkVal because IDispatch derives from IUnknown and both pointers occupy
  // the same union.
  const bool isObject = (value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH) && value.punkVal;
  auto blob = isObject ? QueryAs<IBlobStreamValue>(value.punkVal) : ComPtr<IBlobStreamValue>();
  if (!blob) return S_FALSE;
  if (FAILED(hr = made->Load(blob.Get()))) return hr;
  return made->QueryInterface(iid_of<IDEKalvex>(), reinterpret_cast<void**>(definition));
}

HRESULT LoadRequiredDefinitionBlob(const VARIANT& value, IDEKalvex** definition) {
  const HRESULT hr = LoadDefinitionBlob(value, definition);
  // Turns the quiet S_FALSE into a failure, for callers that cannot go on without a definition.
  return hr == S_FALSE ? kRecordWithoutDefinition : hr;
}

HRESULT WorkspaceName(IWorkspace* workspace, IWorkspaceName** name) {
  *name = nullptr;
  auto dataset = QueryAs<IDataset>(workspace);
  if (!dataset) return E_NOINTERFACE;
  ComPtr<IUnknown> fullName;
  HRESULT hr = dataset->get_FullName(&fullName);
  if (FAILED(hr)) return hr;
  // A success without an object would otherwise be dereferenced by the query below.
  if (!fullName) return E_NOINTERFACE;
  return fullName->QueryInterface(iid_of<IWorkspaceName>(), reinterpret_cast<void**>(name));
}

HRESULT ShowWorkspaceName(IWorkspace* workspace, IDEKalvex* definition) {
  ComPtr<IWorkspaceName> name;
  HRESULT hr = WorkspaceName(workspace, &name);
  if (FAILED(hr)) return hr;
  return definition->AcceptAndIgnore(name.Get());
}

HRESULT SqlLiteral(std::wstring_view text, std::wstring* literal) {
  if (text.find(L'\0') != std::wstring_view::npos) return E_INVALIDARG;
  // The text O'Hara becomes 'O''Hara', and an empty text becomes two quotes with nothing between
  // them.
  literal->assign(1, L'\'');
  for (wchar_t c : text) {
    literal->push_back(c);
    if (c == L'\'') literal->push_back(L'\'');
  }
  literal->push_back(L'\'');
  return S_OK;
}

HRESULT ParseQualifiedName(ISQLSyntax* syntax, BSTR qualifiedName, NameParts* parts) {
  return syntax->ParseTableName(qualifiedName, &parts->database, &parts->owner, &parts->name);
}

HRESULT DefinitionName(IDEKalvex* definition, BString& name) {
  auto element = QueryAs<IDataElement>(definition);
  if (!element) return E_NOINTERFACE;
  return element->get_Name(&name);
}

HRESULT ReadLong(IRow* row, LONG index, LONG* value) {
  Variant raw;
  HRESULT hr = row->get_Value(index, &raw);
  if (FAILED(hr)) return hr;
  Variant converted;
  // Goes through a conversion because an id column need not be stored as VT_I4. NULL does not
  // convert to a number, so such a field fails and *value stays as the caller set it.
  if (FAILED(hr = VariantChangeType(&converted, &raw.Get(), 0, VT_I4))) return hr;
  *value = converted.Get().lVal;
  return S_OK;
}

HRESULT ReadText(IRow* row, LONG index, BString& text) {
  // Cleared first, so the caller never keeps an earlier text after a failure or a non-text value.
  text = BString();
  Variant raw;
  const HRESULT hr = row->get_Value(index, &raw);
  if (FAILED(hr)) return hr;
  if (raw.Type() == VT_BSTR) text = BString(raw.Get().bstrVal, static_cast<int>(SysStringLen(raw.Get().bstrVal)));
  return S_OK;
}

}  // namespace kalvex::storage
