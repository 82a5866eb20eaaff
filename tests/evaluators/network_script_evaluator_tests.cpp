// The script evaluator with the dataset and its edge, junction and turn objects as test doubles.
#include <gtest/gtest.h>

#include "evaluators/network_script_evaluator.h"
#include "platform/com/safearray.h"
#include "tests/definition/definition_test_doubles.h"
#include "tests/evaluators/evaluator_test_support.h"

namespace kalvex {
namespace {

using testing::AttributeDouble;
using testing::DatasetDouble;
using testing::EdgeDouble;
using testing::JunctionDouble;
using testing::MakeAttributeDouble;
using testing::MakeSource;
using testing::TurnDouble;

// The comma operator runs ServeElementDoubles while the globals are initialised, ahead of the
// tests, and yields true whatever the call does. The helpers below depend on it, because they
// create elements by class id and cast them to the doubles.
const bool kElementDoublesServed = (testing::ServeElementDoubles(), true);

// gtest builds a new fixture for each test, so the counters on the dataset double start afresh and
// the exact query counts expected below do not depend on the order of tests.
class ScriptEvaluatorOnElementDoubles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kElementDoublesServed);
    dataset_ = testing::MakeDatasetDouble();
    definition_ = testing::MakeDefinitionDouble(VARIANT_TRUE);
  }

  // Returns an evaluator ready to run against the edge source, with double_ as the attribute
  // unless another is given. The text is set before Initialize because a new text takes effect at
  // the next initialisation. Both calls are expected to succeed even for a script that does not
  // compile; that failure shows up later, in Evaluate and in validation. Tests for turn or
  // junction sources do these steps themselves.
  ComPtr<INetworkEvaluator> Evaluator(const wchar_t* expression, const wchar_t* preLogic = L"",
                                      INetworkAttribute* attribute = nullptr) {
    ComPtr<INetworkEvaluator> evaluator;
    EXPECT_EQ(CreateByClsid(CLSID_NetworkScriptEvaluator, &evaluator), S_OK);
    EXPECT_EQ(evaluator.As<INetworkScriptEvaluator>()->SetExpression(BString(expression), BString(preLogic)), S_OK);
    EXPECT_EQ(evaluator->Initialize(dataset_.Get(), definition_.Get(), edges_.Get(),
                                    attribute ? attribute : double_.Get()),
              S_OK);
    return evaluator;
  }

  static ComPtr<INetworkEdge> Edge(LONG eid, LONG direction = ulvoNEDAlongDigitized) {
    ComPtr<INetworkEdge> edge;
    EXPECT_EQ(CreateByClsid(CLSID_NetworkEdge, &edge), S_OK);
    // The cast holds because the class id is served by the double; with another class behind it
    // the field writes would go astray.
    auto* filled = static_cast<EdgeDouble*>(edge.Get());
    filled->eid_ = eid;
    filled->direction_ = direction;
    return edge;
  }
  // Each pair starts with an edge id, in the order of travel. A negative eid makes a turn without
  // an element id, which the evaluator has to recognise by its edges and junction instead.
  static ComPtr<INetworkTurn> Turn(LONG eid, std::vector<std::pair<LONG, LONG>> edges, LONG junction) {
    ComPtr<INetworkTurn> turn;
    EXPECT_EQ(CreateByClsid(CLSID_NetworkTurn, &turn), S_OK);
    auto* filled = static_cast<TurnDouble*>(turn.Get());
    filled->eid_ = eid;
    filled->hasElementId_ = eid >= 0 ? 1 : 0;
    filled->edges_ = std::move(edges);
    filled->junction_ = junction;
    return turn;
  }

  // For evaluations that must succeed. Tests that expect an error call Evaluate directly to see
  // its code.
  static Variant Value(INetworkEvaluator* evaluator, INetworkElement* element) {
    Variant value;
    EXPECT_EQ(evaluator->Evaluate(element, nullptr, value.Ptr()), S_OK);
    return value;
  }

  ComPtr<DatasetDouble> dataset_;
  ComPtr<IDEKalvex> definition_;
  ComPtr<INetworkSource> edges_ = MakeSource(L"streets", ulvoNSTEdgeFeature);
  // Evaluator uses this attribute by default. Parameters meant for a script are added before
  // Evaluator is called, since a later change needs a Refresh to be seen.
  ComPtr<AttributeDouble> double_ = MakeAttributeDouble(ulvoNADTDouble);
  ComPtr<AttributeDouble> integer_ = MakeAttributeDouble(ulvoNADTInteger);
};

