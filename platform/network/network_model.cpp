// The in-memory logical network: element arrays, derived indexes and value columns.
#include "platform/network/network_model.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <cwctype>
#include <limits>

namespace kxnet {

namespace {

// Folds one wchar_t at a time with towupper, so the result follows the C locale, and names of
// different length never match.
bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  return true;
}

// Widens each numeric or boolean VARIANT to double so that ConvertValue needs only one input form.
// Other types, among them strings, by-reference values and VT_EMPTY, are refused with out left
// unwritten.
HRESULT ToDouble(const VARIANT& in, double* out) {
  switch (in.vt) {
    case VT_I2:
      *out = in.iVal;
      return S_OK;
    case VT_I4:
    case VT_INT:
      *out = in.lVal;
      return S_OK;
    case VT_I1:
      *out = in.cVal;
      return S_OK;
    case VT_UI1:
      *out = in.bVal;
      return S_OK;
    case VT_UI2:
      *out = in.uiVal;
      return S_OK;
    case VT_UI4:
    case VT_UINT:
      *out = in.ulVal;
      return S_OK;
    // A double holds whole numbers exactly only up to 2^53, so larger 64-bit values may round
    // here: 9007199254740993 becomes 9007199254740992.
    case VT_I8:
      *out = static_cast<double>(in.llVal);
      return S_OK;
    case VT_UI8:
      *out = static_cast<double>(in.ullVal);
      return S_OK;
    case VT_R4:
      *out = in.fltVal;
      return S_OK;
    case VT_R8:
      *out = in.dblVal;
      return S_OK;
    // Keeps the -1 of VARIANT_TRUE, so a true value written to a long column reads back as -1, not
    // 1.
    case VT_BOOL:
      *out = in.boolVal ? -1.0 : 0.0;
      return S_OK;
    default:
      return LN_E_BAD_VALUE;
  }
}

// Revisions live as long as the stored network, over any number of builds: they wrap.
void Bump(int32_t* revision) { *revision = static_cast<int32_t>(static_cast<uint32_t>(*revision) + 1u); }

}  // namespace

// These widths must agree with the byte counts that GetValue and SetValue copy. The boolean takes
// 2 bytes because it is stored as a VARIANT_BOOL. AddAttribute uses the 0 to refuse unknown types.
size_t ValueWidth(int32_t valueType) {
  switch (valueType) {
    case kLong:
      return 4;
    case kSingle:
      return 4;
    case kDouble:
      return 8;
    case kBoolean:
      return 2;
    default:
      return 0;
  }
}

// The type tag of out is set only after the value has passed its checks, so a failed conversion
// leaves VT_EMPTY there.
HRESULT ConvertValue(const VARIANT& in, int32_t valueType, VARIANT* out) {
  VariantInit(out);
  double d = 0;
  if (FAILED(ToDouble(in, &d))) return LN_E_BAD_VALUE;
  switch (valueType) {
    case kLong: {
      if (in.vt == VT_I4 || in.vt == VT_INT) {
        out->lVal = in.lVal;
      } else {
        const double r = std::nearbyint(d);  // to nearest, ties to even
        // The range is tested after rounding: 2147483647.4 is accepted as 2147483647, while
        // 2147483647.5 rounds to 2147483648 and is refused. NaN and infinities fail the finite
        // test, which must come before the cast because casting them to an integer is undefined.
        if (!std::isfinite(r) || r < -2147483648.0 || r > 2147483647.0) return LN_E_BAD_VALUE;
        out->lVal = static_cast<LONG>(r);
      }
      out->vt = VT_I4;
      return S_OK;
    }
    case kSingle:
      // Only finite values beyond the float range are refused. Infinities and NaN pass, since a
      // float can hold them.
      if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) return LN_E_BAD_VALUE;
      out->vt = VT_R4;
      out->fltVal = static_cast<float>(d);
      return S_OK;
    case kDouble:
      out->vt = VT_R8;
      out->dblVal = in.vt == VT_R8 ? in.dblVal : d;
      return S_OK;
    case kBoolean:
      out->vt = VT_BOOL;
      out->boolVal = d != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    default:
      return LN_E_BAD_VALUE;
  }
}

// Integer division picks the chunk: record 16383 belongs to chunk 0, record 16384 to chunk 1.
void DirtyChunks::MarkRecord(size_t index) {
  const size_t chunk = index / kRecords;
  // Neighbouring records mostly share a chunk, so the remembered one saves a set insertion. Clear
  // leaves last_ unchanged, so without the emptiness test the first mark after it could be
  // skipped.
  if (all_ || (chunk == last_ && !chunks_.empty())) return;
  chunks_.insert(chunk);
  last_ = chunk;
}

