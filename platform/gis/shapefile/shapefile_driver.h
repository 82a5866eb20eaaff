// The shapefile driver's own declarations, shared by its files: a folder of shapefiles read and
// written with shapelib. Object ids are record numbers; where clauses run in an in-memory SQLite
// table of the attributes, so SQLite parses them.
//   shapefile_factory.cpp    opening and creating a folder
//   shapefile_workspace.cpp  the folder's datasets (Driver)
//   shapefile_table.cpp      a class's records: opening and checking its files, reading, searching, writing
//   shapefile_schema.cpp     its fields, spatial reference, attribute columns, class id and change marks
//   shapefile_io.cpp         the file hooks shapelib reads and writes through, and its messages
#pragma once

#include <shapefil.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/gis/driver.h"

namespace kxgis::shp {

namespace fs = std::filesystem;

constexpr const wchar_t* kOidName = L"FID";
// A table of no fields holds no records, and a shapefile's record count is its table's: a class
// of a shape alone keeps one record per feature in this column, which the class does not show.
constexpr const char* kRecordKeeper = "KX_ROW";
constexpr const wchar_t* kShapeName = L"Shape";

// shapelib's hooks over buffered files that keep their own position, reporting failures to
// TakeShapelibMessage.
SAHooks* TrackedHooks();
// The message of the last shapelib call that failed, as a clause (" (shapelib: ...)"), and forgets it.
std::wstring TakeShapelibMessage();

// Valid UTF-8 is read as such; anything else as Latin-1, the usual code page of older files.
std::wstring DecodeText(const char* text);
// The geometry family of a shape type as the file stores it (any Z or M variant).
int32_t GeometryOfShapeType(int type);

// The few parts of a .prj that the stand-in keeps: name, kind, spheroid and the text itself.
HRESULT ReferenceFromPrj(const std::string& wkt, ISpatialReference** out);

// A stable id for a class of a folder, from its name (shapefiles keep no ids of their own). It is
// negative, so that a stored class id tells a shapefile class from a database one, and has at most
// nine digits, so that it fits the ten characters of a long-integer column.
int32_t ClassIdFor(const std::wstring& name);

// Whether a .dbf column can hold an attribute field: a type it stores, a name of at most ten bytes
// and not the record keeper's.
HRESULT CheckAttributeField(const FieldDef& field);

// Adds a DBF column; shapelib rewrites the records that already exist, which read as null in it.
int AddDbfField(DBFHandle dbf, const FieldDef& f);

// One class of the folder: its .shp with its .shx, its .dbf, or both. Its members are in
// shapefile_table.cpp; ReadFields, AddField and LastChange in shapefile_schema.cpp.
class ShapefileTable final : public TableSource {
 public:
  ShapefileTable(std::wstring name, fs::path base) : name_(std::move(name)), base_(std::move(base)) {}
  ~ShapefileTable() override {
    if (shp_) SHPClose(shp_);
    if (dbf_) DBFClose(dbf_);
  }

  HRESULT Open();
  const std::wstring& Name() const override { return name_; }
  const std::vector<FieldDef>& Fields() const override { return fields_; }
  HRESULT Search(const std::wstring& where, std::unique_ptr<RowReader>* out) override { return Find(where, true, out); }
  HRESULT SearchWithoutShapes(const std::wstring& where, std::unique_ptr<RowReader>* out) override {
    return Find(where, false, out);
  }
  HRESULT Get(int32_t oid, Record* out) override;
  HRESULT Insert(std::vector<Record>* records) override;
  HRESULT Update(const Record& record) override;
  HRESULT Delete(int32_t oid) override;
  HRESULT AddField(const FieldDef& field) override;
  HRESULT Count(const std::wstring& where, int64_t* out) override;
  HRESULT NextOid(int32_t* out) override { return *out = RecordCount(), S_OK; }
  int32_t ObjectClassId() const override { return ClassIdFor(name_); }
  // The files' own times are the marks: every write goes to the files before it returns.
  HRESULT LastChange(int64_t* seconds) override;

  int32_t RecordCount() const { return dbf_ ? DBFGetRecordCount(dbf_) : (shp_ ? shpCount_ : 0); }
  bool Live(int32_t oid) const { return oid >= 0 && oid < RecordCount() && !(dbf_ && DBFIsRecordDeleted(dbf_, oid)); }
  HRESULT Read(int32_t oid, Record* out, bool withShape = true) const;

