// Shapefile workspaces: classes written here read by shapelib's own tools, and the real street
// network written by other software read here.
#include <shapefil.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>

#include "platform/gis/host_services.h"
#include "tests/platform/gis/gis_fixture.h"
#include "tests/test_data.h"

namespace kxgis::test {
namespace {

// Writes small shapefile classes through the workspace interfaces and checks them by several
// routes: reading back through those interfaces, reading with shapelib's library or command-line
// tools, and comparing raw file bytes. The fixture gives every test a new workspace in its own
// scratch folder. Tests that need rows call WriteClasses first, which fills roads_ and stops_ with
// known ids and values that later checks rely on. Several tests set their pointers to null before
// the files are opened again, so that the check reads the files and not the object that wrote
// them. The StreetNetwork tests stand apart from the fixture and open the street data with a
// factory of their own.
class ShapefileFolder : public ::testing::Test {
 protected:
  // Create is given the scratch folder as parent and "shapes" as name, and Base builds its paths
  // with that same name, so the two must change together. features_ is another interface of
  // workspace_, not a second workspace.
  void SetUp() override {
    ASSERT_EQ(NewShapefileWorkspaceFactory(&factory_), S_OK);
    ASSERT_EQ(factory_->Create(Text(folder_.wpath()), Text(L"shapes"), &workspace_), S_OK);
    features_ = workspace_.As<IFeatureWorkspace>();
    ASSERT_TRUE(features_);
  }
  // Gives a path without an extension, which is the form SHPOpen and DBFOpen take; callers append
  // ".shp" or ".dbf" where they need one file. An empty name gives the workspace folder itself,
  // which is how tests open a second workspace on it.
  std::string Base(const char* name) const { return (folder_.path() / "shapes" / name).string(); }

  // Leaves three roads, 0 Main at 50, 1 Elm at 30 and 2 Ring at 80, and one stop, id 0 at (7, 8)
  // with KIND 4. The expected ids all through the fixture's tests come from this order. A failed
  // ASSERT here ends only this helper; the calling test runs on.
  void WriteClasses() {
    // Only the attribute fields are listed. In the finished class they follow the id and the
    // shape, so NAME is at index 2 and SPEED at 3, and KIND is at 2 in stops; tests that pass a
    // bare index depend on this.
    auto lineFields = MakeFields(kGisGeometryPolyline, nullptr, {{L"NAME", kGisFieldString, 20}, {L"SPEED", kGisFieldInteger}});
    ASSERT_EQ(features_->CreateFeatureClass(Text(L"roads"), lineFields.Get(), nullptr, nullptr, kGisFeatureTypeSimple,
                                            Text(L"SHAPE"), Text(L""), &roads_),
              S_OK);
    auto pointFields = MakeFields(kGisGeometryPoint, nullptr, {{L"KIND", kGisFieldInteger}});
    ASSERT_EQ(features_->CreateFeatureClass(Text(L"stops"), pointFields.Get(), nullptr, nullptr, kGisFeatureTypeSimple,
                                            Text(L"SHAPE"), Text(L""), &stops_),
              S_OK);
    ComPtr<IFeatureCursor> cursor;
    ASSERT_EQ(roads_->Insert(VARIANT_TRUE, &cursor), S_OK);
    const wchar_t* names[] = {L"Main", L"Elm", L"Ring"};
    const LONG speeds[] = {50, 30, 80};
    for (int i = 0; i < 3; ++i) {
      ComPtr<IRowValues> buffer;
      roads_->CreateFeatureBuffer(&buffer);
      VARIANT text;
      // The variant is filled by hand and the loop owns the string it allocates, so each round has
      // to end its use with VariantClear.
      text.vt = VT_BSTR;
      text.bstrVal = SysAllocString(names[i]);
      LONG nameIndex = -1, speedIndex = -1;
      roads_->FindField(Text(L"NAME"), &nameIndex);
      roads_->FindField(Text(L"SPEED"), &speedIndex);
      ASSERT_EQ(buffer->put_Value(nameIndex, text), S_OK);
      VariantClear(&text);
      ASSERT_EQ(buffer->put_Value(speedIndex, Long(speeds[i])), S_OK);
      // Main runs from (0, 0) to (10, 5) and Elm from (0, 10) to (10, 15). Ring has two separate
      // parts of length 10, four vertices in all, which gives later tests a multi-part shape to
      // look for.
      auto shape = i == 2 ? Line({{{10, 10}, {20, 10}}, {{30, 10}, {30, 20}}}) : Line({{{0, i * 10.0}, {10, i * 10.0 + 5}}});
      ASSERT_EQ(buffer.As<IFeatureShape>()->putref_Shape(shape.Get()), S_OK);
      VARIANT oid;
      ASSERT_EQ(cursor->InsertFeature(buffer.Get(), &oid), S_OK);
    }
    // The rows went in through an insert cursor, which may still hold some of them; checking Flush
    // makes a failed write show here and not as a missing row in some later check.
    ASSERT_EQ(cursor->Flush(), S_OK);
    ComPtr<IFeature> stop;
    ASSERT_EQ(stops_->CreateFeature(&stop), S_OK);
    stop->putref_Shape(Point(7, 8).Get());
    stop->put_Value(2, Long(4));
    ASSERT_EQ(stop->Store(), S_OK);
  }

