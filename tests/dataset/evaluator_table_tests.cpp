// The evaluator table of one attribute over an edge source, a turn source and a junction source:
// which evaluator each entry holds, whether its values are stored or computed, and which constant
// answers for a whole element type.
#include <gtest/gtest.h>

#include "dataset/evaluator_table.h"
#include "tests/dataset/kalvex_fixture.h"

namespace kalvex::testing {
namespace {

using dataset::AttributeEvaluatorTable;
using dataset::kEvaluatorComputed;
using dataset::kEvaluatorStored;

constexpr LONG kAttribute = 1;
constexpr LONG kTurns = 1, kStreets = 2, kStops = 3;  // source ids, in this order in the definition

struct TableWorld {
  ComPtr<IDEKalvex> definition = Make<IDEKalvex>(CLSID_DEKalvex);
  ComPtr<INetworkSource> turns = NewSource(CLSID_TurnFeatureSource, L"Turns");
  ComPtr<INetworkSource> streets = NewSource(CLSID_EdgeFeatureSource, L"Streets");
  ComPtr<INetworkSource> stops = NewSource(CLSID_JunctionFeatureSource, L"Stops");
  ComPtr<IEvaluatedNetworkAttribute> attribute = Make<IEvaluatedNetworkAttribute>(CLSID_EvaluatedNetworkAttribute);
  AttributeEvaluatorTable table;

  TableWorld() {
    ServeRecordingEvaluator();
    LONG id = 0;
    for (INetworkSource* source : {turns.Get(), streets.Get(), stops.Get()})
      QueryAs<ISchemaItemState>(source)->put_ID(++id);
    attribute->put_Name(BString(L"Cost"));
    attribute.As<ISchemaItemState>()->put_ID(kAttribute);
  }
  HRESULT Build() {
    definition->putref_Sources(ArrayOf({turns.Get(), streets.Get(), stops.Get()}).Get());
    definition->putref_Attributes(ArrayOf({attribute.Get()}).Get());
    return table.Build(kStops, kAttribute, nullptr, definition.Get());
  }
  LONG Constant(LONG elementType, bool* has) {
    Variant value;
    *has = table.GetConstantValue(elementType, kAttribute, value.Ptr());
    return value.Type() == VT_I4 ? value.Get().lVal : -1;
  }
};

TEST(EvaluatorTable, OneConstantAnswersForAnElementTypeWithoutPerSourceAssignments) {
  TableWorld world;
  world.attribute->put_DefaultEvaluator(ulvoNETEdge, ConstantEvaluator(5).Get());
  ASSERT_EQ(world.Build(), S_OK);
  bool has = false;
  EXPECT_EQ(world.Constant(ulvoNETEdge, &has), 5);
  EXPECT_TRUE(has);
  // No assignment at all for junctions: the constant holds, and is empty.
  EXPECT_EQ(world.Constant(ulvoNETJunction, &has), -1);
  EXPECT_TRUE(has);
  EXPECT_EQ(world.table.GetEdgeEvaluatorKind(kStreets, kAttribute, ulvoNEDAlongDigitized), kEvaluatorComputed);
  INetworkEvaluator* along = nullptr;
  INetworkEvaluator* against = nullptr;
  world.table.GetEdgeEvaluator(kStreets, kAttribute, ulvoNEDAlongDigitized, &along);
  world.table.GetEdgeEvaluator(kStreets, kAttribute, ulvoNEDAgainstDigitized, &against);
  EXPECT_TRUE(along);
  EXPECT_EQ(along, against);

  world.attribute->put_Evaluator(world.streets.Get(), ulvoNEDAlongDigitized, ConstantEvaluator(10).Get());
  ASSERT_EQ(world.Build(), S_OK);
  world.Constant(ulvoNETEdge, &has);
  EXPECT_FALSE(has);
}

// A field evaluator along, a script against: stored and computed, and edges are not stored for all.
TEST(EvaluatorTable, KindsFollowWhetherTheEvaluatorReadsFields) {
  TableWorld world;
  world.attribute->put_Evaluator(world.streets.Get(), ulvoNEDAlongDigitized, NewRecordingEvaluator(1).Get());
  world.attribute->put_Evaluator(world.streets.Get(), ulvoNEDAgainstDigitized, NewRecordingEvaluator(0).Get());
  ASSERT_EQ(world.Build(), S_OK);
  EXPECT_EQ(world.table.GetEdgeEvaluatorKind(kStreets, kAttribute, ulvoNEDAlongDigitized), kEvaluatorStored);
  EXPECT_EQ(world.table.GetEdgeEvaluatorKind(kStreets, kAttribute, ulvoNEDAgainstDigitized), kEvaluatorComputed);
  EXPECT_EQ(world.table.IsStoredForElementType(ulvoNETEdge, kAttribute), VARIANT_FALSE);
  EXPECT_EQ(world.table.IsStoredForElementType(ulvoNETJunction, kAttribute), VARIANT_TRUE);
  // The junction source has no evaluator: stored, null.
  INetworkEvaluator* none = reinterpret_cast<INetworkEvaluator*>(1);
  world.table.GetJunctionEvaluator(kStops, kAttribute, &none);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(world.table.GetAlongEvaluatorKind(kStops, kAttribute), kEvaluatorStored);
}

// The evaluator of turns that belong to no source is initialised with a turn source, even when the
// sources list another kind after it.
TEST(EvaluatorTable, DefaultTurnEvaluatorIsInitialisedWithATurnSource) {
  TableWorld world;
  world.attribute->put_DefaultEvaluator(ulvoNETTurn, NewRecordingEvaluator(0).Get());
  ASSERT_EQ(world.Build(), S_OK);
  EXPECT_EQ(Recording().initializedWith, (std::vector<std::wstring>{L"Turns", L"Turns"}));
  INetworkEvaluator* fallback = nullptr;
  world.table.GetDefaultTurnEvaluator(kAttribute, &fallback);
  EXPECT_TRUE(fallback);
  Variant value;
  EXPECT_EQ(world.table.GetDefaultTurnValue(kAttribute, value.Ptr()), KX_E_NO_DEFAULT_TURN_VALUE);

  world.attribute->put_DefaultEvaluator(ulvoNETTurn, ConstantEvaluator(4).Get());
  ASSERT_EQ(world.Build(), S_OK);
  ASSERT_EQ(world.table.GetDefaultTurnValue(kAttribute, value.Ptr()), S_OK);
  EXPECT_EQ(value.Get().lVal, 4);
}

TEST(EvaluatorTable, AFailingEvaluatorEndsTheBuild) {
  TableWorld world;
  world.attribute->put_Evaluator(world.stops.Get(), ulvoNEDNone, NewRecordingEvaluator().Get());
  Recording().failInitialize = true;
  EXPECT_EQ(world.Build(), KX_E_EVALUATOR_NOT_INITIALIZED);
  Recording().failInitialize = false;
}

}  // namespace
}  // namespace kalvex::testing
