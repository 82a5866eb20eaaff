// The element objects over a small picture:
//
//   a (0,0) --1--> b (0,1) --2--> c (1,1)      d: a junction without a point
//
// with the stored turn t1 = (1, 2) at b, and the element enumerators and the adjacencies object.
#include <limits>

#include "dataset/element_enumerators.h"
#include "dataset/forward_star_adjacencies.h"
#include "dataset/network_edge.h"
#include "dataset/network_junction.h"
#include "platform/gis/geometry.h"
#include "tests/dataset/network_kalvex_double.h"

namespace kalvex::testing {
namespace {

// Draws the picture into a small network and puts a KalvexDouble over it that the elements ask for
// their data. The helpers below make elements and fill them through their setup faces, with
// checking switched on. Junctions are named by letter; the edges have ids 1 and 2.
class ElementObjects : public ::testing::Test {
 public:
  void SetUp() override {
    picture.Junction('a', 0, 0);
    picture.Junction('b', 0, 1);
    picture.Junction('c', 1, 1);
    picture.JunctionWithoutPoint('d');
    // The 2 and 10 are the source id and object id that the id test reads back, and the edge
    // covers 0.25 to 0.75 of its feature.
    picture.Edge('a', 'b', 2, 10, 0.25, 0.75);  // e1, azimuth 0
    picture.Edge('b', 'c', 2, 11);              // e2, azimuth 90
    // Replaces the azimuths of e1 by 90 at its start and 180 at its end, so that start and end
    // give different answers in both directions.
    picture.Azimuths(1, 90, 180);
    t1 = picture.Turn('b', {1, 2});
    cost = picture.Column(L"Cost", kxnet::kDouble, 14);
    kalvex = picture.MakeKalvex();
    // Attribute 7 reads the Cost column in both directions and attribute 9 is the constant 4. The
    // gap leaves 8 as an id between two known ones that does not exist itself.
    kalvex->attributes[7].alongColumn = cost;
    kalvex->attributes[7].againstColumn = cost;
    kalvex->attributes[9].constant = true;
    kalvex->attributes[9].constantValue = Variant(LONG{4});
  }
  // Fills an edge by id and direction. The two -1 stand for junctions not given, which the edge
  // then finds from the network. A list names the attributes whose values the edge is to keep.
  ComPtr<INetworkEdge> Edge(LONGLONG eid, LONG direction, IIntegerList* list = nullptr) {
    auto edge = MakeElement<INetworkEdge>(2);
    EXPECT_EQ(QueryAs<INetworkEdgeSetup>(edge.Get())->Init(VARIANT_TRUE, kalvex.Get(), eid, -1, -1, direction, list),
              S_OK);
    return edge;
  }
  ComPtr<INetworkJunction> Junction(LONGLONG eid, IIntegerList* list = nullptr) {
    auto junction = MakeElement<INetworkJunction>(1);
    EXPECT_EQ(QueryAs<INetworkJunctionSetup>(junction.Get())->Init(VARIANT_TRUE, kalvex.Get(), eid, list), S_OK);
    return junction;
  }
  // Reads the id through the 64-bit face, so that ids beyond 32 bits come back whole.
  static LONGLONG Eid(IUnknown* element) {
    LONGLONG eid = 0;
    QueryAs<INetworkElement64>(element)->get_EID64(&eid);
    return eid;
  }
  static ComPtr<IIntegerList> List(std::initializer_list<LONG> ids) {
    ComPtr<IIntegerList> list;
    EXPECT_EQ(CreateByClsid(CLSID_IntegerList, list.AddressOf()), S_OK);
    for (LONG id : ids) list->Add(id);
    return list;
  }

