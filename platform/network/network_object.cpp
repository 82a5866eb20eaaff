// The faces of an open logical network over its in-memory model, and its forward-star object.
#include "platform/network/network_object.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "platform/network/host_objects.h"
#include "platform/network/workspace_networks.h"

namespace kxnet {

namespace {

// The largest count the LONG forms of AddJunction, AddEdge and AddTurn accept before they refuse
// to add more; the LONGLONG forms have no such check.
constexpr int64_t kLongMax = std::numeric_limits<LONG>::max();

// network_ is null once DeleteStored has run, so this stands before each use of the model. Inside
// a Guarded lambda it returns from the lambda, and Guarded passes the code on. The do-while makes
// it a single statement that takes a semicolon.
#define KX_NETWORK_OR_FAIL()              \
  do {                                    \
    if (!network_) return LN_E_NOT_FOUND; \
  } while (0)

// VARIANT_TRUE is -1, not 1, so a C++ bool must be mapped and not merely converted.
VARIANT_BOOL Vb(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

// Allocation failures end as E_OUTOFMEMORY at the face; the model has undone the failed call.
template <class F>
HRESULT Guarded(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::length_error&) {
    // A container asked to grow past its max_size throws length_error instead of bad_alloc; to the
    // caller both mean the same. Other exceptions are not caught here.
    return E_OUTOFMEMORY;
  }
}

// The description is a snapshot filled from the model's attribute; changing it does not change the
// network. On failure *out is not written, so the callers set it to null first.
HRESULT MakeDescription(const Attribute& a, ILogicalNetworkAttribute** out) {
  AttributeDescription* d = new (std::nothrow) AttributeDescription();
  if (!d) return E_OUTOFMEMORY;
  d->id = a.id;
  d->name = a.name;
  d->valueType = a.valueType;
  d->elementTypes = a.elementTypes;
  *out = d;  // the construction reference goes to the caller
  return S_OK;
}

// The list is taken by value and moved on, so callers can pass a model result or a list of their
// own without a further copy here.
HRESULT MakeEnum(std::vector<int64_t> eids, IEnumNetworkEID** out) {
  return MakeObject<EidEnumerator>(out, std::move(eids));
}

// Answers from the network's own adjacency index, without copying it: only the turns of a query
// from an element are worked out into a list of their own.
class ForwardStarObject final : public ComImpl<ILogicalNetworkForwardStar, ILogicalNetworkForwardStarSettings> {
 public:
  // keep_ holds the network through one of its COM faces so that it outlives this object; network_
  // is the same object under its concrete type, which is needed to call Model().
  explicit ForwardStarObject(LogicalNetworkObject* network)
      : keep_(static_cast<ILogicalNetwork*>(network)), network_(network) {}

