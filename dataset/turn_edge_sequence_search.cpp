// The turn edge sequence search: from a drawn line to the network edges it follows. Each vertex on
// an edge feature gives candidates, one per network edge there; one candidate is chosen per vertex,
// consecutive choices must meet at junctions, and each valid choice is compressed to one record per
// edge. Choices are tried in a fixed order (stable sorts), and at most the registry's limit of them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_set>

#include "dataset/turn_utilities.h"
#include "framework/module_texts.h"
#include "platform/com/module.h"
#include "platform/core/files.h"
#include "platform/core/variant_holder.h"
#include "platform/gis/aliases.h"

namespace kalvex::dataset {

namespace {

// Turns a drawn line into sequences of network edges. CheckTurnGeometry vets the line,
// FindCandidateEdges collects the features under its vertices, and ResolveNetworkEdges gives these
// their network edges and thins them out. BuildSequences then groups the candidates by vertex and
// lets ChooseEdges recurse through the combinations, with ValidateSequence judging each complete
// one. Sequences point into the candidate list without owning it, so the list must outlive them.
// The candidates are also shared between choices: their state field is working storage that each
// validation overwrites.
constexpr wchar_t kSettingsKey[] = L"Software\\ULVO\\Vantrel\\Kalvex";
constexpr UINT kEdgePairTextId = 80;

// The steps inside the search return plain codes, since a failed choice is often followed by a
// good one; BuildSequences chains the code that is finally reported.
HRESULT Fail(HRESULT code, const OLECHAR* text = nullptr) {
  return PemmetUtil::ChainError(code, IID_ITurnUtilities, text);
}

LONG SearchLimit() {
  const DWORD value = settings::ReadInteger(kSettingsKey, kTurnSearchLimitSetting, 0);
  // Zero, which is also the default for a missing setting, selects the built-in limit. So does a
  // value above 0x7fffffff, which would turn negative as a LONG.
  return value == 0 || value > 0x7fffffff ? kDefaultTurnSearchLimit : static_cast<LONG>(value);
}

// Returns -1 when the element has no 64-bit interface, so callers must look at hr before using the
// EID.
LONGLONG EidOf(INetworkElement* element, HRESULT* hr) {
  LONGLONG eid = -1;
  auto wide = QueryAs<INetworkElement64>(element);
  *hr = wide ? wide->get_EID64(&eid) : E_NOINTERFACE;
  return eid;
}

// The caller must ensure that from + b.size() does not exceed a.size(). Only EIDs are compared:
// direction and vertex do not count.
bool SameEdgesAt(const EdgeSequence& a, size_t from, const EdgeSequence& b) {
  for (size_t i = 0; i < b.size(); ++i)
    if (a[from + i].record->eid != b[i].record->eid) return false;
  return true;
}

}  // namespace

bool SameEdgeSequence(const EdgeSequence& a, const EdgeSequence& b) {
  return a.size() == b.size() && SameEdgesAt(a, 0, b);
}

// The comparison is strict: a difference equal to the tolerance is outside it.
bool TurnUtilities::IsWithinTolerance(double a, double b) const { return std::fabs(a - b) < tolerance_; }

HRESULT TurnUtilities::IsAtEdgeEnd(const CandidateEdge& candidate, bool* atEnd) {
  double start = 0, end = 0;
  HRESULT hr = candidate.edge->get_PositionAt(0.0, &start);
  if (SUCCEEDED(hr)) hr = candidate.edge->get_PositionAt(1.0, &end);
  if (FAILED(hr)) return hr;
  *atEnd = IsWithinTolerance(candidate.position, start) || IsWithinTolerance(candidate.position, end);
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// The line and its candidates

HRESULT TurnUtilities::CheckTurnGeometry(IGeometry* line) {
  if (!line) return E_INVALIDARG;
  LONG type = 0;
  HRESULT hr = line->get_GeometryType(&type);
  if (FAILED(hr)) return hr;
  if (type != kGisGeometryPolyline) return Fail(KX_E_TURN_NOT_POLYLINE);
  auto vertices = QueryAs<ILineVertices>(line);
  auto parts = QueryAs<ILineParts>(line);
  if (!vertices || !parts) return E_NOINTERFACE;
  LONG count = 0, partCount = 0;
  if (FAILED(hr = vertices->get_PointCount(&count))) return hr;
  // Two vertices are the least that can give a start and an end; FindCandidateEdges relies on them
  // being different.
  if (count < 2) return Fail(KX_E_TURN_TOO_FEW_VERTICES);
  if (FAILED(hr = parts->get_PartCount(&partCount))) return hr;
  return partCount >= 2 ? Fail(KX_E_TURN_MULTIPART) : S_OK;
}

HRESULT TurnUtilities::FindCandidateEdges(IGeometry* line, CandidateList& list) {
  if (!line) return E_INVALIDARG;
  HRESULT hr = searchList_.SetOwner(line);
  if (FAILED(hr)) return hr;
  if (sources_.empty()) return Fail(KX_E_TURN_NO_EDGE_SOURCE);
  auto vertices = QueryAs<ILineVertices>(line);
  if (!vertices) return E_NOINTERFACE;
  // Both flags span all sources, so the line may start on one feature class and end on another.
  bool firstFound = false, lastFound = false;
  for (const EdgeSource& source : sources_) {
    // The list is filled anew for each source, and every vertex is then tested against every
    // feature in it.
    if (FAILED(hr = searchList_.Fill(source.featureClass.Get()))) return hr;
    LONG vertexCount = 0, featureCount = 0;
    if (FAILED(hr = vertices->get_PointCount(&vertexCount))) return hr;
    searchList_.Count(&featureCount);
    ComPtr<IPointShape> point;
    if (FAILED(hr = kxgis::NewPoint(0, 0, point.AddressOf()))) return hr;
    auto pointOperator = point.As<IPointOperator>();
    if (!pointOperator) return E_NOINTERFACE;
    for (LONG j = 0; j < vertexCount; ++j) {
      if (FAILED(hr = vertices->QueryPoint(j, point.Get()))) return hr;
      for (LONG k = 0; k < featureCount; ++k) {
        ComPtr<IUnknown> item;
        if (FAILED(hr = searchList_.Item(k, item.AddressOf()))) return hr;
        auto feature = item.As<IFeature>();
        if (!feature) return E_NOINTERFACE;
        ComPtr<IGeometry> shape, hit;
        if (FAILED(hr = feature->get_Shape(&shape))) return hr;
        if (!shape) continue;
        // A failed intersection counts as a miss, like an empty result, and does not end the
        // search.
        if (pointOperator->Intersect(shape.Get(), 1, hit.AddressOf()) != S_OK || !hit) continue;
        VARIANT_BOOL empty = VARIANT_TRUE;
        if (FAILED(hit->get_IsEmpty(&empty)) || empty) continue;
        auto candidate = std::make_unique<CandidateEdge>();
        candidate->vertex = j;
        candidate->feature = feature;
        auto identity = feature.As<IRowIdentity>();
        if (!identity) return E_NOINTERFACE;
        if (FAILED(hr = identity->get_OID(&candidate->objectId))) return hr;
        ComPtr<ITable> table;
        if (FAILED(hr = identity->get_Table(&table))) return hr;
        if (!table) return E_FAIL;
        if (FAILED(hr = table->get_ObjectClassID(&candidate->classId))) return hr;
        auto hitPoint = hit.As<IPointShape>();
        auto along = shape.As<ILinePosition>();
        if (!hitPoint || !along) return E_NOINTERFACE;
        double x = 0, y = 0;
        VARIANT_BOOL on = VARIANT_FALSE;
        if (FAILED(hr = hitPoint->QueryCoords(&x, &y))) return hr;
        // The position is measured at the intersection point along the feature's shape. The on
        // flag is not consulted, because the intersection has already tied the point to the
        // feature.
        if (FAILED(hr = along->IsPointOnLine(x, y, HUGE_VAL, &on, &candidate->position))) return hr;
        list.push_back(std::move(candidate));
        // A hit on an interior vertex sets no flag. Interior vertices off the edges are tolerated
        // and simply yield no candidate.
        if (j == 0)
          firstFound = true;
        else if (j == vertexCount - 1)
          lastFound = true;
      }
    }
  }
  searchList_.Clear();
  if (!firstFound) return Fail(KX_E_TURN_START_OFF_EDGES);
  if (!lastFound) return Fail(KX_E_TURN_END_OFF_EDGES);
  return S_OK;
}

// Gives a candidate an edge object of its own, independent of the element the enumerator returned.
// The interfaces are used without a test here because ResolveNetworkEdges has checked both
// beforehand.
HRESULT TurnUtilities::NewEdgeObject(LONGLONG eid, LONG direction, ComPtr<INetworkEdge>& edge) {
  ComPtr<INetworkElement> element;
  HRESULT hr = kalvex_.As<IKalvexQuery>()->CreateNetworkElement(ulvoNETEdge, element.AddressOf());
  if (FAILED(hr)) return hr;
  edge = element.As<INetworkEdge>();
  if (!edge) return E_NOINTERFACE;
  return kalvex_.As<IKalvexQuery2>()->QueryEdge(eid, direction, edge.Get());
}

HRESULT TurnUtilities::ResolveNetworkEdges(CandidateList& list) {
  auto query = kalvex_.As<IKalvexQuery>();
  if (!query || !kalvex_.As<IKalvexQuery2>()) return E_NOINTERFACE;
  HRESULT hr = S_OK;
  for (size_t i = 0; i < list.size(); ++i) {
    CandidateEdge& c = *list[i];
    const int s = FindSourceIndex(c.classId);
    // A class that is not among the sources is queried with source ID -1.
    const LONG sourceId = s >= 0 ? sources_[static_cast<size_t>(s)].sourceId : -1;
    ComPtr<IEnumNetworkElement> found;
    if (FAILED(hr = query->QueryEdgesAtPosition(sourceId, c.objectId, c.position, 0, found.AddressOf()))) return hr;
    found->Reset();
    // Only an edge that covers the position counts: no edge there is an error of its own.
    size_t inserted = 0;
    // The first edge found goes into the existing candidate, and each further one into a copy for
    // the same vertex and feature. Running out on the first round means that no edge was found,
    // which is an error; later it is the normal end.
    for (bool first = true;; first = false) {
      ComPtr<INetworkElement> element;
      if (found->Next(element.AddressOf()) != S_OK || !element) {
        if (first) return Fail(KX_E_TURN_NO_NETWORK_EDGE);
        break;
      }
      const LONGLONG eid = EidOf(element.Get(), &hr);
      if (FAILED(hr)) return hr;
      LONG direction = 0;
      auto edge = element.As<INetworkEdge>();
      if (!edge) return E_NOINTERFACE;
      if (FAILED(hr = edge->get_Direction(&direction))) return hr;
      CandidateEdge* target = &c;
      std::unique_ptr<CandidateEdge> copy;
      if (!first) {
        copy = std::make_unique<CandidateEdge>();
        copy->vertex = c.vertex;
        copy->state = c.state;
        copy->classId = c.classId;
        copy->objectId = c.objectId;
        copy->position = c.position;
        copy->feature = c.feature;
        target = copy.get();
      }
      if (FAILED(hr = NewEdgeObject(eid, direction, target->edge))) return hr;
      target->eid = eid;
      // Copies go directly behind their original in the order found: for i = 4, two further edges
      // land at 5 and 6. The reference c survives the insertion because the list holds pointers,
      // and the candidates themselves do not move.
      if (copy) list.insert(list.begin() + static_cast<std::ptrdiff_t>(i + ++inserted), std::move(copy));
    }
    // Steps over the copies, which already have their edges and must not be resolved again.
    i += inserted;
  }

  // Where the line touches an edge end, candidates that put the same vertex inside an edge go.
  std::unordered_set<LONG> endVertices;
  // The flags are gathered for the whole list before anything is erased, since the candidate at an
  // edge end may come after the one it rules out.
  std::vector<bool> atEnd(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    bool end = false;
    if (FAILED(hr = IsAtEdgeEnd(*list[i], &end))) return hr;
    atEnd[i] = end;
    if (end) endVertices.insert(list[i]->vertex);
  }
  // Going backwards keeps the remaining indexes of list and atEnd in step while elements are
  // erased.
  for (size_t i = list.size(); i-- > 0;)
    if (!atEnd[i] && endVertices.count(list[i]->vertex)) list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));

