// The forward star as one table of cases over one picture:
//
//        h
//        | 7
//        b
//     1 / \ 3
//      a   d --5-- e (6: a loop at e)
//     2 \ / 4
//        c
//
// with the stored turn t1 = (3, 5) at d. Each case sets the star up, queries one junction and
// reads the result back through the adjacencies' public face.
#include <functional>
#include <memory>
#include <sstream>

#include "dataset/forward_star.h"
#include "tests/dataset/network_kalvex_double.h"

namespace kalvex::testing {
namespace {

using dataset::CreateForwardStar;

// The four ids cover the ways a value reaches the star: kClosed and kRank come from stored
// columns, kTurnsClosed and kScriptClosed from functions that are called for each element.
constexpr LONG kClosed = 10, kTurnsClosed = 11, kScriptClosed = 12, kRank = 13;

// The callers pass usage 2 for a restriction and 3 for the hierarchy. The object holds no values;
// the star finds those in the Kalvex by the id.
ComPtr<INetworkAttribute> Attribute(LONG id, LONG usage) {
  ComPtr<INetworkAttribute> attribute;
  EXPECT_EQ(CreateByClsid(CLSID_NetworkAttribute, attribute.AddressOf()), S_OK);
  attribute->put_UsageType(usage);
  QueryAs<ISchemaItemState>(attribute.Get())->put_ID(id);
  return attribute;
}

// The members are public because the case table's setup functions work on the fixture from
// outside, through a reference.
class ForwardStarTable : public ::testing::Test {
 public:
  void SetUp() override { Make(); }
  // Builds the whole world anew. SetUp calls it once and the case table calls it before each case,
  // so barriers, restrictions and policies of one case cannot leak into the next. The star, its
  // settings, the result and the Kalvex are released before the picture they were built over is
  // replaced.
  void Make() {
    star.Reset();
    settings.Reset();
    result.Reset();
    kalvex.Reset();
    picture_ = std::make_unique<PictureNetwork>();
    PictureNetwork& picture = *picture_;
    // Only the first entry names std::tuple; the list's element type is deduced from it and the
    // other braces follow.
    for (auto [name, x, y] : {std::tuple{'a', 0.0, 0.0}, {'b', 1.0, 1.0}, {'c', 1.0, -1.0}, {'d', 2.0, 0.0},
                              {'e', 3.0, 0.0}, {'h', 1.0, 2.0}})
      picture.Junction(name, x, y);
    // The order fixes the EIDs that the expected strings use: a-b is e1, a-c e2, b-d e3, c-d e4,
    // d-e e5, the loop e6 and b-h e7. Each edge is digitized from its first junction to its
    // second, so leaving d over e3 is direction 2 and over e5 direction 1.
    for (auto [a, b] : {std::pair{'a', 'b'}, {'a', 'c'}, {'b', 'd'}, {'c', 'd'}, {'d', 'e'}, {'e', 'e'}, {'b', 'h'}})
      picture.Edge(a, b);
    t1 = picture.Turn('d', {3, 5});
    // Closed has a column for each direction, so a case can close an edge one way only. Rank uses
    // a single column for both.
    closed = picture.Column(L"Closed", kxnet::kBoolean, 14);
    closedAgainst = picture.Column(L"ClosedAgainst", kxnet::kBoolean, 14);
    rank = picture.Column(L"Rank", kxnet::kLong, 14);
    kalvex = picture.MakeKalvex();
    kalvex->attributes[kClosed].alongColumn = closed;
    kalvex->attributes[kClosed].againstColumn = closedAgainst;
    kalvex->attributes[kRank].alongColumn = rank;
    kalvex->attributes[kRank].againstColumn = rank;
    // A constant that closes every turn, as a per-type constant of the evaluator table gives it.
    kalvex->attributes[kTurnsClosed].function = [](LONG type, LONGLONG, LONG, VARIANT* out) {
      VariantInit(out);
      // The comma keeps both assignments under the one condition. Edges and junctions leave with
      // the empty value from VariantInit, which must not block them.
      if (type == ulvoNETTurn) out->vt = VT_BOOL, out->boolVal = VARIANT_TRUE;
      return S_OK;
    };
    // A script that reads the edge's direction: e5 is closed along its digitized direction only.
    kalvex->attributes[kScriptClosed].function = [](LONG type, LONGLONG eid, LONG direction, VARIANT* out) {
      VariantInit(out);
      out->vt = VT_BOOL;
      // Every element gets a real boolean here, false included, unlike the turn constant above,
      // which leaves other types empty.
      out->boolVal = type == ulvoNETEdge && eid == 5 && direction == 1 ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    };
    ASSERT_EQ(CreateForwardStar(kalvex.Get(), true, star.AddressOf()), S_OK);
    settings = QueryAs<IForwardStarSettings>(star.Get());
    ASSERT_EQ(CreateByClsid(CLSID_NetworkForwardStarAdjacencies, result.AddressOf()), S_OK);
  }

