// The spatial database, as a GeoPackage file and on the server: classes in a feature dataset,
// cursors with where clauses, what standard tools read back, SQL safety and transactions.
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <functional>
#include <cmath>
#include <optional>
#include <thread>

#include "platform/com/class_map.h"
#include "platform/com/error_info.h"
#include "platform/com/registry.h"
#include "platform/core/stream.h"
#include "platform/gis/driver.h"
#include "platform/gis/metadata.h"
#include "platform/gis/sorbane_util.h"
#include "platform/gis/system_tables.h"
#include "platform/network/logical_network_faces.h"
#include "platform/network/sqlite_busy.h"
#include "tests/platform/gis/gis_fixture.h"
#include "tests/support/server_database.h"
#include "tests/test_data.h"

namespace kxgis::test {
namespace {

// Runs one set of checks against a GeoPackage file and a server database, through the same
// workspace interfaces. The fixture opens a fresh database for each test, MakeClasses fills
// streets_ and stops_, and the write helpers put known rows in them, so MakeClasses has to run
// before any helper that touches those members. Results are then read back through cursors,
// through a second opening, and by readers outside the workspace such as ogrinfo, sqlite3 and
// libpq. SystemTables adds helpers for catalog rows to the same fixture. The unparameterized tests
// build their own folders and workspaces and share nothing with the fixture.
enum class Kind { kGeoPackage, kServer };

// GoogleTest builds a new fixture object for each test and parameter, so no test sees rows, ids or
// open transactions of another. Tests that need a second opening of the same database get it
// through factory_ and Location().
class SpatialDatabase : public ::testing::TestWithParam<Kind> {
 protected:
  // A fatal failure here keeps the test body from running, which is why the tests use workspace_,
  // features_ and reference_ without checking them. The server requirement stands first in its
  // branch, before the factory or server_ is touched.
  void SetUp() override {
    if (OnServer()) {
      KX_REQUIRE_TEST_SERVER();
      ASSERT_EQ(NewServerWorkspaceFactory(&factory_), S_OK);
      ASSERT_EQ(server_.Create(&workspace_), S_OK);
    } else {
      ASSERT_EQ(NewGpkgWorkspaceFactory(&factory_), S_OK);
      // The name is given without an extension; the factory makes network.gpkg of it, and
      // FilePath() relies on that.
      ASSERT_EQ(factory_->Create(Text(folder_.wpath()), Text(L"network"), &workspace_), S_OK);
    }
    features_ = workspace_.As<IFeatureWorkspace>();
    ASSERT_TRUE(features_);
    // This one reference object goes into each class that MakeClasses creates and is later the
    // yardstick for what a reopened class reports.
    ASSERT_EQ(NewSpatialReference(4326, L"GCS_WGS_1984", kGisSrGeographic, &reference_), S_OK);
  }

  bool OnServer() const { return GetParam() == Kind::kServer; }
  // Asks the fixture's own workspace object, so it tells about that connection and not about
  // another opening of the database. Tests use it after a failed or finished write to see that no
  // transaction was left behind.
  bool InTransaction() {
    VARIANT_BOOL open = VARIANT_FALSE;
    workspace_.As<IWorkspaceTransactions>()->IsInTransaction(&open);
    return open != VARIANT_FALSE;
  }
  std::string FilePath() const { return (folder_.path() / "network.gpkg").string(); }
  // What the factory opens the same database from: the file, or the connection.
  std::wstring Location() const { return OnServer() ? server_.Connection() : Utf8ToWide(FilePath()); }

  // A feature dataset with a line class and a point class.
  void MakeClasses() {
    ASSERT_EQ(features_->CreateFeatureDataset(Text(L"Transport"), reference_.Get(), &dataset_), S_OK);
    // The extra fields land after the id and shape fields, so NAME is value 2 and SPEED value 3.
    // The tests write and read by these positions; a field put in front of them would shift them
    // all.
    auto lineFields = MakeFields(kGisGeometryPolyline, reference_.Get(),
                                 {{L"NAME", kGisFieldString, 40}, {L"SPEED", kGisFieldInteger}});
    ASSERT_EQ(dataset_->CreateFeatureClass(Text(L"Streets"), lineFields.Get(), nullptr, nullptr, kGisFeatureTypeSimple,
                                           Text(L"SHAPE"), Text(L""), &streets_),
              S_OK);
    // KIND is value 2 of a stop. As a small integer it holds at most 32767, which the test for
    // points inserted without objects uses to provoke a refusal.
    auto pointFields = MakeFields(kGisGeometryPoint, reference_.Get(), {{L"KIND", kGisFieldSmallInteger}});
    ASSERT_EQ(dataset_->CreateFeatureClass(Text(L"Stops"), pointFields.Get(), nullptr, nullptr, kGisFeatureTypeSimple,
                                           Text(L"SHAPE"), Text(L""), &stops_),
              S_OK);
  }

  // Builds a fresh row buffer, fills it by position and hands it to the cursor. Whether the row is
  // stored at once depends on how the caller opened the cursor. The assertions return from this
  // helper alone, so a failure is recorded but the calling test goes on.
  void AddStreet(IFeatureCursor* cursor, const wchar_t* name, LONG speed, IGeometry* shape) {
    ComPtr<IRowValues> buffer;
    ASSERT_EQ(streets_->CreateFeatureBuffer(&buffer), S_OK);
    VARIANT text;
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(name);
    ASSERT_EQ(buffer->put_Value(2, text), S_OK);
    // The variant owns the string from SysAllocString and nothing else here frees it.
    VariantClear(&text);
    ASSERT_EQ(buffer->put_Value(3, Long(speed)), S_OK);
    ASSERT_EQ(buffer.As<IFeatureShape>()->putref_Shape(shape), S_OK);
    VARIANT oid;
    ASSERT_EQ(cursor->InsertFeature(buffer.Get(), &oid), S_OK);
  }

  // Main, O'Brien Way and Ring, in one buffered write.
  void WriteStreetLines() {
    ComPtr<IFeatureCursor> cursor;
    // The buffered cursor holds the rows back until Flush, so the three streets are stored
    // together or, if one fails, not at all.
    ASSERT_EQ(streets_->Insert(VARIANT_TRUE, &cursor), S_OK);
    AddStreet(cursor.Get(), L"Main", 50, Line({{{0, 0}, {0, 0.01}}}).Get());
    // The awkward row of the set: its name needs a doubled quote in SQL, and its shape has two
    // separate parts of two vertices each. As the second row inserted into a new file it gets id
    // 2, which several tests rely on.
    AddStreet(cursor.Get(), L"O'Brien Way", 30, Line({{{0, 0.01}, {0.01, 0.01}}, {{0.02, 0.01}, {0.03, 0.01}}}).Get());
    AddStreet(cursor.Get(), L"Ring", 80, Line({{{1, 1}, {1, 2}, {2, 2}}}).Get());
    // Without the Flush the rows would still be held when the caller starts counting or reading.
    ASSERT_EQ(cursor->Flush(), S_OK);
  }

  // Leaves three streets with speeds 50, 30 and 80, and three stops with KIND 0, 1 and 2 at x = 0,
  // 0.01 and 0.02. On a GeoPackage it can run only while Stops has not yet had a stored row,
  // because the stop ids are expected to start at 1.
  void WriteStreets() {
    WriteStreetLines();
    ComPtr<IFeatureCursor> points;
    // Unbuffered, in contrast to the streets, so both ways of inserting are used by each test that
    // calls this.
    ASSERT_EQ(stops_->Insert(VARIANT_FALSE, &points), S_OK);
    // Ids follow one another; a server does not hand out again the ids of an aborted write.
    LONG first = 1;
    for (int i = 0; i < 3; ++i) {
      ComPtr<IRowValues> buffer;
      stops_->CreateFeatureBuffer(&buffer);
      buffer->put_Value(2, Long(i));
      buffer.As<IFeatureShape>()->putref_Shape(Point(i * 0.01, 0.01).Get());
      VARIANT oid;
      ASSERT_EQ(points->InsertFeature(buffer.Get(), &oid), S_OK);
      EXPECT_EQ(oid.vt, VT_I4);
      // A file must begin at exactly 1. On the server the first id is taken as it comes, so the
      // check below says nothing for row 0 there and tests only that rows 1 and 2 follow on.
      if (i == 0 && OnServer()) first = oid.lVal;
      EXPECT_EQ(oid.lVal, first + i);
    }
  }

  // Returns the names in the order the cursor gives them, and the callers compare that order too.
  // A refused clause is recorded as a failure and gives an empty list, so an expected empty result
  // still fails the test if the search itself did.
  std::vector<std::wstring> NamesWhere(const wchar_t* where) {
    ComPtr<IQueryFilter> filter;
    NewQueryFilter(where, &filter);
    ComPtr<IFeatureCursor> cursor;
    EXPECT_EQ(streets_->Search(filter.Get(), VARIANT_TRUE, &cursor), S_OK);
    std::vector<std::wstring> names;
    // EXPECT_EQ does not stop the function, so a failed search arrives here with a null cursor.
    if (!cursor) return names;
    ComPtr<IFeature> feature;
    while (cursor->NextFeature(&feature) == S_OK) {
      VARIANT v;
      feature->get_Value(2, &v);
      // The view is turned into a string of its own before VariantClear frees the BSTR it looks
      // at.
      names.emplace_back(BstrView(v.bstrVal));
      VariantClear(&v);
    }
    return names;
  }

  // Without a clause the whole class is counted. The result starts at -1, which no count can be,
  // so a call that fails without setting it is not taken for an empty class.
  LONG Count(IFeatureClass* fc, const wchar_t* where = nullptr) {
    ComPtr<IQueryFilter> filter;
    NewQueryFilter(where, &filter);
    LONG n = -1;
    EXPECT_EQ(fc->FeatureCount(filter.Get(), &n), S_OK);
    return n;
  }

  // Members are destroyed in reverse order: the classes, the dataset and the workspace are let go
  // first, then the factory, then server_ and last the folder with the file in it. Moving folder_
  // or server_ below workspace_ would take the database away while references to it are still
  // held.
  ScratchFolder folder_;
  kxtest::ServerDatabase server_;
  ComPtr<IWorkspaceFactory> factory_;
  ComPtr<IWorkspace> workspace_;
  ComPtr<IFeatureWorkspace> features_;
  ComPtr<ISpatialReference> reference_;
  ComPtr<IFeatureDataset> dataset_;
  ComPtr<IFeatureClass> streets_, stops_;
};

TEST_P(SpatialDatabase, FeaturesWrittenAreReadBackThroughWhereClauses) {
  MakeClasses();
  WriteStreets();
  // Speeds are 50, 30 and 80, so the boundary value 50 counts and O'Brien Way drops out.
  EXPECT_EQ(NamesWhere(L"SPEED >= 50"), (std::vector<std::wstring>{L"Main", L"Ring"}));
  EXPECT_EQ(NamesWhere(L"NAME = 'O''Brien Way'"), (std::vector<std::wstring>{L"O'Brien Way"}));
  // The clause may hold a subquery, since it is passed on as SQL. The highest id belongs to Ring,
  // the last row inserted.
  EXPECT_EQ(NamesWhere(L"OBJECTID = (SELECT MAX(OBJECTID) FROM Streets)"), (std::vector<std::wstring>{L"Ring"}));
  EXPECT_EQ(NamesWhere(L""), (std::vector<std::wstring>{L"Main", L"O'Brien Way", L"Ring"}));
  // The stops have KIND 0, 1 and 2, so two of them are above zero.
  EXPECT_EQ(Count(stops_.Get(), L"KIND > 0"), 2);

  // Geometry comes back part by part, vertex by vertex.
  ComPtr<IFeature> feature;
  // Row 2 is O'Brien Way, the street with two parts, which shows whether the part boundary
  // survives storage.
  ASSERT_EQ(streets_->GetFeature(2, &feature), S_OK);
  ComPtr<IGeometry> shape;
  ASSERT_EQ(feature->get_Shape(&shape), S_OK);
  LONG parts = 0, points = 0;
  QueryAs<ILineParts>(shape.Get())->get_PartCount(&parts);
  QueryAs<ILineVertices>(shape.Get())->get_PointCount(&points);
  EXPECT_EQ(parts, 2);
  EXPECT_EQ(points, 4);
  double x, y;
  // Vertices are numbered through the whole line from 0, not per part: with two vertices in each
  // part, vertex 3 is the end of the second part, (0.03, 0.01).
  QueryAs<ILineVertices>(shape.Get())->QueryCoords(3, &x, &y);
  EXPECT_DOUBLE_EQ(x, 0.03);

  // Reopened from the file, the classes keep their dataset, spatial reference and grid.
  ComPtr<IWorkspace> again;
  // The fixture's workspace is still open, so this is a second, simultaneous opening, and the
  // class it gives must be built from what the database stores.
  ASSERT_EQ(factory_->OpenFromFile(Text(Location()), &again), S_OK);
  ComPtr<IFeatureClass> reopened;
  // Asked for in lower case, though it was created as Streets: class names are found regardless of
  // case, as is the shape field further down.
  ASSERT_EQ(again.As<IFeatureWorkspace>()->OpenFeatureClass(Text(L"streets"), &reopened), S_OK);
  ComPtr<IFeatureDataset> owner;
  ASSERT_EQ(reopened->get_FeatureDataset(&owner), S_OK);
  ASSERT_TRUE(owner);
  Text name;
  owner.As<IDataset>()->get_Name(name.Out());
  EXPECT_EQ(name.str(), L"Transport");
  ComPtr<ISpatialReference> stored;
  reopened.As<IGeoDataset>()->get_SpatialReference(&stored);
  VARIANT_BOOL same = VARIANT_FALSE;
  stored->IsEqual(reference_.Get(), &same);
  EXPECT_EQ(same, VARIANT_TRUE);
  stored->IsXYPrecisionEqual(reference_.Get(), &same);
  EXPECT_EQ(same, VARIANT_TRUE);
  ComPtr<IFields> fields;
  reopened->get_Fields(&fields);
  LONG shapeIndex = -1;
  fields->FindField(Text(L"shape"), &shapeIndex);
  ComPtr<IField> shapeField;
  fields->get_Field(shapeIndex, &shapeField);
  ComPtr<IGeometryDef> def;
  shapeField->get_GeometryDef(&def);
  double grid = 0;
  def->get_GridSize(0, &grid);
  EXPECT_EQ(grid, 1000.0);
  Text oidName;
  reopened->get_OIDFieldName(oidName.Out());
  EXPECT_EQ(oidName.str(), L"OBJECTID");
  LONG classId = -1;
  reopened->get_ObjectClassID(&classId);
  EXPECT_GT(classId, 0);
}

// A search row the caller lets go of may be read into again; one the caller keeps, through any
// face, stays as it was read. Either way each row shows its own name, parts and points.
TEST_P(SpatialDatabase, SearchRowsKeptOrLetGoEachShowTheirOwnFeature) {
  MakeClasses();
  WriteStreets();
  // What a test can tell rows apart by. The three streets differ in each of name and vertex count,
  // so a row that shows another row's content is noticed.
  struct Seen {
    std::wstring name;
    LONG parts, points;
  };
  const std::vector<Seen> expected{{L"Main", 1, 2}, {L"O'Brien Way", 2, 4}, {L"Ring", 1, 3}};
  // Reads a row through its IRowValues face and goes from there to the shape. It uses EXPECT
  // because ASSERT needs a function that returns nothing. A row without a shape comes back with
  // zero parts and points, which matches none of the expected rows.
  auto read = [](IRowValues* row) {
    Seen seen{};
    VARIANT v;
    EXPECT_EQ(row->get_Value(2, &v), S_OK);
    if (v.vt == VT_BSTR) seen.name = BstrView(v.bstrVal);
    VariantClear(&v);
    ComPtr<IGeometry> shape;
    EXPECT_EQ(QueryAs<IFeatureShape>(row)->get_Shape(&shape), S_OK);
    if (!shape) return seen;
    QueryAs<ILineParts>(shape.Get())->get_PartCount(&seen.parts);
    QueryAs<ILineVertices>(shape.Get())->get_PointCount(&seen.points);
    return seen;
  };
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "rows kept" : "rows let go");
    ComPtr<IFeatureCursor> cursor;
    // Recycling is asked for in both passes; what differs is only whether the caller still holds
    // the row when the next one is fetched.
    ASSERT_EQ(streets_->Search(nullptr, VARIANT_TRUE, &cursor), S_OK);
    std::vector<ComPtr<IRowValues>> kept;
    std::vector<Seen> seen;
    for (ComPtr<IFeature> feature; cursor->NextFeature(&feature) == S_OK;) {
      seen.push_back(read(feature.As<IRowValues>().Get()));
      // The reference is kept through another interface than the one the cursor returned, so the
      // cursor has to notice that the object is held, not just that its own IFeature pointer was
      // given back.
      if (keep) kept.push_back(feature.As<IRowValues>());
    }
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(seen[i].name, expected[i].name);
      EXPECT_EQ(seen[i].parts, expected[i].parts);
      EXPECT_EQ(seen[i].points, expected[i].points);
      if (keep) {
        // Read again after the cursor has run to its end. Had the cursor read a later street into
        // a kept row, kept[0] would by now show something other than Main with 2 points.
        const Seen later = read(kept[i].Get());
        EXPECT_EQ(later.name, expected[i].name);
        EXPECT_EQ(later.points, expected[i].points);
      }
    }
  }
}

