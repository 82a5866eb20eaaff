// The evaluators run on the real element objects: scripts reach them by member name through the
// module's own dispatch tables, and a script restriction steers the forward star.
#include "dataset/forward_star.h"
#include "tests/dataset/network_kalvex_double.h"
#include "tests/definition/definition_test_doubles.h"

namespace kalvex::testing {
namespace {

// a (0,0) --1--> b (0,1) --2--> c (1,1), with t1 = (1, 2) at b and a Cost column.
class EvaluatorsOnElements : public ::testing::Test {
 public:
  // Attribute 3 is tied to the Cost column by hand once the Kalvex has been made from the picture.
  // A script can then find it by the name Cost and read the 6.5 stored for e1.
  void SetUp() override {
    picture.Junction('a', 0, 0);
    picture.Junction('b', 0, 1);
    picture.Junction('c', 1, 1);
    picture.Edge('a', 'b', 2, 10, 0.25, 0.75);
    picture.Edge('b', 'c', 2, 11);
    picture.Azimuths(1, 90, 180);
    t1 = picture.Turn('b', {1, 2});
    const LONG cost = picture.Column(L"Cost", kxnet::kDouble, 14);
    picture.Set(1, 2, cost, 6.5);
    kalvex = picture.MakeKalvex();
    // Both directions share one column, so e1 gives 6.5 even when it is walked against its
    // digitization.
    kalvex->attributes[3].alongColumn = cost;
    kalvex->attributes[3].againstColumn = cost;
    kalvex->names[L"Cost"] = 3;
    definition = MakeDefinitionDouble(VARIANT_TRUE);
  }
  // The attribute must have its data type, and the evaluator its expression, before Initialize
  // ties them together. The checks are EXPECT because ASSERT returns without a value and does not
  // compile in a function that returns one.
  ComPtr<INetworkEvaluator> Script(const wchar_t* expression, LONG dataType = ulvoNADTDouble) {
    ComPtr<INetworkAttribute> attribute;
    EXPECT_EQ(CreateByClsid(CLSID_NetworkAttribute, attribute.AddressOf()), S_OK);
    attribute->put_DataType(dataType);
    ComPtr<INetworkEvaluator> evaluator;
    EXPECT_EQ(CreateByClsid(CLSID_NetworkScriptEvaluator, evaluator.AddressOf()), S_OK);
    EXPECT_EQ(QueryAs<INetworkScriptEvaluator>(evaluator.Get())->SetExpression(BString(expression), BString(L"")),
              S_OK);
    EXPECT_EQ(evaluator->Initialize(kalvex.Get(), definition.Get(), nullptr, attribute.Get()), S_OK);
    return evaluator;
  }