  LONGLONG J(char name) { return picture_->junctions.at(name); }
  // Searches the name map backwards. An EID without a name becomes '?', so it shows up in the
  // compared string instead of stopping the test.
  char Name(LONGLONG eid) {
    for (auto [name, j] : picture_->junctions)
      if (j == eid) return name;
    return '?';
  }
  // Puts one barrier through the public settings, using a throwaway element as the key. The
  // direction matters for edges alone. A failed ASSERT leaves this helper, not the test that
  // called it.
  void Bar(LONG type, LONGLONG eid, LONG direction = 1) {
    if (type == ulvoNETJunction) {
      auto element = MakeElement<INetworkJunction>(type);
      QueryAs<INetworkJunctionSetup>(element.Get())->Init(VARIANT_FALSE, kalvex.Get(), eid, nullptr);
      ASSERT_EQ(settings->put_IsTraversable(element.Get(), VARIANT_FALSE), S_OK);
    } else if (type == ulvoNETEdge) {
      auto element = MakeElement<INetworkEdge>(type);
      QueryAs<INetworkEdgeSetup>(element.Get())->Init(VARIANT_FALSE, kalvex.Get(), eid, -1, -1, direction, nullptr);
      ASSERT_EQ(settings->put_IsTraversable(element.Get(), VARIANT_FALSE), S_OK);
    } else {
      auto element = MakeElement<INetworkTurn>(type);
      QueryAs<INetworkTurnSetup>(element.Get())->Init(VARIANT_FALSE, kalvex.Get(), eid, nullptr);
      ASSERT_EQ(settings->put_IsTraversable(element.Get(), VARIANT_FALSE), S_OK);
    }
  }
  // The column comes first here, while the picture's Set takes it third. For VT_BOOL any nonzero
  // value becomes VARIANT_TRUE; other types go into lVal, which suits the VT_I4 ranks.
  void SetValue(LONG column, LONGLONG eid, LONG type, VARTYPE vt, LONG value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    if (vt == VT_BOOL)
      v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    else
      v.lVal = value;
    picture_->Set(eid, type, column, v);
  }

  // "edge/direction>to-junction", "!" when the to-junction is blocked, "+t1" for a stored turn and
  // "+t" for one the network does not store; " flag" when the star dropped something for it.
  std::string Describe() {
    std::ostringstream out;
    LONG n = 0;
    result->get_Count(&n);
    // One element of each type is refilled for every entry, so its values must be read out before
    // the next round.
    auto edge = MakeElement<INetworkEdge>(2);
    auto junction = MakeElement<INetworkJunction>(1);
    auto turn = MakeElement<INetworkTurn>(3);
    for (LONG i = 0; i < n; ++i) {
      double from = -1, to = -1;
      EXPECT_EQ(result->QueryEdge(i, edge.Get(), &from, &to), S_OK);
      // The picture's edges run whole from junction to junction, so each adjacency has to span 0
      // to 1.
      EXPECT_EQ(std::make_pair(from, to), std::make_pair(0.0, 1.0));
      VARIANT_BOOL blocked = 0, hasTurn = 0;
      EXPECT_EQ(result->QueryToJunction(i, junction.Get(), &blocked), S_OK);
      LONGLONG edgeEid = 0, junctionEid = 0;
      LONG direction = 0;
      QueryAs<INetworkElement64>(edge.Get())->get_EID64(&edgeEid);
      edge->get_Direction(&direction);
      QueryAs<INetworkElement64>(junction.Get())->get_EID64(&junctionEid);
      out << (i ? " " : "") << edgeEid << "/" << direction << ">" << Name(junctionEid) << (blocked ? "!" : "");
      result->get_EntryFlag(i, &hasTurn);
      if (hasTurn) {
        EXPECT_EQ(result->QueryTurn(i, turn.Get()), S_OK);
        LONGLONG turnEid = 0;
        QueryAs<INetworkElement64>(turn.Get())->get_EID64(&turnEid);
        // An implicit turn has no positive EID and prints as a bare "+t", while a stored one adds
        // its number. In the first picture t1 is the only stored turn, hence "+t1".
        out << "+t" << (turnEid > 0 ? std::to_string(turnEid) : "");
      } else {
        // An entry without a turn must refuse the query with its own code, not hand back the turn
        // left from an earlier entry.
        EXPECT_EQ(result->QueryTurn(i, turn.Get()), KX_E_ENTRY_WITHOUT_TURN + 0);
      }
    }
    VARIANT_BOOL flag = 0;
    result->get_Flag(&flag);
    // The separating space is written only after entries, so an empty answer that is flagged reads
    // exactly "flag".
    if (flag) out << (n ? " " : "") << "flag";
    return out.str();
  }