TEST_P(SpatialDatabase, StandardToolsReadEveryFeatureClass) {
  // Whether ogrinfo can be found decides if the test runs at all; without it the test is skipped
  // and not failed.
  if (!OnPath("ogrinfo")) GTEST_SKIP() << "ogrinfo is not installed";
  MakeClasses();
  WriteStreets();
  // A point class named the way a Kalvex names its system junctions.
  auto fields = MakeFields(kGisGeometryPoint, reference_.Get(), {{L"ZELEV", kGisFieldInteger}});
  ComPtr<IFeatureClass> junctions;
  ASSERT_EQ(dataset_->CreateFeatureClass(Text(L"Roads_Junctions"), fields.Get(), nullptr, nullptr, kGisFeatureTypeSimple,
                                         Text(L"SHAPE"), Text(L""), &junctions),
            S_OK);
  ComPtr<IFeature> junction;
  ASSERT_EQ(junctions->CreateFeature(&junction), S_OK);
  junction->putref_Shape(Point(0.5, 0.5).Get());
  ASSERT_EQ(junction->Store(), S_OK);
  // The class and row references are let go before another process opens the database. The
  // workspace itself stays open, so the tool reads beside a live connection.
  streets_ = nullptr;
  stops_ = nullptr;
  junctions = nullptr;
  junction = nullptr;

  // Builds the source string that ogrinfo expects: a PG: connection for the server, a plain path
  // for the file. The two environment variables are read only in the server case and must be set
  // there, because std::string cannot be built from a null pointer.
  const std::string source = OnServer() ? "PG:host=" + std::string(std::getenv("KX_PG_SOCKET_DIR")) + " user=" +
                                              std::string(std::getenv("KX_PG_USER")) + " dbname=" + server_.Name()
                                        : FilePath();
  const std::string listing = CommandOutput("ogrinfo -ro -q '" + source + "' 2>&1");
  // The class was created with the polyline type and is listed as a multi line, which holds
  // streets of one part and of several alike.
  EXPECT_NE(listing.find("Streets (Multi Line String)"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Stops (Point)"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Roads_Junctions (Point)"), std::string::npos) << listing;

  // The clause is wrapped in single quotes for the shell and the column in double quotes for SQL.
  // SPEED = 30 picks out O'Brien Way alone, so the feature count must be 1.
  const std::string streets = CommandOutput("ogrinfo -ro -al -geom=ISO_WKT '" + source + "' Streets -where '\"SPEED\" = 30' 2>&1");
  EXPECT_NE(streets.find("Feature Count: 1"), std::string::npos) << streets;
  EXPECT_NE(streets.find("NAME (String) = O'Brien Way"), std::string::npos) << streets;
  EXPECT_NE(streets.find("MULTILINESTRING ((0.0 0.01,0.01 0.01),(0.02 0.01,0.03 0.01))"), std::string::npos) << streets;
  EXPECT_EQ(streets.find("ERROR"), std::string::npos) << streets;

  const std::string stops = CommandOutput("ogrinfo -ro -al '" + source + "' Stops 2>&1");
  EXPECT_NE(stops.find("Feature Count: 3"), std::string::npos) << stops;
  // The field type has to reach other tools as well: KIND was made a small integer and shows up as
  // a 16-bit one. The value 2 and the point (0.02, 0.01) belong to the last stop.
  EXPECT_NE(stops.find("KIND (Integer(Int16)) = 2"), std::string::npos) << stops;
  EXPECT_NE(stops.find("POINT (0.02 0.01)"), std::string::npos) << stops;
  EXPECT_NE(stops.find("ID[\"EPSG\",4326]"), std::string::npos) << stops;
}

// Defaults are kept by the database: a new row, and a row added before the field, hold them.
TEST_P(SpatialDatabase, FieldDefaultsAreStoredAndFillNewRows) {
  MakeClasses();
  ComPtr<IFeature> before;
  // This row exists before the three fields do, so its values can come only from adding a field
  // with a default to a table that already has rows.
  ASSERT_EQ(stops_->CreateFeature(&before), S_OK);
  // Each value's variant type also chooses the field type in the loop. The empty variant stands
  // for the text field, whose string is allocated there because a BSTR needs an owner that frees
  // it.
  const std::pair<const wchar_t*, VARIANT> defaults[] = {
      {L"DEPOT", Long(7)}, {L"WEIGHT", Real(2.5)}, {L"NOTE", VARIANT{}}};
  for (const auto& [name, value] : defaults) {
    ComPtr<IFieldEdit> field;
    NewField(name, value.vt == VT_I4 ? kGisFieldInteger : value.vt == VT_R8 ? kGisFieldDouble : kGisFieldString, &field);
    VARIANT v = value;
    if (v.vt == VT_EMPTY) {
      field->put_Length(20);
      v.vt = VT_BSTR;
      // The quotes inside the value matter: the default becomes part of the column's definition,
      // and a quote that was not doubled would end the SQL literal early. The text has 13
      // characters and fits the length of 20.
      v.bstrVal = SysAllocString(L"it's 'quoted'");
    }
    ASSERT_EQ(field->put_DefaultValue(v), S_OK);
    VariantClear(&v);
    ASSERT_EQ(stops_->AddField(field.Get()), S_OK);
  }
  ComPtr<IFeatureClass> reopened;
  // A fresh opening of the class makes the field list, and the defaults with it, come through the
  // workspace again instead of from the object the fields were added to.
  ASSERT_EQ(features_->OpenFeatureClass(Text(L"Stops"), &reopened), S_OK);
  ComPtr<IFeature> added;
  ASSERT_EQ(reopened->CreateFeature(&added), S_OK);
  ComPtr<IFeatureCursor> rows;
  ASSERT_EQ(reopened->Search(nullptr, VARIANT_FALSE, &rows), S_OK);
  ComPtr<IFeature> row;
  int seen = 0;
  while (rows->NextFeature(&row) == S_OK) {
    ++seen;
    // Positions are looked up by name, since the fields were added after the class was made. They
    // start at -1, so a name that is not found does not silently read field 0.
    LONG kind = -1, weight = -1, note = -1;
    reopened->FindField(Text(L"DEPOT"), &kind);
    reopened->FindField(Text(L"WEIGHT"), &weight);
    reopened->FindField(Text(L"NOTE"), &note);
    VARIANT v;
    row->get_Value(kind, &v);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 7);
    row->get_Value(weight, &v);
    EXPECT_EQ(v.dblVal, 2.5);
    row->get_Value(note, &v);
    // Fatal, because the line after it uses the variant as a string.
    ASSERT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(BstrView(v.bstrVal), L"it's 'quoted'");
    VariantClear(&v);
  }
  // At least the row made before the fields and the one made after them must have been checked; a
  // cursor that gave nothing would otherwise pass the loop unnoticed.
  EXPECT_GE(seen, 2);
}

TEST_P(SpatialDatabase, BufferedInsertsHandOutTheIdsTheRowsGet) {
  MakeClasses();
  // The rows written here come first so that the shared check starts on a class that already has
  // ids in use.
  WriteStreets();
  CheckBufferedIdsAreTheStoredOnes(stops_.Get());
}

TEST_P(SpatialDatabase, UpdateAndDeleteCursorsRewriteRows) {
  MakeClasses();
  WriteStreets();
  ComPtr<IQueryFilter> filter;
  // Matches Main with 50 and O'Brien Way with 30; Ring with 80 is left alone.
  NewQueryFilter(L"SPEED < 60", &filter);
  ComPtr<IFeatureCursor> cursor;
  ASSERT_EQ(streets_->Update(filter.Get(), VARIANT_FALSE, &cursor), S_OK);
  ComPtr<IFeature> feature;
  while (cursor->NextFeature(&feature) == S_OK) {
    LONG oid = 0;
    feature->get_OID(&oid);
    if (oid == 1) {
      // The new speed of 55 still satisfies the cursor's filter. The loop ends only if the cursor
      // does not hand out the updated row again.
      feature->put_Value(3, Long(55));
      ASSERT_EQ(cursor->UpdateRow(feature.Get()), S_OK);
    } else {
      ASSERT_EQ(cursor->DeleteRow(), S_OK);
    }
  }
  EXPECT_EQ(NamesWhere(L"SPEED = 55"), (std::vector<std::wstring>{L"Main"}));
  // Three streets less the deleted O'Brien Way.
  EXPECT_EQ(Count(streets_.Get()), 2);
  // A null filter means no restriction, so the whole class is emptied.
  EXPECT_EQ(streets_->DeleteSearchedRows(nullptr), S_OK);
  EXPECT_EQ(Count(streets_.Get()), 0);
}