  // Collects ids in the order the cursor gives them, and callers compare whole vectors, so order
  // counts as well as content. If Search fails, the EXPECT records it and the null check on the
  // cursor ends the loop, giving an empty list.
  std::vector<LONG> OidsWhere(IFeatureClass* fc, const wchar_t* where) {
    ComPtr<IQueryFilter> filter;
    NewQueryFilter(where, &filter);
    ComPtr<IFeatureCursor> cursor;
    EXPECT_EQ(fc->Search(filter.Get(), VARIANT_TRUE, &cursor), S_OK);
    std::vector<LONG> oids;
    ComPtr<IFeature> feature;
    while (cursor && cursor->NextFeature(&feature) == S_OK) {
      LONG oid;
      feature->get_OID(&oid);
      oids.push_back(oid);
    }
    return oids;
  }

  ScratchFolder folder_;
  ComPtr<IWorkspaceFactory> factory_;
  ComPtr<IWorkspace> workspace_;
  ComPtr<IFeatureWorkspace> features_;
  ComPtr<IFeatureClass> roads_, stops_;
};

TEST_F(ShapefileFolder, FeaturesWrittenAreReadBackThroughWhereClauses) {
  WriteClasses();
  // Main at 50 meets the bound exactly and Ring at 80 passes it, while Elm at 30 does not, so ids
  // 0 and 2 remain.
  EXPECT_EQ(OidsWhere(roads_.Get(), L"SPEED >= 50"), (std::vector<LONG>{0, 2}));
  EXPECT_EQ(OidsWhere(roads_.Get(), L"NAME = 'Elm' OR FID = 2"), (std::vector<LONG>{1, 2}));
  EXPECT_EQ(OidsWhere(roads_.Get(), L"NAME LIKE 'x%'"), (std::vector<LONG>{}));
  EXPECT_EQ(OidsWhere(stops_.Get(), L""), (std::vector<LONG>{0}));

  roads_ = nullptr;
  ComPtr<IFeatureClass> reopened;
  ASSERT_EQ(features_->OpenFeatureClass(Text(L"roads"), &reopened), S_OK);
  ComPtr<IFeature> ring;
  ASSERT_EQ(reopened->GetFeature(2, &ring), S_OK);
  ComPtr<IGeometry> shape;
  ring->get_Shape(&shape);
  LONG parts = 0;
  QueryAs<ILineParts>(shape.Get())->get_PartCount(&parts);
  EXPECT_EQ(parts, 2);
  double length = 0;
  QueryAs<ICurve>(shape.Get())->get_Length(&length);
  // Each part of Ring is 10 long, so the sum is 20. The gap from (20, 10) to (30, 10) would add
  // another 10 if the parts were read back as one line.
  EXPECT_DOUBLE_EQ(length, 20.0);
}

TEST_F(ShapefileFolder, BufferedInsertsHandOutTheIdsTheRowsGet) {
  WriteClasses();
  // stops_ already holds row 0 at this point, so the ids handed out for buffered rows have to
  // carry on from an existing record.
  CheckBufferedIdsAreTheStoredOnes(stops_.Get());
}

// A class of a shape alone still keeps one record per feature.
TEST_F(ShapefileFolder, AClassWithoutAttributeFieldsKeepsEveryFeature) {
  auto fields = MakeFields(kGisGeometryPoint, nullptr, {});
  ComPtr<IFeatureClass> points;
  ASSERT_EQ(features_->CreateFeatureClass(Text(L"bare"), fields.Get(), nullptr, nullptr, kGisFeatureTypeSimple,
                                          Text(L"SHAPE"), Text(L""), &points),
            S_OK);
  ComPtr<IFeatureCursor> cursor;
  ASSERT_EQ(points->Insert(VARIANT_TRUE, &cursor), S_OK);
  for (int i = 0; i < 3; ++i) {
    ComPtr<IRowValues> buffer;
    points->CreateFeatureBuffer(&buffer);
    buffer.As<IFeatureShape>()->putref_Shape(Point(i, i).Get());
    VARIANT oid;
    ASSERT_EQ(cursor->InsertFeature(buffer.Get(), &oid), S_OK);
  }
  ASSERT_EQ(cursor->Flush(), S_OK);
  // Lets go of the writing class, so the count of three comes from a class opened anew from the
  // files.
  points = nullptr;
  ComPtr<IFeatureClass> reopened;
  ASSERT_EQ(features_->OpenFeatureClass(Text(L"bare"), &reopened), S_OK);
  EXPECT_EQ(OidsWhere(reopened.Get(), L""), (std::vector<LONG>{0, 1, 2}));
}

TEST_F(ShapefileFolder, ShapelibToolsReadWhatIsWritten) {
  // The tools are optional on a test machine, so their absence skips the test instead of failing
  // it.
  if (!OnPath("shpdump") || !OnPath("dbfdump")) GTEST_SKIP() << "shapelib tools are not installed";
  WriteClasses();
  // Both classes are released before the tools start, because another process can see only what
  // has reached the files.
  roads_ = nullptr;
  stops_ = nullptr;
  const std::string shapes = CommandOutput("shpdump '" + Base("roads.shp") + "' 2>&1");
  EXPECT_NE(shapes.find("Shapefile Type: Arc   # of Shapes: 3"), std::string::npos) << shapes;
  // This is Ring: two parts of two vertices each, kept as one record with the id it had on
  // insertion.
  EXPECT_NE(shapes.find("Shape:2 (Arc)  nVertices=4, nParts=2"), std::string::npos) << shapes;
  const std::string attributes = CommandOutput("dbfdump '" + Base("roads.dbf") + "' 2>&1");
  EXPECT_NE(attributes.find("NAME"), std::string::npos) << attributes;
  EXPECT_NE(attributes.find("Ring"), std::string::npos) << attributes;
  EXPECT_NE(attributes.find("80"), std::string::npos) << attributes;
  const std::string points = CommandOutput("shpdump '" + Base("stops.shp") + "' 2>&1");
  EXPECT_NE(points.find("Shapefile Type: Point   # of Shapes: 1"), std::string::npos) << points;
  EXPECT_NE(points.find("(7,8,"), std::string::npos) << points;
}

TEST_F(ShapefileFolder, DeletedRowsAreSkippedAndWidthsAreCheckedBeforeWriting) {
  WriteClasses();
  ComPtr<IFeature> elm;
  ASSERT_EQ(roads_->GetFeature(1, &elm), S_OK);
  ASSERT_EQ(elm->Delete(), S_OK);
  // Deleting row 1 does not renumber the rows after it: Ring keeps id 2, and the count drops to 2
  // along with the search result.
  EXPECT_EQ(OidsWhere(roads_.Get(), L""), (std::vector<LONG>{0, 2}));
  LONG count = 0;
  roads_->FeatureCount(nullptr, &count);
  EXPECT_EQ(count, 2);

  // A text wider than its field is refused at the buffer, before anything reaches the file.
  ComPtr<IRowValues> buffer;
  roads_->CreateFeatureBuffer(&buffer);
  VARIANT text;
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(L"A name longer than twenty");
  // Index 2 is NAME, 20 characters wide, and the text has 25. The refusal has to come from
  // put_Value itself, as this buffer is never inserted.
  EXPECT_EQ(buffer->put_Value(2, text), GIS_E_BAD_VALUE);
  VariantClear(&text);
  roads_->FeatureCount(nullptr, &count);
  EXPECT_EQ(count, 2);
}

TEST_F(ShapefileFolder, FieldAddedToAFilledClassReadsNullThenTakesValues) {
  WriteClasses();
  EXPECT_EQ(OidsWhere(stops_.Get(), L"KIND = 4"), (std::vector<LONG>{0}));
  ComPtr<IFieldEdit> field;
  NewField(L"ZELEV", kGisFieldInteger, &field);
  ASSERT_EQ(stops_->AddField(field.Get()), S_OK);
  LONG index = -1;
  stops_->FindField(Text(L"ZELEV"), &index);
  // The new field goes to the end, after the id, the shape and KIND, so indexes already in use
  // stay valid; KIND is read at 2 again below.
  ASSERT_EQ(index, 3);
  ComPtr<IFeature> stop;
  ASSERT_EQ(stops_->GetFeature(0, &stop), S_OK);
  VARIANT v;
  stop->get_Value(index, &v);
  // The row was stored before the field existed, so it must read as null and not as zero, while
  // its KIND value has to survive the change of record layout.
  EXPECT_EQ(v.vt, VT_NULL);
  stop->get_Value(2, &v);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 4);
  ASSERT_EQ(stop->put_Value(index, Long(12)), S_OK);
  ASSERT_EQ(stop->Store(), S_OK);
  // The feature is released along with the class, so that neither is still held by the test when
  // the files are opened again.
  stops_ = nullptr;
  stop = nullptr;
  ComPtr<IFeatureClass> reopened;
  ASSERT_EQ(features_->OpenFeatureClass(Text(L"stops"), &reopened), S_OK);
  EXPECT_EQ(OidsWhere(reopened.Get(), L"ZELEV = 12 AND KIND = 4"), (std::vector<LONG>{0}));
  // The name has 12 characters, and a dBASE field name has room for 10.
  NewField(L"TOOLONGNAME1", kGisFieldInteger, &field);
  EXPECT_EQ(reopened->AddField(field.Get()), GIS_E_BAD_NAME);
}

// A stored update or a delete reaches the files at once: another workspace on the folder reads it
// while the writer still holds the class open.
TEST_F(ShapefileFolder, AStoredUpdateIsSeenByAnotherWorkspaceAtOnce) {
  WriteClasses();
  LONG speedIndex = -1;
  roads_->FindField(Text(L"SPEED"), &speedIndex);
  ComPtr<IFeature> elm;
  ASSERT_EQ(roads_->GetFeature(1, &elm), S_OK);
  ASSERT_EQ(elm->put_Value(speedIndex, Long(45)), S_OK);
  ASSERT_EQ(elm->Store(), S_OK);

  // The second workspace is opened while roads_ and elm are still held, so the new speed can be
  // found only if Store has already put it in the files.
  ComPtr<IWorkspace> other;
  ASSERT_EQ(factory_->OpenFromFile(Text(Utf8ToWide(Base(""))), &other), S_OK);
  ComPtr<IFeatureClass> roads;
  ASSERT_EQ(QueryAs<IFeatureWorkspace>(other.Get())->OpenFeatureClass(Text(L"roads"), &roads), S_OK);
  EXPECT_EQ(OidsWhere(roads.Get(), L"SPEED = 45"), (std::vector<LONG>{1}));

  ComPtr<IFeature> main;
  ASSERT_EQ(roads_->GetFeature(0, &main), S_OK);
  ASSERT_EQ(main->Delete(), S_OK);
  // This class was opened before the delete, so it is dropped and opened again: the check is on
  // what the files hold, not on whether an open class notices a change.
  roads = nullptr;
  ASSERT_EQ(QueryAs<IFeatureWorkspace>(other.Get())->OpenFeatureClass(Text(L"roads"), &roads), S_OK);
  EXPECT_EQ(OidsWhere(roads.Get(), L""), (std::vector<LONG>{1, 2}));
}

// Many records written in batches, one by one, and over again, with reads in between: plain
// shapelib reads back every shape and value, and a deleted record stays marked.
TEST_F(ShapefileFolder, InterleavedWritesAndReadsLeaveFilesThatShapelibReads) {
  auto fields = MakeFields(kGisGeometryPoint, nullptr, {{L"N", kGisFieldInteger}});
  ComPtr<IFeatureClass> points;
  ASSERT_EQ(features_->CreateFeatureClass(Text(L"many"), fields.Get(), nullptr, nullptr, kGisFeatureTypeSimple,
                                          Text(L"SHAPE"), Text(L""), &points),
            S_OK);
  // Ids 0 to 2999 come from the cursor and 3000 to 3299 from single stores. Record i holds the
  // point (i, 2i) and N = i, so what belongs in a record can be worked out from its id alone.
  constexpr int kBatched = 3000, kSingle = 300;
  {
    // The inner block releases the insert cursor before the single stores begin.
    ComPtr<IFeatureCursor> cursor;
    ASSERT_EQ(points->Insert(VARIANT_TRUE, &cursor), S_OK);
    for (int i = 0; i < kBatched; ++i) {
      ComPtr<IRowValues> buffer;
      points->CreateFeatureBuffer(&buffer);
      buffer.As<IFeatureShape>()->putref_Shape(Point(i, 2.0 * i).Get());
      buffer->put_Value(2, Long(i));
      VARIANT oid;
      ASSERT_EQ(cursor->InsertFeature(buffer.Get(), &oid), S_OK);
    }
    ASSERT_EQ(cursor->Flush(), S_OK);
  }
  // Reads one record through the open class. The coordinates start at -1, -1, which no caller
  // expects, so a read that fills nothing in cannot pass. A failed ASSERT leaves only the lambda.
  auto expectPoint = [&](LONG oid, double x, double y) {
    ComPtr<IFeature> feature;
    ASSERT_EQ(points->GetFeature(oid, &feature), S_OK);
    ComPtr<IGeometry> shape;
    feature->get_Shape(&shape);
    double gotX = -1, gotY = -1;
    QueryAs<IPointShape>(shape.Get())->QueryCoords(&gotX, &gotY);
    EXPECT_EQ(std::make_pair(gotX, gotY), std::make_pair(x, y)) << oid;
  };
  for (int i = kBatched; i < kBatched + kSingle; ++i) {
    ComPtr<IFeature> feature;
    ASSERT_EQ(points->CreateFeature(&feature), S_OK);
    feature->putref_Shape(Point(i, 2.0 * i).Get());
    feature->put_Value(2, Long(i));
    ASSERT_EQ(feature->Store(), S_OK);
    // Steps through the batched records seven at a time: i = 3000 reads id 0, 3001 reads 7, and
    // 3299 reads 2093. Each store is thus followed by a read far from the end of the file.
    const LONG earlier = (i * 7) % kBatched;
    expectPoint(earlier, earlier, 2.0 * earlier);
  }
  ComPtr<IFeature> moved;
  ASSERT_EQ(points->GetFeature(10, &moved), S_OK);
  moved->putref_Shape(Point(-5, -6).Get());
  moved->put_Value(2, Long(-10));
  ASSERT_EQ(moved->Store(), S_OK);
  // Record 11 lies right after the one just rewritten, so it would show an overwrite that ran past
  // its own record.
  expectPoint(11, 11, 22);
  ComPtr<IFeature> gone;
  ASSERT_EQ(points->GetFeature(20, &gone), S_OK);
  ASSERT_EQ(gone->Delete(), S_OK);
  // The features and the class are all released before shapelib opens the same files below.
  moved = nullptr;
  gone = nullptr;
  points = nullptr;

  SHPHandle shp = SHPOpen(Base("many").c_str(), "rb");
  DBFHandle dbf = DBFOpen(Base("many").c_str(), "rb");
  ASSERT_TRUE(shp && dbf);
  int count = 0;
  SHPGetInfo(shp, &count, nullptr, nullptr, nullptr);
  EXPECT_EQ(count, kBatched + kSingle);
  EXPECT_EQ(DBFGetRecordCount(dbf), kBatched + kSingle);
  // Mismatches are counted and checked once after the loop, so a badly damaged file gives one
  // failure and not thousands.
  int wrong = 0;
  for (int i = 0; i < count; ++i) {
    SHPObject* o = SHPReadObject(shp, i);
    // Only record 10 was moved. Record 20 was deleted, yet its shape and value are still expected,
    // since a delete in the .dbf sets a mark and leaves the record in place.
    const double x = i == 10 ? -5 : i, y = i == 10 ? -6 : 2.0 * i;
    const int n = i == 10 ? -10 : i;
    const bool deleted = DBFIsRecordDeleted(dbf, i) != 0;
    if (!o || o->nVertices != 1 || o->padfX[0] != x || o->padfY[0] != y ||
        DBFReadIntegerAttribute(dbf, i, DBFGetFieldIndex(dbf, "N")) != n || deleted != (i == 20))
      ++wrong;
    SHPDestroyObject(o);
  }
  EXPECT_EQ(wrong, 0);
  SHPClose(shp);
  DBFClose(dbf);
}

// Reads in binary mode so that bytes compare exactly. A file that cannot be opened gives an empty
// string, not an error.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Record i of the batched class: a line whose extent grows with i, a line of two parts every
// 97th, no shape every 400th.
LineParts BatchedLine(int i) {
  // Records 5, 405, 805 and so on have no shape, and 3, 100, 197 and so on have two parts. The
  // others fall further in y as i grows, record 8 starting at (8, -2), so later batches keep
  // widening the extent stored in the file header.
  if (i % 400 == 5) return {};
  if (i % 97 == 3) return {{{i, 0}, {i, 1}}, {{i, 2}, {i + 0.5, -i}}};
  return {{{i, -0.25 * i}, {i + 1.0, i % 7 + 1.0}}};
}

// Flattens the parts into the arrays shapelib wants: all vertices in a row, plus the index where
// each part starts. Two parts of two vertices give starts 0 and 2. No parts become a null shape.
// shapelib copies the arrays, so the local vectors may go, but the caller must free the result
// with SHPDestroyObject.
SHPObject* ShapelibObject(const LineParts& parts) {
  if (parts.empty()) return SHPCreateObject(SHPT_NULL, -1, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
  std::vector<double> xs, ys;
  std::vector<int> starts;
  for (const auto& part : parts) {
    // The start is taken before the part's own vertices are added, so it is the count of those
    // before it.
    starts.push_back(static_cast<int>(xs.size()));
    for (const auto& [x, y] : part) xs.push_back(x), ys.push_back(y);
  }
  return SHPCreateObject(SHPT_ARC, -1, static_cast<int>(starts.size()), starts.data(), nullptr,
                         static_cast<int>(xs.size()), xs.data(), ys.data(), nullptr, nullptr);
}

// After every batch, and after updates in place and past the end, the .shp and .shx are byte for
// byte what shapelib writes for the same records on its own, and another workspace on the folder
// opens the class whole.
TEST_F(ShapefileFolder, EachBatchLeavesTheFilesShapelibWritesForTheRecordsSoFar) {
  auto fields = MakeFields(kGisGeometryPolyline, nullptr, {{L"N", kGisFieldInteger}});
  ComPtr<IFeatureClass> lines;
  ASSERT_EQ(features_->CreateFeatureClass(Text(L"batched"), fields.Get(), nullptr, nullptr, kGisFeatureTypeSimple,
                                          Text(L"SHAPE"), Text(L""), &lines),
            S_OK);
  // The reference files lie beside the workspace folder, not in it, so they are no part of the
  // workspace under test.
  const std::string reference = (folder_.path() / "reference").string();
  SHPHandle shapelib = SHPCreate(reference.c_str(), SHPT_ARC);
  ASSERT_TRUE(shapelib);
  SHPClose(shapelib);
  // Compares the two shape files with the reference, then counts rows through a new workspace
  // while the writer may still be open. The .dbf is not compared byte for byte, as the reference
  // has shapes only; the row count covers that side.
  auto sameAsShapelib = [&](int records, const char* after) {
    for (const char* extension : {".shp", ".shx"})
      EXPECT_EQ(FileBytes(Base("batched") + extension), FileBytes(reference + extension)) << after << extension;
    ComPtr<IWorkspace> other;
    ASSERT_EQ(factory_->OpenFromFile(Text(Utf8ToWide(Base(""))), &other), S_OK) << after;
    ComPtr<IFeatureClass> seen;
    ASSERT_EQ(QueryAs<IFeatureWorkspace>(other.Get())->OpenFeatureClass(Text(L"batched"), &seen), S_OK) << after;
    LONG count = 0;
    EXPECT_EQ(seen->FeatureCount(nullptr, &count), S_OK) << after;
    EXPECT_EQ(count, records) << after;
  };
  // A batch over the cursor's own batch size, and batches of one and a few.
  int written = 0;
  // The sizes bring the class to 1, 701, 2201 and 2204 records, with a new cursor for each batch
  // and a comparison after each.
  for (int size : {1, 700, 1500, 3}) {
    ComPtr<IFeatureCursor> cursor;
    ASSERT_EQ(lines->Insert(VARIANT_TRUE, &cursor), S_OK);
    shapelib = SHPOpen(reference.c_str(), "rb+");
    for (int i = written; i < written + size; ++i) {
      ComPtr<IRowValues> buffer;
      lines->CreateFeatureBuffer(&buffer);
      // A record without a shape gets no putref_Shape call at all, and the reference gets a null
      // shape in its place, so record numbers stay in step.
      if (!BatchedLine(i).empty()) buffer.As<IFeatureShape>()->putref_Shape(Line(BatchedLine(i)).Get());
      buffer->put_Value(2, Long(i));
      VARIANT oid;
      ASSERT_EQ(cursor->InsertFeature(buffer.Get(), &oid), S_OK);
      SHPObject* o = ShapelibObject(BatchedLine(i));
      SHPWriteObject(shapelib, -1, o);
      SHPDestroyObject(o);
    }
    // shapelib writes its header and index on close, so the reference must be closed before it is
    // compared.
    SHPClose(shapelib);
    // The cursor and the class are both still open when the files are compared, so Flush alone has
    // to leave them complete.
    ASSERT_EQ(cursor->Flush(), S_OK);
    written += size;
    sameAsShapelib(written, ("a batch to " + std::to_string(written)).c_str());
  }
  // A shorter shape takes the record's place; a longer one goes to the end of the .shp.
  const std::pair<int, LineParts> updates[] = {
      {10, {{{-1, -1}, {-2, -2}}}}, {20, {{{-3, -3}, {-4, -4}, {-5, -5}, {-6, -6}}}}};
  // Both records start with one part of two vertices, 80 bytes of content. Record 10 gets two
  // vertices again and fits where it is; record 20 gets four, which takes 112 bytes and cannot fit
  // its old place.
  for (const auto& [oid, parts] : updates) {
    ComPtr<IFeature> feature;
    ASSERT_EQ(lines->GetFeature(oid, &feature), S_OK);
    feature->putref_Shape(Line(parts).Get());
    ASSERT_EQ(feature->Store(), S_OK);
    shapelib = SHPOpen(reference.c_str(), "rb+");
    SHPObject* o = ShapelibObject(parts);
    // Passing the record's id instead of -1 makes shapelib replace that record and not append a
    // new one.
    SHPWriteObject(shapelib, oid, o);
    SHPDestroyObject(o);
    SHPClose(shapelib);
    sameAsShapelib(written, ("an update of " + std::to_string(oid)).c_str());
  }
  // Closing the class must leave the files as they were after the last store, so the same
  // comparison is made once more.
  lines = nullptr;
  sameAsShapelib(written, "the class closed");
}

// A condition on an id range is answered without SQL: the same rows SQL gives, deleted ones left
// out, any case and spacing, bounds past either end, an empty range.
TEST_F(ShapefileFolder, IdRangesGiveTheRowsOtherConditionsWould) {
  WriteClasses();
  ComPtr<IFeature> elm;
  ASSERT_EQ(roads_->GetFeature(1, &elm), S_OK);
  ASSERT_EQ(elm->Delete(), S_OK);
  // Row 1 is deleted, so a range of 0 to 2 gives {0, 2} and 1 to 1 gives nothing. Reversed bounds
  // are an empty range, not an error. With SPEED > 60 added, Main at 50 drops out and Ring at 80
  // stays.
  const std::pair<const wchar_t*, std::vector<LONG>> cases[] = {
      {L"FID BETWEEN 0 and 2", {0, 2}},
      {L"  fid between 1 AND 1 ", {}},
      {L"FID BETWEEN -5 and 99", {0, 2}},
      {L"FID BETWEEN 2 and 0", {}},
      {L"FID BETWEEN 2 and 2", {2}},
      {L"FID BETWEEN 0 and 2 AND SPEED > 60", {2}},
      {L"FID >= 0 AND FID <= 1", {0}},
  };
  for (const auto& [where, oids] : cases) EXPECT_EQ(OidsWhere(roads_.Get(), where), oids) << where;
}

// Sub-fields that leave the shape out give rows without shapes; naming it, or every field, keeps it.
TEST_F(ShapefileFolder, SubFieldsWithoutTheShapeGiveRowsWithoutShapes) {
  WriteClasses();
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"FID", false}, {L"FID, SPEED", false}, {L"FID, Shape", true}, {L" shape ", true}, {L"*", true}, {L"", true}};
  for (const auto& [subFields, shaped] : cases) {
    ComPtr<IQueryFilter> filter;
    NewQueryFilter(L"", &filter);
    filter->put_SubFields(Text(subFields));
    ComPtr<IFeatureCursor> cursor;
    ASSERT_EQ(roads_->Search(filter.Get(), VARIANT_TRUE, &cursor), S_OK);
    std::vector<LONG> oids;
    int withShape = 0;
    for (ComPtr<IFeature> feature; cursor->NextFeature(&feature) == S_OK && feature;) {
      LONG oid = -1;
      feature->get_OID(&oid);
      oids.push_back(oid);
      ComPtr<IGeometry> shape;
      feature->get_Shape(&shape);
      // Starts as true so that a null shape counts as no shape, just like one that reports itself
      // empty.
      VARIANT_BOOL empty = VARIANT_TRUE;
      if (shape) shape->get_IsEmpty(&empty);
      withShape += empty ? 0 : 1;
    }
    // All three rows must come back whichever sub-fields are asked for; only the shapes may be
    // left out.
    EXPECT_EQ(oids, (std::vector<LONG>{0, 1, 2})) << subFields;
    EXPECT_EQ(withShape, shaped ? 3 : 0) << subFields;
  }
}