  // Brings the candidates of one edge together in line order, which the test of three neighbours
  // below depends on.
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    return a->eid != b->eid ? a->eid < b->eid : a->vertex < b->vertex;
  });

  // A vertex inside a monotonic run along one edge marks no change of edge.
  std::unordered_set<LONG> outside, inside;
  // The first two candidates have no two predecessors to be compared with, so their vertices count
  // as outside from the start.
  for (size_t i = 0; i < std::min<size_t>(2, list.size()); ++i) outside.insert(list[i]->vertex);
  // Each step judges the third of three neighbours. Take edge 10 with vertices 0, 1, 2 and edge 11
  // with 2, 3, 4, positions rising: vertex 2 is inside on edge 10, but outside as the first on
  // edge 11. It is in both sets and therefore stays, as the place where the edge changes.
  for (size_t i = 2; i + 1 < list.size(); ++i) {
    const CandidateEdge &a = *list[i - 2], &b = *list[i - 1], &c = *list[i];
    const bool run = a.eid == b.eid && b.eid == c.eid &&
                     ((a.position < b.position && b.position < c.position) ||
                      (a.position > b.position && b.position > c.position));
    (run ? inside : outside).insert(c.vertex);
  }
  // A vertex found inside and nowhere outside loses all its candidates, on whatever edge they lie.
  for (size_t i = list.size(); i-- > 1;)
    if (inside.count(list[i]->vertex) && !outside.count(list[i]->vertex))
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Choosing and validating

