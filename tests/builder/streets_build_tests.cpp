// The street data built by the stages, from its shapefile and from a copy in a spatial database's
// feature dataset: junctions and edges agree with a count made straight from the shapefile.
#include <shapefil.h>

#include <set>

#include "tests/builder/build_test_network.h"
#include "tests/test_data.h"

namespace kalvex::builder::test {
namespace {

// Builds a network from street polylines and checks it against numbers taken straight from the
// shapefile with shapelib. The first test runs once on the shapefile class and once on a copy in a
// feature dataset. It makes sure that no two line ends lie close enough to merge, then compares
// junctions with distinct ends and edges with parts. The second test builds the same streets under
// two sort budgets and compares the two networks with each other. Both tests take the build's
// precision from the source class's spatial reference.
constexpr LONG kEndVertexOnly = 1;

struct StreetCounts {
  size_t distinctEnds = 0;
  size_t parts = 0;
};

// Line ends and parts read with shapelib, apart from the system's readers.
StreetCounts CountStreets() {
  StreetCounts counts;
  SHPHandle shp = SHPOpen((kxtest::StreetsFolder() / "streets.shp").string().c_str(), "rb");
  EXPECT_NE(shp, nullptr);
  if (!shp) return counts;
  int entities = 0;
  SHPGetInfo(shp, &entities, nullptr, nullptr, nullptr);
  std::set<std::pair<double, double>> ends;
  for (int i = 0; i < entities; ++i) {
    SHPObject* line = SHPReadObject(shp, i);
    for (int p = 0; p < line->nParts; ++p) {
      const int first = line->panPartStart[p];
      // A part ends just before the next one starts, and the last part ends at the final vertex.
      // With part starts 0 and 4 and 7 vertices, the parts are 0 to 3 and 4 to 6.
      const int last = p + 1 < line->nParts ? line->panPartStart[p + 1] - 1 : line->nVertices - 1;
      // The set compares exact doubles, so ends merge only when both coordinates are identical. A
      // closed part adds one end.
      ends.insert({line->padfX[first], line->padfY[first]});
      ends.insert({line->padfX[last], line->padfY[last]});
      ++counts.parts;
    }
    SHPDestroyObject(line);
  }
  SHPClose(shp);
  counts.distinctEnds = ends.size();
  return counts;
}

// Distinct ends closer than the build's tolerance would meet in the build; the data has none.
void ExpectEndsApartBeyond(double tolerance) {
  SHPHandle shp = SHPOpen((kxtest::StreetsFolder() / "streets.shp").string().c_str(), "rb");
  ASSERT_NE(shp, nullptr);
  int entities = 0;
  SHPGetInfo(shp, &entities, nullptr, nullptr, nullptr);
  std::set<std::pair<double, double>> ends;
  for (int i = 0; i < entities; ++i) {
    SHPObject* line = SHPReadObject(shp, i);
    ends.insert({line->padfX[0], line->padfY[0]});
    ends.insert({line->padfX[line->nVertices - 1], line->padfY[line->nVertices - 1]});
    SHPDestroyObject(line);
  }
  SHPClose(shp);
  for (auto a = ends.begin(); a != ends.end(); ++a) {
    // The set is ordered by x first, so the x gap from a only grows and the scan can stop once it
    // reaches the tolerance. With tolerance 0.002 and x values 10, 10.001 and 10.005, the first
    // end is compared with the second only.
    for (auto b = std::next(a); b != ends.end() && b->first - a->first < tolerance; ++b)
      EXPECT_FALSE(std::fabs(b->second - a->second) < tolerance) << a->first << "," << a->second;
  }
}

// The workspace goes out through keep so that the caller holds it while using the class.
ComPtr<IFeatureClass> OpenStreets(ComPtr<IWorkspace>* keep) {
  ComPtr<IWorkspaceFactory> factory;
  kxgis::NewShapefileWorkspaceFactory(&factory);
  EXPECT_EQ(factory->OpenFromFile(Text(Utf8ToWide(kxtest::StreetsFolder().string())), keep->AddressOf()), S_OK);
  ComPtr<IFeatureClass> streets;
  EXPECT_EQ(keep->As<IFeatureWorkspace>()->OpenFeatureClass(Text(L"streets"), &streets), S_OK);
  return streets;
}

double Precision(IFeatureClass* featureClass) {
  ComPtr<IFields> fields;
  featureClass->get_Fields(&fields);
  LONG shapeField = -1;
  fields->FindField(Text(L"Shape"), &shapeField);
  ComPtr<IField> field;
  fields->get_Field(shapeField, &field);
  ComPtr<IGeometryDef> definition;
  field->get_GeometryDef(&definition);
  ComPtr<ISpatialReference> reference;
  definition->get_SpatialReference(&reference);
  double falseX = 0, falseY = 0, precision = 0;
  QueryAs<ISpatialReferenceUnits>(reference.Get())->QueryXYPrecision(&falseX, &falseY, &precision);
  return precision;
}

// A copy of the streets in a feature dataset of the fixture's database.
ComPtr<IFeatureClass> CopyIntoFeatureDataset(BuildFixture& fixture, IFeatureClass* streets) {
  ComPtr<IFeatureDataset> dataset;
  EXPECT_EQ(fixture.Features()->CreateFeatureDataset(Text(L"Transport"), fixture.Reference(), &dataset), S_OK);
  auto fields = kxgis::test::MakeFields(kGisGeometryPolyline, fixture.Reference(), {});
  ComPtr<IFeatureClass> copy;
  EXPECT_EQ(dataset->CreateFeatureClass(Text(L"Streets"), fields.Get(), nullptr, nullptr, kGisFeatureTypeSimple,
                                        Text(L"SHAPE"), Text(L""), &copy),
            S_OK);
  ComPtr<IFeatureCursor> in;
  streets->Search(nullptr, VARIANT_TRUE, &in);
  ComPtr<IFeatureCursor> out;
  copy->Insert(VARIANT_TRUE, &out);
  // Any result but S_OK ends the loop, so a read that fails midway leaves a short copy, which the
  // counts then expose.
  for (ComPtr<IFeature> feature; in->NextFeature(&feature) == S_OK;) {
    ComPtr<IGeometry> shape;
    feature->get_Shape(&shape);
    ComPtr<IRowValues> buffer;
    copy->CreateFeatureBuffer(&buffer);
    buffer.As<IFeatureShape>()->putref_Shape(shape.Get());
    VARIANT oid;
    EXPECT_EQ(out->InsertFeature(buffer.Get(), &oid), S_OK);
  }
  // Inserts may still be buffered, so the flush comes before the copy is handed to the build.
  EXPECT_EQ(out->Flush(), S_OK);
  return copy;
}

// The parameter is true for the feature dataset copy and false for the shapefile itself.
class Streets : public ::testing::TestWithParam<bool> {};

TEST_P(Streets, JunctionsAreTheDistinctLineEndsAndEdgesTheLineParts) {
  const bool inDatabase = GetParam();
  ComPtr<IWorkspace> shapefiles;
  ComPtr<IFeatureClass> streets = OpenStreets(std::addressof(shapefiles));
  ASSERT_TRUE(streets);
  const double precision = Precision(streets.Get());
  ASSERT_GT(precision, 0);
  // Two steps of 1/precision: a precision of 1000 gives 0.002.
  ExpectEndsApartBeyond(2.0 / precision);
  const StreetCounts expected = CountStreets();
  ASSERT_GT(expected.parts, 0u);

  BuildFixture fixture;
  // The temporary pointer to the copy lives until this statement ends, so the raw pointer stays
  // valid during the call.
  fixture.AddEdgeSource(inDatabase ? CopyIntoFeatureDataset(fixture, streets.Get()).Get() : streets.Get(), 1,
                        kEndVertexOnly);
  const BuildResult built = fixture.Run(Picture(""), precision);
  ASSERT_EQ(built.hr, S_OK);
  EXPECT_TRUE(built.errorLog.empty());
  EXPECT_EQ(built.junctions, expected.distinctEnds);
  EXPECT_EQ(built.edges, expected.parts);
  // No junction source was added, so every junction has to be one the build created itself.
  EXPECT_EQ(built.matched.systemJunctionsCreated, expected.distinctEnds);
}

INSTANTIATE_TEST_SUITE_P(Workspaces, Streets, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "FeatureDataset" : "Shapefiles");
                         });

