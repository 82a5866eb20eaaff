// Reading every vertex of 10^6 line features through the host stand-in, for each workspace kind,
// beside the same read done by a plain shapelib loop and a plain SQLite loop.
#include <benchmark/benchmark.h>
#include <shapefil.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/gis/geodatabase.h"

namespace {

constexpr int kFeatures = 1000000;

BSTR Text(const wchar_t* s) { return SysAllocString(s); }

// Both workspaces, written once through the stand-in before the first benchmark runs.
class Data {
 public:
  // Built on the first call, which comes before that benchmark's timed loop, so writing the stores
  // is not in any figure. The static's destructor removes the folder at exit.
  static Data& Get() {
    static Data data;
    return data;
  }
  ~Data() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  const std::string& Folder() const { return folder_; }
  std::string Gpkg() const { return folder_ + "/lines.gpkg"; }
  std::string ShapeBase() const { return folder_ + "/shapes/lines"; }
  long Vertices() const { return vertices_; }

 private:
  Data() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kxgis-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer rather than
    // a constant.
    folder_ = mkdtemp(pattern.data());
    Write(true);
    Write(false);
  }

  // The order of the AddField calls matters: ROADID comes third and so has index 2, the index
  // Write passes to put_Value.
  static ComPtr<IFields> LineFields() {
    ComPtr<IFieldsEdit> fields;
    kxgis::NewFields(&fields);
    ComPtr<IFieldEdit> oid, shape, id;
    kxgis::NewField(L"OBJECTID", kGisFieldOID, &oid);
    kxgis::NewField(L"SHAPE", kGisFieldGeometry, &shape);
    kxgis::NewField(L"ROADID", kGisFieldInteger, &id);
    ComPtr<ISpatialReference> reference;
    kxgis::NewSpatialReference(0, L"Local grid", kGisSrProjected, &reference);
    ComPtr<IGeometryDefEdit> def;
    kxgis::NewGeometryDef(kGisGeometryPolyline, reference.Get(), &def);
    shape->putref_GeometryDef(def.Get());
    fields->AddField(oid.Get());
    fields->AddField(shape.Get());
    fields->AddField(id.Get());
    return fields.As<IFields>();
  }

  void Write(bool gpkg) {
    ComPtr<IWorkspaceFactory> factory;
    gpkg ? kxgis::NewGpkgWorkspaceFactory(&factory) : kxgis::NewShapefileWorkspaceFactory(&factory);
    BSTR parent = SysAllocString(Utf8ToWide(folder_).c_str());
    BSTR name = Text(gpkg ? L"lines" : L"shapes");
    ComPtr<IWorkspace> workspace;
    if (FAILED(factory->Create(parent, name, &workspace))) std::abort();
    SysFreeString(parent);
    SysFreeString(name);
    auto features = workspace.As<IFeatureWorkspace>();
    ComPtr<IFeatureClass> lines;
    BSTR className = Text(L"lines"), shapeName = Text(L"SHAPE"), keyword = Text(L"");
    if (FAILED(features->CreateFeatureClass(className, LineFields().Get(), nullptr, nullptr, kGisFeatureTypeSimple,
                                            shapeName, keyword, &lines)))
      std::abort();
    SysFreeString(className);
    SysFreeString(shapeName);
    SysFreeString(keyword);
    auto transactions = workspace.As<IWorkspaceTransactions>();
    // Start and commit both hang on this pointer, so a workspace without the transaction interface
    // is filled without one.
    if (transactions) transactions->StartTransaction();
    ComPtr<IFeatureCursor> cursor;
    lines->Insert(VARIANT_TRUE, &cursor);
    // One buffer serves all rows; each pass replaces its shape and its ROADID before inserting it.
    ComPtr<IRowValues> buffer;
    lines->CreateFeatureBuffer(&buffer);
    auto shape = buffer.As<IFeatureShape>();
    // The generator is local with a fixed seed, so both calls of Write draw the same lines and
    // store the same total in vertices_. Adding or dropping a draw for one kind only would make
    // the two stores differ.
    std::mt19937 random(7);
    long vertices = 0;
    for (int i = 0; i < kFeatures; ++i) {
      ComPtr<ILineEdit> line;
      kxgis::NewPolyline(&line);
      double x = static_cast<double>(random() % 100000), y = static_cast<double>(random() % 100000);
      // Gives 2 to 5 vertices: a remainder of 0 makes 2, a remainder of 3 makes 5. The lower bound
      // keeps each line a real line.
      const int count = 2 + static_cast<int>(random() % 4);
      for (int v = 0; v < count; ++v) {
        line->AddVertex(x, y);
        // The step is -100 to 99 on each axis and is taken after the vertex is added, so the last
        // step of a line is drawn but not used.
        x += static_cast<double>(random() % 200) - 100;
        y += static_cast<double>(random() % 200) - 100;
      }
      vertices += count;
      shape->putref_Shape(line.As<IGeometry>().Get());
      VARIANT id;
      VariantInit(&id);
      id.vt = VT_I4;
      id.lVal = i;
      buffer->put_Value(2, id);
      VARIANT oid;
      if (FAILED(cursor->InsertFeature(buffer.Get(), &oid))) std::abort();
    }
    // Flush comes before the commit so that rows still held by the cursor are inside the
    // transaction.
    if (FAILED(cursor->Flush())) std::abort();
    if (transactions && FAILED(transactions->CommitTransaction())) std::abort();
    vertices_ = vertices;
  }

  std::string folder_;
  long vertices_ = 0;
};