// The class's extent is the bounds of its rows' shapes after every kind of write; a GeoPackage
// answers it from the bounds it keeps beside the rows, which must stay exact for that.
TEST_P(SpatialDatabase, TheExtentIsTheBoundsOfTheRowsAfterEveryWrite) {
  using Box = std::optional<std::array<double, 4>>;
  // The yardstick: goes through each vertex of each stored row, with no use of any kept bounds. No
  // vertex at all gives no box, which is how an empty class is compared with an empty envelope.
  auto rowBounds = [&]() -> Box {
    ComPtr<IFeatureCursor> cursor;
    EXPECT_EQ(streets_->Search(nullptr, VARIANT_FALSE, &cursor), S_OK);
    Box box;
    ComPtr<IFeature> feature;
    while (cursor && cursor->NextFeature(&feature) == S_OK) {
      ComPtr<IGeometry> shape;
      feature->get_Shape(&shape);
      auto vertices = shape.As<ILineVertices>();
      LONG count = 0;
      if (vertices) vertices->get_PointCount(&count);
      for (LONG i = 0; i < count; ++i) {
        double x = 0, y = 0;
        vertices->QueryCoords(i, &x, &y);
        // The first vertex seeds all four sides. Starting from zeros instead would wrongly pull
        // the origin into the box.
        if (!box) box = std::array<double, 4>{x, y, x, y};
        auto& b = *box;
        b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x), std::max(b[3], y)};
      }
    }
    return box;
  };
  auto extent = [&]() -> Box {
    ComPtr<IEnvelope> envelope;
    EXPECT_EQ(streets_.As<IGeoDataset>()->get_Extent(&envelope), S_OK);
    VARIANT_BOOL empty = VARIANT_TRUE;
    envelope.As<IGeometry>()->get_IsEmpty(&empty);
    // The coordinates of an empty envelope are not looked at; it becomes the same missing box that
    // rowBounds gives for a class without vertices.
    if (empty) return std::nullopt;
    std::array<double, 4> b{};
    envelope->QueryCoords(&b[0], &b[1], &b[2], &b[3]);
    return b;
  };
  // What the file keeps, read by another connection: null columns give nothing.
  auto kept = [&]() -> Box {
    // A separate read-only connection sees only what has been committed, so it also shows that the
    // step's write really reached the file.
    sqlite3* db = nullptr;
    Box box;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_open_v2(FilePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT min_x, min_y, max_x, max_y FROM gpkg_contents WHERE table_name = 'Streets'", -1,
                           &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW && sqlite3_column_type(s, 0) != SQLITE_NULL)
      box = std::array<double, 4>{sqlite3_column_double(s, 0), sqlite3_column_double(s, 1),
                                  sqlite3_column_double(s, 2), sqlite3_column_double(s, 3)};
    // The statement goes before the connection, because sqlite3_close refuses to close while a
    // statement is still alive. Both calls accept null, so the way here after a failed open or
    // prepare needs no extra branch.
    sqlite3_finalize(s);
    sqlite3_close(db);
    return box;
  };
  // One walk of an update cursor with three uses: remove deletes the matching rows, a shape
  // replaces theirs, and a null shape changes only SPEED to 5 so that the geometry stays as it
  // was. Steps that select by SPEED have to allow for rows changed this way.
  auto rewrite = [&](const wchar_t* where, IGeometry* shape, bool remove) {
    ComPtr<IQueryFilter> filter;
    NewQueryFilter(where, &filter);
    ComPtr<IFeatureCursor> cursor;
    ASSERT_EQ(streets_->Update(filter.Get(), VARIANT_FALSE, &cursor), S_OK);
    ComPtr<IFeature> feature;
    while (cursor->NextFeature(&feature) == S_OK) {
      if (remove) {
        ASSERT_EQ(cursor->DeleteRow(), S_OK);
        continue;
      }
      // The unbraced else after the assertion belongs to this if; GoogleTest's macros are written
      // so that they do not capture it.
      if (shape) ASSERT_EQ(feature.As<IFeatureShape>()->putref_Shape(shape), S_OK);
      else feature->put_Value(3, Long(5));
      ASSERT_EQ(cursor->UpdateRow(feature.Get()), S_OK);
    }
  };
  // Streets alone, not WriteStreets: the steps insert several times, and WriteStreets expects the
  // stop ids of a GeoPackage to start at 1 each time it runs.
  auto threeStreets = [&] { WriteStreetLines(); };
  MakeClasses();
  // One write and what a GeoPackage is expected to hold after it. The steps build on one another,
  // so keptAfter depends on everything before it and steps cannot be moved or removed alone.
  struct Step {
    const char* what;
    std::function<void()> write;
    bool keptAfter;  // a GeoPackage still keeps the bounds, so the extent needs no reading
  };
  // Bounds stay kept while they can be widened exactly, and are dropped once an edge may have
  // moved in. The first inserts give (0, 0, 2, 2). Shrinking Ring drops them, and later inserts
  // cannot restore them until the class is empty. In the second round Inner widens them to (-3, 0,
  // 2, 4); deleting O'Brien Way, which lies inside, changes nothing, while deleting Inner drops
  // them. A raw statement that deletes rows drops them too, but once the table is empty the next
  // inserts make them exact again.
  const Step steps[] = {
      {"inserts", threeStreets, true},
      {"a shape that pulls the edge in", [&] { rewrite(L"NAME = 'Ring'", Line({{{0.5, 0.5}, {0.6, 0.6}}}).Get(), false); }, false},
      {"inserts after", threeStreets, false},
      {"values alone", [&] { rewrite(L"SPEED = 50", nullptr, false); }, false},
      {"every row deleted", [&] { rewrite(L"", nullptr, true); }, false},
      {"inserts into the empty class", threeStreets, true},
      {"values alone, bounds kept", [&] { rewrite(L"SPEED = 50", nullptr, false); }, true},
      {"a row inside inserted", [&] {
         // A single unbuffered row well within (0, 0, 2, 2), so the box must be kept and must not
         // change.
         ComPtr<IFeatureCursor> cursor;
         ASSERT_EQ(streets_->Insert(VARIANT_FALSE, &cursor), S_OK);
         AddStreet(cursor.Get(), L"Inner", 10, Line({{{0.5, 0.5}, {0.6, 0.6}}}).Get());
       }, true},
      {"a shape inside", [&] { rewrite(L"NAME = 'Inner'", Line({{{0.4, 0.4}, {0.7, 0.7}}}).Get(), false); }, true},
      {"a shape that widens it", [&] { rewrite(L"NAME = 'Inner'", Line({{{-3, 0.5}, {0.5, 4}}}).Get(), false); }, true},
      {"a row inside deleted", [&] { rewrite(L"SPEED = 30", nullptr, true); }, true},
      {"the row on the edge deleted", [&] { rewrite(L"NAME = 'Inner'", nullptr, true); }, false},
      {"every row deleted again", [&] { rewrite(L"", nullptr, true); }, false},
      {"inserts", threeStreets, true},
      {"a statement of the workspace", [&] { ASSERT_EQ(workspace_->ExecuteSQL(Text(L"DELETE FROM \"Streets\" WHERE \"NAME\" = 'Ring'")), S_OK); }, false},
      {"inserts", threeStreets, false},
      {"every row deleted by a statement", [&] {
         // Another class is emptied by a statement first, so the state of Streets has to follow
         // its own rows and not just the latest delete.
         ASSERT_EQ(workspace_->ExecuteSQL(Text(L"DELETE FROM \"Stops\"")), S_OK);
         ASSERT_EQ(workspace_->ExecuteSQL(Text(L"DELETE FROM \"Streets\"")), S_OK);
       }, false},
      {"inserts into the emptied class", threeStreets, true},
      {"every row deleted at once", [&] { ASSERT_EQ(workspace_->ExecuteSQL(Text(L"DELETE FROM \"Streets\"")), S_OK); }, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.write();
    const Box rows = rowBounds();
    // Holds for both kinds after each step, whether the extent came from kept bounds or from
    // reading the rows.
    EXPECT_EQ(extent(), rows);
    if (!OnServer()) {
      const Box stored = kept();
      // Two separate demands: bounds that are present must be exact, and they must be present just
      // when the step says so. Stale bounds fail the first, bounds dropped without need fail the
      // second.
      if (stored) {
        EXPECT_EQ(stored, rows);
      }
      EXPECT_EQ(stored.has_value(), step.keptAfter);
    }
  }
}

// Point rows handed to an insert cursor without buffer or geometry objects are held, numbered and
// stored as buffered rows are; a value the field cannot hold, or a class of lines, is refused.
TEST_P(SpatialDatabase, PointsInsertedWithoutObjectsAreStoredAsBufferedRows) {
  MakeClasses();
  ComPtr<IFeatureCursor> cursor;
  ASSERT_EQ(stops_->Insert(VARIANT_TRUE, &cursor), S_OK);
  // The same cursor offers a second face for points, so rows from both ways of inserting share one
  // buffer and one run of ids.
  auto points = cursor.As<ICursorPointInsert>();
  ASSERT_TRUE(points);
  ComPtr<IRowValues> buffer;
  ASSERT_EQ(stops_->CreateFeatureBuffer(&buffer), S_OK);
  ASSERT_EQ(buffer->put_Value(2, Long(7)), S_OK);
  ASSERT_EQ(buffer.As<IFeatureShape>()->putref_Shape(Point(1, 2).Get()), S_OK);
  VARIANT first;
  ASSERT_EQ(cursor->InsertFeature(buffer.Get(), &first), S_OK);
  LONG second = -1, third = -1, refused = -1;
  // Takes x, y, the position of one field and its value. Field -1 in the next call means that no
  // value is given, and that row's KIND must then read back as null.
  ASSERT_EQ(points->InsertPoint(3, 4, 2, 8, &second), S_OK);
  ASSERT_EQ(points->InsertPoint(5, 6, -1, 0, &third), S_OK);
  // KIND is a 16-bit field, so 70000 cannot be held. The next call names field 9, which the class
  // does not have. Both are refused at the call and not at the Flush.
  EXPECT_TRUE(FAILED(points->InsertPoint(7, 8, 2, 70000, &refused)));
  EXPECT_EQ(points->InsertPoint(7, 8, 9, 1, &refused), E_INVALIDARG);
  EXPECT_EQ(Count(stops_.Get()), 0);  // held until the buffer is written
  ASSERT_EQ(cursor->Flush(), S_OK);
  // The first row came through a buffer and the next two without one, yet the ids run on without a
  // gap.
  EXPECT_EQ(second, first.lVal + 1);
  EXPECT_EQ(third, first.lVal + 2);
  // Three and not five: the two refused points left nothing behind in the buffer to be written.
  EXPECT_EQ(Count(stops_.Get()), 3);
  struct Expected {
    LONG oid;
    double x, y;
    // An empty optional stands for the row inserted without a field value, which must read back as
    // null and not as 0.
    std::optional<LONG> kind;
  };
  for (const Expected& e : {Expected{second, 3, 4, 8}, Expected{third, 5, 6, std::nullopt}}) {
    ComPtr<IFeature> stored;
    ASSERT_EQ(stops_->GetFeature(e.oid, &stored), S_OK);
    ComPtr<IGeometry> shape;
    ASSERT_EQ(stored->get_Shape(&shape), S_OK);
    double x = 0, y = 0;
    ASSERT_EQ(shape.As<IPointShape>()->QueryCoords(&x, &y), S_OK);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(e.x, e.y));
    VARIANT kind;
    stored->get_Value(2, &kind);
    // A small integer may arrive as a 16-bit or a 32-bit variant, so the member is picked by the
    // type before comparing.
    if (e.kind) EXPECT_EQ(kind.vt == VT_I2 ? kind.iVal : kind.lVal, *e.kind);
    else EXPECT_EQ(kind.vt, VT_NULL);
  }

  ComPtr<IFeatureCursor> lines;
  ASSERT_EQ(streets_->Insert(VARIANT_TRUE, &lines), S_OK);
  LONG none = -1;
  // A cursor on a line class still answers the point interface; it is the insert itself that is
  // refused.
  EXPECT_EQ(lines.As<ICursorPointInsert>()->InsertPoint(1, 1, -1, 0, &none), E_NOINTERFACE);
}

// A buffered write of many rows stores each under the id it was promised with its values; when a
// row in the middle cannot be stored, none of the write is.
// One buffer filled anew for each row, past several of the cursor's batches: every row is stored
// as it was set when inserted, a null shape included, under the id it was handed.
TEST_P(SpatialDatabase, OneBufferReusedOverSeveralBatchesStoresEachRowAsSet) {
  MakeClasses();
  ComPtr<IFeatureCursor> cursor;
  ASSERT_EQ(stops_->Insert(VARIANT_TRUE, &cursor), S_OK);
  ComPtr<IRowValues> buffer;
  ASSERT_EQ(stops_->CreateFeatureBuffer(&buffer), S_OK);
  constexpr LONG kRows = 2100;
  // Each seventh row, starting with row 3, has no shape. Among the rows checked below these are 3,
  // 1025 and 2047, so null shapes also fall right next to the multiples of 1024.
  const auto nullShape = [](LONG i) { return i % 7 == 3; };
  std::vector<LONG> ids;
  // The same buffer object is overwritten on each round while earlier rows are still held, so the
  // cursor must have taken a row's values and shape at InsertFeature. If it merely remembered the
  // buffer, held rows would end up looking like the last one.
  for (LONG i = 0; i < kRows; ++i) {
    ASSERT_EQ(buffer->put_Value(2, Long(i)), S_OK);
    ASSERT_EQ(buffer.As<IFeatureShape>()->putref_Shape(nullShape(i) ? nullptr : Point(i, -i).Get()), S_OK);
    VARIANT oid;
    ASSERT_EQ(cursor->InsertFeature(buffer.Get(), &oid), S_OK);
    ASSERT_EQ(oid.vt, VT_I4);
    if (!ids.empty()) {
      // Ids are handed out before the rows are stored, so they must run on without a gap where one
      // batch ends and the next begins.
      ASSERT_EQ(oid.lVal, ids.back() + 1);
    }
    ids.push_back(oid.lVal);
  }
  ASSERT_EQ(cursor->Flush(), S_OK);
  EXPECT_EQ(Count(stops_.Get()), kRows);
  // Samples both sides of 1024 and 2048, where a mix-up between batches would show, along with the
  // first and last rows and the first one with a null shape.
  for (LONG i : {0, 3, 1023, 1024, 1025, 2047, 2048, 2049, kRows - 1}) {
    ComPtr<IFeature> stored;
    ASSERT_EQ(stops_->GetFeature(ids[i], &stored), S_OK) << i;
    VARIANT kind;
    stored->get_Value(2, &kind);
    EXPECT_EQ(kind.vt == VT_I2 ? kind.iVal : kind.lVal, i);
    ComPtr<IGeometry> shape;
    ASSERT_EQ(stored->get_Shape(&shape), S_OK);
    // Starts as empty, so a null shape pointer and an empty geometry object count as the same
    // answer.
    VARIANT_BOOL empty = VARIANT_TRUE;
    if (shape) shape->get_IsEmpty(&empty);
    EXPECT_EQ(empty == VARIANT_TRUE, nullShape(i)) << i;
    // The emptiness was already compared above; there are no coordinates to read for these rows.
    if (nullShape(i) || !shape) continue;
    double x = 0, y = 0;
    shape.As<IPointShape>()->QueryCoords(&x, &y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(double(i), double(-i))) << i;
  }
}

