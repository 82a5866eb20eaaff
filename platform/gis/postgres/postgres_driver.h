// What the server driver's files share: the workspace driver and its table. postgres_factory.cpp
// opens and makes databases, postgres_workspace.cpp holds datasets, transactions and logical
// networks, postgres_table.cpp reads and writes rows, postgres_schema.cpp holds fields, spatial
// references, change marks, spatial indexes and the tables' DDL.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gis/driver.h"
#include "platform/gis/sql/sql_table.h"
#include "platform/gis/postgres/postgres_connection.h"
#include "platform/gis/postgres/postgres_copy.h"

namespace kxnet {
class StoreDatabase;
}

namespace kxgis::pg {

// The type a field's column is made with; a geometry column takes the srid.
std::string ColumnType(const FieldDef& f, int32_t srid);
// A text-format column as a stored value of the field's kind.
Value ValueOf(const Result& r, int row, int c, int32_t type);
// A table's name among the names a condition may use.
FieldDef NameOnly(const std::wstring& name);
// The columns a reference is kept in: srs_id, definition, sr_name, sr_kind, false_x, false_y,
// xy_precision, xy_tolerance.
void AddReference(ISpatialReference* reference, Params* p);

class Driver;

class ServerTable final : public sql::SqlTable {
 public:
  ServerTable(std::shared_ptr<Driver> driver, std::wstring name, std::vector<FieldDef> fields, int32_t id,
              std::wstring dataset)
      : SqlTable(std::move(name), std::move(fields), id, std::move(dataset)), driver_(std::move(driver)) {}

  HRESULT Search(const std::wstring& where, std::unique_ptr<RowReader>* out) override;
  HRESULT Get(int32_t oid, Record* out) override;
  HRESULT Insert(std::vector<Record>* records) override;
  HRESULT Update(const Record& record) override;
  HRESULT Delete(int32_t oid) override;
  HRESULT AddField(const FieldDef& field) override;
  HRESULT Count(const std::wstring& where, int64_t* out) override;
  HRESULT NextOid(int32_t* out) override;
  HRESULT LastChange(int64_t* seconds) override;

  HRESULT ReadRow(const Result& r, int row, Record* out) const;

 private:
  std::string SelectList() const;
  std::string Condition(const std::wstring& where) const;
  HRESULT Select(const std::string& condition, const Params& params, Result* out);
  // "$n" for a value of the field, converted as the column takes it.
  std::string Placeholder(const FieldDef& f, int n) const;
  void AddValue(const FieldDef& f, const Record& r, size_t i, Params* params) const;
  int32_t GeometrySrid(const FieldDef& f) const;
  std::string ColumnList(const std::vector<size_t>& order) const;
  // The written fields of rows that have their ids, by multi-row statements or by one COPY.
  HRESULT WriteRows(const std::vector<Record>& records, const std::vector<size_t>& order);
  HRESULT InsertStatements(const std::vector<Record>& records, const std::vector<size_t>& order);
  // S_FALSE when a value is not of its column's kind: the rows are then not written.
  HRESULT CopyRowsIn(const std::vector<Record>& records, const std::vector<size_t>& order);
  // The binary form of each field's column, asked once.
  HRESULT LoadCopyKinds();
  // The sequence the id column takes its ids from, as the server names it ("": none), asked once.
  HRESULT Sequence(std::string* out);
  // The greatest id stored or given out by the sequence, as an expression.
  std::string StoredOrGivenIds(const std::string& sequence) const;

  std::shared_ptr<Driver> driver_;
  mutable int32_t srid_ = -1;  // of the geometry column, once asked
  std::vector<CopyKind> kinds_;  // per field, once asked
  std::optional<std::string> sequence_;
};

class Driver final : public WorkspaceDriver, public std::enable_shared_from_this<Driver> {
 public:
  Driver(std::wstring path, ConnectionSettings settings, std::shared_ptr<Connection> conn)
      : path_(std::move(path)), settings_(std::move(settings)), conn_(std::move(conn)) {}

  HRESULT Initialise();

  Connection& Conn() { return *conn_; }
  const std::wstring& Path() const override { return path_; }
  LONG WorkspaceType() const override { return kGisWorkspaceRemoteDatabase; }
  REFCLSID FactoryClassId() const override { return CLSID_GisServerWorkspaceFactory; }
  bool HasSql() const override { return true; }
  bool IsServer() const override { return true; }
  std::wstring DisplayName() const override { return Utf8ToWide(settings_.database); }
  std::wstring ServerName() const override { return Utf8ToWide(settings_.host); }