// The end is exclusive, hence end - 1 in the loop bound: records 16380 up to 16390 mark chunks 0
// and 1. An empty range marks nothing.
void DirtyChunks::MarkFrom(size_t index, size_t end) {
  if (all_ || end <= index) return;
  for (size_t c = index / kRecords; c <= (end - 1) / kRecords; ++c) chunks_.insert(c);
}

// New bits and bytes are zero, so added records count as having no value. The bit count is rounded
// up to whole words: 65 records take two.
void ValueColumn::Resize(size_t records) {
  present.resize((records + 63) / 64);  // first, so that data never outgrows the presence bits
  data.resize(records * width);
}

// A negative EID turns into a huge unsigned index and fails the bounds test, as does an EID beyond
// a column that has not grown yet. EID 70 is looked up as bit 6 of word 1.
bool ValueColumn::Has(int64_t eid) const {
  const uint64_t i = static_cast<uint64_t>(eid);
  return i / 64 < present.size() && (present[i / 64] >> (i % 64) & 1) != 0;
}

Network::Network(std::wstring name, bool supportsTurns, std::wstring keyword)
    : name_(std::move(name)), supportsTurns_(supportsTurns), keyword_(std::move(keyword)) {}

// ---- schema ----

HRESULT Network::AddAttribute(const std::wstring& name, int32_t valueType, int32_t elementTypes, int32_t* id) {
  if (!id) return E_POINTER;
  *id = -1;
  if (name.empty() || ValueWidth(valueType) == 0) return E_INVALIDARG;
  // The three mask bits add up to 14, so 0, 1 or 16 is refused, as is a valid mask with a stray
  // bit added.
  if (elementTypes == 0 || (elementTypes & ~(kMaskJunction | kMaskEdge | kMaskTurn)) != 0) return E_INVALIDARG;
  if (FindAttribute(name)) return LN_E_ATTRIBUTE_EXISTS;
  auto attribute = std::make_unique<Attribute>();
  attribute->id = nextAttributeId_;
  attribute->name = name;
  attribute->valueType = valueType;
  attribute->elementTypes = elementTypes;
  // All three columns get a width, also those outside the mask; Attribute::Column hides these. No
  // value storage is taken until SetValue first needs it.
  for (auto& column : attribute->columns) column.width = ValueWidth(valueType);
  // The index grows before the attribute is stored, so the pointer assignment below cannot fail.
  // If push_back throws, only an empty slot remains and the id has not been used up.
  if (byId_.size() <= static_cast<size_t>(nextAttributeId_)) byId_.resize(static_cast<size_t>(nextAttributeId_) + 1);
  attributes_.push_back(std::move(attribute));
  // The raw pointer stays valid when attributes_ grows, because the vector moves the unique_ptrs
  // and not the attributes they own.
  byId_[static_cast<size_t>(nextAttributeId_)] = attributes_.back().get();
  *id = nextAttributeId_++;
  schemaDirty_ = true;
  ++valueRevision_;
  return S_OK;
}

HRESULT Network::DeleteAttribute(int32_t id) {
  auto it = std::find_if(attributes_.begin(), attributes_.end(), [id](const auto& a) { return a->id == id; });
  if (it == attributes_.end()) return LN_E_NO_ATTRIBUTE;
  // With room reserved up front, the push_back below cannot throw after the attribute is already
  // gone.
  droppedAttributes_.reserve(droppedAttributes_.size() + 1);  // the only step that can fail
  // The index holds a plain pointer, so it must be cleared before erase destroys the attribute.
  // nextAttributeId_ stays as it is, which keeps the id from being given out again.
  byId_[static_cast<size_t>(id)] = nullptr;
  attributes_.erase(it);
  droppedAttributes_.push_back(id);
  schemaDirty_ = true;
  ++valueRevision_;
  return S_OK;
}

const Attribute* Network::FindAttribute(const std::wstring& name) const {
  for (const auto& a : attributes_)
    if (EqualNoCase(a->name, name)) return a.get();
  return nullptr;
}

// Answers null for 0, negative ids, ids not yet given out and deleted attributes, so callers need
// only one test.
Attribute* Network::Slot(int32_t id) const {
  return id > 0 && static_cast<size_t>(id) < byId_.size() ? byId_[static_cast<size_t>(id)] : nullptr;
}

const Attribute* Network::AttributeById(int32_t id) const { return Slot(id); }

// The table has one slot per id given out plus the unused slot 0: a next id of 4 gives slots 0 to
// 3. An attribute with an id outside that range stays in attributes_ but is not reachable by id.
void Network::IndexAttributes() {
  byId_.assign(static_cast<size_t>(std::max(nextAttributeId_, 1)), nullptr);
  for (const auto& a : attributes_)
    if (a->id > 0 && a->id < nextAttributeId_) byId_[static_cast<size_t>(a->id)] = a.get();
}

// ---- elements ----