TEST_P(SpatialDatabase, AManyRowBufferedWriteStoresEveryRowOrNone) {
  MakeClasses();
  // Holds count points with KIND counting up from kindFrom, notes the promised ids, then runs
  // before() while the rows are numbered but not yet stored, and returns what the Flush says. That
  // gap is where the second use lets something else interfere.
  auto write = [&](LONG count, LONG kindFrom, std::vector<LONG>* ids, const std::function<void()>& before) {
    ComPtr<IFeatureCursor> cursor;
    EXPECT_EQ(stops_->Insert(VARIANT_TRUE, &cursor), S_OK);
    auto points = cursor.As<ICursorPointInsert>();
    for (LONG i = 0; i < count; ++i) {
      LONG oid = -1;
      EXPECT_EQ(points->InsertPoint(i, -i, 2, kindFrom + i, &oid), S_OK);
      ids->push_back(oid);
    }
    before();
    return cursor->Flush();
  };
  std::vector<LONG> ids;
  ASSERT_EQ(write(70, 100, &ids, [] {}), S_OK);
  EXPECT_EQ(Count(stops_.Get()), 70);
  // The samples lie on both sides of 32 and 64 and at both ends, so rows that changed places
  // between groups of that size would show.
  for (LONG i : {0, 31, 32, 63, 64, 69}) {
    ComPtr<IFeature> stored;
    ASSERT_EQ(stops_->GetFeature(ids[i], &stored), S_OK);
    VARIANT kind;
    stored->get_Value(2, &kind);
    EXPECT_EQ(kind.vt == VT_I2 ? kind.iVal : kind.lVal, 100 + i);
    ComPtr<IGeometry> shape;
    stored->get_Shape(&shape);
    double x = 0, y = 0;
    shape.As<IPointShape>()->QueryCoords(&x, &y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(double(i), double(-i)));
  }

  // Another writer takes an id promised to a row in the middle of the write.
  BSTR oidName = nullptr;
  stops_->get_OIDFieldName(&oidName);
  // Copied into a string, since the BSTR behind the view was freed by the time the statement is
  // composed if only the view were kept.
  const std::wstring oidField(BstrView(oidName));
  SysFreeString(oidName);
  ids.clear();
  EXPECT_TRUE(FAILED(write(70, 200, &ids, [&] {
    // By now ids holds all 70 promised ids. Number 45 belongs to the 46th row, so the write fails
    // with rows both before and after the one that collides.
    const std::wstring sql = L"INSERT INTO \"Stops\" (\"" + oidField + L"\") VALUES (" + std::to_wstring(ids[45]) + L")";
    ASSERT_EQ(workspace_->ExecuteSQL(Text(sql.c_str())), S_OK);
  })));
  // The 70 rows of the first write plus the one put in by the statement.
  EXPECT_EQ(Count(stops_.Get()), 71);
  // The second write used KIND 200 to 269 and the first 100 to 169, while the statement's row has
  // no KIND, so this clause would find just the remains of the failed write.
  EXPECT_EQ(Count(stops_.Get(), L"KIND >= 200"), 0);
}

TEST_P(SpatialDatabase, SpatialFilterFindsFeaturesThatMeetTheGeometry) {
  MakeClasses();
  WriteStreets();
  ComPtr<ISpatialFilter> filter;
  ASSERT_EQ(CreateByClsid(CLSID_GisQueryFilter, &filter), S_OK);
  filter->put_SpatialRel(kGisSpatialRelIntersects);
  Text shapeField;
  streets_->get_ShapeFieldName(shapeField.Out());
  filter->put_GeometryField(shapeField);
  // Lines that merely touch the point at an end count as intersecting. Ring begins at (1, 1) and
  // stays out.
  filter->putref_Geometry(Point(0, 0.01).Get());  // where Main ends and O'Brien Way starts
  ComPtr<IFeatureCursor> cursor;
  ASSERT_EQ(streets_->Search(filter.Get(), VARIANT_FALSE, &cursor), S_OK);
  std::vector<LONG> oids;
  ComPtr<IFeature> feature;
  while (cursor->NextFeature(&feature) == S_OK) {
    LONG oid;
    feature->get_OID(&oid);
    oids.push_back(oid);
  }
  EXPECT_EQ(oids, (std::vector<LONG>{1, 2}));
}

TEST_P(SpatialDatabase, QueriesCountAndAggregateThroughTheWorkspace) {
  MakeClasses();
  WriteStreets();
  ComPtr<IWorkspaceQuery> query;
  ASSERT_EQ(features_->CreateQueryDef(&query), S_OK);
  query->put_Tables(Text(L"Streets"));
  // The select list is handed over as text, with aggregates in it, and the row's values are then
  // numbered in the order of that list.
  query->put_SubFields(Text(L"COUNT(*), MIN(OBJECTID), MAX(OBJECTID)"));
  ComPtr<ICursor> cursor;
  ASSERT_EQ(query->Evaluate(&cursor), S_OK);
  ComPtr<IRow> row;
  ASSERT_EQ(cursor->NextRow(&row), S_OK);
  VARIANT count, low, high;
  row->get_Value(0, &count);
  row->get_Value(1, &low);
  row->get_Value(2, &high);
  // The type is part of the check: callers read lVal, so a count that the database delivers in a
  // wider integer still has to arrive as a 32-bit one.
  EXPECT_EQ(count.vt, VT_I4);
  EXPECT_EQ(count.lVal, 3);
  EXPECT_EQ(low.lVal, 1);
  EXPECT_EQ(high.lVal, 3);
  // An aggregate without grouping gives exactly one row, and the end of the rows is S_FALSE, not
  // an error.
  EXPECT_EQ(cursor->NextRow(&row), S_FALSE);

  auto syntax = workspace_.As<IWorkspaceSqlSyntax>();
  Text qualified;
  syntax->QualifyColumnName(Text(L"Streets"), Text(L"NAME"), qualified.Out());
  // Both parts are quoted separately. One pair of quotes around the whole would name a single
  // column with a dot in it.
  EXPECT_EQ(qualified.str(), L"\"Streets\".\"NAME\"");
  Text database, owner, table;
  syntax->ParseTableName(Text(L"Streets"), database.Out(), owner.Out(), table.Out());
  EXPECT_EQ(table.str(), L"Streets");
  // A plain table name has no database part, and the output must come back empty.
  EXPECT_EQ(database.str(), L"");
}

// Catalog rows written the way the stored-definition records write them.
class SystemTables : public SpatialDatabase {
 protected:
  // Tells which catalog table the workspace works with. The answer must be a real boolean variant,
  // because the callers read boolVal.
  bool KeepsExtensionTable() {
    ComPtr<IWorkspaceProperty> property;
    EXPECT_EQ(workspace_.As<IWorkspacePropertyQuery>()->GetProperty(1, 11, &property), S_OK);
    VARIANT keeps;
    property->get_PropertyValue(&keeps);
    EXPECT_EQ(keeps.vt, VT_BOOL);
    return keeps.boolVal != VARIANT_FALSE;
  }

  // Goes through the workspace's cached dataset table instead of running SQL. The id starts at -2
  // so that an untouched output can be told from -1, the value the lookups in these tests give for
  // a missing name.
  LONG DatasetId(const wchar_t* name) {
    ComPtr<IUnknown> table;
    EXPECT_EQ(workspace_.As<IWorkspaceSystemTableCache>()->GetTable(kGisSystemTableFeatureDatasets, &table), S_OK);
    auto index = QueryAs<ICachedDatasetIndex>(table.Get());
    LONG id = -2;
    EXPECT_TRUE(index && index->FindIdByName(Text(name), &id, 0) == S_OK);
    return id;
  }

  // Inserts one catalog row through the ordinary table interfaces and returns the id the database
  // gave it. A negative datasetType means that the table has no such column to fill.
  LONG AddRow(const wchar_t* table, const wchar_t* name, LONG datasetId, LONG datasetType = -1) {
    ComPtr<ITable> rows;
    EXPECT_EQ(features_->OpenTable(Text(table), &rows), S_OK);
    ComPtr<ICursor> cursor;
    EXPECT_EQ(rows->Insert(VARIANT_FALSE, &cursor), S_OK);
    ComPtr<IRowValues> buffer;
    rows->CreateRowBuffer(&buffer);
    LONG at = -1;
    // Positions are asked for by column name, so the helper works on either catalog table whatever
    // the order of its columns.
    cursor->FindField(Text(c_fnKalvexsName), &at);
    VARIANT text;
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(name);
    EXPECT_EQ(buffer->put_Value(at, text), S_OK);
    VariantClear(&text);
    cursor->FindField(Text(c_fnKalvexsDatasetID), &at);
    EXPECT_EQ(buffer->put_Value(at, Long(datasetId)), S_OK);
    if (datasetType >= 0) {
      cursor->FindField(Text(c_fnExtensionDatasetsDatasetType), &at);
      EXPECT_EQ(buffer->put_Value(at, Long(datasetType)), S_OK);
    }
    VARIANT oid;
    EXPECT_EQ(cursor->InsertRow(buffer.Get(), &oid), S_OK);
    return oid.lVal;
  }

  // Which rows this shows depends on the mode of the workspace, so a test that turns on the
  // extension table does so before calling it.
  ComPtr<ICachedSystemTable> Catalog() {
    ComPtr<IUnknown> table;
    EXPECT_EQ(workspace_.As<IWorkspaceSystemTableCache>()->GetTable(kGisSystemTableKalvexs, &table), S_OK);
    return QueryAs<ICachedSystemTable>(table.Get());
  }

  // Collects the id column in cursor order. The column is found by name, so it works for whole
  // catalog rows and for a query that selects just a few columns.
  std::vector<LONG> Ids(ICursor* cursor) {
    std::vector<LONG> ids;
    LONG at = -1;
    cursor->FindField(Text(c_fnKalvexsID), &at);
    ComPtr<IRow> row;
    while (cursor->NextRow(&row) == S_OK) {
      VARIANT v;
      row->get_Value(at, &v);
      ids.push_back(v.lVal);
    }
    return ids;
  }
};

TEST_P(SystemTables, CatalogRowsAreFoundByNameAndFeatureDataset) {
  MakeClasses();
  EXPECT_FALSE(KeepsExtensionTable());
  // The dataset was created as Transport; finding it in capitals shows that the lookup ignores
  // case.
  const LONG transport = DatasetId(L"TRANSPORT");
  EXPECT_GT(transport, 0);
  const LONG roads = AddRow(c_tnKalvexs, L"Roads", transport);
  const LONG quoted = AddRow(c_tnKalvexs, L"O'Brien Net", transport);
  // Belongs to another dataset id, so a lookup by Transport's id that ignored its argument would
  // return this row as well.
  const LONG elsewhere = AddRow(c_tnKalvexs, L"Rail", transport + 1);

  auto catalog = Catalog();
  ASSERT_TRUE(catalog);
  // A hit ignores case and copes with a quote in the name. A mere beginning of a name is no hit,
  // and text that looks like SQL is compared as a name and finds nothing.
  struct Case {
    const wchar_t* name;
    HRESULT result;
    LONG id;
  } cases[] = {{L"roads", S_OK, roads}, {L"O'BRIEN NET", S_OK, quoted}, {L"Road", S_FALSE, -1},
               {L"x' OR '1'='1", S_FALSE, -1}};
  for (const Case& c : cases) {
    LONG id = -2, dataset = -2;
    EXPECT_EQ(catalog->FindRowID(Text(c.name), &id, &dataset, 0), c.result) << WideToUtf8(c.name);
    EXPECT_EQ(id, c.id);
    // On a miss both outputs are overwritten with -1, so a caller cannot go on with an id left
    // from an earlier call; the -2 set before each call makes that visible.
    EXPECT_EQ(dataset, c.result == S_OK ? transport : -1);
  }
  ComPtr<ICursor> rows;
  ASSERT_EQ(catalog->GetRowsByDatasetID(transport, &rows), S_OK);
  EXPECT_EQ(Ids(rows.Get()), (std::vector<LONG>{roads, quoted}));
  ASSERT_EQ(catalog.As<ICachedTableRows>()->GetRows(&rows), S_OK);
  EXPECT_EQ(Ids(rows.Get()), (std::vector<LONG>{roads, quoted, elsewhere}));
  EXPECT_EQ(workspace_.As<IWorkspaceSystemTableCache>()->Refresh(25), S_OK);
  ComPtr<IUnknown> none;
  // An unknown table number is answered with S_FALSE and a null pointer, not with an error code.
  EXPECT_EQ(workspace_.As<IWorkspaceSystemTableCache>()->GetTable(7, &none), S_FALSE);
  EXPECT_FALSE(none);

  // The catalog's own join of feature datasets and rows, with qualified columns.
  auto syntax = workspace_.As<IWorkspaceSqlSyntax>();
  auto qualify = [&](const wchar_t* table, const wchar_t* column) {
    Text out;
    syntax->QualifyColumnName(Text(table), Text(column), out.Out());
    return out.str();
  };
  ComPtr<IWorkspaceQuery> query;
  ASSERT_EQ(features_->CreateQuery(&query), S_OK);
  query->put_Tables(Text(std::wstring(c_tnFeatureDatasets) + L", " + c_tnKalvexs));
  query->put_SubFields(Text(qualify(c_tnKalvexs, c_fnKalvexsID) + L", " + qualify(c_tnKalvexs, c_fnKalvexsName)));
  query->put_WhereClause(Text(qualify(c_tnFeatureDatasets, c_fnFeatureDatasetsID) + L" = " +
                              qualify(c_tnKalvexs, c_fnKalvexsDatasetID) + L" AND UPPER(" +
                              qualify(c_tnFeatureDatasets, c_fnFeatureDatasetsName) + L") = 'TRANSPORT'"));
  ASSERT_EQ(query->Evaluate(&rows), S_OK);
  LONG at = -1;
  // The name is the second column of the select list, hence position 1.
  rows->FindField(Text(qualify(c_tnKalvexs, c_fnKalvexsName)), &at);
  EXPECT_EQ(at, 1);
  // The dataset table has a column of its own for names, but it was not selected. The qualified
  // name must not be matched by its last part alone.
  rows->FindField(Text(qualify(c_tnFeatureDatasets, c_fnKalvexsName)), &at);
  EXPECT_EQ(at, -1);
  // Rail drops out because its dataset id belongs to no row that is called Transport.
  EXPECT_EQ(Ids(rows.Get()), (std::vector<LONG>{roads, quoted}));
}