HRESULT TurnUtilities::BuildSequences(CandidateList& list, bool all, SequenceList* sequences) {
  if (!sequences) return E_POINTER;
  // Being stable, the sort keeps the EID order within a vertex from ResolveNetworkEdges, and so
  // fixes the order in which choices are tried.
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a->vertex < b->vertex; });
  // Each pair holds the first and last index of one vertex, both inclusive: vertices 0, 0, 1, 2, 2
  // give (0,1), (2,2), (3,4). A vertex without candidates has no group, so its neighbours are
  // treated as consecutive.
  std::vector<std::pair<size_t, size_t>> groups;
  for (size_t i = 0; i < list.size(); ++i) {
    if (groups.empty() || list[groups.back().first]->vertex != list[i]->vertex) groups.emplace_back(i, i);
    groups.back().second = i;
  }
  std::vector<CandidateEdge*> choice(groups.size());
  SearchState state;
  state.limit = SearchLimit();
  HRESULT hr = groups.empty() ? E_FAIL : ChooseEdges(0, groups, list, choice, *sequences, all, state);
  if (hr == KX_E_TURN_SEARCH_LIMIT) {
    wchar_t line[160];
    std::swprintf(line, 160, L"Turn edge sequence search stopped after %d choices (%ls is %d).\n", state.tried,
                  kTurnSearchLimitSetting, state.limit);
    OutputDebugStringW(line);
    // Sequences found before the limit are discarded, so the caller does not mistake a partial
    // result for a full one.
    sequences->clear();
    return Fail(hr);
  }
  if (FAILED(hr)) return Fail(hr, state.errorText.GetLength() ? state.errorText.Get() : nullptr);
  // Has to wait for the complete result, because a shorter sequence may turn up after the longer
  // one it makes redundant.
  RemoveRedundantSequences(*sequences);
  return S_OK;
}

