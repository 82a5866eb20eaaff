// What the GeoPackage driver's files share: the workspace driver and its table. gpkg_factory.cpp
// opens and makes the file, gpkg_workspace.cpp holds datasets, transactions and logical networks,
// gpkg_table.cpp reads and writes rows, gpkg_schema.cpp holds fields, spatial references, change
// marks and the tables' DDL.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/gis/driver.h"
#include "platform/gis/sql/sql_table.h"
#include "platform/gis/sql/sqlite_db.h"

namespace kxgis::gpkg {

// Maps a declared column type to a field type.
FieldDef FieldFromColumn(const std::wstring& name, std::wstring declared, bool notNull, bool primaryKey);
// The declared type a field's column is made with.
std::string ColumnType(const FieldDef& f);

class Driver;

class GpkgTable final : public sql::SqlTable {
 public:
  GpkgTable(std::shared_ptr<Driver> driver, std::wstring name, std::vector<FieldDef> fields, int32_t id,
            std::wstring dataset, int32_t srsId)
      : SqlTable(std::move(name), std::move(fields), id, std::move(dataset)), driver_(std::move(driver)),
        srsId_(srsId) {}

  HRESULT Search(const std::wstring& where, std::unique_ptr<RowReader>* out) override;
  HRESULT Get(int32_t oid, Record* out) override;
  HRESULT Insert(std::vector<Record>* records) override;
  HRESULT Update(const Record& record) override;
  HRESULT Delete(int32_t oid) override;
  HRESULT AddField(const FieldDef& field) override;
  HRESULT Count(const std::wstring& where, int64_t* out) override;
  HRESULT NextOid(int32_t* out) override;
  HRESULT LastChange(int64_t* seconds) override;

  HRESULT StoredExtent(bool* known, double* xMin, double* yMin, double* xMax, double* yMax) override;

  std::string SelectList() const;
  HRESULT ReadRow(Statement& s, Record* out) const;

 private:
  HRESULT Select(const std::string& condition, Statement* out);
  // Binds a record's values from the given parameter on. Texts and the shape's blob are bound
  // from buffers the table keeps, so they stay only until the next bind.
  struct Bound {  // what a bound row's texts and shape are bound from
    std::vector<uint8_t> blob;
    std::vector<std::string> texts;
  };
  void BindValues(Statement& s, const Record& r, int first, Bound& into);
  HRESULT PrepareWrites();
  HRESULT PrepareEachWrite();
  void ForgetWrites();
  // The bounds of a stored row's shape before it changes (none: no row, or no shape); a blob that
  // cannot be read reaches everywhere. blob gets the stored bytes.
  HRESULT OldBounds(int32_t oid, bool* any, double box[4], std::vector<uint8_t>* blob);
  HRESULT ForgetExtent();
  HRESULT GrowExtent(const double box[4], bool fromNothing);

  std::shared_ptr<Driver> driver_;
  int32_t srsId_;
  // The write statements, kept while the table is open and made again when its columns change.
  // insertMany_ stores kRowsPerInsert rows of set ids at once.
  static constexpr size_t kRowsPerInsert = 32;
  Statement insert_, insertMany_, update_, delete_, oldShape_, anyShape_, readExtent_, growExtent_, forgetExtent_;
  Bound bound_[kRowsPerInsert];
  std::vector<uint8_t> oldBlob_;
  ShapeData was_;  // the shape a change replaces
};

class Driver final : public WorkspaceDriver, public std::enable_shared_from_this<Driver> {
 public:
  Driver(std::wstring path, std::unique_ptr<Database> db) : path_(std::move(path)), db_(std::move(db)) {}
  // Closing rolls back what is still open: no hook may reach the marks once they are gone.
  ~Driver() override { sqlite3_rollback_hook(db_->handle(), nullptr, nullptr); }

  HRESULT Initialise(bool create);

  Database& Db() { return *db_; }
  const std::wstring& Path() const override { return path_; }
  LONG WorkspaceType() const override { return kGisWorkspaceLocalDatabase; }
  REFCLSID FactoryClassId() const override { return CLSID_GisGpkgWorkspaceFactory; }
  bool HasSql() const override { return true; }

  HRESULT List(const std::wstring& container, std::vector<DatasetEntry>* out) override;