TEST_F(ShapefileFolder, ClassIdsAreNegativeAndStablePerName) {
  WriteClasses();
  LONG roads = 0, stops = 0;
  roads_->get_ObjectClassID(&roads);
  stops_->get_ObjectClassID(&stops);
  EXPECT_LT(roads, 0);
  EXPECT_LT(stops, 0);
  EXPECT_NE(roads, stops);
  roads_ = nullptr;
  ComPtr<IFeatureClass> reopened;
  // Opened in another case and after the first object was released, the class must still give the
  // same id, so the id cannot depend on how the name was typed or on a counter.
  ASSERT_EQ(features_->OpenFeatureClass(Text(L"ROADS"), &reopened), S_OK);
  LONG again = 0;
  reopened->get_ObjectClassID(&again);
  EXPECT_EQ(again, roads);
}

TEST_F(ShapefileFolder, FilesWithoutWritePermissionAreNeverWritten) {
  WriteClasses();
  roads_ = nullptr;
  // All three files lose write permission for owner, group and others, so the refusals below come
  // from the files' state and not from a read-only way of opening them.
  for (const char* ext : {".shp", ".shx", ".dbf"})
    std::filesystem::permissions(Base("roads") + ext, std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                                         std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
  const std::string before = FileBytes(Base("roads.dbf")) + FileBytes(Base("roads.shp"));
  ComPtr<IFeatureClass> readOnly;
  ASSERT_EQ(features_->OpenFeatureClass(Text(L"roads"), &readOnly), S_OK);
  ComPtr<IFeature> first;
  ASSERT_EQ(readOnly->GetFeature(0, &first), S_OK);
  // Index 3 is SPEED. The change is made only in the feature in memory; the refusal is expected
  // from Store.
  first->put_Value(3, Long(99));
  EXPECT_EQ(first->Store(), E_ACCESSDENIED);
  EXPECT_EQ(first->Delete(), E_ACCESSDENIED);
  // The objects are released before the bytes are compared, so a write made on closing would be
  // caught too.
  readOnly = nullptr;
  first = nullptr;
  // Compared inside EXPECT_TRUE, so a failure does not print the binary contents of both files.
  EXPECT_TRUE(FileBytes(Base("roads.dbf")) + FileBytes(Base("roads.shp")) == before);
}

TEST_F(ShapefileFolder, FactoryReportsFileSystemKindAndNoSqlFaces) {
  ComPtr<IWorkspaceFactory> factory;
  ASSERT_EQ(workspace_->get_WorkspaceFactory(&factory), S_OK);
  LONG type = -1;
  factory->get_WorkspaceType(&type);
  EXPECT_EQ(type, kGisWorkspaceFileSystem);
  ComPtr<IUID> id;
  ASSERT_EQ(factory->GetClassID(&id), S_OK);
  GUID value{};
  ASSERT_EQ(QueryAs<IUIDGuid>(id.Get())->GetGuid(&value, nullptr), S_OK);
  EXPECT_EQ(value, ulvoForwardDeclare::CLSID_ShapefileWorkspaceFactory);
  Text description;
  ASSERT_EQ(workspace_.As<IWorkspaceDescription>()->get_Description(description.Out()), S_OK);
  EXPECT_EQ(description.str(), L"Shapefile");
  // A null result means the workspace does not offer that interface, which is how callers learn
  // that transactions are not to be had here.
  EXPECT_FALSE(workspace_.As<IWorkspaceTransactions>());
  EXPECT_FALSE(workspace_.As<IVtlDatasetTypes>());
  EXPECT_TRUE(workspace_.As<IWorkspaceDatasetTypeSupport>());
  EXPECT_EQ(workspace_->ExecuteSQL(Text(L"SELECT 1")), E_NOTIMPL);
  ComPtr<ITable> table;
  // A name with a path in it is refused as a bad name, even though this path leads back into the
  // workspace's own folder.
  EXPECT_EQ(features_->OpenTable(Text(L"../shapes/roads"), &table), GIS_E_BAD_NAME);
}

// Files whose extensions are upper case (as older tools write them) open, and their write time is
// the class's change mark, as for lower case.
TEST(StreetNetwork, UpperCaseFilesOpenAndAnswerTheirChangeTime) {
  ScratchFolder scratch;
  for (const char* extension : {"shp", "shx", "dbf", "prj"}) {
    std::string upper = extension;
    // toupper takes an unsigned char value, and a plain char may be negative, hence the inner
    // cast.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::filesystem::copy_file(kxtest::StreetsFolder() / (std::string("streets.") + extension),
                               scratch.path() / ("streets." + upper));
  }
  ComPtr<IWorkspaceFactory> factory;
  NewShapefileWorkspaceFactory(&factory);
  ComPtr<IWorkspace> workspace;
  ASSERT_EQ(factory->OpenFromFile(Text(scratch.wpath()), &workspace), S_OK);
  ComPtr<IFeatureClass> streets;
  ASSERT_EQ(workspace.As<IFeatureWorkspace>()->OpenFeatureClass(Text(L"streets"), &streets), S_OK);
  LONG seconds = 0;
  ASSERT_EQ(streets.As<IDatasetChangeTime>()->get_LastChangeTime(&seconds), S_OK);
  // The later of the shapes' and the attributes' write times: the copies can fall in two seconds.
  int64_t since = 0;
  for (const char* file : {"streets.SHP", "streets.DBF"}) {
    // File times run on a clock of their own, so they are converted to system time and cut to
    // whole seconds before being compared with the class's answer.
    const auto written = std::filesystem::last_write_time(scratch.path() / file);
    since = std::max<int64_t>(since, std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::file_clock::to_sys(written).time_since_epoch()).count());
  }
  EXPECT_EQ(seconds, since);
}