TEST(StreetsBudget, ASortBudgetFarBelowTheDataStaysWithinItAndBuildsTheSameNetwork) {
  ComPtr<IWorkspace> shapefiles;
  ComPtr<IFeatureClass> streets = OpenStreets(std::addressof(shapefiles));
  ASSERT_TRUE(streets);
  const double precision = Precision(streets.Get());
  std::string networks[2];
  uint64_t peaks[2] = {};
  const uint64_t budgets[2] = {kInMemory, kbcore::ExternalSort::kMinBudget};
  for (int i = 0; i < 2; ++i) {
    // A fresh fixture for each budget keeps the runs apart; the network is dumped before the
    // fixture goes out of scope.
    BuildFixture fixture;
    fixture.SetSortBudget(budgets[i]);
    fixture.AddEdgeSource(streets.Get(), 1, 0);
    const BuildResult built = fixture.Run(Picture(""), precision);
    ASSERT_EQ(built.hr, S_OK);
    networks[i] = kxtest::Dump(fixture.Network());
    peaks[i] = built.matched.vertexSortPeakBytes;
  }
  // The in-memory peak shows how much the sort needs, so this proves that the second run could not
  // simply hold everything.
  EXPECT_GT(peaks[0], 4 * budgets[1]);  // the data is far beyond the small budget
  EXPECT_LE(peaks[1], budgets[1]);
  EXPECT_EQ(networks[1], networks[0]);
}

}  // namespace
}  // namespace kalvex::builder::test