// Takes the counts of a single pass. The iteration-invariant rate multiplies them by the number of
// iterations before dividing by the time: 3 passes over 1,000,000 features in 6 s show as 500,000
// features/s.
void Report(benchmark::State& state, long features, long vertices) {
  if (features != kFeatures || vertices != Data::Get().Vertices()) state.SkipWithError("wrong count");
  state.counters["features/s"] = benchmark::Counter(static_cast<double>(features), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["vertices/s"] = benchmark::Counter(static_cast<double>(vertices), benchmark::Counter::kIsIterationInvariantRate);
}

// What the network build does: every feature's vertex information, into one reused buffer.
void ReadThroughStandIn(benchmark::State& state, bool gpkg) {
  Data& data = Data::Get();
  ComPtr<IWorkspaceFactory> factory;
  gpkg ? kxgis::NewGpkgWorkspaceFactory(&factory) : kxgis::NewShapefileWorkspaceFactory(&factory);
  // The GeoPackage is opened as a file, the shapefile workspace as the folder that holds the
  // shapefiles.
  BSTR path = SysAllocString(Utf8ToWide(gpkg ? data.Gpkg() : data.Folder() + "/shapes").c_str());
  ComPtr<IWorkspace> workspace;
  if (FAILED(factory->OpenFromFile(path, &workspace))) std::abort();
  SysFreeString(path);
  ComPtr<IFeatureClass> lines;
  BSTR name = Text(L"lines");
  workspace.As<IFeatureWorkspace>()->OpenFeatureClass(name, &lines);
  SysFreeString(name);
  std::vector<LineVertexInfo> info(16);
  long features = 0, vertices = 0;
  double sum = 0;
  for (auto _ : state) {
    // Reset on each pass, so the counts left after the loop are those of one pass, as Report
    // expects.
    features = vertices = 0;
    ComPtr<IFeatureCursor> cursor;
    lines->Search(nullptr, VARIANT_TRUE, &cursor);
    ComPtr<IFeature> feature;
    while (cursor->NextFeature(&feature) == S_OK) {
      ComPtr<IGeometry> shape;
      feature->get_Shape(&shape);
      LONG count = 0;
      QueryAs<ILineVertices>(shape.Get())->get_PointCount(&count);
      // The buffer must grow before the query, which is told its size. The lines written here have
      // at most 5 vertices, so the initial 16 entries are enough and no pass allocates for it.
      if (static_cast<size_t>(count) > info.size()) info.resize(count);
      QueryAs<ILineVertexInfo>(shape.Get())->QueryVertexInfo(static_cast<LONG>(info.size()), info.data());
      for (LONG v = 0; v < count; ++v) sum += info[v].x + info[v].position;
      ++features;
      vertices += count;
    }
  }
  // Makes the sum count as used, so the compiler cannot drop the reads that feed it.
  benchmark::DoNotOptimize(sum);
  Report(state, features, vertices);
}

void BM_StandInShapefile(benchmark::State& state) { ReadThroughStandIn(state, false); }
void BM_StandInSpatialDatabase(benchmark::State& state) { ReadThroughStandIn(state, true); }

void BM_PlainShapelib(benchmark::State& state) {
  SHPHandle shp = SHPOpen(Data::Get().ShapeBase().c_str(), "rb");
  if (!shp) std::abort();
  long features = 0, vertices = 0;
  double sum = 0;
  for (auto _ : state) {
    features = vertices = 0;
    int count = 0;
    SHPGetInfo(shp, &count, nullptr, nullptr, nullptr);
    for (int i = 0; i < count; ++i) {
      SHPObject* o = SHPReadObject(shp, i);
      for (int v = 0; v < o->nVertices; ++v) sum += o->padfX[v] + o->padfY[v];
      vertices += o->nVertices;
      ++features;
      // Each SHPReadObject allocates a new object, so it is freed within the pass, after its
      // vertices have been counted.
      SHPDestroyObject(o);
    }
  }
  SHPClose(shp);
  benchmark::DoNotOptimize(sum);
  Report(state, features, vertices);
}

// Walks the GeoPackage blob by hand: 8-byte header, 32-byte envelope, then WKB MultiLineString.
void BM_PlainSqlite(benchmark::State& state) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(Data::Get().Gpkg().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) std::abort();
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT \"SHAPE\" FROM \"lines\"", -1, &s, nullptr);
  long features = 0, vertices = 0;
  double sum = 0;
  for (auto _ : state) {
    features = vertices = 0;
    // Rewinds the one prepared statement, so every pass reads from the first row without preparing
    // again.
    sqlite3_reset(s);
    while (sqlite3_step(s) == SQLITE_ROW) {
      const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(s, 0));
      const uint8_t* wkb = p + 8 + 32;
      uint32_t parts;
      // The part count follows one byte for the byte order and four for the type. It is copied out
      // because the blob gives no alignment for a direct read.
      std::memcpy(&parts, wkb + 5, 4);
      const uint8_t* at = wkb + 9;
      for (uint32_t k = 0; k < parts; ++k) {
        uint32_t n;
        std::memcpy(&n, at + 5, 4);
        // Each part has its own 9 bytes of byte order, type and count, then 16 bytes a vertex. A
        // single part of 3 vertices therefore ends 9 + 9 + 48 = 66 bytes into the WKB.
        at += 9;
        for (uint32_t v = 0; v < n; ++v, at += 16) {
          double xy[2];
          std::memcpy(xy, at, 16);
          sum += xy[0] + xy[1];
        }
        vertices += n;
      }
      ++features;
    }
  }
  // The statement must go first: sqlite3_close refuses a connection that still has one open.
  sqlite3_finalize(s);
  sqlite3_close(db);
  benchmark::DoNotOptimize(sum);
  Report(state, features, vertices);
}

BENCHMARK(BM_PlainShapelib)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StandInShapefile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainSqlite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StandInSpatialDatabase)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
