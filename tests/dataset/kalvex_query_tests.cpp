// The Kalvex's element queries and attribute values with the real element classes, over a network
// made through its engine face:
//
//   j1 --e1--> j2 --e2--> j3        (Streets features 1 and 2; e1 spans 0..0.5 of feature 1,
//                                     e2 spans 0.5..1 of it; j3 has no point)
#include <gtest/gtest.h>

#include "dataset/network_junction.h"
#include "tests/dataset/kalvex_fixture.h"

namespace kalvex::testing {
namespace {

// Gives each test its own database world with the network drawn above. The tests name elements by
// number and so depend on the order of adding: junctions 1 to 3 and edges 1 and 2, numbered
// separately.
class KalvexQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    defined_ = MakeNetworkDefinition(world_.reference());
    kalvex_ = world_.Initialized(defined_.definition.Get());
    // A fatal failure in SetUp keeps the test body from running, so the tests can use kalvex_
    // without checking it.
    ASSERT_TRUE(kalvex_);
    defined_.streets->get_ID(&streets_);
    auto engine = kalvex_.As<IKalvexEngine>();
    auto stops = world_.OpenClass(L"Stops");
    auto street = world_.streets();
    // One number serves for both position and feature id: 0.0 gives feature 1 at (0, 0) and 1.0
    // gives feature 2 at (1, 0).
    for (double x : {0.0, 1.0}) {
      ComPtr<IGeometry> point = kxgis::test::Point(x, 0);
      point->putref_SpatialReference(world_.reference());
      LONG eid = -1;
      ASSERT_EQ(engine->AddJunctionElement(stops.Get(), static_cast<LONG>(x) + 1, point.Get(), &eid), S_OK);
    }
    LONG eid = -1;
    ASSERT_EQ(engine->AddJunctionElement(stops.Get(), 3, nullptr, &eid), S_OK);
    ASSERT_EQ(engine->AddEdgeElement(street, 1, 1, 2, 0.0, 0.5, 90, 90, &eid), S_OK);
    // Both edges come from feature 1 and meet at position 0.5 in junction 2; the span test depends
    // on this shared end.
    ASSERT_EQ(engine->AddEdgeElement(street, 1, 2, 3, 0.5, 1.0, 90, 90, &eid), S_OK);
    // Stores 50 for edge 1 in the along direction. The against side is left alone and so answers
    // with the constant of its source, 7.
    ASSERT_EQ(engine->SetElementAttributeValue(defined_.speed.As<INetworkAttribute>().Get(), 1, 2, 1, Variant(LONG{50})),
              S_OK);
    query_ = kalvex_.As<IKalvexQuery>();
    query2_ = kalvex_.As<IKalvexQuery2>();
  }
  LONG Id(IEvaluatedNetworkAttribute* attribute) {
    LONG id = -1;
    attribute->get_ID(&id);
    return id;
  }
  // Makes an edge element and has the Kalvex fill it. The checks are EXPECT because a function
  // that returns a value cannot use ASSERT; after a failure the caller goes on with an edge that
  // was not filled.
  ComPtr<INetworkEdge> Edge(LONGLONG eid, LONG direction) {
    ComPtr<INetworkEdge> edge;
    EXPECT_EQ(CreateByClsid(CLSID_NetworkEdge, edge.AddressOf()), S_OK);
    EXPECT_EQ(query2_->QueryEdge(eid, direction, edge.Get()), S_OK);
    return edge;
  }
  // Reads an enumerator to its end, so a second call on the same one finds nothing. Id and
  // direction are copied inside the loop, as an enumerator may hand out the same object again with
  // new contents.
  static std::vector<std::pair<LONGLONG, LONG>> Edges(IEnumNetworkElement* found) {
    std::vector<std::pair<LONGLONG, LONG>> out;
    ComPtr<INetworkElement> element;
    while (found->Next(element.AddressOf()) == S_OK) {
      LONGLONG eid = -1;
      LONG direction = 0;
      QueryAs<INetworkElement64>(element.Get())->get_EID64(&eid);
      QueryAs<INetworkEdge>(element.Get())->get_Direction(&direction);
      out.emplace_back(eid, direction);
    }
    return out;
  }