// Fixes one candidate for this group and recurses into the next; the last group validates the
// complete choice. Groups of 2, 1 and 3 candidates give 6 choices. The result is S_OK as soon as
// one sequence is known, otherwise the failure met last. Without all, the first valid sequence
// ends the search.
HRESULT TurnUtilities::ChooseEdges(size_t group, const std::vector<std::pair<size_t, size_t>>& groups,
                                   CandidateList& list, std::vector<CandidateEdge*>& choice, SequenceList& sequences,
                                   bool all, SearchState& state) {
  if (!all && !sequences.empty()) return S_OK;
  HRESULT last = E_FAIL;
  for (size_t k = groups[group].first; k <= groups[group].second; ++k) {
    choice[group] = list[k].get();
    if (group + 1 < groups.size()) {
      last = ChooseEdges(group + 1, groups, list, choice, sequences, all, state);
      // Other failures just lead to the next candidate, but the limit must end every level of the
      // recursion.
      if (last == KX_E_TURN_SEARCH_LIMIT) return last;
      if (!all && !sequences.empty()) return S_OK;
      continue;
    }
    // Tested before counting: with a limit of 6 the sixth choice is still validated, and a seventh
    // ends the search.
    if (state.tried >= state.limit) return KX_E_TURN_SEARCH_LIMIT;
    ++state.tried;
    auto sequence = std::make_unique<EdgeSequence>();
    last = ValidateSequence(choice, *sequence, state.errorText);
    if (FAILED(last)) continue;
    // Different candidates can compress to the same edges; the sequence found first is kept.
    const bool known = std::any_of(sequences.begin(), sequences.end(),
                                   [&](const auto& found) { return SameEdgeSequence(*found, *sequence); });
    if (!known) sequences.push_back(std::move(sequence));
    if (!all) return S_OK;
  }
  return sequences.empty() ? last : S_OK;
}