  // Members are destroyed in reverse order, so with the picture declared first, the Kalvex, star,
  // settings and result are released before it goes.
  std::unique_ptr<PictureNetwork> picture_;
  ComPtr<KalvexDouble> kalvex;
  ComPtr<IForwardStar> star;
  ComPtr<IForwardStarSettings> settings;
  ComPtr<IForwardStarAdjacencies> result;
  LONGLONG t1 = -1;
  LONG closed = -1, closedAgainst = -1, rank = -1;
};

// One row of the table: where to stand, how the traveller arrived, what to change beforehand, and
// the answer as Describe writes it.
struct StarCase {
  const char* name;
  char at;
  LONGLONG fromEdge;  // 0: none
  LONG fromDirection;
  bool fromTurn;  // t1 as the from-turn
  bool forward;
  // Runs on a freshly made world, before the direction of traversal is set and the query elements
  // are built.
  std::function<void(ForwardStarTable&)> setUp;
  std::string expected;  // or the failure code in hex
};

TEST_F(ForwardStarTable, AnswersEveryCaseOfTheTable) {
  auto none = [](ForwardStarTable&) {};
  // The inner lambda copies p, since it runs long after the call that received p has returned.
  auto policy = [](LONG p) { return [p](ForwardStarTable& t) { t.settings->put_BacktrackPolicy(p); }; };
  auto restrict = [](LONG id) {
    // An ASSERT inside a lambda returns from the lambda only; the case then goes on and is judged
    // by its query as well.
    return [id](ForwardStarTable& t) { ASSERT_EQ(t.settings->AddRestrictionAttribute(Attribute(id, 2).Get()), S_OK); };
  };
  // Forward entries leave the junction and backward ones arrive at it, so e3 (b to d) reads 3/2>b
  // forward at d and 3/1>b backward. Arriving over e3 in direction 1, the step onto e5 is t1 and
  // other steps are implicit turns. The flag follows a drop by backtracking or by a closed turn,
  // but not one by an edge barrier, an edge restriction or the hierarchy.
  const StarCase cases[] = {
      {"plain at d", 'd', 0, 0, false, true, none, "3/2>b 4/2>c 5/1>e"},
      {"a self-loop is listed once per end", 'e', 0, 0, false, true, none, "5/2>d 6/1>e 6/2>e"},
      {"from e3: stored turn onto e5, implicit turns elsewhere", 'd', 3, 1, false, true, none,
       "3/2>b+t 4/2>c+t 5/1>e+t1"},
      {"backtrack 0 drops the from-edge and flags it", 'd', 3, 1, false, true, policy(0), "4/2>c+t 5/1>e+t1 flag"},
      {"backtrack 2 drops the from-edge where there is another way", 'd', 3, 1, false, true, policy(2),
       "4/2>c+t 5/1>e+t1 flag"},
      {"backtrack 2 takes the from-edge back at a dead end", 'h', 7, 1, false, true, policy(2), "7/2>b+t"},
      {"backtrack 0 at a dead end leaves nothing", 'h', 7, 1, false, true, policy(0), "flag"},
      {"backtrack 5 acts as 1", 'd', 3, 1, false, true, policy(5), "3/2>b+t 4/2>c+t 5/1>e+t1"},
      {"a blocked far junction is kept and marked", 'd', 0, 0, false, true,
       [](ForwardStarTable& t) { t.Bar(1, t.J('c')); }, "3/2>b 4/2>c! 5/1>e"},
      {"a blocked at-junction gives nothing", 'd', 0, 0, false, true,
       [](ForwardStarTable& t) { t.Bar(1, t.J('d')); }, ""},
      {"an edge barrier drops that direction without the flag", 'd', 0, 0, false, true,
       [](ForwardStarTable& t) { t.Bar(2, 5, 1); }, "3/2>b 4/2>c"},
      {"a barrier against the direction taken does not count", 'd', 0, 0, false, true,
       [](ForwardStarTable& t) { t.Bar(2, 5, 2); }, "3/2>b 4/2>c 5/1>e"},
      {"a turn barrier drops the adjacency and flags it", 'd', 3, 1, false, true,
       [](ForwardStarTable& t) { t.Bar(3, t.t1); }, "3/2>b+t 4/2>c+t flag"},
      {"a restriction from a stored column; empty values do not block", 'd', 0, 0, false, true,
       [&](ForwardStarTable& t) {
         restrict(kClosed)(t);
         t.SetValue(t.closedAgainst, 4, 2, VT_BOOL, 1);  // e4 is taken against its digitized direction
         // e3 leaves d in direction 2 and so reads ClosedAgainst, where it has no value. It stays
         // in the answer, which shows that an empty value does not close an edge.
         t.SetValue(t.closed, 3, 2, VT_BOOL, 0);
       },
       "3/2>b 5/1>e"},
      {"a restriction from a constant closes every turn", 'd', 3, 1, false, true, restrict(kTurnsClosed), "flag"},
      {"a restriction from a script sees the direction", 'd', 0, 0, false, true, restrict(kScriptClosed),
       "3/2>b 4/2>c"},
      {"the script's restriction does not close e5 walked backwards", 'd', 0, 0, false, false,
       restrict(kScriptClosed), "3/1>b 4/1>c 5/2>e"},
      {"hierarchy: the max rank passes, one above blocks, turns never", 'd', 3, 1, false, true,
       [](ForwardStarTable& t) {
         ASSERT_EQ(t.settings->putref_HierarchyAttribute(Attribute(kRank, 3).Get()), S_OK);
         // With a maximum of 2, e3 at rank 2 passes and e4 at rank 3 is dropped. e5 has no rank
         // and passes, and the 9 on t1 is ignored because turns are not ranked.
         t.settings->put_MaxHierarchyRank(2);
         t.SetValue(t.rank, 3, 2, VT_I4, 2);
         t.SetValue(t.rank, 4, 2, VT_I4, 3);
         t.SetValue(t.rank, t.t1, 3, VT_I4, 9);
       },
       "3/2>b+t 5/1>e+t1"},
      {"backward at d", 'd', 0, 0, false, false, none, "3/1>b 4/1>c 5/2>e"},
      {"backward from e5: the turn arriving over e3 is t1", 'd', 5, 1, false, false, none,
       "3/1>b+t1 4/1>c+t 5/2>e+t"},
      {"from a turn: its last edge is the from-edge", 'e', 5, 1, true, true, none, "5/2>d+t 6/1>e+t 6/2>e+t"},
      {"a from-edge that is not at the junction", 'd', 1, 1, false, true, none, "8004226c"},
      {"a from-edge in the wrong direction", 'd', 3, 2, false, true, none, "8004226c"},
  };
  for (const StarCase& c : cases) {
    SCOPED_TRACE(c.name);
    // This also discards the world SetUp made, so the first case starts like the others.
    Make();
    c.setUp(*this);
    // The star starts out traversing forward, so only the backward cases need to change it.
    if (!c.forward) {
      ASSERT_EQ(settings->put_IsForwardTraversal(VARIANT_FALSE), S_OK);
    }
    auto at = MakeElement<INetworkJunction>(1);
    ASSERT_EQ(QueryAs<INetworkJunctionSetup>(at.Get())->Init(VARIANT_TRUE, kalvex.Get(), J(c.at), nullptr), S_OK);
    // Both stay null unless the case asks for them, and a null from-edge means the query starts at
    // the junction. That is why the plain cases show no turns.
    ComPtr<INetworkEdge> from;
    ComPtr<INetworkTurn> fromTurn;
    if (c.fromEdge) {
      from = MakeElement<INetworkEdge>(2);
      ASSERT_EQ(QueryAs<INetworkEdgeSetup>(from.Get())
                    ->Init(VARIANT_TRUE, kalvex.Get(), c.fromEdge, -1, -1, c.fromDirection, nullptr),
                S_OK);
    }
    if (c.fromTurn) {
      fromTurn = MakeElement<INetworkTurn>(3);
      ASSERT_EQ(QueryAs<INetworkTurnSetup>(fromTurn.Get())->Init(VARIANT_TRUE, kalvex.Get(), t1, nullptr), S_OK);
    }
    const HRESULT hr = star->QueryAdjacencies(at.Get(), from.Get(), fromTurn.Get(), result.Get());
    if (FAILED(hr)) {
      std::ostringstream code;
      // Failures share the expected column with the answers: the cast to an unsigned 32-bit number
      // gives plain hex digits such as 8004226c. Both bad from-edges, e1 that does not touch d and
      // e3 walked away from d, must give that code.
      code << std::hex << static_cast<uint32_t>(hr);
      EXPECT_EQ(code.str(), c.expected);
    } else {
      EXPECT_EQ(Describe(), c.expected);
    }
  }
}

TEST_F(ForwardStarTable, AJunctionWithMoreEdgesThanOneHostReadAnswersEveryOne) {
  // z joins twenty spokes A..T (e8..e27); the star reads the rows past its first buffer in a second call.
  picture_->Junction('z', 5.0, 5.0);
  // The expected strings grow along with the network, one part per spoke: the first is 8/1>A, the
  // last 27/1>T, each with "+t" added in the second string.
  std::string plain, fromSpoke;
  for (int i = 0; i < 20; ++i) {
    const char spoke = static_cast<char>('A' + i);
    // Capital letters keep the spokes apart from the picture's own junctions. The spokes are added
    // after the star was created, so the star has to read the grown network.
    picture_->Junction(spoke, 6.0, i);
    const LONGLONG edge = picture_->Edge('z', spoke);
    plain += (i ? " " : "") + std::to_string(edge) + "/1>" + spoke;
    fromSpoke += (i ? " " : "") + std::to_string(edge) + "/1>" + spoke + "+t";
  }
  auto at = MakeElement<INetworkJunction>(1);
  ASSERT_EQ(QueryAs<INetworkJunctionSetup>(at.Get())->Init(VARIANT_TRUE, kalvex.Get(), J('z'), nullptr), S_OK);
  ASSERT_EQ(star->QueryAdjacencies(at.Get(), nullptr, nullptr, result.Get()), S_OK);
  EXPECT_EQ(Describe(), plain);
  // Arriving over e27 (T to z, against its digitization): every spoke carries an implicit turn.
  auto from = MakeElement<INetworkEdge>(2);
  // Seven edges exist beforehand, so spoke number 19, T, hangs on e8 + 19 = e27. The star's
  // starting policy allows going back, so e27 itself is also expected, with a turn.
  ASSERT_EQ(QueryAs<INetworkEdgeSetup>(from.Get())->Init(VARIANT_TRUE, kalvex.Get(), 27, -1, -1, 2, nullptr), S_OK);
  ASSERT_EQ(star->QueryAdjacencies(at.Get(), from.Get(), nullptr, result.Get()), S_OK);
  EXPECT_EQ(Describe(), fromSpoke);
}

TEST_F(ForwardStarTable, ARepeatedQueryAnswersForTheNetworkAsItIsThen) {
  // h hangs on b by e7; the same objects ask again after an edge y-h joins.
  auto at = MakeElement<INetworkJunction>(1);
  ASSERT_EQ(QueryAs<INetworkJunctionSetup>(at.Get())->Init(VARIANT_TRUE, kalvex.Get(), J('h'), nullptr), S_OK);
  // Two equal answers come first, so anything kept from an earlier query is in place before the
  // network changes.
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(star->QueryAdjacencies(at.Get(), nullptr, nullptr, result.Get()), S_OK);
    EXPECT_EQ(Describe(), "7/2>b");
  }
  picture_->Junction('y', 0.0, 3.0);
  const LONGLONG added = picture_->Edge('y', 'h');
  ASSERT_EQ(star->QueryAdjacencies(at.Get(), nullptr, nullptr, result.Get()), S_OK);
  // The new edge is e8, digitized from y to h, so leaving h over it is direction 2. The full
  // answer becomes "7/2>b 8/2>y".
  EXPECT_EQ(Describe(), "7/2>b " + std::to_string(added) + "/2>y");
}

TEST_F(ForwardStarTable, AQueryGrowsTheResultAsAddingTheEntriesOneByOneWould) {
  // z joins eighteen spokes; a twin result takes the same number of entries one by one.
  picture_->Junction('z', 5.0, 5.0);
  for (int i = 0; i < 18; ++i) {
    picture_->Junction(static_cast<char>('A' + i), 6.0, i);
    picture_->Edge('z', static_cast<char>('A' + i));
  }
  auto at = MakeElement<INetworkJunction>(1);
  ASSERT_EQ(QueryAs<INetworkJunctionSetup>(at.Get())->Init(VARIANT_TRUE, kalvex.Get(), J('z'), nullptr), S_OK);
  ComPtr<IForwardStarAdjacencies> twin;
  ASSERT_EQ(CreateByClsid(CLSID_NetworkForwardStarAdjacencies, twin.AddressOf()), S_OK);
  // Capacity, Reset and AddAdjacency are called on the concrete class, so the test casts to it.
  // These plain pointers own nothing; result and twin keep the objects alive.
  auto* own = dynamic_cast<dataset::NetworkForwardStarAdjacencies*>(result.Get());
  auto* ownTwin = dynamic_cast<dataset::NetworkForwardStarAdjacencies*>(twin.Get());
  ASSERT_TRUE(own && ownTwin);
  // (junction, entries)
  const std::vector<std::pair<char, LONG>> cases = {{'a', 2}, {'d', 3}, {'z', 18}, {'a', 2}};
  for (const auto& [name, entries] : cases) {
    SCOPED_TRACE(name);
    ASSERT_EQ(QueryAs<INetworkJunctionSetup>(at.Get())->Init(VARIANT_TRUE, kalvex.Get(), J(name), nullptr), S_OK);
    ASSERT_EQ(star->QueryAdjacencies(at.Get(), nullptr, nullptr, result.Get()), S_OK);
    LONG count = 0, index = 0;
    result->get_Count(&count);
    EXPECT_EQ(count, entries);
    ownTwin->Reset(kalvex.Get(), VARIANT_TRUE, J(name), nullptr);
    // Only the number of entries affects the growth, so the same dummy adjacency is added each
    // time.
    for (LONG i = 0; i < entries; ++i) ownTwin->AddAdjacency(1, 1, 1, VARIANT_FALSE, &index);
    EXPECT_EQ(own->Capacity(), ownTwin->Capacity());
  }
  // The last case held two entries, so this shows that the room made for z's 18 is kept when a
  // smaller answer follows.
  EXPECT_GE(own->Capacity(), 18);
}

TEST_F(ForwardStarTable, SettingsRefuseWrongAttributesTypesAndDirections) {
  // Usage 3 marks a hierarchy, so it is refused as a restriction, and so is a null attribute.
  EXPECT_EQ(settings->AddRestrictionAttribute(Attribute(kRank, 3).Get()), E_INVALIDARG);
  EXPECT_EQ(settings->AddRestrictionAttribute(nullptr), E_INVALIDARG);
  // A hierarchy of the wrong usage stays stored, and the id is unchanged.
  EXPECT_EQ(settings->putref_HierarchyAttribute(Attribute(kClosed, 2).Get()), E_INVALIDARG);
  ComPtr<INetworkAttribute> kept;
  settings->get_HierarchyAttribute(kept.AddressOf());
  EXPECT_TRUE(kept);
  ASSERT_EQ(settings->AddRestrictionAttribute(Attribute(kClosed, 2).Get()), S_OK);
  ASSERT_EQ(settings->AddRestrictionAttribute(Attribute(kScriptClosed, 2).Get()), S_OK);
  // Removing index 0 moves the second restriction down into its place. Index 0 must then give
  // kScriptClosed with a count of 1, and index 1 is out of range.
  ASSERT_EQ(settings->RemoveRestrictionAttribute(0), S_OK);
  ComPtr<INetworkAttribute> left;
  ASSERT_EQ(settings->get_RestrictionAttribute(0, left.AddressOf()), S_OK);
  LONG id = 0, count = 0;
  left->get_ID(&id);
  settings->get_RestrictionAttributeCount(&count);
  EXPECT_EQ(std::make_pair(id, count), std::make_pair(kScriptClosed, 1));
  EXPECT_EQ(settings->RemoveRestrictionAttribute(1), E_INVALIDARG);

  ComPtr<IEnumNetworkElement> elements;
  // A direction belongs to edges alone: a junction (1) with one is refused, and so is an edge (2)
  // without one. Type 4 is no element type at all, which gives a different code.
  EXPECT_EQ(settings->EnumNonTraversable(1, 1, elements.AddressOf()), KX_E_EDGE_DIRECTION + 0);
  EXPECT_EQ(settings->EnumNonTraversable(2, 0, elements.AddressOf()), KX_E_EDGE_DIRECTION + 0);
  EXPECT_EQ(settings->EnumNonTraversable(4, 0, elements.AddressOf()), KX_E_ELEMENT_TYPE_INVALID + 0);
  EXPECT_EQ(settings->PutAllTraversable(4, VARIANT_FALSE), KX_E_ELEMENT_TYPE_INVALID + 0);
}

TEST_F(ForwardStarTable, BarriersReadBackAndEnumerate) {
  auto edge = MakeElement<INetworkEdge>(2);
  QueryAs<INetworkEdgeSetup>(edge.Get())->Init(VARIANT_FALSE, kalvex.Get(), 4, -1, -1, 2, nullptr);
  VARIANT_BOOL traversable = 0;
  ASSERT_EQ(settings->get_IsTraversable(edge.Get(), &traversable), S_OK);
  EXPECT_EQ(traversable, VARIANT_TRUE);
  // This bars every edge at once, so e4 changes although it was never named. The star must then
  // report the same barrier as blocked, the opposite sense of traversable.
  ASSERT_EQ(settings->PutAllTraversable(2, VARIANT_FALSE), S_OK);
  settings->get_IsTraversable(edge.Get(), &traversable);
  EXPECT_EQ(traversable, VARIANT_FALSE);
  VARIANT_BOOL blocked = 0;
  ASSERT_EQ(star->get_IsBlocked(edge.Get(), &blocked), S_OK);
  EXPECT_EQ(blocked, VARIANT_TRUE);
  ASSERT_EQ(settings->PutAllTraversable(2, VARIANT_TRUE), S_OK);
  // Two barriers along the digitization and one against it. Enumerating direction 1 must list e3
  // and e6 in EID order and leave out e7.
  Bar(2, 3, 1);
  Bar(2, 6, 1);
  Bar(2, 7, 2);
  ComPtr<IEnumNetworkElement> along;
  ASSERT_EQ(settings->EnumNonTraversable(2, 1, along.AddressOf()), S_OK);
  std::vector<std::pair<LONGLONG, LONG>> seen;
  ComPtr<INetworkElement> next;
  while (along->Next(next.AddressOf()) == S_OK) {
    LONGLONG eid = 0;
    LONG direction = 0;
    QueryAs<INetworkElement64>(next.Get())->get_EID64(&eid);
    QueryAs<INetworkEdge>(next.Get())->get_Direction(&direction);
    seen.emplace_back(eid, direction);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<LONGLONG, LONG>>{{3, 1}, {6, 1}}));
  // A finished enumerator goes on answering S_FALSE. It has to be reset below, or it would have no
  // barriers left to hand to PutTraversableFromEnum.
  EXPECT_EQ(along->Next(next.AddressOf()), S_FALSE);
  // The enumerated barriers cleared again through the enumerator.
  ASSERT_EQ(along->Reset(), S_OK);
  ASSERT_EQ(settings->PutTraversableFromEnum(along.Get(), VARIANT_TRUE), S_OK);
  ComPtr<IEnumNetworkElement> again;
  settings->EnumNonTraversable(2, 1, again.AddressOf());
  EXPECT_EQ(again->Next(next.AddressOf()), S_FALSE);
  // An element type no bitmap serves.
  ComPtr<IEnumNetworkElement> none;
  // Turns without barriers give a valid but empty enumerator, not an error.
  ASSERT_EQ(settings->EnumNonTraversable(3, 0, none.AddressOf()), S_OK);
  EXPECT_EQ(none->Next(next.AddressOf()), S_FALSE);
}

