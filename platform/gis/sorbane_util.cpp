// The spatial-database helpers over a workspace's faces.
#include "platform/gis/sorbane_util.h"

#include <string>

#include "platform/com/class_map.h"
#include "platform/gis/catalog_queries.h"
#include "platform/gis/driver.h"
#include "platform/gis/system_tables.h"

namespace SorbaneUtil {
namespace {

using kxgis::QuoteIdentifier;
using kxgis::SqlLiteral;

// Presets the ID to -1, which is what the caller still sees when the lookup finds nothing and
// answers S_FALSE.
HRESULT CheckOut(LONG* id) {
  if (!id) return E_POINTER;
  *id = -1;
  return S_OK;
}

// The first row of a table that meets a condition: its ID (and its Name when asked); S_FALSE
// when there is no row or no such table.
HRESULT FirstId(IUnknown* workspace, const OLECHAR* tableName, const std::wstring& where, LONG* id,
                BSTR* storedName = nullptr) {
  ComPtr<ICursor> cursor;
  HRESULT hr = kxgis::SearchTable(workspace, tableName, where, &cursor);
  // The search's E_FAIL is taken to mean that the table is absent; other failures go back to the
  // caller unchanged.
  if (hr == E_FAIL) return S_FALSE;
  if (FAILED(hr)) return hr;
  ComPtr<IRow> row;
  // S_FALSE from the cursor means no row is left, which is an answer here and not an error.
  if ((hr = cursor->NextRow(&row)) != S_OK) return FAILED(hr) ? hr : S_FALSE;
  if (FAILED(hr = kxgis::IntValue(cursor.Get(), row.Get(), L"ID", id))) return hr;
  // The outcome of reading the name is not checked: once the ID is read, the lookup counts as
  // successful.
  if (storedName) kxgis::TextValue(cursor.Get(), row.Get(), L"Name", storedName);
  return S_OK;
}

}  // namespace

// Tells the caller through owned whether this call began the transaction, and the same flag must
// be handed to CommitTransaction or AbortTransaction. Only S_OK from the workspace sets it. With
// any other success code, or on a workspace without transactions, it stays false and the result is
// S_FALSE, so the work can go on without the caller ending something it did not start.
HRESULT StartTransaction(IWorkspace* workspace, bool* owned) {
  if (!workspace || !owned) return E_POINTER;
  *owned = false;
  auto transactions = QueryAs<IWorkspaceTransactions>(workspace);
  if (!transactions) return S_FALSE;
  const HRESULT hr = transactions->StartTransaction();
  if (FAILED(hr)) return hr;
  *owned = hr == S_OK;
  return hr == S_OK ? S_OK : S_FALSE;
}

// Without ownership this does nothing and answers S_FALSE, leaving the commit to whoever began the
// transaction.
HRESULT CommitTransaction(IWorkspace* workspace, bool owned) {
  if (!owned) return S_FALSE;
  auto transactions = QueryAs<IWorkspaceTransactions>(workspace);
  return transactions ? transactions->CommitTransaction() : E_NOINTERFACE;
}

// Mirrors the commit: a caller that does not own the transaction undoes nothing here, so it has to
// pass its failure on to the one that does.
HRESULT AbortTransaction(IWorkspace* workspace, bool owned) {
  if (!owned) return S_FALSE;
  auto transactions = QueryAs<IWorkspaceTransactions>(workspace);
  return transactions ? transactions->AbortTransaction() : E_NOINTERFACE;
}

// Compares the parts from major to bugfix, and the first one that differs decides. Asking for
// 2.3.0 of a 2.2.9 workspace gives false at the minor part, and the 9 is never looked at; asking
// for it of 3.0.0 gives true at the major part. Equal releases give true.
HRESULT IsAtOrAboveRelease(IUnknown* workspace, LONG major, LONG minor, LONG bugfix, VARIANT_BOOL* out) {
  if (!workspace || !out) return E_POINTER;
  *out = VARIANT_FALSE;
  // These constants stand in for a workspace that does not state its own release.
  LONG have[] = {kGisDatabaseReleaseMajor, kGisDatabaseReleaseMinor, kGisDatabaseReleaseBugfix};
  if (const auto stated = QueryAs<IDatabaseRelease>(workspace)) {
    HRESULT hr = stated->get_MajorVersion(&have[0]);
    if (SUCCEEDED(hr)) hr = stated->get_MinorVersion(&have[1]);
    if (SUCCEEDED(hr)) hr = stated->get_BugfixVersion(&have[2]);
    if (FAILED(hr)) return hr;
  }
  const LONG want[] = {major, minor, bugfix};
  for (int i = 0; i < 3; ++i) {
    // A negative part means no demand, so 2, -1, -1 accepts every release whose major part is 2 or
    // higher.
    if (want[i] < 0 || have[i] == want[i]) continue;
    *out = have[i] > want[i] ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  *out = VARIANT_TRUE;
  return S_OK;
}

// By the rules of the workspace's kind, which its factory keeps; a workspace whose factory keeps
// none gets the check every driver makes.
HRESULT IsValidNameString(IWorkspace* workspace, BSTR name) {
  if (!workspace) return E_POINTER;
  ComPtr<IWorkspaceFactory> factory;
  ComPtr<IWorkspaceNameRules> rules;
  // Failing to get the factory is not an error; it only leads to the general check.
  if (SUCCEEDED(workspace->get_WorkspaceFactory(&factory)) && factory) rules = factory.As<IWorkspaceNameRules>();
  const HRESULT hr = rules ? rules->CheckDatasetName(name) : kxgis::CheckName(BstrView(name));
  // A bad name is an answer, not a failure, so callers must compare with S_OK: SUCCEEDED is true
  // for S_FALSE as well.
  if (hr == GIS_E_BAD_NAME) return S_FALSE;
  return FAILED(hr) ? hr : S_OK;
}

HRESULT GetVtlObjectName(IFeatureWorkspace* workspace, const OLECHAR* tableName, BSTR name, BSTR* storedName) {
  if (!workspace || !tableName) return E_POINTER;
  // The stored name is optional, and is cleared first so that a lookup without a match leaves it
  // null.
  if (storedName) *storedName = nullptr;
  std::wstring where;
  HRESULT hr = kxgis::QualifiedNameCondition(workspace, name, c_fnKalvexsName, c_fnKalvexsOwner, c_fnKalvexsDatabaseName, &where);
  if (FAILED(hr)) return hr;
  // The table name is unquoted before the comparison, so its quoted and plain forms both get the
  // extra condition on the dataset type.
  if (kxgis::UnquoteIdentifier(tableName) == c_tnExtensionDatasets)
    where += L" AND " + QuoteIdentifier(c_fnExtensionDatasetsDatasetType) + L" = 19";
  // FirstId needs somewhere to put the ID, but only the name and the result code go back to the
  // caller.
  LONG id = -1;
  return FirstId(workspace, tableName, where, &id, storedName);
}

HRESULT GetFeatureDatasetID(IWorkspace* workspace, BSTR name, LONG* id) {
  HRESULT hr = CheckOut(id);
  if (FAILED(hr)) return hr;
  std::wstring where;
  if (FAILED(hr = kxgis::QualifiedNameCondition(workspace, name, c_fnFeatureDatasetsName, c_fnFeatureDatasetsOwner,
                                                c_fnFeatureDatasetsDatabaseName, &where)))
    return hr;
  return FirstId(workspace, c_tnFeatureDatasets, where, id);
}

HRESULT GetLogicalNetworkId(IWorkspace* workspace, BSTR name, LONG* id) {
  const HRESULT hr = CheckOut(id);
  if (FAILED(hr)) return hr;
  // Both sides are upper-cased by the database, so Water finds WATER. The name goes in as a
  // literal and is not split into owner and database parts.
  const std::wstring where = L"UPPER(" + QuoteIdentifier(L"Name") + L") = UPPER(" + SqlLiteral(BstrView(name)) + L")";
  return FirstId(workspace, c_tnNetworks, where, id);
}

HRESULT ReadObjectClassesRecord(IWorkspace* workspace, BSTR name, LONG* id) {
  HRESULT hr = CheckOut(id);
  if (FAILED(hr)) return hr;
  auto syntax = QueryAs<IWorkspaceSqlSyntax>(workspace);
  if (!syntax) return E_NOINTERFACE;
  BSTR database = nullptr, owner = nullptr, table = nullptr;
  // The workspace's own syntax splits the name. Only the table part enters the condition, so a
  // qualified name and its bare form look up the same row.
  if (FAILED(hr = syntax->ParseTableName(name, &database, &owner, &table))) return hr;
  // The condition is built as a string of its own before the three parts are freed, because it
  // reads from the table part.
  const std::wstring where =
      L"UPPER(" + QuoteIdentifier(c_fnObjectClassesName) + L") = UPPER(" + SqlLiteral(BstrView(table)) + L")";
  SysFreeString(database);
  SysFreeString(owner);
  SysFreeString(table);
  return FirstId(workspace, c_tnObjectClasses, where, id);
}

HRESULT DeleteFeatureClassMetadata(IWorkspace* workspace, BSTR, LONG* id, bool) {
  if (!workspace) return E_POINTER;
  return CheckOut(id);
}

// The factory does the work and receives the three multipliers as given; if it cannot be created,
// out is not touched.
HRESULT ConstructHighPrecisionSpatialReference(ISpatialReference* source, LONG xyDoubler, LONG zDoubler, LONG mDoubler,
                                               ISpatialReference** out) {
  ComPtr<ISpatialReferenceFactory> factory;
  const HRESULT hr = CreateByClsid(CLSID_GisSpatialReferenceFactory, &factory);
  return FAILED(hr) ? hr : factory->ConstructHighPrecisionSpatialReference(source, xyDoubler, zDoubler, mDoubler, out);
}

// S_OK means equal and S_FALSE different, so SUCCEEDED alone cannot tell them apart. Two
// references that pass IsEqual but differ in XY precision count as different; Z and M precision
// are not asked about separately.
HRESULT SpatialReferencesEqual(ISpatialReference* a, ISpatialReference* b) {
  if (!a || !b) return E_POINTER;
  VARIANT_BOOL same = VARIANT_FALSE, grid = VARIANT_FALSE;
  HRESULT hr = a->IsEqual(b, &same);
  if (FAILED(hr)) return hr;
  if (!same) return S_FALSE;
  if (FAILED(hr = a->IsXYPrecisionEqual(b, &grid))) return hr;
  return grid ? S_OK : S_FALSE;
}

}  // namespace SorbaneUtil