TEST_P(SystemTables, ExtensionDatasetTableHoldsOnlyItsTypeForTheCatalog) {
  MakeClasses();
  // Switches the workspace over before any catalog row is written; from here on the catalog reads
  // the extension dataset table.
  ASSERT_EQ(workspace_.As<IWorkspaceSystemTablesSetup>()->KeepExtensionDatasets(), S_OK);
  EXPECT_TRUE(KeepsExtensionTable());
  const LONG transport = DatasetId(L"Transport");
  // The two rows share name and dataset and differ only in type, so the lookups below can tell
  // them apart by nothing else.
  const LONG kalvex = AddRow(c_tnExtensionDatasets, L"Roads", transport, 19);
  AddRow(c_tnExtensionDatasets, L"Roads", transport, 7);
  auto catalog = Catalog();
  LONG id = -2;
  // The dataset output is optional here and passed as null.
  EXPECT_EQ(catalog->FindRowID(Text(L"Roads"), &id, nullptr, 0), S_OK);
  EXPECT_EQ(id, kalvex);
  ComPtr<ICursor> rows;
  ASSERT_EQ(catalog->GetRowsByDatasetID(transport, &rows), S_OK);
  EXPECT_EQ(Ids(rows.Get()), (std::vector<LONG>{kalvex}));

  // A second open of the file keeps the mode.
  ComPtr<IWorkspace> again;
  ASSERT_EQ(factory_->OpenFromFile(Text(Location()), &again), S_OK);
  ComPtr<IWorkspaceProperty> property;
  ASSERT_EQ(again.As<IWorkspacePropertyQuery>()->GetProperty(1, 11, &property), S_OK);
  VARIANT keeps;
  property->get_PropertyValue(&keeps);
  // Read through a second opening, so the mode has to be something the database stores and not a
  // flag of the first workspace object.
  EXPECT_EQ(keeps.boolVal, VARIANT_TRUE);
}

TEST_P(SystemTables, SpatialDatabaseHelpersAnswerFromTheSystemTables) {
  MakeClasses();
  AddRow(c_tnKalvexs, L"Roads", DatasetId(L"Transport"));

  // Each flag starts as the opposite of what the call must set, so a helper that leaves it
  // untouched fails.
  bool owned = false, inner = true;
  ASSERT_EQ(SorbaneUtil::StartTransaction(workspace_.Get(), &owned), S_OK);
  EXPECT_TRUE(owned);
  EXPECT_EQ(SorbaneUtil::StartTransaction(workspace_.Get(), &inner), S_FALSE);
  EXPECT_FALSE(inner);
  // Only the caller that really started the transaction may end it. With inner false the commit
  // does nothing and says so by S_FALSE, and the transaction is seen to be still open before the
  // owner aborts it.
  EXPECT_EQ(SorbaneUtil::CommitTransaction(workspace_.Get(), inner), S_FALSE);
  VARIANT_BOOL open = VARIANT_FALSE;
  workspace_.As<IWorkspaceTransactions>()->IsInTransaction(&open);
  EXPECT_EQ(open, VARIANT_TRUE);
  EXPECT_EQ(SorbaneUtil::AbortTransaction(workspace_.Get(), owned), S_OK);
  workspace_.As<IWorkspaceTransactions>()->IsInTransaction(&open);
  EXPECT_EQ(open, VARIANT_FALSE);

  // A part of -1 means that it is not asked about. The database answers as release 2.2: 1.9.9 lies
  // below it although its later parts are larger, so the parts must be compared in order, while
  // 2.3 and 3 lie above.
  struct Release {
    LONG major, minor, bugfix;
    VARIANT_BOOL atOrAbove;
  } releases[] = {{2, 2, -1, VARIANT_TRUE}, {2, 2, 0, VARIANT_TRUE}, {1, 9, 9, VARIANT_TRUE},
                  {2, 3, -1, VARIANT_FALSE}, {3, -1, -1, VARIANT_FALSE}};
  for (const Release& r : releases) {
    // Starts at a value that is neither VARIANT_TRUE nor VARIANT_FALSE, so an answer that was
    // never written cannot match.
    VARIANT_BOOL answer = 2;
    ASSERT_EQ(SorbaneUtil::IsAtOrAboveRelease(workspace_.Get(), r.major, r.minor, r.bugfix, &answer), S_OK);
    EXPECT_EQ(answer, r.atOrAbove) << r.major << "." << r.minor << "." << r.bugfix;
  }

  for (const wchar_t* good : {L"Roads", L"Roads_2"}) EXPECT_EQ(SorbaneUtil::IsValidNameString(workspace_.Get(), Text(good)), S_OK);
  for (const wchar_t* bad : {L"", L"..", L"a/b", L"x\"y"})
    EXPECT_EQ(SorbaneUtil::IsValidNameString(workspace_.Get(), Text(bad)), S_FALSE) << WideToUtf8(bad);

  Text stored;
  // The lookup ignores case but returns the name as it is stored, so callers can show the original
  // spelling.
  EXPECT_EQ(SorbaneUtil::GetVtlObjectName(features_.Get(), c_tnKalvexs, Text(L"ROADS"), stored.Out()), S_OK);
  EXPECT_EQ(stored.str(), L"Roads");
  EXPECT_EQ(SorbaneUtil::GetVtlObjectName(features_.Get(), c_tnKalvexs, Text(L"Rail"), nullptr), S_FALSE);

  LONG id = -2;
  EXPECT_EQ(SorbaneUtil::GetFeatureDatasetID(workspace_.Get(), Text(L"transport"), &id), S_OK);
  EXPECT_EQ(id, DatasetId(L"Transport"));
  // A miss is S_FALSE, and the id is reset to -1 instead of keeping the one found just before.
  EXPECT_EQ(SorbaneUtil::GetFeatureDatasetID(workspace_.Get(), Text(L"Nowhere"), &id), S_FALSE);
  EXPECT_EQ(id, -1);
  LONG classId = 0;
  streets_->get_ObjectClassID(&classId);
  EXPECT_EQ(SorbaneUtil::ReadObjectClassesRecord(workspace_.Get(), Text(L"STREETS"), &id), S_OK);
  EXPECT_EQ(id, classId);

  // The catalog row called Roads is not a logical network. The id exists only after the network of
  // that name has been created below.
  EXPECT_EQ(SorbaneUtil::GetLogicalNetworkId(workspace_.Get(), Text(L"Roads"), &id), S_FALSE);
  EXPECT_EQ(id, -1);
  ComPtr<ILogicalNetwork> network;
  ASSERT_EQ(workspace_.As<IWorkspaceLogicalNetworks>()->CreateLogicalNetwork(Text(L"Roads"), kOpenReadWrite, Text(L""),
                                                                             VARIANT_FALSE, 0, 0, 0, &network),
            S_OK);
  EXPECT_EQ(SorbaneUtil::GetLogicalNetworkId(workspace_.Get(), Text(L"roads"), &id), S_OK);
  EXPECT_GT(id, 0);

  ComPtr<ISpatialReference> same, finer;
  NewSpatialReference(4326, L"GCS_WGS_1984", kGisSrGeographic, &same);
  NewSpatialReference(4326, L"GCS_WGS_1984", kGisSrGeographic, &finer);
  double x = 0, y = 0, precision = 0;
  // The origin is read first and passed back unchanged, so the two references differ in precision
  // alone. That has to be enough to make them unequal although code and name agree.
  QueryAs<ISpatialReferenceUnits>(finer.Get())->QueryXYPrecision(&x, &y, &precision);
  QueryAs<ISpatialReferenceUnits>(finer.Get())->SetXYPrecision(x, y, precision * 10);
  EXPECT_EQ(SorbaneUtil::SpatialReferencesEqual(reference_.Get(), same.Get()), S_OK);
  EXPECT_EQ(SorbaneUtil::SpatialReferencesEqual(reference_.Get(), finer.Get()), S_FALSE);
}

TEST_P(SystemTables, StatementsAndDropsGoThroughTheDatabaseFaces) {
  MakeClasses();
  // A catalog statement as the deletion composes it: quoted table, quoted column, a number.
  const LONG roads = AddRow(c_tnKalvexs, L"Roads", 1);
  Text table, column;
  ASSERT_EQ(workspace_.As<IWorkspaceNameQualifier>()->QualifyTableName(Text(c_tnKalvexs), table.Out()), S_OK);
  EXPECT_EQ(table.str(), L"\"KX_Kalvexs\"");
  // A quote inside a table name is refused, not doubled.
  EXPECT_EQ(workspace_.As<IWorkspaceNameQualifier>()->QualifyTableName(Text(L"a\"b"), column.Out()), GIS_E_BAD_NAME);
  // The table name goes in already quoted. The result must not be quoted a second time, or the
  // statement below would name a table that does not exist.
  ASSERT_EQ(workspace_.As<IWorkspaceSqlSyntax>()->QualifyColumnName(table, Text(c_fnKalvexsID), column.Out()), S_OK);
  EXPECT_EQ(column.str(), L"\"KX_Kalvexs\".\"ID\"");
  ComPtr<ITable> opened;
  // Opening also accepts the quoted form that the qualifier returned.
  ASSERT_EQ(features_->OpenTable(table, &opened), S_OK);
  ASSERT_EQ(workspace_->ExecuteStatement(
                Text(L"DELETE FROM " + table.str() + L" WHERE " + column.str() + L" = " + std::to_wstring(roads))),
            S_OK);
  LONG left = -1;
  opened->RowCount(nullptr, &left);
  EXPECT_EQ(left, 0);

  // Created by plain SQL without going through the workspace's own table creation, which shows
  // that DropByName can also remove a table made that way.
  ASSERT_EQ(workspace_->ExecuteStatement(Text(L"CREATE TABLE N_1_Desc (Key TEXT, Value TEXT)")), S_OK);
  auto schema = workspace_.As<IWorkspaceSchemaEdit>();
  ASSERT_TRUE(schema);
  EXPECT_EQ(schema->DropByName(Text(L"N_1_Desc")), S_OK);
  // Dropping it again gives a distinct code for a missing table, while a malformed name is refused
  // with another.
  EXPECT_EQ(schema->DropByName(Text(L"N_1_Desc")), GIS_E_NOT_FOUND);
  EXPECT_EQ(schema->DropByName(Text(L"../N_1_Desc")), GIS_E_BAD_NAME);
  EXPECT_EQ(schema->DropByName(Text(L"Stops")), S_OK);
  ComPtr<IFeatureClass> gone;
  EXPECT_EQ(features_->OpenFeatureClass(Text(L"Stops"), &gone), E_FAIL);
  // The workspace's statement runs one statement only.
  EXPECT_TRUE(FAILED(workspace_->ExecuteStatement(Text(L"DELETE FROM KX_Kalvexs; DROP TABLE KX_Kalvexs"))));
  ComPtr<ITable> kept;
  // The refused pair of statements must not have dropped the catalog table on the way.
  EXPECT_EQ(features_->OpenTable(Text(c_tnKalvexs), &kept), S_OK);
}

TEST_P(SpatialDatabase, NamesThatEscapeOrBreakQuotingAreRefused) {
  // Names that climb out of a folder, are empty, or carry quotes that could end an SQL literal or
  // identifier. Creating and opening must both refuse each of them with the same code.
  const wchar_t* bad[] = {L"../outside", L"a/b", L"a\\b", L"..", L"", L"x\"; DROP TABLE gpkg_contents; --", L"it's"};
  for (const wchar_t* name : bad) {
    auto fields = MakeFields(kGisGeometryNull, nullptr, {});
    ComPtr<ITable> table;
    EXPECT_EQ(features_->CreateTable(Text(name), fields.Get(), nullptr, nullptr, Text(L""), &table), GIS_E_BAD_NAME) << name;
    EXPECT_EQ(features_->OpenTable(Text(name), &table), GIS_E_BAD_NAME) << name;
  }
  // The string is now an a followed by a zero character, with a length of 2. Code that stopped at
  // the zero would see the acceptable name a, so the full length has to be looked at.
  std::wstring withNul = L"ab";
  withNul[1] = 0;
  ComPtr<ITable> table;
  EXPECT_EQ(features_->OpenTable(Text(withNul), &table), GIS_E_BAD_NAME);
  // What follows concerns the folder that a file workspace is made in, which a server does not
  // have.
  if (OnServer()) return;
  ComPtr<IWorkspace> outside;
  EXPECT_EQ(factory_->Create(Text(folder_.wpath()), Text(L"../escape"), &outside), GIS_E_BAD_NAME);
  // The error code alone is not enough: the folder above the scratch folder must not have gained a
  // file either.
  EXPECT_FALSE(std::filesystem::exists(folder_.path().parent_path() / "escape.gpkg"));
}

TEST_P(SpatialDatabase, WhereClauseIsOneStatementAndValuesAreStoredVerbatim) {
  MakeClasses();
  WriteStreets();
  ComPtr<IQueryFilter> filter;
  NewQueryFilter(L"1 = 1; DROP TABLE Streets", &filter);
  ComPtr<IFeatureCursor> cursor;
  EXPECT_EQ(streets_->Search(filter.Get(), VARIANT_FALSE, &cursor), GIS_E_SQL);
  // The text is refused as a whole. If its first statement had run before the second was noticed,
  // Stops would be empty, and the count of 3 below rules that out.
  EXPECT_EQ(workspace_->ExecuteSQL(Text(L"DELETE FROM Stops; DROP TABLE Streets")), GIS_E_SQL);
  EXPECT_EQ(Count(streets_.Get()), 3);
  EXPECT_EQ(Count(stops_.Get()), 3);
  // A value that looks like SQL is only a value.
  EXPECT_EQ(NamesWhere(L"NAME = 'O''Brien Way'").size(), 1u);
}