 private:
  HRESULT Check(const Record& r) const;
  HRESULT ReadShape(int32_t oid, int32_t geometryType, ShapeData* out) const;
  HRESULT Unreadable(const char* extension, int32_t oid, std::wstring_view why) const {
    return UnreadableRecord(Utf8ToWide(FileOrDefault(extension)), oid, why);
  }
  // A file of the class that disagrees with itself or with the others, refused as a whole.
  HRESULT Refuse(const char* extension, const std::wstring& why) const {
    const std::wstring text = Utf8ToWide(FileOrDefault(extension)) + L": " + why;
    return PemmetUtil::ChainError(GIS_E_IO, iid_of<IFeatureWorkspace>(), text.c_str());
  }
  // The path of one of the class's files, its extension in either case; empty when there is none.
  std::string FileOf(const char* extension) const {
    std::string upper = base_.string();
    for (const char* c = extension; *c; ++c) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    std::error_code ec;
    if (fs::exists(base_.string() + extension, ec)) return base_.string() + extension;
    return fs::exists(upper, ec) ? upper : std::string();
  }
  std::string FileOrDefault(const char* extension) const {
    const std::string found = FileOf(extension);
    return found.empty() ? base_.string() + extension : found;
  }
  HRESULT DbfCutShort(int32_t oid) const {
    return Unreadable(".dbf", oid, L"the file is cut short before it: its header counts " + std::to_wstring(dbfCounted_) +
                                       L" records, and it holds " + std::to_wstring(dbfHeld_));
  }
  HRESULT CheckFiles();
  HRESULT ReadFields();
  HRESULT CheckShapes();
  HRESULT CheckAttributes();
  HRESULT Write(int32_t oid, const Record& r);
  SHPObject ShapeObject(int type, int32_t oid, const ShapeData& shape);
  HRESULT WriteIndexEntries(int first, int end);
  HRESULT WriteShapeHeaders();
  HRESULT Find(const std::wstring& where, bool withShapes, std::unique_ptr<RowReader>* out);
  // Object ids that satisfy the where clause, as SQLite evaluates it over the attributes.
  HRESULT Matching(const std::wstring& where, std::vector<int32_t>* out);

  std::wstring name_;
  fs::path base_;
  SHPHandle shp_ = nullptr;
  DBFHandle dbf_ = nullptr;
  int shpCount_ = 0;
  int shpType_ = SHPT_NULL;
  int64_t shpBytes_ = 0;  // the .shp's length: a record that ends past it is cut short
  int64_t dbfCounted_ = 0;  // the records the .dbf's header counted when it was opened
  int64_t dbfHeld_ = 0;     // and those it held whole
  bool writable_ = false;
  int dbfOffset_ = 0;  // 1 when the table's first column is the record keeper
  std::vector<FieldDef> fields_;
  // A shape's coordinates as shapelib takes them, kept between records.
  std::vector<double> xs_, ys_, zeros_;
  std::vector<int> starts_, partTypes_;
};

// The folder (shapefile_workspace.cpp): each class is open at most once at a time.
class Driver final : public WorkspaceDriver, public std::enable_shared_from_this<Driver> {
 public:
  explicit Driver(std::wstring folder) : folder_(std::move(folder)) {}
  const std::wstring& Path() const override { return folder_; }
  HRESULT LogicalNetworks(IUnknown* keepAlive, IWorkspaceLogicalNetworks** out) override;
  LONG WorkspaceType() const override { return kGisWorkspaceFileSystem; }
  REFCLSID FactoryClassId() const override { return CLSID_GisShapefileWorkspaceFactory; }

  HRESULT List(const std::wstring& container, std::vector<DatasetEntry>* out) override;
  HRESULT OpenTable(const std::wstring& name, std::shared_ptr<TableSource>* out) override;
  HRESULT CreateTable(const std::wstring& name, const std::vector<FieldDef>& fields, const std::wstring& featureDataset,
                      std::shared_ptr<TableSource>* out) override;
  HRESULT DeleteDataset(const std::wstring& name) override;
  HRESULT RenameDataset(const std::wstring& name, const std::wstring& newName) override;

 private:
  // The name of a class of the folder as its files spell it; GIS_E_NOT_FOUND when there is none.
  HRESULT StoredName(const std::wstring& stem, std::wstring* out);
  static std::wstring Stem(const std::wstring& name) {
    return name.size() > 4 && Lower(name.substr(name.size() - 4)) == L".shp" ? name.substr(0, name.size() - 4) : name;
  }
  fs::path Base(const std::wstring& stem) const { return fs::path(WideToUtf8(folder_)) / WideToUtf8(stem); }

  std::wstring folder_;
  std::map<std::wstring, std::weak_ptr<ShapefileTable>> open_;
};

}  // namespace kxgis::shp