TEST(StreetNetwork, OpensWithItsCountFieldsAndLength) {
  const std::filesystem::path folder = kxtest::StreetsFolder();
  ASSERT_TRUE(std::filesystem::exists(folder / "streets.shp")) << folder;
  ComPtr<IWorkspaceFactory> factory;
  NewShapefileWorkspaceFactory(&factory);
  ComPtr<IWorkspace> workspace;
  ASSERT_EQ(factory->OpenFromFile(Text(Utf8ToWide(folder.string())), &workspace), S_OK);
  ComPtr<IFeatureClass> streets;
  ASSERT_EQ(workspace.As<IFeatureWorkspace>()->OpenFeatureClass(Text(L"streets"), &streets), S_OK);

  LONG count = 0;
  ASSERT_EQ(streets->FeatureCount(nullptr, &count), S_OK);
  EXPECT_EQ(count, 293);
  ComPtr<IFields> fields;
  streets->get_Fields(&fields);
  LONG fieldCount = 0;
  fields->get_FieldCount(&fieldCount);
  std::vector<std::wstring> names;
  for (LONG i = 0; i < fieldCount; ++i) {
    ComPtr<IField> field;
    fields->get_Field(i, &field);
    Text name;
    field->get_Name(name.Out());
    names.push_back(name.str());
  }
  // The id and the shape come first, ahead of the two attributes stored in the .dbf, which puts
  // Length at index 3 for the loop below.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"FID", L"Shape", L"ID", L"Length"}));
  LONG shapeType = 0;
  streets->get_ShapeType(&shapeType);
  EXPECT_EQ(shapeType, kGisGeometryPolyline);

  // The geometric length of all lines equals the sum of the Length attribute, as shapelib reports it.
  double total = 0, attribute = 0;
  ComPtr<IFeatureCursor> cursor;
  ASSERT_EQ(streets->Search(nullptr, VARIANT_TRUE, &cursor), S_OK);
  ComPtr<IFeature> feature;
  while (cursor->NextFeature(&feature) == S_OK) {
    ComPtr<IGeometry> shape;
    feature->get_Shape(&shape);
    double length = 0;
    QueryAs<ICurve>(shape.Get())->get_Length(&length);
    total += length;
    VARIANT v;
    feature->get_Value(3, &v);
    // Reads the double directly from the variant, so the sum holds only while Length is given as a
    // floating-point field.
    attribute += v.dblVal;
  }
  // The fixed total ties the geometry to a known figure; the next line then ties the attribute sum
  // to the geometry, so the two cannot drift together unseen.
  EXPECT_NEAR(total, 104414.092016, 1e-3);
  EXPECT_NEAR(attribute, total, 1e-3);

  ComPtr<ISpatialReference> reference;
  streets.As<IGeoDataset>()->get_SpatialReference(&reference);
  LONG kind = 0;
  reference->get_Kind(&kind);
  EXPECT_EQ(kind, kGisSrProjected);
  Text spheroid;
  reference->get_SpheroidName(spheroid.Out());
  EXPECT_EQ(spheroid.str(), L"GRS_1980");

  // These checks are an extra when the tools are installed; without them the rest of the test
  // still counts, so nothing is skipped.
  if (OnPath("shpinfo") && OnPath("dbfdump")) {
    EXPECT_NE(CommandOutput("shpinfo '" + (folder / "streets.shp").string() + "'").find("293 Records"), std::string::npos);
    const std::string header = CommandOutput("dbfdump '" + (folder / "streets.dbf").string() + "' | head -1");
    EXPECT_NE(header.find("ID"), std::string::npos);
    EXPECT_NE(header.find("Length"), std::string::npos);
  }
}

}  // namespace
}  // namespace kxgis::test