TEST_F(ScriptEvaluatorOnElementDoubles, AnEdgeSourceSeesEdgeButNoJunction) {
  auto evaluator = Evaluator(L"Edge.EID * 10 + Edge.Direction");
  // The sum keeps both members readable in one number: id 4 gives 40 and the direction against
  // digitizing adds 2, hence 42.
  const Variant value = Value(evaluator.Get(), Edge(4, ulvoNEDAgainstDigitized).Get());
  ASSERT_EQ(value.Type(), VT_R8);
  EXPECT_DOUBLE_EQ(value.Get().dblVal, 42.0);

  // The script compiles and Initialize succeeds; the absent Junction is noticed when the
  // expression runs, so the code is the run-time one.
  auto junction = Evaluator(L"Junction.EID");
  Variant none;
  EXPECT_EQ(junction->Evaluate(Edge(4).Get(), nullptr, none.Ptr()), KX_E_SCRIPT_RUN_FAILED);
}

TEST_F(ScriptEvaluatorOnElementDoubles, ScriptsReadTheEdgesMembersByName) {
  // Edge 3 is used throughout. The first sum is 3 plus 2 * 100 = 203 and is written in lower case,
  // as VBScript ignores case in names. PositionAt gets its number as a string and has to convert
  // it.
  struct Case {
    const wchar_t* expression;
    double value;
  } cases[] = {{L"edge.eid + Edge.ElementType * 100", 203},
               {L"Edge.SourceID + Edge.OID", 31},
               {L"Edge.PositionAt(\"0.5\") + Edge.FromAzimuth + Edge.ToAzimuth", 270.5},
               {L"Edge.TurnParticipation + Edge.TurnCount", 0}};
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(Value(Evaluator(c.expression).Get(), Edge(3).Get()).Get().dblVal, c.value)
        << std::wstring(c.expression);
  // Members are read only; a wrong argument count or an unknown member is a run-time error.
  for (const wchar_t* wrong : {L"Edge.PositionAt()", L"Edge.Speed", L"Edge.AttributeValue(1)"}) {
    Variant value;
    EXPECT_EQ(Evaluator(wrong)->Evaluate(Edge(3).Get(), nullptr, value.Ptr()), KX_E_SCRIPT_RUN_FAILED)
        << std::wstring(wrong);
  }
  Variant value;
  // The pre-logic is part of the function that runs for each uncached element, so the forbidden
  // assignment fails in Evaluate and not in Initialize.
  EXPECT_EQ(Evaluator(L"1", L"Edge.EID = 5")->Evaluate(Edge(3).Get(), nullptr, value.Ptr()), KX_E_SCRIPT_RUN_FAILED);
}

TEST_F(ScriptEvaluatorOnElementDoubles, EachElementAndDirectionRunsOnce) {
  auto evaluator = Evaluator(L"Edge.EID + Edge.Direction / 10");
  EXPECT_DOUBLE_EQ(Value(evaluator.Get(), Edge(7).Get()).Get().dblVal, 7.1);
  // This is a different edge object with the same id and direction, so the cached value has to be
  // found by those two and not by the object.
  EXPECT_DOUBLE_EQ(Value(evaluator.Get(), Edge(7).Get()).Get().dblVal, 7.1);
  // In this test the query counter stands for script runs: it rises when the script's Edge is
  // prepared and stays put when the value comes from the cache.
  EXPECT_EQ(dataset_->edgeQueries, 1);
  // The opposite direction of the same edge has its own cache entry. Edge 7 gives 7.1 along and
  // 7.2 against the digitized direction.
  EXPECT_DOUBLE_EQ(Value(evaluator.Get(), Edge(7, ulvoNEDAgainstDigitized).Get()).Get().dblVal, 7.2);
  EXPECT_EQ(dataset_->edgeQueries, 2);
  // Caches are sized from the counts: the last edge id is cached, one past it runs every time.
  Value(evaluator.Get(), Edge(250).Get());
  Value(evaluator.Get(), Edge(250).Get());
  EXPECT_EQ(dataset_->edgeQueries, 3);
  // Both evaluations of edge 251 run the script, which takes the counter from 3 to 5.
  Value(evaluator.Get(), Edge(251).Get());
  Value(evaluator.Get(), Edge(251).Get());
  EXPECT_EQ(dataset_->edgeQueries, 5);
  // A new initialisation starts with empty caches.
  ASSERT_EQ(evaluator->Initialize(dataset_.Get(), definition_.Get(), edges_.Get(), double_.Get()), S_OK);
  // Edge 7 was cached before the second Initialize; running it again raises the counter to 6.
  Value(evaluator.Get(), Edge(7).Get());
  EXPECT_EQ(dataset_->edgeQueries, 6);
}