int64_t Network::Count(int32_t type) const {
  // Slot 0 of each array is a placeholder, so the count, which is also the highest EID, is the
  // size less one.
  switch (type) {
    case kJunction:
      return static_cast<int64_t>(junctions_.size()) - 1;
    case kEdge:
      return static_cast<int64_t>(edges_.size()) - 1;
    case kTurn:
      return static_cast<int64_t>(turns_.size()) - 1;
    default:
      return 0;
  }
}

// Any type other than junction or edge answers the turn array, so callers must have checked the
// type first.
const std::vector<ElementIds>& Network::IdsOf(int32_t type) const {
  return type == kJunction ? junctions_ : type == kEdge ? edges_ : turns_;
}


HRESULT Network::AddJunction(const ElementIds& ids, int64_t* eid) {
  if (!eid) return E_POINTER;
  junctionsDirty_.MarkRecord(junctions_.size());  // a mark that outlives a failed add is harmless
  junctions_.push_back(ids);
  junctions_.back().reserved = 0;
  *eid = static_cast<int64_t>(junctions_.size()) - 1;
  // The adjacency index has a row for every junction, so even a junction without edges makes it
  // stale.
  adjacencyValid_ = false;
  featureIndexValid_[0] = false;
  Bump(&revision_);
  return S_OK;
}

HRESULT Network::AddEdge(const ElementIds& ids, int64_t from, int64_t to, int64_t* eid) {
  if (!eid) return E_POINTER;
  *eid = -1;
  // Both junctions must already exist, so a network is filled junctions first, then edges, then
  // turns. The ends may be the same junction.
  if (!HasElement(from, kJunction) || !HasElement(to, kJunction)) return LN_E_NO_ELEMENT;
  edgesDirty_.MarkRecord(edges_.size());
  edgeEndsDirty_.MarkRecord(edges_.size());
  edges_.push_back(ids);
  edges_.back().reserved = 0;
  try {
    edgeEnds_.push_back({from, to});
  } catch (...) {
    edges_.pop_back();  // the two arrays stay the same length
    throw;
  }
  *eid = static_cast<int64_t>(edges_.size()) - 1;
  adjacencyValid_ = false;
  featureIndexValid_[1] = false;
  Bump(&revision_);
  return S_OK;
}

// Walks the turn backwards from its anchor to find each edge's direction. The caller must pass at
// least one edge, all of them valid EIDs; out is meaningful only on S_OK. Example: anchor 2, edge
// 1 running 2 to 1, edge 2 running 2 to 3. Edge 2 leaves the anchor and is not against; edge 1
// must arrive at 2 but its to-junction is 1, so it is against.
HRESULT Network::DeriveTurnEdges(int64_t junction, std::span<const int64_t> edges, std::vector<TurnEdge>* out) const {
  const size_t n = edges.size();
  // Both ends of a self-loop are the same junction, so no walking direction could be told from
  // them.
  for (int64_t e : edges)
    if (edgeEnds_[e].from == edgeEnds_[e].to) return LN_E_TURN_SELF_LOOP;
  out->assign(n, TurnEdge{0, false});
  const EdgeEnds& last = edgeEnds_[edges[n - 1]];
  if (last.from != junction && last.to != junction) return LN_E_TURN_ANCHOR;
  (*out)[n - 1] = {edges[n - 1], last.from != junction};
  int64_t end = junction;  // where the edge being walked must arrive
  // The test runs before the decrement, so the unsigned index stops at 0 without wrapping. With
  // three edges k takes the values 1 and 0.
  for (size_t k = n - 1; k-- > 0;) {
    const EdgeEnds& ends = edgeEnds_[edges[k]];
    if (ends.from != end && ends.to != end) return LN_E_TURN_NOT_CONNECTED;
    const bool against = ends.to != end;
    (*out)[k] = {edges[k], against};
    // The edge is entered at its other end, and that is where the edge before it has to arrive.
    end = against ? ends.to : ends.from;
  }
  return S_OK;
}