TEST_P(SpatialDatabase, AbortedTransactionLeavesNoRow) {
  MakeClasses();
  auto transactions = workspace_.As<IWorkspaceTransactions>();
  ASSERT_EQ(transactions->StartTransaction(), S_OK);
  // A second start goes on in the open transaction: the abort below still takes everything.
  EXPECT_EQ(transactions->StartTransaction(), S_FALSE);
  WriteStreets();
  // Rows written inside the open transaction are visible to the workspace that wrote them.
  EXPECT_EQ(Count(streets_.Get()), 3);
  ASSERT_EQ(transactions->AbortTransaction(), S_OK);
  EXPECT_EQ(Count(streets_.Get()), 0);
  EXPECT_EQ(Count(stops_.Get()), 0);
  // The abort has ended the transaction in spite of the two starts, so there is nothing left to
  // commit.
  EXPECT_EQ(transactions->CommitTransaction(), GIS_E_NO_TRANSACTION);

  ASSERT_EQ(transactions->StartTransaction(), S_OK);
  // A statement that fails inside the transaction is reported, and the transaction goes on.
  ComPtr<IQueryFilter> bad;
  NewQueryFilter(L"NO_SUCH_FIELD = 1", &bad);
  LONG found = -1;
  // PostgreSQL by itself refuses further statements in a transaction once one has failed. That
  // WriteStreets and the commit still succeed shows that the failure was kept from spoiling the
  // transaction.
  EXPECT_TRUE(FAILED(streets_->FeatureCount(bad.Get(), &found)));
  // On a GeoPackage the stop ids must start at 1 again here, since the earlier write was taken
  // back whole.
  WriteStreets();
  ASSERT_EQ(transactions->CommitTransaction(), S_OK);
  EXPECT_EQ(Count(streets_.Get()), 3);
}

// A workspace let go with its transaction open: closing takes back what was written in it.
TEST_P(SpatialDatabase, AWorkspaceLetGoInATransactionKeepsNothingOfIt) {
  MakeClasses();
  ASSERT_EQ(workspace_.As<IWorkspaceTransactions>()->StartTransaction(), S_OK);
  WriteStreets();
  // The classes, the dataset and both workspace pointers are let go; features_ is a second
  // reference to the same object as workspace_, so clearing only one of them would keep the
  // workspace alive.
  streets_ = nullptr;
  stops_ = nullptr;
  dataset_ = nullptr;
  features_ = nullptr;
  workspace_ = nullptr;
  ASSERT_EQ(factory_->OpenFromFile(Text(Location()), &workspace_), S_OK);
  ComPtr<IFeatureClass> streets;
  ASSERT_EQ(workspace_.As<IFeatureWorkspace>()->OpenFeatureClass(Text(L"Streets"), &streets), S_OK);
  EXPECT_EQ(Count(streets.Get()), 0);
}

TEST_P(SpatialDatabase, FailureInTheMiddleOfABufferedWriteLeavesTheFileUnchanged) {
  MakeClasses();
  WriteStreets();
  // Gives the test a rule that the database checks and the workspace does not, so the error comes
  // from the insert itself.
  ASSERT_EQ(workspace_->ExecuteSQL(Text(L"CREATE UNIQUE INDEX streets_name ON \"Streets\" (\"NAME\")")), S_OK);
  // Taken after the index is made, so that the comparison below covers nothing but the failed
  // write.
  const std::string before = OnServer() ? std::string() : FileBytes(FilePath());
  ComPtr<IFeatureCursor> cursor;
  ASSERT_EQ(streets_->Insert(VARIANT_TRUE, &cursor), S_OK);
  // Acceptable by itself. It stands before the offending row to show that a row that went in
  // already is taken back.
  AddStreet(cursor.Get(), L"First new", 10, Line({{{5, 5}, {6, 6}}}).Get());
  AddStreet(cursor.Get(), L"Main", 10, Line({{{5, 5}, {6, 6}}}).Get());  // breaks the unique index
  AddStreet(cursor.Get(), L"Third new", 10, Line({{{5, 5}, {6, 6}}}).Get());
  EXPECT_EQ(cursor->Flush(), GIS_E_SQL);
  EXPECT_EQ(Count(streets_.Get()), 3);
  EXPECT_EQ(NamesWhere(L"NAME LIKE '%new'").size(), 0u);
  if (!OnServer()) {
    // Stronger than counting rows: not a byte of the file may differ, which includes the
    // bookkeeping kept beside the rows. The bytes are compared with == so that a failure does not
    // print the whole file.
    EXPECT_TRUE(FileBytes(FilePath()) == before);
  }
  EXPECT_FALSE(InTransaction());

  // A value the field cannot hold is refused before anything is written.
  ComPtr<IRowValues> buffer;
  streets_->CreateFeatureBuffer(&buffer);
  VARIANT tooLong;
  tooLong.vt = VT_BSTR;
  // NAME was made 40 characters long, so 41 is the shortest text that does not fit. The buffer
  // refuses it, before any cursor is involved.
  tooLong.bstrVal = SysAllocString(std::wstring(41, L'x').c_str());
  EXPECT_EQ(buffer->put_Value(2, tooLong), GIS_E_BAD_VALUE);
  VariantClear(&tooLong);
}

// A statement the database refuses reaches the caller in the database's own words, whether it
// came as raw SQL or from a cursor's rows.
TEST_P(SpatialDatabase, AConstraintViolationIsReportedInTheDatabasesOwnWords) {
  MakeClasses();
  WriteStreets();
  // Each refused statement breaks just one rule: x must be unique and y must have a value. With
  // (1, 1) stored, (1, 2) fails on x alone and (2, NULL) on y alone.
  ASSERT_EQ(workspace_->ExecuteSQL(Text(L"CREATE TABLE kept (x INTEGER UNIQUE, y INTEGER NOT NULL)")), S_OK);
  ASSERT_EQ(workspace_->ExecuteSQL(Text(L"INSERT INTO kept VALUES (1, 1)")), S_OK);
  ASSERT_EQ(workspace_->ExecuteSQL(Text(L"CREATE UNIQUE INDEX streets_name ON \"Streets\" (\"NAME\")")), S_OK);
  // Pairs one refused write with the words expected from SQLite and from PostgreSQL. Only a part
  // of the message is compared.
  struct Case {
    const char* what;
    std::function<HRESULT()> write;
    const char* fileSays;
    const char* serverSays;
  };
  const Case cases[] = {
      {"a value a unique column holds already", [&] { return workspace_->ExecuteSQL(Text(L"INSERT INTO kept VALUES (1, 2)")); },
       "UNIQUE constraint failed: kept.x", "duplicate key value violates unique constraint"},
      {"no value for a column that needs one", [&] { return workspace_->ExecuteSQL(Text(L"INSERT INTO kept VALUES (2, NULL)")); },
       "NOT NULL constraint failed: kept.y", "violates not-null constraint"},
      {"a cursor's row that breaks a unique index",
       [&] {
         ComPtr<IFeatureCursor> cursor;
         if (HRESULT hr = streets_->Insert(VARIANT_TRUE, &cursor); FAILED(hr)) return hr;
         AddStreet(cursor.Get(), L"Main", 10, Line({{{5, 5}, {6, 6}}}).Get());
         return cursor->Flush();
       },
       "UNIQUE constraint failed: Streets.NAME", "duplicate key value violates unique constraint \"streets_name\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the thread's error record, so that the one read below must come from this write and
    // not from an earlier case.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(c.write(), GIS_E_SQL);
    ComPtr<IErrorInfo> record;
    ASSERT_EQ(GetErrorInfo(0, &record), S_OK);
    Text text;
    record->GetDescription(text.Out());
    const std::string said = WideToUtf8(text.str());
    EXPECT_NE(said.find(OnServer() ? c.serverSays : c.fileSays), std::string::npos) << said;
    // The message must also say which database it is about: the path for a file, a general phrase
    // for the server.
    EXPECT_NE(said.find(OnServer() ? std::string("server database") : FilePath()), std::string::npos) << said;
  }
  EXPECT_EQ(Count(streets_.Get()), 3);
  EXPECT_FALSE(InTransaction());
}

TEST_P(SpatialDatabase, FactoryReportsKindAndClassIdentifier) {
  ComPtr<IWorkspaceFactory> factory;
  ASSERT_EQ(workspace_->get_WorkspaceFactory(&factory), S_OK);
  LONG type = -1;
  factory->get_WorkspaceType(&type);
  EXPECT_EQ(type, OnServer() ? kGisWorkspaceRemoteDatabase : kGisWorkspaceLocalDatabase);
  ComPtr<IUID> id;
  ASSERT_EQ(factory->GetClassID(&id), S_OK);
  GUID value{};
  ASSERT_EQ(QueryAs<IUIDGuid>(id.Get())->GetGuid(&value, nullptr), S_OK);
  // The identifier the file factory reports is not the one it is created by; further down the
  // object is made by CLSID_GisGpkgWorkspaceFactory. For the server both are the same.
  EXPECT_EQ(value, OnServer() ? CLSID_GisServerWorkspaceFactory : ulvoForwardDeclare::CLSID_FileVTLWorkspaceFactory);
  Text description;
  ASSERT_EQ(workspace_.As<IWorkspaceDescription>()->get_Description(description.Out()), S_OK);
  EXPECT_EQ(description.str(), OnServer() ? L"Server Spatial Database" : L"Spatial Database");
  // Only a server database answers the server face, which the catalog's category text asks for.
  ComPtr<IServerDatabaseWorkspace> server = workspace_.As<IServerDatabaseWorkspace>();
  EXPECT_EQ(server != nullptr, OnServer());
  VARIANT_BOOL fileBased = VARIANT_TRUE;
  workspace_.As<IWorkspaceDescription>()->get_IsFileBased(&fileBased);
  EXPECT_EQ(fileBased != VARIANT_FALSE, !OnServer());
  VARIANT_BOOL flag = VARIANT_FALSE;
  ASSERT_TRUE(workspace_.As<IVtlDatasetTypes>());
  workspace_.As<IVtlDatasetTypes>()->IsDatasetTypeRegistered(19, &flag);
  EXPECT_EQ(flag, VARIANT_TRUE);
  workspace_.As<IWorkspaceCreationGuard>()->get_IsCreationBlocked(&flag);
  EXPECT_EQ(flag, VARIANT_FALSE);
  LONG status = -1;
  workspace_.As<IWorkspaceStatus>()->get_Status(&status);
  EXPECT_EQ(status, 0);
  // There is no such dataset in this database, and removing it is answered with S_FALSE and not as
  // a failure.
  EXPECT_EQ(workspace_.As<IWorkspaceDatasetRemoval>()->RemoveDataset(19, Text(L"Roads")), S_FALSE);
  ComPtr<IWorkspaceFactory> byClass;
  EXPECT_EQ(CreateByClsid(OnServer() ? CLSID_GisServerWorkspaceFactory : CLSID_GisGpkgWorkspaceFactory, &byClass), S_OK);
  // The path opens the same database again; a server's is its connection, without a password.
  Text path;
  workspace_->get_PathName(path.Out());
  ComPtr<IWorkspace> again;
  EXPECT_EQ(factory_->OpenFromFile(path, &again), S_OK);
  if (OnServer()) {
    // Callers may store or show the path, so it must not carry the password, and yet it has just
    // been enough to open the database again.
    EXPECT_EQ(path.str().find(L"password"), std::wstring::npos) << path.str();
  } else {
    EXPECT_EQ(path.str(), Utf8ToWide(FilePath()));
  }
}

TEST_P(SpatialDatabase, DatasetsAreListedAndDeleted) {
  MakeClasses();
  ComPtr<IEnumDataset> top;
  ASSERT_EQ(workspace_->get_Datasets(kGisDatasetFeatureDataset, &top), S_OK);
  ComPtr<IDataset> dataset;
  ASSERT_EQ(top->Next(&dataset), S_OK);
  Text name;
  dataset->get_Name(name.Out());
  EXPECT_EQ(name.str(), L"Transport");
  // MakeClasses made a single feature dataset; the list ends with S_FALSE after it.
  EXPECT_EQ(top->Next(&dataset), S_FALSE);
  ComPtr<IEnumDataset> classes;
  ASSERT_EQ(dataset_->get_Classes(&classes), S_OK);
  int n = 0;
  while (classes->Next(&dataset) == S_OK) ++n;
  // Streets and Stops, counted before one of them is deleted through its own dataset face.
  EXPECT_EQ(n, 2);
  ASSERT_EQ(stops_.As<IDataset>()->Delete(), S_OK);
  ComPtr<IFeatureClass> gone;
  EXPECT_EQ(features_->OpenFeatureClass(Text(L"Stops"), &gone), E_FAIL);
  VARIANT_BOOL exists = VARIANT_TRUE;
  // The flag starts as true, so the call has to answer no by itself.
  workspace_->Exists(Text(L"Stops"), &exists);
  EXPECT_EQ(exists, VARIANT_FALSE);
}


TEST_P(SpatialDatabase, NameObjectsOpenWhatTheyName) {
  MakeClasses();
  ComPtr<IUnknown> full;
  ASSERT_EQ(workspace_.As<IDataset>()->get_FullName(&full), S_OK);
  auto workspaceName = QueryAs<IWorkspaceName>(full.Get());
  ASSERT_TRUE(workspaceName);
  LONG type = -1;
  workspaceName->get_Type(&type);
  EXPECT_EQ(type, OnServer() ? kGisWorkspaceRemoteDatabase : kGisWorkspaceLocalDatabase);
  ComPtr<IUnknown> opened;
  // A name object is enough to reach the database: opening it gives a workspace without going
  // through the factory here.
  ASSERT_EQ(QueryAs<INameOpen>(full.Get())->Open(&opened), S_OK);
  EXPECT_TRUE(QueryAs<IFeatureWorkspace>(opened.Get()));

  ComPtr<IEnumDatasetName> names;
  ASSERT_EQ(workspace_->get_DatasetNames(kGisDatasetFeatureDataset, &names), S_OK);
  ComPtr<IDatasetName> datasetName;
  ASSERT_EQ(names->Next(&datasetName), S_OK);
  ComPtr<IEnumDatasetName> related;
  ASSERT_EQ(datasetName->GetRelatedNames(kGisDatasetFeatureClass, &related), S_OK);
  std::vector<std::wstring> classes;
  ComPtr<IDatasetName> className;
  while (related->Next(&className) == S_OK) {
    Text name;
    className->get_Name(name.Out());
    classes.push_back(name.str());
  }
  // The names come in alphabetical order; Streets was created before Stops.
  EXPECT_EQ(classes, (std::vector<std::wstring>{L"Stops", L"Streets"}));

  ComPtr<IUnknown> streetsName;
  ASSERT_EQ(streets_.As<IDataset>()->get_FullName(&streetsName), S_OK);
  ComPtr<IUnknown> streets;
  ASSERT_EQ(QueryAs<INameOpen>(streetsName.Get())->Open(&streets), S_OK);
  EXPECT_TRUE(QueryAs<IFeatureClass>(streets.Get()));

  // A saved name reads back and still opens its class; every truncation of it is refused.
  ComPtr<IStream> image;
  ASSERT_EQ(CreateMemoryStream(nullptr, &image), S_OK);
  ASSERT_EQ(SaveObject(streetsName.Get(), image.Get()), S_OK);
  std::string bytes;
  ASSERT_EQ(MemoryStreamBytes(image.Get(), &bytes), S_OK);
  ComPtr<IStream> reading;
  ASSERT_EQ(CreateMemoryStreamOnBytes(bytes.data(), bytes.size(), &reading), S_OK);
  ComPtr<IDatasetName> loaded;
  ASSERT_EQ(LoadObject(&loaded, reading.Get()), S_OK);
  Text loadedName;
  loaded->get_Name(loadedName.Out());
  EXPECT_EQ(loadedName.str(), L"Streets");
  ASSERT_EQ(QueryAs<INameOpen>(loaded.Get())->Open(&streets), S_OK);
  EXPECT_TRUE(QueryAs<IFeatureClass>(streets.Get()));
  // Runs through each length from nothing to one byte short of the whole. A loader that did not
  // check how much it really read would accept some of these.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    ASSERT_EQ(CreateMemoryStreamOnBytes(bytes.data(), cut, &reading), S_OK);
    ComPtr<IDatasetName> partial;
    EXPECT_TRUE(FAILED(LoadObject(&partial, reading.Get()))) << cut;
  }
}