TEST_F(ScriptEvaluatorOnElementDoubles, ResultsTakeTheAttributesValueType) {
  struct Case {
    LONG dataType;
    const wchar_t* expression;
    VARTYPE type;
    double value;
  } cases[] = {{ulvoNADTInteger, L"2.6", VT_I4, 3},     {ulvoNADTInteger, L"\"12\"", VT_I4, 12},
               {ulvoNADTFloat, L"1 / 4", VT_R4, 0.25},  {ulvoNADTDouble, L"True", VT_R8, -1},
               {ulvoNADTBoolean, L"Edge.EID", VT_BOOL, -1}};
  for (const Case& c : cases) {
    auto evaluator = Evaluator(c.expression, L"", MakeAttributeDouble(c.dataType).Get());
    const Variant value = Value(evaluator.Get(), Edge(3).Get());
    ASSERT_EQ(value.Type(), c.type) << std::wstring(c.expression);
    // Widening each result to a double lets one comparison serve the four types; a true
    // VARIANT_BOOL reads as -1 this way.
    Variant asDouble;
    VariantChangeType(asDouble.Ptr(), &value.Get(), 0, VT_R8);
    EXPECT_DOUBLE_EQ(asDouble.Get().dblVal, c.value) << std::wstring(c.expression);
  }
  // A result that does not convert is the conversion's failure, and nothing is kept.
  auto text = Evaluator(L"\"abc\"", L"", integer_.Get());
  Variant value;
  EXPECT_EQ(text->Evaluate(Edge(3).Get(), nullptr, value.Ptr()), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(text->Evaluate(Edge(3).Get(), nullptr, value.Ptr()), DISP_E_TYPEMISMATCH);
  // The five cases above ran once each on evaluators of their own, all counting on the same
  // dataset. The two failed conversions add one run each, which shows that the failure was not
  // cached.
  EXPECT_EQ(dataset_->edgeQueries, 7);
}

TEST_F(ScriptEvaluatorOnElementDoubles, RunTimeErrorsAreNotCached) {
  // Edge 4 makes the divisor zero, edge 5 makes it 1.
  auto evaluator = Evaluator(L"1 / (Edge.EID - 4)");
  Variant value;
  EXPECT_EQ(evaluator->Evaluate(Edge(4).Get(), nullptr, value.Ptr()), KX_E_SCRIPT_RUN_FAILED);
  EXPECT_EQ(evaluator->Evaluate(Edge(4).Get(), nullptr, value.Ptr()), KX_E_SCRIPT_RUN_FAILED);
  EXPECT_EQ(dataset_->edgeQueries, 2);
  // An earlier error does not block the evaluator: the next element runs normally.
  EXPECT_DOUBLE_EQ(Value(evaluator.Get(), Edge(5).Get()).Get().dblVal, 1.0);
}

TEST_F(ScriptEvaluatorOnElementDoubles, ScriptsThatDoNotCompileFailEveryEvaluation) {
  auto evaluator = Evaluator(L"(1 +");
  Variant value;
  EXPECT_EQ(evaluator->Evaluate(Edge(1).Get(), nullptr, value.Ptr()), KX_E_SCRIPT_NOT_COMPILED);
  // Validation reports a different code from Evaluate and carries the compiler's message with the
  // line in its detail text.
  const testing::Verdict verdict = testing::ValidateSource(evaluator.Get(), nullptr, edges_.Get(), double_.Get());
  EXPECT_EQ(verdict.code, KX_E_EXPRESSION_INVALID);
  EXPECT_NE(verdict.detail.find(L"), line 1"), std::wstring::npos) << verdict.detail;

  for (const auto& [preLogic, line] : {std::pair{L"x = (", L"), line 1"}, std::pair{L"a = 1\nx = (", L"), line 2"}}) {
    auto withPreLogic = Evaluator(L"x", preLogic);
    // The pointer obtained through the temporary interface stays valid because withPreLogic still
    // holds the object.
    auto* object = static_cast<NetworkScriptEvaluator*>(withPreLogic.As<INetworkScriptEvaluator>().Get());
    EXPECT_NE(object->CompileErrorText().find(line), std::wstring::npos) << object->CompileErrorText();
  }
  // A new text takes effect at the next initialisation.
  evaluator.As<INetworkScriptEvaluator>()->SetExpression(BString(L"5"), BString(L""));
  ASSERT_EQ(evaluator->Initialize(dataset_.Get(), definition_.Get(), edges_.Get(), double_.Get()), S_OK);
  EXPECT_DOUBLE_EQ(Value(evaluator.Get(), Edge(1).Get()).Get().dblVal, 5.0);
  EXPECT_EQ(testing::ValidateDefault(evaluator.Get(), double_.Get()).valid, VARIANT_TRUE);
  // Validation looks at the text just set, without waiting for an Initialize, and an empty
  // expression is not valid.
  evaluator.As<INetworkScriptEvaluator>()->SetExpression(BString(L""), BString(L""));
  EXPECT_EQ(testing::ValidateDefault(evaluator.Get(), double_.Get()).code, KX_E_EXPRESSION_INVALID);
}

TEST_F(ScriptEvaluatorOnElementDoubles, NamedConstantsAreDefined) {
  // Each constant gets a decimal place of its own: 1 * 100 + 3 * 10 + 2 = 132.
  EXPECT_DOUBLE_EQ(Value(Evaluator(L"ulvoNEDAlongDigitized * 100 + ulvoNETTurn * 10 + ulvoNTPTExterior").Get(),
                         Edge(1).Get())
                       .Get()
                       .dblVal,
                   132.0);
  // The expression is just the variable that the pre-logic fills. The edge runs against the
  // digitized direction, so the first branch sets x to 1.
  EXPECT_DOUBLE_EQ(Value(Evaluator(L"x", L"If Edge.Direction = ulvoNEDAgainstDigitized Then\n x = 1\nElse\n x = 2\nEnd If")
                             .Get(),
                         Edge(1, ulvoNEDAgainstDigitized).Get())
                       .Get()
                       .dblVal,
                   1.0);
}

// The evaluator here is given a valid expression but is not initialised, so the refusals come from
// the attribute's usage and from the arguments, not from the script text.
TEST_F(ScriptEvaluatorOnElementDoubles, HierarchiesTakeNoScript) {
  auto hierarchy = MakeAttributeDouble(ulvoNADTInteger, ulvoNAUTHierarchy);
  ComPtr<INetworkEvaluator> evaluator;
  CreateByClsid(CLSID_NetworkScriptEvaluator, &evaluator);
  evaluator.As<INetworkScriptEvaluator>()->SetExpression(BString(L"1"), BString(L""));
  // The flag starts with the opposite of the expected answer, so a call that wrote nothing would
  // be noticed.
  VARIANT_BOOL supported = VARIANT_TRUE;
  ASSERT_EQ(evaluator->SupportsSource(edges_.Get(), hierarchy.Get(), &supported), S_OK);
  EXPECT_EQ(supported, VARIANT_FALSE);
  ASSERT_EQ(evaluator->SupportsDefault(ulvoNETEdge, double_.Get(), &supported), S_OK);
  EXPECT_EQ(supported, VARIANT_TRUE);
  EXPECT_EQ(evaluator->SupportsDefault(ulvoNETEdge, nullptr, &supported), E_INVALIDARG);
  EXPECT_EQ(testing::ValidateSource(evaluator.Get(), nullptr, edges_.Get(), hierarchy.Get()).code,
            KX_E_SCRIPT_ON_HIERARCHY);
  Variant value;
  EXPECT_EQ(evaluator->Evaluate(Edge(1).Get(), nullptr, value.Ptr()), KX_E_EVALUATOR_NOT_INITIALIZED);
  // The evaluator is still uninitialised, yet a null element gives E_INVALIDARG and a null result
  // pointer E_POINTER: the arguments are checked before the state.
  EXPECT_EQ(evaluator->Evaluate(nullptr, nullptr, value.Ptr()), E_INVALIDARG);
  EXPECT_EQ(evaluator->Evaluate(Edge(1).Get(), nullptr, nullptr), E_POINTER);
}

TEST_F(ScriptEvaluatorOnElementDoubles, TurnsWithoutElementIdAreKeyedByTheirEnds) {
  ComPtr<INetworkSource> turns = MakeSource(L"turns", ulvoNSTTurnFeature);
  ComPtr<INetworkEvaluator> evaluator;
  CreateByClsid(CLSID_NetworkScriptEvaluator, &evaluator);
  // Each part of the sum has its own digits. For edges 11 to 13 at junction 5 it is 110000 + 500 +
  // 13, and HasElementID adds nothing when it is 0.
  evaluator.As<INetworkScriptEvaluator>()->SetExpression(
      BString(L"fromEdge.EID * 10000 + atJunction.EID * 100 + toEdge.EID + Turn.HasElementID / 10"), BString(L""));
  ASSERT_EQ(evaluator->Initialize(dataset_.Get(), definition_.Get(), turns.Get(), double_.Get()), S_OK);

  // Three edges: toEdge is the third.
  auto first = Turn(-1, {{11, 1}, {12, 2}, {13, 1}}, 5);
  EXPECT_DOUBLE_EQ(Value(evaluator.Get(), first.Get()).Get().dblVal, 110513.0);
  // The second evaluation of the same turn is answered from the cache.
  EXPECT_DOUBLE_EQ(Value(evaluator.Get(), first.Get()).Get().dblVal, 110513.0);
  EXPECT_EQ(dataset_->createdTurns, 1);
  // The three-edge turn was evaluated without the dataset's turn being initialised; the counter
  // moves first for the two-edge turn below.
  EXPECT_EQ(dataset_->initialisedTurns, 0);
  // Another middle edge makes the same key.
  EXPECT_DOUBLE_EQ(Value(evaluator.Get(), Turn(-1, {{11, 1}, {99, 1}, {13, 1}}, 5).Get()).Get().dblVal, 110513.0);
  // The last edge is part of the key, so ending at 14 instead of 13 is a new entry with its own
  // value.
  EXPECT_DOUBLE_EQ(Value(evaluator.Get(), Turn(-1, {{11, 1}, {14, 1}}, 5).Get()).Get().dblVal, 110514.0);
  EXPECT_EQ(dataset_->initialisedTurns, 1);
  auto* object = static_cast<NetworkScriptEvaluator*>(evaluator.As<INetworkScriptEvaluator>().Get());
  // Three different turns leave two entries, because the two that differ in their middle edge
  // share one. Equal results alone would not show this, as the script does not read the middle
  // edge.
  EXPECT_EQ(object->TurnsByEdges().Count(), 2u);

  // A turn with an element id is the script's Turn itself.
  auto byId = Evaluator(L"Turn.EID + Turn.HasElementID / 10 + toEdge.EID * 1000");
  // 2 * 1000 from toEdge, 8 from the turn's id and 0.1 from HasElementID give 2008.1. Evaluator
  // bound this script to the edge source, yet the names for a turn resolve when a turn is
  // evaluated.
  EXPECT_DOUBLE_EQ(Value(byId.Get(), Turn(8, {{1, 1}, {2, 2}}, 3).Get()).Get().dblVal, 2008.1);
}

TEST_F(ScriptEvaluatorOnElementDoubles, JunctionSourcesSeeTheJunction) {
  ComPtr<INetworkSource> junctions = MakeSource(L"points", ulvoNSTJunctionFeature);
  ComPtr<INetworkEvaluator> evaluator;
  CreateByClsid(CLSID_NetworkScriptEvaluator, &evaluator);
  evaluator.As<INetworkScriptEvaluator>()->SetExpression(BString(L"Junction.EID * 10 + Junction.EdgeCount"),
                                                         BString(L""));
  ASSERT_EQ(evaluator->Initialize(dataset_.Get(), definition_.Get(), junctions.Get(), double_.Get()), S_OK);
  ComPtr<INetworkJunction> junction;
  CreateByClsid(CLSID_NetworkJunction, &junction);
  static_cast<JunctionDouble*>(junction.Get())->eid_ = 4;
  // Id 4 gives 40 and the junction's edge count adds 3.
  EXPECT_DOUBLE_EQ(Value(evaluator.Get(), junction.Get()).Get().dblVal, 43.0);
}

TEST_F(ScriptEvaluatorOnElementDoubles, AttributeParametersAndRefresh) {
  double_->AddParameter(L"Speed", Variant(LONG{30}));
  // The array runs from index 1 to 3 and holds 0.5, 1.0 and 1.5, so w(3) is the last element in
  // the script.
  SAFEARRAY* weights = SafeArrayCreateVector(VT_R8, 1, 3);
  for (LONG i = 1; i <= 3; ++i) {
    double w = i * 0.5;
    SafeArrayPutElement(weights, &i, &w);
  }
  Variant array;
  array.Ptr()->vt = VT_ARRAY | VT_R8;
  array.Ptr()->parray = weights;
  double_->AddParameter(L"Weights", array);

  // Value can be reached through Attribute and also as a bare name. The sum is 30 + 30 + 1.5 * 3 =
  // 64.5, and UBound gives 3 because the array keeps its lower bound of 1.
  auto evaluator = Evaluator(L"Attribute.Value(\"Speed\") + Value(\"Speed\") + w(3) * UBound(w)",
                             L"w = Attribute.Value(\"Weights\")");
  EXPECT_DOUBLE_EQ(Value(evaluator.Get(), Edge(1).Get()).Get().dblVal, 64.5);
  // A name held in a variable reaches the lookup by reference.
  EXPECT_DOUBLE_EQ(Value(Evaluator(L"Value(n) * 2", L"n = \"Speed\"").Get(), Edge(1).Get()).Get().dblVal, 60.0);
  Variant none;
  EXPECT_EQ(Evaluator(L"Value(\"speed\")")->Evaluate(Edge(1).Get(), nullptr, none.Ptr()), KX_E_SCRIPT_RUN_FAILED);

  // New parameter values reach the script after a refresh, which also forgets cached values.
  ComPtr<IArray> parameters;
  double_->get_Parameters(&parameters);
  ComPtr<IUnknown> speed;
  // Speed was added first, so it is element 0. Its value is changed on the parameter object
  // itself, without telling the evaluator.
  parameters->get_Element(0, &speed);
  speed.As<INetworkAttributeParameter>()->put_Value(Variant(LONG{40}));
  EXPECT_DOUBLE_EQ(Value(evaluator.Get(), Edge(1).Get()).Get().dblVal, 64.5);
  ASSERT_EQ(evaluator.As<INetworkEvaluatorInfo>()->Refresh(), S_OK);
  // The weights are unchanged, so the refreshed script gives 40 + 40 + 4.5 = 84.5.
  EXPECT_DOUBLE_EQ(Value(evaluator.Get(), Edge(1).Get()).Get().dblVal, 84.5);
}

TEST_F(ScriptEvaluatorOnElementDoubles, AScriptReachingItsOwnAttributeEndsWithAnError) {
  // Reading the attribute by name calls the hook below, which evaluates the same edge with the
  // same evaluator while its script is still running. The inner call has to fail instead of
  // recursing without end.
  auto evaluator = Evaluator(L"Edge.AttributeValueByName(\"Cost\") + 1");
  HRESULT nested = S_OK;
  int depth = 0;
  dataset_->valueByName = [&](LONG eid, const std::wstring&, VARIANT* value) {
    ++depth;
    nested = evaluator->Evaluate(Edge(eid).Get(), nullptr, value);
    return nested;
  };
  Variant value;
  EXPECT_EQ(evaluator->Evaluate(Edge(2).Get(), nullptr, value.Ptr()), KX_E_SCRIPT_RUN_FAILED);
  EXPECT_EQ(nested, KX_E_SCRIPT_RUN_FAILED);
  // The hook was entered once, so the nested evaluation returned its error without starting the
  // script again. That error then fails the outer script.
  EXPECT_EQ(depth, 1);

  // A value already cached may be read from inside another evaluation.
  dataset_->valueByName = nullptr;
  auto chained =
      Evaluator(L"v", L"If Edge.EID = 1 Then\n v = 10\nElse\n v = Edge.AttributeValueByName(\"Cost\") * 2\nEnd If");
  // Edge 1 takes the branch without a lookup and its 10 is cached. This has to come first:
  // otherwise the nested call for edge 1 would need the script to run inside itself.
  EXPECT_DOUBLE_EQ(Value(chained.Get(), Edge(1).Get()).Get().dblVal, 10.0);
  dataset_->valueByName = [&](LONG, const std::wstring&, VARIANT* out) {
    return chained->Evaluate(Edge(1).Get(), nullptr, out);
  };
  // Edge 2 runs the script, the hook fetches the cached 10 for edge 1, and doubling it gives 20.
  EXPECT_DOUBLE_EQ(Value(chained.Get(), Edge(2).Get()).Get().dblVal, 20.0);
  // The hook refers to a local of this test, while the dataset belongs to the fixture and outlives
  // the test body, so the hook is removed before the local goes.
  dataset_->valueByName = nullptr;
}

TEST_F(ScriptEvaluatorOnElementDoubles, ObjectsOfEveryInitialisationAreReleased) {
  // The count is compared with a baseline, so doubles that are alive for other reasons do not
  // matter.
  const int before = testing::g_liveElementDoubles;
  {
    auto evaluator = Evaluator(L"Edge.EID");
    // Evaluator has initialised once already, so the loop makes four initialisations. If each kept
    // its objects, the total would grow with every pass.
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(evaluator->Initialize(dataset_.Get(), definition_.Get(), edges_.Get(), double_.Get()), S_OK);
      Value(evaluator.Get(), Edge(i + 1).Get());
    }
    // The scratch edge and junction and the script's Edge.
    EXPECT_EQ(testing::g_liveElementDoubles, before + 3);
  }
  EXPECT_EQ(testing::g_liveElementDoubles, before);
}