// All checks run before the first change to the arrays, so a refused turn leaves the network
// untouched. Only running out of memory can interrupt the writing part, and UndoTurn then takes
// the turn back.
HRESULT Network::AddTurn(const ElementIds& ids, int64_t junction, std::span<const int64_t> edges, int64_t* eid) {
  if (!eid) return E_POINTER;
  *eid = -1;
  const size_t n = edges.size();
  if (n < 2) return E_INVALIDARG;
  if (!supportsTurns_) return LN_E_TURNS_NOT_SUPPORTED;
  if (!HasElement(junction, kJunction)) return LN_E_NO_ELEMENT;
  for (int64_t e : edges)
    if (!HasElement(e, kEdge)) return LN_E_NO_ELEMENT;
  std::vector<TurnEdge> walked;
  if (HRESULT hr = DeriveTurnEdges(junction, edges, &walked); FAILED(hr)) return hr;
  // Interior positions are 1 to n - 2, so a two-edge turn has none. The conflict check further
  // down sees stored turns only and would miss a clash inside the new turn itself.
  for (size_t k = 1; k + 1 < n; ++k)
    if (edges[k] == edges[0] || edges[k] == edges[n - 1]) return LN_E_TURN_INTERIOR_IS_END;
  if (auto it = turnsAtJunction_.find(junction); it != turnsAtJunction_.end()) {
    for (int64_t t : it->second) {
      const TurnRecord& r = turnRecords_[t];
      // The order of the edges counts: 5, 7 and 7, 5 are different sequences. Turns with another
      // anchor are never compared.
      if (r.edgeCount == n && std::equal(edges.begin(), edges.end(), turnEdgeList_.begin() + r.firstEdge))
        return LN_E_TURN_EXISTS;
    }
  }
  // An edge must play the same role in all the turns it belongs to. If turn 3, 4, 5 is stored,
  // edge 4 is interior (1), and a new turn 4, 6 that needs it as exterior (2) is refused.
  for (size_t k = 0; k < n; ++k) {
    const int32_t mine = (k == 0 || k == n - 1) ? 2 : 1;
    auto it = turnsOfEdge_.find(edges[k]);
    if (it == turnsOfEdge_.end()) continue;
    for (const EdgeTurnUse& use : it->second)
      if (use.position != mine) return LN_E_TURN_CONFLICT;
  }

  TurnRecord record;
  record.junction = junction;
  record.firstEdge = turnEdgeList_.size();
  record.edgeCount = static_cast<uint32_t>(n);
  // The old sizes serve two purposes: turn is the new EID, and both tell UndoTurn how far to cut
  // the arrays back.
  const size_t turn = turns_.size(), before = turnEdgeList_.size();
  turnsDirty_.MarkRecord(turn);
  turnRecordsDirty_.MarkRecord(turn);
  turnEdgeListDirty_.MarkFrom(before, before + n);
  try {
    turns_.push_back(ids);
    turns_.back().reserved = 0;
    turnRecords_.push_back(record);
    turnEdgeList_.insert(turnEdgeList_.end(), edges.begin(), edges.end());
    for (const TurnEdge& w : walked) turnAgainst_.push_back(w.against ? 1 : 0);
    // Must come after the pushes, because it reads the record and the edge list just appended.
    IndexTurn(static_cast<int64_t>(turn));
  } catch (...) {
    UndoTurn(static_cast<int64_t>(turn), before);
    throw;
  }
  *eid = static_cast<int64_t>(turn);
  featureIndexValid_[2] = false;
  Bump(&revision_);
  Bump(&turnRevision_);
  return S_OK;
}

// Takes back a turn whose addition failed half-way, so that no index names it.
void Network::UndoTurn(int64_t turn, size_t edgeListSize) {
  // Without a stored record IndexTurn has not run yet, so only the arrays need trimming.
  if (turnRecords_.size() > static_cast<size_t>(turn)) {
    const TurnRecord r = turnRecords_[turn];
    auto drop = [turn](std::vector<int64_t>& v) { std::erase(v, turn); };
    if (auto it = turnsAtJunction_.find(r.junction); it != turnsAtJunction_.end()) drop(it->second);
    // The second bound covers a failure before the edges were appended, when the record already
    // points past the end of the list. The filter bytes may stay set, since they only say that an
    // edge or junction may have turns.
    for (uint32_t k = 0; k < r.edgeCount && r.firstEdge + k < turnEdgeList_.size(); ++k)
      if (auto it = turnsOfEdge_.find(turnEdgeList_[r.firstEdge + k]); it != turnsOfEdge_.end())
        std::erase_if(it->second, [turn](const EdgeTurnUse& use) { return use.turn == turn; });
  }
  // An array that the failed step never reached is already short; min keeps resize from growing
  // it. Shrinking allocates nothing, so the rollback cannot run out of memory here.
  turns_.resize(std::min(turns_.size(), static_cast<size_t>(turn)));
  turnRecords_.resize(std::min(turnRecords_.size(), static_cast<size_t>(turn)));
  turnEdgeList_.resize(std::min(turnEdgeList_.size(), edgeListSize));
  turnAgainst_.resize(std::min(turnAgainst_.size(), edgeListSize));
}