// Finds a direction for every candidate in a forward and a backward pass, then compresses the
// sequence and checks its length, ends and interior. A pair that does not connect fills errorText
// with the names of both edges.
HRESULT TurnUtilities::ValidateSequence(const std::vector<CandidateEdge*>& c, EdgeSequence& sequence,
                                        BString& errorText) {
  const size_t n = c.size();
  // The candidates still carry the states of the previous choice, and GetConnectionState may leave
  // a state unwritten.
  for (CandidateEdge* record : c) record->state = kTurnEdgeUndetermined;
  auto refuse = [&](LONG result, const CandidateEdge& a, const CandidateEdge& b) -> HRESULT {
    if (HRESULT hr = FormatEdgePairText(a, b, errorText); FAILED(hr)) return hr;
    return result == kTurnEdgesUnconnected ? KX_E_TURN_EDGES_NOT_CONNECTED : KX_E_TURN_EDGES_WRONG_JUNCTION;
  };
  HRESULT hr = S_OK;
  for (size_t i = 0; i + 1 < n; ++i) {
    if (FAILED(hr = GetConnectionState(c[i]->edge.Get(), c[i + 1]->edge.Get(), c[i]->position, c[i + 1]->position,
                                       c[i]->state, &c[i + 1]->state)))
      return hr;
    // The two connection errors lie at or below kTurnEdgesWrongJunction, the usable states above
    // it, so one comparison catches both.
    if (c[i + 1]->state <= kTurnEdgesWrongJunction) return refuse(c[i + 1]->state, *c[i], *c[i + 1]);
  }
  // The forward pass cannot give the first edge a direction, since nothing leads into it. This
  // pass works back from a decided neighbour.
  for (size_t i = n; i-- > 1;) {
    if (c[i - 1]->state != kTurnEdgeUndetermined) continue;
    // Walking backwards reverses each direction, so the state is flipped going in and the answer
    // flipped coming out. If edge 1 is along and starts where edge 0 ends, it goes in as against,
    // edge 0 comes back as against, and is stored as along.
    const LONG s = c[i]->state == kTurnEdgeAlong ? kTurnEdgeAgainst
                   : c[i]->state == kTurnEdgeAgainst ? kTurnEdgeAlong : c[i]->state;
    LONG r = kTurnEdgeUndetermined;
    if (FAILED(hr = GetConnectionState(c[i]->edge.Get(), c[i - 1]->edge.Get(), c[i]->position, c[i - 1]->position, s,
                                       &r)))
      return hr;
    if (r <= kTurnEdgesWrongJunction) return refuse(r, *c[i], *c[i - 1]);
    if (r == kTurnEdgeAlong) c[i - 1]->state = kTurnEdgeAgainst;
    if (r == kTurnEdgeAgainst) c[i - 1]->state = kTurnEdgeAlong;
  }
  // Two edges that join the same two junctions leave both passes without an answer, for example.
  for (CandidateEdge* record : c)
    if (record->state == kTurnEdgeUndetermined) return KX_E_TURN_DIRECTION_UNDECIDED;
  for (size_t i = 1; i + 1 < n; ++i) {
    bool here = false, before = false, after = false;
    if (FAILED(hr = IsAtEdgeEnd(*c[i], &here))) return hr;
    // An interior vertex may sit on an edge end only if neither neighbour does and at least one
    // neighbour lies on the same edge.
    if (!here) continue;
    if (FAILED(hr = IsAtEdgeEnd(*c[i - 1], &before)) || FAILED(hr = IsAtEdgeEnd(*c[i + 1], &after))) return hr;
    if (before || after) return KX_E_TURN_EDGE_END_VERTEX;
    if (c[i]->eid != c[i - 1]->eid && c[i]->eid != c[i + 1]->eid) return KX_E_TURN_EDGE_END_VERTEX;
  }
  sequence.clear();
  // The state is copied because the next choice will overwrite the one in the record.
  for (CandidateEdge* record : c) sequence.push_back({record, record->state});
  if (FAILED(hr = CompressSequence(sequence))) return hr;
  // Length is judged after compression, so several vertices on one edge count once. The lower
  // bound also guarantees the front and back that the two checks below read.
  if (static_cast<LONG>(sequence.size()) > edgeFieldCount_) return KX_E_TURN_TOO_MANY_EDGES;
  if (sequence.size() < 2) return KX_E_TURN_TOO_FEW_EDGES;
  if (FAILED(hr = CheckSequenceEnds(sequence))) return hr;
  return CheckSequenceInterior(sequence);
}

