// Reads and writes a network's tables: chunked record blobs, value columns and the registry rows.
#include "platform/network/network_store.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <random>
#include <type_traits>

#include "platform/com/bstr.h"

// Moves one network between its in-memory vectors and a set of SQL tables whose names are built
// from a numeric registry id. Creating and saving both go through SaveParts, which writes the
// description rows, then the schema if it changed, then the chunks marked dirty; MarkClean clears
// the marks once the commit has succeeded. Load goes the other way and checks counts and
// references before handing the network out. A stored instance number tells whether the tables
// still belong to the network in memory, and a save count whether somebody else has saved since.
// Records are copied byte for byte, so the byte order is fixed at compile time.
static_assert(std::endian::native == std::endian::little, "stored records are little-endian images");

namespace kxnet {

namespace {

// Stored under the "Format" key and compared on load. A missing key reads as 0, so it is refused
// like any other mismatch.
constexpr int64_t kFormat = 1;
// Must equal the step in which DirtyChunks counts, because its chunk numbers are used directly as
// row keys. Presence bits are packed 64 to a word, so a chunk owns whole words only while this is
// a multiple of 64.
constexpr size_t kChunk = DirtyChunks::kRecords;

// Identifiers cannot be bound as parameters, so they are quoted into the SQL text. An inner quote
// is doubled: a"b becomes "a""b".
std::string Quote(const std::string& identifier) {
  std::string out = "\"";
  for (char c : identifier) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// A prepared statement, or the failure to prepare one.
class Statement {
 public:
  Statement(StoreDatabase* db, const std::string& sql) : s_(db->Prepare(sql)) {}
  // Check this before using any other member; the rest dereference s_ without testing it.
  bool Ok() const { return s_ != nullptr; }
  StoreStatement* operator->() const { return s_.get(); }
  void BindInt(int i, int64_t v) { s_->BindInt(i, v); }
  void BindText(int i, const std::wstring& v) { s_->BindText(i, WideToUtf8(v)); }
  void BindBlob(int i, const void* p, size_t n) { s_->BindBlob(i, p, n); }
  // S_OK means a row is ready, S_FALSE that the rows have run out, and a failure code that reading
  // broke off. The reading loops depend on telling these three apart.
  HRESULT Step() { return s_->Step(); }
  HRESULT Run() { return s_->Run(); }
  int64_t Int(int col) const { return s_->Int(col); }
  std::wstring Text(int col) const { return Utf8ToWide(s_->Text(col)); }

 private:
  std::unique_ptr<StoreStatement> s_;
};

// The do/while wrapper makes the macro a single statement, so it can stand under an unbraced if or
// for. The early return also runs the destructor of an open Savepoint, which rolls the work back.
#define KX_TRY(expr)                         \
  do {                                       \
    if (HRESULT hr_ = (expr); FAILED(hr_)) { \
      return hr_;                            \
    }                                        \
  } while (0)

// Can be run again at no harm, since existing tables are kept. Weight ids are unique only within
// one network, hence the two-column key.
HRESULT EnsureRegistry(StoreDatabase* db) {
  KX_TRY(db->Exec("CREATE TABLE IF NOT EXISTS " + Quote(kNetworksTable) +
                  " (\"ID\" INTEGER PRIMARY KEY, \"Name\" TEXT NOT NULL UNIQUE" + db->NoCaseCollation() + ")"));
  return db->Exec("CREATE TABLE IF NOT EXISTS " + Quote(kNetWeightsTable) +
                      " (\"NetworkID\" INTEGER NOT NULL, \"WeightID\" INTEGER NOT NULL, \"ElementTypes\" INTEGER NOT NULL,"
                      " \"Name\" TEXT NOT NULL, \"ValueType\" INTEGER NOT NULL, PRIMARY KEY (\"NetworkID\", \"WeightID\"))");
}

bool TableExists(StoreDatabase* db, const std::string& name) { return db->TableExists(name); }

HRESULT CreateChunkTable(StoreDatabase* db, const std::string& name) {
  return db->Exec("CREATE TABLE IF NOT EXISTS " + Quote(name) + " (\"Chunk\" INTEGER PRIMARY KEY, \"Data\" " + db->BlobType() + " NOT NULL)");
}

// Presence bits and values share a row, so a chunk's two halves are replaced together.
HRESULT CreateValueTable(StoreDatabase* db, const std::string& name) {
  return db->Exec("CREATE TABLE IF NOT EXISTS " + Quote(name) +
                      " (\"Chunk\" INTEGER PRIMARY KEY, \"Present\" " + db->BlobType() + " NOT NULL, \"Data\" " + db->BlobType() +
                     " NOT NULL)");
}

// Writes the chunks of a record array that changed and trims the rows past its end.
template <class T>
HRESULT WriteRecords(StoreDatabase* db, const std::string& table, const std::vector<T>& records, const DirtyChunks& dirty) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (!dirty.Any()) return S_OK;
  // Rounds up, so a partly filled last chunk gets its own row; an empty array gives 0 chunks.
  const size_t chunks = (records.size() + kChunk - 1) / kChunk;
  if (dirty.All()) KX_TRY(db->Exec("DELETE FROM " + Quote(table)));
  // Prepared once and run for each chunk. Replacing rather than inserting lets a changed chunk
  // overwrite the row it already has.
  Statement insert(db, db->ReplaceInto(Quote(table), "\"Chunk\", \"Data\"", "\"Chunk\"", 2));
  if (!insert.Ok()) return E_FAIL;
  auto write = [&](size_t c) -> HRESULT {
    // The last chunk is cut at the end of the array, not padded. ReadRecords expects exactly this
    // shorter length.
    const size_t begin = c * kChunk, end = std::min(records.size(), begin + kChunk);
    insert.BindInt(1, static_cast<int64_t>(c));
    insert.BindBlob(2, records.data() + begin, (end - begin) * sizeof(T));
    const HRESULT rc = insert.Run();
    return rc;
  };
  if (dirty.All()) {
    for (size_t c = 0; c < chunks; ++c) KX_TRY(write(c));
  } else {
    // A chunk may have been marked before the array shrank. It has no records left to write, and
    // the trim below removes its row.
    for (size_t c : dirty.Chunks())
      if (c < chunks) KX_TRY(write(c));
  }
  // Valid rows are numbered 0 to chunks - 1. With 3 chunks, rows 3 and up are left from a longer
  // array and would make ReadRecords report corruption.
  Statement trim(db, "DELETE FROM " + Quote(table) + " WHERE \"Chunk\" >= ?1");
  if (!trim.Ok()) return E_FAIL;
  trim.BindInt(1, static_cast<int64_t>(chunks));
  const HRESULT rc = trim.Run();
  return rc;
}

// The count comes from the description table, and the rows must fill it exactly: chunks 0, 1, 2
// and so on without a gap, each of the full expected length. Anything else is LN_E_CORRUPT, and
// the vector may then be partly filled.
template <class T>
HRESULT ReadRecords(StoreDatabase* db, const std::string& table, size_t count, std::vector<T>* out) {
  out->resize(count);
  Statement s(db, "SELECT \"Chunk\", \"Data\" FROM " + Quote(table) + " ORDER BY \"Chunk\"");
  if (!s.Ok()) return LN_E_CORRUPT;
  size_t expected = 0;
  HRESULT rc;
  while ((rc = s.Step()) == S_OK) {
    const size_t begin = expected * kChunk;
    // Refusing a chunk that begins at or past count also keeps the subtraction below from wrapping
    // around.
    if (s.Int(0) != static_cast<int64_t>(expected) || begin >= count) return LN_E_CORRUPT;
    const size_t n = std::min(kChunk, count - begin);
    // The blob length is compared before the copy, so memcpy neither reads past the blob nor
    // writes past the vector.
    if (static_cast<size_t>(s->Bytes(1)) != n * sizeof(T)) return LN_E_CORRUPT;
    std::memcpy(out->data() + begin, s->Blob(1), n * sizeof(T));
    ++expected;
  }
  // Catches rows missing at the end: with count = kChunk + 1, a single row covers only kChunk
  // records and fails. A count of 0 with no rows passes.
  if (FAILED(rc) || expected * kChunk < count) return LN_E_CORRUPT;
  return S_OK;
}

// Follows the pattern of WriteRecords, but each row carries two blobs cut from the same range of
// elements.
HRESULT WriteValues(StoreDatabase* db, const std::string& table, const ValueColumn& column) {
  if (!column.dirty.Any()) return S_OK;
  const size_t size = column.Size();
  const size_t chunks = (size + kChunk - 1) / kChunk;
  if (column.dirty.All()) KX_TRY(db->Exec("DELETE FROM " + Quote(table)));
  Statement insert(db, db->ReplaceInto(Quote(table), "\"Chunk\", \"Present\", \"Data\"", "\"Chunk\"", 3));
  if (!insert.Ok()) return E_FAIL;
  auto write = [&](size_t c) -> HRESULT {
    const size_t begin = c * kChunk, end = std::min(size, begin + kChunk);
    // Turns the element range into a range of 64-bit words, rounding the end up. Elements 0 to 129
    // give begin 0 and end 130, so words 0 to 2 and 24 bytes are written.
    const size_t wordBegin = begin / 64, wordEnd = (end + 63) / 64;
    insert.BindInt(1, static_cast<int64_t>(c));
    insert.BindBlob(2, column.present.data() + wordBegin, (wordEnd - wordBegin) * 8);
    insert.BindBlob(3, column.data.data() + begin * column.width, (end - begin) * column.width);
    const HRESULT rc = insert.Run();
    return rc;
  };
  if (column.dirty.All()) {
    for (size_t c = 0; c < chunks; ++c) KX_TRY(write(c));
  } else {
    for (size_t c : column.dirty.Chunks())
      if (c < chunks) KX_TRY(write(c));
  }
  return S_OK;
}

// Looser than ReadRecords: chunks may be missing, and their values stay as Resize left them. Each
// row is still checked against the element count before anything is copied.
HRESULT ReadValues(StoreDatabase* db, const std::string& table, size_t count, ValueColumn* column) {
  column->data.clear();
  column->present.clear();
  Statement s(db, "SELECT \"Chunk\", \"Present\", \"Data\" FROM " + Quote(table) + " ORDER BY \"Chunk\"");
  if (!s.Ok()) return LN_E_CORRUPT;
  HRESULT rc;
  while ((rc = s.Step()) == S_OK) {
    // Sized at the first row, so a column with nothing stored stays empty rather than taking up
    // memory for every element.
    if (column->Size() == 0) column->Resize(count);
    const int64_t c = s.Int(0);
    // The sign is tested before the cast, as a negative chunk number would turn into a huge
    // unsigned one.
    if (c < 0 || static_cast<size_t>(c) * kChunk >= count) return LN_E_CORRUPT;
    // A column may end before the element count: values were last written when it was smaller.
    const size_t begin = static_cast<size_t>(c) * kChunk;
    // The number of values follows from the blob length. In chunk 0 with width 8, 1040 bytes mean
    // 130 values, which call for 3 presence words, or 24 bytes, in the other blob.
    const size_t bytes = static_cast<size_t>(s->Bytes(2));
    const size_t end = begin + bytes / column->width;
    const size_t words = (end + 63) / 64 - begin / 64;
    // Refuses a blob that ends in the middle of a value, reaches past its chunk or the element
    // count, or disagrees with its presence blob. Both copies below rely on this.
    if (bytes % column->width != 0 || end > std::min(count, begin + kChunk) ||
        static_cast<size_t>(s->Bytes(1)) != words * 8)
      return LN_E_CORRUPT;
    std::memcpy(column->present.data() + begin / 64, s->Blob(1), words * 8);
    std::memcpy(column->data.data() + begin * column->width, s->Blob(2),
                (end - begin) * column->width);
  }
  // Only S_FALSE means that the rows were read to the end; a loop ended by a failed step must not
  // pass for a complete column.
  return rc == S_FALSE ? S_OK : LN_E_CORRUPT;
}

// Indexed by element type minus one. The letters are part of stored table names, so changing them
// or their order would lose existing columns.
const char kKinds[3] = {'J', 'E', 'T'};

// An atomic section that rolls back unless committed.
class Savepoint {
 public:
  // If the section could not be started, the destructor has nothing to undo, so callers must test
  // Ok() before they write.
  explicit Savepoint(StoreDatabase* db) : db_(db) { ok_ = db->BeginAtomic() == S_OK; }
  ~Savepoint() {
    if (ok_ && !done_) db_->RollbackAtomic();
  }
  bool Ok() const { return ok_; }
  HRESULT Commit() {
    done_ = true;
    return db_->CommitAtomic();
  }