TEST_P(SpatialDatabase, DamagedGeometryBlobsFailTheRead) {
  if (OnServer()) GTEST_SKIP() << "a file of its own";
  MakeClasses();
  // These literals are inserted by plain SQL, past the checks of the workspace. SQLite takes a
  // value of any type in an ordinary column, so even text can end up in the geometry column.
  const wchar_t* blobs[] = {
      L"X'47'",                                              // shorter than a header
      L"X'4750000300000000'",                               // header promises an envelope
      L"X'475000010000000001050000000200000001020000'",     // a part cut short
      L"X'47500001000000000105000000FFFFFFFF'",             // absurd part count
      L"X'4750000100000000010300000001000000'",             // a polygon: not a line
      L"'not a blob'",                                      // text in the geometry column
  };
  for (const wchar_t* blob : blobs) {
    SCOPED_TRACE(blob);
    ASSERT_EQ(workspace_->ExecuteSQL(Text(std::wstring(L"INSERT INTO Streets (SHAPE, NAME) VALUES (") + blob + L", 'bad')")),
              S_OK);
    ComPtr<IFeatureCursor> cursor;
    // Starting the search succeeds; the damage shows only when the row is fetched.
    ASSERT_EQ(streets_->Search(nullptr, VARIANT_TRUE, &cursor), S_OK);
    ComPtr<IFeature> feature;
    HRESULT hr;
    // The loop stops on the normal end as well as on an error, so the code it stopped with is
    // compared: S_FALSE here would mean that the damaged row was passed over in silence.
    while ((hr = cursor->NextFeature(&feature)) == S_OK) {
    }
    EXPECT_EQ(hr, GIS_E_IO);
    EXPECT_FALSE(feature);
    // Clears the class for the next blob, so that each one is met alone.
    ASSERT_EQ(workspace_->ExecuteSQL(Text(L"DELETE FROM Streets WHERE NAME = 'bad'")), S_OK);
  }
}

// Reads a stream value from its current position to the end, 64 bytes at a time, and stops when a
// read gives nothing. Bytes are appended by count, so zeros in the data survive. A value that is
// no stream gives a marker text, which shows up plainly in a failed comparison.
std::string StreamText(const VARIANT& v) {
  std::string out;
  auto stream = v.vt == VT_UNKNOWN ? QueryAs<IStream>(v.punkVal) : ComPtr<IStream>();
  if (!stream) return "<no stream>";
  char buffer[64];
  ULONG read = 0;
  while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &read)) && read > 0) out.append(buffer, read);
  return out;
}

TEST_P(SpatialDatabase, BlobValuesAreStreamsBothWays) {
  // Without a geometry field only the id stands in front, so Name is value 1 and Properties value
  // 2.
  auto fields = MakeFields(kGisGeometryNull, nullptr, {{L"Name", kGisFieldString, 64}, {L"Properties", kGisFieldBlob}});
  ComPtr<ITable> table;
  ASSERT_EQ(features_->CreateTable(Text(L"KX_RECORDS"), fields.Get(), nullptr, nullptr, Text(L""), &table), S_OK);
  ComPtr<IRow> row;
  ASSERT_EQ(table->CreateRow(&row), S_OK);
  // Written as a record writer does: a memory blob stream made by class, filled, then rewound.
  ComPtr<IStream> stream;
  ASSERT_EQ(CreateByClsid(CLSID_MemoryBlobStream, &stream), S_OK);
  ASSERT_EQ(KbStreamSetDocumentVersion(stream.Get(), KB_DOCUMENT_VERSION_1), S_OK);
  EXPECT_EQ(KbStreamGetDocumentVersion(stream.Get()), KB_DOCUMENT_VERSION_1);
  // Five bytes with a zero in the middle; anything that handled the blob as a C string would lose
  // the last two.
  ASSERT_EQ(KbStreamWriteBytes(stream.Get(), "def\0x", 5), S_OK);
  // After writing, the position is at the end, and a reader that goes on from there would find
  // nothing.
  ASSERT_EQ(stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr), S_OK);
  VARIANT value;
  value.vt = VT_UNKNOWN;
  // The pointer is lent without adding a reference, so this variant must not be cleared: that
  // would release a reference which the ComPtr still owns.
  value.punkVal = stream.Get();
  ASSERT_EQ(row->put_Value(2, value), S_OK);
  ASSERT_EQ(row->Store(), S_OK);
  VARIANT text;
  text.vt = VT_BSTR;
  text.bstrVal = nullptr;
  EXPECT_EQ(row->put_Value(2, text), GIS_E_BAD_VALUE);

  ComPtr<IRow> again;
  ASSERT_EQ(table->GetRow(1, &again), S_OK);
  VARIANT stored;
  again->get_Value(2, &stored);
  ASSERT_EQ(stored.vt, VT_UNKNOWN);
  EXPECT_TRUE(QueryAs<IBlobStreamValue>(stored.punkVal));
  EXPECT_EQ(StreamText(stored), std::string("def\0x", 5));
  VariantClear(&stored);

  ComPtr<IWorkspaceQuery> query;
  features_->CreateQuery(&query);
  query->put_Tables(Text(L"KX_RECORDS"));
  query->put_SubFields(Text(L"Properties"));
  ComPtr<ICursor> cursor;
  ASSERT_EQ(query->Evaluate(&cursor), S_OK);
  ASSERT_EQ(cursor->NextRow(&again), S_OK);
  // The query selects one column, so the blob is value 0 here and not 2. It must arrive as the
  // same kind of stream as through the table.
  again->get_Value(0, &stored);
  EXPECT_TRUE(stored.vt == VT_UNKNOWN && QueryAs<IBlobStreamValue>(stored.punkVal));
  EXPECT_EQ(StreamText(stored), std::string("def\0x", 5));
  VariantClear(&stored);
}

}  // namespace
}  // namespace kxgis::test

namespace kxgis::test {
namespace {

// Metadata is kept per dataset, written whole over what was there, and deleted with the dataset.
TEST_P(SpatialDatabase, MetadataIsReplacedWholeAndDeleted) {
  auto store = workspace_.As<IWorkspaceMetadata>();
  ASSERT_TRUE(store);
  // Builds a property set out of key and text pairs. The lambda returns a value, hence EXPECT and
  // not ASSERT.
  auto set = [](std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> items) {
    ComPtr<IPropertySet> made;
    EXPECT_EQ(CreateByClsid(CLSID_GisXmlPropertySet, &made), S_OK);
    for (const auto& [key, text] : items) {
      VARIANT v;
      v.vt = VT_BSTR;
      v.bstrVal = SysAllocString(text);
      EXPECT_EQ(made->SetProperty(key, v), S_OK);
      VariantClear(&v);
    }
    return made;
  };
  // Lists the texts found under the three keys this test uses, in a fixed order, so that the
  // results can be compared directly.
  auto read = [&](const wchar_t* name) {
    ComPtr<IPropertySet> got;
    EXPECT_EQ(store->GetMetadata(19, Text(name), &got), S_OK);
    std::vector<std::wstring> items;
    LONG count = 0;
    got->get_Count(&count);
    for (const wchar_t* key : {L"Title", L"Owner", L"Note"}) {
      VARIANT v;
      VariantInit(&v);
      if (SUCCEEDED(got->GetProperty(key, &v)) && v.vt == VT_BSTR) items.push_back(std::wstring(key) + L"=" + v.bstrVal);
      VariantClear(&v);
    }
    // The set's own count must equal the number of keys found. A property under some other key, or
    // one left from an earlier write, would make the two differ.
    EXPECT_EQ(count, static_cast<LONG>(items.size()));
    return items;
  };
  // A dataset without metadata gives an empty set and success, not an error.
  EXPECT_TRUE(read(L"Roads").empty());
  ASSERT_EQ(store->PutMetadata(19, Text(L"Roads"), set({{L"Title", L"Roads of O'Brien"}, {L"Owner", L"me"}}).Get()), S_OK);
  // A second dataset that is written once and then left alone, to show that replacing and deleting
  // stay with the one that is named.
  ASSERT_EQ(store->PutMetadata(19, Text(L"Rails"), set({{L"Note", L"other"}}).Get()), S_OK);
  EXPECT_EQ(read(L"Roads"), (std::vector<std::wstring>{L"Title=Roads of O'Brien", L"Owner=me"}));
  // The new set has neither Title nor Owner, and both must be gone afterwards: the old set is not
  // merged into the new one.
  ASSERT_EQ(store->PutMetadata(19, Text(L"Roads"), set({{L"Note", L"second"}}).Get()), S_OK);
  EXPECT_EQ(read(L"Roads"), (std::vector<std::wstring>{L"Note=second"}));
  ASSERT_EQ(store->DeleteMetadata(19, Text(L"Roads")), S_OK);
  EXPECT_TRUE(read(L"Roads").empty());
  EXPECT_EQ(read(L"Rails"), (std::vector<std::wstring>{L"Note=other"}));
  EXPECT_FALSE(InTransaction());  // a write's own transaction ends with it
}

// The srid the database gives a class's geometry column.
std::optional<int64_t> ColumnSrid(bool onServer, const std::string& location, const std::string& table) {
  // Asks the database directly, past the workspace, over a connection of its own, so it reports
  // what other programs would find. A failed connection, a failed query and a missing table all
  // give no value, which callers must tell apart from an srid of 0.
  if (onServer) {
    PGconn* conn = PQconnectdb(location.c_str());
    std::optional<int64_t> srid;
    // The table name travels as a parameter in both branches and is never pasted into the SQL
    // text.
    const char* values[] = {table.c_str()};
    PGresult* r = PQexecParams(conn, "SELECT Find_SRID(current_schema()::text, $1, 'SHAPE')", 1, nullptr, values,
                               nullptr, nullptr, 0);
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) srid = std::atoll(PQgetvalue(r, 0, 0));
    PQclear(r);
    // libpq wants PQfinish even for a connection that failed to open, so the cleanup runs on both
    // outcomes.
    PQfinish(conn);
    return srid;
  }
  sqlite3* db = nullptr;
  std::optional<int64_t> srid;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_open_v2(location.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT srs_id FROM gpkg_geometry_columns WHERE table_name = ?", -1, &s, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(s, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(s) == SQLITE_ROW) srid = sqlite3_column_int64(s, 0);
  }
  // Finalize comes before close, as an open statement would keep the connection from closing. Null
  // is accepted by both.
  sqlite3_finalize(s);
  sqlite3_close(db);
  return srid;
}

// A class keeps its spatial reference: one named by a registry code, and the streets' own, known
// by its text alone (as a shapefile's .prj gives it), read back as made, and the geometry column
// carries a reference that other tools read: never the undefined 0 (-1 in a GeoPackage).
TEST_P(SpatialDatabase, AClassKeepsItsSpatialReferenceInItsGeometryColumn) {
  ComPtr<ISpatialReference> mercator;
  ASSERT_EQ(NewSpatialReference(3857, L"WGS_1984_Web_Mercator_Auxiliary_Sphere", kGisSrProjected, &mercator), S_OK);
  ComPtr<IWorkspaceFactory> shapes;
  ASSERT_EQ(NewShapefileWorkspaceFactory(&shapes), S_OK);
  ComPtr<IWorkspace> data;
  ASSERT_EQ(shapes->OpenFromFile(Text(Utf8ToWide(kxtest::StreetsFolder().string())), &data), S_OK);
  ComPtr<IFeatureClass> original;
  ASSERT_EQ(data.As<IFeatureWorkspace>()->OpenFeatureClass(Text(L"streets"), &original), S_OK);
  ComPtr<ISpatialReference> streets;
  ASSERT_EQ(original.As<IGeoDataset>()->get_SpatialReference(&streets), S_OK);
  LONG streetsCode = -1;
  streets->get_SrsId(&streetsCode);
  // Fatal, because the second case below means nothing if the shapefile's reference already
  // carries a registry code.
  ASSERT_EQ(streetsCode, 0) << "the streets' reference is known by its text alone";

  // One reference with a code, whose srid must be that very code, and one known by its text, for
  // which the database has to find a number of its own.
  const struct {
    const wchar_t* name;
    ISpatialReference* reference;
    int64_t srid;  // 0: one of the database's own, past the registry's codes
  } cases[] = {{L"Mercator", mercator.Get(), 3857}, {L"StatePlane", streets.Get(), 0}};
  const std::string location = OnServer() ? WideToUtf8(server_.Connection()) : FilePath();
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.name));
    auto fields = MakeFields(kGisGeometryPolyline, c.reference, {});
    ComPtr<IFeatureClass> made;
    ASSERT_EQ(features_->CreateFeatureClass(Text(c.name), fields.Get(), nullptr, nullptr, kGisFeatureTypeSimple,
                                            Text(L"SHAPE"), Text(L""), &made),
              S_OK);
    ComPtr<IFeature> feature;
    // A stored line makes sure that the class takes rows under its reference and not just a
    // definition.
    ASSERT_EQ(made->CreateFeature(&feature), S_OK);
    ASSERT_EQ(feature->putref_Shape(Line({{{0, 0}, {10, 10}}}).Get()), S_OK);
    ASSERT_EQ(feature->Store(), S_OK);
    made = nullptr;
    feature = nullptr;

    ComPtr<IFeatureClass> opened;
    ASSERT_EQ(features_->OpenFeatureClass(Text(c.name), &opened), S_OK);
    ComPtr<ISpatialReference> read;
    ASSERT_EQ(opened.As<IGeoDataset>()->get_SpatialReference(&read), S_OK);
    ASSERT_TRUE(read);
    VARIANT_BOOL same = VARIANT_FALSE;
    EXPECT_EQ(read->IsEqual(c.reference, &same), S_OK);
    EXPECT_NE(same, VARIANT_FALSE);
    const std::optional<int64_t> srid = ColumnSrid(OnServer(), location, WideToUtf8(c.name));
    ASSERT_TRUE(srid.has_value());
    // A reference with a code is stored under it: 3857 stays 3857. The other must get a number
    // above 9999, which also rules out the undefined 0 and -1.
    if (c.srid) EXPECT_EQ(*srid, c.srid);
    else EXPECT_GT(*srid, 9999);
    // A second class of the same text shares the row.
    if (!c.srid) {
      // Made with the same field list, so the same reference text comes in a second time; it must
      // find the number already given instead of using up another.
      ComPtr<IFeatureClass> twin;
      ASSERT_EQ(features_->CreateFeatureClass(Text(L"Twin"), fields.Get(), nullptr, nullptr, kGisFeatureTypeSimple,
                                              Text(L"SHAPE"), Text(L""), &twin),
                S_OK);
      EXPECT_EQ(ColumnSrid(OnServer(), location, "Twin"), srid);
    }
  }
  // Returns without marking the test as skipped, since the checks above have already run; only the
  // look through ogrinfo is left out.
  if (!OnPath("ogrinfo")) return;
  const std::string source = OnServer() ? "PG:host=" + std::string(std::getenv("KX_PG_SOCKET_DIR")) + " user=" +
                                              std::string(std::getenv("KX_PG_USER")) + " dbname=" + server_.Name()
                                        : FilePath();
  const std::string listing = CommandOutput("ogrinfo -ro -so '" + source + "' StatePlane 2>&1");
  // The place name has to come out of the stored reference text.
  EXPECT_NE(listing.find("Arizona"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("(unknown)"), std::string::npos) << listing;
}

