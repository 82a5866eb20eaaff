// The workspace of a shapefile folder: its datasets listed, opened, created, deleted and renamed,
// and its logical networks.
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/gis/shapefile/shapefile_driver.h"
#include "platform/network/network_stores.h"

namespace kxgis::shp {
namespace {

// The files a class of the folder is made of.
constexpr const char* kClassFiles[] = {".shp", ".shx", ".dbf", ".prj", ".cpg"};

}  // namespace

HRESULT Driver::LogicalNetworks(IUnknown* keepAlive, IWorkspaceLogicalNetworks** out) {
  return kxnet::CreateFolderNetworks(WideToUtf8(folder_), keepAlive, out);
}

// Datasets are listed under the lower-cased stem, so the files of one class fold into one entry
// and the result comes out sorted by that key. Roads.shp beside roads.dbf gives a single feature
// class named Roads, spelled as the .shp is.
HRESULT Driver::List(const std::wstring& container, std::vector<DatasetEntry>* out) {
  out->clear();
  // The folder is flat, so no container other than the empty one can be found.
  if (!container.empty()) return GIS_E_NOT_FOUND;
  std::error_code ec;
  std::map<std::wstring, DatasetEntry> found;
  // A folder that cannot be opened yields an end iterator: the loop is skipped and the error code
  // reaches the check below.
  for (const auto& entry : fs::directory_iterator(fs::path(WideToUtf8(folder_)), ec)) {
    if (!entry.is_regular_file(ec)) continue;
    const std::wstring file = Utf8ToWide(entry.path().filename().string());
    // The last dot decides, so a.b.shp has the stem a.b, while roads.shp.xml has the extension
    // .xml and is passed over.
    const size_t dot = file.rfind(L'.');
    if (dot == std::wstring::npos) continue;
    const std::wstring ext = Lower(file.substr(dot)), stem = file.substr(0, dot);
    // A .shp overwrites an entry made by its .dbf, and a .dbf never replaces an existing entry, so
    // the order in which the directory returns files does not matter.
    if (ext == L".shp") found[Lower(stem)] = {stem, kGisDatasetFeatureClass};
    else if (ext == L".dbf" && !found.count(Lower(stem))) found[Lower(stem)] = {stem, kGisDatasetTable};
  }
  if (ec) return GIS_E_IO;
  for (auto& [key, e] : found) {
    if (e.type == kGisDatasetTable && fs::exists(Base(e.name).string() + ".shp")) e.type = kGisDatasetFeatureClass;
    out->push_back(e);
  }
  return S_OK;
}

// Turns a requested name into the spelling on disk, which the path must use where file names are
// case-sensitive. Each call lists the folder afresh.
HRESULT Driver::StoredName(const std::wstring& stem, std::wstring* out) {
  std::vector<DatasetEntry> entries;
  const HRESULT hr = List(L"", &entries);
  if (FAILED(hr)) return hr;
  for (const DatasetEntry& e : entries)
    if (SameName(e.name, stem)) return *out = e.name, S_OK;
  return GIS_E_NOT_FOUND;
}

HRESULT Driver::OpenTable(const std::wstring& name, std::shared_ptr<TableSource>* out) {
  const std::wstring stem = Stem(name);
  // The slot holds a weak reference: callers share one table object while any of them keeps it,
  // and the next open after the last release reads the files again.
  auto& slot = open_[Lower(stem)];
  if (auto live = slot.lock()) return (*out = live, S_OK);
  std::wstring stored;
  HRESULT hr = StoredName(stem, &stored);
  if (FAILED(hr)) return hr;
  auto table = std::make_shared<ShapefileTable>(stored, Base(stored));
  if (FAILED(hr = table->Open())) return hr;
  // Filled only after Open succeeds, so a table that failed to open is never handed out later.
  slot = table;
  *out = table;
  return S_OK;
}

HRESULT Driver::DeleteDataset(const std::wstring& name) {
  const std::wstring stem = Stem(name);
  // Forgets the shared table, so a later dataset of the same name gets a new object; callers still
  // holding the old one keep it.
  open_.erase(Lower(stem));
  std::wstring stored;
  const HRESULT hr = StoredName(stem, &stored);
  if (FAILED(hr)) return hr;
  std::error_code ec;
  // Removing a file that is not there is no error, so a plain table with only a .dbf goes through
  // the same loop.
  for (const char* ext : kClassFiles) fs::remove(Base(stored).string() + ext, ec);
  return S_OK;
}

HRESULT Driver::RenameDataset(const std::wstring& name, const std::wstring& newName) {
  std::vector<DatasetEntry> entries;
  HRESULT hr = List(L"", &entries);
  if (FAILED(hr)) return hr;
  // An entry that matches both names is no conflict, which lets a dataset be renamed to another
  // spelling of its own name.
  for (const DatasetEntry& e : entries)
    if (SameName(e.name, newName) && !SameName(e.name, name)) return GIS_E_ALREADY_EXISTS;
  for (const DatasetEntry& e : entries) {
    if (!SameName(e.name, Stem(name))) continue;
    // The shared table was opened on the old path, so it must not be found again under this key.
    open_.erase(Lower(e.name));
    std::error_code ec;
    for (const char* ext : kClassFiles)
      if (fs::exists(Base(e.name).string() + ext)) fs::rename(Base(e.name).string() + ext, Base(newName).string() + ext, ec);
    return ec ? GIS_E_IO : S_OK;
  }
  return GIS_E_NOT_FOUND;
}

HRESULT Driver::CreateTable(const std::wstring& name, const std::vector<FieldDef>& fields, const std::wstring& featureDataset,
                            std::shared_ptr<TableSource>* out) {
  if (!featureDataset.empty()) return E_NOTIMPL;
  const FieldDef* shape = nullptr;
  // The fields are checked before any file is made, so a refused field leaves nothing on disk.
  // Without a geometry field, only the attribute table is written.
  for (const FieldDef& f : fields) {
    if (f.type == kGisFieldGeometry) shape = &f;
    if (f.type == kGisFieldOID || f.type == kGisFieldGeometry) continue;
    const HRESULT hr = CheckAttributeField(f);
    if (FAILED(hr)) return hr;
  }
  const std::string base = Base(Stem(name)).string();
  DBFHandle dbf = DBFCreateLL(base.c_str(), "UTF-8", TrackedHooks());
  if (!dbf) return GIS_E_IO;
  HRESULT hr = S_OK;
  bool anyAttribute = false;
  for (const FieldDef& f : fields) {
    if (f.type == kGisFieldOID || f.type == kGisFieldGeometry) continue;
    const int added = AddDbfField(dbf, f);
    // A failed field does not leave the loop; the result is kept until the handle has been closed.
    if (added < 0) hr = GIS_E_BAD_FIELDS;
    anyAttribute = true;
  }
  // A table without attribute fields gets one integer placeholder column, so the .dbf is not left
  // without columns.
  if (!anyAttribute && DBFAddField(dbf, kRecordKeeper, FTInteger, 10, 0) < 0) hr = GIS_E_BAD_FIELDS;
  // Closing writes out the header, and must come before both the cleanup and the reopening below.
  DBFClose(dbf);
  if (SUCCEEDED(hr) && shape) {
    SHPHandle shp = SHPCreateLL(base.c_str(), shape->geometryType == kGisGeometryPoint ? SHPT_POINT : SHPT_ARC, TrackedHooks());
    if (!shp) hr = GIS_E_IO;
    else SHPClose(shp);
    if (SUCCEEDED(hr) && shape->reference) {
      BSTR definition = nullptr;
      shape->reference->get_Definition(&definition);
      if (SysStringLen(definition) > 0) std::ofstream(base + ".prj") << WideToUtf8(BstrView(definition));
      SysFreeString(definition);
    }
  }
  if (FAILED(hr)) {
    std::error_code ec;
    for (const char* ext : kClassFiles) fs::remove(base + ext, ec);
    return hr;
  }
  // Going through OpenTable puts the new table in the shared slot and reads it from disk like an
  // existing one.
  return OpenTable(Stem(name), out);
}

}  // namespace kxgis::shp
