// A new Kalvex from a definition, and the same Kalvex opened again from its stored record, in a
// GeoPackage feature dataset and beside shapefiles.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/dataset/kalvex_fixture.h"

namespace kalvex::testing {
namespace {

class KalvexStores : public ::testing::TestWithParam<Store> {
 protected:
  KalvexWorld world_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Stores, KalvexStores, ::testing::Values(Store::Database, Store::Shapefiles),
                         [](const auto& info) { return StoreName(info.param); });

// Everything a reopened Kalvex must answer as before.
struct Answers {
  LONG sources = -1, attributes = -1;
  std::vector<std::wstring> sourceNames, attributeNames, columns;
  std::vector<LONG> sourceIds, attributeIds;
  double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  std::wstring reference;
  bool operator==(const Answers&) const = default;
};

Answers AnswersOf(IKalvex* kalvex) {
  Answers a;
  kalvex->get_SourceCount(&a.sources);
  kalvex->get_AttributeCount(&a.attributes);
  for (LONG i = 0; i < a.sources; ++i) {
    ComPtr<INetworkSource> source;
    kalvex->get_Source(i, &source);
    a.sourceNames.push_back(NameOf(source.Get()));
    LONG id = -1;
    source->get_ID(&id);
    a.sourceIds.push_back(id);
  }
  for (LONG i = 0; i < a.attributes; ++i) {
    ComPtr<INetworkAttribute> attribute;
    kalvex->get_Attribute(i, &attribute);
    a.attributeNames.push_back(NameOf(attribute.Get()));
    LONG id = -1;
    attribute->get_ID(&id);
    a.attributeIds.push_back(id);
  }
  a.columns = NetworkColumns(kalvex);
  auto geo = QueryAs<IGeoDataset>(kalvex);
  ComPtr<IEnvelope> extent;
  EXPECT_EQ(geo->get_Extent(&extent), S_OK);
  if (extent) extent->QueryCoords(&a.xMin, &a.yMin, &a.xMax, &a.yMax);
  ComPtr<ISpatialReference> reference;
  EXPECT_EQ(geo->get_SpatialReference(&reference), S_OK);
  BString referenceName;
  if (reference) reference->get_Name(&referenceName);
  a.reference = std::wstring(referenceName.View());
  return a;
}

TEST_P(KalvexStores, NewKalvexInitialisesFromItsDefinition) {
  world_.AddStreet(Line({{{0, 0}, {100, 0}}}).Get(), 30);
  world_.AddStreet(Line({{{100, 0}, {100, 50}}}).Get(), 50);
  NetworkDefinition made = MakeNetworkDefinition(world_.reference());
  HeldKalvex kalvex = world_.Initialized(made.definition.Get());
  ASSERT_TRUE(kalvex);

  // The system junction source is added after the two sources, and ids run 1..n.
  LONG sources = 0, attributes = 0;
  ASSERT_EQ(kalvex->get_SourceCount(&sources), S_OK);
  ASSERT_EQ(sources, 3);
  ComPtr<INetworkSource> junctions;
  ASSERT_EQ(kalvex->get_SystemJunctionSource(&junctions), S_OK);
  EXPECT_EQ(NameOf(junctions.Get()), L"Net_Junctions");
  ComPtr<IArray> storedSources, storedAttributes;
  ComPtr<IDEDataset> element;
  ASSERT_EQ(kalvex.As<IKalvexDataElementSource>()->get_DataElement(&element), S_OK);
  auto stored = element.As<IDEKalvex>();
  stored->get_Sources(&storedSources);
  stored->get_Attributes(&storedAttributes);
  EXPECT_EQ(IdsOf(storedSources.Get()), (std::vector<LONG>{1, 2, 3}));
  EXPECT_EQ(IdsOf(storedAttributes.Get()), (std::vector<LONG>{1, 2, 3}));
  ASSERT_EQ(kalvex->get_AttributeCount(&attributes), S_OK);
  EXPECT_EQ(attributes, 3);

  // The six built-in attributes first, junction pair first, then both columns of every attribute.
  EXPECT_EQ(NetworkColumns(kalvex.Get()),
            (std::vector<std::wstring>{L"JcnX", L"JcnY", L"EdgeFromPosition", L"EdgeToPosition", L"EdgeFromAzimuth",
                                       L"EdgeToAzimuth", L"JcnTurnEdgeAlongAttr_1", L"EdgeAgainstAttr_1",
                                       L"JcnTurnEdgeAlongAttr_2", L"EdgeAgainstAttr_2", L"JcnTurnEdgeAlongAttr_3",
                                       L"EdgeAgainstAttr_3"}));
  EXPECT_EQ(ColumnMask(kalvex.Get(), L"JcnX"), 2);
  EXPECT_EQ(ColumnMask(kalvex.Get(), L"EdgeToAzimuth"), 4);
  EXPECT_EQ(ColumnMask(kalvex.Get(), L"JcnTurnEdgeAlongAttr_2"), 6);
  EXPECT_EQ(ColumnMask(kalvex.Get(), L"EdgeAgainstAttr_2"), 4);

  // The "_Junctions" class exists with its two fields.
  ComPtr<IFeatureClass> junctionClass = world_.OpenClass(L"Net_Junctions");
  ASSERT_TRUE(junctionClass);
  ComPtr<IFields> fields;
  junctionClass->get_Fields(&fields);
  LONG fieldCount = 0;
  fields->get_FieldCount(&fieldCount);
  EXPECT_EQ(fieldCount, 2);
  VARIANT_BOOL missing = VARIANT_TRUE;
  ASSERT_EQ(kalvex.As<IKalvexRefresh>()->get_SystemJunctionClassMissing(&missing), S_OK);
  EXPECT_FALSE(missing);

  // Exactly one connection point, for the event sink.
  ComPtr<IConnectionPoint> point;
  EXPECT_EQ(kalvex.As<IConnectionPointContainer>()->FindConnectionPoint(IID_IKalvexEventSink, &point), S_OK);
}

TEST_P(KalvexStores, ReopenedKalvexGivesTheSameAnswers) {
  world_.AddStreet(Line({{{0, 0}, {100, 0}}}).Get(), 30);
  world_.AddStreet(Line({{{100, 0}, {100, 50}}}).Get(), 50);
  NetworkDefinition made = MakeNetworkDefinition(world_.reference());
  Answers before;
  {
    HeldKalvex kalvex = world_.Initialized(made.definition.Get());
    before = AnswersOf(kalvex.Get());
  }
  HeldKalvex reopened = world_.Opened();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(AnswersOf(reopened.Get()), before);
  EXPECT_EQ(before.sources, 3);
  EXPECT_EQ(before.reference, L"WGS_1984_UTM_Zone_33N");
  EXPECT_EQ(before.xMax, 100);
  EXPECT_EQ(before.yMax, 50);
}

TEST_P(KalvexStores, JunctionClassIsReadableByStandardTools) {
  world_.AddStreet(Line({{{0, 0}, {100, 0}}}).Get(), 30);
  NetworkDefinition made = MakeNetworkDefinition(world_.reference());
  HeldKalvex kalvex = world_.Initialized(made.definition.Get());
  ASSERT_TRUE(kalvex);
  if (GetParam() == Store::Database) {
    if (!kxgis::test::OnPath("ogrinfo")) GTEST_SKIP() << "ogrinfo is not installed";
    const std::string out = kxgis::test::CommandOutput("ogrinfo -ro -so '" +
                                                       (world_.folder() / "network.gpkg").string() + "' Net_Junctions");
    EXPECT_NE(out.find("Geometry: Point"), std::string::npos) << out;
  } else {
    if (!kxgis::test::OnPath("shpinfo")) GTEST_SKIP() << "shpinfo is not installed";
    const std::string out =
        kxgis::test::CommandOutput("shpinfo '" + (world_.folder() / "shapes" / "Net_Junctions.shp").string() + "'");
    EXPECT_NE(out.find("Point"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace kalvex::testing