// A reader that holds the file for a moment does not fail a write: the write waits for it, up to
// the DatabaseBusyTimeout setting. A reader that holds it past the wait fails the write in words
// that name the file, and the write leaves no row behind and no transaction open.
TEST(BusyGeoPackage, AWriteWaitsForAReaderAndPastTheWaitFailsInWords) {
  // In the first case the reader lets go after 300 ms, within the default wait, so the write must
  // succeed. In the second it never lets go by itself and the wait is cut to 100 ms, so the write
  // must fail without the test taking long.
  const struct {
    const char* name;
    std::optional<DWORD> timeout;  // none: the default wait
    int holdMs;                    // -1: until the write has failed
  } cases[] = {{"a short hold", std::nullopt, 300}, {"a hold past the wait", 100, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kxnet::kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    // Written before the workspace is created, so it is in place whenever the workspace reads the
    // setting.
    if (c.timeout) {
      const DWORD ms = *c.timeout;
      RegSetValueExW(key, kxnet::kDatabaseBusyTimeoutSetting, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&ms), sizeof ms);
    }
    ScratchFolder folder;
    ComPtr<IWorkspaceFactory> factory;
    ASSERT_EQ(NewGpkgWorkspaceFactory(&factory), S_OK);
    ComPtr<IWorkspace> workspace;
    ASSERT_EQ(factory->Create(Text(folder.wpath()), Text(L"network"), &workspace), S_OK);
    ComPtr<ISpatialReference> reference;
    NewSpatialReference(4326, L"GCS_WGS_1984", kGisSrGeographic, &reference);
    auto fields = MakeFields(kGisGeometryPoint, reference.Get(), {});
    ComPtr<IFeatureClass> stops;
    ASSERT_EQ(workspace.As<IFeatureWorkspace>()->CreateFeatureClass(Text(L"Stops"), fields.Get(), nullptr, nullptr,
                                                                    kGisFeatureTypeSimple, Text(L"SHAPE"), Text(L""),
                                                                    &stops),
              S_OK);

    const std::string file = (folder.path() / "network.gpkg").string();
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // In SQLite a plain BEGIN takes no lock yet; it is the SELECT that takes the read lock, and
    // the open transaction keeps it until COMMIT.
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM gpkg_contents;", nullptr, nullptr, nullptr), SQLITE_OK);
    auto release = [reader] { sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr); };
    std::thread releaser;
    if (c.holdMs >= 0)
      releaser = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.holdMs));
        release();
      });
    SetErrorInfo(0, nullptr);
    ComPtr<IFeature> feature;
    // CreateFeature alone already writes a row, as the count of 1 in the first case shows, so this
    // is the call that meets the reader.
    const HRESULT written = stops->CreateFeature(&feature);
    ComPtr<IErrorInfo> record;
    // Fetched before the calls that follow, so that they cannot replace the record of the write.
    GetErrorInfo(0, &record);
    // The thread uses reader, so it must be done before the connection is closed. There is no
    // ASSERT between its start and this join: leaving the scope with a joinable thread would end
    // the whole program.
    if (releaser.joinable()) releaser.join();
    // In the second case this is the release. After a short hold the transaction is over already,
    // and the COMMIT merely reports an error that is ignored.
    release();
    sqlite3_close(reader);

    LONG count = -1;
    // Counted once the reader is gone, so that the result tells about the write and not about the
    // lock.
    ASSERT_EQ(stops->FeatureCount(nullptr, &count), S_OK);
    VARIANT_BOOL open = VARIANT_TRUE;
    workspace.As<IWorkspaceTransactions>()->IsInTransaction(&open);
    EXPECT_EQ(open, VARIANT_FALSE);
    if (c.holdMs >= 0) {
      EXPECT_EQ(written, S_OK);
      EXPECT_EQ(count, 1);
    } else {
      EXPECT_EQ(written, E_ACCESSDENIED);
      EXPECT_EQ(count, 0);
      ASSERT_TRUE(record);
      Text text;
      record->GetDescription(text.Out());
      const std::string said = WideToUtf8(text.str());
      EXPECT_NE(said.find(file), std::string::npos) << said;
      EXPECT_NE(said.find("busy"), std::string::npos) << said;
      // The message gives the wait that was in force, here the 100 set through the registry, which
      // also proves that the setting was read.
      EXPECT_NE(said.find("100 ms"), std::string::npos) << said;
    }
    // The setting lives in the user's registry key, outside the scratch folder, and would
    // otherwise shorten the wait in later tests. In the first case there is nothing to delete and
    // the result is ignored.
    RegDeleteValueW(key, kxnet::kDatabaseBusyTimeoutSetting);
    RegCloseKey(key);
  }
}

// Becomes the last part of each test's name. GoogleTest accepts only letters, digits and
// underscores there and wants the names within a suite to differ.
std::string KindName(const ::testing::TestParamInfo<Kind>& info) {
  return info.param == Kind::kServer ? "Server" : "GeoPackage";
}
INSTANTIATE_TEST_SUITE_P(Workspaces, SpatialDatabase, ::testing::Values(Kind::kGeoPackage, Kind::kServer), KindName);
// Tests written for the derived fixture form a suite of their own and are not covered by the line
// above.
INSTANTIATE_TEST_SUITE_P(Workspaces, SystemTables, ::testing::Values(Kind::kGeoPackage, Kind::kServer), KindName);

TEST(FileStreamObject, WritesThenReadsAFileAndRefusesUseBeforeOpening) {
  ScratchFolder folder;
  const std::wstring path = folder.wpath() + L"/Roads_kx_schema.kxs";
  ComPtr<IStream> stream;
  ASSERT_EQ(CreateByClsid(CLSID_FileStream, &stream), S_OK);
  EXPECT_EQ(KbStreamWriteBytes(stream.Get(), "x", 1), E_UNEXPECTED);
  auto file = stream.As<IFileStreamAccess>();
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Open(Text(path), kGisFileStreamRead), STG_E_FILENOTFOUND);
  // The mode is neither of the two known ones, and it is refused as an argument instead of being
  // read as some mixture of them.
  EXPECT_EQ(file->Open(Text(path), 3), E_INVALIDARG);
  ASSERT_EQ(file->Open(Text(path), kGisFileStreamWrite), S_OK);
  ASSERT_EQ(KbStreamSetDocumentVersion(stream.Get(), KB_DOCUMENT_VERSION_1), S_OK);
  EXPECT_EQ(KbStreamGetDocumentVersion(stream.Get()), KB_DOCUMENT_VERSION_1);
  ASSERT_EQ(KbStreamWriteBytes(stream.Get(), "kxs", 3), S_OK);
  // Both references belong to the same object. The file is read back by other means next, so the
  // stream has to be let go completely first.
  stream = nullptr;
  file = nullptr;
  // Exactly the three bytes written: setting the document version adds nothing to the file.
  EXPECT_EQ(FileBytes(WideToUtf8(path)), "kxs");

  ASSERT_EQ(CreateByClsid(CLSID_FileStream, &stream), S_OK);
  ASSERT_EQ(stream.As<IFileStreamAccess>()->Open(Text(path), kGisFileStreamRead), S_OK);
  // One byte more than is read, all zero, so that the text is terminated when it becomes a string.
  char read[4] = {};
  EXPECT_EQ(KbStreamReadBytes(stream.Get(), read, 3), S_OK);
  EXPECT_EQ(std::string(read), "kxs");
  // At the end of the file a read that cannot be filled is an error, not a short success.
  EXPECT_EQ(KbStreamReadBytes(stream.Get(), read, 1), STG_E_READFAULT);
}

// Both kinds keep the logical networks of their Kalvexes: a network made through one opening of
// the workspace is there for the next.
TEST(WorkspaceNetworks, ANetworkMadeInAWorkspaceIsThereWhenItReopens) {
  // The same steps for a database file and for a folder of shapefiles. No feature class is needed
  // for a network in either.
  for (bool database : {true, false}) {
    ScratchFolder folder;
    ComPtr<IWorkspaceFactory> factory;
    ASSERT_EQ(database ? NewGpkgWorkspaceFactory(&factory) : NewShapefileWorkspaceFactory(&factory), S_OK);
    Text path;
    {
      ComPtr<IWorkspace> workspace;
      ASSERT_EQ(factory->Create(Text(folder.wpath()), Text(L"roads"), &workspace), S_OK);
      // Each kind puts its workspace somewhere else, so the path is asked of the workspace instead
      // of being composed here. It outlives the inner scope because the reopening needs it.
      workspace->get_PathName(path.Out());
      // The shapefile case gets this folder before the network is made; the database case goes
      // without it.
      if (!database) std::filesystem::create_directory(folder.path() / "roads" / "Streets.kx");
      auto networks = workspace.As<IWorkspaceLogicalNetworks>();
      ASSERT_TRUE(networks) << database;
      ComPtr<ILogicalNetwork> network;
      ASSERT_EQ(networks->CreateLogicalNetwork(Text(L"Streets"), kOpenReadWrite, Text(L""), VARIANT_TRUE, 0, 0, 0,
                                               &network),
                S_OK)
          << database;
    }
    ComPtr<IWorkspace> reopened;
    ASSERT_EQ(factory->OpenFromFile(path, &reopened), S_OK);
    VARIANT_BOOL exists = VARIANT_FALSE;
    // Both workspace and network were let go at the end of the scope above, so the answer must
    // come from what was stored on disk.
    ASSERT_EQ(reopened.As<IWorkspaceLogicalNetworks>()->get_LogicalNetworkExists(Text(L"Streets"), &exists), S_OK);
    EXPECT_EQ(exists, VARIANT_TRUE) << database;
    // The flag is still true from the call before, so this also checks that a missing network sets
    // it to false.
    ASSERT_EQ(reopened.As<IWorkspaceLogicalNetworks>()->get_LogicalNetworkExists(Text(L"Rail"), &exists), S_OK);
    EXPECT_EQ(exists, VARIANT_FALSE) << database;
  }
}

}  // namespace
}  // namespace kxgis::test