HRESULT TurnUtilities::JunctionsOf(INetworkEdge* edge, LONGLONG* from, LONGLONG* to) {
  // The two junction objects are shared scratch space that the next call overwrites, so their EIDs
  // are read out at once.
  HRESULT hr = edge->QueryJunctions(fromJunction_.Get(), toJunction_.Get());
  if (FAILED(hr)) return hr;
  *from = EidOf(fromJunction_.Get(), &hr);
  if (SUCCEEDED(hr)) *to = EidOf(toJunction_.Get(), &hr);
  return hr;
}

// Tells in which direction edge b is walked when coming from a. When the junctions cannot decide
// it, stateB stays untouched and the call still succeeds, so the caller must set it beforehand.
HRESULT TurnUtilities::GetConnectionState(INetworkEdge* a, INetworkEdge* b, double positionA, double positionB,
                                          LONG stateA, LONG* stateB) {
  if (!a || !b) return E_INVALIDARG;
  if (!stateB) return E_POINTER;
  HRESULT hr = S_OK;
  const LONGLONG eidA = EidOf(a, &hr);
  if (FAILED(hr)) return hr;
  const LONGLONG eidB = EidOf(b, &hr);
  if (FAILED(hr)) return hr;
  LONGLONG fromA = -1, toA = -1, fromB = -1, toB = -1;
  if (FAILED(hr = JunctionsOf(a, &fromA, &toA)) || FAILED(hr = JunctionsOf(b, &fromB, &toB))) return hr;
  // On one edge the positions decide: from 0.7 to 0.3 is against, from 0.3 to 0.7 along, and equal
  // positions inherit the state of a.
  if (eidA == eidB) {
    *stateB = positionB == positionA ? stateA : positionB < positionA ? kTurnEdgeAgainst : kTurnEdgeAlong;
    return S_OK;
  }
  // A loop meets the same junction at both ends, so the junctions cannot tell its direction.
  if (fromB == toB) return S_OK;
  if (stateA == kTurnEdgeUndetermined) {
    // Both ends are shared, so without a direction for a either junction could be the one crossed.
    // Otherwise the shared junction decides: a from 1 to 2 followed by b from 2 to 3 gives along,
    // by b from 3 to 2 against.
    if ((fromA == toB && toA == fromB) || (fromA == fromB && toA == toB)) return S_OK;
    *stateB = toA == fromB || fromA == fromB ? kTurnEdgeAlong
              : toA == toB || fromA == toB   ? kTurnEdgeAgainst
                                             : kTurnEdgesUnconnected;
    return S_OK;
  }
  // With a known direction, b must touch the junction where a is left. If a runs along from 1 to
  // 2, a b that touches only junction 1 is at the wrong junction, and one that touches neither is
  // unconnected.
  const LONGLONG leave = stateA == kTurnEdgeAlong ? toA : fromA, other = stateA == kTurnEdgeAlong ? fromA : toA;
  if (leave == fromB)
    *stateB = kTurnEdgeAlong;
  else if (leave == toB)
    *stateB = kTurnEdgeAgainst;
  else
    *stateB = other != fromB && other != toB ? kTurnEdgesUnconnected : kTurnEdgesWrongJunction;
  return S_OK;
}

