// The logical network of one Kalvex held in memory: elements, their connectivity, the turn index
// and the typed attribute columns. Persistence lives in network_store.h, the COM faces in
// logical_network_faces.h; this class knows neither.
//
// Rules of this network (the callers rely on them):
// - Element types: 1 junction, 2 edge, 3 turn. Type masks: 2 junction, 4 edge, 8 turn.
// - Element ids (EIDs) are dense per type: the n-th junction, edge or turn added gets EID n,
//   starting at 1. 0 and negative values never name an element (0 means "none" where a call
//   answers a junction). RemoveAllElements empties every type and numbering starts again at 1.
//   Elements are never removed one by one, so ids stay dense and a bitmap of count + 1 bits
//   indexed by EID covers a type.
// - Every element carries a source id, a 64-bit object id and a 64-bit sub id (the descriptor's).
// - An edge runs from its from-junction to its to-junction in digitized order.
// - Edges at a junction are listed in ascending edge EID; each edge appears once per end that lies
//   at the junction, its from end before its to end, so a self-loop is listed twice: first with
//   ends-here false, then with ends-here true. "Ends here" is true for the end where the edge's
//   digitized direction ends (the junction is its to-junction).
// - A turn is an anchor junction and an ordered list of two or more edges; the anchor is the
//   junction at which the turn enters its last edge. Each edge's against flag is derived on adding:
//   the turn walks its last edge away from the anchor, its second-last edge into the anchor, and
//   every earlier edge into the junction where the next one starts; an edge walked from its
//   to-junction to its from-junction is "against".
// - Interior edges of a turn are all but its first and last; the first and last are exterior.
//   QueryEdgeTurnFlags answers (interior of some turn, exterior of some turn); QueryEdgeTurn
//   answers the position 1 (interior) or 2 (exterior) beside each turn EID. Turns of an edge are
//   listed in ascending turn EID (a turn that uses an edge twice is listed once per use); turns at
//   a junction are the turns anchored there, in ascending turn EID.
// - AddTurn checks, in this order, and fails with:
//     E_INVALIDARG          fewer than two edges
//     LN_E_TURNS_NOT_SUPPORTED  the network was created without turns
//     LN_E_NO_ELEMENT       the anchor junction or an edge is not an element
//     0x8004026D            an edge of the turn is a self-loop
//     0x8004026E            the anchor junction is not an end of the last edge
//     0x8004026F            two consecutive edges do not meet (walking back from the anchor)
//     0x8004026C            an interior edge is also the first or the last edge
//     0x8004026A            a turn with the same anchor and the same edge sequence exists
//     0x8004026B            an interior edge of the new turn is an exterior edge of an existing
//                           turn, or an exterior edge of it is an interior edge of an existing turn
// - Forward star: the adjacencies of a junction are its edge list (above), each with the junction
//   at the edge's other end (the junction itself for a self-loop). Searching from an element,
//   the adjacency onto edge AE carries the turn anchored at the junction whose last two edges are
//   (from-edge, AE) when traversing forward, (AE, from-edge) when traversing backward; among
//   several, the lowest turn EID. "No turn" is turn EID -1 with the by-edges flag true; a stored
//   turn has the by-edges flag false (it can be read from its EID). The caller names the
//   from-element's type: an edge is the from-edge itself; a turn gives its last edge (forward) or
//   its first edge (backward). Edge and turn EIDs are numbered apart, so the type is never guessed.
// - A call that fails changes nothing; the element and value calls may throw std::bad_alloc,
//   which the COM faces turn into E_OUTOFMEMORY.
// - Attributes have ids 1, 2, 3 ... in the order added, never reused while the network lives.
//   Value types: 2 long, 3 single, 4 double, 5 boolean. A value is kept per element and element
//   type the attribute's mask covers; SetValue converts numbers and booleans to the column's type;
//   GetValue returns the column type, or VT_EMPTY for an element that was never given a value.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/com/variant.h"