  // Members are destroyed in reverse order, so the query faces and kalvex_ are let go before the
  // world that holds their workspace.
  KalvexWorld world_{Store::Database, false};
  NetworkDefinition defined_;
  HeldKalvex kalvex_;
  ComPtr<IKalvexQuery> query_;
  ComPtr<IKalvexQuery2> query2_;
  LONG streets_ = -1;
};

TEST_F(KalvexQueries, ValuesComeFromConstantsColumnsAndEvaluators) {
  auto along = Edge(1, 1), against = Edge(1, 2);
  // The speed attribute appears twice, with 50 along and 7 against, which shows that the place a
  // value comes from is chosen per direction.
  const std::tuple<const char*, INetworkEdge*, LONG, VARTYPE, double> cases[] = {
      {"a constant for every edge", along.Get(), Id(defined_.minutes.Get()), VT_I4, 2},
      {"a field value read from the along column", along.Get(), Id(defined_.speed.Get()), VT_I4, 50},
      {"a per-source constant evaluated against", against.Get(), Id(defined_.speed.Get()), VT_I4, 7},
      {"a script evaluated when asked", along.Get(), Id(defined_.hops.Get()), VT_R8, 2},
  };
  for (const auto& [name, edge, id, vt, expected] : cases) {
    SCOPED_TRACE(name);
    Variant value;
    ASSERT_EQ(edge->get_AttributeValue(id, value.Ptr()), S_OK);
    ASSERT_EQ(value.Type(), vt);
    // The variant is a union, so the member read has to match its type. The assertion above stops
    // the test before the wrong one could be read.
    EXPECT_EQ(vt == VT_R8 ? value.Get().dblVal : value.Get().lVal, expected);
  }
  Variant value;
  // Names are matched without regard to letter case.
  EXPECT_EQ(along->get_AttributeValueByName(BString(L"mInUtEs"), value.Ptr()), S_OK);
  EXPECT_EQ(value.Get().lVal, 2);
  EXPECT_EQ(along->get_AttributeValueByName(BString(L"Nothing"), value.Ptr()), KX_E_ATTRIBUTE_NOT_FOUND_BY_NAME);
  EXPECT_EQ(along->get_AttributeValueByName(BString(L""), value.Ptr()), E_INVALIDARG);
  auto attributes = kalvex_.As<IKalvexAttributes>();
  // Attribute ids begin at 1, so 0 falls just below the range and 99 above it; both get the same
  // code.
  EXPECT_EQ(attributes->QueryEdgeValue(1, 1, along.Get(), 0, nullptr, value.Ptr()), KX_E_ATTRIBUTE_ID_OUT_OF_RANGE);
  EXPECT_EQ(attributes->QueryEdgeValue(1, 1, along.Get(), 99, nullptr, value.Ptr()), KX_E_ATTRIBUTE_ID_OUT_OF_RANGE);
  // Junctions: the constant 1.
  ComPtr<INetworkJunction> junction;
  CreateByClsid(CLSID_NetworkJunction, junction.AddressOf());
  ASSERT_EQ(query2_->QueryJunction(2, junction.Get()), S_OK);
  ASSERT_EQ(junction->get_AttributeValue(Id(defined_.minutes.Get()), value.Ptr()), S_OK);
  EXPECT_EQ(value.Get().lVal, 1);

  // A batch: every value as a long; the script's value is whole, so nothing is refused.
  ComPtr<IIntegerList> ids, values;
  CreateByClsid(CLSID_IntegerList, ids.AddressOf());
  CreateByClsid(CLSID_IntegerList, values.AddressOf());
  // The values come back in the order of these ids: minutes, speed, hops.
  for (auto* attribute : {defined_.minutes.Get(), defined_.speed.Get(), defined_.hops.Get()}) ids->Add(Id(attribute));
  ASSERT_EQ(attributes->QueryEdgeValues(1, 1, along.Get(), ids.Get(), nullptr, values.Get()), S_OK);
  std::vector<LONG> got(3);
  for (LONG i = 0; i < 3; ++i) values->Element(i, &got[static_cast<size_t>(i)]);
  EXPECT_EQ(got, (std::vector<LONG>{2, 50, 2}));
  // Junctions have no batch query, so a caller has to ask for their values one attribute at a
  // time.
  EXPECT_EQ(attributes->QueryJunctionValues(2, junction.Get(), ids.Get(), nullptr, values.Get()), E_NOTIMPL);
}