HRESULT TurnUtilities::IsLoopEdge(INetworkEdge* edge, bool* loop) {
  if (!edge) return E_INVALIDARG;
  if (!loop) return E_POINTER;
  LONGLONG from = -1, to = -1;
  const HRESULT hr = JunctionsOf(edge, &from, &to);
  if (FAILED(hr)) return hr;
  *loop = from == to;
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Compressing and checking a sequence

HRESULT TurnUtilities::CompressSequence(EdgeSequence& s) {
  // Drops interior records at an edge end when a neighbour already stands for the same edge. The
  // loop runs from the back and leaves the first and last records alone; with fewer than three
  // records it does nothing.
  for (size_t i = s.size() >= 2 ? s.size() - 2 : 0; i >= 1 && i + 1 < s.size(); --i) {
    bool atEnd = false;
    if (HRESULT hr = IsAtEdgeEnd(*s[i].record, &atEnd); FAILED(hr)) return hr;
    if (atEnd && (s[i].record->eid == s[i - 1].record->eid || s[i].record->eid == s[i + 1].record->eid))
      s.erase(s.begin() + static_cast<std::ptrdiff_t>(i));
  }
  // Each run on one edge in one direction keeps its first record, the run at the end its last.
  const size_t n = s.size();
  if (n == 0) return S_OK;
  auto same = [&](size_t a, size_t b) { return s[a].record->eid == s[b].record->eid && s[a].state == s[b].state; };
  std::vector<bool> mark(n, false);
  size_t last = 0;
  // Marks the repeats within each run, while last follows the start of the current run. For edges
  // 5, 5, 6, 6 in one direction, record 1 is marked here and last becomes 2.
  for (size_t i = 0; i + 2 < n; ++i) {
    mark[i + 1] = same(i, i + 1);
    if (!mark[i + 1]) last = i + 1;
  }
  mark[n - 1] = false;
  // In that example record 2 now goes in favour of record 3, leaving 0 and 3. The last vertex must
  // survive because CheckSequenceEnds tests its position. If everything is one run, a single
  // record remains and ValidateSequence refuses it as too short.
  if (last != n - 1 && same(last, n - 1)) mark[last] = true;
  for (size_t i = n; i-- > 0;)
    if (mark[i]) s.erase(s.begin() + static_cast<std::ptrdiff_t>(i));
  return S_OK;
}

HRESULT TurnUtilities::CheckSequenceEnds(const EdgeSequence& s) {
  // A turn has to begin and finish inside an edge, not on a junction.
  for (const SequenceEdge* end : {&s.front(), &s.back()}) {
    bool atEnd = false;
    if (HRESULT hr = IsAtEdgeEnd(*end->record, &atEnd); FAILED(hr)) return hr;
    if (atEnd) return KX_E_TURN_AT_EDGE_END;
  }
  return S_OK;
}

HRESULT TurnUtilities::CheckSequenceInterior(const EdgeSequence& s) {
  // The end edges may not recur in between, but they may equal each other: 5, 6, 5 passes, 5, 6,
  // 5, 7 does not.
  for (size_t i = 1; i + 1 < s.size(); ++i)
    if (s[i].record->eid == s.front().record->eid || s[i].record->eid == s.back().record->eid)
      return KX_E_TURN_END_EDGE_REPEATED;
  // Loops are refused at the two ends only; an interior edge may be one.
  for (const SequenceEdge* end : {&s.front(), &s.back()}) {
    bool loop = false;
    if (HRESULT hr = IsLoopEdge(end->record->edge.Get(), &loop); FAILED(hr)) return hr;
    if (loop) return KX_E_TURN_END_EDGE_LOOP;
  }
  return S_OK;
}

// A sequence goes when a shorter one has its ends, or is a prefix or a suffix of it.
void TurnUtilities::RemoveRedundantSequences(SequenceList& sequences) {
  std::vector<bool> dropped(sequences.size(), false);
  for (size_t i = 0; i < sequences.size(); ++i) {
    const EdgeSequence& a = *sequences[i];
    // A sequence already dropped still counts as the shorter one, so the outcome does not depend
    // on the order of the list.
    for (size_t j = 0; j < sequences.size() && !dropped[i]; ++j) {
      const EdgeSequence& b = *sequences[j];
      // Sequences of equal length do not displace each other. The size test also keeps the suffix
      // offset below from going negative.
      if (j == i || b.size() >= a.size() || b.empty()) continue;
      // The sequence 5, 6, 7, 8 is dropped for 5, 9, 8 with the same ends, for the prefix 5, 6, or
      // for the suffix 7, 8.
      dropped[i] = (b.front().record->eid == a.front().record->eid && b.back().record->eid == a.back().record->eid) ||
                   SameEdgesAt(a, 0, b) || SameEdgesAt(a, a.size() - b.size(), b);
    }
  }
  for (size_t i = sequences.size(); i-- > 0;)
    if (dropped[i]) sequences.erase(sequences.begin() + static_cast<std::ptrdiff_t>(i));
}

// ---------------------------------------------------------------------------------------------
// Error texts

HRESULT TurnUtilities::EdgeLabel(const CandidateEdge& candidate, std::wstring& name, std::wstring& label) {
  name.clear();
  label.clear();
  const int s = FindSourceIndex(candidate.classId);
  if (s >= 0) {
    const EdgeSource& source = sources_[static_cast<size_t>(s)];
    name = source.name;
    ComPtr<IFeature> feature;
    // A feature or label that cannot be read is no error here: the object ID takes its place
    // below, so the message can still be built.
    if (SUCCEEDED(source.featureClass->GetFeature(candidate.objectId, &feature)) && feature &&
        source.labelField >= 0) {
      Variant value, text;
      if (SUCCEEDED(feature->get_Value(source.labelField, value.Ptr())) && value.Type() != VT_NULL &&
          value.Type() != VT_EMPTY && SUCCEEDED(VariantChangeType(text.Ptr(), &value.Get(), 0, VT_BSTR)))
        label = std::wstring(BstrView(text.Get().bstrVal));
    }
  }
  if (label.empty()) label = std::to_wstring(candidate.objectId);
  double from = 0, to = 0;
  if (HRESULT hr = candidate.edge->QueryPositions(&from, &to); FAILED(hr)) return hr;
  auto whole = [](double p) { return p == 0.0 || p == 1.0; };
  // An edge that covers part of its feature gets its range added, such as " (0.25 - 0.50)",
  // because several edges can share one feature and its label.
  if (!whole(from) || !whole(to)) {
    wchar_t span[64];
    std::swprintf(span, 64, L" (%.2f - %.2f)", from, to);
    label += span;
  }
  return S_OK;
}

HRESULT TurnUtilities::FormatEdgePairText(const CandidateEdge& a, const CandidateEdge& b, BString& text) {
  std::wstring nameA, labelA, nameB, labelB;
  HRESULT hr = EdgeLabel(a, nameA, labelA);
  if (SUCCEEDED(hr)) hr = EdgeLabel(b, nameB, labelB);
  if (FAILED(hr)) return hr;
  // The table's "%s" slots are wide texts, filled in order.
  const std::wstring pattern = LoadModuleString(kEdgePairTextId);
  const std::wstring* const parts[] = {&nameA, &labelA, &nameB, &labelB};
  std::wstring filled;
  size_t next = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // Inserted names are not scanned again, so a "%s" inside a name stays as it is. A fifth slot
    // in the pattern would be copied unchanged.
    if (pattern[i] == L'%' && i + 1 < pattern.size() && pattern[i + 1] == L's' && next < 4) {
      filled += *parts[next++];
      ++i;
    } else {
      filled += pattern[i];
    }
  }
  text = filled.c_str();
  return S_OK;
}

}  // namespace kalvex::dataset