namespace kxnet {

// Failures of the network (interface facility).
constexpr HRESULT LN_E_NOT_FOUND = static_cast<HRESULT>(0x80040260);         // no network of that name
constexpr HRESULT LN_E_EXISTS = static_cast<HRESULT>(0x80040261);            // a network of that name exists
constexpr HRESULT LN_E_NO_ELEMENT = static_cast<HRESULT>(0x80040262);        // EID is no element of the type
constexpr HRESULT LN_E_NO_ATTRIBUTE = static_cast<HRESULT>(0x80040263);      // no attribute (column) with the id
constexpr HRESULT LN_E_ATTRIBUTE_EXISTS = static_cast<HRESULT>(0x80040270);  // attribute name taken
constexpr HRESULT LN_E_TYPE_NOT_COVERED = static_cast<HRESULT>(0x80040265);  // column does not cover the type
constexpr HRESULT LN_E_TURNS_NOT_SUPPORTED = static_cast<HRESULT>(0x80040266);
constexpr HRESULT LN_E_BAD_VALUE = static_cast<HRESULT>(0x80040267);  // value cannot take the column type
constexpr HRESULT LN_E_CORRUPT = static_cast<HRESULT>(0x80040268);    // stored network unreadable
constexpr HRESULT LN_E_SESSION = static_cast<HRESULT>(0x80040269);    // session calls out of order
constexpr HRESULT LN_E_READ_ONLY = static_cast<HRESULT>(0x80040215);  // cannot be opened or written for writing
// The stored network changed since this object last read or wrote it (another object wrote it, or
// a save of this one was taken back with the workspace's transaction): Refresh, then edit again.
constexpr HRESULT LN_E_CONFLICT = static_cast<HRESULT>(0x80040271);
constexpr HRESULT LN_E_TURN_EXISTS = static_cast<HRESULT>(0x8004026A);
constexpr HRESULT LN_E_TURN_CONFLICT = static_cast<HRESULT>(0x8004026B);
constexpr HRESULT LN_E_TURN_INTERIOR_IS_END = static_cast<HRESULT>(0x8004026C);
constexpr HRESULT LN_E_TURN_SELF_LOOP = static_cast<HRESULT>(0x8004026D);
constexpr HRESULT LN_E_TURN_ANCHOR = static_cast<HRESULT>(0x8004026E);
constexpr HRESULT LN_E_TURN_NOT_CONNECTED = static_cast<HRESULT>(0x8004026F);

enum ElementType : int32_t { kJunction = 1, kEdge = 2, kTurn = 3 };
constexpr int32_t kMaskJunction = 2, kMaskEdge = 4, kMaskTurn = 8;
// 0 for anything but an element type, so that no caller's type shifts or indexes out of range.
constexpr int32_t MaskOf(int32_t type) { return type >= kJunction && type <= kTurn ? 1 << type : 0; }
enum ValueType : int32_t { kLong = 2, kSingle = 3, kDouble = 4, kBoolean = 5 };
size_t ValueWidth(int32_t valueType);  // 0 for an unknown type

struct EdgeEnds {
  int64_t from = 0;
  int64_t to = 0;
};
struct ElementIds {
  int64_t objectId = 0;
  int64_t subId = 0;
  int32_t sourceId = 0;
  int32_t reserved = 0;  // keeps the stored image free of padding
};
struct TurnRecord {
  int64_t junction = 0;
  uint64_t firstEdge = 0;  // offset into the turn edge list
  uint32_t edgeCount = 0;
  uint32_t reserved = 0;
};
struct TurnEdge {
  int64_t edge;
  bool against;
};
// A junction's adjacencies as the network indexes them: no copy is made, so a reader keeps the
// stamp and asks AdjacencyCurrent before using a list it kept across other calls.
struct AdjacencyList {
  const int64_t* entries = nullptr;  // edge EID * 2 + ends-here
  const EdgeEnds* ends = nullptr;  // indexed by edge EID
  int32_t count = 0;
  uint64_t stamp = 0;
  int64_t Edge(int32_t i) const { return entries[i] >> 1; }
  bool EndsHere(int32_t i) const { return (entries[i] & 1) != 0; }
  inline int64_t Far(int32_t i) const;
};

// Which fixed-size chunks of a stored array changed since the last save.
class DirtyChunks {
 public:
  static constexpr size_t kRecords = 16384;  // records per stored chunk
  void MarkRecord(size_t index);
  void MarkFrom(size_t index, size_t end);
  void MarkAll() { all_ = true; }
  bool Any() const { return all_ || !chunks_.empty(); }
  void Clear() {
    all_ = false;
    chunks_.clear();
  }
  const std::set<size_t>& Chunks() const { return chunks_; }
  bool All() const { return all_; }

