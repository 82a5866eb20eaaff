// The name rules of the three workspace kinds. Each rule is one row: what the name must not be or
// hold, and the words that say so. The rules every kind shares come first, so a name gets the
// same answer for the same fault wherever it goes.
#include "platform/gis/name_rules.h"

#include <cwctype>
#include <string>

#include "platform/com/error_info.h"
#include "platform/gis/driver.h"
#include "platform/gis/system_tables.h"

namespace kxgis {
namespace {

// A longer name is refused everywhere (the catalog rows and the messages that name it).
constexpr size_t kMaxNameLength = 160;
// The server cuts an identifier at NAMEDATALEN - 1 bytes, so two longer names meet as one.
constexpr size_t kServerIdentifierBytes = 63;
// A shapefile is "<name>.shp" beside its ".shx", ".dbf", ".prj" and ".cpg": a file name of at
// most 255 bytes.
constexpr size_t kShapefileNameBytes = 255 - 4;

bool StartsWithNoCase(std::wstring_view name, std::wstring_view prefix) {
  return name.size() >= prefix.size() && SameName(name.substr(0, prefix.size()), prefix);
}

// N_<digits>_...: the names of a logical network's tables.
bool IsNetworkTableName(std::wstring_view name) {
  if (name.size() < 4 || (name[0] != L'N' && name[0] != L'n') || name[1] != L'_') return false;
  size_t i = 2;
  while (i < name.size() && name[i] >= L'0' && name[i] <= L'9') ++i;
  return i > 2 && i < name.size() && name[i] == L'_';
}

bool IsBlank(wchar_t c) { return std::iswspace(static_cast<wint_t>(c)) || c == 0xA0; }

// The first fault every kind refuses, or null.
const wchar_t* SharedFault(std::wstring_view name) {
  if (name.empty()) return L"it is empty";
  if (name.size() > kMaxNameLength) return L"it is longer than 160 characters";
  if (IsBlank(name.front())) return L"it begins with a blank, which is easily lost";
  if (IsBlank(name.back())) return L"it ends with a blank, which is easily lost";
  for (wchar_t c : name) {
    if (c < 0x20 || c == 0x7F) return L"it holds a control character";
    if (c == L'"' || c == L'\'') return L"it holds a quote";
    if (c == L'/' || c == L'\\') return L"it holds a path separator";
    if (c == L':') return L"it holds a colon";
  }
  return nullptr;
}

// The system's own tables in a database: the catalog and the network tables.
const wchar_t* SystemTableFault(std::wstring_view name) {
  for (const wchar_t* table : {c_tnKalvexs, c_tnExtensionDatasets, c_tnFeatureDatasets, c_tnObjectClasses, c_tnNetworks,
                               c_tnNetWeights})
    if (SameName(name, table)) return L"it is the name of one of the system's own tables";
  if (IsNetworkTableName(name)) return L"names like N_1_Desc are the tables of the logical networks";
  return nullptr;
}

const wchar_t* GeoPackageFault(std::wstring_view name) {
  if (name.find(L'.') != std::wstring_view::npos)
    return L"it holds a dot, which reads as the break between a table and a column";
  for (const wchar_t* prefix : {L"gpkg_", L"sqlite_", L"rtree_"})
    if (StartsWithNoCase(name, prefix))
      return prefix[0] == L'g' ? L"names beginning with gpkg_ are the GeoPackage's own tables"
             : prefix[0] == L's' ? L"names beginning with sqlite_ are the database engine's own"
                                 : L"names beginning with rtree_ are the spatial indexes' tables";
  return SystemTableFault(name);
}

const wchar_t* ShapefileFault(std::wstring_view name) {
  if (name.find(L'.') != std::wstring_view::npos)
    return L"it holds a dot, which would read as the start of a file extension";
  for (wchar_t c : name)
    if (c == L'*' || c == L'?' || c == L'<' || c == L'>' || c == L'|')
      return L"it holds one of * ? < > |, which file names cannot hold";
  if (WideToUtf8(name).size() > kShapefileNameBytes) return L"its file name would be longer than 255 bytes";
  return nullptr;
}

const wchar_t* ServerFault(std::wstring_view name) {
  if (name.find(L'.') != std::wstring_view::npos)
    return L"it holds a dot, which reads as the break between a schema and a table";
  if (WideToUtf8(name).size() > kServerIdentifierBytes)
    return L"it is longer than 63 bytes in UTF-8, where the server cuts names short";
  if (StartsWithNoCase(name, L"pg_")) return L"names beginning with pg_ are the server's own";
  for (const wchar_t* table : {L"spatial_ref_sys", L"geometry_columns", L"geography_columns"})
    if (SameName(name, table)) return L"it is the name of one of the spatial extension's tables";
  return SystemTableFault(name);
}

// The name as a message shows it: control characters written as \xNN.
std::wstring Shown(std::wstring_view name) {
  std::wstring out;
  for (wchar_t c : name) {
    if (c < 0x20 || c == 0x7F) {
      wchar_t code[8];
      std::swprintf(code, 8, L"\\x%02X", static_cast<unsigned>(c));
      out += code;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

NameRules NameRulesFor(REFCLSID factory) {
  if (factory == CLSID_GisServerWorkspaceFactory) return NameRules::kServerDatabase;
  if (factory == CLSID_GisShapefileWorkspaceFactory) return NameRules::kShapefileFolder;
  return NameRules::kGeoPackage;
}

const wchar_t* NameRulesKind(NameRules rules) {
  switch (rules) {
    case NameRules::kGeoPackage: return L"a GeoPackage";
    case NameRules::kShapefileFolder: return L"a shapefile folder";
    case NameRules::kServerDatabase: return L"a server database";
  }
  return L"a workspace";
}

HRESULT CheckNewName(const WorkspaceDriver& driver, std::wstring_view name) {
  return CheckDatasetName(NameRulesFor(driver.FactoryClassId()), name);
}

HRESULT CheckDatasetName(NameRules rules, std::wstring_view name) {
  const wchar_t* fault = SharedFault(name);
  if (!fault) {
    switch (rules) {
      case NameRules::kGeoPackage: fault = GeoPackageFault(name); break;
      case NameRules::kShapefileFolder: fault = ShapefileFault(name); break;
      case NameRules::kServerDatabase: fault = ServerFault(name); break;
    }
  }
  if (!fault) return S_OK;
  std::wstring text = NameRulesKind(rules);
  text += L" cannot hold a dataset named \"" + Shown(name.substr(0, kMaxNameLength)) + L"\": " + fault;
  return PemmetUtil::ChainError(GIS_E_BAD_NAME, iid_of<IWorkspaceNameRules>(), text.c_str());
}

}  // namespace kxgis