// Must be called in ascending turn EID, since it appends: the order of both lists, and the choice
// of the lowest turn in AdjacentTurns, depend on it.
void Network::IndexTurn(int64_t turn) {
  const TurnRecord& r = turnRecords_[turn];
  turnsAtJunction_[r.junction].push_back(turn);
  // Grows to cover all present junctions at once instead of one turn at a time. Junctions added
  // later lie beyond the end and are read as having no turns until one is indexed for them.
  if (static_cast<size_t>(r.junction) >= junctionInTurn_.size()) junctionInTurn_.resize(junctions_.size(), 0);
  junctionInTurn_[static_cast<size_t>(r.junction)] = 1;
  for (uint32_t k = 0; k < r.edgeCount; ++k) {
    const int32_t position = (k == 0 || k + 1 == r.edgeCount) ? 2 : 1;
    const int64_t edge = turnEdgeList_[r.firstEdge + k];
    // An edge that occurs twice in the turn gets two entries, one per use.
    turnsOfEdge_[edge].push_back({turn, position});
    if (static_cast<size_t>(edge) >= edgeInTurn_.size()) edgeInTurn_.resize(edges_.size(), 0);
    edgeInTurn_[static_cast<size_t>(edge)] = 1;
  }
}

// Recreates the maps, the filters and the against flags from the turn records and the edge list
// alone.
void Network::RebuildTurnIndex() {
  turnsAtJunction_.clear();
  turnsOfEdge_.clear();
  edgeInTurn_.clear();
  junctionInTurn_.clear();
  // Sized before the loop so that the flags stay parallel to turnEdgeList_, which TurnData relies
  // on. A turn whose directions cannot be derived keeps zeros.
  turnAgainst_.assign(turnEdgeList_.size(), 0);
  std::vector<TurnEdge> walked;
  for (size_t t = 1; t < turnRecords_.size(); ++t) {
    const TurnRecord& r = turnRecords_[t];
    std::span<const int64_t> edges(turnEdgeList_.data() + r.firstEdge, r.edgeCount);
    if (SUCCEEDED(DeriveTurnEdges(r.junction, edges, &walked)))
      for (uint32_t k = 0; k < r.edgeCount; ++k) turnAgainst_[r.firstEdge + k] = walked[k].against ? 1 : 0;
    IndexTurn(static_cast<int64_t>(t));
  }
}

void Network::RemoveAllElements() {
  // Shrinks to one entry, not to none, so that slot 0 stays unused and the next element gets EID
  // 1. The attribute definitions survive; only their values go.
  junctions_.resize(1);
  edges_.resize(1);
  turns_.resize(1);
  edgeEnds_.resize(1);
  turnRecords_.resize(1);
  // Turn records address this list by offset, so it has no placeholder and is emptied completely.
  turnEdgeList_.clear();
  turnAgainst_.clear();
  turnsAtJunction_.clear();
  turnsOfEdge_.clear();
  edgeInTurn_.clear();
  junctionInTurn_.clear();
  for (auto& a : attributes_)
    for (auto& c : a->columns) {
      c.data.clear();
      c.present.clear();
      c.dirty.MarkAll();
    }
  for (DirtyChunks* d :
       {&junctionsDirty_, &edgesDirty_, &turnsDirty_, &edgeEndsDirty_, &turnRecordsDirty_, &turnEdgeListDirty_})
    d->MarkAll();
  elementsReset_ = true;
  adjacencyValid_ = false;
  for (bool& v : featureIndexValid_) v = false;
  Bump(&revision_);
  Bump(&turnRevision_);
}

HRESULT Network::QueryIds(int64_t eid, int32_t type, ElementIds* ids) const {
  if (!ids) return E_POINTER;
  if (!HasElement(eid, type)) return LN_E_NO_ELEMENT;
  *ids = IdsOf(type)[eid];
  return S_OK;
}

// Sorts the EIDs of one type by source and object id, and does nothing while the index is still
// valid. The type must be 1 to 3. It fills mutable members from const lookups and takes no lock of
// its own.
void Network::EnsureFeatureIndex(int32_t type) const {
  if (featureIndexValid_[type - 1]) return;
  const auto& ids = IdsOf(type);
  auto& index = featureIndex_[type - 1];
  index.resize(ids.size() - 1);
  for (size_t i = 0; i < index.size(); ++i) index[i] = static_cast<int64_t>(i) + 1;
  // The EIDs go in ascending and the sort is stable, so elements of the same feature stay in EID
  // order.
  std::stable_sort(index.begin(), index.end(), [&ids](int64_t a, int64_t b) {
    if (ids[a].sourceId != ids[b].sourceId) return ids[a].sourceId < ids[b].sourceId;
    return ids[a].objectId < ids[b].objectId;
  });
  featureIndexValid_[type - 1] = true;
}

std::vector<int64_t> Network::FeatureElements(int32_t source, int64_t objectId, int32_t type) const {
  std::vector<int64_t> out;
  if (type < kJunction || type > kTurn) return out;
  // Only this type's index: turns added between lookups of edges must not make each one re-sort.
  EnsureFeatureIndex(type);
  const auto& ids = IdsOf(type);
  const auto& index = featureIndex_[type - 1];
  // The 0 is a dummy: the comparison takes its key from the captured source and object id. The
  // feature's elements then form one unbroken run from lo.
  auto lo = std::lower_bound(index.begin(), index.end(), 0, [&](int64_t e, int) {
    return ids[e].sourceId < source || (ids[e].sourceId == source && ids[e].objectId < objectId);
  });
  for (auto it = lo; it != index.end() && ids[*it].sourceId == source && ids[*it].objectId == objectId; ++it)
    out.push_back(*it);
  return out;
}