 private:
  bool all_ = false;
  size_t last_ = 0;
  std::set<size_t> chunks_;
};

// One attribute's values for one element type: fixed-width values and a presence bit per EID.
struct ValueColumn {
  size_t width = 0;
  std::vector<uint8_t> data;      // width bytes per EID, index 0 unused
  std::vector<uint64_t> present;  // one bit per EID
  DirtyChunks dirty;
  size_t Size() const { return width ? data.size() / width : 0; }
  void Resize(size_t records);
  bool Has(int64_t eid) const;
};

struct Attribute {
  int32_t id = 0;
  std::wstring name;
  int32_t valueType = kDouble;
  int32_t elementTypes = 0;
  ValueColumn columns[3];  // junction, edge, turn
  ValueColumn* Column(int32_t type) { return (elementTypes & MaskOf(type)) ? &columns[type - 1] : nullptr; }
  const ValueColumn* Column(int32_t type) const { return (elementTypes & MaskOf(type)) ? &columns[type - 1] : nullptr; }
};

class Network {
 public:
  Network(std::wstring name, bool supportsTurns, std::wstring keyword);

  const std::wstring& Name() const { return name_; }
  bool SupportsTurns() const { return supportsTurns_; }
  const std::wstring& Keyword() const { return keyword_; }
  // Grows on every committed change of the elements or of the turns (wrapping past 2^31 - 1).
  int32_t Revision() const { return revision_; }
  int32_t TurnRevision() const { return turnRevision_; }

  // Schema.
  HRESULT AddAttribute(const std::wstring& name, int32_t valueType, int32_t elementTypes, int32_t* id);
  HRESULT DeleteAttribute(int32_t id);
  const Attribute* FindAttribute(const std::wstring& name) const;  // name compared without case
  const Attribute* AttributeById(int32_t id) const;
  const std::vector<std::unique_ptr<Attribute>>& Attributes() const { return attributes_; }

  // Elements.
  int64_t Count(int32_t type) const;
  HRESULT AddJunction(const ElementIds& ids, int64_t* eid);
  HRESULT AddEdge(const ElementIds& ids, int64_t from, int64_t to, int64_t* eid);
  HRESULT AddTurn(const ElementIds& ids, int64_t junction, std::span<const int64_t> edges, int64_t* eid);
  void RemoveAllElements();

  bool HasElement(int64_t eid, int32_t type) const {
    const std::vector<ElementIds>* ids = type == kJunction ? &junctions_ : type == kEdge ? &edges_ : type == kTurn ? &turns_ : nullptr;
    return ids && eid >= 1 && eid < static_cast<int64_t>(ids->size());
  }
  HRESULT QueryIds(int64_t eid, int32_t type, ElementIds* ids) const;
  // Elements of one feature (ascending EID), of a range of object ids, of a whole source.
  std::vector<int64_t> FeatureElements(int32_t source, int64_t objectId, int32_t type) const;
  std::vector<int64_t> SourceElements(int32_t source, int32_t type) const;
  struct FeatureElement {
    int64_t objectId;
    int32_t type;
    int64_t eid;
  };
  // Every element of the source whose object id lies in [first, last], by object id then type.
  std::vector<FeatureElement> RangeElements(int32_t source, int64_t first, int64_t last) const;