  // Type 0 tells Find that there is no from-element. The turn answers of such a query are -1, with
  // byEdges true.
  HRESULT FindAdjacencies(LONGLONG junction, LONG* count) override { return Find(0, -1, junction, count); }
  HRESULT FindAdjacenciesFrom(LONG fromType, LONGLONG from, LONGLONG junction, LONG* count) override {
    // Type 0 is refused here because Find reads it as "no from-element", which would silently drop
    // the caller's from id.
    if (fromType != kEdge && fromType != kTurn) return E_INVALIDARG;
    return Find(fromType, from, junction, count);
  }
  HRESULT QueryAdjacentEdge(LONG index, LONGLONG* edge, VARIANT_BOOL* endsHere, VARIANT*) override {
    if (!edge || !endsHere) return E_POINTER;
    // Check may repeat the query before it tests the index, so list_ must not be read ahead of it.
    if (HRESULT hr = Check(index); FAILED(hr)) return hr;
    *edge = list_.Edge(index);
    *endsHere = Vb(list_.EndsHere(index));
    return S_OK;
  }
  HRESULT QueryAdjacentJunction(LONG index, LONGLONG* junction, VARIANT*) override {
    if (!junction) return E_POINTER;
    if (HRESULT hr = Check(index); FAILED(hr)) return hr;
    *junction = list_.Far(index);
    return S_OK;
  }
  HRESULT QueryAdjacentTurn(LONG index, LONGLONG* turn, VARIANT_BOOL* byEdges, VARIANT*) override {
    // turns_ runs parallel to list_ and counts only when the query had a from-element. A negative
    // entry means no turn was found for that adjacency, which is what byEdges reports.
    if (!turn || !byEdges) return E_POINTER;
    if (HRESULT hr = Check(index); FAILED(hr)) return hr;
    *turn = fromType_ ? turns_[static_cast<size_t>(index)] : -1;
    *byEdges = Vb(*turn < 0);
    return S_OK;
  }
  HRESULT QueryAdjacencyRows(LONG first, LONG capacity, AdjacencyRow* rows, LONG* written) override {
    if (!rows || !written) return E_POINTER;
    *written = 0;
    // This comes before the range test because a repeated query can change list_.count.
    if (HRESULT hr = Current(); FAILED(hr)) return hr;
    // first may equal the count, which writes no rows, so a caller paging through the list ends
    // without an error. With 5 adjacencies, first 3 and capacity 10 write 2 rows, first 5 writes 0
    // and first 6 is refused.
    if (first < 0 || first > list_.count || capacity < 0) return E_INVALIDARG;
    *written = WriteRows(first, capacity, rows);
    return S_OK;
  }
  // Joins a find and the first read in one call. count is the full number of adjacencies and
  // written may be smaller; the rest can be fetched with QueryAdjacencyRows, starting at written.
  // Null rows with capacity 0 only count.
  HRESULT FindAdjacencyRows(LONG fromType, LONGLONG from, LONGLONG junction, LONG capacity, AdjacencyRow* rows,
                            LONG* count, LONG* written) override {
    if (!count || !written || (!rows && capacity > 0)) return E_POINTER;
    *written = 0;
    // The comma expression clears *count before the error is returned, since Find, which otherwise
    // does so, is not reached.
    if (capacity < 0 || (fromType && fromType != kEdge && fromType != kTurn)) return (*count = 0), E_INVALIDARG;
    if (HRESULT hr = Find(fromType, from, junction, count); FAILED(hr)) return hr;
    *written = WriteRows(0, capacity, rows);
    return S_OK;
  }
  // Hands out pointers instead of rows. They are borrowed: entries and ends belong to the
  // network's index, and turns to turns_, which a later find on this object may rewrite. They must
  // not be freed or kept across an edit, a Refresh or another find.
  HRESULT FindAdjacencySpan(LONG fromType, LONGLONG from, LONGLONG junction, AdjacencySpan* span) override {
    if (!span) return E_POINTER;
    if (fromType && fromType != kEdge && fromType != kTurn) return (*span = AdjacencySpan{}), E_INVALIDARG;
    LONG count = 0;
    if (HRESULT hr = Find(fromType, from, junction, &count); FAILED(hr)) return (*span = AdjacencySpan{}), hr;
    // ends goes out as a flat LONGLONG array with two slots per EdgeEnds, so record 3 starts at
    // slot 6. Another field or padding in EdgeEnds would shift every later record, and this stops
    // the build in that case.
    static_assert(sizeof(EdgeEnds) == 2 * sizeof(LONGLONG));
    span->entries = list_.entries;
    span->ends = &list_.ends->from;
    // Without a from-element turns_ may still hold the answers of an earlier query, so null is
    // given instead.
    span->turns = fromType ? turns_.data() : nullptr;
    const std::span<const uint8_t> filter = model_->EdgeTurnFilter();
    span->edgeInTurn = filter.data();
    span->edgeInTurnSize = static_cast<LONGLONG>(filter.size());
    span->count = count;
    return S_OK;
  }
  // Gives the index of the whole network, independent of the last find. The caller keeps the stamp
  // and asks IndexCurrent with it before using the pointers again.
  HRESULT GetAdjacencyIndex(AdjacencyIndex* index) override {
    if (!index) return E_POINTER;
    *index = AdjacencyIndex{};
    const Network* model = network_->Model();
    if (!model) return LN_E_NOT_FOUND;
    Network::AdjacencyIndex whole{};
    // Asking for the whole index may allocate, hence the guard. The comma stores the result and
    // then yields S_OK as the lambda's answer.
    if (HRESULT hr = Guarded([&] { return (whole = model->WholeAdjacency()), S_OK; }); FAILED(hr)) return hr;
    index->start = whole.start;
    index->rows = whole.rows;
    index->ends = &whole.ends->from;
    index->junctions = whole.junctions;
    index->stamp = whole.stamp;
    // Refresh can put another Network in place, and a stamp is only meaningful for the model that
    // issued it, so the model is remembered along with it.
    indexModel_ = model;
    return S_OK;
  }
  // S_FALSE means the index must be fetched again: the elements changed, the model was replaced or
  // deleted, or no index was handed out yet. S_FALSE passes SUCCEEDED, so a caller must compare
  // with S_OK.
  HRESULT IndexCurrent(ULONGLONG stamp) override {
    const Network* model = network_->Model();
    return model && model == indexModel_ && model->AdjacencyCurrent(stamp) ? S_OK : S_FALSE;
  }
  // Takes effect with the next find. The list already held keeps the direction stored in
  // forwardOfList_, even when it has to be made again.
  HRESULT put_IsForwardTraversal(VARIANT_BOOL forward) override {
    forward_ = forward != 0;
    return S_OK;
  }