 private:
  StoreDatabase* db_;
  bool ok_ = false;
  bool done_ = false;
};

}  // namespace

// Id 7 with suffix "Desc" gives N_7_Desc.
std::string NetworkTableName(int32_t networkId, const char* suffix) {
  return "N_" + std::to_string(networkId) + "_" + suffix;
}

// Network 7, kind J and weight 3 give N_7_J3.
std::string WeightTableName(int32_t networkId, char kind, int32_t weightId) {
  return "N_" + std::to_string(networkId) + "_" + kind + std::to_string(weightId);
}

bool NetworkStore::ReadOnly() const { return db_->ReadOnly(); }

// Filters the database's table list by name prefix and sorts the result, so the order does not
// depend on the database. After a failed step the list may be incomplete.
HRESULT NetworkStore::ListTables(StoreDatabase* db, int32_t id, std::vector<std::wstring>* names) {
  names->clear();
  Statement s(db, db->TableListQuery());
  if (!s.Ok()) return E_FAIL;
  // The closing underscore keeps network 1 from claiming the tables of network 12.
  const std::wstring prefix = L"N_" + std::to_wstring(id) + L"_";
  HRESULT rc = S_OK;
  while ((rc = s.Step()) == S_OK) {
    std::wstring name = s.Text(0);
    if (name.rfind(prefix, 0) == 0) names->push_back(std::move(name));
  }
  if (FAILED(rc)) return rc;
  std::sort(names->begin(), names->end());
  return S_OK;
}

// A name that is not found gives S_FALSE and an id of -1. S_FALSE counts as success and passes
// through KX_TRY, so callers have to look at the id.
HRESULT NetworkStore::FindId(StoreDatabase* db, const std::wstring& name, int32_t* id) {
  if (!id) return E_POINTER;
  *id = -1;
  // The registry is created by the first Register, so a database without it simply holds no
  // networks.
  if (!TableExists(db, kNetworksTable)) return S_FALSE;
  Statement s(db, "SELECT \"ID\" FROM " + Quote(kNetworksTable) + " WHERE " + db->SameNameCondition("\"Name\"", 1));
  if (!s.Ok()) return E_FAIL;
  s.BindText(1, name);
  const HRESULT rc = s.Step();
  if (rc == S_OK) {
    *id = static_cast<int32_t>(s.Int(0));
    return S_OK;
  }
  return rc;
}

// Opens no atomic section itself; CreateNew wraps it in one, so a failure later in the creation
// takes the registry row back too.
HRESULT NetworkStore::Register(StoreDatabase* db, const std::wstring& name, int32_t* id) {
  if (!id) return E_POINTER;
  *id = -1;
  if (name.empty()) return E_INVALIDARG;
  KX_TRY(EnsureRegistry(db));
  int32_t existing = -1;
  KX_TRY(FindId(db, name, &existing));
  if (existing >= 0) return LN_E_EXISTS;
  // Ids 1, 2 and 5 give 6, and an empty table gives 1. Once network 5 is dropped, the next id is
  // 3, so an id can come to name a different network; the instance number tells them apart.
  Statement next(db, "SELECT COALESCE(MAX(\"ID\"), 0) + 1 FROM " + Quote(kNetworksTable));
  if (!next.Ok()) return E_FAIL;
  // An aggregate without grouping yields one row even for an empty table, so having no row here is
  // an error.
  if (const HRESULT rc = next.Step(); rc != S_OK) return FAILED(rc) ? rc : E_FAIL;
  const int64_t newId = next.Int(0);
  if (newId > INT32_MAX) return E_FAIL;
  Statement s(db, "INSERT INTO " + Quote(kNetworksTable) + " (\"ID\", \"Name\") VALUES (?1, ?2)");
  if (!s.Ok()) return E_FAIL;
  s.BindInt(1, newId);
  s.BindText(2, name);
  if (const HRESULT rc = s.Run(); FAILED(rc)) return rc;
  *id = static_cast<int32_t>(newId);
  return S_OK;
}

// Registers the name, creates the tables and writes the contents in one atomic section. The id is
// handed out only after the commit, so on failure the caller sees -1.
HRESULT NetworkStore::CreateNew(StoreDatabase* db, Network& network, int32_t* id) {
  if (!id) return E_POINTER;
  *id = -1;
  if (db->ReadOnly()) return LN_E_READ_ONLY;
  std::random_device entropy;
  // Joins two 32-bit draws into one 64-bit number. Setting the lowest bit keeps it from being 0,
  // the value ReadDescInt returns for a missing key.
  network.instance_ = static_cast<int64_t>((uint64_t{entropy()} << 32 | entropy()) | 1);
  Savepoint sp(db);
  if (!sp.Ok()) return E_FAIL;
  int32_t newId = -1;
  KX_TRY(Register(db, network.Name(), &newId));
  NetworkStore store(db, newId);
  KX_TRY(store.CreateTables(network));
  KX_TRY(sp.Commit());
  MarkClean(network);
  *id = newId;
  return S_OK;
}

// Marks the schema and the six record arrays as changed, so that SaveParts writes them in full
// rather than only what was edited. Needs the caller's atomic section.
HRESULT NetworkStore::CreateTables(Network& network) {
  // The value column takes any type because the same table holds numbers and texts.
  KX_TRY(db_->Exec("CREATE TABLE IF NOT EXISTS " + Quote(NetworkTableName(id_, "Desc")) + " (\"Key\" TEXT PRIMARY KEY, \"Value\"" +
                   db_->AnyValueType() + ")"));
  for (const char* suffix : {"JDesc", "EDesc", "ETopo", "TDesc", "TDefn", "TDefn2"})
    KX_TRY(CreateChunkTable(db_, NetworkTableName(id_, suffix)));
  network.schemaDirty_ = true;
  for (DirtyChunks* d : {&network.junctionsDirty_, &network.edgesDirty_, &network.turnsDirty_, &network.edgeEndsDirty_,
                         &network.turnRecordsDirty_, &network.turnEdgeListDirty_})
    d->MarkAll();
  return SaveParts(network);
}

// Refuses to overwrite another save. If two objects load at save count 4, the first to save stores
// 5; the second then finds 5 against its own 4 and gets LN_E_CONFLICT. The check and the writes
// share one atomic section.
HRESULT NetworkStore::Save(Network& network) {
  if (ReadOnly()) return LN_E_READ_ONLY;
  Savepoint sp(db_);
  if (!sp.Ok()) return E_FAIL;
  KX_TRY(CheckSameNetwork(network));
  int64_t stored = 0;
  KX_TRY(ReadDescInt("SaveCount", &stored));
  if (stored != network.saveCount_) return LN_E_CONFLICT;
  // Raised before SaveParts, which writes it. It is lowered again on failure, or the next attempt
  // would be taken for a conflict.
  ++network.saveCount_;
  HRESULT hr = SaveParts(network);
  if (SUCCEEDED(hr)) hr = sp.Commit();
  if (FAILED(hr)) {
    --network.saveCount_;
    return hr;
  }
  MarkClean(network);
  return S_OK;
}

// A key of the description table; 0 when the key is absent.
HRESULT NetworkStore::ReadDescInt(const char* key, int64_t* value) {
  *value = 0;
  Statement s(db_, "SELECT \"Value\" FROM " + Quote(NetworkTableName(id_, "Desc")) + " WHERE \"Key\" = ?1");
  // Tells a network that has been dropped from one whose description table exists but cannot be
  // queried.
  if (!s.Ok()) return TableExists(db_, NetworkTableName(id_, "Desc")) ? LN_E_CORRUPT : LN_E_NOT_FOUND;
  s->BindText(1, key);
  const HRESULT rc = s.Step();
  if (rc == S_OK) *value = s.Int(0);
  // Having no row is S_FALSE, which is turned into S_OK with the value 0.
  return SUCCEEDED(rc) ? S_OK : rc;
}

// Only after a commit is the stored image the one in memory.
void NetworkStore::MarkClean(Network& network) {
  network.schemaDirty_ = false;
  // Kept until the commit, because a save that was rolled back has to drop these attributes'
  // tables again next time.
  network.droppedAttributes_.clear();
  network.elementsReset_ = false;
  for (DirtyChunks* d : {&network.junctionsDirty_, &network.edgesDirty_, &network.turnsDirty_, &network.edgeEndsDirty_,
                         &network.turnRecordsDirty_, &network.turnEdgeListDirty_})
    d->Clear();
  for (auto& a : network.attributes_)
    for (auto& c : a->columns) c.dirty.Clear();
}

// Must run inside the caller's atomic section: a failure halfway leaves some tables new and others
// old until the rollback. The description rows are written on every call, the rest only where
// marked.
HRESULT NetworkStore::SaveParts(Network& n) {
  {
    Statement put(db_,
                  db_->ReplaceInto(Quote(NetworkTableName(id_, "Desc")), "\"Key\", \"Value\"", "\"Key\"", 2));
    if (!put.Ok()) return E_FAIL;
    auto putInt = [&](const char* key, int64_t value) {
      put->BindText(1, key);
      put.BindInt(2, value);
      return put.Run();
    };
    auto putText = [&](const char* key, const std::wstring& value) {
      put->BindText(1, key);
      put.BindText(2, value);
      return put.Run();
    };
    // The list is built first, so every put runs before the loop looks at a result; the first
    // failure in list order is returned. Load sizes its vectors from the counts written here.
    for (HRESULT rc :
         {putInt("Format", kFormat), putText("Name", n.name_), putInt("SupportsTurns", n.supportsTurns_ ? 1 : 0),
          putText("Keyword", n.keyword_), putInt("Instance", n.instance_), putInt("SaveCount", n.saveCount_),
          putInt("NextAttributeID", n.nextAttributeId_), putInt("Revision", n.revision_),
          putInt("TurnRevision", n.turnRevision_), putInt("ValueRevision", n.valueRevision_),
          putInt("JunctionCount", n.Count(kJunction)), putInt("EdgeCount", n.Count(kEdge)),
          putInt("TurnCount", n.Count(kTurn)), putInt("AttributeCount", static_cast<int64_t>(n.attributes_.size())),
          putInt("TurnEdgeCount", static_cast<int64_t>(n.turnEdgeList_.size()))})
      if (FAILED(rc)) return rc;
  }

  if (n.schemaDirty_) {
    // An attribute need not have had a table for each element type, hence IF EXISTS over all three
    // kinds.
    for (int32_t id : n.droppedAttributes_)
      for (char kind : kKinds) KX_TRY(db_->Exec("DROP TABLE IF EXISTS " + Quote(WeightTableName(id_, kind, id))));
    // The weight rows are deleted and written anew, which covers added, changed and dropped
    // attributes alike.
    Statement clear(db_, "DELETE FROM " + Quote(kNetWeightsTable) + " WHERE \"NetworkID\" = ?1");
    if (!clear.Ok()) return E_FAIL;
    clear.BindInt(1, id_);
    if (const HRESULT rc = clear.Run(); FAILED(rc)) return rc;
    Statement add(db_, "INSERT INTO " + Quote(kNetWeightsTable) +
                           " (\"NetworkID\", \"WeightID\", \"ElementTypes\", \"Name\", \"ValueType\") VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!add.Ok()) return E_FAIL;
    for (const auto& a : n.attributes_) {
      add.BindInt(1, id_);
      add.BindInt(2, a->id);
      add.BindInt(3, a->elementTypes);
      add.BindText(4, a->name);
      add.BindInt(5, a->valueType);
      if (const HRESULT rc = add.Run(); FAILED(rc)) return rc;
      // Column returns null for an element type the attribute does not cover, and no table is made
      // for it. Existing tables keep their values.
      for (int32_t type = kJunction; type <= kTurn; ++type)
        if (a->Column(type)) KX_TRY(CreateValueTable(db_, WeightTableName(id_, kKinds[type - 1], a->id)));
    }
  }

  // Arrays without marks return at once, so a small edit costs only the chunks it touched.
  KX_TRY(WriteRecords(db_, NetworkTableName(id_, "JDesc"), n.junctions_, n.junctionsDirty_));
  KX_TRY(WriteRecords(db_, NetworkTableName(id_, "EDesc"), n.edges_, n.edgesDirty_));
  KX_TRY(WriteRecords(db_, NetworkTableName(id_, "ETopo"), n.edgeEnds_, n.edgeEndsDirty_));
  KX_TRY(WriteRecords(db_, NetworkTableName(id_, "TDesc"), n.turns_, n.turnsDirty_));
  KX_TRY(WriteRecords(db_, NetworkTableName(id_, "TDefn"), n.turnRecords_, n.turnRecordsDirty_));
  KX_TRY(WriteRecords(db_, NetworkTableName(id_, "TDefn2"), n.turnEdgeList_, n.turnEdgeListDirty_));
  // Has to follow the schema step, which creates the tables of new attributes.
  for (const auto& a : n.attributes_)
    for (int32_t type = kJunction; type <= kTurn; ++type)
      if (const ValueColumn* c = a->Column(type))
        KX_TRY(WriteValues(db_, WeightTableName(id_, kKinds[type - 1], a->id), *c));
  return S_OK;
}

// Reads the description first, since its counts size everything after it. The output stays null
// until all checks have passed, so a caller never receives a half-read network.
HRESULT NetworkStore::Load(std::unique_ptr<Network>* out) {
  if (!out) return E_POINTER;
  out->reset();
  // Every table is read from one state of the database: a save by another connection lands
  // before the read or after it, never between two of its tables.
  Savepoint snapshot(db_);
  if (!snapshot.Ok()) return E_FAIL;
  const std::string descTable = NetworkTableName(id_, "Desc");
  if (!TableExists(db_, descTable)) return LN_E_NOT_FOUND;
  // Lookups with [] give 0 or an empty text for a missing key, so an absent number is treated as
  // 0.
  std::map<std::string, int64_t> ints;
  std::map<std::string, std::wstring> texts;
  {
    Statement s(db_, "SELECT \"Key\", \"Value\" FROM " + Quote(descTable));
    if (!s.Ok()) return LN_E_CORRUPT;
    while (s.Step() == S_OK) {
      const std::string key = WideToUtf8(s.Text(0));
      // Texts are the two names; every other key holds a number.
      if (key == "Name" || key == "Keyword")
        texts[key] = s.Text(1);
      else
        ints[key] = s.Int(1);
    }
  }
  if (ints["Format"] != kFormat) return LN_E_CORRUPT;
  auto n = std::make_unique<Network>(texts["Name"], ints["SupportsTurns"] != 0, texts["Keyword"]);
  n->instance_ = ints["Instance"];
  n->saveCount_ = ints["SaveCount"];
  n->nextAttributeId_ = static_cast<int32_t>(ints["NextAttributeID"]);
  n->revision_ = static_cast<int32_t>(ints["Revision"]);
  n->turnRevision_ = static_cast<int32_t>(ints["TurnRevision"]);
  n->valueRevision_ = ints["ValueRevision"];
  const int64_t counts[4] = {ints["JunctionCount"], ints["EdgeCount"], ints["TurnCount"], ints["TurnEdgeCount"]};
  // Bounds the counts before they size any vector, so a damaged number is refused instead of
  // causing a huge allocation.
  for (int64_t c : counts)
    if (c < 0 || c > (int64_t{1} << 40)) return LN_E_CORRUPT;
  // Elements are numbered from 1 and slot 0 is a placeholder, so 3 junctions take 4 records. The
  // turn edge list has no such slot and uses its count as it is.
  const size_t nj = static_cast<size_t>(counts[0]) + 1, ne = static_cast<size_t>(counts[1]) + 1,
               nt = static_cast<size_t>(counts[2]) + 1;
  KX_TRY(ReadRecords(db_, NetworkTableName(id_, "JDesc"), nj, &n->junctions_));
  KX_TRY(ReadRecords(db_, NetworkTableName(id_, "EDesc"), ne, &n->edges_));
  KX_TRY(ReadRecords(db_, NetworkTableName(id_, "ETopo"), ne, &n->edgeEnds_));
  KX_TRY(ReadRecords(db_, NetworkTableName(id_, "TDesc"), nt, &n->turns_));
  KX_TRY(ReadRecords(db_, NetworkTableName(id_, "TDefn"), nt, &n->turnRecords_));
  KX_TRY(ReadRecords(db_, NetworkTableName(id_, "TDefn2"), static_cast<size_t>(counts[3]), &n->turnEdgeList_));

  // A damaged image must not make a later query read out of bounds.
  const int64_t junctions = counts[0], edges = counts[1];
  for (size_t e = 1; e < ne; ++e) {
    const EdgeEnds& ends = n->edgeEnds_[e];
    if (ends.from < 1 || ends.from > junctions || ends.to < 1 || ends.to > junctions) return LN_E_CORRUPT;
  }
  for (size_t t = 1; t < nt; ++t) {
    const TurnRecord& r = n->turnRecords_[t];
    // firstEdge is compared first so that the subtraction cannot wrap. With a list of 10,
    // firstEdge 8 and edgeCount 3, only 2 entries remain and the turn is refused. A turn also
    // needs at least two edges.
    if (r.junction < 1 || r.junction > junctions || r.edgeCount < 2 || r.firstEdge > n->turnEdgeList_.size() ||
        r.edgeCount > n->turnEdgeList_.size() - r.firstEdge)
      return LN_E_CORRUPT;
    for (uint32_t k = 0; k < r.edgeCount; ++k) {
      const int64_t edge = n->turnEdgeList_[r.firstEdge + k];
      if (edge < 1 || edge > edges) return LN_E_CORRUPT;
    }
  }

  if (TableExists(db_, kNetWeightsTable)) {
    Statement s(db_, "SELECT \"WeightID\", \"ElementTypes\", \"Name\", \"ValueType\" FROM " + Quote(kNetWeightsTable) +
                         " WHERE \"NetworkID\" = ?1 ORDER BY \"WeightID\"");
    if (!s.Ok()) return LN_E_CORRUPT;
    s.BindInt(1, id_);
    while (s.Step() == S_OK) {
      auto a = std::make_unique<Attribute>();
      a->id = static_cast<int32_t>(s.Int(0));
      a->elementTypes = static_cast<int32_t>(s.Int(1));
      a->name = s.Text(2);
      a->valueType = static_cast<int32_t>(s.Int(3));
      // A width of 0 marks a value type that cannot be stored, and ReadValues divides by the
      // width. The mask must name at least one element type and no unknown one.
      if (ValueWidth(a->valueType) == 0 || a->elementTypes == 0 ||
          (a->elementTypes & ~(kMaskJunction | kMaskEdge | kMaskTurn)) != 0)
        return LN_E_CORRUPT;
      for (auto& c : a->columns) c.width = ValueWidth(a->valueType);
      n->attributes_.push_back(std::move(a));
    }
  }
  // Rows come by ascending id: ids must be new and below the next id, or two columns would meet.
  for (size_t i = 0; i < n->attributes_.size(); ++i)
    if (n->attributes_[i]->id < 1 || n->attributes_[i]->id >= n->nextAttributeId_ ||
        (i > 0 && n->attributes_[i]->id == n->attributes_[i - 1]->id))
      return LN_E_CORRUPT;
  n->IndexAttributes();
  for (auto& a : n->attributes_)
    for (int32_t type = kJunction; type <= kTurn; ++type)
      if (ValueColumn* c = a->Column(type))
        KX_TRY(
            ReadValues(db_, WeightTableName(id_, kKinds[type - 1], a->id), static_cast<size_t>(n->Count(type)) + 1, c));

  // Comes after the range checks on turns and their edges, so it works only on references that
  // exist.
  n->RebuildTurnIndex();
  KX_TRY(snapshot.Commit());
  *out = std::move(n);
  return S_OK;
}

// Compares counters and counts from the description table, not the contents. A difference is S_OK
// with *same false; a different instance, or no table, is LN_E_NOT_FOUND.
HRESULT NetworkStore::MatchesStored(const Network& n, bool* same) {
  if (!same) return E_POINTER;
  *same = false;
  const std::string descTable = NetworkTableName(id_, "Desc");
  if (!TableExists(db_, descTable)) return LN_E_NOT_FOUND;
  Statement s(db_, "SELECT \"Key\", \"Value\" FROM " + Quote(descTable));
  if (!s.Ok()) return LN_E_CORRUPT;
  std::map<std::string, int64_t> ints;
  while (s.Step() == S_OK) ints[WideToUtf8(s.Text(0))] = s.Int(1);
  if (ints["Instance"] != n.instance_) return LN_E_NOT_FOUND;
  *same = ints["SaveCount"] == n.saveCount_ && ints["Revision"] == n.revision_ &&
          ints["TurnRevision"] == n.turnRevision_ && ints["ValueRevision"] == n.valueRevision_ &&
          ints["NextAttributeID"] == n.nextAttributeId_ && ints["JunctionCount"] == n.Count(kJunction) &&
          ints["EdgeCount"] == n.Count(kEdge) && ints["TurnCount"] == n.Count(kTurn) &&
          ints["AttributeCount"] == static_cast<int64_t>(n.attributes_.size());
  return S_OK;
}

// The id alone is not enough, as it may have been given to a newer network after a deletion.
HRESULT NetworkStore::CheckSameNetwork(const Network& n) {
  if (!TableExists(db_, NetworkTableName(id_, "Desc"))) return LN_E_NOT_FOUND;
  int64_t stored = 0;
  KX_TRY(ReadDescInt("Instance", &stored));
  return stored == n.instance_ ? S_OK : LN_E_NOT_FOUND;
}

// Removes the value tables, weight rows, own tables and registry row in one atomic section, so a
// failed step leaves the network as it was.
HRESULT NetworkStore::Drop() {
  if (ReadOnly()) return LN_E_READ_ONLY;
  Savepoint sp(db_);
  if (!sp.Ok()) return E_FAIL;
  if (TableExists(db_, kNetWeightsTable)) {
    // The ids are collected first and the query closed before the tables are dropped; they are the
    // only record of which value tables exist.
    std::vector<int32_t> weights;
    {
      Statement s(db_, "SELECT \"WeightID\" FROM " + Quote(kNetWeightsTable) + " WHERE \"NetworkID\" = ?1");
      if (!s.Ok()) return E_FAIL;
      s.BindInt(1, id_);
      while (s.Step() == S_OK) weights.push_back(static_cast<int32_t>(s.Int(0)));
    }
    for (int32_t w : weights)
      for (char kind : kKinds) KX_TRY(db_->Exec("DROP TABLE IF EXISTS " + Quote(WeightTableName(id_, kind, w))));
    Statement del(db_, "DELETE FROM " + Quote(kNetWeightsTable) + " WHERE \"NetworkID\" = ?1");
    if (!del.Ok()) return E_FAIL;
    del.BindInt(1, id_);
    if (const HRESULT rc = del.Run(); FAILED(rc)) return rc;
  }
  for (const char* suffix : kTableSuffixes)
    KX_TRY(db_->Exec("DROP TABLE IF EXISTS " + Quote(NetworkTableName(id_, suffix))));
  if (TableExists(db_, kNetworksTable)) {
    Statement del(db_, "DELETE FROM " + Quote(kNetworksTable) + " WHERE \"ID\" = ?1");
    if (!del.Ok()) return E_FAIL;
    del.BindInt(1, id_);
    if (const HRESULT rc = del.Run(); FAILED(rc)) return rc;
  }
  return sp.Commit();
}

HRESULT NetworkStore::Rename(const std::wstring& newName, Network* model) {
  if (newName.empty()) return E_INVALIDARG;
  if (ReadOnly()) return LN_E_READ_ONLY;
  int32_t existing = -1;
  KX_TRY(FindId(db_, newName, &existing));
  // A match on this network's own row is allowed, so a new name that compares equal to the old one
  // goes through.
  if (existing >= 0 && existing != id_) return LN_E_EXISTS;
  Savepoint sp(db_);
  if (!sp.Ok()) return E_FAIL;
  {
    // An UPDATE that matches no row still succeeds, so a missing network has to be detected
    // beforehand.
    Statement s(db_, "SELECT 1 FROM " + Quote(kNetworksTable) + " WHERE \"ID\" = ?1");
    if (!s.Ok()) return E_FAIL;
    s.BindInt(1, id_);
    const HRESULT rc = s.Step();
    if (FAILED(rc)) return rc;
    if (rc != S_OK) return LN_E_NOT_FOUND;
  }
  {
    Statement s(db_, "UPDATE " + Quote(kNetworksTable) + " SET \"Name\" = ?1 WHERE \"ID\" = ?2");
    if (!s.Ok()) return E_FAIL;
    s.BindText(1, newName);
    s.BindInt(2, id_);
    KX_TRY(s.Run());
  }
  {
    // The name is stored twice: FindId searches the registry, while Load takes it from here. Both
    // change in the same atomic section.
    Statement s(db_, "UPDATE " + Quote(NetworkTableName(id_, "Desc")) + " SET \"Value\" = ?1 WHERE \"Key\" = 'Name'");
    if (!s.Ok()) return E_FAIL;
    s.BindText(1, newName);
    KX_TRY(s.Run());
  }
  KX_TRY(sp.Commit());
  // Done only after the commit. SaveParts writes the name from memory, so a model left with the
  // old one would put it back at its next save.
  if (model) model->name_ = newName;
  return S_OK;
}

}  // namespace kxnet
