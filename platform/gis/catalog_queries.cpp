// Reads of the system tables through a workspace's own faces.
#include "platform/gis/catalog_queries.h"

#include "platform/gis/driver.h"

namespace kxgis {
namespace {

// Finds tables, rows and column values of a workspace by name. A caller builds a condition with
// QualifiedNameCondition, passes it to SearchTable for a cursor, and reads each row with IntValue
// or TextValue. Both readers go through ValueOf, which looks the column up on the cursor at each
// call, so the row must come from that same cursor.
HRESULT ValueOf(ICursor* cursor, IRow* row, const wchar_t* column, VARIANT* out) {
  BSTR name = SysAllocString(column);
  LONG index = -1;
  HRESULT hr = cursor->FindField(name, &index);
  SysFreeString(name);
  if (FAILED(hr)) return hr;
  if (index < 0) return GIS_E_NOT_FOUND;
  return row->get_Value(index, out);
}

}  // namespace

HRESULT QualifiedNameCondition(IUnknown* workspace, BSTR name, const wchar_t* nameColumn, const wchar_t* ownerColumn,
                               const wchar_t* databaseColumn, std::wstring* out) {
  auto syntax = QueryAs<IWorkspaceSqlSyntax>(workspace);
  if (!syntax) return E_NOINTERFACE;
  BSTR database = nullptr, owner = nullptr, table = nullptr;
  const HRESULT hr = syntax->ParseTableName(name, &database, &owner, &table);
  if (SUCCEEDED(hr)) {
    // An empty owner gives coalesce(owner, '') = '', with the column quoted, because a plain
    // comparison with '' would miss NULL. Other parts are upper-cased on both sides by the
    // database.
    auto part = [](const wchar_t* column, BSTR value) {
      const std::wstring c = QuoteIdentifier(column);
      if (SysStringLen(value) == 0) return L"coalesce(" + c + L", '') = ''";
      return L"UPPER(" + c + L") = UPPER(" + SqlLiteral(BstrView(value)) + L")";
    };
    *out = part(nameColumn, table) + L" AND " + part(ownerColumn, owner) + L" AND " + part(databaseColumn, database);
  }
  // Reached on failure too, when *out is left as it was; SysFreeString accepts the parts that
  // stayed null.
  SysFreeString(database);
  SysFreeString(owner);
  SysFreeString(table);
  return hr;
}

HRESULT SearchTable(IUnknown* workspace, const wchar_t* tableName, const std::wstring& where, ICursor** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto features = QueryAs<IFeatureWorkspace>(workspace);
  if (!features) return E_NOINTERFACE;
  BSTR name = SysAllocString(tableName);
  ComPtr<ITable> table;
  HRESULT hr = features->OpenTable(name, &table);
  SysFreeString(name);
  if (FAILED(hr)) return hr;
  ComPtr<IQueryFilter> filter;
  if (FAILED(hr = NewQueryFilter(where.c_str(), &filter))) return hr;
  return table->Search(filter.Get(), VARIANT_FALSE, out);
}

HRESULT IntValue(ICursor* cursor, IRow* row, const wchar_t* column, LONG* out) {
  VARIANT value;
  VariantInit(&value);
  HRESULT hr = ValueOf(cursor, row, column, &value);
  // No conversion is tried: a NULL or a 16-bit value is GIS_E_BAD_VALUE, and *out keeps its old
  // value.
  if (SUCCEEDED(hr)) hr = value.vt == VT_I4 ? S_OK : GIS_E_BAD_VALUE;
  if (SUCCEEDED(hr)) *out = value.lVal;
  VariantClear(&value);
  return hr;
}

HRESULT TextValue(ICursor* cursor, IRow* row, const wchar_t* column, BSTR* out) {
  VARIANT value;
  VariantInit(&value);
  HRESULT hr = ValueOf(cursor, row, column, &value);
  if (SUCCEEDED(hr)) hr = value.vt == VT_BSTR ? S_OK : GIS_E_BAD_VALUE;
  if (SUCCEEDED(hr)) {
    *out = value.bstrVal;
    // Returns without VariantClear, since the string now belongs to the caller and clearing would
    // free it.
    return S_OK;
  }
  VariantClear(&value);
  return hr;
}

}  // namespace kxgis
