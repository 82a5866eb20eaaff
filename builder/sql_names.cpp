// Quoting through the workspace's own name faces: the qualifier for tables, the SQL syntax for
// columns. A workspace without the qualifier cannot take a statement built from a table's name.
#include "builder/sql_names.h"

#include "platform/com/com_ptr.h"
#include "platform/core/text.h"

namespace kalvex::builder {
namespace {

template <class Face>
ComPtr<Face> FaceOf(IDataset* dataset) {
  ComPtr<IWorkspace> workspace;
  if (!dataset || FAILED(dataset->get_Workspace(&workspace)) || !workspace) return {};
  return workspace.As<Face>();
}

}  // namespace

HRESULT QuotedTableName(IDataset* dataset, std::wstring* out) {
  const auto qualifier = FaceOf<IWorkspaceNameQualifier>(dataset);
  if (!qualifier) return E_NOINTERFACE;
  BString name, quoted;
  HRESULT hr;
  if (FAILED(hr = dataset->get_Name(&name)) || FAILED(hr = qualifier->QualifyTableName(name, &quoted))) return hr;
  out->assign(quoted.View());
  return S_OK;
}

HRESULT QuotedColumnName(IDataset* dataset, BSTR column, std::wstring* out) {
  const auto syntax = FaceOf<IWorkspaceSqlSyntax>(dataset);
  if (!syntax) {
    // A workspace without SQL (a shapefile folder) reads its conditions itself, by its own names.
    out->assign(BstrView(column));
    return S_OK;
  }
  BString quoted;
  const HRESULT hr = syntax->QualifyColumnName(BString(L""), column, &quoted);
  if (FAILED(hr)) return hr;
  out->assign(quoted.View());
  return S_OK;
}

}  // namespace kalvex::builder