  // Topology.
  HRESULT EdgeJunctions(int64_t edge, int64_t* from, int64_t* to) const;
  HRESULT JunctionEdgeCount(int64_t junction, int32_t* count) const;
  HRESULT JunctionEdge(int64_t junction, int32_t index, int64_t* edge, bool* endsHere) const;
  HRESULT JunctionTurnCount(int64_t junction, int32_t* count) const;
  HRESULT JunctionTurn(int64_t junction, int32_t index, int64_t* turn) const;
  HRESULT EdgeTurnCount(int64_t edge, int32_t* count) const;
  HRESULT EdgeTurn(int64_t edge, int32_t index, int64_t* turn, int32_t* position) const;
  HRESULT EdgeTurnFlags(int64_t edge, bool* interior, bool* exterior) const;
  HRESULT TurnData(int64_t turn, int64_t* junction, std::vector<TurnEdge>* edges) const;
  // Forward star (rules in the header).
  // Inline: the forward star asks it once for every junction it visits.
  HRESULT Adjacent(int64_t junction, AdjacencyList* out) const {
    if (!out) return E_POINTER;
    *out = AdjacencyList();
    if (!HasElement(junction, kJunction)) return LN_E_NO_ELEMENT;
    if (!adjacencyValid_) EnsureAdjacency();
    const uint64_t begin = adjacencyStart_[static_cast<size_t>(junction)];
    out->entries = adjacency_.data() + begin;
    out->ends = edgeEnds_.data();
    out->count = static_cast<int32_t>(adjacencyStart_[static_cast<size_t>(junction) + 1] - begin);
    out->stamp = adjacencyStamp_;
    return S_OK;
  }
  bool AdjacencyCurrent(uint64_t stamp) const { return adjacencyValid_ && stamp == adjacencyStamp_; }
  // The whole index, built first when it must be: rows of junction j are rows[start[j]] ..
  // rows[start[j + 1] - 1], each edge EID * 2 + ends-here; ends is indexed by edge EID.
  struct AdjacencyIndex {
    const uint64_t* start;
    const int64_t* rows;
    const EdgeEnds* ends;
    int64_t junctions;  // EIDs 1 .. junctions
    uint64_t stamp;
  };
  AdjacencyIndex WholeAdjacency() const {
    if (!adjacencyValid_) EnsureAdjacency();
    return {adjacencyStart_.data(), adjacency_.data(), edgeEnds_.data(),
            static_cast<int64_t>(junctions_.size()) - 1, adjacencyStamp_};
  }
  // Per edge EID, non-zero when the edge may be part of a turn; edges beyond the end are in none.
  std::span<const uint8_t> EdgeTurnFilter() const { return edgeInTurn_; }
  // The turn onto each adjacency of the list when coming from an element of the type (2 edge, 3
  // turn): turns[i] is -1 when there is none. A from-element that is no element of its type
  // gives no turns.
  HRESULT AdjacentTurns(int64_t junction, int32_t fromType, int64_t from, bool forward, const AdjacencyList& list,
                        std::vector<int64_t>* turns) const;

  // Values.
  HRESULT GetValue(int64_t eid, int32_t type, int32_t attributeId, VARIANT* out) const;
  HRESULT SetValue(int64_t eid, int32_t type, int32_t attributeId, const VARIANT& value);

 private:
  friend class NetworkStore;

