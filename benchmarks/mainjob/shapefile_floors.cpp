// The shapefile folder's floors: shapelib reads and writes of the same records, and the network's
// chunks into a fresh SQLite file as the folder's network file keeps them.
#include "benchmarks/mainjob/floor_support.h"
#include "benchmarks/mainjob/floors.h"
#include "benchmarks/mainjob/geodesic_length.h"
#include "benchmarks/mainjob/sqlite_floor.h"

namespace kxbench {
namespace {

// Times the same five stages on files, writing shapefiles with shapelib through buffered hooks and
// sending the network's chunks to ChunkWriteSeconds. A ShapefileWriter owns a .shp and .dbf pair
// and finishes both in its destructor, so the stages that write scope it to end before the
// stopwatch is read. Extraction and Updater read the shapefile in the job's workspace, not the
// floor's own copy, so they depend on the job's output and not on Copy.
class ShapefileWriter {
 public:
  ShapefileWriter(const std::filesystem::path& stem, int type, const char* field)
      : shp_(SHPCreateLL(stem.c_str(), type, BufferedShapelibHooks())),
        dbf_(DBFCreateLL(stem.c_str(), "UTF-8", BufferedShapelibHooks())) {
    // DBFAddField returns the new field's index, so 0 means the first field was added and -1 that
    // it failed. Add relies on this when it writes to field 0.
    if (!shp_ || !dbf_ || DBFAddField(dbf_, field, FTInteger, 10, 0) != 0)
      throw std::runtime_error("shapelib cannot make " + stem.string());
    // The end-of-file mark goes on at the close, not after every record (which steps back over it).
    DBFSetWriteEndOfFileChar(dbf_, 0);
    std::ofstream(stem.string() + ".prj") << kUtm33nWkt;
  }
  ~ShapefileWriter() {
    // The mark must be switched back on before DBFClose, or the table would be closed with it
    // still off.
    DBFSetWriteEndOfFileChar(dbf_, 1);
    SHPClose(shp_);
    DBFClose(dbf_);
  }
  void Add(int type, int points, const double* xs, const double* ys, int value) {
    SHPObject* object = SHPCreateSimpleObject(type, points, xs, ys, nullptr);
    // Passing -1 appends the shape and returns its row; using that row for the attribute keeps the
    // .shp and .dbf records paired.
    const int row = SHPWriteObject(shp_, -1, object);
    SHPDestroyObject(object);
    DBFWriteIntegerAttribute(dbf_, row, 0, value);
  }

 private:
  SHPHandle shp_;
  DBFHandle dbf_;
};

std::string CopiedShp(const FloorInput& in) {
  return (in.job.workspace / (in.job.edgeClass + ".shp")).string();
}

double Copy(const FloorInput& in) {
  Stopwatch watch;
  {
    // The inner block closes the writer before the time is taken, so the final flush of its
    // buffers is counted.
    ShapefileWriter out(in.scratch / "copy", SHPT_ARC, "LINE_ID");
    ReadShapefileLines(in.inputShp.string(), true, [&](int, const Segment& s, int id) {
      const double xs[2] = {s.x0, s.x1}, ys[2] = {s.y0, s.y1};
      out.Add(SHPT_ARC, 2, xs, ys, id);
    });
  }
  return watch.Seconds();
}

double Extraction(const FloorInput& in) {
  Stopwatch watch;
  VertexRecords records;
  // Row 0 is recorded as id 1, since ids start at 1 while shapefile rows start at 0.
  ReadShapefileLines(CopiedShp(in), false, [&](int row, const Segment& s, int) { records.Add(row + 1, s); });
  records.Sort();
  ExpectRows(records.size(), 2 * in.lattice.Lines(), "line ends");
  return watch.Seconds();
}

double Junctions(const FloorInput& in) {
  Stopwatch watch;
  {
    ShapefileWriter out(in.scratch / "junctions", SHPT_POINT, "KX_ROW");
    int row = 0;
    // The counter is raised before use, so KX_ROW starts at 1.
    in.lattice.ForEachJunction([&](double x, double y) { out.Add(SHPT_POINT, 1, &x, &y, ++row); });
  }
  return watch.Seconds();
}


double Updater(const FloorInput& in) {
  Stopwatch watch;
  GeodesicLength length(kUtm33nEpsg);
  std::vector<double> lengths;
  // Collecting the lengths gives ExpectRows a count to hold against the lattice's number of lines.
  ReadShapefileLines(CopiedShp(in), false, [&](int, const Segment& s, int) { lengths.push_back(length(s)); });
  ExpectRows(lengths.size(), in.lattice.Lines(), "lines");
  return watch.Seconds() + ChunkWriteSeconds(in.scratch / "attributes.kxn", in.chunks, true);
}

}  // namespace

StageFloors ShapefileFloors(const FloorInput& in) {
  // Braced initialisers are evaluated left to right, so the stages run in the order written. Their
  // results go in by position and must keep the order StageFloors expects.
  return {Copy(in), Extraction(in), Junctions(in), ChunkWriteSeconds(in.scratch / "elements.kxn", in.chunks, false),
          Updater(in)};
}

}  // namespace kxbench
