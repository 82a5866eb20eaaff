// Files written by other software open here, and what is written into them stays readable there.
#include "tests/platform/gis/gis_fixture.h"
#include "tests/test_data.h"

namespace kxgis::test {
namespace {

std::filesystem::path StreetsShapefile() { return kxtest::StreetsFolder() / "streets.shp"; }

// Sums curve length over the whole class. A failed search leaves the cursor null, so the loop is
// skipped and 0 comes back, which fails the caller's comparison instead of crashing.
double TotalLength(IFeatureClass* fc) {
  ComPtr<IFeatureCursor> cursor;
  EXPECT_EQ(fc->Search(nullptr, VARIANT_TRUE, &cursor), S_OK);
  double total = 0;
  ComPtr<IFeature> feature;
  while (cursor && cursor->NextFeature(&feature) == S_OK) {
    ComPtr<IGeometry> shape;
    feature->get_Shape(&shape);
    double length = 0;
    // A shape that offers no ICurve adds 0, because length starts again at 0 for each feature.
    if (auto curve = QueryAs<ICurve>(shape.Get())) curve->get_Length(&length);
    total += length;
  }
  return total;
}

TEST(GeoPackageWrittenElsewhere, OpensAndTakesNewFeaturesThatItsSpatialIndexFollows) {
  if (!OnPath("ogr2ogr") || !OnPath("ogrinfo") || !std::filesystem::exists(StreetsShapefile()))
    GTEST_SKIP() << "needs ogr2ogr, ogrinfo and the street data";
  ScratchFolder folder;
  const std::string file = (folder.path() / "streets.gpkg").string();
  // ogr2ogr names the layer after the source file, so streets.shp becomes the table "streets" that
  // is opened below. The single quotes keep a path with blanks in one piece for the shell.
  ASSERT_EQ(std::system(("ogr2ogr -f GPKG '" + file + "' '" + StreetsShapefile().string() + "'").c_str()), 0);

  ComPtr<IWorkspaceFactory> factory;
  NewGpkgWorkspaceFactory(&factory);
  ComPtr<IWorkspace> workspace;
  ASSERT_EQ(factory->OpenFromFile(Text(Utf8ToWide(file)), &workspace), S_OK);
  ComPtr<IFeatureClass> streets;
  ASSERT_EQ(workspace.As<IFeatureWorkspace>()->OpenFeatureClass(Text(L"streets"), &streets), S_OK);
  LONG count = 0;
  streets->FeatureCount(nullptr, &count);
  EXPECT_EQ(count, 293);
  Text oid, shapeField;
  streets->get_OIDFieldName(oid.Out());
  streets->get_ShapeFieldName(shapeField.Out());
  // The class has to report the column names that ogr2ogr put in the file, not names of this
  // library's own choosing.
  EXPECT_EQ(oid.str(), L"fid");
  EXPECT_EQ(shapeField.str(), L"geom");
  EXPECT_NEAR(TotalLength(streets.Get()), 104414.092016, 1e-3);
  ComPtr<ISpatialReference> reference;
  streets.As<IGeoDataset>()->get_SpatialReference(&reference);
  LONG kind = 0;
  reference->get_Kind(&kind);
  EXPECT_EQ(kind, kGisSrProjected);

  ComPtr<IFeature> added;
  ASSERT_EQ(streets->CreateFeature(&added), S_OK);
  ASSERT_EQ(added->putref_Shape(Line({{{724000, 876000}, {724100, 876000}}}).Get()), S_OK);
  ASSERT_EQ(added->Store(), S_OK);
  // The column holds single lines: a multipart line is refused rather than stored wrongly.
  ASSERT_EQ(added->putref_Shape(Line({{{0, 0}, {1, 1}}, {{2, 2}, {3, 3}}}).Get()), S_OK);
  // Setting the multipart shape succeeds and only Store refuses it, so the check belongs to the
  // write. The object already has a stored row from the step before.
  EXPECT_EQ(added->Store(), GIS_E_BAD_VALUE);
  // Feature, class and workspace are all let go before another process reads the file, so that
  // ogrinfo sees what was left on disk rather than a file still held open here.
  streets = nullptr;
  added = nullptr;
  workspace = nullptr;

  const std::string info = CommandOutput("ogrinfo -ro -so '" + file + "' streets 2>&1");
  // 293 converted features plus the one stored line make 294; the refused Store must not have
  // added a row.
  EXPECT_NE(info.find("Feature Count: 294"), std::string::npos) << info;
  // A GeoPackage keeps the spatial index of table streets, column geom, in rtree_streets_geom,
  // with one entry for each indexed shape. A count of 293 here would mean the new row was written
  // but not indexed.
  const std::string indexed =
      CommandOutput("ogrinfo -ro '" + file + "' -sql \"SELECT COUNT(*) AS n FROM rtree_streets_geom\" 2>&1");
  EXPECT_NE(indexed.find("n (Integer) = 294"), std::string::npos) << indexed;
}

TEST(PointShapefileWrittenElsewhere, OpensWithItsPointsAndAttributes) {
  for (const char* tool : {"shpcreate", "shpadd", "dbfcreate", "dbfadd"})
    if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed";
  ScratchFolder folder;
  const std::string base = (folder.path() / "poles").string();
  // Shapes and attribute rows pair up by position: record 0 is (1.5, 2.5) with KIND 7, record 1 is
  // (3, 4) with KIND 8. Each create command has to run before the adds to its file.
  for (const std::string& command : {"shpcreate '" + base + "' point", "shpadd '" + base + "' 1.5 2.5",
                                     "shpadd '" + base + "' 3 4", "dbfcreate '" + base + "' -n KIND 5 0",
                                     "dbfadd '" + base + "' 7", "dbfadd '" + base + "' 8"})
    ASSERT_EQ(std::system((command + " > /dev/null").c_str()), 0) << command;

  ComPtr<IWorkspaceFactory> factory;
  NewShapefileWorkspaceFactory(&factory);
  ComPtr<IWorkspace> workspace;
  ASSERT_EQ(factory->OpenFromFile(Text(folder.wpath()), &workspace), S_OK);
  ComPtr<IFeatureClass> poles;
  ASSERT_EQ(workspace.As<IFeatureWorkspace>()->OpenFeatureClass(Text(L"poles"), &poles), S_OK);
  LONG type = 0;
  poles->get_ShapeType(&type);
  EXPECT_EQ(type, kGisGeometryPoint);
  ComPtr<IQueryFilter> filter;
  NewQueryFilter(L"KIND = 8", &filter);
  ComPtr<IFeatureCursor> cursor;
  ASSERT_EQ(poles->Search(filter.Get(), VARIANT_TRUE, &cursor), S_OK);
  ComPtr<IFeature> pole;
  ASSERT_EQ(cursor->NextFeature(&pole), S_OK);
  LONG oid = -1;
  pole->get_OID(&oid);
  // Object ids of a shapefile count records from 0, so the second pole, the one with KIND 8, has
  // id 1.
  EXPECT_EQ(oid, 1);
  ComPtr<IGeometry> shape;
  pole->get_Shape(&shape);
  double x = 0, y = 0;
  QueryAs<IPointShape>(shape.Get())->QueryCoords(&x, &y);
  EXPECT_EQ(x, 3.0);
  EXPECT_EQ(y, 4.0);
  // S_FALSE marks the end of the rows: the pole with KIND 7 was filtered out.
  EXPECT_EQ(cursor->NextFeature(&pole), S_FALSE);
}

}  // namespace
}  // namespace kxgis::test