  HRESULT List(const std::wstring& container, std::vector<DatasetEntry>* out) override;

  HRESULT OpenTable(const std::wstring& name, std::shared_ptr<TableSource>* out) override;
  HRESULT CreateTable(const std::wstring& name, const std::vector<FieldDef>& fields, const std::wstring& featureDataset,
                      std::shared_ptr<TableSource>* out) override;
  HRESULT DeleteDataset(const std::wstring& name) override;
  HRESULT RenameDataset(const std::wstring& name, const std::wstring& newName) override;
  HRESULT CreateFeatureDataset(const std::wstring& name, ISpatialReference* reference) override;
  HRESULT FeatureDatasetReference(const std::wstring& name, ISpatialReference** out) override;

  // A caller's own transaction statements run as they are; any other goes behind its savepoint.
  // Either may end a transaction or write the marks itself.
  HRESULT ExecuteSql(const std::wstring& statement) override;
  HRESULT Query(const std::wstring& tables, const std::wstring& subFields, const std::wstring& where,
                QueryResult* out) override;
  HRESULT LogicalNetworks(IUnknown* keepAlive, IWorkspaceLogicalNetworks** out) override;
  bool KeepsExtensionDatasets() override;
  HRESULT KeepExtensionDatasets() override;

  HRESULT Begin() override;
  HRESULT Commit() override;
  HRESULT Rollback() override;

  // A class made in the caller's transaction gets its spatial index once its rows are in: at the
  // first search after rows were written to it, or at the commit, whichever comes first. Built over
  // the loaded rows it costs a fraction of one that grows row by row; until then a search reads the
  // table without it.
  HRESULT BuildIndex(const std::wstring& table);
  // Before a search: an index still waiting for the class's first rows waits on.
  HRESULT IndexIfWritten(const std::wstring& table);
  void NoteWritten(const std::wstring& table);
  HRESULT BuildIndexes();
  bool InTransaction() const override { return conn_->InTransaction(); }

  // The stored name of a table of the schema, found without regard to case. Both sides fold ASCII
  // letters only, as a stored name (of the name type) does and as names compare everywhere else;
  // folded by the database's own rules, an asked-for "ÄÖÜ" would never meet the stored one.
  std::optional<std::wstring> TableNamed(const std::string& name);
  // The srid a geometry column is made with: the reference's registry code when the server knows
  // it, else the srid of a row of the reference's own text, found or added from kFirstOwnSrid up;
  // 0 for a reference with neither.
  HRESULT SridFor(ISpatialReference* reference, int32_t* out);
  // The srid the server keeps for a geometry column (0 when it keeps none).
  HRESULT ColumnSrid(const std::wstring& table, const std::wstring& column, int32_t* out);
  HRESULT ReadColumns(const std::wstring& name, std::vector<FieldDef>* out);

  // Runs a write of a class's rows and moves the class's change mark with it, in one atomic
  // section when the mark moves.
  template <class F>
  HRESULT Written(const std::wstring& table, F&& body) {
    if (MarkIsFresh(table)) return body();
    const HRESULT hr = conn_->Atomically([&]() -> HRESULT {
      const HRESULT hr2 = body();
      return FAILED(hr2) ? hr2 : MarkChanged(table);
    });
    if (FAILED(hr)) ForgetMarks();
    return hr;
  }
  // Moves a class's change mark ("KX_ClassChanges") to now, once per class and second (see
  // sql::ChangeMarks). The time is this machine's, as a build's time is. A rollback forgets what
  // was marked.
  HRESULT MarkChanged(const std::wstring& table);
  bool MarkIsFresh(const std::wstring& table) const { return marks_.IsFresh(table); }
  void ForgetMarks() { marks_.ForgetAll(); }

 private:
  std::wstring path_;
  ConnectionSettings settings_;
  std::shared_ptr<Connection> conn_;
  std::shared_ptr<kxnet::StoreDatabase> store_;
  sql::ChangeMarks marks_;
  struct PendingIndex {
    std::wstring column;   // the geometry column, not yet indexed
    bool written = false;  // rows were written to the class since it was made
  };
  std::map<std::wstring, PendingIndex> pendingIndexes_;
};

}  // namespace kxgis::pg