  PictureNetwork picture;
  ComPtr<KalvexDouble> kalvex;
  ComPtr<IDEKalvex> definition;
  LONGLONG t1 = -1;
};

// Each expression gets a fresh evaluator and one expected number. At b the counts are two edges
// (e1, e2) plus one turn (t1), so 3; the Cost of e1 doubled is 6.5 * 2 = 13.
TEST_F(EvaluatorsOnElements, ScriptsReadTheElementsByMemberName) {
  auto edge = MakeElement<INetworkEdge>(2);
  // e1 is walked against its digitization, from b to a, so Edge.Direction must read 2.
  QueryAs<INetworkEdgeSetup>(edge.Get())->Init(VARIANT_TRUE, kalvex.Get(), 1, -1, -1, 2, nullptr);
  auto junction = MakeElement<INetworkJunction>(1);
  QueryAs<INetworkJunctionSetup>(junction.Get())->Init(VARIANT_TRUE, kalvex.Get(), 2, nullptr);
  auto turn = MakeElement<INetworkTurn>(3);
  QueryAs<INetworkTurnSetup>(turn.Get())->Init(VARIANT_TRUE, kalvex.Get(), t1, nullptr);
  // The table holds plain pointers; the three ComPtrs above keep the elements alive for the whole
  // loop.
  const std::tuple<const wchar_t*, IUnknown*, double> cases[] = {
      {L"Edge.EID", edge.Get(), 1},
      {L"Edge.Direction", edge.Get(), 2},
      {L"Edge.OID", edge.Get(), 10},
      {L"Edge.FromAzimuth", edge.Get(), 360},
      {L"Edge.PositionAt(0.5)", edge.Get(), 0.5},
      {L"Edge.AttributeValueByName(\"Cost\") * 2", edge.Get(), 13},
      {L"Junction.EdgeCount + Junction.TurnCount", junction.Get(), 3},
      {L"Turn.Angle", turn.Get(), 270},
      {L"Turn.EdgeCount", turn.Get(), 2},
  };
  for (const auto& [expression, element, expected] : cases) {
    Variant value;
    ASSERT_EQ(Script(expression)->Evaluate(QueryAs<INetworkElement>(element).Get(), nullptr, value.Ptr()), S_OK)
        << std::string(expression, expression + wcslen(expression));
    // Script defaults to the double type, so whole numbers such as the EID also arrive in dblVal.
    // Every expected value is exact in binary, which makes plain equality sufficient.
    EXPECT_EQ(value.Get().dblVal, expected);
  }
}

// At b the star could go back over e1 (direction 2) or on over e2 (direction 1). Attribute 4 is a
// constant false and closes nothing, attribute 5 closes e2 in direction 1, so only e1 may remain.
TEST_F(EvaluatorsOnElements, AConstantAndAScriptRestrictionStopTheForwardStar) {
  ComPtr<INetworkEvaluator> constant;
  ASSERT_EQ(CreateByClsid(CLSID_NetworkConstantEvaluator, constant.AddressOf()), S_OK);
  Variant open(SHORT{0});
  // A VARIANT keeps its SHORT and its boolean in the same storage, so relabelling a zero SHORT
  // gives VARIANT_FALSE.
  open.Ptr()->vt = VT_BOOL;
  QueryAs<INetworkConstantEvaluator>(constant.Get())->put_ConstantValue(open.Get());
  ComPtr<INetworkAttribute> flag;
  CreateByClsid(CLSID_NetworkAttribute, flag.AddressOf());
  flag->put_DataType(ulvoNADTBoolean);
  ASSERT_EQ(constant->Initialize(kalvex.Get(), definition.Get(), nullptr, flag.Get()), S_OK);
  kalvex->attributes[4].evaluator = constant;
  // Closed along the digitized direction of e2 only.
  kalvex->attributes[5].evaluator = Script(L"Edge.EID = 2 And Edge.Direction = 1", ulvoNADTBoolean);
  kalvex->attributes[5].evaluatorType = ulvoNETEdge;
  ComPtr<IForwardStar> star;
  ASSERT_EQ(dataset::CreateForwardStar(kalvex.Get(), true, star.AddressOf()), S_OK);
  auto settings = QueryAs<IForwardStarSettings>(star.Get());
  // These attribute objects carry just a usage and an id. The ids lead to the evaluators placed in
  // the Kalvex under 4 and 5.
  for (LONG id : {4, 5}) {
    ComPtr<INetworkAttribute> restriction;
    CreateByClsid(CLSID_NetworkAttribute, restriction.AddressOf());
    restriction->put_UsageType(ulvoNAUTRestriction);
    QueryAs<ISchemaItemState>(restriction.Get())->put_ID(id);
    ASSERT_EQ(settings->AddRestrictionAttribute(restriction.Get()), S_OK);
  }
  ComPtr<IForwardStarAdjacencies> result;
  ASSERT_EQ(CreateByClsid(CLSID_NetworkForwardStarAdjacencies, result.AddressOf()), S_OK);
  auto at = MakeElement<INetworkJunction>(1);
  QueryAs<INetworkJunctionSetup>(at.Get())->Init(VARIANT_TRUE, kalvex.Get(), 2, nullptr);
  ASSERT_EQ(star->QueryAdjacencies(at.Get(), nullptr, nullptr, result.Get()), S_OK);
  LONG count = 0;
  result->get_Count(&count);
  auto edge = MakeElement<INetworkEdge>(2);
  double from = 0, to = 0;
  // Entry 0 is read next, so a wrong count has to end the test here.
  ASSERT_EQ(count, 1);
  result->QueryEdge(0, edge.Get(), &from, &to);
  LONGLONG eid = 0;
  QueryAs<INetworkElement64>(edge.Get())->get_EID64(&eid);
  EXPECT_EQ(eid, 1);  // e2 leaves b along its direction and is closed there
}

}  // namespace
}  // namespace kalvex::testing
