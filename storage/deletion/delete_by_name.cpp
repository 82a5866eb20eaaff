// Deletion by name of what a Kalvex leaves beside shapefiles, and the state tables by id. The name
// becomes a path only as one plain component, and the attribute-index files are matched by the
// literal start and end of their names.
#include "storage/deletion/delete_by_name.h"

#include <cstdio>
#include <cwctype>
#include <string>

#include "framework/workspace_kind.h"
#include "platform/core/files.h"
#include "platform/core/text.h"
#include "storage/catalog/file_names.h"
#include "storage/catalog/schema_files.h"

namespace KalvexUtil {
namespace {

constexpr wchar_t kJunctionsSuffix[] = L"_Junctions";
// Tried after ".dbf" and ".shp", in this order, spelled as the host's tools spell them.
constexpr const wchar_t* kSideFileEndings[] = {
    L".shx", L".sbn", L".sbx", L".aih", L".ain", L".prj", L".trx", L".avl", L".apf", L".aps", L".spi", L".apx", L".JGW",
    L".SDW", L".BPW", L".PGW", L".JGI", L".SDI", L".BPI", L".PGI", L".CPG", L".MXS", L".IXS", L".APL", L".VBS"};
constexpr wchar_t kAttributeIndexEnding[] = L".atx";
constexpr char kStateTablePrefix[] = "KXS_";
constexpr size_t kStateTableNameBytes = 1024;

bool DeleteWithEnding(const std::wstring& base, const wchar_t* ending) {
  return File::DeleteExistingFile((base + ending).c_str());
}

// File names are compared with their case here: an ending the host's tools may write in either
// case ("<base>.cpg" from the shapefile writer) goes as spelled and in lower case.
void DeleteSideFile(const std::wstring& base, const wchar_t* ending) {
  DeleteWithEnding(base, ending);
  std::wstring lower(ending);
  for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
  if (lower != ending) DeleteWithEnding(base, lower.c_str());
}

// The attribute-index files "<class>.<anything>.atx" of the folder.
void DeleteAttributeIndexFiles(const std::wstring& folder, const std::wstring& className) {
  DirectoryCursor cursor(folder.c_str());
  const std::wstring prefix = className + L".";
  while (cursor.Next())
    if (!cursor.IsDirectory() && kalvex::storage::MatchesLiteralEnds(cursor.GetName(), prefix, kAttributeIndexEnding))
      File::DeleteExistingFile(cursor.GetPathName().c_str());
}

}  // namespace

HRESULT DeleteByName(IWorkspace* workspace, BSTR name) {
  if (IsVantrel(workspace)) return E_NOTIMPL;
  if (!kalvex::storage::IsPlainComponent(BstrView(name))) return E_INVALIDARG;
  DeleteShapefileKalvexsDirectory(workspace, name);
  BString folder;
  if (FAILED(workspace->get_PathName(&folder))) return S_OK;
  const std::wstring className = std::wstring(BstrView(name)) + kJunctionsSuffix;
  FileSystemPath base(std::wstring(folder.View()));
  base.AppendFile(className.c_str());
  // Without its ".dbf" file the shapefile is not taken as there: nothing else of it is touched.
  if (!DeleteWithEnding(base.str(), L".dbf")) return S_OK;
  const bool shapeDeleted = DeleteWithEnding(base.str(), L".shp");
  for (const wchar_t* ending : kSideFileEndings) DeleteSideFile(base.str(), ending);
  DeleteWithEnding(base.str(), shapeDeleted ? L".shp.xml" : L".dbf.xml");
  if (shapeDeleted) DeleteWithEnding(base.str(), L".shp.aig");
  DeleteAttributeIndexFiles(std::wstring(folder.View()), className);
  return S_OK;
}

HRESULT DeleteTable(IWorkspace* workspace, const char* name) {
  if (!workspace || !name) return E_INVALIDARG;
  auto tables = QueryAs<IFeatureWorkspace>(workspace);
  if (!tables) return E_NOINTERFACE;
  ComPtr<ITable> table;
  const HRESULT hr = tables->OpenTable(BString(Utf8ToWide(name).c_str()), &table);
  if (hr == E_FAIL) return S_FALSE;
  if (FAILED(hr)) return hr;
  auto dataset = table.As<IDataset>();
  return dataset ? dataset->Delete() : E_NOINTERFACE;
}

HRESULT DeleteTableByExtension(IWorkspace* workspace, LONG id, const char* suffix) {
  if (!suffix) return E_INVALIDARG;
  char name[kStateTableNameBytes];
  const int length = std::snprintf(name, sizeof name, "%s%d_%s", kStateTablePrefix, static_cast<int>(id), suffix);
  if (length < 0 || static_cast<size_t>(length) >= sizeof name) return E_INVALIDARG;
  return DeleteTable(workspace, name);
}

HRESULT GetStateTableName(LONG id, const char* suffix, BSTR* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  String text(Utf8ToWide(kStateTablePrefix));
  text += ValueToUSString(static_cast<double>(id));
  text += L"_";
  text += String(Utf8ToWide(suffix ? suffix : ""));
  *out = text.MakeBSTR();
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace KalvexUtil
