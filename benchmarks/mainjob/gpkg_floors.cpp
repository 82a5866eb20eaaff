// The GeoPackage's floors: shapelib reads and one prepared SQLite insert per row, with the blobs
// the driver stores, into fresh files beside the job's.
#include "benchmarks/mainjob/floor_support.h"
#include "benchmarks/mainjob/floors.h"
#include "benchmarks/mainjob/geodesic_length.h"
#include "benchmarks/mainjob/sqlite_floor.h"

namespace kxbench {
namespace {

// Measures the least time the GeoPackage stages could take, by doing each stage's reads and writes
// with plain loops and returning seconds. Copy reads the input shapefile, Extraction and Updater
// read the job's own GeoPackage through ReadCopiedLines, and Junctions takes its points from the
// lattice. GeoPackageFloors runs them in turn, each writing stage with a file of its own in the
// scratch folder, so the job must have finished first.
std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

double Copy(const FloorInput& in) {
  Stopwatch watch;
  SqliteFile file = SqliteFile::Fresh(in.scratch / "copy.gpkg");
  file.Run("PRAGMA application_id = 1196444487; PRAGMA user_version = 10300");
  file.Run("CREATE TABLE lattice (\"FID\" INTEGER PRIMARY KEY AUTOINCREMENT, \"Shape\" MULTILINESTRING, "
           "\"LINE_ID\" INTEGER)");
  // One transaction spans all rows; without it SQLite would commit each insert on its own and the
  // disk syncs would swamp the figure.
  file.Run("BEGIN");
  sqlite3_stmt* insert = file.Prepare("INSERT INTO lattice (\"Shape\", \"LINE_ID\") VALUES (?, ?)");
  Bytes blob;
  ReadShapefileLines(in.inputShp.string(), true, [&](int, const Segment& s, int id) {
    GpkgLine(blob, s, kUtm33nEpsg);
    // SQLITE_STATIC means SQLite keeps the pointer and makes no copy, so the blob must stay
    // untouched until the step below has run. The next line then refills the same buffer.
    sqlite3_bind_blob(insert, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
    sqlite3_bind_int(insert, 2, id);
    SqliteFile::StepDone(insert);
  });
  sqlite3_finalize(insert);
  file.Run("COMMIT");
  return watch.Seconds();
}

// Every line of the job's copy with its id, read back from its GeoPackage.
template <class F>
void ReadCopiedLines(const FloorInput& in, F&& line) {
  SqliteFile file = SqliteFile::Read(in.job.workspace);
  sqlite3_stmt* select = file.Prepare("SELECT \"FID\", \"Shape\" FROM " + Quoted(in.job.edgeClass));
  while (sqlite3_step(select) == SQLITE_ROW) {
    Segment s{};
    // A null, short or unreadable blob is passed over here; the callers' ExpectRows then throws
    // because the count falls short.
    if (GpkgLineEnds(static_cast<const uint8_t*>(sqlite3_column_blob(select, 1)),
                     static_cast<size_t>(sqlite3_column_bytes(select, 1)), &s))
      line(sqlite3_column_int64(select, 0), s);
  }
  sqlite3_finalize(select);
}

double Extraction(const FloorInput& in) {
  Stopwatch watch;
  VertexRecords records;
  ReadCopiedLines(in, [&](int64_t id, const Segment& s) { records.Add(id, s); });
  records.Sort();
  // Two records per line: 1,001,112 lines must give 2,002,224 ends.
  ExpectRows(records.size(), 2 * in.lattice.Lines(), "line ends");
  return watch.Seconds();
}

double Junctions(const FloorInput& in) {
  Stopwatch watch;
  SqliteFile file = SqliteFile::Fresh(in.scratch / "junctions.gpkg");
  file.Run("CREATE TABLE junctions (\"OBJECTID\" INTEGER PRIMARY KEY AUTOINCREMENT, \"SHAPE\" POINT)");
  file.Run("BEGIN");
  sqlite3_stmt* insert = file.Prepare("INSERT INTO junctions (\"SHAPE\") VALUES (?)");
  Bytes blob;
  in.lattice.ForEachJunction([&](double x, double y) {
    GpkgPoint(blob, x, y, kUtm33nEpsg);
    sqlite3_bind_blob(insert, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
    SqliteFile::StepDone(insert);
  });
  sqlite3_finalize(insert);
  file.Run("COMMIT");
  return watch.Seconds();
}


double Updater(const FloorInput& in) {
  Stopwatch watch;
  GeodesicLength length(kUtm33nEpsg);
  std::vector<double> lengths;
  ReadCopiedLines(in, [&](int64_t, const Segment& s) { lengths.push_back(length(s)); });
  ExpectRows(lengths.size(), in.lattice.Lines(), "lines");
  return watch.Seconds() + ChunkWriteSeconds(in.scratch / "attributes.gpkg", in.chunks, true);
}

}  // namespace

StageFloors GeoPackageFloors(const FloorInput& in) {
  // The values fill StageFloors by position, so their order must stay that of its fields.
  return {Copy(in), Extraction(in), Junctions(in), ChunkWriteSeconds(in.scratch / "elements.gpkg", in.chunks, false),
          Updater(in)};
}

}  // namespace kxbench