 private:
  HRESULT Find(LONG fromType, int64_t from, int64_t junction, LONG* count) {
    if (!count) return E_POINTER;
    *count = 0;
    // The whole query is recorded, direction included, so that Current can repeat it later without
    // the caller.
    fromType_ = fromType;
    from_ = from;
    junction_ = junction;
    forwardOfList_ = forward_;
    model_ = network_->Model();
    // With the network deleted, model_ stays null, so Current does not try again and Check refuses
    // the indexes of the emptied list.
    if (!model_) return (list_ = AdjacencyList()), LN_E_NOT_FOUND;
    // The first query builds the adjacency index, which may run out of memory.
    if (HRESULT hr = Guarded([&] { return model_->Adjacent(junction, &list_); }); FAILED(hr)) {
      list_ = AdjacencyList();
      return hr;
    }
    if (fromType) {
      // list_ is passed in so that turns_[k] belongs to adjacency k. If this step fails the list
      // is dropped as well, so the two cannot disagree.
      const HRESULT hr = Guarded([&] { return model_->AdjacentTurns(junction, fromType, from, forward_, list_, &turns_); });
      if (FAILED(hr)) {
        list_ = AdjacencyList();
        return hr;
      }
    }
    *count = list_.count;
    return S_OK;
  }
  // Expects 0 <= first <= list_.count and capacity >= 0, which keeps n from going negative. With 5
  // adjacencies, first 3 and capacity 10 give min(10, 2) = 2 rows.
  LONG WriteRows(LONG first, LONG capacity, AdjacencyRow* rows) const {
    const LONG n = std::min<LONG>(capacity, list_.count - first);
    // Without a from-element the turn columns are constant, so this loop leaves turns_ alone; it
    // may be empty or left over from an earlier query.
    if (!fromType_) {
      for (LONG i = 0; i < n; ++i) {
        AdjacencyRow& row = rows[i];
        const LONG k = first + i;
        row.edge = list_.Edge(k);
        row.junction = list_.Far(k);
        row.turn = -1;
        // Negating the bool as an integer gives the VARIANT_BOOL values without a branch: true
        // becomes -1, which is VARIANT_TRUE, and false stays 0.
        row.endsHere = static_cast<VARIANT_BOOL>(-static_cast<int16_t>(list_.EndsHere(k)));
        row.byEdges = VARIANT_TRUE;
      }
      return n;
    }
    for (LONG i = 0; i < n; ++i) {
      AdjacencyRow& row = rows[i];
      const LONG k = first + i;
      row.edge = list_.Edge(k);
      row.endsHere = static_cast<VARIANT_BOOL>(-static_cast<int16_t>(list_.EndsHere(k)));
      row.junction = list_.Far(k);
      row.turn = fromType_ ? turns_[static_cast<size_t>(k)] : -1;
      // A turn of -1 makes the comparison 1 and the result -1, VARIANT_TRUE; a turn of 7 gives 0.
      row.byEdges = static_cast<VARIANT_BOOL>(-static_cast<int16_t>(row.turn < 0));
    }
    return n;
  }
  // The list points into the network's index: when the elements changed since the query, the
  // query is made again so the answers stay those of the current network.
  HRESULT Check(LONG index) {
    if (HRESULT hr = Current(); FAILED(hr)) return hr;
    // Tested against the list as it is after Current, so an index that was valid before an edit
    // can be refused now.
    if (index < 0 || index >= list_.count) return E_INVALIDARG;
    return S_OK;
  }
  HRESULT Current() {
    // The order of the tests matters: Refresh or Delete may have destroyed the object model_
    // points to, so the pointers are compared first and AdjacencyCurrent is called only on the
    // network's present model. Before the first query model_ is null and there is nothing to
    // renew.
    if (model_ && (model_ != network_->Model() || !model_->AdjacencyCurrent(list_.stamp))) {
      const bool forward = forward_;
      // The query is repeated in the direction it was made with, not the one set since. The
      // caller's setting is put back before the result is looked at, so a failure does not lose
      // it.
      forward_ = forwardOfList_;
      LONG count = 0;
      const HRESULT hr = Find(fromType_, from_, junction_, &count);
      forward_ = forward;
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  ComPtr<ILogicalNetwork> keep_;
  LogicalNetworkObject* network_;
  bool forward_ = true;
  bool forwardOfList_ = true;
  // The model list_ was made from; not owned, and null until a find has reached an open network.
  const Network* model_ = nullptr;
  const Network* indexModel_ = nullptr;  // whose whole index was handed out last
  AdjacencyList list_;
  LONG fromType_ = 0;  // 0: no from-element
  int64_t from_ = -1, junction_ = -1;
  // One entry per adjacency in list_, valid only while fromType_ is not 0.
  std::vector<int64_t> turns_;
};

}  // namespace

// network must not be null, as its name is read at once. The name is kept here so that get_Name
// still answers after the model is gone.
LogicalNetworkObject::LogicalNetworkObject(WorkspaceNetworks* owner, NetworkPlace place,
                                           std::unique_ptr<Network> network, bool writable)
    : ownerRef_(owner), owner_(owner), place_(std::move(place)), network_(std::move(network)), writable_(writable) {
  name_ = network_->Name();
  struct stat st;
  if (!place_.file.empty() && stat(place_.file.c_str(), &st) == 0) {
    // The inode and device identify the file itself, so StillStored can tell it from a new file
    // created later under the same path.
    fileNode_ = st.st_ino;
    fileDevice_ = st.st_dev;
  }
}

// True only while the store still holds this very network, not just one of the same name. A
// network in its own file is known by the file's identity, one in a shared database by name, id
// and a comparison with the model.
bool LogicalNetworkObject::StillStored() {
  if (!network_) return false;
  if (!place_.file.empty()) {
    struct stat st;
    return stat(place_.file.c_str(), &st) == 0 && st.st_ino == fileNode_ && st.st_dev == fileDevice_;
  }
  int32_t id = -1;
  // A network dropped and created again under the same name may have another id; one with the same
  // id still has to pass CheckSameNetwork below.
  if (NetworkStore::FindId(place_.db.get(), name_, &id) != S_OK || id != place_.id) return false;
  return NetworkStore(place_.db.get(), place_.id).CheckSameNetwork(*network_) == S_OK;
}

LogicalNetworkObject::~LogicalNetworkObject() {
  // A release is the last chance to keep what was changed outside a session; it cannot report.
  if (network_ && dirty_ && writable_) Save();
  // The save above needs the database connection, so an owned connection is closed last.
  WorkspaceNetworks::Forget(this);
  if (place_.ownsDb) place_.db.reset();
}

HRESULT LogicalNetworkObject::QueryInterface(REFIID riid, void** ppv) {
  HRESULT hr = RefCounted::QueryInterface(riid, ppv);
  // Only an interface this object lacks is passed to the owner, which may supply a further face
  // for this handle. Other results of the first lookup are returned as they are.
  if (hr == E_NOINTERFACE && owner_) hr = owner_->ProvideFace(static_cast<ILogicalNetworkHandle*>(this), riid, ppv);
  return hr;
}

// Turns an object opened for reading into a writable one on demand; once writable it stays so. On
// failure the object goes on working as a read-only one.
HRESULT LogicalNetworkObject::MakeWritable() {
  if (writable_) return S_OK;
  if (!network_) return LN_E_NOT_FOUND;
  // The folder must be writable too, because SQLite creates its journal beside the database file.
  if (place_.ownsDb) {
    // A file opened for reading is opened again for writing.
    if (access(place_.file.c_str(), W_OK) != 0 || access(place_.folder.c_str(), W_OK) != 0) return LN_E_READ_ONLY;
    std::unique_ptr<StoreDatabase> db;
    // SQLite may open a write-protected file read-only even when asked for read-write, so a
    // successful open is not enough. The new connection is held apart until it has passed, which
    // leaves the old one in use on failure.
    if (FAILED(OpenSqliteStoreDatabase(place_.file, SQLITE_OPEN_READWRITE, &db)) || db->ReadOnly())
      return LN_E_READ_ONLY;
    place_.db = std::move(db);
  } else if (place_.db->ReadOnly()) {
    // A connection this object does not own is not reopened here; its own mode decides.
    return LN_E_READ_ONLY;
  }
  writable_ = true;
  return S_OK;
}

// Callers must have checked network_ and the right to write: for a network in a shared database
// the model is dereferenced without a further test.
HRESULT LogicalNetworkObject::Save() {
  // A file removed under the object is not written: its journal would land beside a new network.
  if (!place_.file.empty() && !StillStored()) return LN_E_NOT_FOUND;
  return Guarded([&]() -> HRESULT {
    NetworkStore store(place_.db.get(), place_.id);
    const HRESULT hr = store.Save(*network_);
    // Cleared only on success, so after a failed save the next session end, Flush or release tries
    // again.
    if (SUCCEEDED(hr)) dirty_ = false;
    return hr;
  });
}

// Looks only at dirty_, not at open sessions; a caller that must wait for those checks the depths
// itself, as RemoveAllElements does.
HRESULT LogicalNetworkObject::SaveIfIdle() { return dirty_ ? Save() : S_OK; }

// The gate for edits: a deleted network answers LN_E_NOT_FOUND even if it was read-only as well.
HRESULT LogicalNetworkObject::CheckEdit() {
  if (!network_) return LN_E_NOT_FOUND;
  return writable_ ? S_OK : LN_E_READ_ONLY;
}

// Shared by the four kinds of session, each with its own depth. From depth 2 the first end leaves
// 1 and writes nothing; the second reaches 0 and saves. If that save fails the session is ended
// all the same, and dirty_ stays set.
HRESULT LogicalNetworkObject::EndSession(int* depth) {
  KX_NETWORK_OR_FAIL();
  // An end without a matching start is refused, which keeps the depth from going negative.
  if (*depth == 0) return LN_E_SESSION;
  // A session that ends writes what it changed, whatever other sessions are open: one left open
  // by a failed caller must not hold back every later save.
  return --*depth == 0 ? SaveIfIdle() : S_OK;
}

// Does not check whether writing is allowed; Delete does that first. If the drop or the file
// removal fails, it returns with the model and connection still in place.
HRESULT LogicalNetworkObject::DeleteStored() {
  KX_NETWORK_OR_FAIL();
  if (place_.file.empty()) {
    NetworkStore store(place_.db.get(), place_.id);
    if (HRESULT hr = store.Drop(); FAILED(hr)) return hr;
  } else {
    // The file goes first; the connection is closed only once nothing can use it any more.
    if (std::remove(place_.file.c_str()) != 0) return E_FAIL;
    // A journal left behind could be taken by SQLite as belonging to a new database created under
    // the same path.
    std::remove((place_.file + "-journal").c_str());
    place_.db.reset();
    // Keeps the destructor from treating the connection as one it still has to close.
    place_.ownsDb = false;
    rmdir(place_.folder.c_str());  // only when nothing else is in it
  }
  // From here on the methods that need the model answer LN_E_NOT_FOUND, and forward stars find a
  // null Model(). Clearing dirty_ goes with it, as there is nothing left to save.
  network_.reset();
  dirty_ = false;
  WorkspaceNetworks::Forget(this);
  return S_OK;
}

// ---- ILogicalNetwork, ILogicalNetworkHandle ----

HRESULT LogicalNetworkObject::get_JunctionCount(LONG* count) {
  if (!count) return E_POINTER;
  KX_NETWORK_OR_FAIL();
  // The model counts in 64 bits; NarrowOut brings the count down to LONG and its result is the
  // answer. get_JunctionCount64 gives the full value.
  return NarrowOut(network_->Count(kJunction), count);
}
HRESULT LogicalNetworkObject::get_EdgeCount(LONG* count) {
  if (!count) return E_POINTER;
  KX_NETWORK_OR_FAIL();
  return NarrowOut(network_->Count(kEdge), count);
}
HRESULT LogicalNetworkObject::get_TurnCount(LONG* count) {
  if (!count) return E_POINTER;
  KX_NETWORK_OR_FAIL();
  return NarrowOut(network_->Count(kTurn), count);
}
HRESULT LogicalNetworkObject::get_NetworkValue(LONG* value) {
  if (!value) return E_POINTER;
  KX_NETWORK_OR_FAIL();
  *value = network_->Revision();
  return S_OK;
}
HRESULT LogicalNetworkObject::get_Name(BSTR* name) {
  // There is no check for a deleted network here: the name comes from the object's own copy. The
  // caller frees the returned BSTR.
  if (!name) return E_POINTER;
  *name = SysAllocStringView(name_);
  return *name ? S_OK : E_OUTOFMEMORY;
}
HRESULT LogicalNetworkObject::get_ID(LONG* id) {
  if (!id) return E_POINTER;
  *id = place_.id;
  return S_OK;
}
HRESULT LogicalNetworkObject::get_SupportsTurns(VARIANT_BOOL* supports) {
  if (!supports) return E_POINTER;
  KX_NETWORK_OR_FAIL();
  *supports = Vb(network_->SupportsTurns());
  return S_OK;
}
HRESULT LogicalNetworkObject::get_ConfigurationKeyword(BSTR* keyword) {
  if (!keyword) return E_POINTER;
  KX_NETWORK_OR_FAIL();
  *keyword = SysAllocStringView(network_->Keyword());
  return *keyword ? S_OK : E_OUTOFMEMORY;
}
HRESULT LogicalNetworkObject::get_IsWritable(VARIANT_BOOL* writable) {
  // writable_ stays set after a delete, so the model is tested too and a deleted network reports
  // false.
  if (!writable) return E_POINTER;
  *writable = Vb(writable_ && network_);
  return S_OK;
}
// Writes at once, even while sessions are open. With nothing changed it succeeds on a read-only
// network as well.
HRESULT LogicalNetworkObject::Flush() {
  KX_NETWORK_OR_FAIL();
  if (!dirty_) return S_OK;
  if (!writable_) return LN_E_READ_ONLY;
  return Save();
}
HRESULT LogicalNetworkObject::Delete() {
  if (HRESULT hr = CheckEdit(); FAILED(hr)) return hr;
  return DeleteStored();
}

// ---- ILogicalNetworkClassInfo ----

HRESULT LogicalNetworkObject::Refresh() {
  return Guarded([&]() -> HRESULT {
    KX_NETWORK_OR_FAIL();
    // Reloading would throw away unsaved changes or pull the model from under an open session, so
    // nothing is done. S_FALSE tells the caller this but passes SUCCEEDED.
    if (dirty_ || schemaDepth_ || buildDepth_ || editDepth_ || loadDepth_) return S_FALSE;
    NetworkStore store(place_.db.get(), place_.id);
    bool same = false;
    if (HRESULT hr = store.MatchesStored(*network_, &same); FAILED(hr)) return hr;
    // Keeping an unchanged model also keeps its adjacency index and the lists forward stars hold
    // into it.
    if (same) return S_OK;
    // Loaded into a pointer of its own, so a failed load leaves the present network untouched.
    std::unique_ptr<Network> reloaded;
    if (HRESULT hr = store.Load(&reloaded); FAILED(hr)) return hr;
    // This destroys the old model and with it any index pointers handed out from it. Forward stars
    // notice the new address and repeat their query, and IndexCurrent answers S_FALSE.
    network_ = std::move(reloaded);
    return S_OK;
  });
}
HRESULT LogicalNetworkObject::get_JunctionCount64(LONGLONG* count) {
  if (!count) return E_POINTER;
  KX_NETWORK_OR_FAIL();
  *count = network_->Count(kJunction);
  return S_OK;
}
HRESULT LogicalNetworkObject::get_EdgeCount64(LONGLONG* count) {
  if (!count) return E_POINTER;
  KX_NETWORK_OR_FAIL();
  *count = network_->Count(kEdge);
  return S_OK;
}
HRESULT LogicalNetworkObject::get_TurnCount64(LONGLONG* count) {
  if (!count) return E_POINTER;
  KX_NETWORK_OR_FAIL();
  *count = network_->Count(kTurn);
  return S_OK;
}
HRESULT LogicalNetworkObject::BeginElementLoad(LONG elementType) {
  if (HRESULT hr = CheckEdit(); FAILED(hr)) return hr;
  // The type is checked but not recorded: loads of different types share loadDepth_, and only the
  // last one to end saves. -1 is accepted beside the element types.
  if (elementType != -1 && (elementType < kJunction || elementType > kTurn)) return E_INVALIDARG;
  ++loadDepth_;
  return S_OK;
}
HRESULT LogicalNetworkObject::EndElementLoad(LONG elementType) {
  if (elementType != -1 && (elementType < kJunction || elementType > kTurn)) return E_INVALIDARG;
  return EndSession(&loadDepth_);
}
// The five numeric arguments are ignored. Each call makes a separate star with its own query and
// direction, starting with forward traversal, and each star keeps this network alive.
HRESULT LogicalNetworkObject::CreateForwardStar(LONG, LONG, LONG, LONG, LONG, IUnknown** forwardStar) {
  if (!forwardStar) return E_POINTER;
  *forwardStar = nullptr;
  KX_NETWORK_OR_FAIL();
  ILogicalNetworkForwardStar* star = nullptr;
  const HRESULT hr = MakeObject<ForwardStarObject>(&star, this);
  *forwardStar = star;
  return hr;
}

// ---- schema ----

HRESULT LogicalNetworkObject::FindAttribute(BSTR name, ILogicalNetworkAttribute** attribute) {
  return Guarded([&]() -> HRESULT {
    if (!attribute) return E_POINTER;
    *attribute = nullptr;
    KX_NETWORK_OR_FAIL();
    const Attribute* a = network_->FindAttribute(std::wstring(BstrView(name)));
    // An unknown name is not an error: the result is S_OK with a null attribute, so callers must
    // test the pointer.
    return a ? MakeDescription(*a, attribute) : S_OK;
  });
}
HRESULT LogicalNetworkObject::AddAttribute(IUnknown* description) {
  return Guarded([&]() -> HRESULT {
    if (!description) return E_POINTER;
    if (HRESULT hr = CheckEdit(); FAILED(hr)) return hr;
    // The attribute set may be changed only between StartSchemaChange and EndSchemaChange, and the
    // end then saves it.
    if (schemaDepth_ == 0) return LN_E_SESSION;
    // Both faces are required before anything is changed: one to read the definition, the other to
    // write the new id back into the caller's description.
    auto read = QueryAs<ILogicalNetworkAttribute>(description);
    auto edit = QueryAs<ILogicalNetworkAttributeEdit>(description);
    if (!read || !edit) return E_NOINTERFACE;
    BSTR name = nullptr;
    LONG valueType = 0, mask = 0;
    HRESULT hr = read->get_Name(&name);
    // The text is copied before the BSTR is freed, and hr is looked at only afterwards, so the
    // string is released on the failure path too.
    std::wstring text(BstrView(name));
    SysFreeString(name);
    if (SUCCEEDED(hr)) hr = read->get_ValueType(&valueType);
    if (SUCCEEDED(hr)) hr = read->get_ElementTypes(&mask);
    if (FAILED(hr)) return hr;
    // One mask can name several element types; the turn bit alone is enough to refuse it on a
    // network without turns.
    if ((mask & kMaskTurn) && !network_->SupportsTurns()) return LN_E_TURNS_NOT_SUPPORTED;
    int32_t id = -1;
    if (hr = network_->AddAttribute(text, valueType, mask, &id); FAILED(hr)) return hr;
    // Set before put_ID because the model already has the attribute, even if writing the id back
    // fails.
    dirty_ = true;
    return edit->put_ID(id);
  });
}
HRESULT LogicalNetworkObject::get_AttributeCount(LONG* count) {
  if (!count) return E_POINTER;
  KX_NETWORK_OR_FAIL();
  *count = static_cast<LONG>(network_->Attributes().size());
  return S_OK;
}
HRESULT LogicalNetworkObject::get_Attribute(LONG index, ILogicalNetworkAttribute** attribute) {
  return Guarded([&]() -> HRESULT {
    if (!attribute) return E_POINTER;
    *attribute = nullptr;
    KX_NETWORK_OR_FAIL();
    // index is a position in the attribute list, from 0 to the count less one, not the id that
    // DeleteAttribute takes.
    if (index < 0 || static_cast<size_t>(index) >= network_->Attributes().size()) return E_INVALIDARG;
    return MakeDescription(*network_->Attributes()[index], attribute);
  });
}
HRESULT LogicalNetworkObject::DeleteAttribute(LONG id) {
  if (HRESULT hr = CheckEdit(); FAILED(hr)) return hr;
  if (schemaDepth_ == 0) return LN_E_SESSION;
  const HRESULT hr = network_->DeleteAttribute(id);
  if (SUCCEEDED(hr)) dirty_ = true;
  return hr;
}

// ---- values ----

HRESULT LogicalNetworkObject::GetValue(LONGLONG eid, LONG elementType, LONG column, VARIANT* value) {
  if (!value) return E_POINTER;
  KX_NETWORK_OR_FAIL();
  return network_->GetValue(eid, elementType, column, value);
}
HRESULT LogicalNetworkObject::GetValue(LONG eid, LONG elementType, LONG column, VARIANT* value) {
  // The cast selects the LONGLONG overload; without it this method would call itself without end.
  return GetValue(static_cast<LONGLONG>(eid), elementType, column, value);
}
HRESULT LogicalNetworkObject::SetValue(LONGLONG eid, LONG elementType, LONG column, const VARIANT* value) {
  return Guarded([&]() -> HRESULT {
    if (!value) return E_POINTER;
    if (HRESULT hr = CheckEdit(); FAILED(hr)) return hr;
    const HRESULT hr = network_->SetValue(eid, elementType, column, *value);
    // No session is required. Outside one the change stays in memory until a Flush, the end of a
    // later session or the release of the object.
    if (SUCCEEDED(hr)) dirty_ = true;
    return hr;
  });
}
HRESULT LogicalNetworkObject::SetValue(LONG eid, LONG elementType, LONG column, const VARIANT* value) {
  return SetValue(static_cast<LONGLONG>(eid), elementType, column, value);
}

// ---- sessions ----

HRESULT LogicalNetworkObject::StartSchemaChange() {
  if (HRESULT hr = CheckEdit(); FAILED(hr)) return hr;
  // Sessions nest, and each kind is counted apart. While a depth is above 0, Refresh leaves the
  // model alone.
  ++schemaDepth_;
  return S_OK;
}
HRESULT LogicalNetworkObject::EndSchemaChange() { return EndSession(&schemaDepth_); }
HRESULT LogicalNetworkObject::BeginBuildEdit() {
  if (HRESULT hr = CheckEdit(); FAILED(hr)) return hr;
  ++buildDepth_;
  return S_OK;
}
HRESULT LogicalNetworkObject::EndBuildEdit() { return EndSession(&buildDepth_); }
HRESULT LogicalNetworkObject::get_InBuildEdit(VARIANT_BOOL* inBuildEdit) {
  if (!inBuildEdit) return E_POINTER;
  *inBuildEdit = Vb(buildDepth_ > 0);
  return S_OK;
}
HRESULT LogicalNetworkObject::BeginEdit() {
  if (HRESULT hr = CheckEdit(); FAILED(hr)) return hr;
  ++editDepth_;
  return S_OK;
}
HRESULT LogicalNetworkObject::EndEdit() { return EndSession(&editDepth_); }

// ---- elements ----

HRESULT LogicalNetworkObject::AddElement(IUnknown* descriptor, LONG type, int64_t from, int64_t to, int64_t* eid) {
  // The common path of the LONG and LONGLONG forms, which must pass a valid eid. dirty_ is set
  // only when the model accepted the element.
  return Guarded([&]() -> HRESULT {
    *eid = -1;
    if (HRESULT hr = CheckEdit(); FAILED(hr)) return hr;
    ElementIds ids;
    if (HRESULT hr = ReadDescriptor(descriptor, type, &ids); FAILED(hr)) return hr;
    // from and to are ignored for a junction, and any other type is added as an edge; turns go
    // through AddTurn, as they carry a list of edges.
    const HRESULT hr = type == kJunction ? network_->AddJunction(ids, eid) : network_->AddEdge(ids, from, to, eid);
    if (SUCCEEDED(hr)) dirty_ = true;
    return hr;
  });
}
HRESULT LogicalNetworkObject::AddJunction(IUnknown* descriptor, LONG* eid) {
  if (!eid) return E_POINTER;
  *eid = -1;
  // Refused before anything is added: otherwise the model could hold a junction whose id does not
  // fit the caller's LONG.
  if (network_ && network_->Count(kJunction) >= kLongMax) return E_FAIL;
  int64_t wide = -1;
  // wide stays -1 unless the model assigns an id, so a failed call normally hands back -1.
  const HRESULT hr = AddElement(descriptor, kJunction, 0, 0, &wide);
  *eid = static_cast<LONG>(wide);
  return hr;
}
HRESULT LogicalNetworkObject::AddEdge(IUnknown* descriptor, LONG fromJunction, LONG toJunction, LONG* eid) {
  if (!eid) return E_POINTER;
  *eid = -1;
  if (network_ && network_->Count(kEdge) >= kLongMax) return E_FAIL;
  int64_t wide = -1;
  const HRESULT hr = AddElement(descriptor, kEdge, fromJunction, toJunction, &wide);
  *eid = static_cast<LONG>(wide);
  return hr;
}
HRESULT LogicalNetworkObject::AddJunction(IUnknown* descriptor, LONGLONG* eid) {
  if (!eid) return E_POINTER;
  int64_t wide = -1;
  const HRESULT hr = AddElement(descriptor, kJunction, 0, 0, &wide);
  *eid = wide;
  return hr;
}
HRESULT LogicalNetworkObject::AddEdge(IUnknown* descriptor, LONGLONG fromJunction, LONGLONG toJunction, LONGLONG* eid) {
  if (!eid) return E_POINTER;
  int64_t wide = -1;
  const HRESULT hr = AddElement(descriptor, kEdge, fromJunction, toJunction, &wide);
  *eid = wide;
  return hr;
}
HRESULT LogicalNetworkObject::AddTurn(IUnknown* descriptor, LONGLONG junction, LONG edgeCount, const LONGLONG* edges,
                                      LONGLONG* eid) {
  return Guarded([&]() -> HRESULT {
    if (!eid) return E_POINTER;
    *eid = -1;
    // A negative count must be stopped here: cast to size_t below, -1 would become an enormous
    // span length. A count of 0 is left for the model to judge.
    if (edgeCount < 0 || (edgeCount > 0 && !edges)) return E_INVALIDARG;
    if (HRESULT hr = CheckEdit(); FAILED(hr)) return hr;
    ElementIds ids;
    if (HRESULT hr = ReadDescriptor(descriptor, kTurn, &ids); FAILED(hr)) return hr;
    int64_t wide = -1;
    const HRESULT hr =
        network_->AddTurn(ids, junction, std::span<const int64_t>(edges, static_cast<size_t>(edgeCount)), &wide);
    if (SUCCEEDED(hr)) dirty_ = true;
    *eid = wide;
    return hr;
  });
}
HRESULT LogicalNetworkObject::AddTurn(IUnknown* descriptor, LONG junction, LONG edgeCount, const LONG* edges,
                                      LONG* eid) {
  return Guarded([&]() -> HRESULT {
    if (!eid) return E_POINTER;
    *eid = -1;
    if (edgeCount < 0 || (edgeCount > 0 && !edges)) return E_INVALIDARG;
    if (network_ && network_->Count(kTurn) >= kLongMax) return E_FAIL;
    // The LONG edge ids are widened one by one because the other overload reads an array of
    // LONGLONG. With a count of 0 edges may be null and the vector is empty.
    std::vector<LONGLONG> wide(edges, edges + edgeCount);
    LONGLONG turn = -1;
    const HRESULT hr = AddTurn(descriptor, static_cast<LONGLONG>(junction), edgeCount, wide.data(), &turn);
    *eid = static_cast<LONG>(turn);
    return hr;
  });
}
HRESULT LogicalNetworkObject::RemoveAllElements() {
  if (HRESULT hr = CheckEdit(); FAILED(hr)) return hr;
  network_->RemoveAllElements();
  dirty_ = true;
  // With no session open the emptied network is written at once, unlike single edits; otherwise
  // the next session to end writes it, and the result of the save is the answer.
  return schemaDepth_ || buildDepth_ || editDepth_ || loadDepth_ ? S_OK : SaveIfIdle();
}
HRESULT LogicalNetworkObject::get_TurnValue(LONG* value) {
  if (!value) return E_POINTER;
  KX_NETWORK_OR_FAIL();
  *value = network_->TurnRevision();
  return S_OK;
}

// ---- topology ----

HRESULT LogicalNetworkObject::QueryEdgeJunctions(LONGLONG edge, LONGLONG* fromJunction, LONGLONG* toJunction) {
  if (!fromJunction || !toJunction) return E_POINTER;
  KX_NETWORK_OR_FAIL();
  int64_t from = -1, to = -1;
  const HRESULT hr = network_->EdgeJunctions(edge, &from, &to);
  *fromJunction = from;
  *toJunction = to;
  return hr;
}
HRESULT LogicalNetworkObject::QueryEdgeJunctions(LONG edge, LONG* fromJunction, LONG* toJunction) {
  if (!fromJunction || !toJunction) return E_POINTER;
  LONGLONG from = -1, to = -1;
  HRESULT hr = QueryEdgeJunctions(static_cast<LONGLONG>(edge), &from, &to);
  // Each step runs only if the one before succeeded, so the two outputs may be relied on together
  // only when the call succeeds.
  if (SUCCEEDED(hr)) hr = NarrowOut(from, fromJunction);
  if (SUCCEEDED(hr)) hr = NarrowOut(to, toJunction);
  return hr;
}
HRESULT LogicalNetworkObject::get_EdgeTurnCount(LONGLONG edge, LONG* count) {
  if (!count) return E_POINTER;
  KX_NETWORK_OR_FAIL();
  return network_->EdgeTurnCount(edge, count);
}
HRESULT LogicalNetworkObject::QueryEdgeTurn(LONGLONG edge, LONG index, LONGLONG* turn, LONG* position) {
  if (!turn || !position) return E_POINTER;
  KX_NETWORK_OR_FAIL();
  int64_t t = -1;
  const HRESULT hr = network_->EdgeTurn(edge, index, &t, position);
  *turn = t;
  return hr;
}
HRESULT LogicalNetworkObject::QueryEdgeTurnFlags(LONGLONG edge, VARIANT_BOOL* interior, VARIANT_BOOL* exterior) {
  if (!interior || !exterior) return E_POINTER;
  KX_NETWORK_OR_FAIL();
  bool in = false, ex = false;
  const HRESULT hr = network_->EdgeTurnFlags(edge, &in, &ex);
  *interior = Vb(in);
  *exterior = Vb(ex);
  return hr;
}
HRESULT LogicalNetworkObject::get_JunctionEdgeCount(LONGLONG junction, LONG* count) {
  return Guarded([&]() -> HRESULT {
    if (!count) return E_POINTER;
    KX_NETWORK_OR_FAIL();
    return network_->JunctionEdgeCount(junction, count);
  });
}
HRESULT LogicalNetworkObject::QueryJunctionEdge(LONGLONG junction, LONG index, LONGLONG* edge, VARIANT_BOOL* endsHere) {
  return Guarded([&]() -> HRESULT {
    if (!edge || !endsHere) return E_POINTER;
    KX_NETWORK_OR_FAIL();
    int64_t e = -1;
    bool here = false;
    const HRESULT hr = network_->JunctionEdge(junction, index, &e, &here);
    *edge = e;
    *endsHere = Vb(here);
    return hr;
  });
}
HRESULT LogicalNetworkObject::get_JunctionTurnCount(LONGLONG junction, LONG* count) {
  if (!count) return E_POINTER;
  KX_NETWORK_OR_FAIL();
  return network_->JunctionTurnCount(junction, count);
}
HRESULT LogicalNetworkObject::QueryJunctionTurn(LONGLONG junction, LONG index, LONGLONG* turn) {
  if (!turn) return E_POINTER;
  KX_NETWORK_OR_FAIL();
  int64_t t = -1;
  const HRESULT hr = network_->JunctionTurn(junction, index, &t);
  *turn = t;
  return hr;
}
HRESULT LogicalNetworkObject::QueryTurnData(LONGLONG turn, IUnknown* turnData) {
  return Guarded([&]() -> HRESULT {
    auto data = QueryAs<ILogicalNetworkTurnData>(turnData);
    // Tells a null argument apart from an object that lacks the turn data face.
    if (!data) return turnData ? E_NOINTERFACE : E_POINTER;
    KX_NETWORK_OR_FAIL();
    int64_t junction = -1;
    std::vector<TurnEdge> edges;
    if (HRESULT hr = network_->TurnData(turn, &junction, &edges); FAILED(hr)) return hr;
    std::vector<LONGLONG> eids;
    // Runs parallel to eids: entry i says whether edge i of the turn is passed against its
    // direction.
    std::vector<VARIANT_BOOL> against;
    for (const TurnEdge& e : edges) {
      eids.push_back(e.edge);
      against.push_back(Vb(e.against));
    }
    // Both arrays live only until this method returns, so the receiver has to copy what it wants
    // to keep.
    return data->SetEdges(junction, static_cast<LONG>(eids.size()), eids.data(), against.data());
  });
}

// ---- element queries ----

HRESULT LogicalNetworkObject::HasElement(LONGLONG eid, LONG elementType, VARIANT_BOOL* has) {
  if (!has) return E_POINTER;
  KX_NETWORK_OR_FAIL();
  *has = Vb(network_->HasElement(eid, elementType));
  return S_OK;
}
HRESULT LogicalNetworkObject::QueryElement(LONG source, LONGLONG oid, LONG elementType, IEnumNetworkEID** elements) {
  return Guarded([&]() -> HRESULT {
    if (!elements) return E_POINTER;
    *elements = nullptr;
    KX_NETWORK_OR_FAIL();
    if (elementType < kJunction || elementType > kTurn) return E_INVALIDARG;
    return MakeEnum(network_->FeatureElements(source, oid, elementType), elements);
  });
}
HRESULT LogicalNetworkObject::QueryIDs(LONGLONG eid, LONG elementType, LONG* source, LONGLONG* oid, LONG* sub) {
  KX_NETWORK_OR_FAIL();
  ElementIds ids;
  if (HRESULT hr = network_->QueryIds(eid, elementType, &ids); FAILED(hr)) return hr;
  // Each output is optional and may be null; when the lookup fails none of them is written.
  if (source) *source = ids.sourceId;
  if (oid) *oid = ids.objectId;
  if (sub) *sub = static_cast<LONG>(ids.subId);
  return S_OK;
}
HRESULT LogicalNetworkObject::EnumElements(LONG elementType, IEnumNetworkEID** elements) {
  if (!elements) return E_POINTER;
  *elements = nullptr;
  KX_NETWORK_OR_FAIL();
  if (elementType < kJunction || elementType > kTurn) return E_INVALIDARG;
  // The enumerator gets the element count instead of a list, so no id list is built here even for
  // a large network.
  return MakeObject<EidEnumerator>(elements, network_->Count(elementType));
}
HRESULT LogicalNetworkObject::ResetQueryClasses() {
  queryClasses_.clear();
  return S_OK;
}
HRESULT LogicalNetworkObject::AddQueryClass(LONG classId, LONG elementType) {
  if (elementType < kJunction || elementType > kTurn) return E_INVALIDARG;
  // Entries add up until ResetQueryClasses, and the same pair added twice is held twice. Neither
  // method needs an open network.
  queryClasses_.emplace_back(classId, elementType);
  return S_OK;
}
HRESULT LogicalNetworkObject::QuerySourceElements(LONG source, LONG elementType, IEnumNetworkEID** elements) {
  return Guarded([&]() -> HRESULT {
    if (!elements) return E_POINTER;
    *elements = nullptr;
    KX_NETWORK_OR_FAIL();
    if (elementType < kJunction || elementType > kTurn) return E_INVALIDARG;
    return MakeEnum(network_->SourceElements(source, elementType), elements);
  });
}
HRESULT LogicalNetworkObject::QueryRangeElements(LONG source, LONGLONG firstOid, LONGLONG lastOid,
                                                 IEnumFeatureElements** elements) {
  return Guarded([&]() -> HRESULT {
    if (!elements) return E_POINTER;
    *elements = nullptr;
    KX_NETWORK_OR_FAIL();
    return MakeObject<FeatureElementEnumerator>(elements, network_->RangeElements(source, firstOid, lastOid));
  });
}
HRESULT LogicalNetworkObject::QueryElementsByOIDs(LONG source, LONG elementType, LONG count, const LONG* oids,
                                                  IEnumNetworkEID** elements) {
  return Guarded([&]() -> HRESULT {
    if (!elements) return E_POINTER;
    *elements = nullptr;
    if (count < 0 || (count > 0 && !oids)) return E_INVALIDARG;
    KX_NETWORK_OR_FAIL();
    if (elementType < kJunction || elementType > kTurn) return E_INVALIDARG;
    // Results follow the order of the given oids. One without elements adds nothing, and a
    // repeated one repeats its elements: if 7 has elements 1 and 2 and 9 has none, the list {7, 9,
    // 7} gives 1, 2, 1, 2.
    std::vector<int64_t> found;
    for (LONG i = 0; i < count; ++i)
      for (int64_t eid : network_->FeatureElements(source, oids[i], elementType)) found.push_back(eid);
    return MakeEnum(std::move(found), elements);
  });
}
HRESULT LogicalNetworkObject::QueryFeatureElements(LONG source, LONG oid, LONG elementType, IElementIDEnum** elements) {
  return Guarded([&]() -> HRESULT {
    if (!elements) return E_POINTER;
    *elements = nullptr;
    KX_NETWORK_OR_FAIL();
    if (elementType < kJunction || elementType > kTurn) return E_INVALIDARG;
    // The same lookup as QueryElement, with the enumerator handed out through its other interface.
    return MakeObject<EidEnumerator>(elements, network_->FeatureElements(source, oid, elementType));
  });
}

}  // namespace kxnet