// A failed Initialize leaves the evaluator as it was: never initialised, or bound to its former
// attribute (its parameter values and its value type).
TEST_F(ScriptEvaluatorOnElementDoubles, AFailedInitializeLeavesTheEvaluatorAsItWas) {
  // Each row makes Initialize fail for a different reason: the attribute's type, its parameter
  // list, or the creation of an element object.
  const struct {
    const char* what;
    LONG dataType;
    bool strayParameter;
    const CLSID* uncreatable;
    HRESULT expected;
  } cases[] = {{"an unknown data type", 9, false, nullptr, E_FAIL},
               {"a parameter list holding another object", ulvoNADTDouble, true, nullptr, E_UNEXPECTED},
               {"no element object for the dataset", ulvoNADTDouble, false, &CLSID_NetworkEdge, REGDB_E_CLASSNOTREG}};
  const wchar_t* expression = L"Attribute.Value(\"Speed\") * 2";
  // The former attribute has Speed 30 and integer type, the failing one Speed 50 and mostly double
  // type. A leftover from the failed call would thus show as 100 or as another variant type.
  integer_->AddParameter(L"Speed", Variant(LONG{30}));
  for (const auto& c : cases) {
    ComPtr<AttributeDouble> failing = MakeAttributeDouble(c.dataType);
    failing->AddParameter(L"Speed", Variant(LONG{50}));
    if (c.strayParameter) failing->AddParameter(Edge(9).Get());
    // The creation failure is in force just around Initialize. The Edge helper creates the same
    // class, so it has to be cleared before the evaluations that follow, and the result is kept
    // until that is done.
    auto initialize = [&](INetworkEvaluator* evaluator) {
      if (c.uncreatable) classmap::InjectCreateFailure(*c.uncreatable, REGDB_E_CLASSNOTREG);
      const HRESULT hr = evaluator->Initialize(dataset_.Get(), definition_.Get(), edges_.Get(), failing.Get());
      classmap::ClearCreateFailures();
      return hr;
    };

    ComPtr<INetworkEvaluator> fresh;
    ASSERT_EQ(CreateByClsid(CLSID_NetworkScriptEvaluator, &fresh), S_OK);
    ASSERT_EQ(fresh.As<INetworkScriptEvaluator>()->SetExpression(BString(expression), BString(L"")), S_OK);
    EXPECT_EQ(initialize(fresh.Get()), c.expected) << c.what;
    Variant none;
    EXPECT_EQ(fresh->Evaluate(Edge(1).Get(), nullptr, none.Ptr()), KX_E_EVALUATOR_NOT_INITIALIZED) << c.what;

    auto bound = Evaluator(expression, L"", integer_.Get());
    EXPECT_EQ(initialize(bound.Get()), c.expected) << c.what;
    // Nothing was evaluated before the failed call, so this value comes from a real script run
    // with the former parameters, 30 * 2 = 60, and not from a cache.
    const Variant kept = Value(bound.Get(), Edge(2).Get());
    EXPECT_EQ(kept.Type(), VT_I4) << c.what;
    EXPECT_EQ(kept.Get().lVal, 60) << c.what;
  }
}