  PictureNetwork picture;
  ComPtr<KalvexDouble> kalvex;
  LONGLONG t1 = -1;
  LONG cost = -1;
};

TEST_F(ElementObjects, AFreshElementIsUnsetForEveryQuery) {
  auto edge = MakeElement<INetworkEdge>(2);
  // An element that was never filled has id -1 on the 64-bit face, while the 32-bit query below
  // returns an error code.
  EXPECT_EQ(Eid(edge.Get()), -1);
  LONG l = 0;
  double d = 0;
  Variant v;
  auto junction = MakeElement<INetworkJunction>(1);
  // The calls are kept as functions and run in one loop, so each is tried and named even when an
  // earlier one gave the wrong code.
  const std::pair<const char*, std::function<HRESULT()>> calls[] = {
      {"EID", [&] { return edge->get_EID(&l); }},
      {"SourceID", [&] { return edge->get_SourceID(&l); }},
      {"OID", [&] { return edge->get_OID(&l); }},
      {"AttributeValue", [&] { return edge->get_AttributeValue(7, v.Ptr()); }},
      {"Direction", [&] { return edge->get_Direction(&l); }},
      {"QueryPositions", [&] { return edge->QueryPositions(&d, &d); }},
      {"FromAzimuth", [&] { return edge->get_FromAzimuth(&d); }},
      {"TurnCount", [&] { return edge->get_TurnCount(&l); }},
      {"QueryJunctions", [&] { return edge->QueryJunctions(nullptr, junction.Get()); }},
      {"junction EdgeCount", [&] { return junction->get_EdgeCount(&l); }},
  };
  for (const auto& [name, call] : calls) EXPECT_EQ(call(), KX_E_ELEMENT_UNSET + 0) << name;
  ComPtr<IKalvex> owner;
  // Unlike the calls above, asking for the network succeeds on an unfilled element and gives null.
  ASSERT_EQ(QueryAs<INetworkElementOwner>(edge.Get())->get_Network(owner.AddressOf()), S_OK);
  EXPECT_FALSE(owner);
}

TEST_F(ElementObjects, IdsAnswerWithinAndBeyondThirtyTwoBits) {
  auto edge = Edge(1, 1);
  LONG source = 0, oid = 0, eid = 0;
  ASSERT_EQ(edge->get_SourceID(&source), S_OK);
  ASSERT_EQ(edge->get_OID(&oid), S_OK);
  ASSERT_EQ(edge->get_EID(&eid), S_OK);
  EXPECT_EQ(std::make_tuple(source, oid, eid), std::make_tuple(2, 10, 1));
  ComPtr<IKalvex> owner;
  QueryAs<INetworkElementOwner>(edge.Get())->get_Network(owner.AddressOf());
  // The double is first cast to IKalvex and then to void*: an object with several faces can have a
  // different address for each, and the two sides must refer to the same one.
  EXPECT_EQ(static_cast<void*>(owner.Get()), static_cast<void*>(static_cast<IKalvex*>(kalvex.Get())));

  // EID 2^31, set without the check: the low half and the range code.
  ASSERT_EQ(QueryAs<INetworkEdgeSetup>(edge.Get())->Init(VARIANT_FALSE, kalvex.Get(), LONGLONG{1} << 31, -1, -1, 1, nullptr),
            S_OK);
  EXPECT_EQ(edge->get_EID(&eid), KX_E_ID_BEYOND_32_BITS + 0);
  // In 2^31 only bit 31 is set, which is the sign bit of a LONG, so the low half reads as the
  // smallest LONG. It is written even though the call returns the range code.
  EXPECT_EQ(eid, std::numeric_limits<LONG>::min());
  // An object id beyond 32 bits: the 64-bit face has it whole.
  picture.Junction('e', 5, 5);
  const LONGLONG far = kxtest::AddE(picture.net.Get(), 3, picture.junctions['e'], 2, (LONGLONG{1} << 33) + 7);
  auto wide = Edge(far, 1);
  LONGLONG oid64 = 0;
  ASSERT_EQ(QueryAs<INetworkElement64>(wide.Get())->get_OID64(&oid64), S_OK);
  EXPECT_EQ(oid64, (LONGLONG{1} << 33) + 7);
  EXPECT_EQ(wide->get_OID(&oid), KX_E_ID_BEYOND_32_BITS + 0);
  // The object id is 2^33 + 7. Its low 32 bits are 7, and that is what the 32-bit call leaves
  // behind along with its code.
  EXPECT_EQ(oid, 7);
  // Checked fills of an EID that is no element, or of a direction that is none.
  auto fill = QueryAs<INetworkEdgeSetup>(edge.Get());
  // Each call has one thing wrong: an unknown id with a good direction, a known id with direction
  // 0, and no Kalvex at all.
  EXPECT_EQ(fill->Init(VARIANT_TRUE, kalvex.Get(), 99, -1, -1, 1, nullptr), KX_E_NO_SUCH_ELEMENT + 0);
  EXPECT_EQ(fill->Init(VARIANT_TRUE, kalvex.Get(), 1, -1, -1, 0, nullptr), KX_E_EDGE_DIRECTION + 0);
  EXPECT_EQ(fill->Init(VARIANT_TRUE, nullptr, 1, -1, -1, 1, nullptr), E_POINTER);
}

TEST_F(ElementObjects, PositionsAndAzimuthsFollowTheDirection) {
  struct Case {
    LONG direction;
    double from, to, fromAzimuth, toAzimuth;
  };
  // e1 runs from 0.25 to 0.75 with azimuths 90 at its start and 180 at its end.
  for (const Case& c : {Case{1, 0.25, 0.75, 90, 180}, Case{2, 0.75, 0.25, 360, 270}}) {
    SCOPED_TRACE(c.direction);
    auto edge = Edge(1, c.direction);
    double from = 0, to = 0, a = 0, b = 0, at = 0;
    ASSERT_EQ(edge->QueryPositions(&from, &to), S_OK);
    ASSERT_EQ(edge->get_FromAzimuth(&a), S_OK);
    ASSERT_EQ(edge->get_ToAzimuth(&b), S_OK);
    // Taken against, start and end change places and the azimuths turn by 180 degrees: the start
    // becomes 180 + 180 = 360 and the end 90 + 180 = 270. The 360 is not brought back to 0.
    EXPECT_EQ(std::make_tuple(from, to, a, b), std::make_tuple(c.from, c.to, c.fromAzimuth, c.toAzimuth));
    // PositionAt takes a fraction of the edge in its own direction, so 1.0 is its end: 0.75 along
    // and 0.25 against. A fraction of 1.5 lies beyond the edge and is refused.
    ASSERT_EQ(edge->get_PositionAt(1.0, &at), S_OK);
    EXPECT_EQ(at, c.to);
    EXPECT_EQ(edge->get_PositionAt(1.5, &at), E_INVALIDARG);
  }
}

TEST_F(ElementObjects, EdgesGiveTheirJunctionsReverseAndTurns) {
  auto edge = Edge(1, 2);
  auto to = MakeElement<INetworkJunction>(1);
  // Either junction can be left out by passing null.
  ASSERT_EQ(edge->QueryJunctions(nullptr, to.Get()), S_OK);
  EXPECT_EQ(Eid(to.Get()), picture.junctions['a']);  // against e1, it ends at a
  LONG from32 = 0, to32 = 0;
  QueryAs<INetworkEdgeSetup>(edge.Get())->GetJunctionIDs(&from32, &to32);
  // The edge was filled without junction ids. Both are found all the same, in the order of travel
  // for direction 2, from b to a.
  EXPECT_EQ(std::make_pair(LONGLONG{from32}, LONGLONG{to32}),
            std::make_pair(picture.junctions['b'], picture.junctions['a']));
  auto reverse = MakeElement<INetworkEdge>(2);
  auto back = MakeElement<INetworkEdge>(2);
  // Two reversals lead back to the start: direction 2, from b to a. The results go into other
  // elements, so the edge itself stays as it was.
  ASSERT_EQ(edge->QueryReverse(reverse.Get()), S_OK);
  ASSERT_EQ(reverse->QueryReverse(back.Get()), S_OK);
  LONG direction = 0;
  back->get_Direction(&direction);
  QueryAs<INetworkEdgeSetup>(back.Get())->GetJunctionIDs(&from32, &to32);
  EXPECT_EQ(std::make_tuple(direction, LONGLONG{from32}, LONGLONG{to32}),
            std::make_tuple(2, picture.junctions['b'], picture.junctions['a']));
  EXPECT_EQ(edge->QueryReverse(nullptr), E_INVALIDARG);

  LONG participation = -1, count = -1;
  ASSERT_EQ(edge->get_TurnParticipation(&participation), S_OK);
  ASSERT_EQ(edge->get_TurnCount(&count), S_OK);
  EXPECT_EQ(std::make_pair(participation, count), std::make_pair(2, 1));
  auto turn = MakeElement<INetworkTurn>(3);
  // The turn t1 is the only one stored, so index 0 must give it, also from an edge that was filled
  // against its direction.
  ASSERT_EQ(edge->QueryTurn(0, turn.Get()), S_OK);
  EXPECT_EQ(Eid(turn.Get()), t1);
}

TEST_F(ElementObjects, JunctionsGiveEdgesTurnsAndPoints) {
  auto b = Junction(picture.junctions['b']);
  LONG edges = 0, turns = 0;
  ASSERT_EQ(b->get_EdgeCount(&edges), S_OK);
  ASSERT_EQ(b->get_TurnCount(&turns), S_OK);
  // Both edges meet at b, and the one turn passes through it.
  EXPECT_EQ(std::make_pair(edges, turns), std::make_pair(2, 1));
  // e1 ends at b: asked with the orientation "ends here" it is taken against its direction.
  auto edge = MakeElement<INetworkEdge>(2);
  LONG direction = 0;
  ASSERT_EQ(b->QueryEdge(0, VARIANT_TRUE, edge.Get()), S_OK);
  edge->get_Direction(&direction);
  EXPECT_EQ(direction, 2);
  // Index 0 names e1 both times; the flag changes nothing but the direction in which it is taken.
  ASSERT_EQ(b->QueryEdge(0, VARIANT_FALSE, edge.Get()), S_OK);
  edge->get_Direction(&direction);
  EXPECT_EQ(direction, 1);

  ComPtr<IPointShape> point;
  ASSERT_EQ(kxgis::NewPoint(9, 9, point.AddressOf()), S_OK);
  ASSERT_EQ(b->QueryPoint(point.Get()), S_OK);
  double x = -1, y = -1;
  point->QueryCoords(&x, &y);
  EXPECT_EQ(std::make_pair(x, y), std::make_pair(0.0, 1.0));
  // Without a point: the engine's empty coordinate, and NaN as well, give an empty point.
  VARIANT_BOOL empty = 0;
  // The same point held (0, 1) a moment ago, so these coordinates have to be cleared.
  ASSERT_EQ(Junction(picture.junctions['d'])->QueryPoint(point.Get()), S_OK);
  QueryAs<IGeometry>(point.Get())->get_IsEmpty(&empty);
  EXPECT_EQ(empty, VARIANT_TRUE);
  EXPECT_TRUE(dataset::IsMissingCoordinate(std::numeric_limits<double>::quiet_NaN()));
  // Zero is a real coordinate: junction a lies at (0, 0), so it must not count as missing.
  EXPECT_FALSE(dataset::IsMissingCoordinate(0.0));
}

TEST_F(ElementObjects, TurnsAnswerFromTheNetworkOrFromTheirEdges) {
  auto stored = MakeElement<INetworkTurn>(3);
  ASSERT_EQ(QueryAs<INetworkTurnSetup>(stored.Get())->Init(VARIANT_TRUE, kalvex.Get(), t1, nullptr), S_OK);
  LONG n = 0, has = -1, source = 0;
  ASSERT_EQ(stored->get_EdgeCount(&n), S_OK);
  stored->get_HasElementID(&has);
  stored->get_SourceID(&source);
  EXPECT_EQ(std::make_tuple(n, has, source), std::make_tuple(2, 1, 9));
  auto at = MakeElement<INetworkJunction>(1);
  ASSERT_EQ(stored->QueryAtJunction(at.Get()), S_OK);
  EXPECT_EQ(Eid(at.Get()), picture.junctions['b']);
  // e1 ends with azimuth 180, e2 starts with 90: a turn of 270 degrees.
  double angle = -1;
  ASSERT_EQ(stored->get_Angle(&angle), S_OK);
  // The angle is the start azimuth of the second edge less the end azimuth of the first: 90 - 180
  // = -90, and adding 360 gives 270.
  EXPECT_EQ(angle, 270);

  // Made from two edges, without an element id: nothing is asked of the network for its edges.
  auto made = MakeElement<INetworkTurn>(3);
  auto setup = QueryAs<INetworkTurnSetup>(made.Get());
  // The flag says whether the turn has an element id. A flag of 0 together with id 5 contradicts
  // itself, and in the next call 2 is neither yes nor no.
  EXPECT_EQ(setup->InitFromTurnData(VARIANT_TRUE, kalvex.Get(), 0, 5, 2, 1, 1, 2, 1), E_INVALIDARG);
  EXPECT_EQ(setup->InitFromTurnData(VARIANT_TRUE, kalvex.Get(), 2, -1, 2, 1, 1, 2, 1), KX_E_TURN_IN_NETWORK_VALUE + 0);
  // The last four numbers are two pairs of edge id and direction: e2 against, then e1 against,
  // which is the way from c by b to a.
  ASSERT_EQ(setup->InitFromTurnData(VARIANT_TRUE, kalvex.Get(), 0, -1, 2, 2, 2, 1, 2), S_OK);
  LONG oid = 0;
  made->get_HasElementID(&has);
  made->get_SourceID(&source);
  made->get_OID(&oid);
  // Without an element in the network there is no source or object to name, so both ids answer -1
  // and the calls leave no error to handle.
  EXPECT_EQ(std::make_tuple(has, source, oid), std::make_tuple(0, -1, -1));
  auto edge = MakeElement<INetworkEdge>(2);
  LONG direction = 0;
  ASSERT_EQ(made->QueryEdge(1, edge.Get()), S_OK);
  edge->get_Direction(&direction);
  EXPECT_EQ(std::make_pair(Eid(edge.Get()), direction), std::make_pair(LONGLONG{1}, 2));
  // Straight on: along e1 (end azimuth 180), then along an edge starting at 180.
  picture.Azimuths(2, 180, 180);
  ASSERT_EQ(setup->InitFromTurnData(VARIANT_FALSE, kalvex.Get(), 0, -1, 2, 1, 1, 2, 1), S_OK);
  ASSERT_EQ(made->get_Angle(&angle), S_OK);
  // e1 ends with 180 and e2 now starts with 180, so the difference is 0.
  EXPECT_EQ(angle, 0);
  // The azimuths change after the turn was filled, and the angle follows: 180 - 90 = 90. It is
  // worked out anew for each call and not kept in the turn.
  picture.Azimuths(1, 0, 90);
  ASSERT_EQ(made->get_Angle(&angle), S_OK);
  EXPECT_EQ(angle, 90);
}

TEST_F(ElementObjects, CachedValuesComeInOneBatchAndWhole) {
  // The 1 and 2 are the element id and the element type, so this is the cost of edge 1.
  picture.Set(1, 2, cost, 6.0);
  auto list = List({7, 9});
  auto edge = Edge(1, 1, list.Get());
  Variant value;
  ASSERT_EQ(edge->get_AttributeValue(9, value.Ptr()), S_OK);
  EXPECT_EQ(std::make_pair(value.Type(), value.Get().lVal), std::make_pair(VARTYPE{VT_I4}, LONG{4}));
  ASSERT_EQ(edge->get_AttributeValue(7, value.Ptr()), S_OK);
  // The Cost column holds doubles, yet 6.0 comes back as a long, because kept values are handed
  // out as longs when they are whole.
  EXPECT_EQ(std::make_pair(value.Type(), value.Get().lVal), std::make_pair(VARTYPE{VT_I4}, LONG{6}));
  // Two values were read, but the Kalvex was asked for a batch once.
  EXPECT_EQ(kalvex->batchQueries, 1);
  // Id 8 lies between the two known attributes and is still refused, so it is not enough for an id
  // to be below the highest one.
  EXPECT_EQ(edge->get_AttributeValue(8, value.Ptr()), KX_E_ATTRIBUTE_ID_OUT_OF_RANGE + 0);
  EXPECT_EQ(edge->get_AttributeValue(0, value.Ptr()), KX_E_ATTRIBUTE_ID_OUT_OF_RANGE + 0);

  // A value a long cannot hold is answered as it is, not cut to a long.
  picture.Set(2, 2, cost, 2.5);
  auto second = Edge(2, 1, list.Get());
  ASSERT_EQ(second->get_AttributeValue(7, value.Ptr()), S_OK);
  // As a long 2.5 would become 2, so the value keeps its double type.
  EXPECT_EQ(std::make_pair(value.Type(), value.Get().dblVal), std::make_pair(VARTYPE{VT_R8}, 2.5));

  // Junctions and turns have no batch: their listed values come one query each.
  picture.Set(picture.junctions['b'], 1, cost, 3.0);
  auto junction = Junction(picture.junctions['b'], list.Get());
  ASSERT_EQ(junction->get_AttributeValue(7, value.Ptr()), S_OK);
  // The rule for whole values holds here as well: 3.0 is given as the long 3.
  EXPECT_EQ(std::make_pair(value.Type(), value.Get().lVal), std::make_pair(VARTYPE{VT_I4}, LONG{3}));
  auto turn = MakeElement<INetworkTurn>(3);
  QueryAs<INetworkTurnSetup>(turn.Get())->Init(VARIANT_FALSE, kalvex.Get(), t1, list.Get());
  ASSERT_EQ(turn->get_AttributeValue(9, value.Ptr()), S_OK);
  EXPECT_EQ(value.Get().lVal, 4);
  // Without a list the value comes as the Kalvex gives it.
  ASSERT_EQ(Edge(2, 2)->get_AttributeValue(7, value.Ptr()), S_OK);
  // No list was passed, so the value keeps the double type of the Cost column.
  EXPECT_EQ(value.Type(), VT_R8);
}

TEST_F(ElementObjects, ACollectedListKeepsWholeIdsTypesAndRecycles) {
  dataset::EnumNetworkElement* raw = new dataset::EnumNetworkElement(nullptr);
  // Attach takes over the reference from new without adding one, so list owns the object. raw is
  // kept for calling Add and is valid as long as list is.
  auto list = ComPtr<IEnumNetworkElement>::Attach(raw);
  LONG type = 0;
  // An empty list has no element type yet. The first Add settles it, and after that an element of
  // another type is refused.
  EXPECT_EQ(QueryAs<IEnumNetworkElementSetup>(list.Get())->get_ElementType(&type), E_FAIL);
  auto edge = MakeElement<INetworkEdge>(2);
  auto fill = QueryAs<INetworkEdgeSetup>(edge.Get());
  // Cut to 32 bits this id would be 5, so any step that loses the upper half shows at once.
  const LONGLONG beyond = (LONGLONG{1} << 32) + 5;
  // The id belongs to no element, so checking is off and the junctions 2^33 and 3 are given here
  // instead of being looked up.
  fill->Init(VARIANT_FALSE, kalvex.Get(), beyond, LONGLONG{1} << 33, 3, 2, nullptr);
  ASSERT_EQ(raw->Add(QueryAs<INetworkElement>(edge.Get()).Get()), S_OK);
  // The element just added is filled again with other data. The list must therefore have copied
  // the first contents, not kept the object.
  fill->Init(VARIANT_FALSE, kalvex.Get(), 2, -1, -1, 1, nullptr);
  ASSERT_EQ(raw->Add(QueryAs<INetworkElement>(edge.Get()).Get()), S_OK);
  EXPECT_EQ(raw->Add(QueryAs<INetworkElement>(Junction(1).Get()).Get()), E_INVALIDARG);

  ComPtr<INetworkElement> first, second;
  ASSERT_EQ(list->Next(first.AddressOf()), S_OK);
  // The id has to be read before the next call to Next, which fills the same object with the
  // second element.
  const LONGLONG firstEid = Eid(first.Get());
  ASSERT_EQ(list->Next(second.AddressOf()), S_OK);
  EXPECT_EQ(firstEid, beyond);
  EXPECT_EQ(first.Get(), second.Get());  // recycled: the same object, now the second element
  EXPECT_EQ(Eid(second.Get()), 2);
  EXPECT_EQ(list->Next(second.AddressOf()), S_FALSE);
  // Asked again after the end, the list still answers S_FALSE and does not start over.
  EXPECT_EQ(list->Next(second.AddressOf()), S_FALSE);
  ASSERT_EQ(list->Reset(), S_OK);
  QueryAs<IEnumNetworkElementSetup>(list.Get())->put_Recycle(VARIANT_FALSE);
  // With recycling off, Next makes a new object each time, so the first element keeps its contents
  // after the second is fetched.
  ASSERT_EQ(list->Next(first.AddressOf()), S_OK);
  ASSERT_EQ(list->Next(second.AddressOf()), S_OK);
  EXPECT_NE(first.Get(), second.Get());
  // The junction ids are read from the class itself, because GetJunctionIDs hands them out as LONG
  // and 2^33 does not fit in one.
  auto wide = dynamic_cast<dataset::NetworkEdge*>(static_cast<INetworkEdge*>(QueryAs<INetworkEdge>(first.Get()).Get()));
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::make_tuple(wide->Eid(), wide->FromJunction(), wide->ToJunction(), wide->Direction()),
            std::make_tuple(beyond, LONGLONG{1} << 33, LONGLONG{3}, 2));
}

TEST_F(ElementObjects, EnumeratorsOverTheNetworkAndOverABitmap) {
  ComPtr<IEnumNetworkEID> eids;
  ASSERT_EQ(QueryAs<ILogicalNetworkEnumSource>(picture.net.Get())->EnumElements(1, eids.AddressOf()), S_OK);
  auto all = ComPtr<IEnumNetworkElement>::Attach(
      new dataset::EnumLogicalNetworkElement(nullptr, kalvex.Get(), 1, eids.Get(), true));
  std::vector<LONGLONG> seen;
  ComPtr<INetworkElement> element;
  while (all->Next(element.AddressOf()) == S_OK) seen.push_back(Eid(element.Get()));
  // The four junctions a to d, in the order they were added.
  EXPECT_EQ(seen, (std::vector<LONGLONG>{1, 2, 3, 4}));

  DR::Bitmap bits(10);
  // The number of a bit is the id of an element. The picture has no edges 3 and 7, so the
  // enumerator gives out the marked ids without looking for them in the network.
  bits.Set(3);
  bits.Set(7);
  auto* raw = new dataset::EnumBitmapElement(nullptr, kalvex.Get(), 2, 2, true);
  auto marked = ComPtr<IEnumNetworkElement>::Attach(raw);
  ASSERT_EQ(raw->SetBitmap(&bits), S_OK);
  bits.Clear(7);  // the enumerator has its own copy
  seen.clear();
  while (marked->Next(element.AddressOf()) == S_OK) seen.push_back(Eid(element.Get()));
  EXPECT_EQ(seen, (std::vector<LONGLONG>{3, 7}));
  EXPECT_EQ(marked->Next(element.AddressOf()), S_FALSE);
}

TEST_F(ElementObjects, AdjacenciesKeepEntriesAndHandThemOut) {
  ComPtr<IForwardStarAdjacencies> result;
  ASSERT_EQ(CreateByClsid(CLSID_NetworkForwardStarAdjacencies, result.AddressOf()), S_OK);
  LONG count = -1;
  VARIANT_BOOL flag = -1;
  result->get_Count(&count);
  result->get_Flag(&flag);
  EXPECT_EQ(std::make_pair(count, flag), std::make_pair(0, VARIANT_BOOL{0}));
  auto junction = MakeElement<INetworkJunction>(1);
  EXPECT_EQ(result->QueryAtJunction(junction.Get()), E_POINTER);  // no network stored yet

  auto setup = QueryAs<IForwardStarAdjacenciesSetup>(result.Get());
  ASSERT_EQ(setup->Reset(kalvex.Get(), VARIANT_TRUE, 2, nullptr), S_OK);
  LONG index = -1;
  // The place for the index is required. The refused call adds nothing, since the three adds that
  // follow end at index 2.
  EXPECT_EQ(setup->AddAdjacency(1, 2, 1, 0, nullptr), E_POINTER);
  // Id 99 is no edge of the picture. Adding does not look edges up, so it is accepted.
  for (LONGLONG e : {1, 2, 99}) ASSERT_EQ(setup->AddAdjacency(e, 1, 3, 0, &index), S_OK);
  EXPECT_EQ(index, 2);
  ASSERT_EQ(setup->AddAdjacencyWithTurn(2, 1, 3, 0, 1, 0, t1, 1, 1, &index), S_OK);
  VARIANT_BOOL hasTurn = 0;
  result->get_EntryFlag(3, &hasTurn);
  // Adding with a turn made a fourth entry, at index 3, and sets the flag of that entry.
  EXPECT_EQ(hasTurn, 1);
  // Removing an entry moves the last one into its place.
  ASSERT_EQ(setup->Remove(0), S_OK);
  auto edge = MakeElement<INetworkEdge>(2);
  double from = -1, to = -1;
  // The entries were 1, 2, 99 and 2 with a turn; after the removal they are 2 with a turn, 2 and
  // 99. Indexes 0 and 1 now show the same edge, and the turn queries below tell them apart.
  ASSERT_EQ(result->QueryEdge(0, edge.Get(), &from, &to), S_OK);
  EXPECT_EQ(Eid(edge.Get()), 2);
  ASSERT_EQ(result->QueryEdge(1, edge.Get(), &from, &to), S_OK);
  EXPECT_EQ(Eid(edge.Get()), 2);
  result->get_Count(&count);
  EXPECT_EQ(count, 3);
  // Three entries are left, so index 3 is one past the end.
  EXPECT_EQ(setup->Remove(3), E_INVALIDARG);
  EXPECT_EQ(result->QueryEdge(-1, edge.Get(), &from, &to), E_INVALIDARG);
  auto turn = MakeElement<INetworkTurn>(3);
  ASSERT_EQ(result->QueryTurn(0, turn.Get()), S_OK);
  EXPECT_EQ(Eid(turn.Get()), t1);
  EXPECT_EQ(result->QueryTurn(1, turn.Get()), KX_E_ENTRY_WITHOUT_TURN + 0);
  // The positions are written before the edge is filled, also when the fill fails.
  ASSERT_EQ(setup->Reset(kalvex.Get(), VARIANT_TRUE, 2, nullptr), S_OK);
  // The capacity can be read from the class alone, not through the interface.
  auto* own = dynamic_cast<dataset::NetworkForwardStarAdjacencies*>(result.Get());
  ASSERT_NE(own, nullptr);
  // The same edge is added forty times and each add makes its own entry. The count of 40 also
  // shows that Reset removed the three entries from before.
  for (int i = 0; i < 40; ++i) setup->AddAdjacency(1, 1, 3, 0, &index);
  EXPECT_GE(own->Capacity(), 40);
  result->get_Count(&count);
  EXPECT_EQ(count, 40);
}

}  // namespace
}  // namespace kalvex::testing
