// The network's rules as tables of small cases: a diamond with a self-loop beside it, turns on
// it, missing elements, typed values, the schema and the sessions.
#include <tuple>

#include "tests/platform/network/network_fixture.h"

namespace kxtest {
namespace {

// J1..J4 form a diamond (e1 1->2, e2 1->3, e3 2->4, e4 3->4, e5 3->2); J5 carries the self-loop
// e6 and hangs on J1 by e7 (1->5).
class Diamond : public ::testing::Test {
 protected:
  void SetUp() override { Make(true); }
  // Builds the sample under a name of its own for each setting, because SetUp has already stored
  // Streets in this workspace when a test calls Make(false). Ids go into slots from 1 on, so j[2]
  // is J2 and e[3] is e3; slot 0 stays unused. An ASSERT that fails here leaves only this method,
  // not the calling test.
  void Make(bool turns) {
    net.Reset();
    ASSERT_EQ(ws.Networks()->CreateLogicalNetwork(Bstr(turns ? L"Streets" : L"Plain"), 1, Bstr(L"KW"), turns ? -1 : 0,
                                                  -1, 0, -1, net.AddressOf()),
              S_OK);
    for (int i = 1; i <= 5; ++i) j[i] = AddJ(net.Get(), 1, 100 + i);
    e[1] = AddE(net.Get(), j[1], j[2], 2, 10, 0);
    e[2] = AddE(net.Get(), j[1], j[3], 2, 11, 0);
    // e3 and e4 share source 2 and feature 12 and differ only in the last number, 0 and 1. e6 and
    // e7 share feature number 14 but come from sources 2 and 3. The queries by feature and by
    // source depend on both overlaps.
    e[3] = AddE(net.Get(), j[2], j[4], 2, 12, 0);
    e[4] = AddE(net.Get(), j[3], j[4], 2, 12, 1);
    e[5] = AddE(net.Get(), j[3], j[2], 2, 13, 0);
    e[6] = AddE(net.Get(), j[5], j[5], 2, 14, 0);
    e[7] = AddE(net.Get(), j[1], j[5], 3, 14, 0);
  }
  ComPtr<ILogicalNetworkForwardStar> Star(bool forward) {
    ComPtr<IUnknown> star;
    EXPECT_EQ(QueryAs<ILogicalNetworkClassInfo>(net.Get())->CreateForwardStar(0, 0, 0, 0, 0, star.AddressOf()), S_OK);
    auto s = star.As<ILogicalNetworkForwardStar>();
    QueryAs<ILogicalNetworkForwardStarSettings>(s.Get())->put_IsForwardTraversal(forward ? -1 : 0);
    return s;
  }
  // (edge, ends-here, far junction, turn, by-edges) of every adjacency.
  using Adj = std::tuple<LONGLONG, bool, LONGLONG, LONGLONG, bool>;
  // fromType 0: no from-element.
  std::vector<Adj> Adjacencies(ILogicalNetworkForwardStar* star, LONG fromType, LONGLONG from, LONGLONG junction) {
    // A from type of 0 selects the plain find, which carries no turns. Starting n at -1 makes a
    // failing find that leaves it alone yield an empty list.
    LONG n = -1;
    EXPECT_EQ(fromType ? star->FindAdjacenciesFrom(fromType, from, junction, &n) : star->FindAdjacencies(junction, &n),
              S_OK);
    std::vector<Adj> out;
    for (LONG i = 0; i < n; ++i) {
      LONGLONG edge, far, turn;
      VARIANT_BOOL here, byEdges;
      star->QueryAdjacentEdge(i, &edge, &here, nullptr);
      star->QueryAdjacentJunction(i, &far, nullptr);
      star->QueryAdjacentTurn(i, &turn, &byEdges, nullptr);
      out.emplace_back(edge, here != 0, far, turn, byEdges != 0);
    }
    return out;
  }
  // Row i read in place, decoded as the reads above answer it.
  static Adj SpanRow(const LONGLONG* rows, const LONGLONG* ends, const LONGLONG* turns, LONG i) {
    // A row packs the edge and the ends-here flag as 2 * edge + here, and ends holds each edge's
    // from and to junction at 2 * edge and 2 * edge + 1. For e7, 1->5, seen at J5 the row is 15:
    // edge 7, here 1, far end ends[14], which is J1. Seen at J1 it is 14, and ends[15] gives J5.
    const LONGLONG edge = rows[i] >> 1, here = rows[i] & 1;
    const LONGLONG turn = turns ? turns[i] : -1;
    return {edge, here != 0, ends[2 * edge + 1 - here], turn, turn < 0};
  }