TEST_F(KalvexQueries, ElementsByIdFeatureSourceAndSpan) {
  ComPtr<INetworkEdge> edge;
  CreateByClsid(CLSID_NetworkEdge, edge.AddressOf());
  // Direction 0 is refused here, although GetEdgeAttributeColumn accepts it as another way of
  // asking for the against column.
  EXPECT_EQ(query2_->QueryEdge(1, 0, edge.Get()), KX_E_EDGE_DIRECTION);
  // The direction is valid this time, which leaves the unknown id as the reason for the refusal.
  EXPECT_EQ(query2_->QueryEdge(99, 2, edge.Get()), KX_E_NO_SUCH_ELEMENT);
  ComPtr<INetworkTurn> turn;
  CreateByClsid(CLSID_NetworkTurn, turn.AddressOf());
  EXPECT_EQ(query2_->QueryTurn(1, turn.Get()), KX_E_TURNS_NOT_SUPPORTED);

  ComPtr<IEnumNetworkElement> found;
  ASSERT_EQ(query2_->QueryElementsByOID(streets_, 1, found.AddressOf()), S_OK);
  EXPECT_EQ(Edges(found.Get()), (std::vector<std::pair<LONGLONG, LONG>>{{1, 1}, {2, 1}}));
  // Source id 0 is turned down as a bad argument, while 99 further down gets the code for an id
  // that was not found.
  EXPECT_EQ(query_->QueryElementsBySource(0, found.AddressOf()), E_INVALIDARG);
  ASSERT_EQ(query_->QueryElementsBySource(streets_, found.AddressOf()), S_OK);
  EXPECT_EQ(Edges(found.Get()).size(), 2u);
  EXPECT_EQ(query_->QueryElementsByOID(99, 1, found.AddressOf()), KX_E_SOURCE_ID_NOT_FOUND);

  // Spans: the whole feature, a point where two edges meet, and a reversed span.
  const std::tuple<double, double, std::vector<std::pair<LONGLONG, LONG>>> spans[] = {
      {0, 1, {{1, 1}, {2, 1}}}, {0.5, 0.5, {{1, 1}, {2, 1}}}, {0.25, 0.25, {{1, 1}}}, {0.75, 0.6, {{2, 2}}}};
  // Position 0.5 is the end of edge 1 (0..0.5) and the start of edge 2 (0.5..1), so both are
  // found; 0.25 lies in edge 1 alone. The span 0.75..0.6 lies in edge 2, and because it runs
  // backwards the edge comes with direction 2.
  for (const auto& [from, to, expected] : spans) {
    ASSERT_EQ(query2_->QueryEdgesInRange(streets_, 1, from, to, found.AddressOf()), S_OK);
    EXPECT_EQ(Edges(found.Get()), expected) << from << ".." << to;
  }

  ASSERT_EQ(query_->EnumElements(1, found.AddressOf()), S_OK);
  int junctions = 0;
  ComPtr<INetworkElement> element;
  while (found->Next(element.AddressOf()) == S_OK) ++junctions;
  EXPECT_EQ(junctions, 3);
  // Listing a type that the dataset lacks succeeds with an empty enumerator, whereas QueryTurn
  // above returns an error.
  ASSERT_EQ(query_->EnumElements(3, found.AddressOf()), S_OK);
  EXPECT_EQ(found->Next(element.AddressOf()), S_FALSE);  // no turns on this Kalvex

  ComPtr<INetworkElement> made;
  // An empty turn object can be made even though this Kalvex has no turns to fill it with.
  ASSERT_EQ(query_->CreateNetworkElement(3, made.AddressOf()), S_OK);
  LONG type = 0;
  made->get_ElementType(&type);
  EXPECT_EQ(type, 3);
}

