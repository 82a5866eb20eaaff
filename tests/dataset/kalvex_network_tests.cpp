// The Kalvex's logical network: opened on first need, its counts, and an open that fails on a
// missing column and is tried again once the column is back.
#include <gtest/gtest.h>

#include "tests/dataset/kalvex_fixture.h"

namespace kalvex::testing {
namespace {

// Runs one schema change on the stored network, outside any Kalvex.
template <class Change>
void ChangeStoredNetwork(IWorkspace* workspace, Change change) {
  ComPtr<IWorkspaceLogicalNetworks> networks = QueryAs<IWorkspaceLogicalNetworks>(workspace);
  ComPtr<ILogicalNetwork> network;
  // A failed ASSERT_EQ returns from this helper alone: the test is marked as failed, but the line
  // after the call to the helper still runs.
  ASSERT_EQ(networks->OpenLogicalNetwork(BString(L"Net"), kOpenReadWrite, &network), S_OK);
  auto session = network.As<ILogicalNetworkEditSession>();
  ASSERT_EQ(session->StartSchemaChange(), S_OK);
  // The change gets a borrowed pointer and runs inside the open edit session, so its column edits
  // are made before EndSchemaChange is asked to close them.
  change(network.Get());
  ASSERT_EQ(session->EndSchemaChange(), S_OK);
}

TEST(KalvexNetwork, AnOpenThatFailedOnAMissingColumnIsTriedAgain) {
  KalvexWorld world(Store::Database);
  NetworkDefinition made = MakeNetworkDefinition(world.reference());
  { HeldKalvex created = world.Initialized(made.definition.Get()); }
  // The creating Kalvex went out of scope with the block above, so the column is taken away while
  // the test holds no Kalvex open.
  ChangeStoredNetwork(world.workspace(), [](ILogicalNetwork* network) {
    ComPtr<ILogicalNetworkAttribute> against;
    QueryAs<ILogicalNetworkSchema>(network)->FindAttribute(BString(L"EdgeAgainstAttr_1"), &against);
    LONG id = -1;
    against->get_ID(&id);
    EXPECT_EQ(QueryAs<ILogicalNetworkSchemaEdit>(network)->DeleteAttribute(id), S_OK);
  });
  // The second argument is the result expected of the open. The holder keeps the object although
  // the open failed, because this same object has to answer once the column is back.
  HeldKalvex kalvex = world.Opened(L"Net", E_UNEXPECTED);
  ChangeStoredNetwork(world.workspace(), [](ILogicalNetwork* network) {
    ComPtr<ILogicalNetworkAttributeEdit> description;
    CreateByClsid(kxnet::CLSID_LogicalNetworkAttributeDescription, description.AddressOf());
    // The column returns under the name it had when it was deleted.
    description->put_Name(BString(L"EdgeAgainstAttr_1"));
    description->put_ValueType(2);
    description->put_ElementTypes(4);
    EXPECT_EQ(QueryAs<ILogicalNetworkSchema>(network)->AddAttribute(description.Get()), S_OK);
  });
  // No second open call is made: asking for a column makes the object try its network again.
  // Starting at -1 means that the check for zero or more cannot pass unless the call wrote an
  // index.
  LONG column = -1;
  ASSERT_EQ(kalvex.As<IKalvexLogicalNetwork>()->get_JcnXColumn(&column), S_OK);
  EXPECT_GE(column, 0);
  auto* object = static_cast<dataset::Kalvex*>(kalvex.Get());
  // Attribute 1 taken against is the very column that was deleted and put back.
  EXPECT_GE(object->GetEdgeAttributeColumn(1, ulvoNEDAgainstDigitized), 0);
  EXPECT_GE(object->GetAttributeColumn(1), 0);
}

// One lookup by attribute id and direction. A result of zero or more counts as found, a negative
// one as not found.
struct ColumnCase {
  LONG attributeId;
  LONG direction;
  bool found;
};

TEST(KalvexNetwork, AttributeColumnsByIdAndDirection) {
  KalvexWorld world(Store::Shapefiles);
  NetworkDefinition made = MakeNetworkDefinition(world.reference());
  HeldKalvex kalvex = world.Initialized(made.definition.Get());
  auto* object = static_cast<dataset::Kalvex*>(kalvex.Get());
  // The definition has attributes 1 to 3, so 0, -1 and 4 lie outside on both sides. The three ids
  // that exist are tried with directions 1, 2 and 0 in turn.
  for (const ColumnCase& c : {ColumnCase{0, 1, false}, ColumnCase{-1, 1, false}, ColumnCase{4, 1, false},
                              ColumnCase{1, 1, true}, ColumnCase{3, 2, true}, ColumnCase{2, 0, true}}) {
    SCOPED_TRACE(::testing::Message() << "attribute " << c.attributeId << " direction " << c.direction);
    EXPECT_EQ(object->GetEdgeAttributeColumn(c.attributeId, c.direction) >= 0, c.found);
  }
  // Direction 0 and 2 both select the against column.
  EXPECT_EQ(object->GetEdgeAttributeColumn(2, 0), object->GetEdgeAttributeColumn(2, 2));
  // Along and against differ, so the equality above cannot come from a lookup that ignores the
  // direction.
  EXPECT_NE(object->GetEdgeAttributeColumn(2, 1), object->GetEdgeAttributeColumn(2, 2));
}

// Elements added one at a time on a dataset that is not built; counted by type.
TEST(KalvexNetwork, CountsElementsAddedOneAtATime) {
  KalvexWorld world(Store::Database);
  // A dataset that is not built has plain sources, one per element type, and plain attributes.
  ComPtr<IDEKalvex> definition = Make<IDEKalvex>(CLSID_DEKalvex);
  ComPtr<INetworkSource> streets = NewSource(CLSID_NetworkSource, L"Streets");
  ComPtr<INetworkSource> stops = NewSource(CLSID_NetworkSource, L"Stops");
  streets->put_ElementType(ulvoNETEdge);
  stops->put_ElementType(ulvoNETJunction);
  definition->putref_Sources(ArrayOf({streets.Get(), stops.Get()}).Get());
  ComPtr<INetworkAttribute> minutes = Make<INetworkAttribute>(CLSID_NetworkAttribute);
  minutes->put_Name(BString(L"Minutes"));
  definition->putref_Attributes(ArrayOf({minutes.Get()}).Get());
  // The AddJunction call at the end of this test goes through IKalvexFlags and depends on this
  // setting.
  definition->put_Buildable(VARIANT_FALSE);
  // With turns switched off, the turn counts further down answer S_FALSE and
  // KX_E_TURNS_NOT_SUPPORTED.
  definition->put_SupportsTurns(VARIANT_FALSE);
  definition->put_LogicalNetworkName(BString(L"Net"));
  definition.As<IDataElement>()->put_Name(BString(L"Net"));
  definition.As<IDEGeoDataset>()->putref_SpatialReference(world.reference());
  HeldKalvex kalvex = world.Initialized(definition.Get());
  ASSERT_TRUE(kalvex);
  auto engine = kalvex.As<IKalvexEngine>();
  ComPtr<IFeatureClass> stopClass = world.OpenClass(L"Stops");
  LONG a = -1, b = -1, edge = -1;
  ComPtr<IGeometry> point = Point(10, 20);
  point->putref_SpatialReference(world.reference());
  ASSERT_EQ(engine->AddJunctionElement(stopClass.Get(), 1, point.Get(), &a), S_OK);
  // A junction may come without a point; it still gets an element id and is counted.
  ASSERT_EQ(engine->AddJunctionElement(stopClass.Get(), 2, nullptr, &b), S_OK);
  // The edge would run from 0.6 back to 0.4 and is refused. The same feature is then added with
  // 0.0 to 1.0, so the refusal depends on the order of the positions.
  EXPECT_EQ(engine->AddEdgeElement(world.streets(), 1, a, b, 0.6, 0.4, 0, 90, &edge), KX_E_EDGE_POSITIONS_REVERSED);
  ASSERT_EQ(engine->AddEdgeElement(world.streets(), 1, a, b, 0.0, 1.0, 0, 90, &edge), S_OK);

  auto query = kalvex.As<IKalvexQuery>();
  LONG count = -1;
  ASSERT_EQ(query->get_ElementCount(ulvoNETJunction, &count), S_OK);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(query->get_DirectedElementCount(ulvoNETEdge, &count), S_OK);
  // One edge counts twice here, once for each direction. Had the refused edge been stored as well,
  // the count would be 4.
  EXPECT_EQ(count, 2);
  EXPECT_EQ(query->get_ElementCount(ulvoNETTurn, &count), S_FALSE);
  // The variable held 2 before this call, so the -1 was written by it. The 32-bit count reports
  // missing turns with S_FALSE and -1, while the 64-bit face returns an error code.
  EXPECT_EQ(count, -1);
  LONGLONG wide = 0;
  EXPECT_EQ(kalvex.As<IKalvexQuery2>()->get_ElementCount(ulvoNETTurn, &wide), KX_E_TURNS_NOT_SUPPORTED);

  double x = 0, y = 0;
  ASSERT_EQ(kalvex->QueryJunctionXY(a, &x, &y), S_OK);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 20);
  double from = -1, to = -1;
  // A null pointer skips the start azimuth. The 90 is the last azimuth given to AddEdgeElement.
  ASSERT_EQ(kalvex->QueryEdgeAzimuths(edge, nullptr, &to), S_OK);
  EXPECT_EQ(to, 90);
  ASSERT_EQ(kalvex->QueryEdgePositions(edge, &from, &to), S_OK);
  EXPECT_EQ(to, 1.0);
  // The element edits of the guarded face are refused only on a buildable dataset.
  LONG c = -1;
  EXPECT_EQ(kalvex.As<IKalvexFlags>()->AddJunction(stopClass.Get(), 3, nullptr, &c), S_OK);
}

}  // namespace
}  // namespace kalvex::testing