// Collects one run per element type and merges them by sorting. A range with first above last
// gives an empty result.
std::vector<Network::FeatureElement> Network::RangeElements(int32_t source, int64_t first, int64_t last) const {
  std::vector<FeatureElement> out;
  for (int32_t type = kJunction; type <= kTurn; ++type) {
    EnsureFeatureIndex(type);
    const auto& ids = IdsOf(type);
    const auto& index = featureIndex_[type - 1];
    auto lo = std::lower_bound(index.begin(), index.end(), 0, [&](int64_t e, int) {
      return ids[e].sourceId < source || (ids[e].sourceId == source && ids[e].objectId < first);
    });
    for (auto it = lo; it != index.end() && ids[*it].sourceId == source && ids[*it].objectId <= last; ++it)
      out.push_back({ids[*it].objectId, type, *it});
  }
  // Each type's run arrives by object id and then EID, so the stable sort keeps ascending EIDs
  // within the same object id and type.
  std::stable_sort(out.begin(), out.end(), [](const FeatureElement& a, const FeatureElement& b) {
    return a.objectId != b.objectId ? a.objectId < b.objectId : a.type < b.type;
  });
  return out;
}

std::vector<int64_t> Network::SourceElements(int32_t source, int32_t type) const {
  std::vector<int64_t> out;
  if (type < kJunction || type > kTurn) return out;
  EnsureFeatureIndex(type);
  const auto& ids = IdsOf(type);
  const auto& index = featureIndex_[type - 1];
  auto lo = std::lower_bound(index.begin(), index.end(), 0, [&](int64_t e, int) { return ids[e].sourceId < source; });
  for (auto it = lo; it != index.end() && ids[*it].sourceId == source; ++it) out.push_back(*it);
  // The index run is ordered by object id: if EID 1 has object id 9 and EID 2 has object id 4, it
  // yields 2, 1. This sort restores EID order.
  std::sort(out.begin(), out.end());
  return out;
}

// ---- topology ----

void Network::EnsureAdjacency() const {
  // Builds one flat array of rows and a table of row starts by counting, summing and filling.
  // Example: with three junctions, edge 1 from 1 to 2 and edge 2 from 2 to 3, the starts become 0,
  // 0, 1, 3, 4 and the rows 2, 3, 4, 5. Junction 2 owns rows 1 and 2: edge 1 ending there and edge
  // 2 starting there.
  if (adjacencyValid_) return;
  const size_t nj = junctions_.size();
  adjacencyStart_.assign(nj + 1, 0);
  for (size_t e = 1; e < edgeEnds_.size(); ++e) {
    // Each count goes one slot past its junction, so that after the summing slot j holds the start
    // of row j and slot j + 1 its end.
    ++adjacencyStart_[edgeEnds_[e].from + 1];
    ++adjacencyStart_[edgeEnds_[e].to + 1];
  }
  for (size_t j = 1; j <= nj; ++j) adjacencyStart_[j] += adjacencyStart_[j - 1];
  adjacency_.resize(adjacencyStart_[nj]);
  // Holds the next free position of each row and moves on as entries are written, while
  // adjacencyStart_ keeps the true starts.
  std::vector<uint64_t> fill(adjacencyStart_.begin(), adjacencyStart_.end() - 1);
  for (size_t e = 1; e < edgeEnds_.size(); ++e) {
    // Going through the edges in EID order, from end first, gives the promised listing order, also
    // for the two entries of a self-loop.
    adjacency_[fill[edgeEnds_[e].from]++] = static_cast<int64_t>(e) * 2;
    adjacency_[fill[edgeEnds_[e].to]++] = static_cast<int64_t>(e) * 2 + 1;
  }
  // Drawn from one counter for every network, so that a stamp never names the index of a network
  // made later at the same address.
  static std::atomic<uint64_t> lastStamp{0};
  adjacencyStamp_ = ++lastStamp;
  // Set last, so that an allocation failure above leaves the index marked stale and the next call
  // builds it again.
  adjacencyValid_ = true;
}

HRESULT Network::EdgeJunctions(int64_t edge, int64_t* from, int64_t* to) const {
  if (!from || !to) return E_POINTER;
  if (!HasElement(edge, kEdge)) return LN_E_NO_ELEMENT;
  *from = edgeEnds_[edge].from;
  *to = edgeEnds_[edge].to;
  return S_OK;
}

// Counts edge ends, not distinct edges, so a self-loop adds two.
HRESULT Network::JunctionEdgeCount(int64_t junction, int32_t* count) const {
  if (!count) return E_POINTER;
  if (!HasElement(junction, kJunction)) return LN_E_NO_ELEMENT;
  EnsureAdjacency();
  *count = static_cast<int32_t>(adjacencyStart_[junction + 1] - adjacencyStart_[junction]);
  return S_OK;
}