  HRESULT OpenTable(const std::wstring& name, std::shared_ptr<TableSource>* out) override;
  HRESULT CreateTable(const std::wstring& name, const std::vector<FieldDef>& fields, const std::wstring& featureDataset,
                      std::shared_ptr<TableSource>* out) override;
  HRESULT DeleteDataset(const std::wstring& name) override;
  HRESULT RenameDataset(const std::wstring& name, const std::wstring& newName) override;
  HRESULT CreateFeatureDataset(const std::wstring& name, ISpatialReference* reference) override;
  HRESULT FeatureDatasetReference(const std::wstring& name, ISpatialReference** out) override;

  // The statement may end a transaction or write the marks itself.
  // The extents the tables it changes keep are cleared: they are found again by reading the rows.
  // Rows deleted all at once pass no hook, so changes the hook did not see clear every extent.
  HRESULT ExecuteSql(const std::wstring& statement) override;
  HRESULT LogicalNetworks(IUnknown* keepAlive, IWorkspaceLogicalNetworks** out) override;
  bool KeepsExtensionDatasets() override;
  HRESULT KeepExtensionDatasets() override;
  HRESULT Query(const std::wstring& tables, const std::wstring& subFields, const std::wstring& where,
                QueryResult* out) override;
  HRESULT Begin() override;
  HRESULT Commit() override;
  HRESULT Rollback() override;
  bool InTransaction() const override { return sqlite3_get_autocommit(db_->handle()) == 0; }

  // Runs body inside a savepoint: all of it lands, or none of it.
  // Outside a caller's transaction a failure rolls everything back, so the file is not touched.
  template <class F>
  HRESULT Atomically(F&& body) {
    const bool outermost = sqlite3_get_autocommit(db_->handle()) != 0;
    HRESULT hr = RunKept(kSavepoint);
    if (FAILED(hr)) return hr;
    hr = body();
    if (FAILED(hr)) {
      // The body's record is the one the caller sees, whatever the rollback reports (a transaction
      // SQLite already rolled back refuses another).
      HeldErrorRecord held;
      if (outermost) {
        db_->Run("ROLLBACK");
      } else {
        RunKept(kRollbackTo);
        RunKept(kRelease);
      }
      ForgetMarks();
      return hr;
    }
    if (FAILED(hr = RunKept(kRelease)) && outermost && InTransaction()) {
      // A commit that could not take the file (still busy after the wait) leaves nothing open.
      HeldErrorRecord held;
      db_->Run("ROLLBACK");
      ForgetMarks();
    }
    return hr;
  }

  // Runs a write of a class's rows and moves the class's change mark with it, in one savepoint
  // when the mark moves.
  template <class F>
  HRESULT Written(const std::wstring& table, F&& body) {
    if (MarkIsFresh(table)) return body();
    return Atomically([&]() -> HRESULT {
      const HRESULT hr = body();
      return FAILED(hr) ? hr : MarkChanged(table);
    });
  }
  // Moves a class's change mark (gpkg_contents.last_change) to now, once per class and second (see
  // sql::ChangeMarks). Every rollback forgets what was marked.
  HRESULT MarkChanged(const std::wstring& table);
  bool MarkIsFresh(const std::wstring& table) const { return marks_.IsFresh(table); }
  void ForgetMarks() { marks_.ForgetAll(); }

  // The srs_id a spatial reference is stored under, adding a row for one not yet known.
  HRESULT SrsIdFor(ISpatialReference* reference, int32_t* out);

  // A statement of the connection, prepared on first use and kept while it is open.
  HRESULT Kept(Statement* slot, std::string_view sql);

 private:
  HRESULT ReadColumns(const std::wstring& name, std::vector<FieldDef>* out, int32_t* srsId);

  // The savepoint statements every write runs, prepared once.
  enum KeptStatement { kSavepoint, kRelease, kRollbackTo, kKeptCount };
  HRESULT RunKept(KeptStatement which) {
    static constexpr const char* kSql[kKeptCount] = {"SAVEPOINT kx_write", "RELEASE kx_write", "ROLLBACK TO kx_write"};
    HRESULT hr = Kept(&kept_[which], kSql[which]);
    if (FAILED(hr)) return hr;
    const int rc = kept_[which].Step();
    kept_[which].Reset();
    return rc == SQLITE_DONE ? S_OK : SqlError(rc);
  }

  std::wstring path_;
  std::unique_ptr<Database> db_;
  sql::ChangeMarks marks_;
  Statement kept_[kKeptCount];
  Statement mark_;
};

}  // namespace kxgis::gpkg