  // Rebuilds the index by id (after a load).
  void IndexAttributes();
  Attribute* Slot(int32_t id) const;
  void EnsureAdjacency() const;
  void EnsureFeatureIndex(int32_t type) const;
  void IndexTurn(int64_t turn);
  void UndoTurn(int64_t turn, size_t edgeListSize);
  void RebuildTurnIndex();
  const std::vector<ElementIds>& IdsOf(int32_t type) const;
  HRESULT DeriveTurnEdges(int64_t junction, std::span<const int64_t> edges, std::vector<TurnEdge>* out) const;

  std::wstring name_;
  bool supportsTurns_;
  std::wstring keyword_;
  int32_t revision_ = 0;
  int32_t turnRevision_ = 0;
  int64_t valueRevision_ = 0;  // grows with every value and schema change
  int32_t nextAttributeId_ = 1;
  // Drawn when the network is stored first: a network stored later under a reused id differs.
  int64_t instance_ = 0;
  int64_t saveCount_ = 0;  // saves of the stored image this model reflects
  bool schemaDirty_ = false;
  std::vector<int32_t> droppedAttributes_;  // ids whose stored columns must go

  // Index 0 of each array is unused so that an EID indexes it directly.
  std::vector<ElementIds> junctions_{1}, edges_{1}, turns_{1};
  std::vector<EdgeEnds> edgeEnds_{1};
  std::vector<TurnRecord> turnRecords_{1};
  std::vector<int64_t> turnEdgeList_;
  DirtyChunks junctionsDirty_, edgesDirty_, turnsDirty_, edgeEndsDirty_, turnRecordsDirty_, turnEdgeListDirty_;
  bool elementsReset_ = false;  // stored element tables must be emptied first

  std::vector<std::unique_ptr<Attribute>> attributes_;
  std::vector<Attribute*> byId_;  // index by id: value reads and writes find their column at once

  // Derived indexes, rebuilt when the elements changed.
  mutable bool adjacencyValid_ = false;
  mutable std::vector<uint64_t> adjacencyStart_;  // per junction, into adjacency_
  mutable std::vector<int64_t> adjacency_;        // edge EID * 2 + ends-here
  mutable uint64_t adjacencyStamp_ = 0;           // new with every rebuild, unique in the process
  mutable bool featureIndexValid_[3] = {false, false, false};
  mutable std::vector<int64_t> featureIndex_[3];  // EIDs ordered by (source, object id, EID)

  // Turn index, kept up to date as turns are added.
  std::unordered_map<int64_t, std::vector<int64_t>> turnsAtJunction_;
  struct EdgeTurnUse {
    int64_t turn;
    int32_t position;  // 1 interior, 2 exterior
  };
  std::unordered_map<int64_t, std::vector<EdgeTurnUse>> turnsOfEdge_;
  // Per edge EID: non-zero when the edge may take part in a turn (a filter in front of the map,
  // which the forward star asks for every adjacency).
  std::vector<uint8_t> edgeInTurn_;
  bool MayHaveTurns(int64_t edge) const {
    return edge >= 0 && static_cast<size_t>(edge) < edgeInTurn_.size() && edgeInTurn_[static_cast<size_t>(edge)];
  }
  // Per junction EID: the same filter in front of turnsAtJunction_.
  std::vector<uint8_t> junctionInTurn_;
  bool MayHaveTurnsAt(int64_t junction) const {
    return junction >= 0 && static_cast<size_t>(junction) < junctionInTurn_.size() &&
           junctionInTurn_[static_cast<size_t>(junction)];
  }
  std::vector<uint8_t> turnAgainst_;  // derived against flags, parallel to turnEdgeList_
};

inline int64_t AdjacencyList::Far(int32_t i) const {
  // Without a branch: which end is far alternates from entry to entry.
  const int64_t* e = &ends[Edge(i)].from;
  return e[1 - (entries[i] & 1)];
}

// Converts a number or boolean to a column type; LN_E_BAD_VALUE when it cannot.
HRESULT ConvertValue(const VARIANT& in, int32_t valueType, VARIANT* out);

}  // namespace kxnet