TEST_F(ScriptEvaluatorOnElementDoubles, WithoutAScriptEngineSetExpressionFails) {
  // With the script control uncreatable, the failure is reported by SetExpression, which
  // translates the class error into the evaluator's own code. The injection is cleared again so
  // that later tests can create the control.
  classmap::InjectCreateFailure(CLSID_ScriptControl, REGDB_E_CLASSNOTREG);
  ComPtr<INetworkScriptEvaluator> evaluator;
  CreateByClsid(CLSID_NetworkScriptEvaluator, &evaluator);
  const HRESULT hr = evaluator->SetExpression(BString(L"1"), BString(L""));
  classmap::ClearCreateFailures();
  EXPECT_EQ(hr, KX_E_SCRIPT_ENGINE_UNAVAILABLE);
}

TEST(ScriptEvaluatorFaces, InfoDataAndDescribe) {
  ComPtr<INetworkEvaluator> evaluator;
  ASSERT_EQ(CreateByClsid(CLSID_NetworkScriptEvaluator, &evaluator), S_OK);
  auto info = evaluator.As<INetworkEvaluatorInfo2>();
  BString name;
  info->get_Name(&name);
  EXPECT_EQ(name.View(), L"ULVO VBScript");
  info->get_DisplayName(&name);
  EXPECT_EQ(name.View(), L"VB Script");
  ComPtr<IStringArray> fields;
  EXPECT_EQ(info->get_RequiredFieldNames(&fields), S_OK);
  // Success with an empty pointer means that the evaluator requires no fields.
  EXPECT_FALSE(fields);
  // Refresh before any initialisation has nothing to size.
  EXPECT_EQ(info->Refresh(), S_OK);

  evaluator.As<INetworkScriptEvaluator>()->SetExpression(BString(L"x"), BString(L"x = 1\nx = x + 1"));
  ComPtr<IPropertySet> data;
  ASSERT_EQ(evaluator->get_Data(&data), S_OK);
  ComPtr<INetworkEvaluator> restored;
  CreateByClsid(CLSID_NetworkScriptEvaluator, &restored);
  // The property set carries expression and pre-logic to a second evaluator. Loading it does not
  // count as a change, so the dirty flag must come back false.
  ASSERT_EQ(restored->put_Data(data.Get()), S_OK);
  VARIANT_BOOL dirty = VARIANT_TRUE;
  restored->get_IsDirty(&dirty);
  EXPECT_EQ(dirty, VARIANT_FALSE);
  Variant described;
  ASSERT_EQ(restored.As<IGPDescribe>()->Describe(BString(L"DATA"), described.Ptr()), S_OK);
  // DATA describes the pre-logic, with its bare line feeds turned into CR LF pairs.
  EXPECT_EQ(BstrView(described.Get().bstrVal), L"x = 1\r\nx = x + 1");
  Variant type;
  restored.As<IGPDescribe>()->Describe(BString(L"EvaluatorType"), type.Ptr());
  EXPECT_EQ(BstrView(type.Get().bstrVal), L"Script");
  auto* object = static_cast<NetworkScriptEvaluator*>(restored.As<INetworkScriptEvaluator>().Get());
  // The pre-logic becomes the function body and the expression is assigned to the function's own
  // name, which is how VBScript returns a value. Variables set by the pre-logic are therefore
  // visible to the expression.
  EXPECT_EQ(object->FunctionText(), L"Function ulvo__Value (  ) \r\n x = 1\r\nx = x + 1\r\n ulvo__Value = x\r\nEnd Function");
}

}  // namespace
}  // namespace kalvex