HRESULT Network::JunctionEdge(int64_t junction, int32_t index, int64_t* edge, bool* endsHere) const {
  if (!edge || !endsHere) return E_POINTER;
  int32_t count = 0;
  if (HRESULT hr = JunctionEdgeCount(junction, &count); FAILED(hr)) return hr;
  if (index < 0 || index >= count) return E_INVALIDARG;
  // The low bit is the ends-here flag and the rest the edge: entry 7 is edge 3 ending at this
  // junction.
  const int64_t entry = adjacency_[adjacencyStart_[junction] + index];
  *edge = entry / 2;
  *endsHere = (entry & 1) != 0;
  return S_OK;
}

HRESULT Network::JunctionTurnCount(int64_t junction, int32_t* count) const {
  if (!count) return E_POINTER;
  if (!HasElement(junction, kJunction)) return LN_E_NO_ELEMENT;
  auto it = turnsAtJunction_.find(junction);
  *count = it == turnsAtJunction_.end() ? 0 : static_cast<int32_t>(it->second.size());
  return S_OK;
}

HRESULT Network::JunctionTurn(int64_t junction, int32_t index, int64_t* turn) const {
  if (!turn) return E_POINTER;
  int32_t count = 0;
  if (HRESULT hr = JunctionTurnCount(junction, &count); FAILED(hr)) return hr;
  // An index that passes this test proves that the map has an entry, so at() below cannot throw.
  if (index < 0 || index >= count) return E_INVALIDARG;
  *turn = turnsAtJunction_.at(junction)[index];
  return S_OK;
}

HRESULT Network::EdgeTurnCount(int64_t edge, int32_t* count) const {
  if (!count) return E_POINTER;
  if (!HasElement(edge, kEdge)) return LN_E_NO_ELEMENT;
  *count = 0;
  // The filter byte spares a hash lookup for an edge that is in no turn. It can be set without a
  // turn, so the map still decides.
  if (!MayHaveTurns(edge)) return S_OK;
  auto it = turnsOfEdge_.find(edge);
  *count = it == turnsOfEdge_.end() ? 0 : static_cast<int32_t>(it->second.size());
  return S_OK;
}

HRESULT Network::EdgeTurn(int64_t edge, int32_t index, int64_t* turn, int32_t* position) const {
  if (!turn || !position) return E_POINTER;
  int32_t count = 0;
  if (HRESULT hr = EdgeTurnCount(edge, &count); FAILED(hr)) return hr;
  if (index < 0 || index >= count) return E_INVALIDARG;
  const EdgeTurnUse& use = turnsOfEdge_.at(edge)[index];
  *turn = use.turn;
  *position = use.position;
  return S_OK;
}

HRESULT Network::EdgeTurnFlags(int64_t edge, bool* interior, bool* exterior) const {
  if (!interior || !exterior) return E_POINTER;
  if (!HasElement(edge, kEdge)) return LN_E_NO_ELEMENT;
  *interior = *exterior = false;
  if (!MayHaveTurns(edge)) return S_OK;
  if (auto it = turnsOfEdge_.find(edge); it != turnsOfEdge_.end())
    for (const EdgeTurnUse& use : it->second) (use.position == 1 ? *interior : *exterior) = true;
  return S_OK;
}

HRESULT Network::TurnData(int64_t turn, int64_t* junction, std::vector<TurnEdge>* edges) const {
  if (!junction || !edges) return E_POINTER;
  if (!HasElement(turn, kTurn)) return LN_E_NO_ELEMENT;
  const TurnRecord& r = turnRecords_[turn];
  *junction = r.junction;
  // The caller's vector is emptied first and can be reused from turn to turn.
  edges->clear();
  for (uint32_t k = 0; k < r.edgeCount; ++k)
    edges->push_back({turnEdgeList_[r.firstEdge + k], turnAgainst_[r.firstEdge + k] != 0});
  return S_OK;
}