TEST_F(KalvexQueries, ForwardStarAndPointsOverTheRealKalvex) {
  ComPtr<IForwardStar> star;
  ASSERT_EQ(query_->CreateForwardStar(star.AddressOf()), S_OK);
  ComPtr<IForwardStarAdjacencies> result;
  ASSERT_EQ(query_->CreateForwardStarAdjacencies(result.AddressOf()), S_OK);
  ComPtr<INetworkJunction> at;
  CreateByClsid(CLSID_NetworkJunction, at.AddressOf());
  ASSERT_EQ(query_->QueryJunction(2, at.Get()), S_OK);
  ASSERT_EQ(star->QueryAdjacencies(at.Get(), nullptr, nullptr, result.Get()), S_OK);
  LONG count = 0;
  result->get_Count(&count);
  // Junction 2 touches both edges, so there are two ways on: back over edge 1 and forward over
  // edge 2.
  EXPECT_EQ(count, 2);

  // j3 was added without a point: the engine's empty coordinate gives an empty point.
  ComPtr<IPointShape> point;
  // The point starts with real coordinates, so it can be empty afterwards only if QueryPoint made
  // it so.
  kxgis::NewPoint(5, 5, point.AddressOf());
  ASSERT_EQ(query_->QueryJunction(3, at.Get()), S_OK);
  ASSERT_EQ(at->QueryPoint(point.Get()), S_OK);
  VARIANT_BOOL empty = 0;
  QueryAs<IGeometry>(point.Get())->get_IsEmpty(&empty);
  EXPECT_EQ(empty, VARIANT_TRUE);
  // The emptied point is used again and must take the coordinates junction 2 was added with.
  ASSERT_EQ(query_->QueryJunction(2, at.Get()), S_OK);
  ASSERT_EQ(at->QueryPoint(point.Get()), S_OK);
  double x = -1, y = -1;
  point->QueryCoords(&x, &y);
  EXPECT_EQ(std::make_pair(x, y), std::make_pair(1.0, 0.0));
}

// Renamed, the Kalvex keeps its network: reopened under the new name it answers as before.
TEST_F(KalvexQueries, AnswersSurviveARename) {
  // What is compared before and after the rename. The doubles are compared exactly, since the same
  // stored coordinates are read both times.
  struct Answers {
    LONG junctions = -1, edges = -1;
    double x = 0, y = 0;
    bool operator==(const Answers&) const = default;
  };
  auto answers = [](IKalvex* kalvex) {
    Answers a;
    auto query = QueryAs<IKalvexQuery>(kalvex);
    query->get_ElementCount(ulvoNETJunction, &a.junctions);
    query->get_ElementCount(ulvoNETEdge, &a.edges);
    kalvex->QueryJunctionXY(2, &a.x, &a.y);
    return a;
  };
  const Answers before = answers(kalvex_.Get());
  // Without this check two readings that failed in the same way would compare as equal.
  ASSERT_EQ(before.junctions, 3);
  ASSERT_EQ(kalvex_.As<IDataset>()->Rename(BString(L"Roads")), S_OK);
  // The query faces hold references too. They have to go before Reset, so that the old object is
  // closed when the dataset is opened under its new name.
  query_ = nullptr;
  query2_ = nullptr;
  kalvex_.Reset();
  HeldKalvex roads = world_.Opened(L"Roads");
  ASSERT_TRUE(roads);
  EXPECT_EQ(answers(roads.Get()), before);
}

}  // namespace
}  // namespace kalvex::testing
