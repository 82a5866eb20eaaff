// Geometry of the host stand-in: the vertex-information conventions, length, point on line,
// envelopes and spatial references.
#include <cmath>
#include <fstream>
#include <sstream>
#include <tuple>
#include <vector>

#include "platform/com/class_map.h"
#include "platform/com/error_info.h"
#include "platform/core/text.h"
#include "tests/platform/gis/gis_fixture.h"
#include "tests/support/error_record_text.h"
#include "tests/test_data.h"

namespace kxgis::test {
namespace {

// Reads the point count first and sizes the buffer by it, because QueryVertexInfo refuses a buffer
// with fewer entries than the line has vertices. Vertices of all parts come in one flat run.
std::vector<LineVertexInfo> VertexInfo(IGeometry* line) {
  LONG count = 0;
  QueryAs<ILineVertices>(line)->get_PointCount(&count);
  std::vector<LineVertexInfo> info(count);
  EXPECT_EQ(QueryAs<ILineVertexInfo>(line)->QueryVertexInfo(count, info.data()), S_OK);
  return info;
}

TEST(LineVertexInfo, PositionsAreFractionsOfTheWholeLengthOverAllParts) {
  // Part 0 runs 10 north, part 1 runs 30 east: positions count along both parts.
  auto line = Line({{{0, 0}, {0, 10}}, {{100, 0}, {110, 0}, {130, 0}}});
  const auto info = VertexInfo(line.Get());
  ASSERT_EQ(info.size(), 5u);
  // The whole length is 10 + 30 = 40. The end of part 0 is at 10/40 = 0.25, and the start of part
  // 1 has the same position because the gap between parts adds no length. The next two are at
  // 20/40 = 0.5 and 40/40 = 1.
  const double expected[] = {0.0, 0.25, 0.25, 0.5, 1.0};
  const int parts[] = {0, 0, 1, 1, 1};
  // Segment numbers start again at 0 in each part, and the last vertex of a part takes the number
  // after its last segment.
  const int segments[] = {0, 1, 0, 1, 2};
  for (size_t i = 0; i < info.size(); ++i) {
    EXPECT_DOUBLE_EQ(info[i].position, expected[i]) << i;
    EXPECT_EQ(info[i].partIndex, parts[i]) << i;
    EXPECT_EQ(info[i].segmentId, segments[i]) << i;
  }
  double length = 0;
  QueryAs<ICurve>(line.Get())->get_Length(&length);
  EXPECT_DOUBLE_EQ(length, 40.0);
}

TEST(LineVertexInfo, AzimuthsAreDegreesClockwiseFromNorth) {
  struct Case {
    // The step from (5, 5) and the angle it must give. Angles run from 0 up to 360, so the step
    // (-1, 1) is 315 and not -45.
    double dx, dy, azimuth;
  } cases[] = {{0, 1, 0}, {1, 1, 45}, {1, 0, 90}, {0, -1, 180}, {-1, 0, 270}, {-1, 1, 315}};
  for (const Case& c : cases) {
    auto line = Line({{{5, 5}, {5 + c.dx, 5 + c.dy}}});
    const auto info = VertexInfo(line.Get());
    EXPECT_NEAR(info[0].outAzimuth, c.azimuth, 1e-9) << c.dx << "," << c.dy;
    EXPECT_NEAR(info[1].inAzimuth, c.azimuth, 1e-9);
    // The ends take the one direction they have on both sides.
    EXPECT_NEAR(info[0].inAzimuth, c.azimuth, 1e-9);
    EXPECT_NEAR(info[1].outAzimuth, c.azimuth, 1e-9);
  }
}

TEST(LineVertexInfo, CornerHasDifferentInAndOutAzimuthsAndRepeatedVertexBorrowsNeighbour) {
  // Vertices 1 and 2 share the place (0, 10), so the segment between them has no direction of its
  // own.
  auto line = Line({{{0, 0}, {0, 10}, {0, 10}, {10, 10}}});
  const auto info = VertexInfo(line.Get());
  EXPECT_DOUBLE_EQ(info[1].inAzimuth, 0.0);
  EXPECT_DOUBLE_EQ(info[1].outAzimuth, 90.0);  // skips the zero-length segment
  // The segment into vertex 2 is the one without length, so the angle comes from the segment
  // before it, which runs north.
  EXPECT_DOUBLE_EQ(info[2].inAzimuth, 0.0);
  EXPECT_DOUBLE_EQ(info[2].outAzimuth, 90.0);
  // A segment without length moves the position by nothing: both vertices are at 10/20 = 0.5.
  EXPECT_DOUBLE_EQ(info[1].position, info[2].position);
}

TEST(LineVertexInfo, SmallBufferIsRefusedAndZeroLengthLineHasZeroPositions) {
  auto line = Line({{{3, 3}, {3, 3}}});
  LineVertexInfo one[1];
  // The line has two vertices and the buffer room for one. The call fails instead of filling what
  // fits.
  EXPECT_EQ(QueryAs<ILineVertexInfo>(line.Get())->QueryVertexInfo(1, one), GIS_E_BUFFER_TOO_SMALL);
  const auto info = VertexInfo(line.Get());
  // With a whole length of 0 a plain fraction would be 0/0, so the position is fixed at 0 and
  // never a NaN.
  EXPECT_EQ(info[0].position, 0.0);
  EXPECT_EQ(info[1].position, 0.0);
}

TEST(Curve, PointOnLineWithinToleranceGivesItsPosition) {
  auto line = Line({{{0, 0}, {100, 0}}});
  auto curve = QueryAs<ICurve>(line.Get());
  VARIANT_BOOL on = VARIANT_FALSE;
  double position = -1;
  // The point is 0.4 off the line and the tolerance is 0.5, so it counts as on it. Its foot lies
  // at 25 of 100, which gives 0.25.
  EXPECT_EQ(curve->IsPointOnLine(25, 0.4, 0.5, &on, &position), S_OK);
  EXPECT_EQ(on, VARIANT_TRUE);
  EXPECT_DOUBLE_EQ(position, 0.25);
  // A miss is still S_OK; the answer is in the flag alone, so callers must read it before they use
  // the position.
  EXPECT_EQ(curve->IsPointOnLine(25, 0.6, 0.5, &on, &position), S_OK);
  EXPECT_EQ(on, VARIANT_FALSE);
  // The point lies 0.3 before the start, still within 0.5 of the line's first vertex. The position
  // is held at 0 and does not become -0.003.
  EXPECT_EQ(curve->IsPointOnLine(-0.3, 0, 0.5, &on, &position), S_OK);
  EXPECT_EQ(on, VARIANT_TRUE);
  EXPECT_DOUBLE_EQ(position, 0.0);
}

TEST(PointOperator, IntersectionWithALineIsThePointWithinTheLinesTolerance) {
  auto line = Line({{{0, 0}, {100, 0}}});
  ComPtr<ISpatialReference> reference;
  NewSpatialReference(32633, L"WGS_1984_UTM_Zone_33N", kGisSrProjected, &reference);
  // Intersect takes no tolerance argument, so the 0.5 has to come from the reference put on the
  // line. The points are made without a reference.
  QueryAs<ISpatialReferenceTolerance>(reference.Get())->put_XYTolerance(0.5);
  line->putref_SpatialReference(reference.Get());
  // The first two points lie beside the line and the last two past its end: 100.2 is 0.2 beyond
  // and within 0.5, while 101 is a full 1 beyond.
  const std::tuple<double, double, bool> cases[] = {{25, 0.4, true}, {25, 0.6, false}, {100.2, 0, true}, {101, 0, false}};
  for (const auto& [x, y, on] : cases) {
    ComPtr<IPointShape> point;
    NewPoint(x, y, &point);
    ComPtr<IGeometry> result;
    // A miss succeeds and returns an empty geometry, not an error or a null pointer, so the test
    // asks get_IsEmpty.
    ASSERT_EQ(QueryAs<IPointOperator>(point.Get())->Intersect(line.Get(), 1, &result), S_OK);
    VARIANT_BOOL empty = VARIANT_FALSE;
    result->get_IsEmpty(&empty);
    EXPECT_EQ(empty == VARIANT_FALSE, on) << x << "," << y;
  }
  ComPtr<IPointShape> point;
  NewPoint(25, 0, &point);
  ComPtr<IGeometry> result;
  // The point lies exactly on the line, so only the second argument, 2 in place of 1, can be the
  // cause of the refusal.
  EXPECT_EQ(QueryAs<IPointOperator>(point.Get())->Intersect(line.Get(), 2, &result), E_INVALIDARG);
}

TEST(Envelope, UnionGrowsAndEmptyChangesNothing) {
  ComPtr<IEnvelope> a, b, empty;
  NewEnvelope(&a);
  NewEnvelope(&b);
  NewEnvelope(&empty);
  a->PutCoords(0, 0, 1, 1);
  b->PutCoords(5, -2, 6, 0.5);
  a->Union(b.Get());
  a->Union(empty.Get());
  double x0, y0, x1, y1;
  a->QueryCoords(&x0, &y0, &x1, &y1);
  // Each side takes the outer of the two values: the lower y comes from b (-2), the upper y from a
  // (1), the right edge from b (6). The empty envelope added last moves none of them.
  EXPECT_EQ(std::vector<double>({x0, y0, x1, y1}), std::vector<double>({0, -2, 6, 1}));
  // Starts as true so that the false below must have been written by the call.
  VARIANT_BOOL hit = VARIANT_TRUE;
  a->Intersects(empty.Get(), &hit);
  EXPECT_EQ(hit, VARIANT_FALSE);
}

TEST(SpatialReference, EqualityIsByCoordinateSystemAndPrecisionIsComparedApart) {
  ComPtr<ISpatialReference> a, b, c;
  NewSpatialReference(4326, L"GCS_WGS_1984", kGisSrGeographic, &a);
  NewSpatialReference(4326, L"GCS_WGS_1984", kGisSrGeographic, &b);
  NewSpatialReference(32633, L"UTM 33N", kGisSrProjected, &c);
  VARIANT_BOOL same = VARIANT_FALSE;
  a->IsEqual(b.Get(), &same);
  EXPECT_EQ(same, VARIANT_TRUE);
  a->IsEqual(c.Get(), &same);
  EXPECT_EQ(same, VARIANT_FALSE);

  // Only the precision of b changes. IsEqual must go on saying yes, and IsXYPrecisionEqual is the
  // call that notices.
  QueryAs<ISpatialReferenceUnits>(b.Get())->SetXYPrecision(-400, -400, 1000);
  a->IsEqual(b.Get(), &same);
  EXPECT_EQ(same, VARIANT_TRUE);
  a->IsXYPrecisionEqual(b.Get(), &same);
  EXPECT_EQ(same, VARIANT_FALSE);

  VARIANT_BOOL high = VARIANT_TRUE;
  QueryAs<ISpatialReferencePrecision>(b.Get())->get_IsHighPrecision(&high);
  // The precision set above, 1000, is too coarse to count as high. The resets that follow replace
  // it with the defaults, which do count.
  EXPECT_EQ(high, VARIANT_FALSE);
  auto defaults = QueryAs<ISpatialReferenceDefaults>(b.Get());
  defaults->ResetXYPrecision();
  defaults->ResetXYTolerance();
  defaults->ResetZPrecision();
  QueryAs<ISpatialReferencePrecision>(b.Get())->get_IsHighPrecision(&high);
  EXPECT_EQ(high, VARIANT_TRUE);
  double x, y, precision, tolerance;
  QueryAs<ISpatialReferenceUnits>(b.Get())->QueryXYPrecision(&x, &y, &precision);
  QueryAs<ISpatialReferenceTolerance>(b.Get())->get_XYTolerance(&tolerance);
  // The default tolerance is in the units of the system, so a geographic reference gets a far
  // smaller number than one in metres would.
  EXPECT_GT(tolerance, 0);
  EXPECT_LT(tolerance, 1e-6);  // degrees
}

TEST(SpatialReference, HighPrecisionCopyKeepsTheSystemAndTolerance) {
  ComPtr<ISpatialReference> coarse;
  ASSERT_EQ(NewSpatialReference(32633, L"WGS_1984_UTM_Zone_33N", kGisSrProjected, &coarse), S_OK);
  // A coarse precision of 10 and a tolerance of 0.5 set by hand make the source easy to tell from
  // one left at its defaults.
  ASSERT_EQ(QueryAs<ISpatialReferenceUnits>(coarse.Get())->SetXYPrecision(0, 0, 10), S_OK);
  ASSERT_EQ(QueryAs<ISpatialReferenceTolerance>(coarse.Get())->put_XYTolerance(0.5), S_OK);
  VARIANT_BOOL high = VARIANT_TRUE;
  QueryAs<ISpatialReferencePrecision>(coarse.Get())->get_PrecisionFlag(&high);
  EXPECT_EQ(high, VARIANT_FALSE);

  ComPtr<ISpatialReferenceFactory> factory;
  ASSERT_EQ(CreateByClsid(CLSID_GisSpatialReferenceFactory, &factory), S_OK);
  ComPtr<ISpatialReference> fine;
  // For the first of the three numbers 0 is refused, while the next call shows that -1 is accepted
  // in all three places.
  EXPECT_EQ(factory->ConstructHighPrecisionSpatialReference(coarse.Get(), 0, -1, -1, &fine), E_INVALIDARG);
  ASSERT_EQ(factory->ConstructHighPrecisionSpatialReference(coarse.Get(), -1, -1, -1, &fine), S_OK);
  VARIANT_BOOL same = VARIANT_FALSE;
  fine->IsEqual(coarse.Get(), &same);
  EXPECT_EQ(same, VARIANT_TRUE);
  QueryAs<ISpatialReferencePrecision>(fine.Get())->get_PrecisionFlag(&high);
  EXPECT_EQ(high, VARIANT_TRUE);
  double tolerance = 0;
  QueryAs<ISpatialReferenceTolerance>(fine.Get())->get_XYTolerance(&tolerance);
  // The tolerance set by hand comes over to the copy; raising the precision does not put a default
  // in its place.
  EXPECT_EQ(tolerance, 0.5);
}

// A projected system given by its code or by a .prj text, with a point whose geographic position
// follows from the system's own parameters (false origin at the central meridian and the latitude
// of origin).
struct ProjectionCase {
  // Becomes the end of the test's name, so it must be unique and made of letters, digits and
  // underscores only.
  const char* name;
  // The system comes from this code when wkt is empty, and from wkt when this is 0.
  LONG srsId;
  const wchar_t* wkt;
  // A place in the projected system and the longitude and latitude, in degrees, that it must turn
  // into.
  double x, y, longitude, latitude;
  double semiMajorAxis, inverseFlattening;
};

// At the origin of a transverse Mercator system the projected point is just the false easting and
// northing, so the answer is known without the projection formulas. For the first case (500000, 0)
// is longitude 15 on the equator; for the second (699998.6, 0), in feet, is the central meridian
// at latitude 31.
const ProjectionCase kProjections[] = {
    {"utm_33n_by_code", 32633, L"", 500000.0, 0.0, 15.0, 0.0, 6378137.0, 298.257223563},
    {"state_plane_feet_by_text", 0,
     L"PROJCS[\"NAD_1983_StatePlane_Arizona_Central_FIPS_0202_Feet\",GEOGCS[\"GCS_North_American_1983\","
     L"DATUM[\"D_North_American_1983\",SPHEROID[\"GRS_1980\",6378137.0,298.257222101]],PRIMEM[\"Greenwich\",0.0],"
     L"UNIT[\"Degree\",0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\","
     L"699998.6],PARAMETER[\"False_Northing\",0.0],PARAMETER[\"Central_Meridian\",-111.9166666666667],"
     L"PARAMETER[\"Scale_Factor\",0.9999],PARAMETER[\"Latitude_Of_Origin\",31.0],UNIT[\"Foot_US\","
     L"0.3048006096012192]]",
     699998.6, 0.0, -111.9166666666667, 31.0, 6378137.0, 298.257222101},
};

class ProjectionTest : public ::testing::TestWithParam<ProjectionCase> {};

TEST_P(ProjectionTest, LinesProjectIntoTheGeographicSystemAndBack) {
  const ProjectionCase& c = GetParam();
  ComPtr<ISpatialReference> projected;
  ASSERT_EQ(NewSpatialReference(c.srsId, L"projected", kGisSrProjected, &projected), S_OK);
  // The spheroid is left open: the text or the code gives it.
  ASSERT_EQ(QueryAs<ISpatialReferenceEdit>(projected.Get())
                ->Define(c.srsId, BString(L"projected"), kGisSrUnknown, nullptr, 0, 0, BString(c.wkt)),
            S_OK);
  LONG kind = 0;
  projected->get_Kind(&kind);
  // Define was given an unknown kind, so "projected" has to be worked out from the code or the
  // text.
  EXPECT_EQ(kind, kGisSrProjected);

  ComPtr<ISpatialReference> geographic;
  ASSERT_EQ(QueryAs<IProjectedCoordinateSystem>(projected.Get())->get_GeographicCoordinateSystem(&geographic), S_OK);
  ASSERT_TRUE(geographic);
  double a = 0, inverseFlattening = 0;
  geographic->get_Kind(&kind);
  geographic->get_SemiMajorAxis(&a);
  geographic->get_InverseFlattening(&inverseFlattening);
  EXPECT_EQ(kind, kGisSrGeographic);
  EXPECT_DOUBLE_EQ(a, c.semiMajorAxis);
  // The two spheroids have the same axis and differ only from the sixth decimal of the inverse
  // flattening on, so the tight bound is what tells them apart.
  EXPECT_NEAR(inverseFlattening, c.inverseFlattening, 1e-9);

  // Vertex 0 is the place with the known answer. Vertex 1 lies 1000 units off in both directions,
  // away from the origin, and serves the check of the way back.
  auto line = Line({{{c.x, c.y}, {c.x + 1000, c.y + 1000}}});
  line->putref_SpatialReference(projected.Get());
  // Project changes the line itself, so its coordinates and its reference change together.
  ASSERT_EQ(QueryAs<ICurve>(line.Get())->Project(geographic.Get()), S_OK);
  double x = 0, y = 0;
  QueryAs<ILineVertices>(line.Get())->QueryCoords(0, &x, &y);
  // A billionth of a degree is about a tenth of a millimetre on the ground.
  EXPECT_NEAR(x, c.longitude, 1e-9);
  EXPECT_NEAR(y, c.latitude, 1e-9);
  ComPtr<ISpatialReference> now;
  line->get_SpatialReference(&now);
  // The pointers are compared: the line must hold the very reference it was projected to, not one
  // equal to it.
  EXPECT_EQ(now.Get(), geographic.Get());

  ASSERT_EQ(QueryAs<ICurve>(line.Get())->Project(projected.Get()), S_OK);
  // There is no ready answer for vertex 1 in degrees, so it is checked by going there and back,
  // which must return the start to within a millionth of the system's unit.
  QueryAs<ILineVertices>(line.Get())->QueryCoords(1, &x, &y);
  EXPECT_NEAR(x, c.x + 1000, 1e-6);
  EXPECT_NEAR(y, c.y + 1000, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Systems, ProjectionTest, ::testing::ValuesIn(kProjections),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SpatialReference, ACodeReadsBackAsWellKnownTextAndAnUnreadableSystemDoesNotProject) {
  ComPtr<ISpatialReference> utm;
  ASSERT_EQ(NewSpatialReference(32633, L"UTM 33N", kGisSrProjected, &utm), S_OK);
  BString text;
  ASSERT_EQ(utm->get_Definition(&text), S_OK);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // does not scan the whole text.
  EXPECT_EQ(text.View().rfind(L"PROJCS[", 0), 0u);
  // The text alone names the same system.
  ComPtr<ISpatialReference> again;
  ASSERT_EQ(NewSpatialReference(0, L"again", kGisSrUnknown, &again), S_OK);
  auto edit = QueryAs<ISpatialReferenceEdit>(again.Get());
  // The code is 0 and the kind unknown, which leaves the text as the only source for the kind read
  // below.
  ASSERT_EQ(edit->Define(0, BString(L"again"), kGisSrUnknown, nullptr, 0, 0, text), S_OK);
  LONG kind = 0;
  again->get_Kind(&kind);
  EXPECT_EQ(kind, kGisSrProjected);

  // A local grid names no system: it has no geographic system and a line in it stays as it is.
  ComPtr<ISpatialReference> local, none;
  ASSERT_EQ(NewSpatialReference(0, L"Local grid", kGisSrProjected, &local), S_OK);
  // S_FALSE is a success code, so a check for failure would miss it. Callers must compare the
  // result or test the pointer, which stays null.
  EXPECT_EQ(QueryAs<IProjectedCoordinateSystem>(local.Get())->get_GeographicCoordinateSystem(&none), S_FALSE);
  EXPECT_FALSE(none);
  ComPtr<ISpatialReference> wgs84;
  ASSERT_EQ(NewSpatialReference(4326, L"GCS_WGS_1984", kGisSrGeographic, &wgs84), S_OK);
  auto line = Line({{{500000, 10}, {500010, 20}}});
  line->putref_SpatialReference(local.Get());
  // A failed projection leaves the line whole: the checks below find its old coordinates and its
  // old reference, so it never carries numbers of one system under the name of another.
  EXPECT_EQ(QueryAs<ICurve>(line.Get())->Project(wgs84.Get()), GIS_E_PROJECTION_FAILED);
  double x = 0, y = 0;
  QueryAs<ILineVertices>(line.Get())->QueryCoords(0, &x, &y);
  EXPECT_EQ(x, 500000);
  EXPECT_EQ(y, 10);
  ComPtr<ISpatialReference> now;
  line->get_SpatialReference(&now);
  EXPECT_EQ(now.Get(), local.Get());
}

// A definition is outside text: taken up to 64 KiB of UTF-8, refused past it with a text naming
// the limit, and then the reference keeps the system it had.
TEST(SpatialReference, ADefinitionPastTheLimitIsRefusedAndTheReferenceKeepsItsOwn) {
  constexpr size_t limit = kMaxReferenceDefinitionBytes;
  // The limit counts UTF-8 bytes, not characters. With 65536 bytes, 32768 characters of two bytes
  // each just fit, and one more makes 65538 and is refused, although its character count is only
  // about half the limit.
  const std::pair<std::wstring, HRESULT> cases[] = {
      {std::wstring(limit, L' '), S_OK},
      {std::wstring(limit + 1, L' '), GIS_E_BAD_VALUE},
      {std::wstring(limit / 2, L'\u00e9'), S_OK},  // two bytes each
      {std::wstring(limit / 2 + 1, L'\u00e9'), GIS_E_BAD_VALUE},
      {std::wstring(8 << 20, L'x'), GIS_E_BAD_VALUE},
  };
  for (const auto& [definition, expected] : cases) {
    SCOPED_TRACE(definition.size());
    ComPtr<ISpatialReference> utm;
    // Each case gets a new reference, so a definition accepted in one round cannot pass for the
    // kept one in the next.
    ASSERT_EQ(NewSpatialReference(32633, L"UTM 33N", kGisSrProjected, &utm), S_OK);
    Text before;
    utm->get_Definition(before.Out());
    // Clears the thread's error record, so the text read later can only come from this Define.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(QueryAs<ISpatialReferenceEdit>(utm.Get())
                  ->Define(0, Text(L"long"), kGisSrUnknown, nullptr, 0, 0, Text(definition)),
              expected);
    Text after;
    utm->get_Definition(after.Out());
    if (expected == S_OK) {
      // A text that names no system is accepted as well, and is read back unchanged, blanks
      // included.
      EXPECT_EQ(BstrView(after), definition);
      continue;
    }
    EXPECT_EQ(BstrView(after), BstrView(before));
    const std::wstring said = kxtest::TakeErrorText(L"<no error record>");
    EXPECT_NE(said.find(L"spatial reference's definition"), std::wstring::npos) << said;
    EXPECT_NE(said.find(L"limit of 65536 bytes"), std::wstring::npos) << said;
  }
}

// A class's .prj is such a text: the class opens with one at the limit, and one past it is
// refused when the class opens, before anything is read from it.
TEST(SpatialReference, AProjectionFilePastTheLimitIsRefusedWhenItsClassOpens) {
  std::ifstream in(kxtest::StreetsFolder() / "streets.prj");
  std::stringstream prj;
  prj << in.rdbuf();
  // The file is written once at exactly the limit and once a single byte past it, with everything
  // else the same.
  for (const size_t extra : {size_t{0}, size_t{1}}) {
    SCOPED_TRACE(extra);
    ScratchFolder scratch;
    // The .prj is left out here because each round writes its own.
    for (const char* ext : {".shp", ".shx", ".dbf"})
      std::filesystem::copy_file(kxtest::StreetsFolder() / (std::string("streets") + ext),
                                 scratch.path() / (std::string("streets") + ext));
    std::string text = prj.str();
    // The padding is trailing blanks, so the file still starts with the real definition and only
    // its size can make the difference.
    text.resize(kMaxReferenceDefinitionBytes + extra, ' ');
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // class is opened. Binary mode keeps the byte count exact.
    std::ofstream(scratch.path() / "streets.prj", std::ios::binary) << text;
    ComPtr<IWorkspaceFactory> factory;
    ASSERT_EQ(NewShapefileWorkspaceFactory(&factory), S_OK);
    ComPtr<IWorkspace> workspace;
    // The folder opens even with the oversized file in it; the refusal comes only when the class
    // itself is opened.
    ASSERT_EQ(factory->OpenFromFile(Text(scratch.wpath()), &workspace), S_OK);
    SetErrorInfo(0, nullptr);
    ComPtr<IFeatureClass> streets;
    const HRESULT hr = workspace.As<IFeatureWorkspace>()->OpenFeatureClass(Text(L"streets"), &streets);
    if (extra == 0) {
      EXPECT_EQ(hr, S_OK);
      continue;
    }
    EXPECT_EQ(hr, GIS_E_BAD_VALUE);
    EXPECT_FALSE(streets);
    const std::wstring said = kxtest::TakeErrorText(L"<no error record>");
    EXPECT_NE(said.find(L"limit of 65536 bytes"), std::wstring::npos) << said;
  }
}

TEST(HostClasses, AreCreatedByClassIdentifier) {
  ComPtr<IPointShape> point;
  ASSERT_EQ(CreateByClsid(CLSID_GisPoint, &point), S_OK);
  // Giving coordinates is what makes a point count as not empty.
  point->PutCoords(1, 2);
  VARIANT_BOOL empty = VARIANT_TRUE;
  point.As<IGeometry>()->get_IsEmpty(&empty);
  EXPECT_EQ(empty, VARIANT_FALSE);
  ComPtr<IEnvelope> envelope;
  EXPECT_EQ(CreateByClsid(CLSID_GisEnvelope, &envelope), S_OK);
  ComPtr<ISpatialFilter> filter;
  // One class serves both faces: it is asked for the spatial filter here and for the plain query
  // filter below.
  EXPECT_EQ(CreateByClsid(CLSID_GisQueryFilter, &filter), S_OK);
  EXPECT_EQ(filter->put_SpatialRel(kGisSpatialRelIntersects), S_OK);
  ComPtr<IQueryFilter> asQuery;
  EXPECT_EQ(filter.As(std::addressof(asQuery)), S_OK);
  // The classes and faces the build and the catalog create by their own identifiers.
  EXPECT_EQ(iid_of<IQueryFilter>(), MakeGuid("FDFEBD93-ED75-11D0-9A95-080009EC734B"));
  // From here on the identifiers are written out, so a changed constant in the headers would show
  // up as a class that cannot be created.
  EXPECT_EQ(CreateByClsid(MakeGuid("FDFEBD96-ED75-11D0-9A95-080009EC734B"), &filter), S_OK);
  ComPtr<ISpatialReference> reference;
  EXPECT_EQ(CreateByClsid(MakeGuid("B286C06B-0879-11D2-AACA-00C04FA33C20"), &reference), S_OK);
  ComPtr<IFieldsEdit> fields;
  EXPECT_EQ(CreateByClsid(MakeGuid("F94F7535-9FDF-11D0-BEC7-00805F7C4268"), &fields), S_OK);
  ComPtr<IFieldEdit> field;
  EXPECT_EQ(CreateByClsid(MakeGuid("F94F7534-9FDF-11D0-BEC7-00805F7C4268"), &field), S_OK);
  ComPtr<IGeometryDefEdit> def;
  EXPECT_EQ(CreateByClsid(MakeGuid("439A0D52-3915-11D1-9CA7-0000F8780619"), &def), S_OK);
}

// A cloned field description is its own: changing the copy leaves the template as it was.
TEST(FieldDescription, CloneCopiesNameTypeFlagsAndDefault) {
  ComPtr<IFieldEdit> field;
  ASSERT_EQ(NewField(L"Edge1End", kGisFieldString, &field), S_OK);
  field->put_Length(1);
  VARIANT n;
  n.vt = VT_BSTR;
  n.bstrVal = SysAllocString(L"N");
  EXPECT_EQ(field->put_DefaultValue(n), S_OK);
  // The caller's string is freed right after the call. The default read back further down is still
  // "N", so the field must have taken its own copy.
  VariantClear(&n);
  field->put_Editable(VARIANT_FALSE);
  field->put_Required(VARIANT_TRUE);
  ComPtr<IClone> copy;
  ASSERT_EQ(field.As<IClone>()->Clone(&copy), S_OK);
  auto copied = copy.As<IFieldEdit>();
  ASSERT_TRUE(copied);
  VARIANT_BOOL equal = VARIANT_FALSE;
  EXPECT_EQ(copy->IsEqual(field.As<IClone>().Get(), &equal), S_OK);
  EXPECT_EQ(equal, VARIANT_TRUE);
  // Only the copy is renamed, after the two were found equal. The original must keep its name, and
  // the comparison at the end must now fail.
  copied->put_Name(Text(L"Edge2FCID"));
  BSTR name = nullptr;
  field->get_Name(&name);
  EXPECT_EQ(BstrView(name), L"Edge1End");
  SysFreeString(name);
  VARIANT value;
  ASSERT_EQ(copied->get_DefaultValue(&value), S_OK);
  ASSERT_EQ(value.vt, VT_BSTR);
  EXPECT_EQ(BstrView(value.bstrVal), L"N");
  VariantClear(&value);
  // Each flag starts as the opposite of what is expected, so a getter that wrote nothing would be
  // caught. Visible was never set on the template, so its true is the default.
  VARIANT_BOOL editable = VARIANT_TRUE, visible = VARIANT_FALSE, required = VARIANT_FALSE;
  copied->get_Editable(&editable);
  copied->get_Visible(&visible);
  copied->get_Required(&required);
  EXPECT_EQ(editable, VARIANT_FALSE);
  EXPECT_EQ(visible, VARIANT_TRUE);
  EXPECT_EQ(required, VARIANT_TRUE);
  EXPECT_EQ(copy->IsEqual(field.As<IClone>().Get(), &equal), S_OK);
  EXPECT_EQ(equal, VARIANT_FALSE);
}

}  // namespace
}  // namespace kxgis::test