// The list must be the one Adjacent gave for this same junction and must still be current, because
// its entries point into the index. turns runs parallel to it.
HRESULT Network::AdjacentTurns(int64_t junction, int32_t fromType, int64_t from, bool forward,
                               const AdjacencyList& list, std::vector<int64_t>* turns) const {
  if (!turns) return E_POINTER;
  // Filled with -1 at the start, so each early return below already means no turn on any
  // adjacency.
  turns->assign(static_cast<size_t>(list.count), -1);
  int64_t fromEdge = -1;
  if (fromType == kEdge && HasElement(from, kEdge)) {
    fromEdge = from;
  } else if (fromType == kTurn && HasElement(from, kTurn)) {
    const TurnRecord& r = turnRecords_[from];
    fromEdge = turnEdgeList_[r.firstEdge + (forward ? r.edgeCount - 1 : 0)];
  }
  if (fromEdge < 1 || !MayHaveTurnsAt(junction)) return S_OK;
  auto it = turnsAtJunction_.find(junction);
  if (it == turnsAtJunction_.end()) return S_OK;
  for (int32_t i = 0; i < list.count; ++i) {
    const int64_t edge = list.Edge(i);
    // Puts the pair into the order in which turns store their edges. For a turn 3, 4, 5, coming
    // from edge 4 forward onto 5 and coming from edge 5 backward onto 4 both ask for the pair 4,
    // 5.
    const int64_t first = forward ? fromEdge : edge, second = forward ? edge : fromEdge;
    for (int64_t t : it->second) {  // ascending, so the lowest matching turn wins
      const TurnRecord& r = turnRecords_[t];
      // Only the last two edges are compared, because they are the ones that meet at the anchor.
      if (turnEdgeList_[r.firstEdge + r.edgeCount - 2] == first && turnEdgeList_[r.firstEdge + r.edgeCount - 1] == second) {
        (*turns)[static_cast<size_t>(i)] = t;
        break;
      }
    }
  }
  return S_OK;
}

// ---- values ----

HRESULT Network::GetValue(int64_t eid, int32_t type, int32_t attributeId, VARIANT* out) const {
  if (!out) return E_POINTER;
  VariantInit(out);
  const Attribute* attribute = AttributeById(attributeId);
  if (!attribute) return LN_E_NO_ATTRIBUTE;
  const ValueColumn* column = attribute->Column(type);
  if (!column) return LN_E_TYPE_NOT_COVERED;
  if (!HasElement(eid, type)) return LN_E_NO_ELEMENT;
  // A missing value is success with VT_EMPTY. The test also protects the read below, since a
  // column may be shorter than the number of elements.
  if (!column->Has(eid)) return S_OK;
  // Slot 0 is part of the layout, so in a double column EID 5 starts at byte 40.
  const uint8_t* p = column->data.data() + static_cast<size_t>(eid) * column->width;
  switch (attribute->valueType) {
    case kLong:
      out->vt = VT_I4;
      std::memcpy(&out->lVal, p, 4);
      break;
    case kSingle:
      out->vt = VT_R4;
      std::memcpy(&out->fltVal, p, 4);
      break;
    case kDouble:
      out->vt = VT_R8;
      std::memcpy(&out->dblVal, p, 8);
      break;
    case kBoolean:
      out->vt = VT_BOOL;
      std::memcpy(&out->boolVal, p, 2);
      break;
  }
  return S_OK;
}

HRESULT Network::SetValue(int64_t eid, int32_t type, int32_t attributeId, const VARIANT& value) {
  Attribute* found = Slot(attributeId);
  if (!found) return LN_E_NO_ATTRIBUTE;
  Attribute& attribute = *found;
  ValueColumn* column = attribute.Column(type);
  if (!column) return LN_E_TYPE_NOT_COVERED;
  if (!HasElement(eid, type)) return LN_E_NO_ELEMENT;
  const size_t index = static_cast<size_t>(eid);
  // Writing an empty or null value removes the stored one by clearing its presence bit; the old
  // bytes stay but are no longer read. If there was no value, nothing is marked as changed.
  if (value.vt == VT_EMPTY || value.vt == VT_NULL) {
    if (column->Has(eid)) {
      column->present[index / 64] &= ~(uint64_t{1} << (index % 64));
      column->dirty.MarkRecord(index);
      ++valueRevision_;
    }
    return S_OK;
  }
  VARIANT converted;
  // Converted before the column is touched, so a refused value leaves the old one in place.
  if (HRESULT hr = ConvertValue(value, attribute.valueType, &converted); FAILED(hr)) return hr;
  // Grows at once to all present elements plus slot 0: with 1000 junctions a double column takes
  // 1001 * 8 = 8008 bytes. Elements added later are covered when one of them is first given a
  // value.
  if (column->Size() <= index) column->Resize(static_cast<size_t>(Count(type)) + 1);
  uint8_t* p = column->data.data() + index * column->width;
  switch (attribute.valueType) {
    case kLong:
      std::memcpy(p, &converted.lVal, 4);
      break;
    case kSingle:
      std::memcpy(p, &converted.fltVal, 4);
      break;
    case kDouble:
      std::memcpy(p, &converted.dblVal, 8);
      break;
    case kBoolean:
      std::memcpy(p, &converted.boolVal, 2);
      break;
  }
  // This bit makes the value visible to GetValue, and is also what tells a stored 0 from no value.
  column->present[index / 64] |= uint64_t{1} << (index % 64);
  column->dirty.MarkRecord(index);
  ++valueRevision_;
  return S_OK;
}

}  // namespace kxnet
