// A new Kalvex from a definition, and the same Kalvex opened again from its stored record, in a
// GeoPackage feature dataset and beside shapefiles.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/dataset/kalvex_fixture.h"

namespace kalvex::testing {
namespace {

// GoogleTest builds a new fixture for every test and store, so each run starts from its own world
// and nothing created in one test is seen by another.
class KalvexStores : public ::testing::TestWithParam<Store> {
 protected:
  KalvexWorld world_{GetParam()};
};

// The name generator puts the store's name at the end of the test name in place of an index.
// GoogleTest needs such names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Stores, KalvexStores, ::testing::Values(Store::Database, Store::Shapefiles),
                         [](const auto& info) { return StoreName(info.param); });

// Everything a reopened Kalvex must answer as before.
struct Answers {
  // Minus one marks a count that was never written, which differs from a true zero and makes the
  // loops in AnswersOf run no times.
  LONG sources = -1, attributes = -1;
  std::vector<std::wstring> sourceNames, attributeNames, columns;
  std::vector<LONG> sourceIds, attributeIds;
  double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  std::wstring reference;
  // The comparison goes member by member, and the extent's doubles are compared exactly, with no
  // tolerance.
  bool operator==(const Answers&) const = default;
};

// Collects the answers through the public interfaces alone, so the same function serves a new and
// a reopened Kalvex. Lists are filled in index order, which makes a changed order of sources,
// attributes or columns count as a difference.
Answers AnswersOf(IKalvex* kalvex) {
  Answers a;
  kalvex->get_SourceCount(&a.sources);
  kalvex->get_AttributeCount(&a.attributes);
  for (LONG i = 0; i < a.sources; ++i) {
    ComPtr<INetworkSource> source;
    kalvex->get_Source(i, &source);
    a.sourceNames.push_back(NameOf(source.Get()));
    // Set again on each turn, so an id that is not written shows as -1 and not as the previous
    // source's id.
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
  // EXPECT_EQ does not end the function, so a missing extent has to be skipped here; the four
  // bounds then stay 0.
  if (extent) extent->QueryCoords(&a.xMin, &a.yMin, &a.xMax, &a.yMax);
  ComPtr<ISpatialReference> reference;
  EXPECT_EQ(geo->get_SpatialReference(&reference), S_OK);
  BString referenceName;
  if (reference) reference->get_Name(&referenceName);
  a.reference = std::wstring(referenceName.View());
  return a;
}

TEST_P(KalvexStores, NewKalvexInitialisesFromItsDefinition) {
  // The two streets meet at (100, 0) and together span 0 to 100 in x and 0 to 50 in y.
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
  // The ids are read from the data element's source and attribute arrays, not from the live source
  // and attribute objects.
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
  // The masks combine as bits: 6 is 2 | 4, the mask of JcnX together with that of EdgeToAzimuth.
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
  // Starts as true so that the check below passes only if the call really writes false.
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
    // The block ends this holder's life before Opened() runs, so the two holders never exist side
    // by side.
    HeldKalvex kalvex = world_.Initialized(made.definition.Get());
    before = AnswersOf(kalvex.Get());
  }
  HeldKalvex reopened = world_.Opened();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(AnswersOf(reopened.Get()), before);
  // Two equally empty sets of answers would also compare equal, so a few fixed values are checked
  // as well.
  EXPECT_EQ(before.sources, 3);
  EXPECT_EQ(before.reference, L"WGS_1984_UTM_Zone_33N");
  // The largest x comes from the first street's end and the largest y from the second's, (100,
  // 50).
  EXPECT_EQ(before.xMax, 100);
  EXPECT_EQ(before.yMax, 50);
}

TEST_P(KalvexStores, JunctionClassIsReadableByStandardTools) {
  world_.AddStreet(Line({{{0, 0}, {100, 0}}}).Get(), 30);
  NetworkDefinition made = MakeNetworkDefinition(world_.reference());
  HeldKalvex kalvex = world_.Initialized(made.definition.Get());
  ASSERT_TRUE(kalvex);
  if (GetParam() == Store::Database) {
    // GTEST_SKIP returns from the test, so the command is not run where the tool is absent.
    if (!kxgis::test::OnPath("ogrinfo")) GTEST_SKIP() << "ogrinfo is not installed";
    // The Kalvex is still open here, and -ro makes ogrinfo open the file read-only; -so limits the
    // output to the layer summary. The single quotes keep a path with spaces in one piece.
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

TEST_P(KalvexStores, SchemaQueries) {
  NetworkDefinition made = MakeNetworkDefinition(world_.reference());
  HeldKalvex kalvex = world_.Initialized(made.definition.Get());
  LONG kind = 0;
  ASSERT_EQ(kalvex->get_StorageKind(&kind), S_OK);
  EXPECT_EQ(kind, GetParam() == Store::Database ? kStorageDatabase : kStorageShapefile);
  ComPtr<INetworkAttribute> attribute;
  // The odd capitals show that attribute names are matched without regard to case.
  EXPECT_EQ(kalvex->get_AttributeByName(BString(L"hOpS"), &attribute), S_OK);
  EXPECT_EQ(kalvex->get_AttributeByName(BString(L"Nothing"), &attribute), KX_E_ATTRIBUTE_ID_NOT_FOUND);
  // The definition's three attributes have ids 1 to 3, so 4 is the first id past the end.
  EXPECT_EQ(kalvex->get_AttributeByID(4, &attribute), KX_E_ATTRIBUTE_ID_NOT_FOUND);
  // Id 1 exists, so the refusal can come only from the null out pointer.
  EXPECT_EQ(kalvex->get_AttributeByID(1, nullptr), E_INVALIDARG);
  ComPtr<INetworkSource> source;
  EXPECT_EQ(kalvex->get_SourceByID(9, &source), KX_E_SOURCE_ID_NOT_FOUND);
  EXPECT_EQ(kalvex->get_SourceByName(BString(L"Elsewhere"), &source), KX_E_SOURCE_NOT_FOUND);
  ComPtr<IFeatureClass> featureClass;
  // The same unknown id 9 gives a general argument error here, while get_SourceByID has its own
  // code for it.
  EXPECT_EQ(kalvex->get_SourceClass(9, &featureClass), E_INVALIDARG);
  ASSERT_EQ(kalvex->get_SourceClass(1, &featureClass), S_OK);
  BString name;
  featureClass.As<IDataset>()->get_Name(&name);
  EXPECT_EQ(std::wstring(name.View()), L"Streets");
  auto classes = kalvex.As<IKalvexClasses>();
  // Indexes start at 0, so with three classes the last valid one is 2.
  EXPECT_EQ(classes->get_ClassByIndex(3, &featureClass), E_INVALIDARG);
  // Only a source's name names a class of the Kalvex.
  EXPECT_EQ(classes->get_ClassByName(BString(L"Elsewhere"), &featureClass), KX_E_SOURCE_NOT_FOUND);
  ComPtr<IUnknown> all;
  ASSERT_EQ(classes->get_Classes(&all), S_OK);
  auto listed = all.As<IEnumClass>();
  int count = 0;
  while (listed->Next(&featureClass) == S_OK) ++count;
  // Two classes come from the definition's sources and the third is the system junction class.
  EXPECT_EQ(count, 3);
}

// A source class that went away stops the opening, with the dataset's name; the system junction
// class alone does not, since the next application of the definition makes it again.
TEST_P(KalvexStores, OpenChecksTheSourceClasses) {
  NetworkDefinition made = MakeNetworkDefinition(world_.reference());
  { HeldKalvex created = world_.Initialized(made.definition.Get()); }
  // The Kalvex made above has already gone out of scope when its class is deleted.
  ASSERT_EQ(world_.OpenClass(L"Net_Junctions").As<IDataset>()->Delete(), S_OK);
  { HeldKalvex opened = world_.Opened(); }
  ASSERT_EQ(world_.OpenClass(L"Stops").As<IDataset>()->Delete(), S_OK);
  // Clears the thread's error record, so that the one read below cannot be left over from an
  // earlier call.
  SetErrorInfo(0, nullptr);
  HeldKalvex refused = world_.Opened(L"Net", KX_E_SOURCE_CLASS_MISSING);
  ComPtr<IErrorInfo> record;
  // GetErrorInfo gives S_FALSE when there is no record, so S_OK also proves that the refused
  // opening set one.
  ASSERT_EQ(GetErrorInfo(0, &record), S_OK);
  BString text;
  record->GetDescription(&text);
  EXPECT_EQ(std::wstring(text.View()), L"Net");
  ComPtr<IUnknown> outer;
  // The refused object is still held and can be asked; it must not be left with an outer object
  // after the failed opening.
  refused.As<IAggregationOwner>()->get_OuterUnknown(&outer);
  EXPECT_FALSE(outer);
}

}  // namespace
}  // namespace kalvex::testing