  // Declared before net, so it is destroyed after it: members go in reverse order, and the network
  // must let go before its workspace does.
  Workspace ws{Kind::Database};
  ComPtr<ILogicalNetwork> net;
  LONGLONG j[6] = {}, e[8] = {};
};

TEST_F(Diamond, IdsAreDenseFromOneAndCarryTheDescriptorIds) {
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(j[i], i);
  for (int i = 1; i <= 7; ++i) EXPECT_EQ(e[i], i);
  LONG source = 0, sub = 0;
  LONGLONG oid = 0;
  ASSERT_EQ(QueryAs<ILogicalNetworkElements>(net.Get())->QueryIDs(e[4], 2, &source, &oid, &sub), S_OK);
  EXPECT_EQ(std::make_tuple(source, oid, sub), std::make_tuple(2, 12LL, 1));
  LONG count = 0;
  net->get_EdgeCount(&count);
  EXPECT_EQ(count, 7);
}

TEST_F(Diamond, EdgesAtAJunctionInEdgeOrderWithTheSelfLoopListedTwice) {
  // (junction, expected (edge, ends-here, far junction) in order)
  const std::vector<std::pair<int, std::vector<std::tuple<int, bool, int>>>> cases = {
      {1, {{1, false, 2}, {2, false, 3}, {7, false, 5}}}, {2, {{1, true, 1}, {3, false, 4}, {5, true, 3}}},
      {3, {{2, true, 1}, {4, false, 4}, {5, false, 2}}},  {4, {{3, true, 2}, {4, true, 3}}},
      {5, {{6, false, 5}, {6, true, 5}, {7, true, 1}}},
  };
  auto topo = QueryAs<ILogicalNetworkTurnEdit>(net.Get());
  auto star = Star(true);
  // Compares the count, the indexed read and the forward star with one table. The ASSERT on the
  // count keeps expected[i] within its list. The self-loop e6 fills two rows at J5, first leaving,
  // then arriving, so J5 has three rows from two edges.
  for (const auto& [junction, expected] : cases) {
    LONG n = -1;
    ASSERT_EQ(topo->get_JunctionEdgeCount(junction, &n), S_OK);
    ASSERT_EQ(n, static_cast<LONG>(expected.size())) << "junction " << junction;
    const auto adjacencies = Adjacencies(star.Get(), 0, -1, junction);
    for (LONG i = 0; i < n; ++i) {
      LONGLONG edge;
      VARIANT_BOOL here;
      ASSERT_EQ(topo->QueryJunctionEdge(junction, i, &edge, &here), S_OK);
      const auto& [xEdge, xHere, xFar] = expected[i];
      EXPECT_EQ(std::make_tuple(edge, here != 0), std::make_tuple(LONGLONG{xEdge}, xHere)) << junction << "#" << i;
      EXPECT_EQ(adjacencies[i], Adj(xEdge, xHere, xFar, -1, true)) << junction << "#" << i;
    }
  }
  LONGLONG from = 0, to = 0;
  ASSERT_EQ(topo->QueryEdgeJunctions(e[5], &from, &to), S_OK);
  EXPECT_EQ(std::make_pair(from, to), std::make_pair(j[3], j[2]));
}

TEST_F(Diamond, TurnAdditionRefusesWithTheCodeOfTheFirstBrokenRule) {
  LONGLONG first = -1;
  // Two valid turns set the stage: the first is the one repeated later, the second makes e5 the
  // last edge of a turn, so that e5 can't be an interior edge of another.
  ASSERT_EQ(TryAddT(net.Get(), j[2], {e[1], e[3]}, &first), S_OK);
  ASSERT_EQ(TryAddT(net.Get(), j[3], {e[2], e[5]}, &first), S_OK);
  struct Case {
    const char* what;
    LONGLONG junction;
    std::vector<LONGLONG> edges;
    HRESULT expected;
  };
  // The junction of a turn is the one where its last edge is entered. {e1, e2} at J4 fails on the
  // anchor because e2, 1->3, doesn't touch J4. At J3 the anchor holds, but e1, 1->2, has no end
  // there, so the edges don't connect.
  const Case cases[] = {
      {"one edge", j[2], {e[1]}, E_INVALIDARG},
      {"missing edge", j[2], {e[1], 99}, LN_E_NO_ELEMENT},
      {"missing junction", 99, {e[1], e[3]}, LN_E_NO_ELEMENT},
      {"self-loop", j[5], {e[7], e[6]}, LN_E_TURN_SELF_LOOP},
      {"anchor not on the last edge", j[4], {e[1], e[2]}, LN_E_TURN_ANCHOR},
      {"edges do not meet", j[3], {e[1], e[2]}, LN_E_TURN_NOT_CONNECTED},
      {"interior edge is the last", j[4], {e[1], e[3], e[3]}, LN_E_TURN_INTERIOR_IS_END},
      {"same turn again", j[2], {e[1], e[3]}, LN_E_TURN_EXISTS},
      {"interior edge is exterior elsewhere", j[2], {e[2], e[5], e[3]}, LN_E_TURN_CONFLICT},
  };
  for (const Case& c : cases) {
    // Starts at 7 so that the -1 has to be written by the refused call. The turn count at the end
    // shows that none of the refusals stored a turn.
    LONGLONG eid = 7;
    EXPECT_EQ(TryAddT(net.Get(), c.junction, c.edges, &eid), c.expected) << c.what;
    EXPECT_EQ(eid, -1) << c.what;
  }
  LONG turns = 0;
  net->get_TurnCount(&turns);
  EXPECT_EQ(turns, 2);
}

TEST_F(Diamond, TurnsWithoutSupportAreRefused) {
  // Replaces the network by one with the same edges but no turn support. (e1, e3) at J2 is
  // accepted in the other tests, so only the missing support can refuse it.
  Make(false);
  LONGLONG eid = 0;
  EXPECT_EQ(TryAddT(net.Get(), j[2], {e[1], e[3]}, &eid), LN_E_TURNS_NOT_SUPPORTED);
}

TEST_F(Diamond, TurnsKnowTheirWalkAndTheirEdgesKnowTheirPlace) {
  LONGLONG t1, t2, t3;
  ASSERT_EQ(TryAddT(net.Get(), j[2], {e[1], e[3]}, &t1), S_OK);
  ASSERT_EQ(TryAddT(net.Get(), j[2], {e[3], e[1]}, &t2), S_OK);        // 4->2 then 2->1: both against
  ASSERT_EQ(TryAddT(net.Get(), j[3], {e[1], e[5], e[4]}, &t3), S_OK);  // 1->2, 2->3 against, 3->4
  auto topo = QueryAs<ILogicalNetworkTurnEdit>(net.Get());
  struct Case {
    LONGLONG turn;
    LONGLONG junction;
    std::vector<std::pair<LONGLONG, bool>> edges;
  };
  const Case cases[] = {
      {t1, j[2], {{e[1], false}, {e[3], false}}},
      {t2, j[2], {{e[3], true}, {e[1], true}}},
      {t3, j[3], {{e[1], false}, {e[5], true}, {e[4], false}}},
  };
  for (const Case& c : cases) {
    ComPtr<ILogicalNetworkTurnData> data;
    ASSERT_EQ(CreateByClsid(CLSID_LogicalNetworkTurnData, data.AddressOf()), S_OK);
    ASSERT_EQ(topo->QueryTurnData(c.turn, data.Get()), S_OK);
    LONGLONG junction;
    LONG n;
    data->get_Junction(&junction);
    data->get_EdgeCount(&n);
    EXPECT_EQ(junction, c.junction);
    ASSERT_EQ(n, static_cast<LONG>(c.edges.size()));
    // The flag tells whether the turn travels the edge from its to end to its from end. In t3 the
    // walk is 1->2->3->4, and e5 is stored as 3->2, so it alone is against.
    for (LONG i = 0; i < n; ++i) {
      LONGLONG edge;
      VARIANT_BOOL against;
      data->QueryEdge(i, &edge, &against);
      EXPECT_EQ(std::make_pair(edge, against != 0), c.edges[i]) << "turn " << c.turn << " #" << i;
    }
  }
  // (edge, interior flag, exterior flag, its turns with positions)
  const std::vector<std::tuple<LONGLONG, bool, bool, std::vector<std::pair<LONGLONG, LONG>>>> edges = {
      {e[1], false, true, {{t1, 2}, {t2, 2}, {t3, 2}}},
      {e[5], true, false, {{t3, 1}}},
      {e[2], false, false, {}},
  };
  // Position 1 marks an interior edge, 2 an edge at either end of the turn: e1 reports 2 both as
  // the first edge of t1 and as the last of t2. e2 belongs to no turn, so both its flags are false
  // and its list is empty.
  for (const auto& [edge, interior, exterior, uses] : edges) {
    VARIANT_BOOL in, ex;
    ASSERT_EQ(topo->QueryEdgeTurnFlags(edge, &in, &ex), S_OK);
    EXPECT_EQ(std::make_pair(in != 0, ex != 0), std::make_pair(interior, exterior)) << "edge " << edge;
    LONG n = -1;
    topo->get_EdgeTurnCount(edge, &n);
    ASSERT_EQ(n, static_cast<LONG>(uses.size()));
    for (LONG i = 0; i < n; ++i) {
      LONGLONG turn;
      LONG position;
      topo->QueryEdgeTurn(edge, i, &turn, &position);
      EXPECT_EQ(std::make_pair(turn, position), uses[i]);
    }
  }
  LONG atTwo = 0, atFour = 0;
  // A junction counts the turns anchored at it, not those that merely touch it. t1 and t2 are
  // anchored at J2; e3 and e4 end at J4, yet no turn is anchored there.
  topo->get_JunctionTurnCount(j[2], &atTwo);
  topo->get_JunctionTurnCount(j[4], &atFour);
  EXPECT_EQ(atTwo, 2);
  EXPECT_EQ(atFour, 0);
}

TEST_F(Diamond, ForwardStarFromAnEdgeCarriesTheTurnOntoEachAdjacentEdge) {
  LONGLONG t1, t2;
  ASSERT_EQ(TryAddT(net.Get(), j[2], {e[1], e[3]}, &t1), S_OK);
  ASSERT_EQ(TryAddT(net.Get(), j[2], {e[3], e[1]}, &t2), S_OK);
  // Forward from e1 into J2: the turn (e1, e3) is t1; the others have none.
  EXPECT_EQ(
      Adjacencies(Star(true).Get(), 2, e[1], j[2]),
      (std::vector<Adj>{{e[1], true, j[1], -1, true}, {e[3], false, j[4], t1, false}, {e[5], true, j[3], -1, true}}));
  // Backward from e1 at J2: the turn arriving over AE and leaving on e1, so (e3, e1) is t2.
  EXPECT_EQ(
      Adjacencies(Star(false).Get(), 2, e[1], j[2]),
      (std::vector<Adj>{{e[1], true, j[1], -1, true}, {e[3], false, j[4], t2, false}, {e[5], true, j[3], -1, true}}));
  // A from-turn gives its last edge: t1 ends on e3, so the adjacency onto e4 carries (e3, e4).
  LONGLONG t3;
  ASSERT_EQ(TryAddT(net.Get(), j[4], {e[3], e[4]}, &t3), S_OK);
  EXPECT_EQ(Adjacencies(Star(true).Get(), 3, t1, j[4]),
            (std::vector<Adj>{{e[3], true, j[2], -1, true}, {e[4], true, j[3], t3, false}}));
  // EID 3 names both t3 and e3, which lies at J4: the type decides. As the turn its last edge is e4,
  // from which no turn leads; as the edge, (e3, e4) is t3.
  ASSERT_EQ(t3, e[3]);
  EXPECT_EQ(Adjacencies(Star(true).Get(), 3, t3, j[4]),
            (std::vector<Adj>{{e[3], true, j[2], -1, true}, {e[4], true, j[3], -1, true}}));
  EXPECT_EQ(Adjacencies(Star(true).Get(), 2, e[3], j[4]),
            (std::vector<Adj>{{e[3], true, j[2], -1, true}, {e[4], true, j[3], t3, false}}));
  LONG n = -1;
  EXPECT_EQ(Star(true)->FindAdjacenciesFrom(1, j[1], j[4], &n), E_INVALIDARG);
}

TEST_F(Diamond, TheOneCallRowsAnswerAsTheFindAndTheRowReads) {
  LONGLONG t1;
  ASSERT_EQ(TryAddT(net.Get(), j[2], {e[1], e[3]}, &t1), S_OK);
  // (from type, from element, junction) for each direction, each read with room for 0, 1 and all rows.
  const std::vector<std::tuple<LONG, LONGLONG, LONGLONG>> cases = {
      {0, -1, j[1]}, {0, -1, j[5]}, {2, e[1], j[2]}, {3, t1, j[4]}};
  for (bool forward : {true, false})
    for (const auto& [type, from, at] : cases)
      for (LONG room : {0, 1, 16}) {
        SCOPED_TRACE(testing::Message() << forward << " " << type << " " << from << " " << at << " " << room);
        auto star = Star(forward);
        const std::vector<Adj> expected = Adjacencies(star.Get(), type, from, at);
        AdjacencyRow rows[16] = {};
        LONG n = -1, written = -1;
        ASSERT_EQ(star->FindAdjacencyRows(type, from, at, room, rows, &n, &written), S_OK);
        EXPECT_EQ(n, static_cast<LONG>(expected.size()));
        EXPECT_EQ(written, std::min(room, n));
        LONG more = 0;
        // Fetches the rest, starting at the first row not yet written. At J1, with three rows and
        // room for 1, the find writes one and reports n = 3, and this call adds two. With room for
        // 16 nothing is left and more must be 0.
        ASSERT_EQ(star->QueryAdjacencyRows(written, 16 - written, rows + written, &more), S_OK);
        ASSERT_EQ(written + more, n);
        std::vector<Adj> got;
        for (LONG i = 0; i < n; ++i)
          got.emplace_back(rows[i].edge, rows[i].endsHere != 0, rows[i].junction, rows[i].turn, rows[i].byEdges != 0);
        EXPECT_EQ(got, expected);
      }
  AdjacencyRow row;
  LONG n = -1, written = -1;
  auto star = Star(true);
  EXPECT_EQ(star->FindAdjacencyRows(1, j[1], j[4], 1, &row, &n, &written), E_INVALIDARG);
  EXPECT_EQ(star->FindAdjacencyRows(0, -1, j[4], -1, &row, &n, &written), E_INVALIDARG);
  EXPECT_EQ(star->FindAdjacencyRows(0, -1, 99, 1, &row, &n, &written), LN_E_NO_ELEMENT);
  // A refused find still answers for its counts: for the missing junction 99 both come back as 0
  // instead of keeping old values. The call after this shows that a room of 1 demands a row
  // buffer.
  EXPECT_EQ(std::make_pair(n, written), std::make_pair(0, 0));
  EXPECT_EQ(star->FindAdjacencyRows(0, -1, j[4], 1, nullptr, &n, &written), E_POINTER);
}

TEST_F(Diamond, TheSpanAndTheWholeIndexAnswerAsTheFind) {
  LONGLONG t1;
  ASSERT_EQ(TryAddT(net.Get(), j[2], {e[1], e[3]}, &t1), S_OK);
  const std::vector<std::tuple<LONG, LONGLONG, LONGLONG>> cases = {
      {0, -1, j[1]}, {0, -1, j[5]}, {2, e[1], j[2]}, {3, t1, j[4]}};
  for (bool forward : {true, false})
    for (const auto& [type, from, at] : cases) {
      SCOPED_TRACE(testing::Message() << forward << " " << type << " " << from << " " << at);
      auto star = Star(forward);
      const std::vector<Adj> expected = Adjacencies(star.Get(), type, from, at);
      AdjacencySpan span{};
      ASSERT_EQ(star->FindAdjacencySpan(type, from, at, &span), S_OK);
      // turns is given only when there is a from-element, since without one no turn can lead onto
      // an edge; SpanRow reads the null as -1 for each row.
      EXPECT_EQ(span.turns != nullptr, type != 0);
      std::vector<Adj> got;
      for (LONG i = 0; i < span.count; ++i) got.push_back(SpanRow(span.entries, span.ends, span.turns, i));
      EXPECT_EQ(got, expected);
      if (type) continue;
      AdjacencyIndex index{};
      ASSERT_EQ(star->GetAdjacencyIndex(&index), S_OK);
      ASSERT_EQ(index.junctions, 5);
      got.clear();
      // start must reach one entry past the last junction: the rows of a junction run from
      // start[at] up to, but not including, start[at + 1], so those of J5 end at start[6].
      for (ULONGLONG k = index.start[at]; k < index.start[at + 1]; ++k)
        got.push_back(SpanRow(index.rows + k, index.ends, nullptr, 0));
      EXPECT_EQ(got, expected);
    }
  auto star = Star(true);
  AdjacencySpan span{};
  EXPECT_EQ(star->FindAdjacencySpan(1, j[1], j[4], &span), E_INVALIDARG);
  EXPECT_EQ(star->FindAdjacencySpan(0, -1, 99, &span), LN_E_NO_ELEMENT);
  // A failed find leaves an empty span, count 0 and no rows, so a caller that loops over count
  // reads nothing.
  EXPECT_EQ(std::make_pair(span.count, span.entries), std::make_pair(0, static_cast<const LONGLONG*>(nullptr)));
  EXPECT_EQ(star->FindAdjacencySpan(0, -1, j[4], nullptr), E_POINTER);
  EXPECT_EQ(star->GetAdjacencyIndex(nullptr), E_POINTER);
}

TEST_F(Diamond, TheWholeIndexIsNoLongerCurrentOnceTheElementsChange) {
  auto star = Star(true);
  AdjacencyIndex index{};
  ASSERT_EQ(star->GetAdjacencyIndex(&index), S_OK);
  EXPECT_EQ(star->IndexCurrent(index.stamp), S_OK);
  EXPECT_EQ(star->IndexCurrent(index.stamp + 1), S_FALSE);
  const LONGLONG added = AddE(net.Get(), j[4], j[1], 2, 20, 0);
  EXPECT_EQ(star->IndexCurrent(index.stamp), S_FALSE);
  ASSERT_EQ(star->GetAdjacencyIndex(&index), S_OK);
  EXPECT_EQ(star->IndexCurrent(index.stamp), S_OK);
  // Rows are in edge order and the new edge has the highest id, 8, so it is the last row of J4,
  // just before the rows of J5. It leads 4->1, hence not ending here and with J1 as its far end.
  const ULONGLONG last = index.start[j[4] + 1] - 1;
  EXPECT_EQ(SpanRow(index.rows + last, index.ends, nullptr, 0), (Adj{added, false, j[1], -1, true}));
}

TEST_F(Diamond, AnAdjacencyListKeptAcrossAChangeAnswersForTheCurrentNetwork) {
  auto star = Star(true);
  LONG n = -1;
  ASSERT_EQ(star->FindAdjacencies(j[4], &n), S_OK);
  ASSERT_EQ(n, 2);
  const LONGLONG added = AddE(net.Get(), j[4], j[1], 2, 20, 0);
  LONGLONG edge = 0, far = 0;
  VARIANT_BOOL here = 0;
  // Two rows were found, at indexes 0 and 1. Reading index 2 succeeds because the star answers for
  // J4 as it is now, where the added edge is the third row, and not from the list as it was found.
  ASSERT_EQ(star->QueryAdjacentEdge(2, &edge, &here, nullptr), S_OK);
  ASSERT_EQ(star->QueryAdjacentJunction(2, &far, nullptr), S_OK);
  EXPECT_EQ(std::make_tuple(edge, here, far), std::make_tuple(added, VARIANT_BOOL{0}, j[1]));
}

TEST_F(Diamond, MissingElementsAreRefusedEverywhere) {
  LONG attribute = 0;
  auto session = QueryAs<ILogicalNetworkEditSession>(net.Get());
  session->StartSchemaChange();
  attribute = AddAttribute(net.Get(), L"Cost", kDouble, kMaskJunction | kMaskEdge);
  session->EndSchemaChange();
  auto elements = QueryAs<ILogicalNetworkElements>(net.Get());
  auto topo = QueryAs<ILogicalNetworkTurnEdit>(net.Get());
  auto star = Star(true);
  VARIANT one;
  one.vt = VT_R8;
  one.dblVal = 1;
  // (type, eid) pairs that name nothing
  const std::pair<LONG, LONGLONG> missing[] = {{1, 0}, {1, -1}, {1, 6}, {2, 8}, {2, 0}, {3, 1}, {4, 1}};
  // 6 and 8 are one past the last junction and edge, 0 and -1 lie below the first id, no turn
  // exists yet, and 4 is no element type. HasElement treats that as an answer, S_OK with 0, while
  // QueryIDs fails.
  for (const auto& [type, eid] : missing) {
    VARIANT_BOOL has = -1;
    EXPECT_EQ(elements->HasElement(eid, type, &has), S_OK);
    EXPECT_EQ(has, 0) << type << ":" << eid;
    LONG source;
    LONGLONG oid;
    LONG sub;
    EXPECT_EQ(elements->QueryIDs(eid, type, &source, &oid, &sub), LN_E_NO_ELEMENT);
    if (type == 1) {
      LONG n;
      EXPECT_EQ(topo->get_JunctionEdgeCount(eid, &n), LN_E_NO_ELEMENT);
      EXPECT_EQ(star->FindAdjacencies(eid, &n), LN_E_NO_ELEMENT);
      VARIANT v;
      EXPECT_EQ(QueryAs<ILogicalNetworkValues64>(net.Get())->GetValue(eid, type, attribute, &v), LN_E_NO_ELEMENT);
      EXPECT_EQ(QueryAs<ILogicalNetworkValuesEdit64>(net.Get())->SetValue(eid, type, attribute, &one), LN_E_NO_ELEMENT);
    }
    if (type == 2) {
      LONGLONG from, to;
      EXPECT_EQ(topo->QueryEdgeJunctions(eid, &from, &to), LN_E_NO_ELEMENT);
      LONG n;
      EXPECT_EQ(topo->get_EdgeTurnCount(eid, &n), LN_E_NO_ELEMENT);
    }
  }
  // Values of element types that do not exist: no column covers them.
  for (LONG type : {0, -1, 4, 40, -40}) {
    // Element id 1 exists as a junction and as an edge, so only the type is wrong. Types just
    // outside 1 to 3 and far outside get the same answer, for reading and for writing.
    VARIANT v;
    EXPECT_EQ(QueryAs<ILogicalNetworkValues64>(net.Get())->GetValue(1, type, attribute, &v), LN_E_TYPE_NOT_COVERED)
        << type;
    EXPECT_EQ(QueryAs<ILogicalNetworkValuesEdit64>(net.Get())->SetValue(1, type, attribute, &one),
              LN_E_TYPE_NOT_COVERED)
        << type;
  }
  LONGLONG eid = 0;
  // First a valid descriptor with a missing junction, then valid junctions with a descriptor made
  // for a junction. The count of 7 below shows that neither left an edge behind.
  EXPECT_EQ(QueryAs<ILogicalNetworkBuildEdit>(net.Get())->AddEdge(Descriptor(2, 1, 1).Get(), j[1], 77, &eid),
            LN_E_NO_ELEMENT);
  EXPECT_EQ(QueryAs<ILogicalNetworkBuildEdit>(net.Get())->AddEdge(Descriptor(1, 1, 1).Get(), j[1], j[2], &eid),
            E_INVALIDARG);
  LONG count = 0;
  net->get_EdgeCount(&count);
  EXPECT_EQ(count, 7);
  LONGLONG edge;
  VARIANT_BOOL here;
  EXPECT_EQ(topo->QueryJunctionEdge(j[4], 2, &edge, &here), E_INVALIDARG);
  ComPtr<ILogicalNetworkTurnData> data;
  CreateByClsid(CLSID_LogicalNetworkTurnData, data.AddressOf());
  EXPECT_EQ(topo->QueryTurnData(1, data.Get()), LN_E_NO_ELEMENT);
}

TEST_F(Diamond, FeaturesAndSourcesFindTheirElements) {
  auto elements = QueryAs<ILogicalNetworkElements>(net.Get());
  // Drains the enumerator and releases it, so each query below hands over one reference and en can
  // be used again for the next.
  auto collect = [](IEnumNetworkEID* en) {
    std::vector<LONGLONG> out;
    LONGLONG eid;
    while (en->Next(&eid) == S_OK) out.push_back(eid);
    en->Release();
    return out;
  };
  IEnumNetworkEID* en = nullptr;
  ASSERT_EQ(elements->QueryElement(2, 12, 2, &en), S_OK);
  EXPECT_EQ(collect(en), (std::vector<LONGLONG>{e[3], e[4]}));
  // A feature without elements isn't an error: the call returns S_OK and an enumerator that is
  // empty from the start.
  ASSERT_EQ(elements->QueryElement(2, 999, 2, &en), S_OK);
  EXPECT_EQ(collect(en), std::vector<LONGLONG>{});
  ASSERT_EQ(QueryAs<ILogicalNetworkQuery>(net.Get())->QuerySourceElements(3, 2, &en), S_OK);
  EXPECT_EQ(collect(en), std::vector<LONGLONG>{e[7]});
  ASSERT_EQ(QueryAs<ILogicalNetworkEnumSource>(net.Get())->EnumElements(1, &en), S_OK);
  EXPECT_EQ(collect(en), (std::vector<LONGLONG>{1, 2, 3, 4, 5}));
  const LONG oids[] = {14, 10};
  // The result follows the order of the ids asked for, 14 before 10, not the order of the
  // elements. e7 also has feature number 14 but comes from source 3, so it stays out.
  ASSERT_EQ(QueryAs<ILogicalNetworkFeatureQuery>(net.Get())->QueryElementsByOIDs(2, 2, 2, oids, &en), S_OK);
  EXPECT_EQ(collect(en), (std::vector<LONGLONG>{e[6], e[1]}));

  IEnumFeatureElements* range = nullptr;
  // Both limits count, 11 and 13 included, and feature 12 gives two entries because e3 and e4
  // share it.
  ASSERT_EQ(QueryAs<ILogicalNetworkQuery>(net.Get())->QueryRangeElements(2, 11, 13, &range), S_OK);
  std::vector<std::tuple<LONGLONG, LONG, LONGLONG>> found;
  LONGLONG oid, eid;
  LONG type;
  while (range->Next(&oid, &type, &eid) == S_OK) found.emplace_back(oid, type, eid);
  range->Release();
  EXPECT_EQ(found, (std::vector<std::tuple<LONGLONG, LONG, LONGLONG>>{
                       {11, 2, e[2]}, {12, 2, e[3]}, {12, 2, e[4]}, {13, 2, e[5]}}));

  IElementIDEnum* narrow = nullptr;
  ASSERT_EQ(QueryAs<ILogicalNetworkFeatureElements>(net.Get())->QueryFeatureElements(1, 103, 1, &narrow), S_OK);
  LONG n = 0, first = 0;
  narrow->get_Count(&n);
  narrow->Next(&first);
  narrow->Release();
  EXPECT_EQ(std::make_pair(n, first), std::make_pair(1, 3));
}

TEST_F(Diamond, ValuesAreKeptInTheColumnTypeAndReturnedAsStored) {
  auto session = QueryAs<ILogicalNetworkEditSession>(net.Get());
  ASSERT_EQ(session->StartSchemaChange(), S_OK);
  const LONG along = AddAttribute(net.Get(), L"Minutes", kLong, kMaskJunction | kMaskEdge);
  const LONG single = AddAttribute(net.Get(), L"Grade", kSingle, kMaskEdge);
  const LONG real = AddAttribute(net.Get(), L"Length", kDouble, kMaskEdge);
  const LONG flag = AddAttribute(net.Get(), L"Closed", kBoolean, kMaskJunction | kMaskEdge | kMaskTurn);
  ASSERT_EQ(session->EndSchemaChange(), S_OK);
  auto put = QueryAs<ILogicalNetworkValuesEdit64>(net.Get());
  auto get = QueryAs<ILogicalNetworkValues64>(net.Get());
  auto make = [](VARTYPE vt, double d) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    if (vt == VT_I4) v.lVal = static_cast<LONG>(d);
    if (vt == VT_R8) v.dblVal = d;
    if (vt == VT_R4) v.fltVal = static_cast<float>(d);
    if (vt == VT_BOOL) v.boolVal = d != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
  };
  struct Case {
    const char* what;
    LONG type;
    LONG column;
    VARIANT value;
    HRESULT setResult;
    const char* read;
  };
  // The tie 2.5 goes to the even 2, where rounding away from zero would give 3. True becomes -1,
  // the value of VARIANT_TRUE, and 5 stored as a boolean reads back as -1 too. 1e20 doesn't fit a
  // long, and the refused write must leave the cell empty.
  const Case cases[] = {
      {"long from double rounds to even", 2, along, make(VT_R8, 2.5), S_OK, "i4:2"},
      {"long from boolean", 1, along, make(VT_BOOL, 1), S_OK, "i4:-1"},
      {"single from long", 2, single, make(VT_I4, 3), S_OK, "r4:3"},
      {"double kept exactly", 2, real, make(VT_R8, 0.1), S_OK, "r8:0.1"},
      {"boolean from number", 2, flag, make(VT_R8, 5), S_OK, "bool:-1"},
      {"long out of range", 2, along, make(VT_R8, 1e20), LN_E_BAD_VALUE, "empty"},
      {"type the column does not cover", 3, along, make(VT_I4, 1), LN_E_TYPE_NOT_COVERED, nullptr},
      {"no such column", 2, 99, make(VT_I4, 1), LN_E_NO_ATTRIBUTE, nullptr},
  };
  LONGLONG eid = 1;
  // Ids run from 2 to 9. The first six cases need existing elements, and the diamond has 5
  // junctions and 7 edges. The last two use ids 8 and 9, which nothing has, and still get the
  // codes for the type and the column, so those are checked before the element.
  for (const Case& c : cases) {
    ++eid;  // a fresh element per case
    EXPECT_EQ(put->SetValue(eid, c.type, c.column, &c.value), c.setResult) << c.what;
    if (!c.read) continue;
    VARIANT v;
    ASSERT_EQ(get->GetValue(eid, c.type, c.column, &v), S_OK) << c.what;
    EXPECT_EQ(VariantText(v), c.read) << c.what;
  }
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  // In COM a null BSTR stands for an empty string, so this is text without content, and a double
  // column refuses it.
  text.bstrVal = nullptr;
  EXPECT_EQ(put->SetValue(1, 2, real, &text), LN_E_BAD_VALUE);
  VARIANT v = make(VT_R8, 4), empty;
  VariantInit(&empty);
  ASSERT_EQ(put->SetValue(1, 1, along, &v), S_OK);
  // Writing VT_EMPTY is accepted and clears the value; the read then gives VT_EMPTY rather than
  // the 4 stored before.
  ASSERT_EQ(put->SetValue(1, 1, along, &empty), S_OK);
  ASSERT_EQ(get->GetValue(1, 1, along, &v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);
}

TEST_F(Diamond, SchemaChangesNeedASessionAndIdsAreNeverReused) {
  auto schema = QueryAs<ILogicalNetworkSchema>(net.Get());
  auto session = QueryAs<ILogicalNetworkEditSession>(net.Get());
  ComPtr<ILogicalNetworkAttributeEdit> d;
  ASSERT_EQ(CreateByClsid(CLSID_LogicalNetworkAttributeDescription, d.AddressOf()), S_OK);
  d->put_Name(Bstr(L"JcnX"));
  d->put_ValueType(kDouble);
  d->put_ElementTypes(kMaskJunction);
  // The description is complete, so LN_E_SESSION is about the schema change that hasn't been
  // started; the same call succeeds once it has.
  EXPECT_EQ(schema->AddAttribute(d.Get()), LN_E_SESSION);
  ASSERT_EQ(session->StartSchemaChange(), S_OK);
  ASSERT_EQ(schema->AddAttribute(d.Get()), S_OK);
  LONG first = 0;
  d.As<ILogicalNetworkAttribute>()->get_ID(&first);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(schema->AddAttribute(d.Get()), LN_E_ATTRIBUTE_EXISTS);
  ComPtr<ILogicalNetworkAttribute> found;
  ASSERT_EQ(schema->FindAttribute(Bstr(L"jcnx"), found.AddressOf()), S_OK);
  ASSERT_TRUE(found);
  // A name that isn't found gives S_OK with a null pointer, so a caller must test the pointer as
  // well.
  ASSERT_EQ(schema->FindAttribute(Bstr(L"Nothing"), found.AddressOf()), S_OK);
  EXPECT_FALSE(found);
  ASSERT_EQ(QueryAs<ILogicalNetworkSchemaEdit>(net.Get())->DeleteAttribute(first), S_OK);
  EXPECT_EQ(QueryAs<ILogicalNetworkSchemaEdit>(net.Get())->DeleteAttribute(first), LN_E_NO_ATTRIBUTE);
  // The deleted column had id 1. A new one of the same name and type gets 2, so an id kept from
  // the old column can't be taken for the new one.
  EXPECT_EQ(AddAttribute(net.Get(), L"JcnX", kDouble, kMaskJunction), 2);
  ASSERT_EQ(session->EndSchemaChange(), S_OK);
  // The schema change is already closed, so ending it again is refused, and EndEdit is refused in
  // the same way because BeginEdit was never called.
  EXPECT_EQ(session->EndSchemaChange(), LN_E_SESSION);
  EXPECT_EQ(session->EndEdit(), LN_E_SESSION);
  VARIANT_BOOL inBuild = -1;
  session->BeginBuildEdit();
  session->get_InBuildEdit(&inBuild);
  EXPECT_EQ(inBuild, VARIANT_TRUE);
  session->EndBuildEdit();
  session->get_InBuildEdit(&inBuild);
  EXPECT_EQ(inBuild, VARIANT_FALSE);
}

TEST_F(Diamond, TheNarrowFacesAnswerAsTheWideOnes) {
  auto session = QueryAs<ILogicalNetworkEditSession>(net.Get());
  session->StartSchemaChange();
  const LONG cost = AddAttribute(net.Get(), L"Cost", kLong, kMaskEdge | kMaskTurn);
  session->EndSchemaChange();
  LONG junction = 0, edge = 0, turn = 0;
  // Made through the 32-bit interface, but numbered on from the diamond: junction 6 and edge 8.
  // Both widths work on one network and one sequence of ids.
  ASSERT_EQ(QueryAs<ILogicalNetworkEdit>(net.Get())->AddJunction(Descriptor(1, 4, 1).Get(), &junction), S_OK);
  ASSERT_EQ(QueryAs<ILogicalNetworkEdit>(net.Get())->AddEdge(Descriptor(2, 4, 2).Get(), static_cast<LONG>(j[4]),
                                                             junction, &edge),
            S_OK);
  EXPECT_EQ(std::make_pair(junction, edge), std::make_pair(6, 8));
  // A turn made through the 32-bit descriptor face.
  ComPtr<IElementDescriptorSetup> d;
  CreateByClsid(CLSID_ElementDescriptor, d.AddressOf());
  d->put_ElementType(3);
  d->put_SourceID(5);
  d->put_OID(77);
  // The walk is 2->4 over e3, then 4->6 over the new edge, so the turn is anchored at J4.
  const LONG edges[] = {static_cast<LONG>(e[3]), edge};
  ASSERT_EQ(QueryAs<ILogicalNetworkMaintenance>(net.Get())->AddTurn(d.Get(), static_cast<LONG>(j[4]), 2, edges, &turn),
            S_OK);
  EXPECT_EQ(turn, 1);
  LONG from = 0, to = 0;
  ASSERT_EQ(QueryAs<ILogicalNetworkTopology>(net.Get())->QueryEdgeJunctions(edge, &from, &to), S_OK);
  EXPECT_EQ(std::make_pair(from, to), std::make_pair(static_cast<LONG>(j[4]), junction));
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = 12;
  ASSERT_EQ(QueryAs<ILogicalNetworkValues>(net.Get())->SetValue(turn, 3, cost, &v), S_OK);
  VARIANT back;
  ASSERT_EQ(QueryAs<ILogicalNetworkElementValues>(net.Get())->GetValue(turn, 3, cost, &back), S_OK);
  EXPECT_EQ(VariantText(back), "i4:12");
  LONG source = 0, sub = 0;
  LONGLONG oid = 0;
  QueryAs<ILogicalNetworkElements>(net.Get())->QueryIDs(turn, 3, &source, &oid, &sub);
  EXPECT_EQ(std::make_pair(source, oid), std::make_pair(LONG{5}, LONGLONG{77}));
}

TEST_F(Diamond, RemovingAllElementsStartsTheNumberingAgain) {
  LONGLONG t = 0;
  ASSERT_EQ(TryAddT(net.Get(), j[2], {e[1], e[3]}, &t), S_OK);
  ASSERT_EQ(QueryAs<ILogicalNetworkMaintenance>(net.Get())->RemoveAllElements(), S_OK);
  LONGLONG counts[3] = {-1, -1, -1};
  auto info = QueryAs<ILogicalNetworkClassInfo>(net.Get());
  info->get_JunctionCount64(&counts[0]);
  info->get_EdgeCount64(&counts[1]);
  info->get_TurnCount64(&counts[2]);
  EXPECT_EQ(std::vector<LONGLONG>(counts, counts + 3), (std::vector<LONGLONG>{0, 0, 0}));
  // The next junction gets id 1 again, so ids kept from before the removal may later name other
  // elements.
  EXPECT_EQ(AddJ(net.Get(), 1, 1), 1);
}

}  // namespace
}  // namespace kxtest