// Barriers put after the network grew reach the elements added since the bitmaps were made: y-h
// and w-h join at h after the first barriers.
TEST_F(ForwardStarTable, BarriersReachElementsAddedAfterTheFirstBarrier) {
  // These two only bring the barriers into being while the network is still small. Neither a nor
  // e4 touches h, so they leave the answers below alone.
  Bar(ulvoNETJunction, J('a'));
  Bar(ulvoNETEdge, 4, 2);
  picture_->Junction('y', 0.0, 3.0);
  const LONGLONG added = picture_->Edge('y', 'h');
  const std::string fromY = std::to_string(added) + "/2>y";
  auto at = MakeElement<INetworkJunction>(1);
  ASSERT_EQ(QueryAs<INetworkJunctionSetup>(at.Get())->Init(VARIANT_TRUE, kalvex.Get(), J('h'), nullptr), S_OK);
  auto y = MakeElement<INetworkJunction>(1);
  ASSERT_EQ(QueryAs<INetworkJunctionSetup>(y.Get())->Init(VARIANT_TRUE, kalvex.Get(), J('y'), nullptr), S_OK);
  // (what is put, the answer at h afterwards)
  const std::vector<std::pair<std::function<void()>, std::string>> steps = {
      {[&] { Bar(ulvoNETEdge, added, 2); }, "7/2>b"},
      {[&] { ASSERT_EQ(settings->PutAllTraversable(ulvoNETEdge, VARIANT_TRUE), S_OK); }, "7/2>b " + fromY},
      {[&] { Bar(ulvoNETJunction, J('y')); }, "7/2>b " + fromY + "!"},
      {[&] { ASSERT_EQ(settings->PutAllTraversable(ulvoNETJunction, VARIANT_TRUE), S_OK); }, "7/2>b " + fromY},
  };
  // The steps build on each other and must run in this order: the second clears the edge barrier
  // of the first, the fourth the junction barrier of the third. A barred edge vanishes from the
  // answer, while a barred far junction stays and gains "!".
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    steps[i].first();
    ASSERT_EQ(star->QueryAdjacencies(at.Get(), nullptr, nullptr, result.Get()), S_OK);
    EXPECT_EQ(Describe(), steps[i].second);
  }
  // Setting every barrier takes in what was added since, and an EID the network lacks is refused.
  picture_->Junction('w', 2.0, 3.0);
  picture_->Edge('w', 'h');
  auto w = MakeElement<INetworkJunction>(1);
  ASSERT_EQ(QueryAs<INetworkJunctionSetup>(w.Get())->Init(VARIANT_TRUE, kalvex.Get(), J('w'), nullptr), S_OK);
  ASSERT_EQ(settings->PutAllTraversable(ulvoNETJunction, VARIANT_FALSE), S_OK);
  // Both start at the opposite of what is expected, so a call that left its output untouched would
  // fail the comparison.
  VARIANT_BOOL traversable = VARIANT_TRUE, blocked = VARIANT_FALSE;
  ASSERT_EQ(settings->get_IsTraversable(w.Get(), &traversable), S_OK);
  ASSERT_EQ(star->get_IsBlocked(w.Get(), &blocked), S_OK);
  EXPECT_EQ(std::make_pair(traversable, blocked), std::make_pair(VARIANT_FALSE, VARIANT_TRUE));
  auto missing = MakeElement<INetworkJunction>(1);
  // Five past the EID of w, the junction added last, so no junction answers to it.
  QueryAs<INetworkJunctionSetup>(missing.Get())->Init(VARIANT_FALSE, kalvex.Get(), J('w') + 5, nullptr);
  EXPECT_EQ(settings->put_IsTraversable(missing.Get(), VARIANT_FALSE), E_INVALIDARG);
}

}  // namespace
}  // namespace kalvex::testing
